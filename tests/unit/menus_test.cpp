/*
 * Checks how the menu bar is assembled from the host's fixed entries and a JSON model from the
 * page, by comparing text renderings of the bar or of parts of it. Entries with an action are
 * numbered m1, m2 and so on from top to bottom, so an extra entry in an early menu shifts the
 * later ids. Enabled and checked states are kept in the app beside the bar and outlast a rebuild,
 * which is why the order of apply_menu_states and build_menus matters in many tests.
 */
#include "support/fakes.h"
#include "support/files.h"

#include "conventions.h"
#include "documents/documents.h"
#include "menu_layout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;
using test_files::write;

// An expected rendering written with the Windows wording, in the wording of the desktop the
// tests are built for: the File menu's last item and the accelerator shown on Redo.
std::string on_desktop(std::string rendering) {
    // In `quit`, `$1` is filled by regex_replace with the captured id, so E&xit <m6> keeps m6
    // under the desktop's own label. A `$` inside a label would be read as a reference too.
    const auto& desktop = conventions::desktop();
    std::string quit = std::string(desktop.quit_label) + " <$1>";
    if (!desktop.quit_accel.empty()) quit += " " + std::string(desktop.quit_accel);
    rendering = std::regex_replace(rendering, std::regex("E&xit <(m[0-9]+)>"), quit);
    return std::regex_replace(rendering, std::regex("&Redo <(m[0-9]+)> Ctrl\\+Y"),
                              "&Redo <$1> " + std::string(desktop.redo_accel));
}

std::string bar(const fakes::TestApp& t) {
    return t.window.bar ? t.window.bar->render() : std::string("<no bar>");
}

// The top-level menus of a rendering, each with its entries.
std::vector<std::string> blocks(const std::string& rendering) {
    // A line that does not start with a space opens a block and indented lines join the last one:
    // a File line, two indented lines and an Edit line give two blocks. Newlines are kept, so
    // blocks can be compared or joined as they are.
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < rendering.size()) {
        std::size_t end = rendering.find('\n', at);
        if (end == std::string::npos) end = rendering.size() - 1;
        std::string line = rendering.substr(at, end - at + 1);
        // The test for an empty `out` gives an indented first line a block too, so back() always
        // has an element. `line` is never empty, because `at` is below the size.
        if (line[0] != ' ' || out.empty()) out.emplace_back();
        out.back() += line;
        at = end + 1;
    }
    return out;
}

// The menus between the host's Edit and Help menus: those built from the page's `order`.
std::string page_menus(const fakes::TestApp& t) {
    auto list = blocks(bar(t));
    std::string out;
    // Blocks 0 and 1 are File and Edit, and the last is the host's Help. Writing i + 1 < size()
    // avoids unsigned wrap-around for an empty list. Without a bar the result is empty, just as
    // for a bar without page menus.
    for (std::size_t i = 2; i + 1 < list.size(); ++i)
        out += list[i];
    return out;
}

std::string menu(const fakes::TestApp& t, std::size_t index) {
    auto list = blocks(bar(t));
    return index < list.size() ? list[index] : std::string();
}

// A page menu of one section, written compactly: {"View", {"Grid", "Snap"}}.
json page_menu(const std::string& title, const std::vector<std::vector<std::string>>& sections) {
    // Each inner list becomes one section, and each command is its own label. The lists start as
    // json::array() because a default json is null, and an empty section must come out as [].
    json list = json::array();
    for (auto& section : sections) {
        json items = json::array();
        for (auto& command : section)
            items.push_back({{"cmd", command}, {"label", command}});
        list.push_back(items);
    }
    return {{"title", title}, {"sections", list}};
}

// The frame uses fourteen ids: m1 to m6 in File, m7 to m11 in Edit and m12 to m14 in Help.
// Disabled entries take an id, but submenu titles and the "No recent documents" line do not. When
// the page adds nothing to File or Edit, its first entry is therefore m12, the number many tests
// below rely on.
const std::string empty_bar = R"(&File
  &Open… <m1> Ctrl+O
  Open &Recent
    No recent documents (disabled)
  &Import… <m2> Ctrl+Shift+I
  ---
  &Save <m3> Ctrl+S
  Save &As… <m4> Ctrl+Shift+S
  Re&vert to Saved <m5> (disabled)
  ---
  E&xit <m6>
