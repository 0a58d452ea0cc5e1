/*
 * Drives the app's close request and its Revert command through a fake page, fake dialogs and a
 * fake event loop. Closing first asks the page whether it has edits; the answer, a failed call or
 * a passed time bound then either quits or raises a prompt, whose answer starts a save, a discard
 * or nothing. Box answers are queued before the step that raises the box, while page answers are
 * handed over by hand, so the state between two steps can be checked. The record behind the app
 * carries the path, suggested name and saving flag that these steps share.
 */
#include "documents_support.h"

#include "documents/documents.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using docs_test::answer_to;
using docs_test::args_of;
using docs_test::count_scripts;
using docs_test::ready;
using docs_test::script_with;
using docs_test::slurp;
using docs_test::waiting_for;
using docs_test::write;

// These values only name a script: the helpers use them to find, count or answer the matching
// request among those sent to the page.
const page_api::IsEdited is_edited{};
const page_api::SaveText save_text{};
const page_api::MarkSaved mark_saved{};
const page_api::DiscardChanges discard{};

TEST(Close, quits_at_once_unless_the_page_says_exactly_true) {
    // Only the JSON boolean true counts as edited. The number 1 and the text "true" are near
    // misses that a looser reading would take for a yes.
    const json answers[] = {false, nullptr, 1, "true", json::object()};
    for (const auto& answer : answers) {
        fakes::TestApp t;
        t.app.close_requested();
        EXPECT_TRUE(fakes::asks_exactly(script_with(t, is_edited), is_edited));
        EXPECT_FALSE(t.app.quit);
        answer_to(t, is_edited, answer);
        EXPECT_TRUE(t.app.quit) << answer.dump();
        EXPECT_TRUE(t.dialogs.messages.empty());
    }
    // A page that cannot run the script at all never holds the window open either.
    fakes::TestApp t;
    // With evaluation failing there is no answer to deliver, so the app has to quit inside
    // close_requested itself.
    t.webview.fail_eval = true;
    t.app.close_requested();
    EXPECT_TRUE(t.app.quit);
}

TEST(Close, asks_about_unsaved_changes_by_the_documents_name) {
    struct Case {
        std::optional<fs::path> path;
        std::string suggested;
        std::string name;
    };
    // A file name in the path wins over the suggestion and loses only its last extension, so
    // Bridge.final.quenvale gives Bridge.final. A name that is nothing but a dot and letters has
    // no extension and stays whole. The path /work/ ends in no file name, so the suggestion is
    // used, and the fixed name comes last.
    const Case cases[] = {
        {std::nullopt, "Chair", "Chair"},
        {std::nullopt, "", "Quenvale_project"},
        {"/work/Bridge.final.quenvale", "Chair", "Bridge.final"},
        {"/work/.quenvale", "", ".quenvale"},
        {"/work/", "Chair", "Chair"},
    };
    for (const auto& c : cases) {
        fakes::TestApp t;
        fakes::record(t).path = c.path;
        fakes::record(t).suggested = c.suggested;
        t.app.close_requested();
        answer_to(t, is_edited, true);
        // Stops here if no box came up, because the next line indexes the first one.
        ASSERT_EQ(t.dialogs.messages.size(), 1u);
        const auto& box = t.dialogs.messages[0];
        EXPECT_TRUE(box.owned);
        EXPECT_EQ(box.title, "Quenvale");
        EXPECT_EQ(box.text, "Do you want to save the changes to “" + c.name + "”?");
        EXPECT_EQ(box.level, platform::Level::warning);
        EXPECT_EQ(box.buttons, (std::vector<std::string>{"Save", "Don't Save", "Cancel"}));
    }
}

TEST(Close, carries_out_the_answer_to_the_prompt) {
    struct Case {
        // No value stands for a box closed without choosing a button, which must act like Cancel.
        std::optional<std::string> answer;
        bool quits;
        bool saves;
    };
    const Case cases[] = {
        {"Don't Save", true, false},
        {"Cancel", false, false},
        {std::nullopt, false, false},
        {"Save", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.value_or("(closed)"));
        fakes::TestApp t;
        t.dialogs.message_answers.push_back(c.answer);
        t.app.close_requested();
        // The prompt is raised while this true is handled, so its answer had to be queued
        // beforehand.
        answer_to(t, is_edited, true);
        // Don't Save first lets the page forget the work it keeps for the next start.
        EXPECT_EQ(count_scripts(t, discard), c.quits ? 1 : 0);
        if (c.quits) {
            EXPECT_FALSE(t.app.quit) << "closed before the page forgot its kept work";
            answer_to(t, discard, true);
        }
        // Save does not quit yet either: at this point the app has only asked the page for the
        // text.
        EXPECT_EQ(t.app.quit, c.quits);
        EXPECT_EQ(count_scripts(t, save_text), c.saves ? 1 : 0);
    }
}

