// What the program reads from the user's registry: the app theme and where the companion
// program is installed.

#include "win32.h"

namespace platform::win32 {

namespace {

// An open key, closed when it goes.
class Key {
  public:
    explicit Key(const wchar_t* path) {
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~Key() {
        if (key_) ::RegCloseKey(key_); // a read-only handle: nothing is lost if closing fails
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

} // namespace

std::optional<DWORD> read_dword(const wchar_t* path, const wchar_t* name) {
    Key key(path);
    if (!key.get()) return std::nullopt;
    DWORD type = 0, value = 0, size = sizeof value;
    if (::RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                           &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (type != REG_DWORD || size != sizeof value) return std::nullopt;
    return value;
}

std::optional<std::wstring> read_string(const wchar_t* path, const wchar_t* name) {
    Key key(path);
    if (!key.get()) return std::nullopt;
    // The value may change between asking for its size and reading it; try again then.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0, size = 0;
        if (::RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        if (type != REG_SZ) return std::nullopt;
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        const LONG status = ::RegQueryValueExW(key.get(), name, nullptr, &type,
                                               reinterpret_cast<BYTE*>(value.data()), &got);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
        // The stored data need not end with a NUL, and may hold one before its end.
        value.resize(got / sizeof(wchar_t));
        if (auto nul = value.find(L'\0'); nul != std::wstring::npos) value.resize(nul);
        return value;
    }
    return std::nullopt;
}

bool apps_use_dark_theme() {
    auto light = read_dword(L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                            L"AppsUseLightTheme");
    return light && *light == 0;
}

std::optional<fs::path> companion_in(const std::wstring& install_location) {
    std::wstring_view folder = install_location;
    while (!folder.empty() && folder.front() == L'"')
        folder.remove_prefix(1);
    while (!folder.empty() && folder.back() == L'"')
        folder.remove_suffix(1);
    const fs::path program = fs::path(folder) / L"Vesker.exe";
    // A relative location would name a file in whatever folder the program was started from;
    // an installer always records a full one.
    if (!program.is_absolute()) return std::nullopt;
    const DWORD attributes = ::GetFileAttributesW(program.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
    return program;
}

} // namespace platform::win32
