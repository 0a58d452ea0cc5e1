// The program on the sample editor page it ships with: booting, the menu bar built from the
// page's model, opening the document named on the command line, and closing with and without
// unsaved changes. Only the person is scripted: keys, the close request and dialog answers.

#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

// A small scene in the sample page's format.
const std::string warehouse = R"({"format":"quenvale-scene","version":1,
 "id":"3f2c1d9e-8b7a-4c6d-9e0f-1a2b3c4d5e6f","title":"Warehouse","boxes":[
  {"name":"Shelf","x":120,"y":160,"w":260,"h":90,"d":70,"color":"#4f8fd9"},
  {"name":"Crate","x":480,"y":220,"w":110,"h":110,"d":110,"color":"#d9824f"}]})";

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool attached(const json& e) {
    return is(e, "menu") && e.value("call", "") == "attach";
}

bool prompt(const json& e) {
    return is(e, "dialog") && e.value("kind", "") == "message";
}

// Waits until the window's title is `wanted`; returns the last title seen.
std::string title_becomes(Host& host, const std::string& wanted) {
    std::string title;
    for (auto deadline = std::chrono::steady_clock::now() + patience;
         std::chrono::steady_clock::now() < deadline;) {
        title = host.title();
        if (title == wanted) break;
        std::this_thread::sleep_for(50ms);
    }
    return title;
}

std::vector<std::string> top_labels(const json& bar) {
    std::vector<std::string> labels;
    for (const json& menu : bar["tree"]["children"])
        labels.push_back(menu.value("label", ""));
    return labels;
}

TEST(Sample, boots_and_shows_the_menu_bar_built_from_its_model_above_the_drawn_page) {
    Host host(sample_page);
    json bar = host.wait_for([](const json& e) { return is(e, "menu-bar"); }, "menu bar");
    auto labels = top_labels(bar);
    ASSERT_GE(labels.size(), 3u);
    EXPECT_EQ(labels.front(), "&File");
    EXPECT_EQ(labels[1], "&Edit");
    EXPECT_EQ(labels.back(), "&Help");
    host.wait_for(attached, "the menu bar on the window");

    // The page draws after it has booted, and the engine shows its first frame a little later
    // still; a picture taken then shows both the bar (text on the strip at the top) and the page
    // below it, not one flat colour.
    const fs::path shot = host.dir() / "window.png";
    std::size_t bar_colours = 0, page_colours = 0;
    for (auto deadline = std::chrono::steady_clock::now() + patience;
         std::chrono::steady_clock::now() < deadline && (bar_colours <= 20 || page_colours <= 20);
         std::this_thread::sleep_for(200ms)) {
        host.screenshot(shot);
        bar_colours = colours(shot, 0, 0, 1440, 24);
        page_colours = colours(shot, 0, 30, 1440, 860);
    }
    EXPECT_GT(bar_colours, 20u) << "no menu bar at the top of " << shot;
    EXPECT_GT(page_colours, 20u) << "no page under the bar in " << shot;
}

TEST(Sample, opens_the_document_named_on_the_command_line_and_titles_the_window_with_it) {
    Host host(sample_page, {.answers = {},
                            .args = {"Warehouse.quenvale"},
                            .files = {{"Warehouse.quenvale", warehouse}}});
    EXPECT_EQ(title_becomes(host, "Warehouse - Quenvale"), "Warehouse - Quenvale");
}

TEST(Sample, a_menu_chosen_with_its_mnemonics_runs_the_hosts_command) {
    // Alt+F opens "&File", then O chooses "&Open…": the open dialog, cancelled here.
    Host host(sample_page, {.answers = {{{"open", nullptr}}}, .args = {}, .files = {}});
    host.wait_for(attached, "the menu bar on the window");
    host.keys({"alt+f", "o"});
    json chosen =
        host.wait_for([](const json& e) { return is(e, "menu-chosen"); }, "a chosen item");
    json dialog = host.wait_for(
        [](const json& e) { return is(e, "dialog") && e.value("kind", "") == "open"; },
        "the open dialog");
    EXPECT_TRUE(dialog.value("owned", false));
    EXPECT_FALSE(dialog["filters"].empty());
    EXPECT_FALSE(chosen.value("id", "").empty());
}

struct CloseCase {
    const char* name;
    std::vector<json> answers; // to the save prompt, one per close request
    int requests;
    bool file_changed;
};

class SampleClosing : public ::testing::TestWithParam<CloseCase> {};

TEST_P(SampleClosing, a_close_request_with_unsaved_changes_asks_before_the_window_goes) {
    const CloseCase& c = GetParam();
    Host host(sample_page, {.answers = c.answers,
                            .args = {"Warehouse.quenvale"},
                            .files = {{"Warehouse.quenvale", warehouse}}});
    ASSERT_EQ(title_becomes(host, "Warehouse - Quenvale"), "Warehouse - Quenvale");
    // Select every box and duplicate them, with the page's own keys.
    host.keys({"ctrl+a", "ctrl+d"});
    ASSERT_EQ(title_becomes(host, "*Warehouse - Quenvale"), "*Warehouse - Quenvale");

    for (int i = 1; i <= c.requests; ++i) {
        host.request_close();
        host.wait_count(prompt, static_cast<std::size_t>(i), "the save prompt");
        if (i < c.requests) {
            EXPECT_EQ(host.wait_exit(500ms), std::nullopt) << "closed on Cancel";
        }
    }
    json asked = host.wait_for(prompt, "the save prompt");
    EXPECT_EQ(asked.value("text", ""), "Do you want to save the changes to “Warehouse”?");
    EXPECT_EQ(asked["buttons"], json::array({"Save", "Don't Save", "Cancel"}));
    EXPECT_EQ(host.wait_exit(), std::optional<int>(0));

    const std::string now = read(host.dir() / "Warehouse.quenvale");
    EXPECT_EQ(now != warehouse, c.file_changed);
    if (c.file_changed) {
        // The page's own text, with its preview picture and the duplicated boxes.
        EXPECT_NE(now.find("\"thumb\": \"data:image/png;base64,"), std::string::npos);
        EXPECT_NE(now.find("\"Crate"), now.rfind("\"Crate"));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, SampleClosing,
                         ::testing::Values(CloseCase{"cancel_then_discard",
                                                     {{{"message", "Cancel"}},
                                                      {{"message", "Don't Save"}}},
                                                     2,
                                                     false},
                                           CloseCase{"save", {{{"message", "Save"}}}, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
