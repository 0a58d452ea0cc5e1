#pragma once
// Text helpers shared by the modules: lossy UTF-8, path ↔ text, file-name parts.

#include <filesystem>
#include <string>
#include <string_view>

namespace text {

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// A path as UTF-8 text (lossily), and back.
std::string from_path(const std::filesystem::path& path);
std::filesystem::path to_path(std::string_view utf8);

// The file name of a path as text; empty when the path has none.
std::string file_name(const std::filesystem::path& path);

// Splits a file name at its last dot. A name whose only dot is its first character, and the
// name "..", have no extension. `stem` gives the text before the dot (or the whole name).
std::string stem(std::string_view name);
// The extension without its dot; empty when there is none. `has_extension` tells the two apart.
std::string extension(std::string_view name);
bool has_extension(std::string_view name);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

bool ends_with_ci(std::string_view s, std::string_view suffix);

} // namespace text
