// Files named from outside: reading a regular file on a disk only, never a pipe or a device,
// and comparing names as the file system does.

#include "win32.h"

#include "../../text.h"

#include <algorithm>

namespace platform::win32 {

Result<HANDLE> open_regular_file(const fs::path& path) {
    // Identification only: should the name reach a named pipe after all, its server learns who
    // connected but can never act as the user. A long path goes in its verbatim form.
    HANDLE file = ::CreateFileW(extended(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT |
                                    SECURITY_IDENTIFICATION,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return failure(error_text(::GetLastError()));
    // A pipe, a console or another character device is not a document; a folder cannot be
    // opened without backup semantics, so whatever is left on a disk is a file.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        (void)::CloseHandle(file); // only opened: closing it loses nothing
        return failure("not a regular file");
    }
    return file;
}

Result<std::string> read_regular_file(const fs::path& path, std::size_t most) {
    auto opened = open_regular_file(path);
    if (!opened) return failure(opened.error());
    HANDLE file = *opened;
    auto closed = [&](Result<std::string> result) {
        (void)::CloseHandle(file); // only read: closing it loses nothing
        return result;
    };
    std::string bytes;
    LARGE_INTEGER size{};
    if (most > 0 && ::GetFileSizeEx(file, &size) && size.QuadPart > 0)
        bytes.reserve(static_cast<std::size_t>(
            std::min<unsigned long long>(most, static_cast<unsigned long long>(size.QuadPart))));
    constexpr std::size_t piece = 1u << 20;
    while (bytes.size() < most) {
        const std::size_t at = bytes.size();
        const std::size_t want = std::min(piece, most - at);
        bytes.resize(at + want);
        DWORD got = 0;
        if (!::ReadFile(file, bytes.data() + at, static_cast<DWORD>(want), &got, nullptr))
            return closed(failure(error_text(::GetLastError())));
        bytes.resize(at + got);
        if (got == 0) break;
    }
    return closed(std::move(bytes));
}

bool same_name(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (!text::is_utf8(a) || !text::is_utf8(b)) return false;
    const std::wstring left = wide(a), right = wide(b);
    return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                  static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

} // namespace platform::win32
