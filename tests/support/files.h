#pragma once
// Files in tests: writing a fixture, reading back what the program wrote, and listing a folder so
// a test sees stray temporary files. Every test that touches real files uses these.

#include "result.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

namespace test_files {

namespace fs = std::filesystem;

// Writes a file whole, creating its folder first.
inline void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file's bytes; none when it cannot be opened.
inline std::optional<std::string> read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file's bytes; empty when it cannot be opened.
inline std::string slurp(const fs::path& path) {
    return read(path).value_or(std::string());
}

// What a write says went wrong; none when it succeeded.
inline std::optional<std::string> error_of(const Result<void>& written) {
    if (written) return std::nullopt;
    return written.error();
}

// Everything in a folder, by name.
inline std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace test_files
