#pragma once
// Drives the test host (host/host.cpp) under a private Xvfb display: starts it on a test page,
// reads its log, types into its window as a person would, and asks it to close.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// How long any single wait may take before the test fails. The host is up in about a second.
inline constexpr std::chrono::milliseconds patience = 15s;

// The page name that starts the host on the sample editor page (app/) instead of a test page.
inline constexpr const char* sample_page = "sample";

struct Setup {
    // Scripted dialog answers, one JSON object per line ({"message": "Save"}, {"save": null}).
    std::vector<json> answers = {};
    // Extra program arguments (a document path, options). The host runs in the test's folder,
    // so relative paths name files there.
    std::vector<std::string> args = {};
    // Files written into the test's folder before the host starts: relative path → content.
    std::map<std::string, std::string> files = {};
    // Another program to start in place of the test host (the installed program itself), with
    // `args` only; it writes no log.
    std::optional<fs::path> program = {};
    // Whether every page message and script goes to the log (off: reports and refused scripts
    // only), for floods.
    bool traffic = true;
    // Environment variables set for the host on top of the test's own (a session bus, say).
    // Without one, the host's session bus is an address in its own folder where nothing listens,
    // so hosts never meet the user's bus or each other.
    std::map<std::string, std::string> env = {};
};

class Host {
  public:
    // Copies tests/e2e/pages/<page>/ into a fresh folder as its "app" folder and starts the host
    // (no page: no app folder, for a program that brings its own). `prepare`, when given, is
    // called with the test's folder once it is filled and before the host starts: to add files
    // to the app folder or to bring back what an earlier run left.
    explicit Host(const std::string& page, Setup setup = {},
                  const std::function<void(const fs::path& dir)>& prepare = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The test's own folder: app/, home/, config/, data/, the log and the host's output.
    const fs::path& dir() const { return dir_; }

    std::vector<json> entries() const;
    // Reads the log until `done` holds for it; fails the test when it does not in time.
    bool wait_until(const std::function<bool(const std::vector<json>&)>& done,
                    const std::string& what, std::chrono::milliseconds timeout = patience);
    // The first log entry that satisfies `match`, waiting for it; fails the test and returns
    // null when none comes in time.
    json wait_for(const std::function<bool(const json&)>& match, const std::string& what,
                  std::chrono::milliseconds timeout = patience);
    // Waits until `n` entries satisfy `match`.
    void wait_count(const std::function<bool(const json&)>& match, std::size_t n,
                    const std::string& what, std::chrono::milliseconds timeout = patience);
    // A report the page posted ({kind: 'report', probe, …}), as an object.
    json report(const std::string& probe, std::chrono::milliseconds timeout = patience);

    // The host's visible top-level X window.
    std::string window();
    std::string title();
    // Real key presses into the focused window, in xdotool's notation ("ctrl+s", "F1").
    void keys(const std::vector<std::string>& keys);
    // A mouse button pressed and released over the middle of the window.
    void click(int button);
    // The left button clicked `count` times in a row at a point of the window (a double-click
    // for 2).
    void click_at(int x, int y, int count = 1);
    // Ends the host at once, as a crash or a kill would: nothing of it runs any more.
    void kill();
    // A picture of the window as it is on screen, saved at `path`.
    void screenshot(const fs::path& path);
    // The window manager's close request (WM_DELETE_WINDOW).
    void request_close();
    // The same request made by the host itself (the test host's SIGUSR2), on displays where no
    // other client can make it (Wayland).
    void request_close_inside();
    // The exit status, once the host has ended; none when it is still running after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = patience);

    // What the host printed, for failure messages.
    std::string output() const;

  private:
    fs::path dir_;
    int pid_ = -1;
    std::optional<int> status_;
    std::string window_;
};

// What a program printed and how it ended.
struct Finished {
    int status = -1; // -1: it did not start or did not end in time
    std::string out, err;
};
// Runs a program to its end on the test display, with some environment variables changed (an
// empty value removes one).
Finished run_program(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     std::chrono::milliseconds timeout = patience);

// A program the test talks to while it runs (a stand-in service, a drag source): its standard
// input is the test's to write, its output goes to a file. Ended when the object goes.
class Helper {
  public:
    Helper(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
           const fs::path& output);
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    void say(const std::string& line);
    // What it printed so far.
    std::string output() const;

  private:
    int pid_ = -1;
    int input_ = -1;
    fs::path output_;
};

// A private session bus (dbus-daemon) listening in `folder`, for tests that need one.
class SessionBus {
  public:
    explicit SessionBus(const fs::path& folder);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    const std::string& address() const { return address_; }

  private:
    int pid_ = -1;
    std::string address_;
};

// The private X display of this test process, started on first use.
const std::string& test_display();
// A fresh folder of the test's own (removed by the caller).
fs::path fresh_dir();
// Waits for a window of exactly this name on the test display, focuses it and types the keys.
bool type_into(const std::string& window_name, const std::vector<std::string>& keys);
// Focuses the X window of this id (decimal) and types the keys.
bool type_into_window(const std::string& id, const std::vector<std::string>& keys);
// Waits for a window of exactly this name and sends it the window manager's close request.
bool close_window_named(const std::string& window_name);

// The number of distinct colours in a part of a picture (ImageMagick's count).
std::size_t colours(const fs::path& picture, int x, int y, int width, int height);

// Entry matchers.
bool is(const json& entry, const std::string& what);
// The page message of an entry, parsed; null when the entry is no message or not JSON.
json message_of(const json& entry);
// Whether an entry is a message posted by a frame whose address starts with `frame_prefix`.
bool message_from(const json& entry, const std::string& frame_prefix);

// The page address every test page starts at.
inline const std::string page_origin = "quenvale://localhost";

} // namespace e2e
