// The program as a Linux user meets it: the desktop's keys for quitting and closing, undo inside
// the page's text fields, Revert only for a saved scene, the download dialogs that say what they
// save and where it went, and the sample page's own manners (the hint on the empty canvas, a box
// where the user double-clicked, its OBJ export read back, Send to Vesker only with Vesker).

#include "choosing.h"
#include "harness.h"
#include "sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <tuple>

namespace e2e {
namespace {

using namespace sample;

// Where the sample page's pieces are in the 1440 × 900 window, below the menu bar and toolbar.
constexpr int scene_name_x = 1300, scene_name_y = 105; // the scene panel's name field
constexpr int canvas_top = 62;                         // the canvas starts under the toolbar
constexpr int toolbar_height = 37;                     // the page's toolbar, above the canvas

bool prompt(const json& e) {
    return dialog(e, "message");
}

// The boxes of the scene the page handed over for saving last.
json saved_boxes(Host& host) {
    json doc = json::parse(last_saved_text(host.entries()), nullptr, false);
    return doc.is_object() ? doc.value("boxes", json::array()) : json::array();
}

struct CloseKey {
    const char* name;
    const char* key;
    bool edited;
};

class DesktopClose : public ::testing::TestWithParam<CloseKey> {};

TEST_P(DesktopClose, ctrl_q_and_ctrl_w_close_the_window_through_the_close_request) {
    const CloseKey& c = GetParam();
    Host host(sample_page, {.answers = {{{"message", "Cancel"}}, {{"message", "Don't Save"}}}});
    wait_ready(host);
    if (c.edited) {
        add_first_box(host, "*Untitled - Quenvale");
        // The question about unsaved changes comes first; Cancel keeps the window.
        host.keys({c.key});
        host.wait_count(prompt, 1, "the save prompt");
        EXPECT_EQ(host.wait_exit(500ms), std::nullopt) << "closed on Cancel";
        host.keys({c.key});
        host.wait_count(prompt, 2, "the save prompt again");
    } else {
        wait_title(host, "Untitled - Quenvale");
        host.keys({c.key});
    }
    EXPECT_EQ(host.wait_exit(), std::optional<int>(0));
    EXPECT_EQ(count(host.entries(), prompt), c.edited ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Keys, DesktopClose,
                         ::testing::Values(CloseKey{"quit_edited", "ctrl+q", true},
                                           CloseKey{"close_edited", "ctrl+w", true},
                                           CloseKey{"quit", "ctrl+q", false},
                                           CloseKey{"close", "ctrl+w", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopKeys, undo_and_redo_keys_work_inside_the_pages_text_fields) {
    Host host(sample_page);
    wait_ready(host);
    wait_title(host, "Untitled - Quenvale");
    placed_below_bar(host); // the field's window point is measured with the bar above the page
    // Ctrl+Z takes back what was typed, Ctrl+Y and Shift+Ctrl+Z bring back what was undone;
    // Return commits the field as the scene's name, which the window then shows. A click that
    // reaches the page before it is ready to take it leaves the keys with the canvas, where
    // they change nothing; the user then clicks again.
    for (int attempt = 0; attempt < 3 && last_title(host.entries()) != "*Chair - Quenvale";
         ++attempt) {
        host.click_at(scene_name_x, scene_name_y);
        host.keys({"a", "b", "ctrl+z", "C", "h", "a", "i", "r", "Return"});
        for (auto until = std::chrono::steady_clock::now() + 4s;
             std::chrono::steady_clock::now() < until &&
             last_title(host.entries()) != "*Chair - Quenvale";)
            std::this_thread::sleep_for(100ms);
    }
    wait_title(host, "*Chair - Quenvale");
    host.click_at(scene_name_x, scene_name_y);
    host.keys({"End", "X", "ctrl+z", "ctrl+y", "Y", "ctrl+z", "ctrl+shift+z", "Return"});
    wait_title(host, "*ChairXY - Quenvale");
}

TEST(RevertToSaved, is_disabled_until_the_scene_has_a_file) {
    Folder docs;
    const fs::path file = docs / "Scene.quenvale";
    Host host(sample_page, {.answers = {{{"save", file.string()}}}});
    wait_ready(host);
    const json revert = node_at(attached_bar(host), {"&File", "Re&vert to Saved"});
    ASSERT_TRUE(revert.is_object());
    EXPECT_FALSE(enabled_now(host.entries(), revert)) << "enabled for a scene never saved";
    host.keys({"ctrl+s"});
    wait_title(host, "Scene - Quenvale");
    host.wait_until(
        [](const std::vector<json>& log) {
            return enabled_in_newest_bar(log, {"&File", "Re&vert to Saved"});
        },
        "Revert to Saved enabled once the scene has a file");
}

TEST(DownloadDialogs,
     say_what_they_save_start_where_that_kind_went_last_and_the_page_hears_the_end) {
    Folder pictures;
    const fs::path first = pictures / "first.png";
    Host host(sample_page, {.answers = {{{"save", first.string()}}, {{"save", nullptr}}}});
    wait_ready(host);
    for (int round = 0; round < 2; ++round) {
        const std::size_t mark = host.entries().size();
        choose(host, {"&File", "Save Picture…"});
        const json asked = first_after(
            host, mark, [](const json& e) { return dialog(e, "save"); }, "the picture's dialog");
        EXPECT_EQ(asked.value("title", ""), "Save Picture");
        EXPECT_EQ(asked.value("proposed", ""), "Untitled.png");
        if (round == 0)
            EXPECT_TRUE(asked["folder"].is_null()) << "no picture was saved before";
        else
            EXPECT_EQ(asked.value("folder", ""), pictures.path().string());
        // Saved the first time, cancelled the second: the page hears which.
        const json told = first_after(
            host, mark,
            [](const json& e) { return evaluated(e, "quenvaleHost.downloadFinished(args)"); },
            "the page told how the download ended");
        const std::string expected = round == 0
                                         ? R"({"cancelled":false,"name":"first.png","ok":true})"
                                         : R"({"cancelled":true,"name":"","ok":false})";
        EXPECT_NE(told.value("script", "").find(expected), std::string::npos) << told;
    }
    EXPECT_TRUE(read_file(first).starts_with("\x89PNG\r\n\x1a\n"));
}

// The number of shades in the middle of the canvas, where the hint is, once the engine's frames
// show `wanted` (text: many shades; the bare grid: a few). The engine paints late on a busy
// machine, so pictures are taken until they show it.
bool hint_shows(Host& host, bool wanted) {
    const fs::path shot = host.dir() / "canvas.png";
    for (auto deadline = std::chrono::steady_clock::now() + 40s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(300ms)) {
        host.screenshot(shot);
        const std::size_t shades = colours(shot, 380, 420, 420, 60);
        // One shade is a frame the engine has not painted yet.
        if (shades > 1 && (shades > 12) == wanted) return true;
    }
    return false;
}

TEST(SamplePage, the_empty_canvas_says_how_to_add_a_box_until_it_has_one) {
    Host host(sample_page);
    wait_ready(host);
    EXPECT_TRUE(hint_shows(host, true)) << "no hint on the empty canvas";
    add_first_box(host, "*Untitled - Quenvale");
    EXPECT_TRUE(hint_shows(host, false)) << "the hint stayed with a box on the canvas";
}

TEST(SamplePage, a_double_click_on_the_canvas_adds_a_box_where_it_was) {
    Folder docs;
    Host host(sample_page, {.answers = {{{"save", (docs / "Boxes.quenvale").string()}}}});
    wait_ready(host);
    wait_title(host, "Untitled - Quenvale");
    // The menu bar takes its place above the page once the page has booted, and the page moves
    // down with it: clicks wait until it has, and the page then begins at the window's left edge
    // under the bar, where the canvas's place below was measured.
    const json view = placed_below_bar(host);
    ASSERT_EQ(view[0], 0) << view;
    ASSERT_EQ(view[1], canvas_top - toolbar_height) << view;
    // Double-clicks at a point and waits until the page reports the box it added.
    auto add_at = [&](int x, int y) {
        const std::size_t mark = host.entries().size();
        host.click_at(x, y, 2);
        first_after(
            host, mark,
            [](const json& e) {
                json st = state_of(e);
                return st.is_object() && st["enabled"].value("Delete", false);
            },
            "a box added by the double-click");
    };
    add_at(600, 500);
    host.keys({"ctrl+z"});
    wait_title(host, "Untitled - Quenvale");
    add_at(200, 250);
    host.keys({"Escape"});
    add_at(900, 700);
    host.keys({"ctrl+s"});
    wait_title(host, "Boxes - Quenvale");
    const json boxes = saved_boxes(host);
    ASSERT_EQ(boxes.size(), 2u) << boxes;
    // The box's front face is centred where the user clicked, in the canvas's own units: the
    // canvas begins at the window's left edge and a little below its top.
    auto centre = [&](std::size_t i, const char* at, const char* size) {
        return boxes[i].value(at, 0.0) + boxes[i].value(size, 0.0) / 2;
    };
    EXPECT_NEAR(centre(0, "x", "w"), 200, 3) << boxes;
    EXPECT_NEAR(centre(1, "x", "w"), 900, 3) << boxes;
    EXPECT_NEAR(centre(0, "y", "h"), 250 - canvas_top, 4) << boxes;
    EXPECT_NEAR(centre(1, "y", "h") - centre(0, "y", "h"), 450, 3) << boxes;
}

// An OBJ file as the page's Export OBJ Bundle writes it: one object of eight corners per box, a
// hundred editor units to the model unit, the floor's y as z, the box's colour in a comment.
std::string page_obj(const std::vector<json>& boxes) {
    std::string obj = "# Warehouse\nmtllib Warehouse.mtl\n";
    int v = 0;
    auto n = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", value * 0.01);
        return std::string(text);
    };
    for (const json& b : boxes) {
        std::string name = b["name"];
        std::replace(name.begin(), name.end(), ' ', '_');
        obj += "o " + name + "\n# color " + b["color"].get<std::string>() + "\nusemtl colour0\n";
        const double x = b["x"], y = b["y"], w = b["w"], h = b["h"], d = b["d"];
        for (auto [cx, cy, cz] : std::vector<std::tuple<double, double, double>>{{x, 0, y},
                                                                                 {x + w, 0, y},
                                                                                 {x + w, 0, y + h},
                                                                                 {x, 0, y + h},
                                                                                 {x, d, y},
                                                                                 {x + w, d, y},
                                                                                 {x + w, d, y + h},
                                                                                 {x, d, y + h}})
            obj += "v " + n(cx) + " " + n(cy) + " " + n(cz) + "\n";
        obj += "f " + std::to_string(v + 1) + " " + std::to_string(v + 2) + " " +
               std::to_string(v + 3) + " " + std::to_string(v + 4) + "\n";
        v += 8;
    }
    return obj;
}

TEST(SamplePage, import_reads_the_pages_own_obj_export_and_says_it_reads_nothing_else) {
    Folder docs;
    const std::vector<json> expected = {{{"name", "Shelf A"},
                                         {"x", 120},
                                         {"y", 160},
                                         {"w", 260},
                                         {"h", 90},
                                         {"d", 70},
                                         {"color", "#4f8fd9"}},
                                        {{"name", "Crate"},
                                         {"x", 480},
                                         {"y", 220},
                                         {"w", 110},
                                         {"h", 110},
                                         {"d", 110},
                                         {"color", "#d9824f"}}};
    const fs::path obj = docs / "Warehouse.obj";
    write_file(obj, page_obj(expected));
    write_file(docs / "Part.stl", "solid part\nendsolid part\n");
    Host host(sample_page, {.answers = {{{"open", obj.string()}},
                                        {{"save", (docs / "Again.quenvale").string()}},
                                        {{"open", (docs / "Part.stl").string()}}}});
    wait_ready(host);
    wait_title(host, "Untitled - Quenvale");
    // Imported into the scene, which is then saved to see what it holds.
    host.keys({"ctrl+shift+i"});
    wait_title(host, "*Untitled - Quenvale");
    host.keys({"ctrl+s"});
    wait_title(host, "Again - Quenvale");
    const json boxes = saved_boxes(host);
    ASSERT_EQ(boxes.size(), 2u) << boxes;
    for (std::size_t i = 0; i < 2; ++i) {
        for (const char* member : {"name", "x", "y", "w", "h", "d", "color"})
            EXPECT_EQ(boxes[i][member], expected[i][member]) << member << " of " << boxes[i];
    }

    // Anything else is refused, with the reason the user reads.
    const std::size_t mark = host.entries().size();
    host.keys({"ctrl+shift+i"});
    const json answered = first_after(
        host, mark,
        [](const json& e) {
            json m = message_of(e);
            return m.is_object() && m.value("kind", "") == "hostReply" && m["v"].is_string() &&
                   m["v"].get<std::string>().starts_with("not opened");
        },
        "the page's answer to the STL file");
    EXPECT_EQ(message_of(answered)["v"],
              "not opened: this editor reads only its own scenes (.quenvale) and the OBJ files "
              "it exports");
}

TEST(SamplePage, send_to_vesker_is_disabled_while_vesker_is_not_installed) {
    Host host(sample_page);
    wait_ready(host);
    add_first_box(host, "*Untitled - Quenvale");
    host.wait_until(
        [](const std::vector<json>& log) {
            for (auto it = log.rbegin(); it != log.rend(); ++it)
                if (json st = state_of(*it); st.is_object())
                    return st["enabled"].value("Delete", false) &&
                           !st["enabled"].value("VeskerApp", true);
            return false;
        },
        "a scene with a box whose Send to Vesker is disabled");
}

} // namespace
} // namespace e2e
