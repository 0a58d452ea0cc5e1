// The Linux system services behind the companion link, against a companion of our own on a PATH
// of the test's own.

#include "support/fakes.h"
#include "support/files.h"

#include "documents/documents.h"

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
using test_files::write;
using namespace std::chrono_literals;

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
    EXPECT_EQ(test_files::slurp(out), envelope + std::string(1, '\0'));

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

// Sets an environment variable (or removes it) for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(LinuxUserFolders, a_relative_home_gives_absolute_folders_and_a_send_gets_its_envelope) {
    fakes::TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    struct Back {
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{before};
    ScopedEnv home("HOME", "./people/../ann");
    // Relative XDG folders are ignored, as the XDG rules say: the usual folders under HOME apply.
    ScopedEnv data("XDG_DATA_HOME", "relative/data");
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    platform::System& native = platform::native_system();
    const fs::path here = fs::current_path();
    EXPECT_EQ(native.data_home(), here / "ann" / ".local" / "share");
    EXPECT_EQ(native.config_home(), here / "ann" / ".config");

    // A send decided under these folders is recognised when the engine reports the finished
    // file by its absolute path.
    fakes::TestApp t;
    t.system.data = native.data_home();
    t.system.companion_path = dir / "bin" / "vesker";
    const std::string id = "0b6c7a52-1f3e-4c2d-9a8b-5e4f3d2c1b0a";
    t.call("expectDownload", json{{"name", "send-1.vesker"},
                                  {"purpose", "vesker-link"},
                                  {"link", {{"linkId", id}, {"seq", 1}}}});
    auto path = documents::download_destination(*t.shared, fakes::page_blob(),
                                                dir / "send-1.vesker", t.dialogs);
    ASSERT_TRUE(path.has_value());
    write(*path, "model bytes");
    const fs::path reported = fs::canonical(*path);
    documents::download_finished(*t.shared, reported);
    EXPECT_TRUE(fs::exists(reported.parent_path() / "send-1.veskerlink"));
    EXPECT_EQ(t.system.started.size(), 1u);
}

} // namespace
