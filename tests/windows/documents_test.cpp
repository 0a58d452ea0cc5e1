// Document rules where Windows paths differ: drive letters, backslashes, the verbatim prefix of
// canonical paths, and file times finer than a second.

#include "support.h"

#include "platform/win32/win32.h"
#include "text.h"
#include "unit/documents_support.h"

#include "documents/documents.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using docs_test::args_of;
using docs_test::ready;
using docs_test::script_with;

TEST(WindowsTitle, shows_the_file_stem_of_a_windows_path) {
    struct Case {
        const wchar_t* path;
        bool edited;
        const char* title;
    };
    const Case cases[] = {
        {L"C:\\work\\Bridge.final.quenvale", false, "Bridge.final - Quenvale"},
        {L"C:\\work\\Bridge.final.quenvale", true, "*Bridge.final - Quenvale"},
        {L"c:/work/Model A.quenvale", false, "Model A - Quenvale"},
        {L"C:\\work\\.quenvale", false, ".quenvale - Quenvale"},
        {L"\\\\server\\share\\Chair.quenvale", false, "Chair - Quenvale"},
        {L"C:\\", false, "Quenvale_project - Quenvale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::win32::narrow(c.path));
        fakes::TestApp t;
        fakes::record(t).path = fs::path(c.path);
        fakes::record(t).edited = c.edited;
        t.app.update_title();
        EXPECT_EQ(t.window.title(), c.title);
    }
}

TEST(WindowsRecent, compares_paths_as_the_file_system_does_whatever_their_case_or_separators) {
    fakes::TestApp t;
    // "Ä" and "ä" are one letter to NTFS, as "A" and "a" are.
    const fs::path a = t.dir / "work" / text::to_path("\xC3\x84pfel.quenvale");
    docs_test::write(a, "x");
    docs_test::write(t.dir / "work" / "Apfel.quenvale", "x");
    const std::string text = text::from_path(a); // C:\…\work\A.quenvale
    ASSERT_EQ(text.substr(1, 2), ":\\");
    auto respelled = [&](auto change) {
        std::string s = text;
        change(s);
        return s;
    };
    const std::string lower_drive = respelled([](std::string& s) { s[0] = char(s[0] | 0x20); });
    const std::string slashes = respelled([](std::string& s) {
        for (char& c : s)
            if (c == '\\') c = '/';
    });
    const std::string doubled_and_dot =
        respelled([](std::string& s) { s.replace(s.rfind('\\'), 1, "\\\\.\\/"); });
    const std::string other_folder_case =
        respelled([](std::string& s) { s.replace(s.rfind("work"), 4, "WORK"); });
    const std::string other_name_case =
        respelled([](std::string& s) { s.replace(s.rfind("\xC3\x84pfel"), 6, "\xC3\xA4PFEL"); });
    const std::string other_name =
        respelled([](std::string& s) { s.replace(s.rfind("\xC3\x84pfel"), 6, "Apfel"); });

    struct Case {
        const std::string& entry;
        std::size_t entries_after;
    };
    for (const Case& c :
         {Case{text, 1}, Case{lower_drive, 1}, Case{slashes, 1}, Case{doubled_and_dot, 1},
          Case{other_folder_case, 1}, Case{other_name_case, 1},
          // Another letter is another file.
          Case{other_name, 2}}) {
        SCOPED_TRACE(c.entry);
        const fs::path recent = documents::data_dir() / "recent.json";
        docs_test::write(recent, json::array({c.entry}).dump());
        t.app.load_recent();
        ASSERT_EQ(t.app.recents().size(), 1u) << "the entry names an existing file";
        t.app.note_recent(a);
        const json stored = json::parse(docs_test::slurp(recent));
        EXPECT_EQ(stored.size(), c.entries_after);
        EXPECT_EQ(stored[0], text);
    }
}

TEST(WindowsOpen, offers_the_canonical_path_without_its_verbatim_prefix) {
    fakes::TestApp t;
    const fs::path a = t.dir / "work" / "A.quenvale";
    docs_test::write(a, "x");
    fs::create_directories(t.dir / "work" / "inner");
    struct Case {
        fs::path given;
        std::string name;
    };
    const std::wstring folder = (t.dir / "work").native();
    const Case cases[] = {
        {a, "A.quenvale"},
        {fs::path(folder + L"/inner/../a.QUENVALE"), "A.quenvale"}, // the file system's spelling
        {fs::path(L"\\\\?\\" + a.native()), "A.quenvale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::win32::narrow(c.given.native()));
        fakes::TestApp fresh;
        ready(fresh);
        fresh.app.open_path(c.given, false);
        const json args = args_of(script_with(fresh, page_api::OpenFile{}));
        EXPECT_EQ(args["n"], c.name);
        const std::string offer = args["p"].get<std::string>().substr(8, 36);
        const fs::path offered = fresh.shared->lock()->offered[offer].first;
        EXPECT_FALSE(offered.native().starts_with(L"\\\\?\\")) << text::from_path(offered);
        EXPECT_TRUE(fs::equivalent(offered, a));
        EXPECT_EQ(offered.filename(), fs::path(L"A.quenvale"));
    }
}

TEST(WindowsOpen, names_a_drive_root_file) {
    fakes::TestApp t;
    ready(t);
    const fs::path root = t.dir.path().root_path(); // such as C:\ here
    t.app.open_path(root, false);
    const json args = args_of(script_with(t, page_api::OpenFile{}));
    EXPECT_EQ(args["n"], "file");
    const std::string offer = args["p"].get<std::string>().substr(8, 36);
    EXPECT_EQ(t.shared->lock()->offered[offer].first, root);
}

TEST(DiskDate, keeps_the_100_nanosecond_steps_of_windows_file_times) {
    fakes::TempDir dir;
    const fs::path file = dir / "a.quenvale";
    wintest::write(file, "x");
    auto set = [&](std::uint64_t ticks) {
        // Changing file times needs only the right to write attributes, not the contents.
        HANDLE h = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // FILETIME holds the 64-bit count as two halves, the low 32 bits first.
        FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        // The null pointers leave the creation and access times alone; only the last write time is
        // set.
        EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &t));
        ::CloseHandle(h);
    };
    // 2026-03-05 09:07:00.1234567 UTC, then one step later.
    constexpr std::uint64_t at = 134171752201234567ull;
    set(at);
    const auto first = documents::disk_date(file);
    set(at + 1);
    const auto second = documents::disk_date(file);
    ASSERT_TRUE(first && second);
    // One step of the count is 100 ns, so a reading cut to microseconds or seconds would give a
    // difference of 0 here.
    EXPECT_EQ(*second - *first, std::chrono::nanoseconds(100));
    // On the same clock as the standard library's own (whole-second) reading.
    using namespace std::chrono;
    EXPECT_EQ(floor<seconds>(*first), floor<seconds>(fs::last_write_time(file)));
    // The last seven digits of the count are the fraction of the second: 1234567 steps of 100 ns
    // are 123456700 ns.
    EXPECT_EQ(file_clock::to_sys(*first),
              sys_days{year{2026} / March / 5} + 9h + 7min + nanoseconds(123456700));
    // A missing file gives no date and throws nothing.
    EXPECT_EQ(documents::disk_date(dir / "gone.quenvale"), std::nullopt);
}

TEST(WindowsDownloads, names_are_cut_at_200_utf16_units_and_never_inside_a_pair) {
    auto repeat = [](std::string_view piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    const std::string grin = "\xF0\x9F\x98\x80"; // U+1F600, two UTF-16 units
    struct Case {
        std::string raw;
        std::string safe;
    };
    const Case cases[] = {
        {repeat(grin, 250), repeat(grin, 100)},
        {"a" + repeat(grin, 250), "a" + repeat(grin, 99)},
        {repeat("a", 199) + grin + "b", repeat("a", 199)},
        {repeat("a", 198) + grin + "b", repeat("a", 198) + grin},
        {repeat("\xC3\xA9", 250), repeat("\xC3\xA9", 200)},
    };
    for (const Case& c : cases) {
        const std::string safe = documents::safe_name(c.raw);
        EXPECT_EQ(safe, c.safe);
        EXPECT_LE(text::to_path(safe).native().size(), 200u);
    }
}

} // namespace
