#pragma once
// Path texts of either system: the verbatim prefix of canonical Windows paths, and whether two
// texts name the same path.

#include <string>
#include <string_view>

namespace documents {

// The text without the verbatim prefix \\?\ at its start, however often it is repeated.
// Canonical paths on Windows carry it; elsewhere the text comes back unchanged.
std::string without_verbatim_prefix(std::string path);

// Whether two path texts name the same path, component by component: the slash and the
// backslash both separate, repeated and trailing separators and "." components do not count, a
// leading separator does, the drive letter matches in either case and every other letter must
// match exactly.
bool same_path(std::string_view a, std::string_view b);

} // namespace documents
