/*
 * Gives tests a private HKEY_CURRENT_USER, temporary environment variables and small file helpers.
 * ScratchRegistry creates a key in the user's real hive and then redirects the predefined handle
 * to it, so its setters and the code under test both reach the scratch key through ordinary
 * HKEY_CURRENT_USER calls. ScopedEnv remembers the old value and puts it back at the end. Both
 * change state of the whole process, so ScopedEnv objects for one name must end in reverse order
 * of their making.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

namespace wintest {

ScratchRegistry::ScratchRegistry() {
    static std::atomic<int> counter{0};
    // Process number and counter together make the name unique, for example 4812-0 and then
    // 4812-1, across parallel programs and within one.
    path_ = L"Software\\Quenvale tests\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
    LONG status = ::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &scratch_, nullptr);
    EXPECT_EQ(status, ERROR_SUCCESS);
    status = ::RegOverridePredefKey(HKEY_CURRENT_USER, scratch_);
    EXPECT_EQ(status, ERROR_SUCCESS);
}

ScratchRegistry::~ScratchRegistry() {
    // The redirection has to end first: path_ is relative to the real hive, and the delete below
    // would otherwise look for it inside the scratch key.
    EXPECT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr), ERROR_SUCCESS);
    if (scratch_) ::RegCloseKey(scratch_);
    EXPECT_EQ(::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()), ERROR_SUCCESS);
}

void ScratchRegistry::set(const std::wstring& key, const std::wstring& name, DWORD type,
                          const void* data, DWORD size) {
    HKEY handle = nullptr;
    // A failed assertion leaves this function only; the calling test goes on without the value.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExW(handle, name.c_str(), 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    ::RegCloseKey(handle);
}

void ScratchRegistry::set_dword(const std::wstring& key, const std::wstring& name, DWORD value) {
    set(key, name, REG_DWORD, &value, sizeof value);
}

// The size is in bytes and includes the closing null, so a four-letter text is stored as (4 + 1) *
// 2 = 10 bytes.
void ScratchRegistry::set_string(const std::wstring& key, const std::wstring& name,
                                 const std::wstring& value) {
    set(key, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void ScratchRegistry::remove_key(const std::wstring& key) {
    const LONG status = ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    // A key that was never there counts as removed.
    EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
}

ScopedEnv::ScopedEnv(const std::wstring& name, const std::optional<std::wstring>& value)
    : name_(name) {
    wchar_t buffer[32768];
    const DWORD n = ::GetEnvironmentVariableW(name.c_str(), buffer, 32768);
    if (n > 0 && n < 32768) previous_ = std::wstring(buffer, n);
    // Removing a variable that is not set may report failure, so the result counts only when a
    // value was given.
    EXPECT_TRUE(::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr) ||
                !value);
}

ScopedEnv::~ScopedEnv() {
    ::SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
}

fs::path bin() {
    wchar_t self[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    EXPECT_GT(n, 0u);
    return fs::path(std::wstring(self, n)).parent_path();
}

std::optional<std::string> wait_for_file(const fs::path& path, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        // The file may be there and still held by the program that made it for a moment, which
        // keeps it from being opened; that counts as not there yet.
        std::ifstream in(path, std::ios::binary);
        // The first successful open ends the wait, even when the file is empty.
        if (in.is_open()) return std::string(std::istreambuf_iterator<char>(in), {});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

} // namespace wintest
