// System services on Windows: the environment and the user's folders, the program's path,
// random bytes, canonical paths, processes, libraries, the app theme and dark menus. The file
// replace, the registry rules and the command-line quoting live beside this file.

#include "win32.h"

#include <bcrypt.h>

namespace platform {

namespace win32 {
namespace {

// Calls a Win32 function that fills a UTF-16 buffer and returns the length it wrote, or the
// size it needs when the buffer is too small; grows the buffer until the text fits.
template <class Fill> std::optional<std::wstring> grown(Fill fill) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 16; ++attempt) {
        const DWORD n = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(std::max<std::size_t>(n + 1, buffer.size() * 2));
    }
    return std::nullopt;
}

// Opens an existing file or folder named from outside, following links, for `access` only. A
// name or a link may still lead to a named pipe, whose server could then act as the user:
// identification is the most it is allowed to ask for.
HANDLE open_existing(const fs::path& path, DWORD access) {
    return ::CreateFileW(
        extended(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
}

// Which file an open handle is: its volume and its number on that volume.
std::optional<std::pair<DWORD, std::uint64_t>> identity(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
    return std::pair(info.dwVolumeSerialNumber,
                     (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

std::optional<std::pair<DWORD, std::uint64_t>> identity(const fs::path& path) {
    HANDLE file = open_existing(path, 0);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    auto found = identity(file);
    (void)::CloseHandle(file); // opened for no access: closing it loses nothing
    return found;
}

class Win32Library final : public Library {
  public:
    explicit Win32Library(HMODULE module) : module_(module) {}
    // The library stays loaded for the life of the process: callbacks into it may still come.
    ~Win32Library() override = default;
    void* symbol(const char* name) override {
        return reinterpret_cast<void*>(::GetProcAddress(module_, name));
    }

  private:
    HMODULE module_;
};

// A FILETIME (100-nanosecond steps since 1601) on the standard library's file clock.
fs::file_time_type file_time(FILETIME time) {
    using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    constexpr std::int64_t from_1601_to_1970 = 116'444'736'000'000'000;
    const auto count = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    const std::chrono::sys_time<ticks> utc{ticks(count - from_1601_to_1970)};
    return std::chrono::time_point_cast<fs::file_time_type::duration>(
        std::chrono::file_clock::from_sys(utc));
}

// An environment variable as the system holds it now. The C runtime keeps its own copy of the
// environment, which changes made through the system after start-up do not reach.
std::optional<std::wstring> environment(const std::wstring& name) {
    DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    // The value may grow between asking for its size and reading it; try again then.
    for (int attempt = 0; attempt < 4 && size > 0; ++attempt) {
        std::wstring value(size, L'\0');
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(name.c_str(), value.data(), size);
        // An empty value reads as 0 characters without an error.
        if (n == 0 && ::GetLastError() != ERROR_SUCCESS) return std::nullopt;
        if (n < size) {
            value.resize(n);
            return value;
        }
        size = n;
    }
    return std::nullopt;
}

// A user folder named by an environment variable (UTF-16, unconverted), made absolute here, where
// it is read: a relative value would otherwise name other folders as the current folder
// changes, and a path the engine reports (a finished download) would never match it.
std::optional<fs::path> folder_from(const wchar_t* variable) {
    auto value = environment(variable);
    if (!value || value->empty()) return std::nullopt;
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(*value), ec);
    if (ec) return std::nullopt;
    return absolute;
}

} // namespace

HMODULE system_library(const wchar_t* name) {
    return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

fs::path extended(const fs::path& path) {
    const std::wstring& given = path.native();
    if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return path;
    auto full = grown([&](wchar_t* buffer, DWORD size) {
        return ::GetFullPathNameW(given.c_str(), size, buffer, nullptr);
    });
    if (!full || full->size() < MAX_PATH) return path;
    if (full->starts_with(L"\\\\")) return fs::path(L"\\\\?\\UNC\\" + full->substr(2));
    if (full->size() >= 3 && (*full)[1] == L':' && (*full)[2] == L'\\')
        return fs::path(L"\\\\?\\" + *full);
    return path;
}

// ProcessPrng is what the platform's own runtime uses and cannot fail once the process runs; it
// is missing before Windows 10 and in Wine, where BCryptGenRandom is the documented source.
bool random_bytes(HMODULE primitives, std::span<std::uint8_t> out) {
    using Prng = BOOL(WINAPI*)(PBYTE, SIZE_T);
    const auto prng = primitives ? reinterpret_cast<Prng>(reinterpret_cast<void*>(
                                       ::GetProcAddress(primitives, "ProcessPrng")))
                                 : nullptr;
    static const auto generate =
        system_function<decltype(::BCryptGenRandom)>(L"bcrypt.dll", "BCryptGenRandom");
    if (!prng && !generate) return false;
    constexpr std::size_t most = 1u << 30;
    while (!out.empty()) {
        const std::size_t n = std::min(out.size(), most);
        const bool ok = prng ? prng(out.data(), n) != FALSE
                             : BCRYPT_SUCCESS(generate(nullptr, out.data(), static_cast<ULONG>(n),
                                                       BCRYPT_USE_SYSTEM_PREFERRED_RNG));
        if (!ok) return false;
        out = out.subspan(n);
    }
    return true;
}

} // namespace win32

namespace {

using namespace win32;

class WindowsSystem final : public System {
  public:
    std::optional<std::string> env(const std::string& name) override {
        auto value = environment(wide(name));
        if (!value) return std::nullopt;
        return narrow(*value);
    }

    fs::path temp_dir() override {
        auto dir = grown([](wchar_t* buffer, DWORD size) { return ::GetTempPathW(size, buffer); });
        // GetTempPathW falls back to the Windows folder itself and does not fail in practice.
        if (!dir) return fs::path(L"C:\\Windows\\Temp");
        fs::path path(*dir);
        // GetTempPathW ends the folder with a separator; drop it unless it is the root's.
        if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
        return path;
    }

    std::optional<fs::path> program_path() override {
        auto self = grown([](wchar_t* buffer, DWORD size) {
            const DWORD n = ::GetModuleFileNameW(nullptr, buffer, size);
            // A truncated name fills the whole buffer: ask for a larger one.
            return n == size ? size : n;
        });
        if (!self) return std::nullopt;
        return fs::path(*self);
    }

    std::optional<fs::path> config_home() override { return folder_from(L"APPDATA"); }
    std::optional<fs::path> data_home() override { return folder_from(L"LOCALAPPDATA"); }

    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }
    std::chrono::system_clock::time_point utc_now() override {
        return std::chrono::system_clock::now();
    }
    int process_id() override { return static_cast<int>(::GetCurrentProcessId()); }

    bool random_bytes(std::span<std::uint8_t> out) override {
        static const HMODULE primitives = system_library(L"bcryptprimitives.dll");
        return win32::random_bytes(primitives, out);
    }

    std::optional<fs::path> canonical(const fs::path& path) override {
        // Opening with backup semantics works for folders too; no access is asked for, so a file
        // that others hold open can still be resolved.
        HANDLE file = open_existing(path, 0);
        if (file == INVALID_HANDLE_VALUE) return std::nullopt;
        // The final path in its verbatim form: \\?\C:\… for a drive, \\?\UNC\server\share\… for
        // a network share.
        auto final_path = grown([&](wchar_t* buffer, DWORD size) {
            return ::GetFinalPathNameByHandleW(file, buffer, size,
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        });
        const auto opened = identity(file);
        (void)::CloseHandle(file); // opened for no access: closing it loses nothing
        if (!final_path || !opened) return std::nullopt;
        // The final path must name the very file that was opened. Where a name holds what the
        // system's plain naming cannot (Wine reports a folder "work." as "work"), it is no
        // answer, and the path is used as it was given.
        if (identity(fs::path(*final_path)) != opened) return std::nullopt;
        return fs::path(*final_path);
    }

    std::optional<fs::file_time_type> last_write_time(const fs::path& path) override {
        // The standard library here reads times through the C runtime, in whole seconds; a change
        // by another program within the same second would go unseen. The file system keeps
        // 100-nanosecond steps. Opening the file (not asking for its attributes) follows links.
        HANDLE file = open_existing(path, FILE_READ_ATTRIBUTES);
        if (file == INVALID_HANDLE_VALUE) return std::nullopt;
        FILETIME written{};
        const BOOL ok = ::GetFileTime(file, nullptr, nullptr, &written);
        (void)::CloseHandle(file); // opened to read attributes only: closing it loses nothing
        if (!ok) return std::nullopt;
        return file_time(written);
    }

    fs::file_status status(const fs::path& path) override {
        // The C runtime's stat takes no path past MAX_PATH unless long paths are turned on for
        // the whole machine; the attributes of the verbatim form are read at any length. A link
        // is taken for what it is marked as (a file or a folder): the read that follows opens
        // what it leads to and refuses anything that is not a file on a disk.
        const DWORD attributes = ::GetFileAttributesW(extended(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return fs::file_status(fs::file_type::not_found);
        return fs::file_status((attributes & FILE_ATTRIBUTE_DIRECTORY) ? fs::file_type::directory
                                                                       : fs::file_type::regular);
    }

    Result<std::string> read_regular_file(const fs::path& path, std::size_t most) override {
        return win32::read_regular_file(path, most);
    }

    Result<void> write_flushed(const fs::path& temp, std::string_view bytes) override {
        return win32::write_flushed(temp, bytes);
    }

    Result<void> replace(const fs::path& temp, const fs::path& target) override {
        return win32::replace(temp, target);
    }

    void remove_leftover(const fs::path& leftover, const fs::path&) override {
        win32::remove_leftover(leftover);
    }

    bool same_name(std::string_view a, std::string_view b) override {
        return win32::same_name(a, b);
    }

    bool system_is_dark() override { return apps_use_dark_theme(); }

    void set_menu_mode(bool dark) override {
        static const HMODULE uxtheme = system_library(L"uxtheme.dll");
        // Where the ordinals are missing the menus simply keep their look.
        (void)apply_menu_mode(uxtheme, dark);
    }

    std::optional<fs::path> companion() override {
        auto location = read_string(
            L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vesker", L"InstallLocation");
        if (!location) return std::nullopt;
        return companion_in(*location);
    }

    bool start_process(const fs::path& program, const std::vector<std::string>& args) override {
        std::wstring line = command_line(program, args);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // The program is named in full, so no search decides which file runs. It starts
        // suspended, so that it is allowed to the front before it can try.
        if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                              CREATE_SUSPENDED, nullptr, nullptr, &startup, &process))
            return false;
        // The started program may bring its window to the front (without this Windows only
        // flashes its button in the task bar); that program alone, not every process. Refused
        // only while we do not hold the foreground ourselves, which changes nothing about the
        // start itself.
        (void)::AllowSetForegroundWindow(process.dwProcessId);
        if (::ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
            // A program that cannot run is ended rather than left waiting for ever.
            (void)::TerminateProcess(process.hProcess, 1);
            (void)::CloseHandle(process.hThread);
            (void)::CloseHandle(process.hProcess);
            return false;
        }
        // We never wait for it: the handles are only closed.
        (void)::CloseHandle(process.hThread);
        (void)::CloseHandle(process.hProcess);
        return true;
    }

    void open_url(const std::string& url) override {
        // Explorer opens an address in the user's default browser. It is taken from the Windows
        // folder by its full path, so no program of that name elsewhere is started instead.
        auto windows =
            grown([](wchar_t* buffer, DWORD size) { return ::GetWindowsDirectoryW(buffer, size); });
        if (!windows) return;
        // A failure to start it is not reported: the dialog has already said what to do.
        (void)start_process(fs::path(*windows) / L"explorer.exe", {url});
    }

    void note_recent_document(const fs::path& path) override {
        static const HMODULE shell = system_library(L"shell32.dll");
        add_to_recent_documents(shell, path);
    }

    std::unique_ptr<Library> load_library(const fs::path& path) override {
        // By its full path only, so that no search decides which file is loaded; the libraries it
        // needs in turn come from System32.
        if (!path.is_absolute()) return nullptr;
        HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) return nullptr;
        return std::make_unique<Win32Library>(module);
    }
};

} // namespace

System& native_system() {
    static WindowsSystem system;
    return system;
}

} // namespace platform
