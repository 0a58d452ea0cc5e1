#include "files.h"

#include "build_config.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <chrono>
#include <limits>
#include <vector>

namespace files {

namespace fs = std::filesystem;

fs::path app_root() {
    auto program = platform::sys().program_path();
    // Without a program path the root is relative, so it resolves against the current working
    // directory.
    if (!program || !program->has_parent_path()) return fs::path("app");
    return program->parent_path() / "app";
}

namespace {

std::optional<std::string> read_whole(const fs::path& path) {
    // Only a regular file, opened so that a named pipe or a device under the name cannot hold
    // the engine's request (or the start) waiting.
    auto bytes = platform::sys().read_regular_file(path, std::numeric_limits<std::size_t>::max());
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

bool valid_utf8(std::string_view s) {
    return text::lossy(s) == s;
}

} // namespace

// Takes the text between the first marker and the next single quote: const APP_VERSION = '1.2'
// gives 1.2. An unreadable page, one that is not valid UTF-8, or a missing marker or closing quote
// gives none.
std::optional<std::string> page_version(const fs::path& root) {
    auto page = read_whole(root / page_file);
    if (!page || !valid_utf8(*page)) return std::nullopt;
    static constexpr std::string_view marker = "const APP_VERSION = '";
    auto at = page->find(marker);
    if (at == std::string::npos) return std::nullopt;
    auto start = at + marker.size();
    auto end = page->find('\'', start);
    if (end == std::string::npos) return std::nullopt;
    return page->substr(start, end - start);
}

std::string page_origin() {
    return build::page_origin;
}

std::string page_url() {
    return page_origin() + "/" + std::string(page_file);
}

bool is_ours(std::string_view address) {
    const std::string origin = page_origin();
    if (address == origin) return true;
    return address.size() > origin.size() && address.starts_with(origin) &&
           address[origin.size()] == '/';
}

std::string request_path(std::string_view url) {
    std::size_t start = 0;
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        start = url.find_first_of("/?#", scheme + 3);
        if (start == std::string_view::npos) return "/";
    }
    std::string_view rest = url.substr(start);
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty()) return "/";
    return std::string(rest);
}

std::string content_type(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> table{{
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"html", "text/html"},
        {"json", "application/json"},
        {"webmanifest", "application/json"},
        {"wasm", "application/wasm"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},
        {"txt", "text/plain"},
        {"hdr", "application/octet-stream"},
        {"exr", "application/octet-stream"},
    }};
    std::size_t dot = name.rfind('.');
    // A name whose only dot comes first, such as .txt, has no extension and gets the general
    // binary type.
    if (dot != std::string_view::npos && dot != 0) {
        std::string ext = text::ascii_lower(name.substr(dot + 1));
        for (auto& [e, type] : table)
            if (e == ext) return std::string(type);
    }
    return "application/octet-stream";
}

