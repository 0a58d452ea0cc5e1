// Saves that cannot be written: into a file system that fills up during the write, and into a
// read-only one. The whole save flow runs (page answers, destination, write, alert), against a
// small tmpfs mounted for the test in a private mount namespace, so the mount is never seen
// outside this process and goes away with it.

#include "support/fakes.h"
#include "unit/documents_support.h"

#include "documents/documents.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace {

namespace fs = std::filesystem;
using docs_test::answer_to;
using docs_test::slurp;
using docs_test::waiting_for;

const page_api::SaveText save_text{};

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Writes zeros into `path` until no more than `leave` bytes of the file system are free.
void fill(const fs::path& path, std::uintmax_t leave) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, '\0');
    while (fs::space(path.parent_path()).available > leave)
        if (::write(fd, block.data(), block.size()) <= 0) break;
    ::close(fd);
}

class SmallFileSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "mounts cannot be made private: " << std::strerror(errno);
        fs::create_directories(mountpoint);
        if (::mount("tmpfs", mountpoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k") != 0)
            GTEST_SKIP() << "mounting a tmpfs is not permitted: " << std::strerror(errno);
        mounted = true;
        docs_test::write(doc, old_content);
        fakes::record(t).page_load = "a";
        t.app.set_current(doc, 3, "a", documents::disk_date(doc));
    }
    void TearDown() override {
        if (mounted) ::umount2(mountpoint.c_str(), MNT_DETACH);
    }

    // Runs one save of `text` over the current file; the outcome given to the caller.
    std::optional<bool> save(const std::string& text) {
        std::optional<bool> outcome;
        t.app.save(SaveMode::current, [&](App&, bool written) { outcome = written; });
        answer_to(t, save_text, {{"text", text}, {"serial", 3}, {"load", "a"}});
        return outcome;
    }

    void expect_failed_save(const std::optional<bool>& outcome, int error) {
        EXPECT_EQ(outcome, false);
        ASSERT_EQ(t.dialogs.messages.size(), 1u);
        EXPECT_EQ(t.dialogs.messages[0].title, "“Chair.quenvale” could not be saved");
        EXPECT_EQ(t.dialogs.messages[0].text, std::strerror(error));
        EXPECT_EQ(t.dialogs.messages[0].level, platform::Level::error);
        EXPECT_EQ(slurp(doc), old_content);
        EXPECT_FALSE(fakes::record(t).saving);
        EXPECT_FALSE(waiting_for(t, page_api::MarkSaved{}));
        EXPECT_EQ(fakes::record(t).path, doc);
    }

    fakes::TestApp t;
    fs::path mountpoint = t.dir / "small";
    fs::path doc = mountpoint / "Chair.quenvale";
    const std::string old_content = "{\"old\":true}";
    bool mounted = false;
};

TEST_F(SmallFileSystem, a_save_into_a_full_file_system_keeps_the_old_file_and_leaves_nothing) {
    // Nothing free at all, and a little free so that the write fails half-way through.
    for (std::uintmax_t leave : {std::uintmax_t{0}, std::uintmax_t{64 * 1024}}) {
        SCOPED_TRACE(leave);
        t.dialogs.messages.clear();
        fill(mountpoint / "filler", leave);
        expect_failed_save(save(std::string(256 * 1024, 'x')), ENOSPC);
        EXPECT_EQ(names_in(mountpoint), (std::set<std::string>{"Chair.quenvale", "filler"}));
    }
    // Once there is room again, the same save goes through.
    fs::remove(mountpoint / "filler");
    t.dialogs.messages.clear();
    EXPECT_EQ(save(std::string(256 * 1024, 'x')), std::nullopt); // waiting for the page
    EXPECT_EQ(slurp(doc), std::string(256 * 1024, 'x'));
    EXPECT_TRUE(t.dialogs.messages.empty());
}

TEST_F(SmallFileSystem, a_save_into_a_read_only_folder_fails_before_the_target_changes) {
    ASSERT_EQ(::mount(nullptr, mountpoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    expect_failed_save(save("new text"), EROFS);
    EXPECT_EQ(names_in(mountpoint), std::set<std::string>{"Chair.quenvale"});
}

} // namespace