&Edit
  &Undo <m7> Ctrl+Z
  &Redo <m8> Ctrl+Y
  ---
  &Delete <m9> Delete
  Select &All <m10> Ctrl+A
  Deselect All <m11> Ctrl+Shift+A
&Help
  Quenvale &Help <m12> F1
  ---
  Check for &Updates… <m13> (disabled)
  &About Quenvale <m14>
)";

TEST(MenuBar, a_model_without_usable_members_gives_the_host_frame_alone) {
    // The sixth model has members of the wrong type. The last lists a number, a menu without
    // sections and a menu without a title, so no Tools menu may appear although its `order` asks
    // for one.
    const json models[] = {
        nullptr,
        42,
        "menus",
        json::array(),
        json::object(),
        {{"menus", 5}, {"order", "Tools"}, {"unplaced", {{"a", 1}}}, {"settings", 3}},
        {{"menus", {1, {{"title", "Tools"}}, {{"sections", json::array()}}}}, {"order", {"Tools"}}},
    };
    for (const json& model : models) {
        fakes::TestApp t;
        t.app.build_menus(model);
        EXPECT_EQ(bar(t), on_desktop(empty_bar)) << model;
        EXPECT_EQ(t.app.menus.actions.size(), 14u);
        EXPECT_TRUE(t.app.menus.items.empty());
        EXPECT_FALSE(t.app.menus.settings);
    }
}

