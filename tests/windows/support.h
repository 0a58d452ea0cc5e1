#pragma once
// Helpers for the tests that run against the real system under Wine: a registry of the test's
// own, environment variables set for a while, files, and the test programs built beside us.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wintest {

namespace fs = std::filesystem;

// For its lifetime, HKEY_CURRENT_USER of this process is an empty key of its own, so that tests
// running side by side never see each other's values (nor the prefix's own).
class ScratchRegistry {
  public:
    ScratchRegistry();
    ~ScratchRegistry();
    ScratchRegistry(const ScratchRegistry&) = delete;
    ScratchRegistry& operator=(const ScratchRegistry&) = delete;

    // Writes a value of any type under a key (created as needed) of the scratch HKCU.
    void set(const std::wstring& key, const std::wstring& name, DWORD type, const void* data,
             DWORD size);
    void set_dword(const std::wstring& key, const std::wstring& name, DWORD value);
    void set_string(const std::wstring& key, const std::wstring& name, const std::wstring& value);
    void remove_key(const std::wstring& key);

  private:
    std::wstring path_;
    HKEY scratch_ = nullptr;
};

// Sets (or, with none, removes) an environment variable of this process for a while.
class ScopedEnv {
  public:
    ScopedEnv(const std::wstring& name, const std::optional<std::wstring>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::wstring name_;
    std::optional<std::wstring> previous_;
};

std::string slurp(const fs::path& path);
void write(const fs::path& path, std::string_view bytes);

// The folder of the test program, where the build puts the test doubles.
fs::path bin();

// The file's content once it exists, or none when it has not appeared within the time.
std::optional<std::string> wait_for_file(const fs::path& path, std::chrono::milliseconds within);

} // namespace wintest
