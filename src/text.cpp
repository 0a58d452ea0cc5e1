#include "text.h"

#include <cstdint>

namespace text {

std::string lossy(std::string_view s) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t min = 0;
        if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
        if (len == 0) {
            out += replacement;
            ++i;
            continue;
        }
        std::uint32_t cp = c & (0xFF >> (len + 1));
        std::size_t j = 1;
        for (; j < len && i + j < n; ++j) {
            auto d = static_cast<unsigned char>(s[i + j]);
            if ((d & 0xC0) != 0x80) break;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (j < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // Replace the maximal invalid prefix as one character, then resume after it.
            out += replacement;
            i += (j == 0 ? 1 : j);
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

std::string from_path(const std::filesystem::path& path) {
    std::u8string u8 = path.u8string();
    return lossy(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
}

std::filesystem::path to_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()),
                                               utf8.size()));
}

std::string file_name(const std::filesystem::path& path) {
    if (!path.has_filename()) return {};
    return from_path(path.filename());
}

static std::size_t extension_dot(std::string_view name) {
    if (name == "..") return std::string_view::npos;
    std::size_t dot = name.rfind('.');
    if (dot == 0) return std::string_view::npos;
    return dot;
}

std::string stem(std::string_view name) {
    std::size_t dot = extension_dot(name);
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string extension(std::string_view name) {
    std::size_t dot = extension_dot(name);
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

bool has_extension(std::string_view name) { return extension_dot(name) != std::string_view::npos; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           ascii_lower(s.substr(s.size() - suffix.size())) == ascii_lower(suffix);
}

} // namespace text
