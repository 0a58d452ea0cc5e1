/*
 * Drives the fake app through page key messages, actions given straight to `act`, and menu ids,
 * then looks at what came out: scripts sent to the webview, dialogs asked for, the quit flag and
 * the document record. A script is a question to the page, so a test that needs the command to go
 * further feeds a reply with `answer`. Tables of cases build a new TestApp per row, because the
 * recorded scripts and dialogs pile up and the counts expect a fresh start.
 */
#include "support/fakes.h"
#include "support/files.h"

#include "build_config.h"
#include "conventions.h"
#include "documents/documents.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using test_files::write;

// Takes json rather than a string so that malformed chords travel the same route as real ones:
// "Ctrl+S" is sent as {"chord":"Ctrl+S","kind":"key"}, and 5 or null goes in the same place.
void press(fakes::TestApp& t, const json& chord) {
    t.app.page_message(json{{"kind", "key"}, {"chord", chord}}.dump());
}

// Covers scripts, the three kinds of dialog and quitting. It does not look at the queue of
// documents waiting to open, so a test about opening has to check that itself.
bool nothing_happened(const fakes::TestApp& t) {
    return t.webview.scripts.empty() && t.dialogs.messages.empty() && t.dialogs.opens.empty() &&
           t.dialogs.saves.empty() && !t.app.quit;
}

TEST(Chords, page_side_chords_run_their_scripts) {
    struct Case {
        const char* chord;
        // A predicate, so that a row can compare the whole question, command included, or just its
        // kind where there is no command to compare.
        std::function<bool(const std::string&)> asks;
    };
    const auto runs = [](const char* command) {
        return [command](const std::string& script) {
            return fakes::asks_exactly(script, page_api::Run{.command = command});
        };
    };
    const Case cases[] = {
        {"Ctrl+N", runs("New")},
        {"Ctrl+Shift+E", runs("Save")},
        // The chord does not ask whether the companion is installed; the page decides.
        {"Ctrl+Shift+R", runs("VeskerApp")},
        {"Ctrl+Comma", runs("prefs")},
        {"F1", [](const std::string& s) { return fakes::asks<page_api::OpenHelp>(s); }},
        {"Ctrl+Shift+A", [](const std::string& s) { return fakes::asks<page_api::Deselect>(s); }},
    };
    for (const Case& c : cases) {
        fakes::TestApp t;
        // Ctrl+Comma has no command of its own; it runs the one named by the model, here "prefs".
        t.app.build_menus({{"settings", "prefs"}});
        press(t, c.chord);
        ASSERT_EQ(t.webview.scripts.size(), 1u) << c.chord;
        EXPECT_TRUE(c.asks(t.last_script())) << c.chord << "\n" << t.last_script();
        EXPECT_TRUE(t.dialogs.messages.empty() && t.dialogs.opens.empty()) << c.chord;
    }
}

TEST(Chords, the_desktops_own_chords_close_the_window_through_the_close_request) {
    // Takes the chords from the desktop's own table, so the test follows whichever conventions the
    // build uses.
    for (const auto& [chord, command] : conventions::desktop().chords) {
        fakes::TestApp t;
        press(t, std::string(chord));
        ASSERT_EQ(t.webview.scripts.size(), 1u) << chord;
        EXPECT_TRUE(fakes::asks<page_api::IsEdited>(t.last_script())) << chord;
        // False means the page holds no unsaved edits, so the close can go on to quit.
        t.answer(false);
        EXPECT_TRUE(t.app.quit) << chord;
    }
}

