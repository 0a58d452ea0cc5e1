/*
 * Checks a save from the request to its final callback, with the tests playing the page, the user
 * and other programs. A save asks the page for its text and serial, picks the current file or asks
 * for a place, writes, and then asks the page to confirm; a true answer is what ties the document
 * to the file. Dialog answers are queued before they are needed, and answer_to supplies the page's
 * replies one step at a time. The callback tells whether the text was written, which can be true
 * even if the page never confirmed.
 */
#include "documents_support.h"

#include "documents/documents.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using docs_test::answer_to;
using docs_test::args_of;
using docs_test::script_with;
using docs_test::slurp;
using docs_test::waiting_for;
using docs_test::write;

// These two hold no data of their own. They tell the helpers which page request to look for, to
// answer or to expect.
const page_api::SaveText save_text{};
const page_api::MarkSaved mark_saved{};
// Kept whole, quotation marks and line breaks included, so that any change to the warning's
// wording fails the comparison.
const std::string conflict_text =
    "“Chair.quenvale” was changed by another application since you opened it.\n\nSaving here "
    "replaces those changes.";

class Save : public ::testing::Test {
  protected:
    // Each finished save adds one entry to outcomes. An empty list therefore means that the save
    // is still running, and the order of the entries is the order in which saves ended.
    void start(SaveMode mode = SaveMode::current) {
        t.app.save(mode, [this](App&, bool written) { outcomes.push_back(written); });
    }
    // The page answers the text request with this text and serial 3, load "a".
    void page_gives(const std::string& text, json extra = json::object()) {
        json answer = {{"text", text}, {"serial", 3}, {"load", "a"}};
        // update overwrites members that are already there, so extra can replace the default text,
        // serial or load as well as add counts.
        answer.update(extra);
        answer_to(t, save_text, answer);
    }
    // A document filed at `doc`, adopted with serial 3 and load "a", its date recorded.
    void file_document() {
        // The file must exist before its date is taken, as that date is what later saves compare
        // with to notice a change from outside.
        write(doc, "old");
        fakes::record(t).page_load = "a";
        t.app.set_current(doc, 3, "a", documents::disk_date(doc));
    }
    // Alerts and prompts shown, as "title / text".
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (auto& m : t.dialogs.messages)
            out.push_back(m.title + " / " + m.text);
        return out;
    }

    fakes::TestApp t;
    fs::path doc = t.dir / "work" / "Chair.quenvale";
    std::vector<bool> outcomes;
};

TEST_F(Save, refuses_a_second_save_while_one_is_running_without_asking_the_page) {
    start();
    ASSERT_TRUE(fakes::record(t).saving);
    const std::size_t scripts = t.webview.scripts.size();
    // The first save is still waiting for the page's text. The second must end at once with false,
    // send nothing, and leave the saving flag to the first.
    start();
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    EXPECT_EQ(t.webview.scripts.size(), scripts);
    EXPECT_TRUE(fakes::record(t).saving);

    // The page's own save call is answered at once with false.
    t.call("save", nullptr, 41);
    // The call's number, 41, comes back first and the result of the save last.
    EXPECT_EQ(t.last_script(), "window.__quenvaleNativeReply(41, true, false)");
}

