// The program on Wayland alone: a compositor (weston's headless backend) and no X display at all.
// The page boots, the menu bar is built, a save from the page writes its file, and the close
// request ends the program. Wayland lets no client close another's window or type into it, so
// the save comes from the page itself and the close request from the test host (see host.cpp).

#include "choosing.h"
#include "harness.h"
#include "sample.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace e2e {
namespace {

using namespace sample;

// A runtime folder as a session has one: the user's alone.
fs::path private_folder(const fs::path& path) {
    fs::create_directories(path);
    ::chmod(path.c_str(), 0700);
    return path;
}

// A compositor with no output but memory, in a runtime folder of its own, where the socket is.
class Compositor {
  public:
    explicit Compositor(const Folder& folder)
        : runtime_(private_folder(folder / "runtime")),
          weston_({"weston", "--backend=headless-backend.so", "--socket=" + std::string(socket),
                   "--idle-time=0", "--width=1280", "--height=800"},
                  {{"DISPLAY", ""}, {"XDG_RUNTIME_DIR", runtime_.string()}},
                  folder / "weston.out") {}

    bool ready() const {
        for (auto deadline = std::chrono::steady_clock::now() + patience;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms))
            if (fs::exists(runtime_ / socket)) return true;
        return false;
    }

    // What the program needs to run on the compositor and on nothing else.
    std::map<std::string, std::string> env() const {
        return {{"DISPLAY", ""},
                {"GDK_BACKEND", "wayland"},
                {"WAYLAND_DISPLAY", socket},
                {"XDG_RUNTIME_DIR", runtime_.string()}};
    }

    std::string output() const { return weston_.output(); }

    static constexpr const char* socket = "wayland-quenvale";

  private:
    fs::path runtime_;
    Helper weston_;
};

// Once the page has restored, it adds a box and asks for a save, as its Save button does.
void save_when_ready(const fs::path& dir) {
    write_file(dir / "app" / "savesoon.js", R"JS('use strict';
window.addEventListener('load', () => {
  const id = setInterval(() => {
    if (Editor.identity().restoring) return;
    clearInterval(id);
    Commands.run('AddBox');
    Host.save();
  }, 50);
});
)JS");
    const fs::path page = dir / "app" / "quenvale3d.html";
    std::string html = read_file(page);
    html.insert(html.find("</body>"), "<script src=\"savesoon.js\"></script>\n");
    write_file(page, html);
}

TEST(Wayland, the_program_runs_on_a_compositor_alone_saves_and_closes) {
    Folder folder;
    Compositor compositor(folder);
    ASSERT_TRUE(compositor.ready()) << compositor.output();
    const fs::path file = folder / "OnWayland.quenvale";
    Host host(sample_page, {.answers = {{{"save", file.string()}}}, .env = compositor.env()},
              save_when_ready);
    wait_ready(host);
    // The window is the compositor's: GTK chose its Wayland backend.
    const json window = host.wait_for([](const json& e) { return is(e, "window"); }, "window");
    EXPECT_FALSE(window.is_null());
    EXPECT_FALSE(attached_bar(host).is_null()) << "the menu bar was built";
    wait_title(host, "OnWayland - Quenvale");
    EXPECT_EQ(read_file(file), last_saved_text(host.entries()));
    EXPECT_NE(read_file(file).find("\"boxes\""), std::string::npos);

    host.request_close_inside();
    EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.output();
    EXPECT_EQ(host.output().find("cannot open display"), std::string::npos) << host.output();
}

} // namespace
} // namespace e2e