// The page's File, Edit and Select menus merge into the host's File and Edit wherever `order`
// names them; the others follow `order`. Cut, Paste and New take the host's wording, so "Cut it"
// shows as Cu&t, and New moves to the top of File. Rename has no place in Edit and is dropped.
TEST(MenuBar, lays_out_the_page_menus_around_the_host_frame) {
    const json model = json::parse(R"({
      "menus": [
        {"title": "File", "sections": [
          [{"cmd": "Open", "label": "Open…"}, {"cmd": "Export", "label": "Export…"}],
          [{"cmd": "New", "label": "New Scene"}],
          [{"label": "no command"}, 5],
          [{"cmd": "Close", "label": "Save & Close"}, {"cmd": "Save", "label": "Save Copy"}]]},
        {"title": "Edit", "sections": [
          [{"cmd": "Cut", "label": "Cut it"}, {"cmd": "Paste"}, {"cmd": "Rename"}]]},
        {"title": "Select", "sections": [[{"cmd": "Everything"}], [], "junk", [{"cmd": "Invert"}]]},
        {"title": "View", "sections": [
          [{"cmd": "Grid", "label": "Grid"}, {"label": "Orphan"}],
          [{"cmd": "Zoom", "label": "Zoom & Pan"}]]},
        {"title": "Tools", "sections": [[{"cmd": "Measure", "label": 7}]]},
        {"title": "Help", "sections": [[{"cmd": "Tour", "label": "Take the tour"}]]},
        {"title": "Hidden", "sections": [[{"cmd": "X"}]]},
        {"sections": [[{"cmd": "Y"}]]}
      ],
      "order": ["File", "View", "Edit", "Select", "Tools", "Help", "Empty", 7],
      "unplaced": ["Bevel", 3, "Fillet"],
      "settings": "prefs",
      "other": true
    })");
    // Unusable sections leave no separator behind: the empty one and "junk" in Select still give a
    // single line between Everything and Invert. A missing or non-string label falls back to the
    // command, as with Measure. The page's Help menu stays apart from the host's, and Hidden is
    // not built because `order` leaves it out.
    fakes::TestApp t;
    t.app.build_menus(model);
    EXPECT_EQ(bar(t), on_desktop(R"(&File
  New <m1> Ctrl+N
  &Open… <m2> Ctrl+O
  Open &Recent
    No recent documents (disabled)
  &Import… <m3> Ctrl+Shift+I
  ---
  &Save <m4> Ctrl+S
  Save &As… <m5> Ctrl+Shift+S
  Re&vert to Saved <m6> (disabled)
  ---
  Export… <m7>
  ---
  Save && Close <m8>
  Save Copy <m9> Ctrl+Shift+E
  ---
  E&xit <m10>
&Edit
  &Undo <m11> Ctrl+Z
  &Redo <m12> Ctrl+Y
  ---
  Cu&t <m13> Ctrl+X
  &Paste <m14> Ctrl+V
  &Delete <m15> Delete
  Select &All <m16> Ctrl+A
  Deselect All <m17> Ctrl+Shift+A
  ---
  Se&lect
    Everything <m18>
    ---
    Invert <m19>
&View
  Grid <m20>
  Orphan <m21>
  ---
  Zoom && Pan <m22>
&Tools
  Measure <m23>
  ---
  Bevel <m24>
  Fillet <m25>
  ---
  &Settings… <m26> Ctrl+Comma
&Help
  Take the tour <m27>
&Help
  Quenvale &Help <m28> F1
  ---
  Check for &Updates… <m29> (disabled)
  &About Quenvale <m30>
)"));
    // Clipboard commands get an action of their own instead of Run. Orphan has a label but no
    // command, and is registered as a Run of the empty command.
    const std::pair<const char*, Action> registered[] = {
        {"m1", actions::Run{"New"}},          {"m2", actions::Open{}},
        {"m8", actions::Run{"Close"}},        {"m13", actions::Clipboard{"Cut"}},
        {"m14", actions::Clipboard{"Paste"}}, {"m21", actions::Run{""}},
        {"m24", actions::Run{"Bevel"}},       {"m26", actions::Run{"prefs"}},
        {"m29", actions::Updates{}},          {"m30", actions::About{}},
    };
    for (auto& [id, action] : registered)
        EXPECT_EQ(t.app.menus.actions.at(id), action) << id;
    EXPECT_EQ(t.app.menus.settings, "prefs");
    // Settings and the host's own items are no page items: page states never reach them.
    EXPECT_FALSE(t.app.menus.items.contains("prefs"));
    // The host's Save is m4 and the page's Save Copy is m9. Only the page's is recorded under the
    // command, so a state for Save cannot reach the host's entry.
    EXPECT_EQ(t.app.menus.items.at("Save").size(), 1u);
}

TEST(MenuBar, file_menu_shows_new_at_the_top_and_never_the_pages_open) {
    struct Case {
        const char* name;
        json sections;
        std::string file;
    };
    const std::string head = "&File\n";
    const std::string fixed =
        "  &Open… <m2> Ctrl+O\n  Open &Recent\n    No recent documents "
        "(disabled)\n  &Import… <m3> Ctrl+Shift+I\n  ---\n  &Save <m4> "
        "Ctrl+S\n  Save &As… <m5> Ctrl+Shift+S\n  Re&vert to Saved <m6> (disabled)\n";
    // Lifting New out empties the first case's section, which leaves no separator, so Exit is m7.
    // In the second, New is lifted and the page's Open dropped; Export remains as m7 and Exit
    // becomes m8.
    const Case cases[] = {
        {"a section of only New", json::parse(R"([[{"cmd": "New", "label": "Fresh"}]])"),
         head + "  New <m1> Ctrl+N\n" + fixed + "  ---\n  E&xit <m7>\n"},
        {"New among other items",
         json::parse(R"([[{"cmd": "Export"}, {"cmd": "New"}, {"cmd": "Open"}]])"),
         head + "  New <m1> Ctrl+N\n" + fixed + "  ---\n  Export <m7>\n  ---\n  E&xit <m8>\n"},
    };
    for (const Case& c : cases) {
        fakes::TestApp t;
        t.app.build_menus({{"menus", {{{"title", "File"}, {"sections", c.sections}}}}});
        EXPECT_EQ(menu(t, 0), on_desktop(c.file)) << c.name;
    }

    fakes::TestApp t;
    t.app.build_menus(json::parse(R"({"menus": [{"title": "File", "sections": [[{"cmd": "Open"}],
        [{"cmd": "Open", "label": "Open a file"}]]}]})"));
    EXPECT_EQ(bar(t), on_desktop(empty_bar));
}

