// Documents end to end: the sample page and the real host saving, noticing another program's
// changes, opening a document named on the command line, and asking before a close loses work.
// Only the person is scripted: their keys and close requests are real input, their dialog answers
// come from the test.

#include "choosing.h"
#include "harness.h"
#include "sample.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace e2e {
namespace {

using namespace sample;

// Runs the sample page in the real host through saving, conflicts, opening and closing, and
// compares what the log says with the files on disk and the recent list. Each case has a folder
// and a host of its own, so counts of dialogs and entries start from nothing. Dialog answers are
// laid down before the start, while keys and close requests are sent as the test goes. The text
// that the page handed over, found in the log by `last_saved_text`, is the measure for what a save
// wrote. Counts are taken after a wait for the result, since an early count would prove nothing.
const json quenvale_filter =
    json::array({{{"label", "Quenvale document"}, {"extensions", {"quenvale"}}}});

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to be compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Saving, ctrl_s_on_an_untitled_scene_asks_for_a_file_writes_the_pages_text_and_files_it) {
    struct Case {
        std::string what;
        bool add_box;
        std::string title_before;
        std::string proposed;
        std::string chosen;
        std::string title_after;
    };
    // An untouched scene can be saved too; the star in the title is what marks an edited one. The
    // name proposed is the same in both cases.
    for (const Case& c : std::vector<Case>{
             {"an untouched scene is named as the scene panel names it", false,
              "Untitled - Quenvale", "Untitled.quenvale", "First.quenvale", "First - Quenvale"},
             {"an edited scene keeps that name, whatever its boxes are called", true,
              "*Untitled - Quenvale", "Untitled.quenvale", "Scene.quenvale", "Scene - Quenvale"},
         }) {
        SCOPED_TRACE(c.what);
        Folder docs;
        const fs::path file = docs / c.chosen;
        Host host(sample_page, {.answers = {{{"save", file.string()}}}, .args = {}});
        wait_ready(host);
        if (c.add_box)
            add_first_box(host, c.title_before);
        else
            wait_title(host, c.title_before);
        // The menu bar built at start-up, before any document was filed.
        host.wait_for([](const json& e) { return is(e, "menu-bar"); }, "the first menu bar");
        // The starting point for the wait after the save: with one bar built so far, the wait is
        // for a second.
        const std::size_t bars_before =
            count(host.entries(), [](const json& e) { return is(e, "menu-bar"); });

        host.keys({"ctrl+s"});
        wait_title(host, c.title_after);

        auto log = host.entries();
        // Stops here when there is no save dialog or more than one, as the checks below look at a
        // single one.
        ASSERT_EQ(count(log, [](const json& e) { return dialog(e, "save"); }), 1u);
        json asked = host.wait_for([](const json& e) { return dialog(e, "save"); }, "save dialog");
        EXPECT_EQ(asked.value("proposed", ""), c.proposed);
        EXPECT_EQ(asked["filters"], quenvale_filter);
        EXPECT_TRUE(asked["folder"].is_null()) << "an untitled document has no folder to start in";
        EXPECT_TRUE(asked.value("owned", false));

        // Byte for byte what the page handed over, and nothing left beside it.
        EXPECT_EQ(read_file(file), last_saved_text(log));
        // The exact listing also catches a temporary file left behind by the write.
        EXPECT_EQ(names_in(docs.path()), std::vector<std::string>{c.chosen});
        EXPECT_EQ(recent_list(host), json::array({file.string()}));

        // Filing the document changed the recent list, so the menu bar is built again with it.
        host.wait_count([](const json& e) { return is(e, "menu-bar"); }, bars_before + 1,
                        "a menu bar built after the save");
        // Goes through the whole log and keeps the last match, because a bar built earlier does
        // not list the new file.
        json bar;
        for (const json& e : host.entries())
            if (is(e, "menu-bar")) bar = e;
        const json recent = node_at(bar["tree"], {"&File", "Open &Recent"});
        ASSERT_TRUE(recent.is_object()) << "no File › Open Recent in " << bar.dump();
        // The menu shows the name without its extension: "First.quenvale" is listed as "First".
        EXPECT_EQ(labels(recent), std::vector<std::string>{file.stem().string()});
    }
}