TEST(Chords, ignores_chords_outside_the_table_and_settings_without_a_command) {
    // Matching is exact in letter case, modifier order and spacing: "Shift+Ctrl+S" and "Ctrl+Comma
    // " with its trailing space both miss. Values that are not strings must be passed over too.
    const json chords[] = {"ctrl+n",       "CTRL+S",
                           "Ctrl+s",       "Ctrl+Shift+N",
                           "Shift+Ctrl+S", "Ctrl+Comma ",
                           "Ctrl+,",       "",
                           "f1",           5,
                           nullptr,        json::array({"Ctrl+S"})};
    for (const json& chord : chords) {
        fakes::TestApp t;
        // With a settings command in place, the misspelt comma chords can fail only for their
        // spelling.
        t.app.build_menus({{"settings", "prefs"}});
        press(t, chord);
        EXPECT_TRUE(nothing_happened(t)) << chord;
    }

    // Ctrl+Comma follows the last model's settings command: a model without one makes it inert.
    fakes::TestApp t;
    press(t, "Ctrl+Comma");
    t.app.build_menus({{"settings", "prefs"}});
    // A command that is not a string counts as none, and it must also clear the "prefs" left by
    // the model before.
    t.app.build_menus({{"settings", 5}});
    press(t, "Ctrl+Comma");
    t.app.page_message(R"({"kind":"key"})");
    EXPECT_TRUE(nothing_happened(t));
}

TEST(Commands, editing_commands_go_to_the_focused_field_or_to_the_page) {
    struct Case {
        Action action;
        std::string body; // of the question asked
    };
    // The clipboard rows carry two spellings: lower case "copy" for the focused field, and the
    // action's own 'Copy' for the page's command. Deselect and Help have no field variant and are
    // put to the page directly.
    const Case cases[] = {
        {actions::Undo{},
         page_api::Edit{.command = "undo", .page_call = "quenvaleHost.undo()"}.body()},
        {actions::Redo{},
         page_api::Edit{.command = "redo", .page_call = "quenvaleHost.redo()"}.body()},
        {actions::Clipboard{"Copy"},
         page_api::Edit{.command = "copy", .page_call = "quenvaleHost.run('Copy')"}.body()},
        {actions::Clipboard{"Paste"},
         page_api::Edit{.command = "paste", .page_call = "quenvaleHost.run('Paste')"}.body()},
        {actions::Delete{},
         page_api::Edit{.command = "delete", .page_call = "quenvaleHost.deleteSelected()"}.body()},
        {actions::SelectAll{},
         page_api::Edit{.command = "selectAll", .page_call = "quenvaleHost.selectAll()"}.body()},
        {actions::Deselect{}, page_api::Deselect{}.body()},
        {actions::Help{}, page_api::OpenHelp{}.body()},
    };
    for (const Case& c : cases) {
        fakes::TestApp t;
        t.app.act(c.action);
        ASSERT_EQ(t.webview.scripts.size(), 1u) << c.body;
        EXPECT_TRUE(fakes::asks_body(t.last_script(), c.body)) << t.last_script();
        EXPECT_TRUE(t.last_script().ends_with("\n})(null))")) << t.last_script();
    }
}

TEST(Commands, cut_chosen_from_the_edit_menu_cuts_from_the_field_or_runs_the_pages_cut) {
    fakes::TestApp t;
    t.app.build_menus(
        {{"menus", {{{"title", "Edit"}, {"sections", {{{{"cmd", "Cut"}, {"label", "Cut"}}}}}}}}});
    const std::string rendering = t.window.bar->render();
    // Confirms that m9 is Cut before the id is used, so a shift in the numbering fails here
    // instead of choosing another entry.
    ASSERT_NE(rendering.find("  Cu&t <m9> Ctrl+X\n"), std::string::npos) << rendering;
    t.app.menu_action("m9");
    EXPECT_TRUE(fakes::asks_exactly(
        t.last_script(), page_api::Edit{.command = "cut", .page_call = "quenvaleHost.run('Cut')"}))
        << t.last_script();
    // Whichever way the page went, its answer ends the command.
    t.answer("field");
    EXPECT_TRUE(t.app.conversations.empty());
}

TEST(Commands, about_shows_the_version_and_web_address_in_an_information_box) {
    fakes::TestApp t;
    // Queued before the action that shows the box; nullopt is a box closed without a button.
    t.dialogs.message_answers.push_back(std::nullopt);
    t.app.act(actions::About{});
    ASSERT_EQ(t.dialogs.messages.size(), 1u);
    const auto& box = t.dialogs.messages[0];
    EXPECT_TRUE(box.owned);
    EXPECT_EQ(box.title, "About Quenvale");
    EXPECT_EQ(box.text, std::string("Quenvale 1.2.3\n\n") + build::web_address);
    EXPECT_EQ(box.level, platform::Level::info);
    EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(t.webview.scripts.empty());
}

