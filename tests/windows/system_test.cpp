// The Windows system services that the core reaches through platform::sys(): environment and
// folders, the program's path, random bytes, canonical paths, libraries and the menu mode.

#include "support.h"

#include "platform/native.h"

#include "documents/documents.h"
#include "platform/win32/win32.h"
#include "startup.h"
#include "vesker.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <set>

namespace {

namespace fs = std::filesystem;
using platform::win32::narrow;

platform::System& native() {
    return platform::native_system();
}

TEST(Environment, reads_what_the_system_holds_now_in_utf8) {
    {
        // The three characters need two, three and four bytes in UTF-8. The last one is a
        // surrogate pair in UTF-16 and must come out as one four-byte sequence, not as two halves.
        wintest::ScopedEnv set(L"QUENVALE_TEST_VALUE", L"Z\u00fcrich \u2713 \U0001F600");
        EXPECT_EQ(native().env("QUENVALE_TEST_VALUE"),
                  std::optional<std::string>("Z\xC3\xBCrich \xE2\x9C\x93 \xF0\x9F\x98\x80"));
    }
    EXPECT_EQ(native().env("QUENVALE_TEST_VALUE"), std::nullopt);
    {
        // Set but empty must stay distinct from unset. GetEnvironmentVariableW returns length 0
        // for both, and only the last error tells them apart.
        wintest::ScopedEnv empty(L"QUENVALE_TEST_VALUE", L"");
        EXPECT_EQ(native().env("QUENVALE_TEST_VALUE"), std::optional<std::string>(""));
    }
    {
        // Far longer than MAX_PATH, so a read through a fixed buffer of that size would fail here.
        const std::wstring longer(5000, L'x');
        wintest::ScopedEnv set(L"QUENVALE_TEST_VALUE", longer);
        EXPECT_EQ(native().env("QUENVALE_TEST_VALUE"),
                  std::optional<std::string>(std::string(5000, 'x')));
    }
}

TEST(UserFolders, come_from_appdata_and_localappdata_and_are_none_when_unset_or_empty) {
    {
        wintest::ScopedEnv roaming(L"APPDATA", L"C:\\Users\\Ann\\AppData\\Roaming");
        wintest::ScopedEnv local(L"LOCALAPPDATA", L"D:\\Local \u00e9");
        EXPECT_EQ(native().config_home(), fs::path(L"C:\\Users\\Ann\\AppData\\Roaming"));
        EXPECT_EQ(native().data_home(), fs::path(L"D:\\Local \u00e9"));
    }
    // The core treats both forms as having no folder: first the variable is removed, then it is
    // set to an empty text.
    for (const std::optional<std::wstring>& value :
         {std::optional<std::wstring>(), std::optional<std::wstring>(L"")}) {
        wintest::ScopedEnv roaming(L"APPDATA", value);
        wintest::ScopedEnv local(L"LOCALAPPDATA", value);
        EXPECT_EQ(native().config_home(), std::nullopt);
        EXPECT_EQ(native().data_home(), std::nullopt);
    }
}

TEST(UserFolders, a_relative_appdata_or_localappdata_is_made_absolute_where_it_is_read) {
    // Against the current folder, so the link root is absolute and a finished download's path,
    // which the engine reports absolute, is recognised as a send.
    wintest::ScopedEnv roaming(L"APPDATA", L"Roaming");
    // The expected path has no .. left in it. With C:\\work\\tests as the current folder,
    // ..\\Local must become C:\\work\\Local; path comparison goes part by part, so an unfolded
    // C:\\work\\tests\\..\\Local would not be equal.
    wintest::ScopedEnv local(L"LOCALAPPDATA", L"..\\Local");
    const fs::path here = fs::current_path();
    EXPECT_EQ(native().config_home(), here / L"Roaming");
    EXPECT_EQ(native().data_home(), (here.parent_path() / L"Local"));
    EXPECT_TRUE(vesker::link_root().is_absolute());
    EXPECT_EQ(vesker::link_root(), here.parent_path() / L"Local" / L"Vesker" / L"Link");
}

TEST(UserFolders, without_appdata_and_localappdata_the_core_uses_the_temporary_folder) {
    wintest::ScopedEnv roaming(L"APPDATA", std::nullopt);
    wintest::ScopedEnv local(L"LOCALAPPDATA", std::nullopt);
    const fs::path temp = native().temp_dir();
    EXPECT_EQ(documents::data_dir(), temp / "Quenvale");
    // The folder has to exist once data_dir has returned, so callers can put files there straight
    // away.
    EXPECT_TRUE(fs::is_directory(temp / "Quenvale"));
    EXPECT_EQ(startup::webview_data_dir(), temp / "Quenvale" / "WebView");
    EXPECT_EQ(vesker::link_root(), temp / "Vesker" / "Link");
}

TEST(TempDir, is_the_systems_temporary_folder_without_a_trailing_separator) {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    ASSERT_GT(n, 1u);
    const fs::path temp = native().temp_dir();
    EXPECT_EQ(temp.native() + L"\\", std::wstring(buffer, n));
    EXPECT_TRUE(fs::is_directory(temp));
    EXPECT_EQ(temp / "x", fs::path(std::wstring(buffer, n) + L"x"));
}

TEST(ProgramPath, names_this_test_program_in_full) {
    auto self = native().program_path();
    ASSERT_TRUE(self.has_value());
    EXPECT_TRUE(self->is_absolute());
    // Tied to the name the build gives this program; renaming the test target means changing it
    // here too.
    EXPECT_EQ(self->filename(), fs::path(L"windows_tests.exe"));
    EXPECT_TRUE(fs::is_regular_file(*self));
}

TEST(ProcessId, is_this_process) {
    EXPECT_EQ(native().process_id(), static_cast<int>(::GetCurrentProcessId()));
}

TEST(RandomBytes, fill_buffers_of_any_size_with_fresh_bytes) {
    std::set<std::array<std::uint8_t, 16>> seen;
    // With 128 random bits in each draw, a repeat among 32 is practically impossible. A smaller
    // set would mean a constant source or a buffer that was left as it was.
    for (int i = 0; i < 32; ++i) {
        std::array<std::uint8_t, 16> bytes{};
        ASSERT_TRUE(native().random_bytes(bytes));
        seen.insert(bytes);
    }
    EXPECT_EQ(seen.size(), 32u);

    std::vector<std::uint8_t> big(1 << 20, 0);
    ASSERT_TRUE(native().random_bytes(big));
    // A megabyte from a working source holds every byte value.
    std::set<std::uint8_t> values(big.begin(), big.end());
    EXPECT_EQ(values.size(), 256u);

    // Nothing to fill is a success, not an error.
    EXPECT_TRUE(native().random_bytes({}));
}

TEST(RandomBytes, come_from_process_prng_where_the_system_has_it) {
    HMODULE primitives = ::LoadLibraryW((wintest::bin() / "primitives_double.dll").c_str());
    ASSERT_NE(primitives, nullptr);
    using Calls = int(__cdecl*)();
    auto calls = reinterpret_cast<Calls>(
        reinterpret_cast<void*>(::GetProcAddress(primitives, "process_prng_calls")));
    ASSERT_NE(calls, nullptr);
    std::array<std::uint8_t, 4> bytes{};
    ASSERT_TRUE(platform::win32::random_bytes(primitives, bytes));
    // The double fills the buffer with counting bytes, which shows that the answer came from its
    // export and not from the system's generator. The call count then shows that one request made
    // one call.
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0, 1, 2, 3}));
    EXPECT_EQ(calls(), 1);

    // A module without the export, or none at all: the system-preferred generator instead.
    HMODULE without = ::LoadLibraryW((wintest::bin() / "uxtheme_double.dll").c_str());
    for (HMODULE module : {without, HMODULE(nullptr)}) {
        std::array<std::uint8_t, 32> a{}, b{};
        ASSERT_TRUE(platform::win32::random_bytes(module, a));
        ASSERT_TRUE(platform::win32::random_bytes(module, b));
        EXPECT_NE(a, b);
    }
    // The count has not moved since the first part, so neither fallback went to the double that is
    // still loaded in this process.
    EXPECT_EQ(calls(), 1);
}