TEST(MenuBar, vesker_is_left_out_of_file_only_while_the_companion_is_missing) {
    const json model = {
        {"menus",
         {page_menu("File", {{"VeskerApp"}}), page_menu("Send", {{"VeskerApp", "Export"}})}},
        {"order", {"Send"}}};
    for (bool installed : {false, true}) {
        fakes::TestApp t;
        if (installed) {
            write(t.dir / "vesker", "");
            t.system.companion_path = t.dir / "vesker";
        }
        t.app.build_menus(model);
        const std::string file = menu(t, 0);
        EXPECT_EQ(file.find("VeskerApp") != std::string::npos, installed) << file;
        // The command is listed in File and in Send, but only the File copy depends on the
        // companion. When shown there it uses one id, so Send starts at m13 instead of m12.
        const int n = installed ? 13 : 12;
        EXPECT_EQ(page_menus(t), "&Send\n  VeskerApp <m" + std::to_string(n) +
                                     "> Ctrl+Shift+R\n  Export <m" + std::to_string(n + 1) + ">\n")
            << "installed: " << installed;
    }
}

TEST(MenuBar, order_decides_which_page_menus_appear) {
    struct Case {
        const char* name;
        json model;
        std::string menus;
    };
    const json tools_sections = {page_menu("Tools", {{}, {}})};
    // File and Edit gain nothing here, so page entries start at m12. Settings brings a separator
    // even when nothing stands above it in Tools. Titles are compared with their case: "file" is
    // an ordinary page menu, while Edit is skipped although `order` names it.
    const Case cases[] = {
        {"settings alone make a Tools menu",
         {{"order", {"Tools"}}, {"settings", "prefs"}},
         "&Tools\n  ---\n  &Settings… <m12> Ctrl+Comma\n"},
        {"unplaced commands alone make a Tools menu",
         {{"order", {"Tools"}}, {"unplaced", {"Bevel"}}},
         "&Tools\n  Bevel <m12>\n"},
        {"without Tools in order neither shows",
         {{"order", {"View"}}, {"unplaced", {"Bevel"}}, {"settings", "prefs"}},
         ""},
        {"only empty sections give no menu", {{"menus", tools_sections}, {"order", {"Tools"}}}, ""},
        {"the skipped titles are matched exactly",
         {{"menus", {page_menu("file", {{"Export"}}), page_menu("Edit", {{"Rename"}})}},
          {"order", {"Edit", "file"}}},
         "&file\n  Export <m12>\n"},
        {"ampersands in a title show literally",
         {{"menus", {page_menu("Shapes & Curves", {{"Arc"}})}}, {"order", {"Shapes & Curves"}}},
         "&Shapes && Curves\n  Arc <m12>\n"},
        {"a title listed twice is built twice",
         {{"menus", {page_menu("View", {{"Grid"}})}}, {"order", {"View", "View"}}},
         "&View\n  Grid <m12>\n&View\n  Grid <m13>\n"},
    };
    for (const Case& c : cases) {
        fakes::TestApp t;
        t.app.build_menus(c.model);
        EXPECT_EQ(page_menus(t), c.menus) << c.name;
    }
}

// The model has no `order`: Select goes into Edit without being named. Even when empty it adds a
// separator and a submenu title with nothing under it.
TEST(MenuBar, select_menu_sits_in_edit_even_when_it_has_no_sections) {
    fakes::TestApp t;
    t.app.build_menus({{"menus", {page_menu("Select", {})}}});
    EXPECT_EQ(menu(t, 1),
              on_desktop("&Edit\n  &Undo <m7> Ctrl+Z\n  &Redo <m8> Ctrl+Y\n  ---\n  &Delete <m9> "
                         "Delete\n  Select &All <m10> Ctrl+A\n  Deselect All <m11> Ctrl+Shift+A\n"
                         "  ---\n  Se&lect\n"));
}

