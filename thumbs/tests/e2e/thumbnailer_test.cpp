// The Linux thumbnailer run as the file manager runs it: a separate process given a size, a
// document file and an output path, judged by its exit status and the file it leaves.
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using thumbs::testing::document_with;
using thumbs::testing::gray_png;
using thumbs::testing::pattern;
using thumbs::testing::Picture;
using thumbs::testing::png_of;

// Runs the thumbnailer with `arguments` and gives its exit status, or -1 if it did not exit
// (within `bound`: it is then killed).
int run(const std::vector<std::string>& arguments,
        std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::vector<char*> argv;
    std::string program = THUMBNAILER;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    EXPECT_EQ(posix_spawn_file_actions_init(&actions), 0);
    EXPECT_EQ(posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0), 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    EXPECT_EQ(posix_spawn_file_actions_destroy(&actions), 0);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            EXPECT_EQ(waitpid(pid, &status, 0), pid);
            ADD_FAILURE() << "the thumbnailer did not end";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

class Thumbnailer : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "thumbnailer-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::error_code ignored; // a folder left in the temp directory harms nothing
        fs::remove_all(folder, ignored);
    }

    fs::path write(const std::string& name, const std::string& contents) {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    int thumbnail(const std::string& document, unsigned size) {
        const fs::path input = write("model.quenvale", document);
        return run({"-s", std::to_string(size), input.string(), output().string()});
    }

    fs::path output() const { return folder / "out.png"; }

    Pixbuf load_output() const {
        GError* error = nullptr;
        Pixbuf pixbuf(gdk_pixbuf_new_from_file(output().c_str(), &error));
        if (error != nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        return pixbuf;
    }

    // The output has exactly the picture's size and pixels.
    void expect_output_is(const Picture& picture) const {
        const Pixbuf out = load_output();
        ASSERT_TRUE(out);
        ASSERT_EQ(gdk_pixbuf_get_width(out.get()), static_cast<int>(picture.width));
        ASSERT_EQ(gdk_pixbuf_get_height(out.get()), static_cast<int>(picture.height));
        const int stride = gdk_pixbuf_get_rowstride(out.get());
        const guchar* pixels = gdk_pixbuf_read_pixels(out.get());
        for (std::uint32_t y = 0; y < picture.height; ++y)
            for (std::uint32_t x = 0; x < picture.width; ++x)
                ASSERT_EQ(std::memcmp(pixels + y * stride + x * 4, picture.at(x, y), 4), 0)
                    << "pixel " << x << "," << y;
    }

    // Only the output may be left in the folder: no temporary file stays behind.
    void expect_only(std::vector<std::string> names) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(found, names);
    }

    fs::path folder;
};

TEST_F(Thumbnailer, writes_the_stored_picture_with_its_pixels) {
    const Picture picture = pattern(100, 50);
    ASSERT_EQ(thumbnail(document_with(png_of(picture)), 256), 0);
    expect_output_is(picture);
    const Pixbuf out = load_output();
    ASSERT_TRUE(out);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(out.get()));
    expect_only({"model.quenvale", "out.png"});
}

TEST_F(Thumbnailer, finds_the_picture_after_a_large_member) {
    // A large document is searched by several threads; the picture after several MiB of other
    // members, strings and nesting among them, comes out as from a small one.
    std::string before = R"("mesh":")" + std::string(3 << 20, 'A') + R"(\"]}","nodes":[)";
    for (int i = 0; i < 20000; ++i)
        before += R"({"thumb":"data:image/png;base64,iVBORw0KGgo=","v":[1,2,3]},)";
    before += "0],";
    const Picture picture = pattern(40, 30);
    ASSERT_EQ(thumbnail(document_with(png_of(picture), before), 256), 0);
    expect_output_is(picture);
}

TEST_F(Thumbnailer, the_picture_the_rule_finds_wins_over_the_one_stored_last) {
    // While a large document is searched, the thumbnail of the picture stored last is made on
    // the side. Here that picture is not the document's: it belongs to a nested member, or to a
    // second top-level one after the first. The first top-level picture must come out.
    using thumbs::testing::base64_of;
    const Picture first = pattern(40, 30), other = pattern(20, 10);
    const std::string filler = R"("mesh":")" + std::string(3 << 20, 'A') + R"(",)";
    const std::string other_url = "data:image/png;base64," + base64_of(png_of(other));
    const std::vector<std::string> afters = {
        R"("node":{"thumb":")" + other_url + R"("}})",
        R"("thumb":")" + other_url + R"("})",
    };
    for (const std::string& after : afters) {
        std::string document = R"({"version":3,)" + filler + R"("thumb":"data:image/png;base64,)" +
                               base64_of(png_of(first)) + R"(",)" + filler + after;
        ASSERT_EQ(thumbnail(document, 256), 0);
        const Pixbuf out = load_output();
        ASSERT_TRUE(out);
        EXPECT_EQ(gdk_pixbuf_get_width(out.get()), 40);
        EXPECT_EQ(gdk_pixbuf_get_height(out.get()), 30);
    }
}

