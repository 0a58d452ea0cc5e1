// The menu bar, the keyboard chords and the appearance, end to end on the sample editor page:
// the real GTK menu bar chosen from with real key presses, chords typed into the page, and the
// remembered appearance carried into a second launch.

#include "choosing.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace e2e {
namespace {

std::size_t index_of(const std::vector<json>& log, const std::function<bool(const json&)>& match) {
    return static_cast<std::size_t>(std::find_if(log.begin(), log.end(), match) - log.begin());
}

bool page_call(const json& entry, const std::string& op) {
    json m = message_of(entry);
    return m.is_object() && m.value("kind", "") == "call" && m.value("op", "") == op;
}

bool evaluated(const json& entry, const std::string& fragment) {
    return is(entry, "eval") && entry.value("script", "").find(fragment) != std::string::npos;
}

// The script the host evaluates to run a page command, with the command as its argument.
std::string run_script(const std::string& command) {
    return "return quenvaleHost.run(args)\n})(" + json(command).dump() + ")";
}

bool window_theme(const json& entry, const std::string& theme) {
    return is(entry, "window-theme") && entry.value("theme", "") == theme;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MenuBar, appears_once_the_page_has_booted_with_the_pages_menus_in_its_order) {
    Host host(sample_page);
    const json bar = attached_bar(host);
    const auto log = host.entries();
    // No bar before the page's first state report; one build, since the model never changes.
    EXPECT_LT(index_of(log, [](const json& e) { return page_call(e, "state"); }),
              index_of(log, [](const json& e) { return is(e, "menu-bar"); }));
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(), [](const json& e) { return is(e, "menu-bar"); }), 1);

    // File, Edit (holding Select) and the host's Help frame the page's View and Tools. The page
    // adds no Help menu of its own: its help is the host's first Help item.
    EXPECT_EQ(labels(bar),
              (std::vector<std::string>{"&File", "&Edit", "&View", "&Tools", "&Help"}));
    struct Case {
        std::vector<std::string> path;
        std::vector<std::string> labels;
    };
    for (const Case& c : std::vector<Case>{
             // "Open" is the host's own; "Send to Vesker" only shows when the companion is there.
             {{"&File"},
              {"New", "&Open…", "Open &Recent", "&Import…", "-", "&Save", "Save &As…",
               "Re&vert to Saved", "-", "Export Scene…", "Save Picture…", "Export OBJ Bundle…", "-",
               "Restore Put-Aside Scene", "-", "&Quit"}},
             {{"&File", "Open &Recent"}, {"No recent documents"}},
             {{"&Edit"},
              {"&Undo", "&Redo", "-", "Cu&t", "&Copy", "&Paste", "&Delete", "Select &All",
               "Deselect All", "-", "Se&lect"}},
             {{"&Edit", "Se&lect"},
              {"Select All Boxes", "Invert Selection", "Deselect All", "-", "Select Largest"}},
             {{"&View"}, {"Show Grid", "Snap to Grid"}},
             // A page label's "&" shows literally; the unplaced command and Settings end Tools.
             {{"&Tools"},
              {"Add Box", "Duplicate", "Rename Box…", "-", "Reset Sizes && Colours", "-",
               "Switch Appearance", "-", "&Settings…"}},
         }) {
        SCOPED_TRACE(c.path.back());
        EXPECT_EQ(labels(node_at(bar, c.path)), c.labels);
    }
    const json& menus = bar["children"];
    EXPECT_EQ(labels(menus[4]),
              (std::vector<std::string>{"Quenvale &Help", "-", "Check for &Updates…",
                                        "&About Quenvale"}));

    // The chords that work from the page are the ones the items show.
    for (const auto& [path, accel] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"&File", "New"}, "Ctrl+N"},
             {{"&File", "Export Scene…"}, "Ctrl+Shift+E"},
             {{"&Tools", "&Settings…"}, "Ctrl+Comma"},
             // The keys of the Linux desktop for quitting and redoing.
             {{"&File", "&Quit"}, "Ctrl+Q"},
             {{"&Edit", "&Redo"}, "Ctrl+Shift+Z"},
         }) {
        EXPECT_EQ(node_at(bar, path).value("accel", ""), accel) << path.back();
    }
    EXPECT_EQ(node_at(bar, {"&View", "Show Grid"}).value("kind", ""), "check");
    EXPECT_EQ(node_at(bar, {"&Tools", "Add Box"}).value("kind", ""), "plain");
}

