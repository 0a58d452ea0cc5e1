// The two halves of a safe replace on the real file system: flushed temporary file, then one
// replace step, with the failures a user can meet.

#include "support.h"

#include "documents/documents.h"
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include "support/fakes.h"
#include "support/files.h"

#include <limits>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::win32::error_text;

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (auto& entry : fs::directory_iterator(folder))
        names.insert(platform::win32::narrow(entry.path().filename().native()));
    return names;
}

class Replace : public ::testing::Test {
  protected:
    // A save's write, as the documents module makes it: through the core's replace_file onto
    // the native services (the fake system only fixes the process number in the temporary name).
    std::optional<std::string> save(const std::string& bytes) {
        return test_files::error_of(documents::replace_file(target, bytes));
    }
    // The same two steps with the replace step's parts in the test's hands.
    std::optional<std::string> save(const std::string& bytes,
                                    const platform::win32::ReplaceSteps& steps) {
        if (auto written = platform::win32::write_flushed(temp, bytes); !written)
            return written.error();
        return test_files::error_of(platform::win32::replace(temp, target, steps));
    }

    fakes::TempDir dir;
    fakes::System system;
    platform::ScopedSystem scoped{system};
    fs::path target = dir.path() / "Chair.quenvale";
    fs::path temp = dir.path() / ".Chair.quenvale.4812.tmp";
};

TEST_F(Replace, puts_the_bytes_in_place_and_leaves_only_the_target) {
    const std::string binary("a\0b\r\n\xff\xfe no final newline", 24);
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "{\"a\":1}"},        // a new file
        {std::string(10000, 'x'), "short"}, // over a longer file
        {std::string("old"), ""},           // the empty text
        {std::string("old"), binary},       // bytes exactly, no line-end conversion
    };
    for (const auto& [before, bytes] : cases) {
        SCOPED_TRACE(bytes.size());
        if (before) wintest::write(target, *before);
        EXPECT_EQ(save(bytes), std::nullopt);
        EXPECT_EQ(wintest::slurp(target), bytes);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"Chair.quenvale"});
        fs::remove(target);
    }
}

TEST_F(Replace, into_a_missing_folder_fails_before_anything_is_written) {
    target = dir.path() / "missing" / "Chair.quenvale";
    temp = dir.path() / "missing" / ".Chair.quenvale.4812.tmp";
    EXPECT_EQ(save("text"), error_text(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(Replace, onto_a_read_only_target_reports_the_error_and_changes_nothing) {
    wintest::write(target, "old");
    ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(save("new"), error_text(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(wintest::slurp(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"Chair.quenvale"});
}

TEST_F(Replace, onto_a_folder_reports_the_error_and_leaves_the_folder) {
    fs::create_directories(target / "inside");
    EXPECT_EQ(save("new"), error_text(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"Chair.quenvale"});
}

// Another program holds the target open without letting others delete it, as indexers and virus
// scanners briefly do. (Wine's ReplaceFileW leaves a stray rf*.tmp file of its own beside the
// target after each refused attempt, which Windows does not; these tests look at our files.)
HANDLE hold_open(const fs::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    return h;
}

TEST_F(Replace, waits_for_a_program_that_lets_go_of_the_target_soon) {
    wintest::write(target, "old");
    HANDLE held = hold_open(target);
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ::CloseHandle(held);
    });
    EXPECT_EQ(save("new", {.attempts = 10, .pause = std::chrono::milliseconds(100)}), std::nullopt);
    release.join();
    EXPECT_EQ(wintest::slurp(target), "new");
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(Replace, gives_up_on_a_target_held_open_throughout) {
    wintest::write(target, "old");
    HANDLE held = hold_open(target);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(save("new", {.attempts = 3, .pause = std::chrono::milliseconds(50)}),
              error_text(ERROR_SHARING_VIOLATION));
    // It did wait between the attempts: two pauses.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    ::CloseHandle(held);
    EXPECT_EQ(wintest::slurp(target), "old");
    EXPECT_FALSE(fs::exists(temp));
}

// ReplaceFileW's own failure after it has already removed the replaced file (the documented
// meaning of ERROR_UNABLE_TO_MOVE_REPLACEMENT without a backup name), with the files left as
// Windows leaves them. The second one also puts something in the way of the target's name.
BOOL WINAPI lost_target(LPCWSTR replaced, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
    ::DeleteFileW(replaced);
    ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    return FALSE;
}
BOOL WINAPI lost_target_and_name_taken(LPCWSTR replaced, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
    ::DeleteFileW(replaced);
    fs::create_directories(fs::path(replaced) / "in the way");
    ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    return FALSE;
}

TEST_F(Replace, keeps_the_only_copy_when_the_replaced_file_is_gone) {
    wintest::write(target, "old");
    EXPECT_EQ(save("new", {.replace_file = lost_target}), std::nullopt);
    EXPECT_EQ(wintest::slurp(target), "new");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"Chair.quenvale"});
}

TEST_F(Replace, leaves_the_only_copy_in_place_and_says_where_when_it_cannot_be_moved) {
    wintest::write(target, "old");
    auto error = save("new", {.attempts = 1, .replace_file = lost_target_and_name_taken});
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, error_text(ERROR_UNABLE_TO_MOVE_REPLACEMENT) +
                          " The saved content is kept in " +
                          platform::win32::narrow(temp.native()) + ".");
    EXPECT_EQ(wintest::slurp(temp), "new");
}

} // namespace