TEST(Canonical, gives_the_final_verbatim_path_of_what_exists) {
    fakes::TempDir dir;
    fs::create_directories(dir.path() / "Models" / "Inner");
    wintest::write(dir.path() / "Models" / "Chair.quenvale", "x");
    // Spelled with another case, mixed separators, "." and "..".
    const std::wstring roundabout = dir.path().native() + L"/models\\.\\Inner\\..\\CHAIR.quenvale";
    // Step by step: the dot goes, Inner and the .. after it cancel out, and the spelling is
    // corrected, which leaves Models\\Chair.quenvale.
    auto found = native().canonical(fs::path(roundabout));
    ASSERT_TRUE(found.has_value());
    const std::wstring text = found->native();
    ASSERT_TRUE(text.starts_with(L"\\\\?\\")) << narrow(text);
    // The rest names the file as the file system spells it.
    EXPECT_TRUE(text.ends_with(L"\\Models\\Chair.quenvale")) << narrow(text);
    // The verbatim prefix is four characters long. The rest is compared by asking the file system
    // whether both names lead to the same file, since the temporary folder itself may be spelled
    // in more than one way.
    EXPECT_TRUE(fs::equivalent(fs::path(text.substr(4)), dir.path() / "Models" / "Chair.quenvale"));

    // Folders resolve too.
    auto folder = native().canonical(dir.path() / "Models" / "Inner" / "..");
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->native().ends_with(L"\\Models")) << narrow(folder->native());

    // The lookup needs an existing file, so a path that names nothing gives none rather than a
    // tidied copy of the input.
    EXPECT_EQ(native().canonical(dir.path() / "Gone.quenvale"), std::nullopt);
}