TEST(MenuBar, choosing_a_page_item_runs_its_command_in_the_page) {
    Host host(sample_page);
    const json bar = attached_bar(host);
    struct Case {
        std::vector<std::string> path;
        std::string command;
    };
    // Each choice needs what the one before made: Invert Selection is enabled once a box exists.
    for (const Case& c : std::vector<Case>{
             {{"&Tools", "Add Box"}, "AddBox"},
             {{"&Edit", "Se&lect", "Invert Selection"}, "InvertSelection"},
             {{"&Tools", "Add Box"}, "AddBox"},
         }) {
        SCOPED_TRACE(c.command);
        const json item = node_at(bar, c.path);
        host.wait_until([&](const std::vector<json>& log) { return enabled_now(log, item); },
                        c.path.back() + " enabled");
        const std::size_t mark = host.entries().size();
        EXPECT_EQ(choose(host, c.path), item.value("id", ""));
        first_after(
            host, mark, [&](const json& e) { return evaluated(e, run_script(c.command)); },
            "the page command " + c.command);
    }
    // The page did run them: two boxes, and the window shows the edited, untitled scene.
    host.wait_for(
        [](const json& e) {
            json m = message_of(e);
            return m.is_object() && m.value("op", "") == "state" &&
                   m["arg"]["identity"].value("suggested", "") == "Untitled" &&
                   m["arg"]["enabled"].value("SelectLargest", false);
        },
        "a state with the added boxes");
    host.wait_for(
        [](const json& e) {
            return is(e, "title") && e.value("text", "") == "*Untitled - Quenvale";
        },
        "the edited title");
}

TEST(MenuBar, choosing_a_host_item_performs_the_hosts_own_action) {
    Host host(sample_page);
    attached_bar(host);
    struct Case {
        std::vector<std::string> path;
        std::function<bool(const json&)> effect;
        std::size_t nth = 0;
    };
    // Dialogs are cancelled or dismissed: the script has no answers.
    for (const Case& c : std::vector<Case>{
             {{"&File", "&Open…"},
              [](const json& e) {
                  return is(e, "dialog") && e.value("kind", "") == "open" &&
                         e["filters"][0]["extensions"] == json::array({"quenvale"});
              }},
             {{"&Edit", "Deselect All"},
              [](const json& e) { return evaluated(e, "{ quenvaleHost.deselect()\n"); }},
             {{"&Edit", "Select &All"},
              [](const json& e) {
                  return evaluated(e, "if (quenvaleHost.typing()) { "
                                      "document.execCommand('selectAll'); return 'field'; } "
                                      "quenvaleHost.selectAll(); return 'page';");
              }},
             {{"&Help", "&About Quenvale"},
              [](const json& e) {
                  return is(e, "dialog") && e.value("kind", "") == "about" &&
                         e.value("name", "") == "Quenvale" && e.value("version", "") == "0.1.0" &&
                         e.value("web_address", "") == "https://quenvale.com";
              }},
         }) {
        SCOPED_TRACE(c.path.back());
        const std::size_t mark = host.entries().size();
        EXPECT_FALSE(choose(host, c.path, c.nth).empty());
        first_after(host, mark, c.effect, "the action of " + c.path.back());
    }
}

TEST(MenuBar, a_check_item_follows_the_state_the_page_reports) {
    Host host(sample_page);
    const json bar = attached_bar(host);
    const json grid_node = node_at(bar, {"&View", "Show Grid"});
    const json snap_node = node_at(bar, {"&View", "Snap to Grid"});
    const std::string grid = grid_node.value("id", "");
    const std::string snap = snap_node.value("id", "");
    auto checked = [](const std::string& id, bool value) {
        return [=](const json& e) {
            return menu_call(e, "set_checked") && e.value("id", "") == id &&
                   e.value("value", !value) == value;
        };
    };
    // The page starts with the grid shown and snapping off: the bar is made with those states,
    // or is given them by the page's next report.
    auto shows = [&](const json& node, bool value, const char* what) {
        host.wait_until(
            [&](const std::vector<json>& entries) { return checked_now(entries, node) == value; },
            what);
    };
    shows(grid_node, true, "Show Grid checked");
    shows(snap_node, false, "Snap to Grid unchecked");
    for (bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "shown again" : "hidden");
        const std::size_t mark = host.entries().size();
        EXPECT_EQ(choose(host, {"&View", "Show Grid"}), grid);
        first_after(host, mark, checked(grid, shown), "Show Grid following the page");
    }
    // Choosing one toggle leaves the other as the page has it.
    const auto log = host.entries();
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), checked(snap, true)));
}