namespace {

TEST_F(Replace, removes_the_leftovers_of_killed_saves_of_the_document_and_only_those) {
    wintest::write(target, "old");
    const fs::path left = dir.path() / ".Chair.quenvale.0123456789abcdef.tmp";
    const fs::path busy = dir.path() / ".Chair.quenvale.00000000000000aa.tmp";
    const fs::path read_only = dir.path() / ".Chair.quenvale.00000000000000bb.tmp";
    const fs::path folder = dir.path() / ".Chair.quenvale.00000000000000cc.tmp";
    const fs::path other = dir.path() / ".Table.quenvale.0123456789abcdef.tmp";
    const fs::path not_hex = dir.path() / ".Chair.quenvale.0123456789abcdeg.tmp";
    for (const fs::path& p : {left, busy, read_only, other, not_hex})
        wintest::write(p, "leftover");
    fs::create_directories(folder);
    ASSERT_TRUE(::SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
    // A save still under way holds its temporary file open, sharing nothing.
    HANDLE held = ::CreateFileW(busy.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(save("new"), std::nullopt);
    ::CloseHandle(held);
    EXPECT_EQ(wintest::slurp(target), "new");
    EXPECT_FALSE(fs::exists(left));
    for (const fs::path& p : {busy, read_only, folder, other, not_hex})
        EXPECT_TRUE(fs::exists(p)) << platform::win32::narrow(p.filename().native());
    ::SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ReadRegularFile, reads_files_on_a_disk_and_refuses_devices_and_folders) {
    fakes::TempDir dir;
    const fs::path file = dir.path() / "Chair.quenvale";
    wintest::write(file, "0123456789");
    using platform::win32::read_regular_file;
    auto read = read_regular_file(file, std::numeric_limits<std::size_t>::max());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "0123456789");
    read = read_regular_file(file, 4);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "0123");
    read = read_regular_file(file, 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "");
    // The console and the null device are character devices, not files on a disk.
    for (const wchar_t* device : {L"\\\\.\\NUL", L"NUL", L"CONIN$"}) {
        read = read_regular_file(fs::path(device), 16);
        ASSERT_FALSE(read) << platform::win32::narrow(device);
    }
    EXPECT_EQ(read_regular_file(fs::path(L"\\\\.\\NUL"), 16).error(), "not a regular file");
    EXPECT_FALSE(read_regular_file(dir.path(), 16));
    EXPECT_FALSE(read_regular_file(dir.path() / "missing", 16));
}

} // namespace
