// Windows: a document lies on a drive (C:\…, or a path relative to the current folder or to a
// drive's) or on a network share (\\server\share\…), written plainly or in the verbatim form
// (\\?\C:\…, \\?\UNC\server\share\…) that long names need. Every other path the system accepts
// reaches another of its namespaces: the devices and pipes of the local device namespace
// (\\.\pipe\…, \\.\COM3, \\?\GLOBALROOT\…, \\?\Volume{…}\… and the same with forward slashes),
// the object manager's own names (\??\…), a server's named pipes and mailslots
// (\\server\pipe\…, \\server\mailslot\…), and the devices that a name such as NUL or COM1 opens
// in every folder. Opening any of those can hand the user's identity to a pipe's server or act on
// a device, so none of them is a document.

#include "locations.h"

#include "files.h"
#include "text.h"

#include <string>

namespace locations {

namespace {

bool is_separator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

bool is_ascii_letter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// Whether `s` begins with the ASCII text `ascii`, letters in any case.
bool starts_with_any_case(std::wstring_view s, std::string_view ascii) {
    if (s.size() < ascii.size()) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        wchar_t c = s[i];
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        wchar_t want = static_cast<wchar_t>(ascii[i]);
        if (want >= L'a' && want <= L'z') want = static_cast<wchar_t>(want - L'a' + L'A');
        if (c != want) return false;
    }
    return true;
}

// "C:\" or "C:/" at the start: a drive's root. A bare "C:" names the drive's current folder in
// a plain path, but the volume itself after a device prefix.
bool drive_root(std::wstring_view s) {
    return s.size() >= 3 && is_ascii_letter(s[0]) && s[1] == L':' && is_separator(s[2]);
}

// "server\share\…" after the two leading separators of a network path: a share of a server, and
// not the pipes or mailslots that every server also offers under such names.
bool share_path(std::wstring_view s) {
    std::size_t server_end = 0;
    while (server_end < s.size() && !is_separator(s[server_end]))
        ++server_end;
    if (server_end == 0 || server_end == s.size()) return false;
    std::wstring_view share = s.substr(server_end + 1);
    std::size_t share_end = 0;
    while (share_end < share.size() && !is_separator(share[share_end]))
        ++share_end;
    share = share.substr(0, share_end);
    if (share.empty()) return false;
    auto is = [&](std::string_view name) {
        return share.size() == name.size() && starts_with_any_case(share, name);
    };
    return !is("pipe") && !is("mailslot");
}

} // namespace

std::optional<std::filesystem::path> from_address_path(std::string_view decoded) {
    // file:///C:/Users/a/x.quenvale, as Windows writes a drive path: the drive follows the
    // slash that begins the path. No other form names a file here: a path without a drive would
    // depend on the current drive, and file:////server/share/… names another computer.
    if (!decoded.starts_with('/')) return std::nullopt;
    std::filesystem::path path = text::to_path(decoded.substr(1));
    if (!drive_root(path.native())) return std::nullopt;
    return path;
}

bool on_file_system(const std::filesystem::path& path) {
    const std::wstring& p = path.native();
    if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
        // The verbatim form, which only backslashes make: the rest is taken as it stands, so a
        // device name in it is a file's name.
        if (p.starts_with(L"\\\\?\\")) {
            const std::wstring_view rest = std::wstring_view(p).substr(4);
            if (drive_root(rest)) return true;
            return starts_with_any_case(rest, "UNC\\") && share_path(rest.substr(4));
        }
        // \\.\… and \\?\… with other separators: the device namespace.
        if (p.size() >= 3 && (p[2] == L'.' || p[2] == L'?') &&
            (p.size() == 3 || is_separator(p[3])))
            return false;
        if (!share_path(std::wstring_view(p).substr(2))) return false;
    } else if (p.size() >= 3 && is_separator(p[0]) && p[1] == L'?' && p[2] == L'?' &&
               (p.size() == 3 || is_separator(p[3]))) {
        return false;
    }
    // In a plain path the system opens a device for a last name such as NUL or COM1.txt.
    return !documents::reserved_device(text::file_name(path));
}

} // namespace locations
