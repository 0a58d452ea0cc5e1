// The Linux thumbnailer on a document the host saved for the sample page: what a file manager
// shows for a scene the user has just saved.

#include "harness.h"
#include "sample.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

using namespace sample;

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Size& s) {
    return out << s.width << " × " << s.height;
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The picture size from a PNG's header chunk, which the format requires to come first; none
// when the bytes are no complete PNG (signature, header chunk first, end chunk last).
std::optional<Size> png_size(const std::string& png) {
    static const std::string signature = "\x89PNG\r\n\x1a\n";
    if (png.size() < 8 + 25 + 12 || png.compare(0, 8, signature) != 0) return std::nullopt;
    if (big_endian(png, 8) != 13 || png.compare(12, 4, "IHDR") != 0) return std::nullopt;
    if (png.compare(png.size() - 8, 4, "IEND") != 0) return std::nullopt;
    return Size{big_endian(png, 16), big_endian(png, 20)};
}

std::string base64_decoded(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto value = alphabet.find(c);
        if (value == std::string::npos) return {};
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xff));
        }
    }
    return out;
}

// Runs the thumbnailer to its end; its exit status, or none (and a failure) when it overruns.
std::optional<int> thumbnail(std::uint32_t size, const fs::path& in, const fs::path& out) {
    std::vector<std::string> args{E2E_THUMBNAILER, "-s", std::to_string(size), in.string(),
                                  out.string()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (int failed = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ)) {
        ADD_FAILURE() << "cannot start the thumbnailer: " << std::strerror(failed);
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 && errno != EINTR) {
            ADD_FAILURE() << "lost the thumbnailer: " << std::strerror(errno);
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            (void)::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the thumbnailer did not finish in time";
            return std::nullopt;
        }
        std::this_thread::sleep_for(10ms);
    }
}

TEST(Thumbnail, a_scene_the_host_saved_gives_a_png_of_the_asked_size_without_enlarging) {
    Folder docs;
    const fs::path file = docs / "Thumb.quenvale";
    {
        Host host(sample_page, {.answers = {{{"save", file.string()}}}, .args = {}});
        wait_ready(host);
        add_first_box(host, "*Untitled - Quenvale");
        host.keys({"ctrl+s"});
        wait_title(host, "Thumb - Quenvale");
    }

    // The picture the page stored: its preview of the scene, 256 × 160.
    const json document = json::parse(read_file(file), nullptr, false);
    ASSERT_TRUE(document.is_object());
    const std::string prefix = "data:image/png;base64,";
    const std::string url = document.value("thumb", "");
    ASSERT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
    const auto stored = png_size(base64_decoded(url.substr(prefix.size())));
    ASSERT_EQ(stored, (Size{256, 160}));

    struct Case {
        std::uint32_t asked;
        Size made;
    };
    for (const Case& c : std::vector<Case>{
             {128, {128, 80}},  // the larger side is the size asked for
             {512, {256, 160}}, // never larger than the stored picture
             {8, {16, 10}},     // sizes below 16 are taken as 16
         }) {
        SCOPED_TRACE(c.asked);
        const fs::path out = docs / ("thumb-" + std::to_string(c.asked) + ".png");
        EXPECT_EQ(thumbnail(c.asked, file, out), std::optional<int>(0));
        EXPECT_EQ(png_size(read_file(out)), std::optional<Size>(c.made));
    }
}

} // namespace
} // namespace e2e
