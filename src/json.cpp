#include "json.h"

#include <limits>

namespace jsonx {

std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool nesting_within(std::string_view text, std::size_t limit) {
    // Brackets inside strings do not count; a backslash escapes the one character after it, which
    // is all a scan for the end of a string needs to know.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::optional<json> parse(std::string_view text, std::size_t readable_after) {
    // A large text the fast reader takes needs no scans first: it is read in one pass.
    if (text.size() >= detail::large_text)
        if (auto value = detail::parse_large_within(text, max_depth, readable_after)) return value;
    // The parser stops at a NUL byte as if the text ended there, so "{...}\0junk" would pass.
    // No JSON text holds a raw NUL (inside strings it must be escaped), so such text is refused.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // Copying, printing and comparing a value recurse once per level of nesting; text nested
    // deeper than the host ever copies safely is refused before a value exists.
    if (!nesting_within(text, max_depth)) return std::nullopt;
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
