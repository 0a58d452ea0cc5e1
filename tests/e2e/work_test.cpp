// Work that comes back, and the names it comes back under: the sample page keeps the user's work
// for the next start, "Don't Save" lets it go, a crash does not, and work of a saved scene comes
// back as that scene, with its file. The window's title names the scene as the page's scene panel
// does. Real keys, real close requests, a real kill; the next start is a second host on what the
// first one left behind.

#include "choosing.h"
#include "harness.h"
#include "sample.h"

#include <gtest/gtest.h>

#include <thread>

namespace e2e {
namespace {

using namespace sample;

const std::string warehouse = R"({"format":"quenvale-scene","version":1,
 "id":"3f2c1d9e-8b7a-4c6d-9e0f-1a2b3c4d5e6f","title":"Warehouse","boxes":[
  {"name":"Shelf","x":120,"y":160,"w":260,"h":90,"d":70,"color":"#4f8fd9"},
  {"name":"Crate","x":480,"y":220,"w":110,"h":110,"d":110,"color":"#d9824f"}]})";

// Copies what a launch leaves behind (its settings and the engine's storage) into the folder of
// the next one, as if the same user started the program again.
std::function<void(const fs::path&)> carry_over(const fs::path& earlier) {
    return [earlier](const fs::path& dir) {
        for (const char* sub : {"config", "data"})
            fs::copy(earlier / sub, dir / sub,
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    };
}

// The page's newest state report once it has finished restoring.
json settled_state(Host& host) {
    wait_ready(host);
    json last;
    for (const json& e : host.entries())
        if (json st = state_of(e); st.is_object()) last = st;
    return last;
}

bool has_boxes(const json& state) {
    return state.is_object() && state["enabled"].value("SelectAllBoxes", false);
}

// Ends the program the way a crash would, once the page's kept work is on disk. The page keeps
// every change as it is made; the engine writes its storage down a moment later, as it has by the
// time anything crashes in practice.
void kill_once_written(Host& host) {
    std::this_thread::sleep_for(1500ms);
    host.kill();
}

// Edits the open Warehouse scene with the page's own keys: every box selected and duplicated.
void edit_warehouse(Host& host) {
    wait_title(host, "Warehouse - Quenvale");
    host.keys({"ctrl+a", "ctrl+d"});
    wait_title(host, "*Warehouse - Quenvale");
}

struct EndCase {
    const char* name;
    bool dont_save; // else the program is killed
};

class KeptWorkEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(KeptWorkEnd, dont_save_lets_the_work_go_and_a_kill_does_not) {
    const EndCase& c = GetParam();
    Host first(sample_page, {.answers = {{{"message", "Don't Save"}}}});
    wait_ready(first);
    add_first_box(first, "*Untitled - Quenvale");
    if (c.dont_save) {
        first.request_close();
        ASSERT_EQ(first.wait_exit(), std::optional<int>(0));
    } else {
        kill_once_written(first);
    }

    Host second(sample_page, {}, carry_over(first.dir()));
    const json state = settled_state(second);
    if (c.dont_save) {
        // No trace: no box, nothing edited, nothing put aside for later.
        EXPECT_FALSE(has_boxes(state)) << state;
        EXPECT_FALSE(state["identity"].value("edited", true)) << state;
        EXPECT_FALSE(state["enabled"].value("RestoreAside", true)) << state;
        wait_title(second, "Untitled - Quenvale");
    } else {
        EXPECT_TRUE(has_boxes(state)) << state;
        wait_title(second, "*Untitled - Quenvale");
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, KeptWorkEnd,
                         ::testing::Values(EndCase{"dont_save", true}, EndCase{"killed", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeptWork, work_of_a_saved_scene_comes_back_as_that_scene_and_saves_to_its_file) {
    Folder docs;
    const fs::path file = docs / "Warehouse.quenvale";
    write_file(file, warehouse);
    Host first(sample_page, {.args = {file.string()}});
    edit_warehouse(first);
    kill_once_written(first);

    Host second(sample_page, {}, carry_over(first.dir()));
    wait_title(second, "*Warehouse - Quenvale");
    // Ctrl+S writes to the file it came from, without asking where.
    second.keys({"ctrl+s"});
    wait_title(second, "Warehouse - Quenvale");
    const auto log = second.entries();
    EXPECT_EQ(count(log, [](const json& e) { return dialog(e, "save"); }), 0u);
    EXPECT_EQ(read_file(file), last_saved_text(log));
    EXPECT_NE(read_file(file).find("\"Crate"), read_file(file).rfind("\"Crate"))
        << "the duplicated boxes are in the file";
}

TEST(KeptWork, a_change_on_disk_while_the_work_was_kept_is_asked_about_before_saving) {
    Folder docs;
    const fs::path file = docs / "Warehouse.quenvale";
    write_file(file, warehouse);
    Host first(sample_page, {.args = {file.string()}});
    edit_warehouse(first);
    kill_once_written(first);
    // Another program writes the file meanwhile.
    write_file(file, warehouse + "\n");
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::hours(1));

    Host second(sample_page, {.answers = {{{"message", "Cancel"}}}}, carry_over(first.dir()));
    wait_title(second, "*Warehouse - Quenvale");
    second.keys({"ctrl+s"});
    const json asked = second.wait_for([](const json& e) { return dialog(e, "message"); },
                                       "the question about the other program's change");
    EXPECT_EQ(asked.value("text", ""),
              "“Warehouse.quenvale” was changed by another application since you opened it."
              "\n\nSaving here replaces those changes.");
    EXPECT_EQ(read_file(file), warehouse + "\n") << "Cancel writes nothing";
}

TEST(KeptWork, a_put_aside_scene_comes_back_with_its_file) {
    Folder docs;
    const fs::path file = docs / "Warehouse.quenvale";
    write_file(file, warehouse);
    Host host(sample_page, {.args = {file.string()}});
    edit_warehouse(host);
    // New puts the edited scene aside; the window names the new scene as the page does.
    host.keys({"ctrl+n"});
    wait_title(host, "Untitled - Quenvale");
    attached_bar(host);
    host.wait_until(
        [](const std::vector<json>& log) {
            return enabled_in_newest_bar(log, {"&File", "Restore Put-Aside Scene"});
        },
        "Restore Put-Aside Scene enabled");
    choose(host, {"&File", "Restore Put-Aside Scene"});
    wait_title(host, "*Warehouse - Quenvale");
    host.keys({"ctrl+s"});
    wait_title(host, "Warehouse - Quenvale");
    EXPECT_EQ(count(host.entries(), [](const json& e) { return dialog(e, "save"); }), 0u);
    EXPECT_EQ(read_file(file), last_saved_text(host.entries()));
}

// Two scenes put aside one after the other: neither takes the other's place, the menu brings back
// each in turn, and the banner that told of the put-aside work goes once it is back.
TEST(KeptWork, every_put_aside_scene_comes_back_in_turn_and_the_banner_goes_with_the_restore) {
    Folder docs;
    const fs::path file = docs / "Warehouse.quenvale";
    write_file(file, warehouse);
    Host host(sample_page, {.args = {file.string()}}, add_shown_probe);
    edit_warehouse(host);
    attached_bar(host);
    host.keys({"ctrl+n"});
    wait_title(host, "Untitled - Quenvale");
    wait_shown(host, [](const json& s) { return contains(s, "banner", "It was put aside:"); },
               "the banner about the Warehouse put aside");
    // A box in the new scene, then New again: a second scene goes aside beside the first.
    choose(host, {"&Tools", "Add Box"});
    wait_title(host, "*Untitled - Quenvale");
    host.keys({"ctrl+n"});
    wait_title(host, "Untitled - Quenvale");
    wait_shown(host,
               [](const json& s) { return contains(s, "banner", "put aside with 1 other scene"); },
               "the banner about two scenes put aside");

    const auto restore = [&host] {
        host.wait_until(
            [](const std::vector<json>& log) {
                return enabled_in_newest_bar(log, {"&File", "Restore Put-Aside Scene"});
            },
            "Restore Put-Aside Scene enabled");
        choose(host, {"&File", "Restore Put-Aside Scene"});
    };
    // The newest first; the empty scene it replaces has nothing to put aside.
    restore();
    wait_title(host, "*Untitled - Quenvale");
    const json first = wait_shown(
        host, [](const json& s) { return contains(s, "status", "Brought back “Untitled”."); },
        "the status line about the restored scene");
    EXPECT_EQ(first.value("banner", "?"), "") << "the banner still tells of the restored work";
    EXPECT_TRUE(contains(first, "status", "1 more scene is put aside.")) << first;

    // Then the Warehouse; the edited scene it replaces goes aside in its turn.
    restore();
    wait_title(host, "*Warehouse - Quenvale");
    const json second = wait_shown(
        host,
        [](const json& s) { return contains(s, "status", "Brought back “Warehouse.quenvale”."); },
        "the status line about the restored Warehouse");
    EXPECT_TRUE(contains(second, "banner", "It was put aside:")) << second;
    host.keys({"ctrl+s"});
    wait_title(host, "Warehouse - Quenvale");
    EXPECT_EQ(read_file(file), last_saved_text(host.entries()));
    EXPECT_NE(read_file(file).find("\"Crate"), read_file(file).rfind("\"Crate"))
        << "the Warehouse came back with its edits";

    // And the scene with the box once more: nothing was lost on the way round.
    restore();
    wait_title(host, "*Untitled - Quenvale");
}

// What the status line says of one document goes with it: "Saved …" is not left standing over the
// next one.
TEST(Status, a_new_scene_clears_what_the_line_said_of_the_one_before) {
    Folder docs;
    const fs::path file = docs / "Boxes.quenvale";
    Host host(sample_page, {.answers = {{{"save", file.string()}}}}, add_shown_probe);
    wait_ready(host);
    add_first_box(host, "*Untitled - Quenvale");
    host.keys({"ctrl+s"});
    wait_title(host, "Boxes - Quenvale");
    wait_shown(host, [](const json& s) { return contains(s, "status", "Saved 1 box to"); },
               "the status line about the save");
    host.keys({"ctrl+n"});
    wait_title(host, "Untitled - Quenvale");
    wait_shown(host, [](const json& s) { return s.value("status", "?").empty(); },
               "the status line cleared by New");
}

TEST(Title, names_the_scene_as_its_panel_does_after_new_and_after_undoing_back_to_empty) {
    Folder docs;
    const fs::path file = docs / "Warehouse.quenvale";
    write_file(file, warehouse);
    Host host(sample_page, {.args = {file.string()}});
    wait_title(host, "Warehouse - Quenvale");
    // The Warehouse is not edited, so New replaces it without putting anything aside.
    host.keys({"ctrl+n"});
    wait_title(host, "Untitled - Quenvale");
    // A box does not name the scene, and undoing it leaves the empty, untitled scene.
    add_first_box(host, "*Untitled - Quenvale");
    host.keys({"ctrl+z"});
    wait_title(host, "Untitled - Quenvale");
    for (const json& e : host.entries()) {
        if (is(e, "title")) {
            EXPECT_EQ(e.value("text", "").find("Box"), std::string::npos) << e.dump();
        }
    }
}

} // namespace
} // namespace e2e