namespace {

platform::Response answer(int status, std::string type, std::string body) {
    platform::Response r;
    r.status = status;
    // Error answers carry these headers too. The opener and embedder policies together make the
    // page cross-origin isolated, so dropping either one ends that.
    r.headers = {
        {"Content-Type", std::move(type)},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cross-Origin-Embedder-Policy", "require-corp"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
        {"Cache-Control", "no-store"},
    };
    r.body = std::move(body);
    return r;
}

// A file answer: its bytes read, or only checked to be a file when the engine reads it itself
// (a backend that then cannot open it asks for the read answer instead). None when the file
// cannot be served.
std::optional<platform::Response> file_answer(const fs::path& path, std::string type,
                                              Bodies bodies) {
    if (bodies == Bodies::read) {
        auto bytes = read_whole(path);
        if (!bytes) return std::nullopt;
        return answer(200, std::move(type), std::move(*bytes));
    }
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    platform::Response r = answer(200, std::move(type), {});
    r.body_file = path;
    return r;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A percent sign without two hexadecimal digits after it stays as it is: %41 becomes A (4
        // * 16 + 1 = 65), while 100% and %4G pass unchanged.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Splits a relative path with the Windows rules on every platform, so that a request means the
// same file everywhere: both slashes separate, empty and inner "." components vanish. None when a
// component is not an ordinary name: a root, a drive or stream prefix (any colon), a leading ".",
// "..", or a name holding a NUL byte.
std::optional<std::vector<std::string>> ordinary_components(std::string_view path) {
    std::vector<std::string> parts;
    if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return std::nullopt;
    std::size_t start = 0;
    bool first = true;
    // The bound includes the size itself: after a trailing slash, start equals the size and yields
    // one last empty part, which is dropped. So a//b/./c/ gives a, b, c.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == ".") {
            if (first) return std::nullopt;
        } else if (!part.empty()) {
            if (part == ".." || part.find(':') != std::string_view::npos ||
                part.find('\0') != std::string_view::npos)
                return std::nullopt;
            parts.emplace_back(part);
        }
        first = false;
        start = end + 1;
    }
    return parts;
}

// Whether `file`, its links followed, lies inside the app folder (itself resolved, so the folder
// may be reached through a link). A link in the folder that leads out of it is not served: the
// folder is the installer's, but one stray link would expose whatever it points at. A file that
// does not resolve is left to the answer for a missing file.
bool inside(const fs::path& root, const fs::path& file) {
    const auto real_file = platform::sys().canonical(file);
    if (!real_file) return true;
    const auto real_root = platform::sys().canonical(root);
    if (!real_root) return false;
    auto [r, f] = std::mismatch(real_root->begin(), real_root->end(), real_file->begin(),
                                real_file->end());
    // A root ending in a separator has an empty last element.
    return r == real_root->end() || (std::next(r) == real_root->end() && r->empty());
}

} // namespace

platform::Response serve(const fs::path& root, documents::Shared& shared, const std::string& url,
                         Bodies bodies) {
    const std::string path = request_path(url);

    static constexpr std::string_view open_prefix = "/__open/";
    if (path.starts_with(open_prefix)) {
        std::string_view rest = std::string_view(path).substr(open_prefix.size());
        std::string token(rest.substr(0, rest.find('/')));
        std::optional<fs::path> file;
        {
            auto state = shared.lock();
            auto now = platform::sys().now();
            std::erase_if(state->offered, [&](const auto& entry) {
                using namespace std::chrono;
                return duration_cast<seconds>(now - entry.second.second).count() > 299;
            });
            if (auto it = state->offered.find(token); it != state->offered.end()) {
                file = it->second.first;
                state->offered.erase(it);
            }
        }
        if (file) {
            if (auto r = file_answer(*file, "application/octet-stream", bodies)) return *r;
        }
        return answer(404, "text/plain", "not offered");
    }

    std::string_view cut = path;
    cut = cut.substr(0, cut.find('?'));
    std::string decoded = text::lossy(percent_decode(cut));
    std::size_t lead = decoded.find_first_not_of('/');
    std::string relative = lead == std::string::npos ? std::string() : decoded.substr(lead);
    if (relative.empty()) relative = std::string(page_file);

    auto parts = ordinary_components(relative);
    if (!parts) return answer(403, "text/plain", "refused");
    for (const auto& part : *parts)
        if (documents::reserved_device(part)) return answer(403, "text/plain", "refused");
    if (parts->empty()) return answer(404, "text/plain", "not found");

    fs::path file = root;
    for (const auto& part : *parts)
        file /= text::to_path(part);
    if (!inside(root, file)) return answer(403, "text/plain", "refused");
    if (auto r = file_answer(file, content_type(parts->back()), bodies)) return *r;
    return answer(404, "text/plain", "not found");
}

} // namespace files

namespace documents {

namespace {

// The last character of a COM or LPT device name: an ASCII digit, or one of the superscripts
// one to three (U+00B9, U+00B2, U+00B3), which Windows takes as a port's digit as well: like
// "COM3", "COM³" names a device in every folder.
bool port_number(std::string_view character) {
    if (character.size() == 1) return character[0] >= '0' && character[0] <= '9';
    return character == "\xC2\xB9" || character == "\xC2\xB2" || character == "\xC2\xB3";
}

} // namespace

bool reserved_device(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '\t' || base.back() == '\n' ||
                             base.back() == '\r' || base.back() == '\f' || base.back() == '\v'))
        base.remove_suffix(1);
    std::string upper = text::ascii_upper(base);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$")
        return true;
    return (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           port_number(std::string_view(upper).substr(3));
}

} // namespace documents