TEST(MenuBar, recent_documents_show_their_names_literally) {
    fakes::TestApp t;
    // "Bridge.final.quenvale" loses only its last extension, and ".quenvale" keeps its whole name
    // because std::filesystem does not take a leading dot as the start of an extension. The
    // ampersand in "R&D" is doubled so that it does not become a mnemonic.
    const fs::path files[] = {t.dir / "R&D.quenvale", t.dir / "Bridge.final.quenvale",
                              t.dir / ".quenvale"};
    json list = json::array();
    for (auto& f : files) {
        write(f, "{}");
        list.push_back(f.string());
    }
    // The list must be on disk before load_recent, and loaded before the build that shows it. Its
    // three entries then take m2 to m4 and push Import to m5.
    write(documents::data_dir() / "recent.json", list.dump());
    t.app.load_recent();
    t.app.build_menus(nullptr);
    const std::string file = menu(t, 0);
    EXPECT_TRUE(file.starts_with("&File\n  &Open… <m1> Ctrl+O\n  Open &Recent\n    R&&D <m2>\n"
                                 "    Bridge.final <m3>\n    .quenvale <m4>\n"
                                 "  &Import… <m5> Ctrl+Shift+I\n"))
        << file;
    EXPECT_EQ(t.app.menus.actions.at("m4"), Action{actions::Recent{2}});
}

// A view menu whose commands the tests below give states to.
json view_model(std::vector<std::string> commands = {"Grid", "Snap", "Axes"}) {
    return {{"menus", {page_menu("View", {commands})}}, {"order", {"View"}}};
}

TEST(MenuStates, check_items_are_decided_when_the_bar_is_built) {
    fakes::TestApp t;
    // Being listed in `checked` makes a command a check item, whatever its value: "yes" gives Snap
    // an unchecked box. The states come first because the build fixes the kind of each item.
    t.app.apply_menu_states({{"checked", {{"Grid", true}, {"Snap", "yes"}}}});
    t.app.build_menus(view_model());
    EXPECT_EQ(page_menus(t), "&View\n  [x] Grid <m12>\n  [ ] Snap <m13>\n  Axes <m14>\n");

    // Axes gains a checked state after the build: it stays plain until the next one.
    t.app.apply_menu_states({{"checked", {{"Axes", true}, {"Grid", false}}}});
    EXPECT_EQ(page_menus(t), "&View\n  [ ] Grid <m12>\n  [ ] Snap <m13>\n  Axes <m14>\n");

    // The build reads the second report's map, which lists Axes and Grid but not Snap, so Axes
    // gains a box and Snap loses its own.
    t.app.build_menus(view_model());
    EXPECT_EQ(page_menus(t), "&View\n  [ ] Grid <m12>\n  Snap <m13>\n  [x] Axes <m14>\n");
}

TEST(MenuStates, values_that_are_not_booleans_count_as_enabled_and_unchecked) {
    fakes::TestApp t;
    t.app.apply_menu_states({{"checked", {{"B", 1}, {"C", true}, {"D", nullptr}}}});
    t.app.build_menus(view_model({"A", "B", "C", "D", "E"}));
    t.app.apply_menu_states(
        {{"enabled", {{"A", 0}, {"B", false}, {"C", nullptr}, {"D", "no"}, {"X", false}}}});
    EXPECT_EQ(page_menus(t), "&View\n  A <m12>\n  [ ] B <m13> (disabled)\n  [x] C <m14>\n"
                             "  [ ] D <m15>\n  E <m16>\n");
    // The map holds booleans and not the raw values, and it keeps X although no entry has that
    // command. E was never reported, so it is absent and shows as enabled.
    EXPECT_EQ(t.app.menus.enabled,
              (std::map<std::string, bool>{
                  {"A", true}, {"B", false}, {"C", true}, {"D", true}, {"X", false}}));
    EXPECT_EQ(t.app.menus.checked,
              (std::map<std::string, bool>{{"B", false}, {"C", true}, {"D", false}}));
}

