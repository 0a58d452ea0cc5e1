// A program the tests start: it writes the arguments it received, as Windows splits its command
// line, to a file named after itself (its own path + ".args"), one UTF-8 argument after another,
// each ended by a NUL. The file appears whole: it is written under another name first.

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

} // namespace

int main() {
    wchar_t self[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    if (length == 0 || length == MAX_PATH * 4) return 2;
    const std::wstring done = std::wstring(self) + L".args";
    const std::wstring partial = done + L".partial";

    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!argv) return 3;
    std::string record;
    for (int i = 1; i < count; ++i) {
        record += utf8(argv[i]);
        record.push_back('\0');
    }
    ::LocalFree(argv);

    HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 4;
    DWORD written = 0;
    const BOOL ok =
        ::WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    if (!::CloseHandle(file) || !ok || written != record.size()) return 5;
    return ::MoveFileExW(partial.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 6;
}
