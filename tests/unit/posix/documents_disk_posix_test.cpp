// The safe replace and last-write times on a POSIX system: permission bits, the umask, symbolic
// links and errno texts.

#include "support/fakes.h"

#include "documents/documents.h"
#include "text.h"
#include "unit/documents_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

namespace {

namespace fs = std::filesystem;

using docs_test::names_in;
using docs_test::slurp;
using docs_test::write;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

class PosixReplaceFile : public ::testing::Test {
  protected:
    fakes::TempDir dir;
    fakes::System system;
    platform::ScopedSystem scoped{system};
};

TEST_F(PosixReplaceFile, carries_the_permission_bits_of_the_replaced_file_over) {
    for (mode_t mode : {0600, 0640, 0644, 0664, 0755}) {
        SCOPED_TRACE(mode);
        const fs::path target = dir / "Private.quenvale";
        write(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_EQ(test_files::error_of(documents::replace_file(target, "new")), std::nullopt);
        EXPECT_EQ(mode_of(target), mode);
        EXPECT_EQ(slurp(target), "new");
    }
}

TEST_F(PosixReplaceFile, gives_a_new_file_the_mode_the_umask_allows) {
    for (mode_t mask : {022, 077, 002}) {
        SCOPED_TRACE(mask);
        const fs::path target = dir / ("new-" + std::to_string(mask) + ".quenvale");
        const mode_t previous = ::umask(mask);
        auto error = test_files::error_of(documents::replace_file(target, "text"));
        ::umask(previous);
        ASSERT_EQ(error, std::nullopt);
        EXPECT_EQ(mode_of(target), 0666 & ~mask);
    }
}

TEST_F(PosixReplaceFile, writes_through_a_symbolic_link_and_keeps_the_link) {
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "links");
    struct Case {
        const char* label;
        fs::path link_to; // as stored in the link
        fs::path file;    // what it names
    };
    const Case cases[] = {
        {"absolute link", dir / "real" / "A.quenvale", dir / "real" / "A.quenvale"},
        {"relative link", fs::path("..") / "real" / "B.quenvale", dir / "real" / "B.quenvale"},
        {"link to a file not yet there", dir / "real" / "C.quenvale", dir / "real" / "C.quenvale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (std::string(c.label) != "link to a file not yet there") write(c.file, "old");
        const fs::path link = dir / "links" / c.file.filename();
        fs::create_symlink(c.link_to, link);
        ASSERT_EQ(test_files::error_of(documents::replace_file(link, "new")), std::nullopt);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_EQ(fs::read_symlink(link), c.link_to);
        EXPECT_EQ(slurp(c.file), "new");
        // The temporary file went next to the real file, so nothing is left in either folder.
        EXPECT_EQ(names_in(dir / "links").count("." + c.file.filename().string() + ".4812.tmp"),
                  0u);
        EXPECT_EQ(names_in(dir / "real").count("." + c.file.filename().string() + ".4812.tmp"), 0u);
    }
    // A link chained to another link reaches the file at the end of the chain.
    fs::create_symlink(dir / "links" / "A.quenvale", dir / "chain.quenvale");
    ASSERT_EQ(test_files::error_of(documents::replace_file(dir / "chain.quenvale", "chained")),
              std::nullopt);
    EXPECT_EQ(slurp(dir / "real" / "A.quenvale"), "chained");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "chain.quenvale")));
}

TEST_F(PosixReplaceFile, fails_with_the_system_error_and_leaves_target_and_folder_as_they_were) {
    // A folder where the target should be: the write succeeds, the replace step cannot.
    fs::create_directories(dir / "Taken.quenvale" / "inside");
    auto error = test_files::error_of(documents::replace_file(dir / "Taken.quenvale", "text"));
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
    EXPECT_TRUE(fs::is_directory(dir / "Taken.quenvale" / "inside"));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"Taken.quenvale"});

    // A folder that does not exist: the temporary file cannot even be created.
    error = test_files::error_of(documents::replace_file(dir / "missing" / "X.quenvale", "text"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, std::strerror(ENOENT));
}