TEST(MenuStates, a_reported_map_replaces_the_last_one_and_a_missing_map_keeps_it) {
    fakes::TestApp t;
    t.app.build_menus(view_model({"A", "B"}));
    t.app.apply_menu_states({{"enabled", {{"A", false}}}});
    EXPECT_EQ(page_menus(t), "&View\n  A <m12> (disabled)\n  B <m13>\n");
    // A is missing from this map and becomes enabled again: a report gives the full list, not a
    // set of changes.
    t.app.apply_menu_states({{"enabled", {{"B", false}}}});
    EXPECT_EQ(page_menus(t), "&View\n  A <m12>\n  B <m13> (disabled)\n");
    for (const json& state :
         {json{{"checked", json::object()}}, json{{"enabled", 5}}, json(nullptr), json("enabled")})
        t.app.apply_menu_states(state);
    EXPECT_EQ(page_menus(t), "&View\n  A <m12>\n  B <m13> (disabled)\n");

    // A rebuild shows the last known states at once.
    t.app.build_menus(view_model({"B", "A"}));
    EXPECT_EQ(page_menus(t), "&View\n  B <m12> (disabled)\n  A <m13>\n");
    EXPECT_EQ(t.window.bar->attached_as, bar(t));
}

TEST(MenuStates, every_item_of_a_command_follows_it_and_host_items_never_do) {
    fakes::TestApp t;
    // Grid is listed before the build so that both its entries become check items; plain ones
    // could not show the `true` reported later.
    t.app.apply_menu_states({{"checked", {{"Grid", false}}}});
    t.app.build_menus({{"menus",
                        {page_menu("View", {{"Grid"}}), page_menu("Tools", {{"Grid"}}),
                         page_menu("File", {{"Save"}})}},
                       {"order", {"View", "Tools"}},
                       {"settings", "prefs"}});
    // The page's Save takes m6, which moves Exit to m7 and Grid in View to m13. The report reaches
    // Grid in both menus and the page's Save, while the host's Save at m3, Settings and Exit stay
    // enabled.
    t.state({{"enabled", {{"Grid", false}, {"Save", false}, {"prefs", false}, {"Exit", false}}},
             {"checked", {{"Grid", true}}}});
    const std::string rendering = bar(t);
    EXPECT_EQ(page_menus(t), "&View\n  [x] Grid <m13> (disabled)\n&Tools\n  [x] Grid <m14> "
                             "(disabled)\n  ---\n  &Settings… <m15> Ctrl+Comma\n");
    EXPECT_NE(rendering.find("  &Save <m3> Ctrl+S\n"), std::string::npos) << rendering;
    EXPECT_NE(rendering.find("  Save <m6> Ctrl+Shift+E (disabled)\n"), std::string::npos)
        << rendering;
    EXPECT_NE(rendering.find(on_desktop("  E&xit <m7>\n")), std::string::npos) << rendering;
}

TEST(MenuRefresh, the_first_state_report_asks_for_the_model_and_attaches_the_bar) {
    fakes::TestApp t;
    t.state({{"checked", {{"Grid", true}}}});
    EXPECT_TRUE(t.asked(page_api::MenuModel{}));
    EXPECT_EQ(t.window.bar, nullptr);
    // The answer's own state is applied before the bar is built from its model.
    t.answer({{"model", view_model({"Grid", "Snap"})}, {"state", {{"checked", {{"Snap", true}}}}}});
    ASSERT_NE(t.window.bar, nullptr);
    // Grid is plain although the first report had it checked: the answer's `checked` map lists
    // only Snap and replaced the earlier one.
    EXPECT_EQ(page_menus(t), "&View\n  Grid <m12>\n  [x] Snap <m13>\n");
    EXPECT_EQ(t.window.menu_log, (std::vector<std::string>{"attach dark"}));
    // It was shown so from the start: the window never had it without the page's states.
    EXPECT_EQ(t.window.bar->attached_as, bar(t));
    EXPECT_EQ(t.app.menus.model_text, jsonx::compact(view_model({"Grid", "Snap"})));
}