// A listener of the test's own, the first script of the page: it reports every key that reaches
// the page's handlers, on the window in the capture phase and on the document.
constexpr const char* key_probe = R"JS('use strict';
{
  const seen = (where) => (e) => window.ipc.postMessage(JSON.stringify({
    kind: 'report', probe: 'keydown', where, key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey }));
  window.addEventListener('keydown', seen('window'), true);
  document.addEventListener('keydown', seen('document'));
}
)JS";

void add_key_probe(const fs::path& dir) {
    std::ofstream(dir / "app" / "keyprobe.js") << key_probe;
    const fs::path page = dir / "app" / "quenvale3d.html";
    std::string html = file_text(page);
    const auto head = html.find("<head>");
    ASSERT_NE(head, std::string::npos);
    html.insert(head + 6, "\n  <script src=\"keyprobe.js\"></script>");
    std::ofstream(page, std::ios::binary) << html;
}

TEST(Keys, every_chord_of_the_table_reaches_its_action_and_none_reaches_the_pages_handlers) {
    Host host(sample_page, {}, add_key_probe);
    attached_bar(host);
    auto dialog = [](const std::string& kind, const std::string& field, const json& value) {
        return [=](const json& e) {
            return is(e, "dialog") && e.value("kind", "") == kind && e[field] == value;
        };
    };
    const json documents =
        json::array({{{"extensions", {"quenvale"}}, {"label", "Quenvale document"}}});
    struct Case {
        std::string keys;
        std::string chord;
        std::function<bool(const json&)> action;
    };
    // Dialogs are cancelled: the script has no answers.
    for (const Case& c : std::vector<Case>{
             {"ctrl+n", "Ctrl+N", [](const json& e) { return evaluated(e, run_script("New")); }},
             {"ctrl+o", "Ctrl+O", dialog("open", "filters", documents)},
             {"ctrl+shift+i", "Ctrl+Shift+I",
              [](const json& e) {
                  return is(e, "dialog") && e.value("kind", "") == "open" &&
                         e["filters"][0]["extensions"].size() == 25 &&
                         e["filters"][0]["extensions"][0] == "3dm";
              }},
             {"ctrl+s", "Ctrl+S", dialog("save", "proposed", "Untitled.quenvale")},
             {"ctrl+shift+s", "Ctrl+Shift+S", dialog("save", "proposed", "Untitled.quenvale")},
             // The page's export, whose download asks where to go.
             {"ctrl+shift+e", "Ctrl+Shift+E", dialog("save", "proposed", "Untitled.json")},
             {"ctrl+shift+r", "Ctrl+Shift+R",
              [](const json& e) { return evaluated(e, run_script("VeskerApp")); }},
             {"ctrl+comma", "Ctrl+Comma",
              [](const json& e) { return evaluated(e, run_script("Settings")); }},
             {"F1", "F1",
              [](const json& e) { return evaluated(e, "{ quenvaleHost.openHelp()\n"); }},
             {"ctrl+shift+a", "Ctrl+Shift+A",
              [](const json& e) { return evaluated(e, "{ quenvaleHost.deselect()\n"); }},
         }) {
        SCOPED_TRACE(c.chord);
        const std::size_t mark = host.entries().size();
        host.keys({c.keys});
        first_after(
            host, mark,
            [&](const json& e) {
                return message_of(e) == json({{"kind", "key"}, {"chord", c.chord}});
            },
            "the chord's message");
        first_after(host, mark, c.action, "the chord's action");
    }
    // A key that is no chord of the host's reaches the page, after everything typed before it.
    host.keys({"ctrl+b"});
    host.wait_for(
        [](const json& e) {
            json m = message_of(e);
            return m.is_object() && m.value("probe", "") == "keydown" &&
                   m.value("key", "") == "b" && m.value("where", "") == "document";
        },
        "ctrl+b in the page");
    const auto log = host.entries();
    for (const json& e : log) {
        json m = message_of(e);
        if (!m.is_object() || m.value("probe", "") != "keydown") continue;
        const std::string key = m.value("key", "");
        EXPECT_TRUE(key == "Control" || key == "Shift" || key == "b")
            << "the page saw " << m.dump();
    }
    // The page's own handler would have asked for its own save and open panel.
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const json& e) {
        return page_call(e, "save") || page_call(e, "openPanel");
    }));
}