TEST(Saving, a_file_another_program_touched_is_saved_only_as_the_user_answers_the_conflict) {
    struct Case {
        std::string answer;
        // How far the other program moved the file's last-write time from the host's.
        fs::file_time_type::duration moved;
        // The file the second save writes; empty when it writes nothing.
        std::string written;
        std::string title_after;
        std::size_t save_dialogs;
    };
    // The times are an hour earlier, a millisecond earlier and a second later than the host's own.
    // A check that asked merely whether the file had become newer would miss the first two.
    for (const Case& c : std::vector<Case>{
             {"Save Anyway", -1h, "Chair.quenvale", "Chair - Quenvale", 1},
             {"Save As…", -1ms, "Chair copy.quenvale", "Chair copy - Quenvale", 2},
             {"Cancel", 1s, "", "Chair - Quenvale", 1},
         }) {
        SCOPED_TRACE(c.answer);
        Folder docs;
        const fs::path file = docs / "Chair.quenvale";
        // Named by the second save answer, which is used when the conflict is answered with "Save
        // As…". That dialog comes after the prompt although the script lists it before, so answers
        // are taken by kind and not by their overall order.
        const fs::path copy = docs / "Chair copy.quenvale";
        // Cancel is asked about twice: the second save shows that the first one has ended.
        Host host(sample_page, {.answers = {{{"save", file.string()}},
                                            {{"save", copy.string()}},
                                            {{"message", c.answer}},
                                            {{"message", c.answer}}},
                                .args = {}});
        wait_ready(host);
        add_first_box(host, "*Untitled - Quenvale");
        host.keys({"ctrl+s"});
        wait_title(host, "Chair - Quenvale");

        // Another program rewrites the file and sets its time, even to an older one.
        const auto saved_at = fs::last_write_time(file);
        const std::string theirs = "{\"written by\": \"another program\"}\n";
        write_file(file, theirs);
        // Set after the write, which would otherwise replace it with the current time. A file
        // saved at 12:00 and moved by -1h now says 11:00.
        fs::last_write_time(file, saved_at + c.moved);

        host.keys({"ctrl+s"});
        json prompt = host.wait_for([](const json& e) { return dialog(e, "message"); },
                                    "the conflict prompt");
        ASSERT_TRUE(prompt.is_object());
        EXPECT_EQ(prompt.value("title", ""), "Quenvale");
        EXPECT_EQ(prompt.value("text", ""),
                  "“Chair.quenvale” was changed by another application since you opened it.\n\n"
                  "Saving here replaces those changes.");
        EXPECT_EQ(prompt["buttons"], json::array({"Save As…", "Save Anyway", "Cancel"}));
        EXPECT_EQ(prompt.value("level", ""), "warning");
        EXPECT_TRUE(prompt.value("owned", false));

        if (c.written.empty()) {
            // Cancel leaves no file or title to wait for. A second prompt also shows that the
            // conflict still stands: the host has not accepted the other program's version as its
            // own.
            host.keys({"ctrl+s"});
            host.wait_count([](const json& e) { return dialog(e, "message"); }, 2,
                            "the conflict prompt again");
        } else {
            // The copy may not exist yet, so that is asked before it is read. With "Save Anyway"
            // the file is there from the start, but holds the other program's text until the save
            // replaces it.
            const fs::path written = docs / c.written;
            host.wait_until(
                [&](const std::vector<json>& log) {
                    return fs::exists(written) && read_file(written) == last_saved_text(log);
                },
                "the page's text in " + c.written);
            wait_title(host, c.title_after);
        }

        auto log = host.entries();
        EXPECT_EQ(last_title(log), c.title_after);
        // The count includes the dialog of the very first save, so 1 means that the conflict led
        // to no other.
        EXPECT_EQ(count(log, [](const json& e) { return dialog(e, "save"); }), c.save_dialogs);
        if (c.save_dialogs == 2) {
            // Ends up as the later of the two dialogs. It proposes the document's present name and
            // folder, whereas the first save of an untitled scene has no folder to offer.
            json second;
            for (const json& e : log)
                if (dialog(e, "save")) second = e;
            EXPECT_EQ(second.value("proposed", ""), "Chair.quenvale");
            EXPECT_EQ(second.value("folder", ""), docs.path().string());
        }
        // When the save went elsewhere or nowhere, the other program's file must keep both its
        // text and its time.
        if (c.written != "Chair.quenvale") {
            EXPECT_EQ(read_file(file), theirs);
            EXPECT_EQ(fs::last_write_time(file), saved_at + c.moved);
        }
        // Only a save to another file adds to the folder and to the head of the recent list.
        const bool saved_as = c.written == "Chair copy.quenvale";
        const std::vector<std::string> in_folder =
            saved_as ? std::vector<std::string>{"Chair copy.quenvale", "Chair.quenvale"}
                     : std::vector<std::string>{"Chair.quenvale"};
        EXPECT_EQ(names_in(docs.path()), in_folder);
        // The newest file comes first, so the copy stands before the document it was made from.
        const json recent =
            saved_as ? json::array({copy.string(), file.string()}) : json::array({file.string()});
        EXPECT_EQ(recent_list(host), recent);
    }
}

