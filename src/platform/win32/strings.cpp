// Text at the edge of the Windows API: UTF-16 in and out, and the system's error texts.

#include "win32.h"

#include <climits>

namespace platform::win32 {

namespace {

// The API takes lengths as int; longer texts go through in pieces that end on whole characters.
constexpr std::size_t piece = 1u << 28;

bool utf8_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::wstring wide(std::string_view utf8) {
    std::wstring out;
    while (!utf8.empty()) {
        std::size_t n = std::min(utf8.size(), piece);
        // A character is at most four bytes, so backing up three keeps the piece non-empty.
        for (int k = 0; k < 3 && n < utf8.size() && utf8_continuation(utf8[n]); ++k)
            --n;
        // Without MB_ERR_INVALID_CHARS the conversion replaces bad sequences with U+FFFD.
        const int in = static_cast<int>(n);
        const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
        if (size <= 0) break;
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(size));
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data() + at, size);
        utf8.remove_prefix(n);
    }
    return out;
}

std::string narrow(std::wstring_view utf16) {
    std::string out;
    while (!utf16.empty()) {
        std::size_t n = std::min(utf16.size(), piece);
        // Do not split a surrogate pair between two pieces.
        if (n < utf16.size() && utf16[n - 1] >= 0xD800 && utf16[n - 1] <= 0xDBFF) --n;
        // An unpaired surrogate becomes U+FFFD (the conversion's default since Windows Vista).
        const int in = static_cast<int>(n);
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, nullptr, 0, nullptr, nullptr);
        if (size <= 0) break;
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(size));
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, out.data() + at, size, nullptr,
                              nullptr);
        utf16.remove_prefix(n);
    }
    return out;
}

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD length =
        ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message;
    if (length > 0 && buffer) message.assign(buffer, length);
    if (buffer) ::LocalFree(buffer); // returns the buffer on failure, which nothing can act on
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    if (message.empty()) return "error " + std::to_string(code);
    return narrow(message);
}

} // namespace platform::win32