TEST(Libraries, load_by_full_path_and_find_symbols_by_name) {
    auto loaded = native().load_library(wintest::bin() / "uxtheme_double.dll");
    ASSERT_NE(loaded, nullptr);
    // A name that the module does not export gives null, although the menu test finds the same
    // module's functions by ordinal.
    EXPECT_EQ(loaded->symbol("SetPreferredAppMode"), nullptr);
    // A library is never unloaded: what was found stays callable after the handle has gone.
    using Calls = const char*(__cdecl*)();
    auto calls = reinterpret_cast<Calls>(loaded->symbol("menu_mode_calls"));
    ASSERT_NE(calls, nullptr);
    loaded.reset();
    EXPECT_NE(calls(), nullptr);

    EXPECT_EQ(native().load_library(wintest::bin() / "missing" / "WinSparkle.dll"), nullptr);
}

TEST(MenuMode, calls_ordinal_135_then_136_only_when_both_exist) {
    HMODULE both = ::LoadLibraryW((wintest::bin() / "uxtheme_double.dll").c_str());
    ASSERT_NE(both, nullptr);
    using Calls = const char*(__cdecl*)();
    auto calls =
        reinterpret_cast<Calls>(reinterpret_cast<void*>(::GetProcAddress(both, "menu_mode_calls")));
    ASSERT_NE(calls, nullptr);
    // The record is compared as a whole below, not against a starting point. Another test that
    // applied the menu mode to this double in the same process would therefore break the
    // comparison.
    EXPECT_TRUE(platform::win32::apply_menu_mode(both, true));
    EXPECT_TRUE(platform::win32::apply_menu_mode(both, false));
    // 2 forces dark, 3 forces light; the flush follows each.
    EXPECT_STREQ(calls(), "135(2) 136() 135(3) 136() ");

    HMODULE partial = ::LoadLibraryW((wintest::bin() / "uxtheme_without_flush.dll").c_str());
    ASSERT_NE(partial, nullptr);
    auto partial_calls = reinterpret_cast<Calls>(
        reinterpret_cast<void*>(::GetProcAddress(partial, "menu_mode_calls")));
    ASSERT_NE(partial_calls, nullptr);
    // One of the pair is missing here. Both have to be looked up before the first call, because
    // the empty record that follows demands that the function which does exist was not called
    // either.
    EXPECT_FALSE(platform::win32::apply_menu_mode(partial, true));
    EXPECT_STREQ(partial_calls(), "");

    EXPECT_FALSE(platform::win32::apply_menu_mode(nullptr, true));
    // The system's own uxtheme.dll (under Wine it lacks the ordinals): nothing breaks.
    native().set_menu_mode(true);
    native().set_menu_mode(false);
}

// The shell is told the program's application id, and of an opened or saved document by its full
// path, in UTF-16.
TEST(RecentDocuments, the_shell_is_told_the_programs_id_and_the_documents_full_path) {
    HMODULE shell = ::LoadLibraryW((wintest::bin() / "shell_double.dll").c_str());
    ASSERT_NE(shell, nullptr);
    using Calls = const wchar_t*(__cdecl*)();
    auto calls =
        reinterpret_cast<Calls>(reinterpret_cast<void*>(::GetProcAddress(shell, "shell_calls")));
    ASSERT_NE(calls, nullptr);
    EXPECT_TRUE(platform::win32::use_application_id(shell));
    EXPECT_EQ(std::wstring(calls()), L"Quenvale.Quenvale;");
    EXPECT_FALSE(platform::win32::use_application_id(nullptr));
    // The system's own: Wine's takes the id (and cannot give it back).
    EXPECT_TRUE(platform::win32::use_application_id(::GetModuleHandleW(L"shell32.dll")));

    const fs::path document = L"C:\\Users\\Ann\\Mod\u00e8les \U0001F600\\Chair.quenvale";
    platform::win32::add_to_recent_documents(shell, document);
    // 3 is SHARD_PATHW: the item is a path in UTF-16.
    EXPECT_EQ(std::wstring(calls()),
              L"Quenvale.Quenvale;3 C:\\Users\\Ann\\Mod\u00e8les \U0001F600\\Chair.quenvale;");
    // A module without the call is told nothing, and nothing breaks.
    platform::win32::add_to_recent_documents(nullptr, document);
    platform::win32::add_to_recent_documents(::GetModuleHandleW(nullptr), document);
}

// The system's shell records the document as a shortcut named after it in the user's Recent
// folder, which Explorer's Recent view reads. (Wine 8 names the shortcut after the document but
// reads the UTF-16 path as 8-bit text for its target, so only the name is checked here.)
TEST(RecentDocuments, the_systems_shell_records_the_document_in_the_recent_folder) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    fakes::TempDir dir;
    const fs::path document = dir.path() / L"Chair \u00e9 1.quenvale";
    wintest::write(document, "{}");
    wchar_t recent[MAX_PATH] = {};
    ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_RECENT, nullptr, SHGFP_TYPE_CURRENT, recent), S_OK);
    const fs::path shortcut = fs::path(recent) / L"Chair \u00e9 1.quenvale.lnk";
    std::error_code ignored;
    fs::remove(shortcut, ignored);

    native().note_recent_document(document);

    EXPECT_TRUE(fs::exists(shortcut)) << shortcut.string();
    fs::remove(shortcut, ignored);
    if (SUCCEEDED(com)) ::CoUninitialize();
}

} // namespace