struct SizeCase {
    std::uint32_t width, height;
    unsigned size;
    int want_width, want_height;
};

TEST_F(Thumbnailer, scales_by_the_size_rule) {
    const std::vector<SizeCase> cases = {
        {4000, 1000, 256, 256, 64},     {100, 50, 256, 100, 50}, {100, 50, 8, 16, 8},
        {2000, 2000, 2000, 1024, 1024}, {1, 3000, 16, 1, 16},    {600, 300, 128, 128, 64},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(thumbnail(document_with(gray_png(c.width, c.height, 90)), c.size), 0)
            << c.width << "x" << c.height;
        const Pixbuf out = load_output();
        ASSERT_TRUE(out);
        EXPECT_EQ(gdk_pixbuf_get_width(out.get()), c.want_width) << c.width << "x" << c.height;
        EXPECT_EQ(gdk_pixbuf_get_height(out.get()), c.want_height) << c.width << "x" << c.height;
        EXPECT_EQ(gdk_pixbuf_read_pixels(out.get())[0], 90) << "a uniform picture stays uniform";
    }
}

TEST_F(Thumbnailer, leaves_no_output_without_a_usable_picture) {
    const std::string truncated_png = png_of(pattern(20, 20)).substr(0, 60);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"too wide", document_with(gray_png(9000, 10, 1))},
        {"wrong signature", document_with("GIF89a\x01\x00\x01\x00\x00\x00\x00;")},
        {"cut-short png", document_with(truncated_png)},
        {"nested only", R"({"m":{"thumb":"data:image/png;base64,iVBORw0KGgo="}})"},
        {"null", R"({"thumb":null})"},
        {"jpeg", R"({"thumb":"data:image/jpeg;base64,/9j/4AAQ"})"},
        {"huge member first",
         document_with(png_of(pattern(8, 8)), R"("mesh":")" + std::string(20 << 20, 'A') + "\",")},
        {"empty file", ""},
    };
    for (const auto& [name, document] : cases) {
        EXPECT_EQ(thumbnail(document, 128), 1) << name;
        expect_only({"model.quenvale"});
        fs::remove(output()); // so that one wrongly written output blames only its own case
    }
    EXPECT_EQ(run({"-s", "128", (folder / "missing.quenvale").string(), output().string()}), 1);
    expect_only({"model.quenvale"});
}

TEST_F(Thumbnailer, refuses_a_named_pipe_at_once_with_or_without_a_writer) {
    // Only a regular file is a document. A pipe with nobody writing used to hold the open for
    // good, and one whose writer writes slowly the reads; neither is waited for.
    const std::string document = document_with(gray_png(30, 20, 200));
    const fs::path fifo = folder / "model.quenvale";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);
    for (const bool writing : {false, true}) {
        std::thread writer;
        if (writing)
            writer = std::thread([&] {
                const int fd = ::open(fifo.c_str(), O_WRONLY);
                if (fd < 0) return;
                (void)!::write(fd, document.data(), document.size());
                ::close(fd);
            });
        EXPECT_EQ(run({"-s", "128", fifo.string(), output().string()}, std::chrono::seconds(10)),
                  1)
            << (writing ? "with a writer" : "without one");
        // Lets a writer still waiting for a reader go.
        const int drain = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (writer.joinable()) writer.join();
        if (drain >= 0) ::close(drain);
        expect_only({"model.quenvale"});
    }
}

TEST_F(Thumbnailer, reports_an_output_it_cannot_write) {
    const fs::path input = write("model.quenvale", document_with(png_of(pattern(8, 8))));
    EXPECT_EQ(run({"-s", "128", input.string(), (folder / "no-such-dir" / "out.png").string()}), 1);
    expect_only({"model.quenvale"});
}

TEST_F(Thumbnailer, refuses_a_malformed_command_line) {
    const fs::path input = write("model.quenvale", document_with(png_of(pattern(8, 8))));
    const std::string in = input.string(), out = output().string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-s", "128", in},
        {"-x", "128", in, out},
        {"-s", "big", in, out},
        {"-s", "-5", in, out},
        {"-s", "12x", in, out},
        {"-s", "128", in, out, "extra"},
    };
    for (const auto& arguments : cases) {
        EXPECT_EQ(run(arguments), 2) << arguments.size();
        expect_only({"model.quenvale"});
    }
}

} // namespace
