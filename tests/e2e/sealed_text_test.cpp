// A large page message's memory file, as the UI process takes it from the web process. No display
// needed.

#include "sealed_text.h"
#include "webext/ipc_protocol.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using platform::gtk::sealed_text;
constexpr int agreed = platform::gtk::ipc::text_file_seals | F_SEAL_SEAL;

// A memory file holding `text`, with `seals` added once it is written.
int memory_file(const std::string& text, int seals) {
    const int fd = memfd_create("sealed-text-test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    if (seals) {
        EXPECT_EQ(fcntl(fd, F_ADD_SEALS, seals), 0);
    }
    return fd;
}

TEST(SealedText, maps_the_bytes_of_a_sealed_file_for_as_long_as_the_text_lives) {
    // The second ends at the end of a page, where only the page reserved after it follows.
    for (const std::string& text :
         {"{\"kind\":\"call\",\"id\":1,\"op\":\"x\",\"arg\":\"" + std::string(3 << 20, 'v') + "\"}",
          std::string(2 << 20, 'w')}) {
        const int fd = memory_file(text, agreed);
        std::optional<SharedText> mapped = sealed_text(fd, text.size());
        close(fd);
        ASSERT_TRUE(mapped.has_value());
        const SharedText copy = *mapped;
        mapped.reset();
        EXPECT_TRUE(copy.view() == text);
        // What it says may be read past the end can be read: a reader loading blocks there faults
        // otherwise.
        ASSERT_GE(copy.readable_after(), std::size_t{64});
        const char* end = copy.view().data() + copy.view().size();
        std::size_t zeros = 0;
        for (std::size_t i = 0; i < copy.readable_after(); ++i)
            zeros += end[i] == 0;
        EXPECT_EQ(zeros, copy.readable_after());
    }
    // A size short of the file's takes that many bytes.
    const std::string text(3 << 20, 'x');
    const int longer = memory_file(text + "after", agreed);
    auto front = sealed_text(longer, text.size());
    close(longer);
    ASSERT_TRUE(front.has_value());
    EXPECT_TRUE(front->view() == text);
}

TEST(SealedText, refuses_a_file_the_web_process_could_still_change_or_cut_and_a_short_one) {
    const std::string text(2 << 20, 'x');
    struct Case {
        const char* what;
        int seals;
        std::uint64_t size;
    };
    for (const Case& c :
         {Case{"no seal", 0, text.size()},
          Case{"still writable", F_SEAL_SHRINK | F_SEAL_GROW, text.size()},
          Case{"can be cut", F_SEAL_WRITE | F_SEAL_GROW, text.size()},
          Case{"can grow", F_SEAL_WRITE | F_SEAL_SHRINK, text.size()},
          Case{"shorter than said", agreed, text.size() + 1}, Case{"empty", agreed, 0}}) {
        const int fd = memory_file(text, c.seals);
        EXPECT_FALSE(sealed_text(fd, c.size).has_value()) << c.what;
        close(fd);
    }
    // A descriptor of something else than a memory file.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    EXPECT_FALSE(sealed_text(pipe_ends[0], 1).has_value());
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    EXPECT_FALSE(sealed_text(-1, 1).has_value());
}

} // namespace
