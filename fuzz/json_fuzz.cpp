// The large-text JSON reader against the plain one on any text: both accept the same texts and
// give equal values that print the same. Text nested too deep is refused by the public reader.

#include "json.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string_view::npos) return 0; // refused before either reader
    // Text nested deeper than the host accepts never reaches either reader (their values would
    // be copied and printed by recursion); the public reader must refuse it.
    if (!jsonx::nesting_within(text, jsonx::max_depth)) {
        if (jsonx::parse(text)) __builtin_trap();
        return 0;
    }
    const auto large = jsonx::detail::parse_large(text);
    const auto plain = jsonx::detail::parse_plain(text);
    if (large.has_value() != plain.has_value()) __builtin_trap();
    if (large && (*large != *plain || jsonx::compact(*large) != jsonx::compact(*plain)))
        __builtin_trap();
    // Read where it lies, with bytes after it that may be read, whatever they are: the same.
    std::string followed(text);
    followed.append("9e\"]}").append(64, '"');
    const std::string_view in_place = std::string_view(followed).substr(0, size);
    if (jsonx::detail::parse_large_within(in_place, jsonx::max_depth, 69) !=
        jsonx::detail::parse_large_within(text, jsonx::max_depth))
        __builtin_trap();
    return 0;
}