TEST(MenuRefresh, rebuilds_only_when_the_model_text_changes) {
    fakes::TestApp t;
    t.app.refresh_menus();
    t.answer({{"model", json::parse(R"({"order": ["View"], "menus": []})")}});
    const auto* first = t.window.bar;

    // The same model with its members in another order is the same compact text.
    t.app.refresh_menus();
    t.answer({{"model", json::parse(R"({"menus": [], "order": ["View"]})")}});
    EXPECT_EQ(t.window.bar, first);
    EXPECT_EQ(t.window.menu_log, (std::vector<std::string>{"attach dark"}));

    t.app.refresh_menus();
    t.answer({{"model", view_model()}});
    EXPECT_NE(page_menus(t), "");
    EXPECT_EQ(t.window.menu_log,
              (std::vector<std::string>{"attach dark", "detach", "attach dark"}));

    // Unlike refresh_menus, this call rebuilds for an unchanged model too: one more detach and
    // attach take the log from three lines to five.
    t.app.refresh_menus_now();
    t.answer({{"model", view_model()}});
    EXPECT_EQ(t.window.menu_log.size(), 5u);
}

TEST(MenuRefresh, a_refresh_without_an_answer_keeps_the_old_bar) {
    fakes::TestApp t;
    t.app.refresh_menus();
    t.answer({{"model", view_model()}});
    const std::string before = bar(t);
    const auto log = t.window.menu_log;

    // refresh_menus_now would rebuild even for the same model, so an unchanged log shows that a
    // null answer, a failed question and a failed evaluation all leave the old bar untouched.
    // `log` is a copy, so later events cannot alter it.
    t.app.refresh_menus_now();
    t.answer(nullptr);
    t.app.refresh_menus_now();
    t.fail();
    t.webview.fail_eval = true;
    t.app.refresh_menus_now();

    EXPECT_EQ(bar(t), before);
    EXPECT_EQ(t.window.menu_log, log);
}

// A missing model is treated like a null one and gives the plain frame, while the answer's state
// is still stored, even for a command no entry has.
TEST(MenuRefresh, an_answer_without_a_model_builds_the_frame_alone) {
    fakes::TestApp t;
    t.app.refresh_menus();
    t.answer({{"state", {{"enabled", {{"Grid", false}}}}}});
    EXPECT_EQ(bar(t), on_desktop(empty_bar));
    EXPECT_EQ(t.app.menus.enabled, (std::map<std::string, bool>{{"Grid", false}}));
}

TEST(MenuRefresh, a_new_bar_takes_the_light_theme_only_for_exactly_light) {
    // The theme is set before the build because the bar is attached during it. The comparison
    // minds case, so "Light" gives dark.
    const std::pair<const char*, const char*> cases[] = {
        {"light", "attach light"}, {"Light", "attach dark"}, {"dark", "attach dark"}};
    for (auto& [theme, attached] : cases) {
        fakes::TestApp t;
        t.app.look.theme = theme;
        t.app.build_menus(nullptr);
        EXPECT_EQ(t.window.menu_log, (std::vector<std::string>{attached})) << theme;
    }
}

TEST(MenuAction, runs_the_action_of_the_current_bar_and_ignores_unknown_ids) {
    fakes::TestApp t;
    t.app.build_menus(view_model({"Grid"}));
    t.app.menu_action("m12");
    EXPECT_TRUE(fakes::asks_exactly(t.last_script(), page_api::Run{.command = "Grid"}))
        << t.last_script();

    // Ids restart with every build: the same id now names the new bar's item.
    t.app.build_menus(view_model({"Snap"}));
    t.app.menu_action("m12");
    EXPECT_TRUE(t.last_script().find("})(\"Snap\")") != std::string::npos) << t.last_script();

    const auto count = t.webview.scripts.size();
    // The bar holds m1 to m15, fourteen for the frame and one for Snap, so m0 and m16 lie just
    // outside. The other ids show that the match is whole and minds case.
    for (const char* id : {"m0", "m16", "", "M12", "12"})
        t.app.menu_action(id);
    EXPECT_EQ(t.webview.scripts.size(), count);
    EXPECT_TRUE(t.dialogs.messages.empty());
}

} // namespace

