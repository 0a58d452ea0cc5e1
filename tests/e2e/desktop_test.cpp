// The program as a citizen of the Linux desktop: its command line, its About box, the desktop's
// recent files and colour scheme, one window for every start, and files dropped on it.

#include "choosing.h"
#include "harness.h"
#include "sample.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace e2e;
using namespace e2e::sample;

// Starts the real program on a test display, acts on it from outside with command lines, keys, a
// mouse drag, a session bus or a rewritten settings file, and judges it by its log entries, window
// titles, files and screenshots. The program runs in a process of its own, so a step begins once a
// log entry, a title or a helper's output shows that the one before it has taken effect. Log
// entries are JSON objects told apart by small predicates. Tests that follow a change note the
// log's length first and search from that mark, so an older entry cannot pass for the new one.
std::string chair(const std::string& title) {
    return R"({"format": "quenvale-scene", "version": 1, "title": ")" + title +
           R"(", "boxes": [{"id": "seat", "name": "Seat", "x": 60, "y": 100, "w": 120, "h": 40,
           "d": 60, "color": "#4f8fd9"}]})";
}

// The title must match in full. An entry without one falls back to an empty string and does not
// match, where a plain lookup would fail.
bool alert_titled(const json& e, const std::string& title) {
    return dialog(e, "message") && e.value("title", "") == title;
}

