// The Linux system services behind the companion link, against a companion of our own on a PATH
// of the test's own.

#include "support/fakes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LinuxCompanion : public ::testing::Test {
  protected:
    LinuxCompanion() {
        const char* path = std::getenv("PATH");
        saved_path = path ? std::optional<std::string>(path) : std::nullopt;
        fs::create_directories(bin);
        ::setenv("PATH", (dir / "empty").c_str(), 1);
    }
    ~LinuxCompanion() override {
        if (saved_path)
            ::setenv("PATH", saved_path->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    void use_path(const std::vector<fs::path>& folders) {
        std::string value;
        for (const auto& f : folders)
            value += (value.empty() ? "" : ":") + f.string();
        ::setenv("PATH", value.c_str(), 1);
    }
    fs::path install_recorder(const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::copy_file(ARGV_RECORDER, at);
        fs::permissions(at, fs::perms::owner_all);
        return at;
    }

    fakes::TempDir dir;
    fs::path bin = dir / "bin";
    std::optional<std::string> saved_path;
    platform::System& native = platform::native_system();
};

TEST_F(LinuxCompanion, is_an_executable_regular_file_named_vesker_on_the_path) {
    EXPECT_EQ(native.companion(), std::nullopt);

    write(dir / "plain" / "vesker", "not executable");
    fs::create_directories(dir / "folder" / "vesker");
    use_path({dir / "plain", dir / "folder"});
    EXPECT_EQ(native.companion(), std::nullopt);

    install_recorder(bin / "vesker");
    use_path({dir / "plain", dir / "folder", bin});
    EXPECT_EQ(native.companion(), bin / "vesker");
}

TEST_F(LinuxCompanion, starts_with_the_envelope_as_its_one_exact_argument_and_leaves_no_child) {
    const fs::path program = install_recorder(bin / "vesker");
    use_path({bin});
    const fs::path out = dir / "argv";
    ::setenv("ARGV_RECORDER_OUT", out.c_str(), 1);
    const std::string envelope =
        (dir / "Link folder" / "it's \"quoted\" $HOME `x` ;|&" / "send-1.veskerlink").string();

    ASSERT_TRUE(native.start_process(program, {envelope}));
    // The start does not wait; give the program a bounded time to write its record.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ::unsetenv("ARGV_RECORDER_OUT");
    ASSERT_TRUE(fs::exists(out)) << "the companion never ran";
    EXPECT_EQ(read(out), envelope + std::string(1, '\0'));

    // The program was started as a grandchild that the system reaps: no child of ours remains
    // to become a zombie.
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(LinuxCompanion, reports_a_program_that_cannot_start) {
    EXPECT_FALSE(native.start_process(dir / "missing", {"x"}));
    write(dir / "not-a-program", "text");
    EXPECT_FALSE(native.start_process(dir / "not-a-program", {"x"}));
}

} // namespace
