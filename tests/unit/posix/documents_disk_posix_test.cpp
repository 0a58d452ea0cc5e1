// The safe replace and last-write times on a POSIX system: permission bits, the umask, symbolic
// links and errno texts.

#include "support/fakes.h"

#include "documents/documents.h"
#include "unit/documents_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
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
        ASSERT_EQ(documents::replace_file(target, "new"), std::nullopt);
        EXPECT_EQ(mode_of(target), mode);
        EXPECT_EQ(slurp(target), "new");
    }
}

TEST_F(PosixReplaceFile, gives_a_new_file_the_mode_the_umask_allows) {
    for (mode_t mask : {022, 077, 002}) {
        SCOPED_TRACE(mask);
        const fs::path target = dir / ("new-" + std::to_string(mask) + ".quenvale");
        const mode_t previous = ::umask(mask);
        auto error = documents::replace_file(target, "text");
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
        ASSERT_EQ(documents::replace_file(link, "new"), std::nullopt);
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
    ASSERT_EQ(documents::replace_file(dir / "chain.quenvale", "chained"), std::nullopt);
    EXPECT_EQ(slurp(dir / "real" / "A.quenvale"), "chained");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "chain.quenvale")));
}

TEST_F(PosixReplaceFile, fails_with_the_system_error_and_leaves_target_and_folder_as_they_were) {
    // A folder where the target should be: the write succeeds, the replace step cannot.
    fs::create_directories(dir / "Taken.quenvale" / "inside");
    auto error = documents::replace_file(dir / "Taken.quenvale", "text");
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
    EXPECT_TRUE(fs::is_directory(dir / "Taken.quenvale" / "inside"));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"Taken.quenvale"});

    // A folder that does not exist: the temporary file cannot even be created.
    error = documents::replace_file(dir / "missing" / "X.quenvale", "text");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, std::strerror(ENOENT));

    // A link planted under the temporary name is not followed.
    write(dir / "victim", "keep");
    fs::create_symlink(dir / "victim", dir / ".Y.quenvale.4812.tmp");
    EXPECT_TRUE(documents::replace_file(dir / "Y.quenvale", "text").has_value());
    EXPECT_EQ(slurp(dir / "victim"), "keep");
    EXPECT_FALSE(fs::exists(dir / "Y.quenvale"));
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
