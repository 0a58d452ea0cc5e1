// The app theme and the companion program, read from a registry of the test's own.

#include "support.h"

#include "look.h"
#include "platform/platform.h"
#include "vesker.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace {

namespace fs = std::filesystem;

// Each test writes values into a scratch registry, then calls look::system_is_dark() or
// vesker::installed(), which take no arguments, so the stored type, bytes and text are what drive
// the answer. The companion tests also lay out real folders and files, because a registered
// location counts only if it leads to a regular file. The table loops overwrite one value case
// after case, so each result rests on the latest write.
const std::wstring personalize =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
const std::wstring uninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vesker";

TEST(AppTheme, is_dark_only_for_a_dword_apps_use_light_theme_of_zero) {
    wintest::ScratchRegistry registry;
    EXPECT_FALSE(look::system_is_dark()) << "no key at all";

    struct Case {
        const char* label;
        DWORD type;
        std::string data;
        bool dark;
    };
    // Copies the number's bytes as they lie in memory: dword(1) gives 01 00 00 00 on Windows.
    auto dword = [](DWORD v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
    const std::wstring zero_text = L"0";
    // The binary and big-endian rows hold the same four zero bytes as the first row, so only the
    // type can tell them apart. The text row's 4 bytes are the character 0 and its terminator, two
    // bytes each.
    const Case cases[] = {
        {"0", REG_DWORD, dword(0), true},
        {"1", REG_DWORD, dword(1), false},
        {"2", REG_DWORD, dword(2), false},
        {"the text 0", REG_SZ, std::string(reinterpret_cast<const char*>(zero_text.c_str()), 4),
         false},
        {"eight bytes of zero", REG_QWORD, std::string(8, '\0'), false},
        {"four bytes of zero, binary", REG_BINARY, std::string(4, '\0'), false},
        {"big-endian zero", REG_DWORD_BIG_ENDIAN, dword(0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        registry.set(personalize, L"AppsUseLightTheme", c.type, c.data.data(),
                     static_cast<DWORD>(c.data.size()));
        EXPECT_EQ(look::system_is_dark(), c.dark);
    }

    // The key present, the value missing.
    registry.remove_key(personalize);
    // A zero under the neighbouring name must not count. The key is removed first because the loop
    // left AppsUseLightTheme in it.
    registry.set_dword(personalize, L"SystemUsesLightTheme", 0);
    EXPECT_FALSE(look::system_is_dark());
}

class Companion : public ::testing::Test {
  protected:
    // Puts the file in place but registers nothing; each test writes its own InstallLocation.
    Companion() {
        fs::create_directories(install);
        wintest::write(install / "Vesker.exe", "MZ");
    }

    wintest::ScratchRegistry registry;
    // Must stay declared before install, whose initializer calls dir.path().
    fakes::TempDir dir;
    // A folder with blanks in its name, as under "Program Files".
    fs::path install = dir.path() / "Programs" / "Vesker Studio";
};

TEST_F(Companion, is_vesker_exe_in_the_install_location_with_its_quotes_removed) {
    const std::wstring folder = install.native();
    // With two quotes in front and one behind, taking one from each end would still leave a
    // leading quote.
    const std::pair<std::wstring, const char*> locations[] = {
        {folder, "plain"},
        {L"\"" + folder + L"\"", "quoted"},
        {L"\"\"" + folder + L"\"", "two quotes in front"},
        {folder + L"\\", "ending with a separator"},
    };
    for (const auto& [location, label] : locations) {
        SCOPED_TRACE(label);
        registry.set_string(uninstall, L"InstallLocation", location);
        auto found = vesker::installed();
        ASSERT_TRUE(found.has_value());
        // Both sides are normalised, so a different spelling of the same path does not fail the
        // comparison.
        EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(install / "Vesker.exe"));
    }
}

TEST_F(Companion, is_none_unless_a_regular_file_is_there) {
    EXPECT_EQ(vesker::installed(), std::nullopt) << "no uninstall key";

    registry.set_dword(uninstall, L"InstallLocation", 1);
    EXPECT_EQ(vesker::installed(), std::nullopt) << "a number, not a text";

    const fs::path folder_named_exe = dir.path() / "Folder case";
    // Vesker.exe is itself created as a folder here, so a mere existence check would accept it.
    fs::create_directories(folder_named_exe / "Vesker.exe");
    const std::pair<std::wstring, const char*> locations[] = {
        {(dir.path() / "Nothing here").native(), "no file"},
        {folder_named_exe.native(), "a folder named Vesker.exe"},
        {L"", "empty: would name a file in the current folder"},
        {L"Programs\\Vesker Studio", "relative"},
    };
    for (const auto& [location, label] : locations) {
        SCOPED_TRACE(label);
        registry.set_string(uninstall, L"InstallLocation", location);
        EXPECT_EQ(vesker::installed(), std::nullopt);
    }

    // The same relative location names the file once the current folder holds it: it is still
    // refused, as it says nothing about where the companion was installed.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    registry.set_string(uninstall, L"InstallLocation", L"Programs\\Vesker Studio");
    EXPECT_EQ(vesker::installed(), std::nullopt);
    // The current folder belongs to the whole process, so later tests would inherit the change.
    // The check above is an EXPECT, which lets this line run even when it fails.
    fs::current_path(previous);
}

TEST_F(Companion, reads_a_location_stored_without_its_final_nul) {
    const std::wstring folder = install.native();
    // The byte count leaves out the terminator: 10 characters are stored as 20 bytes, not 22.
    registry.set(uninstall, L"InstallLocation", REG_SZ, folder.data(),
                 static_cast<DWORD>(folder.size() * sizeof(wchar_t)));
    auto found = vesker::installed();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->filename(), fs::path(L"Vesker.exe"));
}

} // namespace