// A file's address as a desktop writes it, with the blank escaped.
std::string uri_of(const fs::path& path) {
    std::string out = "file://";
    for (char c : path.string())
        out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

// The first line of what xdotool answers.
std::string xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> all{"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    Finished done = run_program(all);
    std::istringstream lines(done.out);
    std::string line;
    // With no output at all the line stays empty, which callers read as "no such window" and use
    // to poll. When a search matches several windows, the first id is taken.
    std::getline(lines, line);
    return line;
}

// ---------------------------------------------------------------------------------------------

TEST(CommandLine, help_version_and_a_missing_display_answer_on_the_terminal) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        std::string out, err; // what the output begins with, what the errors contain
    };
    // The answered questions end with 0 and write to the output; the display failures end with 1
    // and write to the error output. The last case also checks that the display's name is quoted
    // back.
    const Case cases[] = {
        {{"--help"}, {}, 0, "Usage: quenvale [DOCUMENT]\n", ""},
        {{"--version"}, {}, 0, "Quenvale ", ""},
        {{}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, 1, "", "needs a graphical display"},
        {{"x.quenvale"},
         {{"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", ""}},
         1,
         "",
         "could not open the display \":987\""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{E2E_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The program is run directly and not through `Host`, since each case is expected to end
        // by itself and its two output streams are what counts.
        Finished done = run_program(args, c.env);
        // The label tells in a failure message which case it was. The run without arguments has no
        // first one to name.
        const std::string what = c.args.empty() ? "(no arguments)" : c.args[0];
        EXPECT_EQ(done.status, c.status) << what << "\n" << done.err;
        EXPECT_TRUE(done.out.starts_with(c.out)) << what << ": " << done.out;
        EXPECT_NE(done.err.find(c.err), std::string::npos) << what << ": " << done.err;
        // WebView2 is the Windows web component, so its name has no place in an error on Linux.
        EXPECT_EQ(done.err.find("WebView2"), std::string::npos) << what << ": " << done.err;
    }
}

TEST(CommandLine, a_missing_document_and_an_unopenable_argument_are_said_once_the_page_is_up) {
    struct Case {
        std::string arg;
        std::string title;
    };
    // The wording depends on the argument: a document name that leads nowhere "could not be
    // opened", while a different file type or a web address is something Quenvale "can't open".
    // The test creates none of these files.
    const Case cases[] = {
        {"Gone.quenvale", "“Gone.quenvale” could not be opened"},
        {"notes.txt", "Quenvale can't open “notes.txt”"},
        {"https://quenvale.com/x.quenvale",
         "Quenvale can't open “https://quenvale.com/x.quenvale”"},
    };
    for (const Case& c : cases) {
        Host host(sample_page, {.answers = {{{"message", "OK"}}}, .args = {c.arg}});
        json alert =
            host.wait_for([&](const json& e) { return alert_titled(e, c.title); }, c.title);
        EXPECT_EQ(alert.value("level", ""), "error") << c.arg;
        // Once the page is up: after its first state report.
        auto log = host.entries();
        // Gives the index of the first match, or the log's length when there is none. The alert is
        // known to be in the log, so a missing state report fails the comparison below: with 40
        // entries and the alert at 25, the check becomes 40 < 25.
        auto at = [&](const std::function<bool(const json&)>& m) {
            return std::find_if(log.begin(), log.end(), m) - log.begin();
        };
        EXPECT_LT(at([](const json& e) { return !state_of(e).is_null(); }),
                  at([&](const json& e) { return alert_titled(e, c.title); }))
            << c.arg;
        EXPECT_EQ(count(log, [](const json& e) { return dialog(e, "message"); }), 1u) << c.arg;
    }
}

TEST(CommandLine, a_file_address_opens_like_a_path) {
    Folder docs;
    // The blank matters: the address carries it as %20, and the recent list is expected to hold
    // the plain path again.
    const fs::path file = docs / "My Chair.quenvale";
    write_file(file, chair("My Chair"));
    Host host(sample_page, {.args = {uri_of(file)}});
    wait_title(host, "My Chair - Quenvale");
    expect_recent(host, json::array({file.string()}));
}

// ---------------------------------------------------------------------------------------------

TEST(Icon, the_window_bears_the_program_icon_the_desktops_icon_theme_has) {
    // The icon as an installed program finds it: in the icon theme of the user's data folder.
    Host host(sample_page, {}, [](const fs::path& dir) {
        const fs::path apps = dir / "data" / "icons" / "hicolor" / "scalable" / "apps";
        fs::create_directories(apps);
        fs::copy_file(fs::path(E2E_ICONS_DIR) / "quenvale.svg", apps / "quenvale.svg");
    });
    wait_ready(host);
    const Finished icon = run_program({"xprop", "-id", host.window(), "_NET_WM_ICON"});
    EXPECT_EQ(icon.status, 0) << icon.err;
    // A width and a height, then that many pixels.
    EXPECT_TRUE(icon.out.starts_with("_NET_WM_ICON(CARDINAL) = ")) << icon.out.substr(0, 200);
}

TEST(About, the_about_box_shows_name_version_and_address_and_closes_with_escape) {
    Host host(sample_page);
    wait_ready(host);
    // The host's Help menu holds the About box; the page may bring a Help menu of its own.
    std::size_t nth = 0;
    for (const json& menu : attached_bar(host).value("children", json::array())) {
        // Only menus labelled "&Help" are counted, and the count stops at the one that holds the
        // About item. With a Help menu of the page in front of the host's, `nth` ends at 1; with
        // the host's alone it stays 0.
        if (menu.value("label", "") != "&Help") continue;
        if (!child(menu, "&About Quenvale").is_null()) break;
        ++nth;
    }
    choose(host, {"&Help", "&About Quenvale"}, nth);
    json about = host.wait_for([](const json& e) { return dialog(e, "about"); }, "the About box");
    EXPECT_EQ(about.value("name", ""), "Quenvale");
    // The fallback is the very word that must not appear, so a missing version fails just as an
    // unknown one does.
    EXPECT_NE(about.value("version", "unknown"), "unknown");
    EXPECT_EQ(about.value("web_address", ""), "https://quenvale.com");
    // The real box is on screen, over the window, until a key closes it.
    std::string box;
    host.wait_until(
        [&](const std::vector<json>&) {
            // The name is a pattern, anchored at both ends so that a longer title does not match.
            // The log entry above says what the box was given; this search shows that it is really
            // visible.
            box = xdotool({"search", "--onlyvisible", "--name", "^About Quenvale$"});
            return !box.empty();
        },
        "the About box on screen");
    // The steps below need a window id, so the test cannot go on without one.
    ASSERT_FALSE(box.empty());
    // Checked before the key is sent: a close already in the log would satisfy the wait below,
    // whatever Escape did.
    EXPECT_EQ(count(host.entries(), [](const json& e) { return is(e, "dialog-closed"); }), 0u);
    // Both commands go to a single xdotool run, and `--sync` holds the key back until the box has
    // the focus. Otherwise Escape could land in the window behind it.
    xdotool({"windowfocus", "--sync", box, "key", "Escape"});
    host.wait_for([](const json& e) { return is(e, "dialog-closed"); }, "the About box closed");
}

// ---------------------------------------------------------------------------------------------

TEST(RecentFiles, opened_and_saved_documents_reach_the_desktops_list_with_their_type) {
    Folder docs;
    const fs::path opened = docs / "Chair.quenvale";
    const fs::path saved = docs / "Chair copy.quenvale";
    write_file(opened, chair("Chair"));
    Host host(sample_page, {.answers = {{{"save", saved.string()}}}, .args = {opened.string()}});
    wait_title(host, "Chair - Quenvale");
    // The document already has a file, and this key still asks for another one. The scripted
    // answer names the copy.
    host.keys({"ctrl+shift+s"});
    wait_title(host, "Chair copy - Quenvale");
    const fs::path list = host.dir() / "data" / "recently-used.xbel";
    // The new title does not prove that the desktop's list has been written, so the file is polled
    // until both addresses are in it.
    host.wait_until(
        [&](const std::vector<json>&) {
            const std::string xbel = read_file(list);
            return xbel.find(uri_of(opened)) != std::string::npos &&
                   xbel.find(uri_of(saved)) != std::string::npos;
        },
        "both documents in the desktop's recent files");
    const std::string xbel = read_file(list);
    // The list keeps the document's MIME type and the name of the program that registered it as
    // attributes, so both can be looked for as plain text.
    EXPECT_NE(xbel.find("type=\"application/x-quenvale\""), std::string::npos) << xbel;
    EXPECT_NE(xbel.find("name=\"Quenvale\""), std::string::npos) << xbel;
}

// ---------------------------------------------------------------------------------------------

TEST(SingleInstance, a_second_start_hands_its_document_to_the_window_and_brings_it_forward) {
    Folder docs;
    const SessionBus bus(docs.path());
    write_file(docs / "Second.quenvale", chair("Second"));
    // Both starts get the same bus address, which is how the second one can find the first.
    const std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    Host first(sample_page, {.env = env});
    wait_ready(first);
    const std::string window = first.window();

    // Another window has the keyboard when the second start comes.
    Helper other({E2E_DRAG_SOURCE, "1460", "20", "file:///nothing"}, {}, docs / "other.out");
    first.wait_until(
        [&](const std::vector<json>&) { return other.output().find("shown") != std::string::npos; },
        "another window");
    const std::string other_window = xdotool({"search", "--sync", "--name", "^drag-source$"});
    xdotool({"windowfocus", "--sync", other_window});
    // Makes sure that the first window has lost the keyboard. Without this the last check of the
    // test could hold though nothing had brought the window forward.
    ASSERT_NE(xdotool({"getwindowfocus"}), window);

    // Relative to the folder it was started in, as a shell user types it.
    Host second(sample_page, {.args = {"Second.quenvale"}, .env = env}, [&](const fs::path& dir) {
        // The name on the second start's command line has no folder, so the document has to lie in
        // that start's own folder.
        fs::copy_file(docs / "Second.quenvale", dir / "Second.quenvale");
    });
    EXPECT_EQ(second.wait_exit(), std::optional<int>(0));
    // Read after the process has ended, so the log is complete and the absence of a window entry
    // means something.
    auto second_log = second.entries();
    EXPECT_EQ(count(second_log, [](const json& e) { return is(e, "window"); }), 0u)
        << "the second start made a window";
    // The fallback of `false` means that an entry has to say outright that the hand-over
    // succeeded.
    EXPECT_EQ(count(second_log,
                    [](const json& e) { return is(e, "hand-over") && e.value("handed", false); }),
              1u);

    json handed = first.wait_for(
        [](const json& e) { return is(e, "event") && e.value("kind", "") == "command-line"; },
        "the second start's command line");
    // The argument arrives as it was typed, and the folder comes with it. The first process needs
    // both, because a relative name taken from its own folder would point elsewhere.
    EXPECT_EQ(handed["args"].back(), "Second.quenvale");
    EXPECT_EQ(handed.value("folder", ""), second.dir().string());
    wait_title(first, "Second - Quenvale");
    // The keyboard may come over later than the title changes, so the focus is polled too.
    first.wait_until(
        [&](const std::vector<json>&) { return xdotool({"getwindowfocus"}) == window; },
        "the window in front with the keyboard");
}

TEST(SingleInstance, without_a_session_bus_every_start_has_a_window_of_its_own) {
    Host first(sample_page);
    wait_ready(first);
    Host second(sample_page);
    wait_ready(second);
    EXPECT_NE(first.window(), second.window());
    // Each start must log one hand-over that did not succeed. The fallback is `true` here, so an
    // entry that does not say is not counted as a refusal.
    for (Host* host : {&first, &second})
        EXPECT_EQ(
            count(host->entries(),
                  [](const json& e) { return is(e, "hand-over") && !e.value("handed", true); }),
            1u);
}

// ---------------------------------------------------------------------------------------------

// Presses the mouse on the drag source's face and moves it, in steps, to the middle of `target`,
// where it lets go: the drag goes through the X drag-and-drop protocol as a person's would.
void drag_to(const std::string& source, const std::string& target) {
    // With `--window` the coordinates count from that window's corner, so the source may stand
    // anywhere on the screen.
    xdotool({"mousemove", "--window", source, "60", "40"});
    xdotool({"mousedown", "1"});
    // Twelve steps of 60 left and 20 down move the pointer 720 by 240 pixels in about half a
    // second. A toolkit starts a drag once the pointer has moved some way with the button held,
    // which a single jump might not show it. The `--` keeps "-60" from being read as an option.
    for (int step = 1; step <= 12; ++step) {
        // From the source's place towards the window's middle, a little at a time.
        xdotool({"mousemove_relative", "--", std::to_string(-60), std::to_string(20)});
        std::this_thread::sleep_for(40ms);
    }
    // Enters the target and then moves a little inside it, so that the target sees the drag arrive
    // and also sees a position within itself. The pauses let both programs exchange their drag
    // messages before the button is released.
    xdotool({"mousemove", "--window", target, "700", "450"});
    std::this_thread::sleep_for(150ms);
    xdotool({"mousemove", "--window", target, "710", "455"});
    std::this_thread::sleep_for(150ms);
    xdotool({"mouseup", "1"});
}

TEST(Drop, a_dropped_document_opens_through_the_normal_open_path) {
    Folder docs;
    const fs::path file = docs / "Dropped Chair.quenvale";
    write_file(file, chair("Dropped Chair"));
    Host host(sample_page);
    wait_ready(host);
    const std::string window = host.window();

    // The blank in the file's name travels as %20, so the path reported by the host also shows
    // that the address was decoded.
    Helper source({E2E_DRAG_SOURCE, "1460", "20", uri_of(file)}, {}, docs / "source.out");
    host.wait_until(
        [&](const std::vector<json>&) {
            return source.output().find("shown") != std::string::npos;
        },
        "the drag source");
    const std::string source_window = xdotool({"search", "--sync", "--name", "^drag-source$"});
    drag_to(source_window, window);

    // Follows the drop inward: first the host's event with the path, then the title, then the
    // recent list, just as for a document named on the command line.
    json dropped = host.wait_for(
        [](const json& e) { return is(e, "event") && e.value("kind", "") == "dropped"; },
        "the drop");
    EXPECT_EQ(dropped["paths"], json::array({file.string()}));
    wait_title(host, "Dropped Chair - Quenvale");
    expect_recent(host, json::array({file.string()}));
    // The source hears of the end on its own side, perhaps later than the host opens the file.
    // Looking for a failure makes sense only once the drag is over.
    host.wait_until(
        [&](const std::vector<json>&) {
            return source.output().find("drag-end") != std::string::npos;
        },
        "the drag's end at the source");
    EXPECT_EQ(source.output().find("drag-failed"), std::string::npos) << source.output();
}

// ---------------------------------------------------------------------------------------------
// A named pipe under a document's name: only regular files are documents, and finding that out
// never waits. The readability check used to open it and wait for a writer, with the whole
// program; each way in now ends in the can't-open alert while the page goes on answering.

bool pipe_refused(const json& e) {
    return alert_titled(e, "“Pipe.quenvale” could not be opened") &&
           e.value("text", "").ends_with("Pipe.quenvale is a named pipe, not a document.");
}

void make_pipe(const fs::path& dir) {
    ASSERT_EQ(::mkfifo((dir / "Pipe.quenvale").c_str(), 0600), 0);
}

TEST(NamedPipe, on_the_command_line_it_is_refused_once_the_page_is_up) {
    Host host(sample_page, {.answers = {{{"message", "OK"}}}, .args = {"Pipe.quenvale"}},
              make_pipe);
    host.wait_for(pipe_refused, "the can't-open alert");
    // Said over the page that is up: after its state was answered.
    wait_ready(host);
}

TEST(NamedPipe, from_a_second_start_or_a_drop_it_is_refused_and_the_window_goes_on) {
    Folder docs;
    const SessionBus bus(docs.path());
    const std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    make_pipe(docs.path());
    Host first(sample_page, {.answers = {{{"message", "OK"}}, {{"message", "OK"}}}, .env = env});
    wait_ready(first);

    Host second(sample_page, {.args = {"Pipe.quenvale"}, .env = env}, make_pipe);
    EXPECT_EQ(second.wait_exit(), std::optional<int>(0));
    first.wait_for(pipe_refused, "the can't-open alert for the second start");

    Helper source({E2E_DRAG_SOURCE, "1460", "20", uri_of(docs / "Pipe.quenvale")}, {},
                  docs / "source.out");
    first.wait_until(
        [&](const std::vector<json>&) {
            return source.output().find("shown") != std::string::npos;
        },
        "the drag source");
    drag_to(xdotool({"search", "--sync", "--name", "^drag-source$"}), first.window());
    first.wait_count(pipe_refused, 2, "the can't-open alert for the drop");

    // The window goes on: a document handed over next opens.
    write_file(docs / "Chair.quenvale", chair("Chair"));
    Host third(sample_page, {.args = {(docs / "Chair.quenvale").string()}, .env = env});
    EXPECT_EQ(third.wait_exit(), std::optional<int>(0));
    wait_title(first, "Chair - Quenvale");
}

// ---------------------------------------------------------------------------------------------

std::string keyfile(const std::string& scheme) {
    // GSettings' keyfile format: the group is the schema's path and the value is written as
    // GVariant text, which is why the string has quotes of its own, as in
    // color-scheme='prefer-dark'.
    return "[org/gnome/desktop/interface]\ncolor-scheme='" + scheme + "'\n";
}

bool reports_appearance(const json& e, const std::string& theme) {
    // Entries that are no state report give something other than an object, and `value` would
    // throw on that, so the type is checked first.
    const json s = state_of(e);
    return s.is_object() && s.value("appearance", "") == theme &&
           s.value("appearancePref", "") == "system";
}

bool window_theme_is(const json& e, const std::string& theme) {
    return is(e, "window-theme") && e.value("theme", "") == theme;
}

// Waits until, after the first `mark` entries, the window has turned `theme` and the page
// (whose preference is "system") reports the same.
void wait_scheme(Host& host, std::size_t mark, const std::string& theme) {
    // Both searches start at the same mark, so it does not matter whether the window or the page
    // changes first.
    first_after(
        host, mark, [&](const json& e) { return window_theme_is(e, theme); },
        "a " + theme + " window");
    first_after(
        host, mark, [&](const json& e) { return reports_appearance(e, theme); },
        "the page in " + theme);
}

TEST(DesktopScheme, gsettings_is_read_at_start_and_followed_while_running) {
    const std::string settings = "config/glib-2.0/settings/keyfile";
    // The settings file is there before the start, so the first light theme comes from reading it
    // and not from noticing a change.
    Host host(sample_page, {.files = {{settings, keyfile("prefer-light")}}});
    wait_ready(host);
    wait_scheme(host, 0, "light");
    // Taken before the file is written, so the dark entries are sure to lie behind it. Searching
    // from 0 would let the light entries of the start-up satisfy the last step at once.
    std::size_t mark = host.entries().size();
    write_file(host.dir() / settings, keyfile("prefer-dark"));
    wait_scheme(host, mark, "dark");
    mark = host.entries().size();
    // "default" expresses no preference, and the program is expected to turn light for it.
    write_file(host.dir() / settings, keyfile("default"));
    wait_scheme(host, mark, "light");
}

TEST(DesktopScheme, the_portal_is_asked_first_and_its_changes_followed) {
    Folder docs;
    const SessionBus bus(docs.path());
    const std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    Helper portal({E2E_SETTINGS_PORTAL, "dark"}, env, docs / "portal.out");
    // The portal must answer before the host starts, since the host asks at start-up. The loop
    // also ends when the patience runs out, which is why the assertion below looks at the output
    // again.
    for (auto deadline = std::chrono::steady_clock::now() + patience;
         portal.output().find("ready") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(portal.output().find("ready"), std::string::npos) << portal.output();

    // GSettings says light; the portal, which runs, says dark and is the one believed.
    Host host(
        sample_page,
        {.files = {{"config/glib-2.0/settings/keyfile", keyfile("prefer-light")}}, .env = env});
    wait_ready(host);
    wait_scheme(host, 0, "dark");
    std::size_t mark = host.entries().size();
    portal.say("light");
    wait_scheme(host, mark, "light");
    // The settings file still says light, so going back to dark can come from the portal alone.
    mark = host.entries().size();
    portal.say("dark");
    wait_scheme(host, mark, "dark");
}

} // namespace

namespace {

// How many pixels differ between the same part of two pictures (ImageMagick's count).
std::size_t differing(const fs::path& a, const fs::path& b, int x, int y, int w, int h) {
    // ImageMagick's geometry is width, height and offset: the values 0, 30, 400, 400 give
    // "400x400+0+30".
    const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) +
                             "+" + std::to_string(y);
    // The parentheses are arguments of their own because no shell is involved. `+repage` drops the
    // offset that the crop leaves behind, and `null:` throws the difference picture away, since
    // just the count is wanted.
    Finished done =
        run_program({"compare", "-metric", "AE", "(", a.string(), "-crop", crop, "+repage", ")",
                     "(", b.string(), "-crop", crop, "+repage", ")", "null:"});
    // compare writes the count to its error output, and ends with 1 when the pictures differ.
    EXPECT_TRUE(done.status == 0 || done.status == 1) << done.err;
    return done.err.empty() ? 0 : static_cast<std::size_t>(std::stod(done.err));
}

// Takes pictures of the window until `done` holds for the newest one, or the patience runs out;
// gives whether it held.
bool picture_until(Host& host, const fs::path& path, const std::function<bool()>& done) {
    for (auto deadline = std::chrono::steady_clock::now() + patience;
         std::chrono::steady_clock::now() < deadline;) {
        // Each picture replaces the last one at the same path, so `done` reads the newest, and
        // after a failure the last one taken is still there.
        host.screenshot(path);
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(Rendering, a_menu_that_closes_leaves_the_page_under_it_as_it_was) {
    Host host(sample_page);
    wait_ready(host);
    attached_bar(host);
    const fs::path before = host.dir() / "before.png", open = host.dir() / "open.png",
                   after = host.dir() / "after.png";
    // The part of the page the File menu covers, and some around it.
    const int x = 0, y = 30, w = 400, h = 400;
    // Once the page has drawn (its grid lines and background are more than the window's one
    // plain colour), nothing on it moves: two pictures in a row are the same.
    host.screenshot(before);
    ASSERT_TRUE(picture_until(host, after, [&] {
        // Two blank pictures would be equal as well, so more than one colour is required before
        // equality counts as settled.
        const bool same =
            colours(after, x, y, w, h) > 1 && differing(before, after, x, y, w, h) == 0;
        // The newer picture becomes the reference, so each round compares neighbours in time. Once
        // the loop succeeds, `before` shows the settled page.
        if (!same) fs::copy_file(after, before, fs::copy_options::overwrite_existing);
        return same;
    })) << "the page never showed, or never settled";

    host.keys({"alt+f"});
    ASSERT_TRUE(picture_until(host, open, [&] {
        // The part compared has 160,000 pixels; asking for more than 1000 keeps a small change
        // from being taken for the open menu.
        return differing(before, open, x, y, w, h) > 1000;
    })) << "the menu never showed";
    host.keys({"Escape"});
    // Closing and redrawing take a moment, so pictures are taken until not a single pixel differs
    // from the settled page.
    EXPECT_TRUE(
        picture_until(host, after, [&] { return differing(before, after, x, y, w, h) == 0; }))
        << "the menu left a mark: " << differing(before, after, x, y, w, h) << " pixels";
}

} // namespace