// Copies what a launch leaves behind (its settings and the engine's storage) into the folder of
// the next one, as if the same user started the program again.
std::function<void(const fs::path&)> carry_over(const fs::path& earlier) {
    return [earlier](const fs::path& dir) {
        for (const char* sub : {"config", "data"})
            fs::copy(earlier / sub, dir / sub,
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    };
}

TEST(Appearance, switching_to_light_and_back_retints_the_window_and_a_relaunch_keeps_it) {
    const fs::path remembered = fs::path("config") / "Quenvale" / "appearance.json";
    // The desktop prefers dark (GNOME's setting, in the host's own settings file).
    Host first(sample_page,
               {.files = {{"config/glib-2.0/settings/keyfile", "[org/gnome/desktop/interface]\n"
                                                               "color-scheme='prefer-dark'\n"}}});
    attached_bar(first);
    // The first launch knows no appearance and starts dark.
    EXPECT_EQ(
        first.wait_for([](const json& e) { return is(e, "window"); }, "window").value("theme", ""),
        "dark");
    // The page follows the system, which prefers dark.
    first.wait_until(
        [&](const std::vector<json>&) {
            return file_text(first.dir() / remembered) == R"({"pref":"system","theme":"dark"})";
        },
        "the page's own appearance remembered");
    std::size_t mark = first.entries().size();
    choose(first, {"&Tools", "Switch Appearance"});
    first_after(
        first, mark, [](const json& e) { return window_theme(e, "light"); }, "a light window");
    first.wait_until(
        [&](const std::vector<json>&) {
            return file_text(first.dir() / remembered) == R"({"pref":"light","theme":"light"})";
        },
        "the light appearance remembered");
    first.request_close();
    ASSERT_EQ(first.wait_exit(), std::optional<int>(0));

    Host second(sample_page, {}, carry_over(first.dir()));
    // The window and the web view's background are light before the page has said anything.
    auto log = second.entries();
    const json window = second.wait_for([](const json& e) { return is(e, "window"); }, "window");
    EXPECT_EQ(window.value("theme", ""), "light");
    const json background =
        second.wait_for([](const json& e) { return is(e, "background"); }, "background");
    EXPECT_EQ(background["rgba"], json::array({214, 217, 221, 255}));
    attached_bar(second);
    log = second.entries();
    EXPECT_LT(index_of(log, [](const json& e) { return is(e, "background"); }),
              index_of(log, [](const json& e) { return page_call(e, "state"); }));
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const json& e) { return window_theme(e, "dark"); }),
              0);
    EXPECT_EQ(
        std::find_if(log.begin(), log.end(), [](const json& e) { return menu_call(e, "attach"); })
            ->value("theme", ""),
        "light");

    // And back to dark. The page keeps its own preference in the engine's local storage, which
    // the engine may not have written yet when the first launch ended, so the page may still
    // follow the system (light here): a switch then goes to dark as well.
    mark = second.entries().size();
    choose(second, {"&Tools", "Switch Appearance"});
    first_after(
        second, mark, [](const json& e) { return window_theme(e, "dark"); }, "a dark window");
    first_after(
        second, mark,
        [](const json& e) { return menu_call(e, "set_theme") && e.value("theme", "") == "dark"; },
        "a dark menu bar");
    second.wait_until(
        [&](const std::vector<json>&) {
            return file_text(second.dir() / remembered) == R"({"pref":"dark","theme":"dark"})";
        },
        "the dark appearance remembered");
}

// Following a light desktop, the first switch shows dark, and the next light again: every press
// changes what is shown.
TEST(Appearance, switching_while_following_the_system_shows_the_other_scheme) {
    Host host(sample_page);
    attached_bar(host);
    host.wait_until(
        [&](const std::vector<json>& log) {
            return std::any_of(log.begin(), log.end(),
                               [](const json& e) { return window_theme(e, "light"); }) ||
                   std::any_of(log.begin(), log.end(), [](const json& e) {
                       return is(e, "window") && e.value("theme", "") == "light";
                   });
        },
        "a light window");
    for (const char* theme : {"dark", "light"}) {
        const std::size_t mark = host.entries().size();
        choose(host, {"&Tools", "Switch Appearance"});
        first_after(
            host, mark, [&](const json& e) { return window_theme(e, theme); },
            std::string("a ") + theme + " window");
    }
}

} // namespace
} // namespace e2e