// The script the host evaluated, split into the body and its arguments.
json arguments_of(const json& eval_entry) {
    const std::string script = eval_entry.value("script", "");
    const auto start = script.find("\n})(");
    // The arguments lie between the first "\n})(" and a closing "))", so the body itself must not
    // contain that first mark. Asking for at least `start + 6` characters leaves room for the four
    // of the mark and the closing two, and the length computed below cannot wrap around.
    if (start == std::string::npos || !script.ends_with("))") || script.size() < start + 6)
        return nullptr;
    // Skips the four characters of the mark and leaves out the last two: in `\n})({"a":1}))` what
    // remains is `{"a":1}`. The final `false` makes the parser return a discarded value instead of
    // throwing.
    json args =
        json::parse(script.substr(start + 4, script.size() - 2 - (start + 4)), nullptr, false);
    // Nothing between the brackets, or several arguments with commas, is not one JSON value and
    // gives null. Callers can then fail on `is_object()` with a readable message.
    return args.is_discarded() ? json(nullptr) : args;
}

TEST(Opening, a_document_named_on_the_command_line_opens_once_the_page_has_restored) {
    Folder docs;
    const fs::path file = docs / "Chair.quenvale";
    write_file(file, R"({"format": "quenvale-scene", "version": 1,
        "id": "0b6c7a52-1f3e-4c2d-9a8b-5e4f3d2c1b0a", "title": "Chair",
        "boxes": [{"id": "seat", "name": "Seat", "x": 60, "y": 100, "w": 120, "h": 40, "d": 60,
                   "color": "#4f8fd9"}]})");
    Host host(sample_page, {.answers = {}, .args = {file.string()}});
    wait_title(host, "Chair - Quenvale");

    auto log = host.entries();
    // All positions come from one copy of the log and can be compared. An entry that is not found
    // gets the log's length as its position.
    auto first = [&](const std::function<bool(const json&)>& match) {
        return static_cast<std::size_t>(std::find_if(log.begin(), log.end(), match) - log.begin());
    };
    auto opens = [](const json& e) { return evaluated(e, "quenvaleHost.openFile("); };
    // The expected order is restoring, restored, opened. Each comparison below also fails when its
    // earlier entry is missing, because that one then stands at the very end.
    const std::size_t restoring = first([](const json& e) { return reports_restoring(e, true); });
    const std::size_t restored = first([](const json& e) { return reports_restoring(e, false); });
    const std::size_t opened = first(opens);
    // `opened` is used as an index further down, so a missing request must end the test here.
    ASSERT_LT(opened, log.size()) << "the host never asked the page to open the file";
    EXPECT_LT(restoring, restored);
    EXPECT_LT(restored, opened) << "the file was offered while the page was still restoring";
    EXPECT_EQ(count(log, opens), 1u);

    json request = arguments_of(log[opened]);
    ASSERT_TRUE(request.is_object()) << log[opened].dump();
    EXPECT_EQ(request.value("n", ""), "Chair.quenvale");
    // The fallback is the opposite of what is expected, so a missing field fails the check.
    EXPECT_EQ(request.value("f", true), false);
    const std::string url = request.value("p", "");
    // The page is given an address under "/__open/" that ends in the file's name, not the path on
    // disk.
    EXPECT_TRUE(url.starts_with("/__open/") && url.ends_with("/Chair.quenvale")) << url;
    const std::string tag = request.value("t", "");
    ASSERT_FALSE(tag.empty()) << request.dump();

    // The page read the file itself and confirmed it under the offer's tag.
    bool confirmed = false;
    // Begins at the offer, since an earlier report cannot confirm it, and stops at the first
    // report that carries the tag.
    for (std::size_t i = opened; i < log.size() && !confirmed; ++i) {
        json st = state_of(log[i]);
        if (!st.is_object() || !st["identity"].is_object()) continue;
        const json& id = st["identity"];
        if (id["tag"] != tag) continue;
        confirmed = true;
        // The name comes back without its extension, and a document just opened must not count as
        // edited.
        EXPECT_EQ(id["suggested"], "Chair");
        EXPECT_EQ(id["edited"], false);
    }
    EXPECT_TRUE(confirmed) << "no state report carries the tag " << tag;
    expect_recent(host, json::array({file.string()}));
}

