#include "json.h"

#include <limits>

namespace jsonx {

std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<json> parse(std::string_view text) {
    // The parser stops at a NUL byte as if the text ended there, so "{...}\0junk" would pass.
    // No JSON text holds a raw NUL (inside strings it must be escaped), so such text is refused.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    return text.size() >= detail::large_text ? detail::parse_large(text)
                                             : detail::parse_plain(text);
}

std::optional<json> detail::parse_plain(std::string_view text) {
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

const json* member(const json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> text(const json& value, std::string_view key) {
    const json* m = member(value, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

std::optional<bool> boolean(const json& value, std::string_view key) {
    const json* m = member(value, key);
    if (!m || !m->is_boolean()) return std::nullopt;
    return m->get<bool>();
}

std::optional<std::int64_t> as_i64(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> as_u64(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

} // namespace jsonx