TEST_F(PosixReplaceFile, never_opens_a_file_or_link_planted_under_a_temporary_name) {
    // In a folder others may write to, another user can plant a name in advance: a hard link to
    // a file of a third party, or a symbolic link. The name of an earlier release (the process
    // number) is planted too, and is not the one used any more.
    system.random_fill = 0x5c;
    const std::string chosen = ".Y.quenvale.5c5c5c5c5c5c5c5c.tmp";
    const std::string predictable = ".Y.quenvale.4812.tmp";
    struct Case {
        const char* label;
        void (*plant)(const fs::path& victim, const fs::path& at);
    };
    const Case cases[] = {
        {"hard link", [](const fs::path& v, const fs::path& at) { fs::create_hard_link(v, at); }},
        {"symbolic link", [](const fs::path& v, const fs::path& at) { fs::create_symlink(v, at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fakes::TempDir shared;
        write(shared / "victim", "keep");
        c.plant(shared / "victim", shared / predictable);
        ASSERT_EQ(test_files::error_of(documents::replace_file(shared / "Y.quenvale", "first")),
                  std::nullopt);
        EXPECT_EQ(slurp(shared / "victim"), "keep");
        EXPECT_EQ(slurp(shared / "Y.quenvale"), "first");

        c.plant(shared / "victim", shared / chosen);
        EXPECT_TRUE(test_files::error_of(documents::replace_file(shared / "Y.quenvale", "second"))
                        .has_value());
        EXPECT_EQ(slurp(shared / "victim"), "keep");
        EXPECT_EQ(slurp(shared / "Y.quenvale"), "first");
        // What was planted is not ours to remove.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(shared / chosen)) ||
                    fs::is_regular_file(fs::symlink_status(shared / chosen)));
    }
}

TEST_F(PosixReplaceFile, removes_the_leftovers_of_killed_saves_of_the_document_and_only_those) {
    const fs::path target = dir / "Doc.quenvale";
    write(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool goes;
    };
    auto file_with_mode = [](mode_t mode) {
        return [mode](const fs::path& p) {
            write(p, "leftover");
            ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        };
    };
    int locked = -1;
    const Case cases[] = {
        // Killed while writing (private mode), and just before its rename (the document's mode).
        {".Doc.quenvale.0123456789abcdef.tmp", file_with_mode(0600), true},
        {".Doc.quenvale.fedcba9876543210.tmp", file_with_mode(0640), true},
        // Another mode, another user, a second name, a link, a folder: not the program's own.
        {".Doc.quenvale.00000000000000aa.tmp", file_with_mode(0644), false},
        {".Doc.quenvale.00000000000000bb.tmp",
         [&](const fs::path& p) {
             file_with_mode(0600)(p);
             if (::chown(p.c_str(), 4242, 4242) != 0) write(p.string() + ".skip", "");
         },
         false},
        {".Doc.quenvale.00000000000000cc.tmp",
         [&](const fs::path& p) {
             file_with_mode(0600)(p);
             fs::create_hard_link(p, dir / "elsewhere");
         },
         false},
        {".Doc.quenvale.00000000000000dd.tmp",
         [&](const fs::path& p) { fs::create_symlink(dir / "elsewhere", p); }, false},
        {".Doc.quenvale.00000000000000ee.tmp",
         [](const fs::path& p) { fs::create_directories(p); }, false},
        // A save still under way in another copy of the program holds its file locked.
        {".Doc.quenvale.00000000000000ff.tmp",
         [&](const fs::path& p) {
             file_with_mode(0600)(p);
             locked = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);
         },
         false},
        // Not the shape of this document's temporary names.
        {".Doc.quenvale.0123456789ABCDEF.tmp", file_with_mode(0600), false},
        {".Doc.quenvale.0123456789abcde.tmp", file_with_mode(0600), false},
        {".Other.quenvale.0123456789abcdef.tmp", file_with_mode(0600), false},
        {"Doc.quenvale.0123456789abcdef.tmp", file_with_mode(0600), false},
    };
    for (const Case& c : cases)
        c.make(dir / c.name);
    ASSERT_EQ(test_files::error_of(documents::replace_file(target, "new")), std::nullopt);
    if (locked >= 0) ::close(locked);
    EXPECT_EQ(slurp(target), "new");
    for (const Case& c : cases) {
        if (fs::exists(dir / (c.name + ".skip"))) continue; // a user who cannot give files away
        EXPECT_EQ(!fs::exists(fs::symlink_status(dir / c.name)), c.goes) << c.name;
    }
}

TEST_F(PosixReplaceFile, refuses_to_replace_a_pipe_or_device_put_in_the_documents_place) {
    const std::string why = " under this name, and a save replaces only a file. Nothing was written.";
    ASSERT_EQ(::mkfifo((dir / "Pipe.quenvale").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir / "Device.quenvale");
    EXPECT_EQ(test_files::error_of(documents::replace_file(dir / "Pipe.quenvale", "text")),
              "There is a named pipe" + why);
    EXPECT_EQ(test_files::error_of(documents::replace_file(dir / "Device.quenvale", "text")),
              "There is a device" + why);
    EXPECT_TRUE(fs::is_fifo(dir / "Pipe.quenvale"));
    EXPECT_TRUE(fs::is_symlink(dir / "Device.quenvale"));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"Device.quenvale", "Pipe.quenvale"}));
}

