#pragma once
// What the installer's checks share: the keys the installer writes, the folders it installs to,
// and small readers of the registry and of files.

#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace installer {

namespace fs = std::filesystem;

inline const std::wstring classes = L"Software\\Classes";
inline const std::wstring clsid_text = L"{5C3E1F0A-7B2D-4D61-9A8E-3F6B2C9D0E41}";
inline const std::wstring provider_key =
    classes + L"\\.quenvale\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
inline const std::wstring progid_key = classes + L"\\Quenvale.Document";
inline const std::wstring uninstall_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenvale";
// What another program registered for the same extension before Quenvale was installed.
inline const std::wstring foreign_progid = L"Other.Document";

std::wstring widen(const char* text);
// A path of the build machine as Wine shows it: its root is drive Z:.
fs::path from_build_machine(const char* path);

std::optional<std::wstring> read_string(HKEY root, const std::wstring& key,
                                        const std::wstring& name);
std::optional<DWORD> read_dword(HKEY root, const std::wstring& key, const std::wstring& name);
bool key_exists(HKEY root, const std::wstring& key);
bool value_exists(HKEY root, const std::wstring& key, const std::wstring& name);

fs::path known_folder(REFKNOWNFOLDERID id);
fs::path install_dir();
fs::path shortcut();
fs::path dist();
// The user's settings and the web view's data (%APPDATA%\\Quenvale, %LOCALAPPDATA%\\Quenvale).
fs::path user_settings();
fs::path user_web_data();
std::string contents(const fs::path& file);
// The files of a tree, relative to it.
std::set<fs::path> files_under(const fs::path& top);

} // namespace installer