namespace {

TEST(MenuBar, revert_to_saved_is_enabled_only_while_the_document_has_a_file) {
    fakes::TestApp t;
    t.app.build_menus(nullptr);
    // Bound by reference, so after a rebuild the lambda below looks for the id of the new bar.
    const std::string& revert = t.app.menus.revert;
    ASSERT_EQ(t.app.menus.actions.at(revert), Action(actions::Revert{}));
    auto enabled = [&] {
        // The newline straight after the id tells the two states apart, since a disabled entry has
        // " (disabled)" in that place.
        return bar(t).find("Re&vert to Saved <" + revert + ">\n") != std::string::npos;
    };
    EXPECT_FALSE(enabled()) << "a scene that was never saved has nothing to revert to";
    const fs::path doc = t.dir / "Chair.quenvale";
    write(doc, "{}");
    t.app.set_current(doc, 1, "a", std::nullopt);
    EXPECT_TRUE(enabled()) << bar(t);
    // A rebuild keeps it, and the document losing its file disables it again.
    t.app.build_menus(nullptr);
    EXPECT_TRUE(enabled()) << bar(t);
    t.app.clear_current();
    EXPECT_FALSE(enabled()) << bar(t);
}

} // namespace

TEST(MenuLayout, the_bar_comes_from_the_values_it_is_given_alone) {
    // No App, no data folder, no system: what the bar shows is what these values say.
    const json model = {{"menus", {page_menu("View", {{"Grid"}})}}, {"order", {"View"}}};
    const std::vector<fs::path> recent = {fs::path("work") / "Chair.quenvale"};
    const std::map<std::string, bool> enabled = {{"Grid", false}};
    const std::map<std::string, bool> checked = {{"Grid", true}};
    struct Case {
        bool filed;
        bool updates;
        const char* revert;
        const char* check;
    };
    // The one recent document takes m2, where the frame has a line without an id, so later entries
    // move up by one: Revert is m6 instead of m5. Grid is then m13 and the update check m15.
    const Case cases[] = {
        {false, false, "  Re&vert to Saved <m6> (disabled)\n",
         "  Check for &Updates… <m15> (disabled)\n"},
        {true, true, "  Re&vert to Saved <m6>\n", "  Check for &Updates… <m15>\n"},
    };
    for (const Case& c : cases) {
        const menus::Inputs in{.model = model,
                               .recent = recent,
                               .companion = false,
                               .filed = c.filed,
                               .updates = c.updates,
                               .enabled = enabled,
                               .checked = checked};
        const menus::Layout laid = menus::layout(in);
        const std::string bar = fakes::MenuBar(laid.tree, nullptr).render();
        SCOPED_TRACE(bar);
        EXPECT_NE(bar.find("    Chair <m2>\n"), std::string::npos);
        EXPECT_NE(bar.find(c.revert), std::string::npos);
        EXPECT_NE(bar.find(c.check), std::string::npos);
        EXPECT_NE(bar.find("  [x] Grid <m13> (disabled)\n"), std::string::npos);
        EXPECT_EQ(laid.actions.at("m2"), Action{actions::Recent{0}});
        EXPECT_EQ(laid.revert, "m6");
        ASSERT_EQ(laid.items.at("Grid").size(), 1u);
        EXPECT_EQ(laid.items.at("Grid")[0].kind, Item::Kind::check);
        // The same values give the same bar again.
        EXPECT_EQ(fakes::MenuBar(menus::layout(in).tree, nullptr).render(), bar);
    }
}
