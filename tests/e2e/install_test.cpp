// The installed program: the tree `cmake --install` lays out runs from wherever it is moved to,
// finding its page and its web-process extension beside itself.

#include "harness.h"

#include <gtest/gtest.h>

#include <thread>

namespace e2e {
namespace {

const std::string document = R"({"format":"quenvale-scene","version":1,
 "id":"0b5c3a52-9d1e-4f7a-8c2b-6e4d2a1f3b5c","title":"Moved","boxes":[
  {"name":"Box","x":100,"y":100,"w":120,"h":80,"d":60,"color":"#5fb36a"}]})";

TEST(Installed, the_tree_runs_after_being_moved_elsewhere) {
    const fs::path work = fresh_dir();
    // The command goes through the shell, so each path is quoted to survive blanks. Standard
    // output is discarded, while errors still appear in the test's log.
    std::string install = std::string("\"") + E2E_CMAKE + "\" --install \"" + E2E_BUILD_DIR +
                          "\" --prefix \"" + (work / "first").string() + "\" > /dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    ASSERT_TRUE(fs::exists(work / "first" / "quenvale"));
    // Renaming rather than copying leaves nothing at the install prefix, so a program that still
    // looked for its files under "first" would fail here.
    fs::rename(work / "first", work / "moved");

    {
        Host host("", {.answers = {},
                       .args = {"Moved.quenvale"},
                       .files = {{"Moved.quenvale", document}},
                       .program = work / "moved" / "quenvale"});
        // The title is polled every 50 ms until it matches or patience runs out. The check after
        // the loop then reports the last title read.
        std::string title;
        for (auto deadline = std::chrono::steady_clock::now() + patience;
             std::chrono::steady_clock::now() < deadline && title != "Moved - Quenvale";
             std::this_thread::sleep_for(50ms))
            title = host.title();
        EXPECT_EQ(title, "Moved - Quenvale") << "the moved program did not show its page";
        host.request_close();
        EXPECT_EQ(host.wait_exit(), std::optional<int>(0));
    }
    // With an error code, a failed cleanup neither throws nor fails the test.
    std::error_code ec;
    fs::remove_all(work, ec);
}

} // namespace
} // namespace e2e
