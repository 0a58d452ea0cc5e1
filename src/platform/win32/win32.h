#pragma once
// The pieces of the Windows system services that are worth reaching on their own: text
// conversion, error texts, the registry rules, the command-line quoting, the menu-mode ordinals
// and the replace step. `native_system()` is built from them; the Windows tests call them
// directly where the whole service would need a machine we cannot arrange under Wine.

#include "../native.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::win32 {

namespace fs = std::filesystem;

// UTF-8 ↔ UTF-16. Invalid input is never an error: each bad sequence becomes U+FFFD.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's own text for an error code (FormatMessageW), without the trailing line break;
// "error N" when the system has none.
std::string error_text(DWORD code);

// A value under HKEY_CURRENT_USER, read-only; none when the key or the value is missing or the
// value has another type.
std::optional<DWORD> read_dword(const wchar_t* key, const wchar_t* name);
std::optional<std::wstring> read_string(const wchar_t* key, const wchar_t* name);

// Whether the app theme is dark: AppsUseLightTheme is a DWORD equal to 0.
bool apps_use_dark_theme();

// The companion executable for an uninstall key's InstallLocation: the double quotes at both
// ends removed, "Vesker.exe" appended; only a regular file (not a folder, not a link) counts.
std::optional<fs::path> companion_in(const std::wstring& install_location);

// One argument quoted so that CommandLineToArgvW (and the C runtime) read it back unchanged.
std::wstring quote_argument(std::wstring_view argument);
// The whole command line: the program, then each argument, separated by blanks.
std::wstring command_line(const fs::path& program, const std::vector<std::string>& args);

// Cryptographic random bytes from ProcessPrng of `primitives` (bcryptprimitives.dll); where that
// module or its export is missing, from BCryptGenRandom with the system-preferred generator.
bool random_bytes(HMODULE primitives, std::span<std::uint8_t> out);

// Switches the process's menus to dark or light through ordinals 135 and 136 of `uxtheme`.
// Calls nothing unless both exist; tells whether the switch was made.
bool apply_menu_mode(HMODULE uxtheme, bool dark);

// The path in a form the system takes at any length. A plain path is limited to MAX_PATH
// characters unless long paths are turned on for the whole machine (the program's manifest only
// says that it can take them); a longer one is given in the verbatim form (\\?\C:\…,
// \\?\UNC\server\share\…), made from the full path, since the system no longer completes or
// cleans a verbatim path. Shorter paths, and verbatim and device paths, come back as they are.
fs::path extended(const fs::path& path);

// A library from the system folder, System32, only, kept loaded for the life of the process; null
// when it is missing. A library already loaded under the name is handed back as it is: what keeps
// a copy planted beside the program from being the one loaded is the program's start, which
// limits every search to System32 before anything else and imports nothing statically that is
// not one of the system's known libraries.
HMODULE system_library(const wchar_t* name);

// A function of such a library, by name; null when the library or the function is missing.
template <class Function> Function* system_function(const wchar_t* library, const char* name) {
    HMODULE module = system_library(library);
    if (!module) return nullptr;
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The program's application id, one for the program, its windows, its shortcut and its document
// type, so that the taskbar's jump list and the shell's recent documents belong to the program
// however it was started.
inline constexpr const wchar_t* application_id = L"Quenvale.Quenvale";
// Gives this process the program's application id through `shell` (the system's shell32.dll);
// false when the module lacks the call or refused the id.
bool use_application_id(HMODULE shell);
// Tells the shell (SHAddToRecentDocs of `shell`, the system's shell32.dll) that the user opened or
// saved this document; nothing when the module lacks the call.
void add_to_recent_documents(HMODULE shell, const fs::path& path);

// The replace step with its parts spelled out: a sharing violation is tried `attempts` times in
// all, `pause` apart; `replace_file` is the system's ReplaceFileW unless a test puts a call in its
// place that leaves the files as a particular failure would.
struct ReplaceSteps {
    int attempts = 5;
    std::chrono::milliseconds pause{100};
    decltype(&::ReplaceFileW) replace_file = &::ReplaceFileW;
};
Result<void> replace(const fs::path& temp, const fs::path& target, const ReplaceSteps& steps = {});
Result<void> write_flushed(const fs::path& temp, std::string_view bytes);
// The system service of the same name: the file goes when it is a plain file on a disk with no
// other name, owned by this user and open nowhere (a save under way holds its file open without
// sharing it).
void remove_leftover(const fs::path& leftover);

// Whether two file names are the same to the file system: equal, or equal but for case by the
// system's upper-case table (CompareStringOrdinal, as NTFS compares names). A text that is not
// UTF-8 (a name holding an unpaired surrogate) only ever matches itself.
bool same_name(std::string_view a, std::string_view b);

// The system service of the same name: a regular file on a disk only, opened for reading with
// identification-level impersonation, at most `most` bytes read.
Result<std::string> read_regular_file(const fs::path& path, std::size_t most);
// The same file opened and left open for reading, for a reader that takes it piece by piece; the
// caller closes the handle.
Result<HANDLE> open_regular_file(const fs::path& path);

} // namespace platform::win32