TEST(StateFiles, state_files_that_are_folders_read_as_none_and_documents_open_and_save) {
    // A folder under the name of each small state file used to stop the program at its start
    // (the stream read threw), and under "kept.json" the first save, which then never ended.
    Folder docs;
    const fs::path file = docs / "Chair.quenvale";
    write_file(file, R"({"format": "quenvale-scene", "version": 1, "title": "Chair", "boxes": []})");
    Host host(sample_page, {.args = {file.string()}}, [](const fs::path& dir) {
        for (const char* name : {"recent.json", "appearance.json", "kept.json"})
            fs::create_directories(dir / "config" / "Quenvale" / name / "inside");
    });
    wait_title(host, "Chair - Quenvale");
    auto saved = [](const json& e) { return evaluated(e, "quenvaleHost.markSaved("); };
    // Two saves: the second goes ahead only when the first has ended.
    for (std::size_t n = 1; n <= 2; ++n) {
        host.keys({"ctrl+s"});
        host.wait_count(saved, n, "save " + std::to_string(n) + " confirmed to the page");
    }
    EXPECT_EQ(names_in(docs.path()), std::vector<std::string>{"Chair.quenvale"});
    EXPECT_TRUE(fs::is_directory(host.dir() / "config" / "Quenvale" / "kept.json" / "inside"));
}

TEST(Saving, saves_killed_at_any_moment_leave_nothing_beside_the_document_after_the_next_save) {
    // A document of the most boxes the page keeps, named long, so that a save writes for a while.
    Folder docs;
    const fs::path file = docs / "Big.quenvale";
    json boxes = json::array();
    for (int i = 0; i < 5000; ++i)
        boxes.push_back({{"id", "b" + std::to_string(i)},
                         {"name", "Box " + std::to_string(i) + " " + std::string(60, 'n')},
                         {"x", i % 700}, {"y", i % 400}, {"w", 20}, {"h", 20}, {"d", 20},
                         {"color", "#4f8fd9"}});
    write_file(file, json({{"format", "quenvale-scene"}, {"version", 1}, {"title", "Big"},
                           {"boxes", boxes}})
                         .dump());
    // What saves of an earlier release left when they were killed: their named temporary files.
    for (const char* tag : {"0123456789abcdef", "fedcba9876543210"}) {
        const fs::path left = docs / (std::string(".Big.quenvale.") + tag + ".tmp");
        write_file(left, "part of a save");
        fs::permissions(left, fs::perms::owner_read | fs::perms::owner_write);
    }

    auto saved = [](const json& e) { return evaluated(e, "quenvaleHost.markSaved("); };
    auto asked = [](const json& e) { return evaluated(e, "quenvaleHost.saveText()"); };
    std::chrono::steady_clock::duration longest{};
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Host host(sample_page, {.args = {file.string()}});
        wait_title(host, "Big - Quenvale");
        host.keys({"ctrl+s"});
        if (round == 0) {
            // The first save runs to its end: how long a save takes from the key on.
            const auto start = std::chrono::steady_clock::now();
            host.wait_for(saved, "the first save's end");
            longest = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(names_in(docs.path()), std::vector<std::string>{"Big.quenvale"})
                << "the save removed what killed saves had left";
            continue;
        }
        // Killed at a moment from the host asking for the text to well past the save's end.
        host.wait_for(asked, "the save under way");
        std::this_thread::sleep_for(std::uniform_int_distribution<long long>(
            0, std::chrono::duration_cast<std::chrono::microseconds>(longest).count())(random) *
                                    1us);
        host.kill();
    }
    Host last(sample_page, {.args = {file.string()}});
    wait_title(last, "Big - Quenvale");
    last.keys({"ctrl+s"});
    last.wait_for(saved, "the save after the kills");
    EXPECT_EQ(names_in(docs.path()), std::vector<std::string>{"Big.quenvale"});
    EXPECT_TRUE(json::accept(read_file(file)));
}

