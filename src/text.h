#pragma once
// Text helpers shared by the modules: lossy UTF-8, path ↔ text, file-name parts.

#include <filesystem>
#include <string>
#include <string_view>

namespace text {

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);
// Whether the bytes are UTF-8 (no surrogates, no overlong forms, nothing beyond U+10FFFF).
bool is_utf8(std::string_view bytes);
// The bytes as UTF-8, every byte that begins no valid sequence replaced by its own U+FFFD and
// reading resumed at the next byte: a cut sequence of three bytes becomes three replacements.
// This is GLib's repair, which the text of the page's messages has always been given.
std::string lossy_per_byte(std::string_view bytes);

// A path as UTF-8 text (lossily), and back.
std::string from_path(const std::filesystem::path& path);
std::filesystem::path to_path(std::string_view utf8);

// A path as bytes that name exactly the same file, and back: the file system's own bytes on
// systems whose paths are bytes; on systems whose paths are UTF-16, the UTF-8 form extended to
// carry unpaired surrogates (WTF-8). Unlike `from_path`, nothing is lost.
std::string native_bytes(const std::filesystem::path& path);
std::filesystem::path from_native_bytes(std::string_view bytes);
// Bytes with every byte outside A–Z, a–z, 0–9, "-._~" and `also_plain` written as %XX.
std::string percent_encoded(std::string_view bytes, std::string_view also_plain = {});
// Whether `from_path` gives the path's exact text, so that `to_path` names the same file.
bool text_is_exact(const std::filesystem::path& path);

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