TEST_F(PosixReplaceFile, refuses_a_document_without_write_permission_and_leaves_it_untouched) {
    // Root may write anything, so the refusal is the host's own rule, as the read-only attribute
    // is on Windows: a file that nobody may write is not replaced.
    for (mode_t mode : {0444, 0400, 0555}) {
        SCOPED_TRACE(mode);
        fakes::TempDir folder;
        const fs::path target = folder / "Locked.quenvale";
        write(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        fs::create_symlink(target, folder / "Link.quenvale");
        for (const fs::path& through : {target, folder / "Link.quenvale"}) {
            auto error = test_files::error_of(documents::replace_file(through, "new"));
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(*error, std::strerror(EACCES));
        }
        EXPECT_EQ(slurp(target), "old");
        EXPECT_EQ(mode_of(target), mode);
        EXPECT_EQ(names_in(folder.path()),
                  (std::set<std::string>{"Locked.quenvale", "Link.quenvale"}));
    }
    // One write bit is enough for the owner the bits name.
    const fs::path writable = dir / "Writable.quenvale";
    write(writable, "old");
    ASSERT_EQ(::chmod(writable.c_str(), 0644), 0);
    EXPECT_EQ(test_files::error_of(documents::replace_file(writable, "new")), std::nullopt);
    EXPECT_EQ(slurp(writable), "new");
}

TEST_F(PosixReplaceFile, carries_extended_attributes_and_the_access_list_over) {
    const fs::path target = dir / "Shared.quenvale";
    write(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string note = "kept \x01 with binary";
    if (::setxattr(target.c_str(), "user.quenvale.note", note.data(), note.size(), 0) != 0)
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    // An access list giving user 4242 read access: owner rw, named user r, group r, mask r,
    // others none, in the kernel's own form (version 2, then tag, permission, id per entry).
    auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        std::string e(8, '\0');
        std::memcpy(e.data(), &tag, 2);
        std::memcpy(e.data() + 2, &perm, 2);
        std::memcpy(e.data() + 4, &id, 4);
        return e;
    };
    const std::uint32_t version = 2, none = 0xFFFFFFFF;
    std::string acl(reinterpret_cast<const char*>(&version), 4);
    acl += entry(0x01, 6, none) + entry(0x02, 4, 4242) + entry(0x04, 4, none) +
           entry(0x10, 4, none) + entry(0x20, 0, none);
    const bool has_acl =
        ::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;

    ASSERT_EQ(test_files::error_of(documents::replace_file(target, "new")), std::nullopt);
    EXPECT_EQ(slurp(target), "new");
    auto read = [&](const char* name) {
        std::string value(256, '\0');
        ssize_t n = ::getxattr(target.c_str(), name, value.data(), value.size());
        return n < 0 ? std::string("missing") : value.substr(0, static_cast<std::size_t>(n));
    };
    EXPECT_EQ(read("user.quenvale.note"), note);
    if (has_acl) {
        EXPECT_EQ(read("system.posix_acl_access"), acl);
        EXPECT_EQ(mode_of(target), 0640u);
    }
}

TEST_F(PosixReplaceFile, saves_a_name_at_the_file_systems_limit_in_place) {
    // Linux only: on Windows the whole path's limit (MAX_PATH) comes first.
    // The temporary name is longer than the target's; it is cut short rather than refused, and
    // never in the middle of a character.
    std::string accented;
    while (accented.size() < 244)
        accented += "\xC3\xA9"; // é
    const std::string names[] = {
        std::string(245, 'a') + ".quenvale", // 254 bytes
        std::string(246, 'b') + ".quenvale", // 255 bytes
        accented + "c.quenvale",             // 254 bytes of two-byte characters
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        fakes::TempDir folder;
        const fs::path target = folder.path() / text::to_path(name);
        ASSERT_EQ(test_files::error_of(documents::replace_file(target, "first")), std::nullopt);
        ASSERT_EQ(test_files::error_of(documents::replace_file(target, "second")), std::nullopt);
        EXPECT_EQ(slurp(target), "second");
        EXPECT_EQ(names_in(folder.path()).size(), 1u);
    }
}

TEST(DiskDate, follows_links_and_tells_apart_times_one_nanosecond_apart) {
    fakes::TempDir dir;
    write(dir / "a.quenvale", "x");
    fs::create_symlink(dir / "a.quenvale", dir / "link.quenvale");
    const auto base = fs::last_write_time(dir / "a.quenvale");
    fs::last_write_time(dir / "a.quenvale", base + std::chrono::nanoseconds(1));
    auto date = documents::disk_date(dir / "link.quenvale");
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(*date, base + std::chrono::nanoseconds(1));
    EXPECT_NE(*date, base);
    EXPECT_EQ(documents::disk_date(dir / "gone.quenvale"), std::nullopt);
}

} // namespace
