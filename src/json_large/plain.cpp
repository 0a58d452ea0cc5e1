// Large texts read by the same reader as all others, for builds without a faster one.

#include "json.h"

std::optional<json> jsonx::detail::parse_large(std::string_view text) {
    return parse_plain(text);
}

std::optional<json> jsonx::detail::parse_large_within(std::string_view, std::size_t, std::size_t) {
    return std::nullopt; // the general reader decides every text
}