TEST(Opening, a_document_whose_name_is_not_utf8_opens_saves_and_reopens_from_the_recent_list) {
    // Latin-1 "café": bytes a Linux file name may hold that are not UTF-8. The title and the
    // page's file name show it as text; the file itself is always named by its own bytes.
    Folder docs;
    const fs::path file = docs / "caf\xe9.quenvale";
    // These three bytes are U+FFFD, the replacement character, in UTF-8. It stands in for the
    // single byte E9, which is not valid UTF-8 by itself.
    const std::string shown = "caf\xEF\xBF\xBD";
    write_file(file, R"({"format": "quenvale-scene", "version": 1,
        "id": "4d1e2f3a-5b6c-4d7e-8f90-a1b2c3d4e5f6", "title": "Cafe", "boxes": []})");
    Host host(sample_page, {.answers = {}, .args = {file.string()}});
    // The scene calls itself "Cafe", so the title expected here can come from the file's name
    // alone.
    wait_title(host, shown + " - Quenvale");
    auto opens = [](const json& e) { return evaluated(e, "quenvaleHost.openFile("); };
    json request = arguments_of(host.wait_for(opens, "the open request"));
    EXPECT_EQ(request.value("n", ""), shown + ".quenvale");

    // Saved in place: no dialog, the page's text in the very file, nothing beside it.
    add_first_box(host, "*" + shown + " - Quenvale");
    host.keys({"ctrl+s"});
    wait_title(host, shown + " - Quenvale");
    host.wait_until(
        [&](const std::vector<json>& log) { return read_file(file) == last_saved_text(log); },
        "the page's text in the file");
    EXPECT_EQ(count(host.entries(), [](const json& e) { return dialog(e, "save"); }), 0u);
    // Compares the raw bytes of the name, so a second file written under the readable name would
    // show up.
    EXPECT_EQ(names_in(docs.path()), std::vector<std::string>{file.filename().string()});
    // The confirmed save rebuilds the bar after the event; keys pressed into the bar it replaces
    // would land in the page, so the choice waits for the new one.
    host.wait_until(
        [](const std::vector<json>& log) {
            bool confirmed = false;
            // The order counts: a bar attached before the page was told of the save does not end
            // the wait, one attached after it does.
            for (const json& e : log) {
                if (evaluated(e, "quenvaleHost.markSaved("))
                    confirmed = true;
                else if (confirmed && e.value("call", "") == "attach")
                    return true;
            }
            return false;
        },
        "the bar rebuilt after the save");

    // The recent list keeps the name's bytes, so the menu offers the file and opens it again.
    const json recent = recent_list(host);
    ASSERT_TRUE(recent.is_array() && recent.size() == 1) << recent.dump();
    // JSON text has to be UTF-8 and cannot hold the byte E9 as it is. This entry is therefore an
    // address with %E9 in it, where the other tests find a plain path.
    const std::string stored = recent[0].get<std::string>();
    EXPECT_TRUE(stored.starts_with("file:///") && stored.ends_with("/caf%E9.quenvale")) << stored;
    // The menu shows the name with the replacement character, so the item has to be chosen by that
    // text and not by the file's bytes.
    EXPECT_FALSE(choose(host, {"&File", "Open &Recent", shown}).empty());
    // The open from the command line was the first, so the one from the menu makes two.
    host.wait_count(opens, 2, "the open from the recent list");
    json again;
    for (const json& e : host.entries())
        if (opens(e)) again = e;
    // The title was the same before, so it cannot show that the file was opened again. A state
    // report with the tag of the newest offer can.
    const std::string tag = arguments_of(again).value("t", "");
    host.wait_for(
        [&](const json& e) {
            const json st = state_of(e);
            return st.is_object() && st["identity"].is_object() && st["identity"]["tag"] == tag;
        },
        "the page confirming the reopened file");
    EXPECT_EQ(last_title(host.entries()), shown + " - Quenvale");
}