TEST(Close, dont_save_closes_whatever_the_page_answers_about_forgetting_its_work) {
    // A page without the member answers true at once; one whose call fails answers null.
    for (const json& answer : {json(true), json(nullptr), json("no")}) {
        fakes::TestApp t;
        t.dialogs.message_answers.push_back("Don't Save");
        t.app.close_requested();
        answer_to(t, is_edited, true);
        EXPECT_TRUE(waiting_for(t, discard));
        answer_to(t, discard, answer);
        EXPECT_TRUE(t.app.quit) << answer.dump();
    }
    fakes::TestApp t;
    t.dialogs.message_answers.push_back("Don't Save");
    t.app.close_requested();
    // Switched on only after the question about edits went out, so the script that fails is the
    // request to forget the kept work. The app then quits without waiting for an answer.
    t.webview.fail_eval = true;
    answer_to(t, is_edited, true);
    EXPECT_TRUE(t.app.quit);
}

// The timed end of the newest conversation the app bounded, delivered as the loop would.
bool bound_passes(fakes::TestApp& t, std::chrono::seconds expected) {
    // False lets the caller's ASSERT_TRUE stop the test when no bound was set at all.
    if (t.proxy->timed.empty()) return false;
    auto [delay, event] = t.proxy->timed.back();
    // The entry is copied and removed before its event is delivered, so a bound that the event
    // itself starts stays at the back of the list for the next call.
    t.proxy->timed.pop_back();
    EXPECT_EQ(delay, expected);
    t.app.user_event(event);
    return true;
}

TEST(Close, a_page_that_never_answers_holds_the_window_no_longer_than_the_bound) {
    // The question about edits, and Don't Save's request to forget the kept work: each ends
    // when its bound passes, as for a page that cannot answer.
    fakes::TestApp t;
    t.app.close_requested();
    ASSERT_TRUE(bound_passes(t, std::chrono::seconds(5)));
    EXPECT_TRUE(t.app.quit);

    fakes::TestApp d;
    d.dialogs.message_answers.push_back("Don't Save");
    d.app.close_requested();
    answer_to(d, is_edited, true);
    EXPECT_FALSE(d.app.quit);
    // The newest bound is taken, which belongs to the request to forget the work and not to the
    // question answered before it.
    ASSERT_TRUE(bound_passes(d, std::chrono::seconds(5)));
    EXPECT_TRUE(d.app.quit);
    // A bound that passes after the answer came changes nothing.
    fakes::TestApp a;
    a.app.close_requested();
    answer_to(a, is_edited, true);
    // Had this late bound still counted as silence, the app would quit here, as it did in the
    // first case, and lose edits the page has confirmed.
    ASSERT_TRUE(bound_passes(a, std::chrono::seconds(5)));
    EXPECT_FALSE(a.app.quit);
}

TEST(Close, no_answer_from_a_page_that_reported_changes_asks_before_they_are_lost) {
    struct Case {
        std::optional<std::string> answer;
        bool quits;
    };
    for (const Case& c :
         {Case{"Close Anyway", true}, Case{"Cancel", false}, Case{std::nullopt, false}}) {
        fakes::TestApp t;
        // This flag makes the difference: without it a null answer quits at once, with it the app
        // already knows that work would be lost and asks.
        fakes::record(t).edited = true;
        fakes::record(t).suggested = "Chair";
        t.dialogs.message_answers.push_back(c.answer);
        t.app.close_requested();
        // The script failed in the page (no bridge in the document): it ends with null.
        t.app.user_event(events::Unanswered{docs_test::call_number(script_with(t, is_edited))});
        ASSERT_EQ(t.dialogs.messages.size(), 1u);
        EXPECT_EQ(t.dialogs.messages[0].text,
                  "The editor doesn't answer, so the changes to “Chair” can't be saved.\n\n"
                  "Close Quenvale anyway and lose them?");
        EXPECT_EQ(t.dialogs.messages[0].buttons,
                  (std::vector<std::string>{"Close Anyway", "Cancel"}));
        EXPECT_EQ(t.app.quit, c.quits);
        // The text to save comes from the page, so with a silent page no save is tried and the box
        // does not offer one.
        EXPECT_EQ(count_scripts(t, save_text), 0);
    }
}

