// Path texts compared and cleaned the way the recent list and the open step need, for paths of
// either system.

#include "paths.h"

#include "../files.h"
#include "../text.h"

#include <optional>
#include <vector>

namespace documents {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The components that make a path what it is: both separators split, empty and "." components
// do not count. A leading separator is kept as a component of its own, so a rooted path never
// equals a relative one.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    if (!path.empty() && is_separator(path.front())) parts.push_back("/");
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && is_separator(path[i]))
            ++i;
        std::size_t end = i;
        while (end < path.size() && !is_separator(path[end]))
            ++end;
        std::string_view part = path.substr(i, end - i);
        if (!part.empty() && part != ".") parts.push_back(part);
        i = end;
    }
    return parts;
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_drive(std::string_view part) {
    return part.size() == 2 && is_ascii_letter(part[0]) && part[1] == ':';
}

// The prefix removed from a string of either unit type (bytes, or UTF-16 units); the prefix
// and "UNC" are ASCII, so they are compared unit by unit.
template <class String> String strip_verbatim(const String& path) {
    using Unit = typename String::value_type;
    auto at = [&](std::size_t i, std::string_view ascii, bool any_case) {
        if (path.size() < i + ascii.size()) return false;
        for (std::size_t k = 0; k < ascii.size(); ++k) {
            Unit u = path[i + k];
            if (any_case && u >= Unit('a') && u <= Unit('z')) u = Unit(u - Unit('a') + Unit('A'));
            if (u != Unit(ascii[k])) return false;
        }
        return true;
    };
    constexpr std::string_view prefix = "\\\\?\\";
    std::size_t start = 0;
    while (at(start, prefix, false))
        start += prefix.size();
    // A network share's verbatim form is \\?\UNC\server\share\…; without the prefix alone that
    // would read as a folder named UNC. Its ordinary form is \\server\share\….
    if (start > 0 && at(start, "UNC\\", true))
        return String{Unit('\\'), Unit('\\')} + path.substr(start + 4);
    return path.substr(start);
}

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

constexpr std::string_view stored_marker = "file://";

} // namespace

std::string without_verbatim_prefix(std::string path) {
    return strip_verbatim(path);
}

std::filesystem::path without_verbatim_prefix(const std::filesystem::path& path) {
    return std::filesystem::path(strip_verbatim(path.native()));
}

std::filesystem::path plain_form(const std::filesystem::path& path) {
    using String = std::filesystem::path::string_type;
    using Unit = String::value_type;
    const String plain = strip_verbatim(path.native());
    if (plain == path.native()) return path;
    std::size_t start = 0;
    while (start < plain.size()) {
        std::size_t end = start;
        while (end < plain.size() && plain[end] != Unit('\\') && plain[end] != Unit('/'))
            ++end;
        if (end > start) {
            const String name = plain.substr(start, end - start);
            if (name.back() == Unit('.') || name.back() == Unit(' ') ||
                reserved_device(text::from_path(std::filesystem::path(name))))
                return path;
        }
        start = end + 1;
    }
    return std::filesystem::path(plain);
}

std::string stored_path(const std::filesystem::path& path) {
    std::string plain = text::from_path(path);
    if (text::text_is_exact(path) && !plain.starts_with(stored_marker)) return plain;
    return std::string(stored_marker) + text::percent_encoded(text::native_bytes(path), "/");
}

std::filesystem::path path_from_stored(std::string_view stored) {
    if (!stored.starts_with(stored_marker)) return text::to_path(stored);
    std::string bytes;
    for (std::size_t i = stored_marker.size(); i < stored.size(); ++i) {
        if (stored[i] != '%') {
            bytes.push_back(stored[i]);
            continue;
        }
        const auto high = i + 2 < stored.size() ? hex_digit(stored[i + 1]) : std::nullopt;
        const auto low = i + 2 < stored.size() ? hex_digit(stored[i + 2]) : std::nullopt;
        // Not written by this list: read as the plain path it then is.
        if (!high || !low) return text::to_path(stored);
        bytes.push_back(static_cast<char>(*high * 16 + *low));
        i += 2;
    }
    return text::from_native_bytes(bytes);
}

bool same_path(std::string_view a, std::string_view b, const SameName& same_name) {
    const auto left = components(a);
    const auto right = components(b);
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (i == 0 && is_drive(left[i]) && is_drive(right[i])) {
            if (text::ascii_lower(left[i]) != text::ascii_lower(right[i])) return false;
        } else if (same_name ? !same_name(left[i], right[i]) : left[i] != right[i]) {
            return false;
        }
    }
    return true;
}

} // namespace documents