TEST(Commands, revert_without_a_current_file_does_nothing) {
    fakes::TestApp t;
    t.app.act(actions::Revert{});
    EXPECT_TRUE(nothing_happened(t));
}

// The tests below reach the document flows; they check only what those flows show first.

TEST(Commands, two_quick_saves_start_one) {
    // No answer is given between the commands, so the first save is still waiting for its text
    // when the second Ctrl+S and the Save As arrive, and both are dropped.
    fakes::TestApp t;
    press(t, "Ctrl+S");
    press(t, "Ctrl+S");
    t.app.act(actions::SaveAs{});
    int requests = 0;
    for (auto& s : t.webview.scripts)
        if (fakes::asks<page_api::SaveText>(s)) ++requests;
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(fakes::record(t).saving);
}

TEST(Commands, document_commands_reach_the_document_flows) {
    {
        fakes::TestApp t;
        press(t, "Ctrl+O");
        press(t, "Ctrl+Shift+I");
        // The two dialogs are indexed below, so the test must stop here if either is absent.
        ASSERT_EQ(t.dialogs.opens.size(), 2u);
        ASSERT_EQ(t.dialogs.opens[0].filters.size(), 1u);
        EXPECT_EQ(t.dialogs.opens[0].filters[0].extensions, std::vector<std::string>{"quenvale"});
        ASSERT_EQ(t.dialogs.opens[1].filters.size(), 1u);
        EXPECT_EQ(t.dialogs.opens[1].filters[0].extensions, documents::import_extensions());
        // Pins the size of the import list: adding or removing an extension means changing this
        // number as well.
        EXPECT_EQ(documents::import_extensions().size(), 25u);
        EXPECT_TRUE(t.webview.scripts.empty()); // cancelled from the menu: the page is not told
    }
    {
        fakes::TestApp t;
        // Revert needs a current path. No file is written there, so the confirmation has to come
        // before the file is needed.
        fakes::record(t).path = t.dir / "Chair.quenvale";
        fakes::record(t).serial = 1;
        t.app.act(actions::Revert{});
        ASSERT_EQ(t.dialogs.messages.size(), 1u);
        EXPECT_EQ(t.dialogs.messages[0].buttons, (std::vector<std::string>{"Revert", "Cancel"}));
    }
    {
        fakes::TestApp t;
        t.app.act(actions::Exit{});
        EXPECT_TRUE(fakes::asks<page_api::IsEdited>(t.last_script()));
        t.answer(false);
        EXPECT_TRUE(t.app.quit);
    }
}

TEST(Commands, a_recent_entry_opens_only_the_document_it_showed) {
    fakes::TestApp t;
    const fs::path a = t.dir / "A.quenvale", b = t.dir / "B.quenvale", c = t.dir / "C.quenvale";
    json list = json::array();
    for (auto& f : {a, b, c}) {
        write(f, "{}");
        list.push_back(f.string());
    }
    // The stored list must be in place before `load_recent`, and loaded before the menus are
    // built, as the entries are made from it.
    write(documents::data_dir() / "recent.json", list.dump());
    t.app.load_recent();
    t.app.build_menus(nullptr);
    // Recent indexes start at zero: m2 is A (0), m3 is B (1) and m4 is C (2).
    ASSERT_EQ(t.app.menus.actions.at("m3"), Action{actions::Recent{1}});

    // B's file goes: the list read now is A, C. C's entry is past its end, and B's entry now
    // holds C, which the user did not choose.
    fs::remove(b);
    t.app.menu_action("m4");
    t.app.menu_action("m3");
    EXPECT_TRUE(fakes::record(t).queued.empty());
    // A is first in both the old list and the new one, so its entry still means the file it
    // showed.
    t.app.menu_action("m2");
    // The page has not booted yet, so the open waits in the queue.
    EXPECT_EQ(fakes::record(t).queued, std::vector<fs::path>{a});
}

} // namespace
