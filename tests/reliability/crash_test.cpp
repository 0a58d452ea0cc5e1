// A save killed at any moment leaves the document exactly as it was before or exactly as the
// save meant it to be, never cut short or mixed. The saver program saves a multi-megabyte
// document over and over through the host's replace step; this test kills it at random moments,
// at least 200 times, and checks what is on disk after each kill.
//
// SIGKILL ends the process, not the machine: this shows that no moment of a save exposes a
// partial document at the target's name. What survives a power cut also depends on the flushes,
// which no test here can cut power to observe.

#include "contents.h"
#include "documents/documents.h"
#include "support/fakes.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_files::slurp;
using namespace std::chrono_literals;

constexpr int kills = 200;

// One running saver, killed when this goes out of scope.
class Saver {
  public:
    explicit Saver(const fs::path& target) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string program = RELIABILITY_SAVER;
        const std::string target_text = target.string();
        const std::string size = std::to_string(reliability::document_size);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target_text.c_str()),
                        const_cast<char*>(size.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        ticks_ = fds[0];
    }
    ~Saver() {
        kill();
        if (ticks_ >= 0) ::close(ticks_);
    }

    pid_t pid() const { return pid_; }

    // Waits for the next completed save; false when none came within the time.
    bool next_save(std::chrono::milliseconds within) {
        pollfd p{ticks_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(within.count())) != 1) return false;
        char tick;
        return ::read(ticks_, &tick, 1) == 1;
    }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int ticks_ = -1;
};

TEST(CrashConsistency, a_killed_save_leaves_exactly_the_old_or_the_new_document) {
    fakes::TempDir dir;
    const fs::path target = dir / "Big.quenvale";
    const std::string contents[2] = {reliability::content(0), reliability::content(1)};
    test_files::write(target, contents[0]);

    // One save's duration on this disk, so the kills spread over whole saves.
    std::chrono::nanoseconds cycle;
    {
        Saver probe(target);
        ASSERT_GT(probe.pid(), 0);
        ASSERT_TRUE(probe.next_save(10s));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(probe.next_save(10s));
        ASSERT_TRUE(probe.next_save(10s));
        cycle = (std::chrono::steady_clock::now() - start) / 2;
    }
    for (auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path() != target) fs::remove(entry.path());

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::bernoulli_distribution second_save(0.5);
    std::uniform_int_distribution<long long> delay_ns(0, cycle.count() * 3 / 2);

    int seen[2] = {0, 0};
    std::size_t most_left = 0;
    // Anything else in the folder is a killed saver's temporary file: the document's name, a
    // random tag of 16 hexadecimal digits, ".tmp". The file is written without a name and named
    // only for its rename, so one is left only by a kill between the two; the next save removes
    // it, so they never pile up.
    static const std::regex temporary(R"(\.Big\.quenvale\.[0-9a-f]{16}\.tmp)");
    auto left_beside = [&] {
        std::size_t n = 0;
        for (auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path() == target) continue;
            EXPECT_TRUE(std::regex_match(entry.path().filename().string(), temporary))
                << entry.path().filename();
            ++n;
        }
        return n;
    };
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round));
        Saver saver(target);
        ASSERT_GT(saver.pid(), 0);
        // Saves are under way; sometimes let one more finish, then pick a moment.
        ASSERT_TRUE(saver.next_save(10s));
        if (second_save(random)) {
            ASSERT_TRUE(saver.next_save(10s));
        }
        std::this_thread::sleep_for(std::chrono::nanoseconds(delay_ns(random)));
        saver.kill();

        const std::string on_disk = slurp(target);
        const bool old_or_new = on_disk == contents[0] || on_disk == contents[1];
        ASSERT_TRUE(old_or_new) << "the target holds " << on_disk.size() << " bytes of neither";
        ++seen[on_disk == contents[0] ? 0 : 1];
        // What a kill left is gone by the end of the next save: at most one at any time.
        const std::size_t left = left_beside();
        EXPECT_LE(left, 1u);
        most_left = std::max(most_left, left);
    }
    // The kills landed both between saves and inside them; otherwise this test proved little.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    // One save after all the kills leaves the document alone in its folder.
    {
        fakes::System system;
        platform::ScopedSystem scoped{system};
        ASSERT_TRUE(documents::replace_file(target, contents[0]));
    }
    EXPECT_EQ(left_beside(), 0u);
    std::cout << kills << " kills of " << reliability::document_size << "-byte saves, one save "
              << std::chrono::duration_cast<std::chrono::microseconds>(cycle).count()
              << " us: first content " << seen[0] << ", second content " << seen[1]
              << ", most temporary files beside the document after a kill " << most_left << "\n";
}

} // namespace
