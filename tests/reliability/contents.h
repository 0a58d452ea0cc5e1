#pragma once
// The two document contents the crash test alternates between.

#include <algorithm>
#include <cstddef>
#include <string>

namespace reliability {

constexpr std::size_t document_size = 4 * 1024 * 1024;

// Told apart by their first byte and different at every position, so a file mixed from both, or
// cut short, can never pass for either.
inline std::string content(int which, std::size_t size = document_size) {
    const char base = which == 0 ? 'A' : 'a';
    std::string bytes;
    bytes.reserve(size + 23);
    for (int i = 0; i < 23; ++i)
        bytes.push_back(static_cast<char>(base + i));
    while (bytes.size() < size)
        bytes.append(bytes, 0, std::min(bytes.size(), size - bytes.size()));
    return bytes;
}

} // namespace reliability