TEST_F(Save, shows_why_when_the_page_gives_no_text_and_serial) {
    struct Case {
        json answer;
        std::string message;
    };
    // The page must give an object with a string text and a serial that is an integer in the
    // signed 64-bit range. If either fails, a string in error is shown, else the fixed sentence:
    // {"serial": 3, "error": "busy exporting"} shows its own reason, but an error of 7 is no
    // string and is passed over. 9223372036854775807 + 1 is one too large for a serial.
    const Case cases[] = {
        {{{"error", "this page has no host API"}}, "this page has no host API"},
        {nullptr, "the page did not answer"},
        {"text", "the page did not answer"},
        {{{"text", "x"}}, "the page did not answer"},
        {{{"serial", 3}, {"error", "busy exporting"}}, "busy exporting"},
        {{{"text", 5}, {"serial", 3}}, "the page did not answer"},
        {{{"text", "x"}, {"serial", 1.5}}, "the page did not answer"},
        {{{"text", "x"}, {"serial", "3"}, {"error", 7}}, "the page did not answer"},
        {{{"text", "x"}, {"serial", 9223372036854775807ull + 1}}, "the page did not answer"},
        // Text and serial present: the error member is not looked at.
        {{{"text", "x"}, {"serial", 3}, {"error", "ignored"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        fakes::TestApp fresh;
        std::vector<bool> got;
        fresh.app.save(SaveMode::current, [&](App&, bool w) { got.push_back(w); });
        answer_to(fresh, save_text, c.answer);
        EXPECT_FALSE(fakes::record(fresh).saving);
        // This holds for the usable answer too. No dialog answer is queued, so that save gets as
        // far as the dialog and ends there as cancelled.
        EXPECT_EQ(got, std::vector<bool>{false});
        if (c.message.empty()) {
            EXPECT_TRUE(fresh.dialogs.messages.empty());
            EXPECT_EQ(fresh.dialogs.saves.size(), 1u); // went on to ask where
        } else {
            ASSERT_EQ(fresh.dialogs.messages.size(), 1u);
            EXPECT_EQ(fresh.dialogs.messages[0].title, "Quenvale could not save");
            EXPECT_EQ(fresh.dialogs.messages[0].text, c.message);
            EXPECT_EQ(fresh.dialogs.messages[0].level, platform::Level::error);
            EXPECT_TRUE(fresh.dialogs.saves.empty());
        }
    }
}

TEST_F(Save, asks_for_the_text_and_then_for_the_pages_word) {
    // Without a queued place the save would end at the dialog and never reach the second request.
    t.dialogs.save_answers.push_back(t.dir / "A.quenvale");
    start();
    EXPECT_TRUE(fakes::asks_exactly(script_with(t, save_text), save_text));
    page_gives("x");
    EXPECT_TRUE(args_of(script_with(t, mark_saved)).is_object());
}

TEST_F(Save, proposes_a_name_and_folder_in_the_save_dialog) {
    struct Case {
        bool filed;
        std::string suggested;
        SaveMode mode;
        std::string proposed;
    };
    // A document without a file is offered its suggested name, or the default if that is empty. A
    // filed one is offered its present file name, so "Other" is ignored in favour of "Chair".
    const Case cases[] = {
        {false, "", SaveMode::current, "Quenvale_project.quenvale"},
        {false, "Chair Model", SaveMode::current, "Chair Model.quenvale"},
        {true, "Other", SaveMode::as_new, "Chair.quenvale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proposed);
        fakes::TestApp fresh;
        if (c.filed) {
            write(doc, "old");
            fakes::record(fresh).page_load = "a";
            fresh.app.set_current(doc, 3, "a", std::nullopt);
        }
        fakes::record(fresh).suggested = c.suggested;
        fresh.app.save(c.mode, [](App&, bool) {});
        answer_to(fresh, save_text, {{"text", "x"}, {"serial", 3}, {"load", "a"}});
        ASSERT_EQ(fresh.dialogs.saves.size(), 1u);
        const auto& d = fresh.dialogs.saves[0];
        EXPECT_TRUE(d.owned);
        EXPECT_EQ(d.proposed_name, c.proposed);
        ASSERT_EQ(d.filters.size(), 1u);
        EXPECT_EQ(d.filters[0].label, "Quenvale document");
        EXPECT_EQ(d.filters[0].extensions, std::vector<std::string>{"quenvale"});
        // The dialog opens in the folder of the current file. Without a file no folder is passed.
        EXPECT_EQ(d.start_folder, c.filed ? std::optional(doc.parent_path()) : std::nullopt);
        // Cancelling the dialog writes nothing and ends the save.
        EXPECT_FALSE(fakes::record(fresh).saving);
        EXPECT_FALSE(waiting_for(fresh, mark_saved));
    }
}

TEST_F(Save, writes_the_text_byte_for_byte_then_files_the_document_once_the_page_confirms) {
    const fs::path chosen = t.dir / "out" / "Chair.quenvale";
    fs::create_directories(chosen.parent_path());
    // Each part would be damaged by some kind of tidying: the two-byte "é", the backslash escape,
    // the CRLF, the trailing spaces and the missing final newline. Writing in text mode or
    // trimming would make the comparison fail.
    const std::string text = "{\"a\":\"é\\n\"}\r\n  trailing spaces, no final newline  ";
    // Set so that the title after the save can show that filing a document does not remove the
    // edited mark.
    fakes::record(t).edited = true;
    t.dialogs.save_answers.push_back(chosen);
    start();
    page_gives(text, {{"objects", 5}, {"skipped", 2}});
    EXPECT_EQ(slurp(chosen), text);
    ASSERT_TRUE(waiting_for(t, mark_saved));
    // The counts 5 and 2 from the page's own answer go back to it along with its serial, its load
    // and the bare file name without the folder.
    EXPECT_EQ(args_of(script_with(t, mark_saved)),
              json({{"k", 2}, {"l", "a"}, {"n", "Chair.quenvale"}, {"o", 5}, {"s", 3}}));
    // The text is already on disk here, but the save goes on until the page has replied. Neither
    // the callback nor the record may move before that.
    EXPECT_TRUE(fakes::record(t).saving);
    EXPECT_TRUE(outcomes.empty());

    answer_to(t, mark_saved, true);
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    EXPECT_FALSE(fakes::record(t).saving);
    EXPECT_EQ(fakes::record(t).path, chosen);
    EXPECT_EQ(fakes::record(t).serial, 3);
    EXPECT_EQ(fakes::record(t).path_load, "a");
    EXPECT_EQ(fakes::record(t).disk_date, documents::disk_date(chosen));
    EXPECT_EQ(t.app.recents(), std::vector<fs::path>{chosen});
    EXPECT_TRUE(t.app.menus.is_stale());
    EXPECT_EQ(t.window.title(), "*Chair - Quenvale"); // the page clears "edited" itself

    // The recorded date is the file's own, so saving again asks nothing.
    start();
    page_gives("second");
    EXPECT_TRUE(t.dialogs.messages.empty());
    // The one dialog is from the first save. The second found serial, load and file date unchanged
    // and wrote straight to the same file.
    EXPECT_EQ(t.dialogs.saves.size(), 1u);
    EXPECT_EQ(slurp(chosen), "second");
}

TEST_F(Save, hands_unusable_counts_back_as_zero_and_a_missing_load_as_null) {
    const json cases[] = {
        {{"objects", 1.5}, {"skipped", "2"}},
        {{"objects", -1}, {"skipped", 18446744073709551615ull}},
        {{"objects", nullptr}},
    };
    // Matched to the cases by position. 1.5 is no integer and null is no number, so both become 0,
    // while -1 is a valid signed integer and passes unchanged. The skipped count is 0 throughout:
    // "2" is a string, 18446744073709551615 does not fit 64 signed bits, and the last case has
    // none.
    const json expected_objects[] = {0, -1, 0};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        fakes::TestApp fresh;
        fresh.dialogs.save_answers.push_back(fresh.dir / "A.quenvale");
        fresh.app.save(SaveMode::current, [](App&, bool) {});
        // The load is left out to show that it goes back as null, and the serial is negative
        // because any signed value is allowed.
        json answer = {{"text", "x"}, {"serial", -4}};
        answer.update(cases[i]);
        answer_to(fresh, save_text, answer);
        EXPECT_EQ(args_of(script_with(fresh, mark_saved)), json({{"k", 0},
                                                                 {"l", nullptr},
                                                                 {"n", "A.quenvale"},
                                                                 {"o", expected_objects[i]},
                                                                 {"s", -4}}))
            << cases[i].dump();
    }
}

TEST_F(Save, an_unconfirmed_save_is_still_written_and_answered_true_but_leaves_the_record) {
    // Only the boolean true confirms. The string "true" and the number 1 look alike but must not
    // file the document.
    const json answers[] = {false, "true", 1, nullptr, json::object()};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.dump());
        fakes::TestApp fresh;
        const fs::path chosen = fresh.dir / "New.quenvale";
        fresh.dialogs.save_answers.push_back(chosen);
        fresh.call("save", nullptr, 8);
        answer_to(fresh, save_text, {{"text", "content"}, {"serial", 3}});
        answer_to(fresh, mark_saved, answer);
        EXPECT_EQ(slurp(chosen), "content");
        // The page's call number 8 is answered with true because the file was written. That the
        // document was not filed shows only in the record, the recent list and the titles below.
        EXPECT_EQ(fresh.last_script(), "window.__quenvaleNativeReply(8, true, true)");
        EXPECT_FALSE(fakes::record(fresh).saving);
        EXPECT_EQ(fakes::record(fresh).path, std::nullopt);
        EXPECT_TRUE(fresh.app.recents().empty());
        EXPECT_TRUE(fresh.window.titles.empty());
    }
}

TEST_F(Save, saves_over_the_current_file_without_a_question_when_nobody_else_touched_it) {
    file_document();
    start();
    page_gives("new");
    // The recorded date still equals the one on disk, and the page's serial and load match, so
    // there is nothing to ask.
    EXPECT_TRUE(t.dialogs.messages.empty());
    EXPECT_TRUE(t.dialogs.saves.empty());
    EXPECT_EQ(slurp(doc), "new");
    answer_to(t, mark_saved, true);
    EXPECT_EQ(outcomes, std::vector<bool>{true});
}

TEST_F(Save, asks_before_replacing_a_file_another_program_changed) {
    struct Case {
        std::chrono::nanoseconds shift; // how the other program moved the last-write time
        std::optional<std::string> answer;
        std::string in_doc; // afterwards
        bool save_dialog;
        bool written;
    };
    // Any difference in time counts, in either direction and as small as one nanosecond. Of the
    // answers only the two save buttons lead to a write; Cancel, an unknown label and a closed box
    // all leave "theirs" in the file.
    const Case cases[] = {
        {1s, "Save Anyway", "new", false, true},
        {-3600s, "Save Anyway", "new", false, true}, // an older time is a change too
        {1ns, "Save Anyway", "new", false, true},
        {1s, "Save As…", "theirs", true, true},
        {1s, "Cancel", "theirs", false, false},
        {-1s, std::nullopt, "theirs", false, false}, // the box closed without a button
        {1s, "Something else", "theirs", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.value_or("(closed)") + " " + std::to_string(c.shift.count()));
        fakes::TestApp fresh;
        write(doc, "old");
        fakes::record(fresh).page_load = "a";
        fresh.app.set_current(doc, 3, "a", documents::disk_date(doc));
        write(doc, "theirs");
        // The time is set from the recorded date and not left to the second write, which could
        // follow so fast that both got the same stamp.
        fs::last_write_time(doc, *fakes::record(fresh).disk_date + c.shift);
        const fs::path elsewhere = fresh.dir / "Elsewhere.quenvale";
        fresh.dialogs.message_answers.push_back(c.answer);
        // Queued for every case, even those that must not use it. The count of dialogs and the
        // existence of this file then show whether Save As was really taken.
        fresh.dialogs.save_answers.push_back(elsewhere);

        std::vector<bool> got;
        fresh.app.save(SaveMode::current, [&](App&, bool w) { got.push_back(w); });
        answer_to(fresh, save_text, {{"text", "new"}, {"serial", 3}, {"load", "a"}});

        ASSERT_EQ(fresh.dialogs.messages.size(), 1u);
        const auto& box = fresh.dialogs.messages[0];
        EXPECT_EQ(box.title, "Quenvale");
        EXPECT_EQ(box.text, conflict_text);
        EXPECT_EQ(box.level, platform::Level::warning);
        EXPECT_EQ(box.buttons, (std::vector<std::string>{"Save As…", "Save Anyway", "Cancel"}));
        EXPECT_EQ(slurp(doc), c.in_doc);
        EXPECT_EQ(fresh.dialogs.saves.size(), c.save_dialog ? 1u : 0u);
        EXPECT_EQ(fs::exists(elsewhere), c.save_dialog);
        // A confirmation is answered only after a write, since a refused save has already ended
        // and asks the page nothing more.
        if (c.written) {
            answer_to(fresh, mark_saved, true);
            EXPECT_EQ(fakes::record(fresh).path, c.save_dialog ? elsewhere : doc);
        }
        EXPECT_EQ(got, std::vector<bool>{c.written});
        EXPECT_FALSE(fakes::record(fresh).saving);
    }
}

TEST_F(Save, writes_a_deleted_or_never_dated_file_again_without_a_question) {
    file_document();
    // With the file gone there is no date to compare and nothing of anyone else's to replace, so
    // the save creates it again.
    fs::remove(doc);
    start();
    page_gives("again");
    EXPECT_EQ(slurp(doc), "again");

    // A file whose date could not be read when it was adopted skips the check too.
    answer_to(t, mark_saved, true);
    // Cleared only after the confirmation, because that step records a new date. Moving the file's
    // time back by ten seconds then shows that a record without a date really skips the check.
    fakes::record(t).disk_date.reset();
    fs::last_write_time(doc, fs::last_write_time(doc) - 10s);
    start();
    page_gives("third");
    EXPECT_EQ(slurp(doc), "third");
    EXPECT_TRUE(t.dialogs.messages.empty());
    EXPECT_TRUE(t.dialogs.saves.empty());
}

TEST_F(Save, asks_for_a_new_place_when_the_page_holds_another_document_or_save_as_was_chosen) {
    struct Case {
        SaveMode mode;
        json serial;
        json load;
    };
    // The current file is reused only when the page's serial and load both match the record. A
    // different serial, a different load or a missing one means another document, which must not
    // overwrite this file. The last case matches fully and asks only because of its mode.
    const Case cases[] = {
        {SaveMode::current, 4, "a"},
        {SaveMode::current, 3, "b"},
        {SaveMode::current, 3, nullptr},
        {SaveMode::as_new, 3, "a"},
    };
    for (const auto& c : cases) {
        fakes::TestApp fresh;
        write(doc, "old");
        fakes::record(fresh).page_load = "a";
        fresh.app.set_current(doc, 3, "a", documents::disk_date(doc));
        fresh.app.save(c.mode, [](App&, bool) {});
        json answer = {{"text", "new"}, {"serial", c.serial}};
        // A null in the table means that the load is left out of the answer.
        if (!c.load.is_null()) answer["load"] = c.load;
        answer_to(fresh, save_text, answer);
        EXPECT_EQ(fresh.dialogs.saves.size(), 1u) << c.serial << c.load;
        // No place was queued, so the dialog is cancelled and the old text must survive.
        EXPECT_EQ(slurp(doc), "old");
    }
}

TEST_F(Save, a_failed_write_names_the_file_and_leaves_everything_as_it_was) {
    file_document();
    // The folder "missing" is never created, which makes the write fail after the dialog has been
    // answered.
    t.dialogs.save_answers.push_back(t.dir / "missing" / "Lost.quenvale");
    start(SaveMode::as_new);
    page_gives("new");
    ASSERT_EQ(t.dialogs.messages.size(), 1u);
    EXPECT_EQ(t.dialogs.messages[0].title, "“Lost.quenvale” could not be saved");
    // The system's own text for a file created in a folder that is not there.
    const auto system_text = test_files::error_of(
        platform::native_system().write_flushed(t.dir / "missing" / "probe", ""));
    // The expected text comes from a real failed write, so the test does not depend on one
    // platform's wording. Without an error there would be nothing to compare with.
    ASSERT_TRUE(system_text.has_value());
    EXPECT_EQ(t.dialogs.messages[0].text, *system_text);
    EXPECT_EQ(t.dialogs.messages[0].level, platform::Level::error);
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    EXPECT_FALSE(fakes::record(t).saving);
    // The page must not be asked to mark anything as saved when nothing reached the disk.
    EXPECT_FALSE(waiting_for(t, mark_saved));
    EXPECT_EQ(fakes::record(t).path, doc);
    EXPECT_EQ(slurp(doc), "old");
}

TEST_F(Save, a_page_that_goes_away_ends_the_save_through_its_failure_paths) {
    // Reloaded while the text was requested: nothing written, the save is over.
    start();
    // A reset counts as no answer for a request that is still open, so the save ends with the same
    // message as an unusable reply.
    t.app.page_reset();
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    EXPECT_EQ(boxes(),
              std::vector<std::string>{"Quenvale could not save / the page did not answer"});
    EXPECT_FALSE(fakes::record(t).saving);

    // Reloaded while the confirmation was outstanding: written, but not filed.
    const fs::path chosen = t.dir / "Reloaded.quenvale";
    // Queued only now because the first save ended before it reached the dialog.
    t.dialogs.save_answers.push_back(chosen);
    start();
    page_gives("text");
    t.app.page_reset();
    // The second entry is true because the text had been written before the reset. Losing the
    // confirmation costs only the link between document and file, so the path stays empty.
    EXPECT_EQ(outcomes, (std::vector<bool>{false, true}));
    EXPECT_FALSE(fakes::record(t).saving);
    EXPECT_EQ(fakes::record(t).path, std::nullopt);
    EXPECT_EQ(slurp(chosen), "text");
}

} // namespace