TEST(Close, saving_from_the_prompt_quits_only_once_the_text_is_written) {
    // An untitled document goes through the save dialog; cancelling it keeps the window open.
    fakes::TestApp t;
    t.dialogs.message_answers.push_back("Save");
    t.app.close_requested();
    answer_to(t, is_edited, true);
    answer_to(t, save_text, {{"text", "doc"}, {"serial", 1}});
    ASSERT_EQ(t.dialogs.saves.size(), 1u);
    EXPECT_EQ(t.dialogs.saves[0].proposed_name, "Quenvale_project.quenvale");
    EXPECT_FALSE(t.app.quit);
    // The cancelled dialog must clear this flag, since a close prompt's Save does nothing while
    // another save is marked as running.
    EXPECT_FALSE(fakes::record(t).saving);

    // Asked again, with a place chosen this time: written, then quit, confirmed or not.
    const fs::path chosen = t.dir / "Closing.quenvale";
    t.dialogs.message_answers.push_back("Save");
    t.dialogs.save_answers.push_back(chosen);
    t.app.close_requested();
    answer_to(t, is_edited, true);
    answer_to(t, save_text, {{"text", "doc"}, {"serial", 1}});
    EXPECT_FALSE(t.app.quit);
    // The text reply alone did not quit; the app also waited for this answer. False is enough,
    // because the file has been written by then.
    answer_to(t, mark_saved, false);
    EXPECT_EQ(slurp(chosen), "doc");
    EXPECT_TRUE(t.app.quit);
}

TEST(Close, save_in_the_prompt_while_another_save_runs_does_nothing) {
    fakes::TestApp t;
    t.app.save(SaveMode::current, [](App&, bool) {});
    // The running save has already asked for the text, so the later count is compared with this
    // one and not with zero.
    const int text_requests = count_scripts(t, save_text);
    t.dialogs.message_answers.push_back("Save");
    t.app.close_requested();
    answer_to(t, is_edited, true);
    EXPECT_EQ(count_scripts(t, save_text), text_requests);
    EXPECT_FALSE(t.app.quit);
    EXPECT_TRUE(fakes::record(t).saving);

    // The running save ends the usual way and does not close the window.
    answer_to(t, save_text, nullptr);
    // The null ends the first save without a text. The Save chosen in the prompt was not attached
    // to it, so nothing is left that would quit.
    EXPECT_FALSE(t.app.quit);
}

TEST(Revert, does_nothing_without_a_file) {
    fakes::TestApp t;
    ready(t);
    // A suggested name alone is no file to go back to, so not even the question appears.
    fakes::record(t).suggested = "Chair";
    t.app.revert();
    EXPECT_TRUE(t.dialogs.messages.empty());
    EXPECT_TRUE(t.webview.scripts.empty());
}

TEST(Revert, reopens_the_file_through_the_normal_open_path_when_confirmed) {
    struct Case {
        std::optional<std::string> answer;
        bool reopens;
    };
    const Case cases[] = {{"Revert", true}, {"Cancel", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.value_or("(closed)"));
        fakes::TestApp t;
        ready(t);
        const fs::path doc = t.dir / "work" / "Chair.quenvale";
        write(doc, "{}");
        fakes::record(t).page_load = "a";
        t.app.set_current(doc, 3, "a", std::nullopt);
        t.dialogs.message_answers.push_back(c.answer);
        t.app.revert();
        ASSERT_EQ(t.dialogs.messages.size(), 1u);
        const auto& box = t.dialogs.messages[0];
        EXPECT_EQ(box.title, "Quenvale");
        EXPECT_EQ(box.text, "Revert to the saved “Chair”?\n\nThe changes since the last save are "
                            "put aside; Undo does not bring them back.");
        EXPECT_EQ(box.level, platform::Level::warning);
        EXPECT_EQ(box.buttons, (std::vector<std::string>{"Revert", "Cancel"}));
        const std::string request = script_with(t, page_api::OpenFile{});
        // An empty result means that no open request was sent, so this compares its presence with
        // the expected outcome.
        EXPECT_EQ(!request.empty(), c.reopens);
        if (c.reopens) {
            EXPECT_EQ(args_of(request)["n"], "Chair.quenvale");
            EXPECT_EQ(args_of(request)["f"], false);
            // The reopened file is only pending here; the app waits for the page to take it.
            EXPECT_EQ(fakes::record(t).pending->path, doc);
        }
    }
}

TEST(Revert, waits_like_any_other_open_while_the_page_is_busy) {
    fakes::TestApp t;
    ready(t);
    const fs::path doc = t.dir / "Chair.quenvale";
    const fs::path other = t.dir / "Other.stl";
    write(doc, "{}");
    write(other, "x");
    t.app.set_current(doc, 3, std::nullopt, std::nullopt);
    // This open is sent to the page and left unanswered, which is what keeps the page busy.
    t.app.open_path(other, false);
    t.dialogs.message_answers.push_back("Revert");
    t.app.revert();
    // The confirmed revert joins the queue by its path instead of sending a second request over
    // the first.
    EXPECT_EQ(fakes::record(t).queued, std::vector<fs::path>{doc});
}

} // namespace
