#pragma once
// Path texts of either system: the verbatim prefix of canonical Windows paths, and whether two
// texts name the same path.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace documents {

// The text without the verbatim prefix \\?\ at its start, however often it is repeated.
// Canonical paths on Windows carry it; elsewhere the text comes back unchanged.
std::string without_verbatim_prefix(std::string path);
// The same for a path, on its own units: nothing passes through text, so a name that is not
// valid Unicode still names its file.
std::filesystem::path without_verbatim_prefix(const std::filesystem::path& path);

// The path without its verbatim prefix, as above, unless the plain form would name another file:
// the system drops the dots and spaces that end a name of a plain path, and opens a device for a
// name such as NUL or COM1.txt in it, where the verbatim form names the file itself. Such a path
// keeps its prefix.
std::filesystem::path plain_form(const std::filesystem::path& path);

// A path as the recent list stores it, and back. A path whose text is exact is stored as that
// text, as it always was; any other (a Linux name that is not UTF-8, a Windows name holding an
// unpaired surrogate) as "file://" followed by its bytes (`text::native_bytes`), every byte other
// than an ASCII letter, digit, "-", ".", "_", "~" or "/" written as "%" and two upper-case
// hexadecimal digits. A stored text that starts with "file://" and decodes cleanly is read that
// way; every other text is a plain path.
std::string stored_path(const std::filesystem::path& path);
std::filesystem::path path_from_stored(std::string_view stored);

// Whether two names in a folder name the same entry; exact equality when none is given.
using SameName = std::function<bool(std::string_view, std::string_view)>;

// Whether two path texts name the same path, component by component: the slash and the
// backslash both separate, repeated and trailing separators and "." components do not count, a
// leading separator does, the drive letter matches in either case and every other component as
// `same_name` says (the system's own rule: see platform::System::same_name).
bool same_path(std::string_view a, std::string_view b, const SameName& same_name = {});

} // namespace documents