TEST(Closing, closing_an_edited_scene_asks_first_and_does_what_the_answer_says) {
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, json>> answers;
        bool save_dialog;
        // The first request leaves the window open; a second one is answered "Don't Save".
        bool stays_open;
        bool written;
    };
    // A null answer is a save dialog that was cancelled. Cases in which the window stays open end
    // with one more "Don't Save", so that the program quits and the wait for its exit can succeed.
    for (const Case& c : std::vector<Case>{
             {"Don't Save quits", {{"message", "Don't Save"}}, false, false, false},
             {"Cancel keeps the window open",
              {{"message", "Cancel"}, {"message", "Don't Save"}},
              false,
              true,
              false},
             {"Save goes through the save dialog and quits after the write",
              {{"message", "Save"}, {"save", "Closing.quenvale"}},
              true,
              false,
              true},
             {"Save with the save dialog cancelled keeps the window open",
              {{"message", "Save"}, {"save", nullptr}, {"message", "Don't Save"}},
              true,
              true,
              false},
         }) {
        SCOPED_TRACE(c.what);
        Folder docs;
        const fs::path file = docs / "Closing.quenvale";
        e2e::Setup setup;
        // The table can hold just a bare name, because the folder is made anew for each case. Here
        // the name becomes the full path, and a cancelled dialog keeps its null.
        for (const auto& [kind, answer] : c.answers)
            setup.answers.push_back(
                {{kind, kind == "save" && answer.is_string() ? json(file.string()) : answer}});
        Host host(sample_page, setup);
        wait_ready(host);
        add_first_box(host, "*Untitled - Quenvale");

        host.request_close();
        host.wait_for([](const json& e) { return dialog(e, "message"); }, "the close prompt");
        // Waited for before a second close is requested, so that the new request does not arrive
        // before the first has reached its save dialog.
        if (c.save_dialog)
            host.wait_for([](const json& e) { return dialog(e, "save"); }, "the save dialog");
        if (c.stays_open) {
            host.request_close();
            // A second prompt proves two things: the first request came to an end, and the window
            // outlived it.
            host.wait_count([](const json& e) { return dialog(e, "message"); }, 2,
                            "the close prompt of the second request");
        }
        EXPECT_EQ(host.wait_exit(), std::optional<int>(0));

        // Read after the exit, so the counts below are final and a late dialog cannot be missed.
        auto log = host.entries();
        const std::size_t prompts = c.stays_open ? 2 : 1;
        EXPECT_EQ(count(log, [](const json& e) { return dialog(e, "message"); }), prompts);
        for (const json& e : log) {
            if (!dialog(e, "message")) continue;
            EXPECT_EQ(e.value("title", ""), "Quenvale");
            EXPECT_EQ(e.value("text", ""), "Do you want to save the changes to “Untitled”?");
            EXPECT_EQ(e["buttons"], json::array({"Save", "Don't Save", "Cancel"}));
            EXPECT_EQ(e.value("level", ""), "warning");
        }
        EXPECT_EQ(count(log, [](const json& e) { return dialog(e, "save"); }),
                  c.save_dialog ? 1u : 0u);
        for (const json& e : log) {
            if (!dialog(e, "save")) continue;
            EXPECT_EQ(e.value("proposed", ""), "Untitled.quenvale");
        }
        // The process has already ended, so a file that is missing here was not written before the
        // program quit.
        EXPECT_EQ(fs::exists(file), c.written);
        if (c.written) {
            EXPECT_EQ(read_file(file), last_saved_text(log));
        }
        // The fallback of -1 keeps an exit entry without a status from passing as a success.
        EXPECT_EQ(
            count(log, [](const json& e) { return is(e, "exit") && e.value("status", -1) == 0; }),
            1u);
    }
}

} // namespace
} // namespace e2e
