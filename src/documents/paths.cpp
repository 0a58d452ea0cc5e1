// Path texts compared and cleaned the way the recent list and the open step need, for paths of
// either system.

#include "paths.h"

#include "../text.h"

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

} // namespace

std::string without_verbatim_prefix(std::string path) {
    constexpr std::string_view prefix = "\\\\?\\";
    std::size_t start = 0;
    while (std::string_view(path).substr(start, prefix.size()) == prefix)
        start += prefix.size();
    // A network share's verbatim form is \\?\UNC\server\share\…; without the prefix alone that
    // would read as a folder named UNC. Its ordinary form is \\server\share\….
    constexpr std::string_view unc = "UNC\\";
    if (start > 0 && text::ascii_upper(std::string_view(path).substr(start, unc.size())) == unc)
        return "\\\\" + path.substr(start + unc.size());
    return path.substr(start);
}

bool same_path(std::string_view a, std::string_view b) {
    const auto left = components(a);
    const auto right = components(b);
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (i == 0 && is_drive(left[i]) && is_drive(right[i])) {
            if (text::ascii_lower(left[i]) != text::ascii_lower(right[i])) return false;
        } else if (left[i] != right[i]) {
            return false;
        }
    }
    return true;
}

} // namespace documents
