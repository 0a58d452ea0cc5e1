/*
 * Checks how the host turns a proposed download name into a usable one and decides where the file
 * goes. Announcements enter the shared record through the expectDownload call;
 * download_destination then looks for one that fits the download's address and name, and yields a
 * link folder, the folder of a running batch or the Save dialog's answer. Most tests announce,
 * script the dialog's answers, move the fake clock and ask for a destination, then count dialogs
 * and inspect the record. No download is really written, so a name is taken only when a test
 * creates the file.
 */
#include "support/fakes.h"
#include "support/files.h"

#include "documents/documents.h"
#include "files.h"
#include "vesker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only the existence of the file matters. Folders such as chosen are not created beforehand, so
// this relies on test_files::write making them.
void touch(const fs::path& path) {
    test_files::write(path, "x");
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Dots go from the front, dots and spaces from the end, and the device check sees what remains:
// ..CON first loses its dots and then becomes _CON. Spaces at the front stay, so the result for ".
// x" begins with one.
TEST(SafeName, keeps_what_a_file_system_accepts_and_falls_back_when_nothing_is_left) {
    struct Case {
        std::string raw;
        std::string safe;
    };
    // The limit of 200 is counted after forbidden characters are dropped: 199 letters, a question
    // mark and bc keep the b as the 200th. The cut comes before the end is trimmed, so 199 letters
    // and .txt are cut to 199 letters and a dot, and then lose the dot. The literal with the byte
    // FF is split because the hex escape would otherwise run on into the b of byte.
    const Case cases[] = {
        {"", "Quenvale_project"},
        {"\x01*?/\\|", "Quenvale_project"},
        {". . .", "Quenvale_project"},
        {"...", "Quenvale_project"},
        {"  model.obj", "  model.obj"},
        {"model.obj. . ", "model.obj"},
        {"model.obj .. ", "model.obj"},
        {"..hidden", "hidden"},
        {". x", " x"},
        {"a<b>c:d\"e|f?g*h\\i/j", "abcdefghij"},
        {"tab\there\x7f", "tabhere"},
        {"\xC2\x85next\xC2\x9F line\xC2\xA0kept", "next line\xC2\xA0kept"},
        {"caf\xC3\xA9 \xF0\x9F\x99\x82.png", "caf\xC3\xA9 \xF0\x9F\x99\x82.png"},
        {"bad\xFF"
         "byte",
         "bad\xEF\xBF\xBD"
         "byte"},
        {repeat("a", 250), repeat("a", 200)},
        {repeat("a", 199) + "?" + "bc", repeat("a", 199) + "b"},
        {repeat("a", 199) + ".txt", repeat("a", 199)},
        {"con.TXT", "_con.TXT"},
        {"Lpt9.zip", "_Lpt9.zip"},
        {"AUX .png", "_AUX .png"},
        {"nul", "_nul"},
        {"..CON", "_CON"},
        {"COM\u00b3.stl", "_COM\u00b3.stl"},
        {"lpt\u00b9", "_lpt\u00b9"},
        {"COM\u00b2 .. ", "_COM\u00b2"},
        {"COM10.obj", "COM10.obj"},
        {"CONSOLE.txt", "CONSOLE.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(documents::safe_name(c.raw), c.safe);
    }
}

// Only the last extension counts, and the leading dot of .profile starts none. Numbering begins at
// 2 and stops at the first free name: taken.txt and taken 2.txt exist, which leaves taken 3.txt.
TEST(Unique, numbers_a_taken_name_before_its_extension) {
    fakes::TempDir dir;
    for (auto name :
         {"model.obj", "README", "archive.tar.gz", ".profile", "taken.txt", "taken 2.txt"})
        touch(dir / name);

    struct Case {
        std::string name;
        std::string unique;
    };
    const Case cases[] = {
        {"free.obj", "free.obj"},   {"model.obj", "model 2.obj"},
        {"README", "README 2"},     {"archive.tar.gz", "archive.tar 2.gz"},
        {".profile", ".profile 2"}, {"taken.txt", "taken 3.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(documents::unique(dir / c.name), dir / c.unique);
    }
}

TEST(Unique, gives_the_path_back_when_every_numbered_name_is_taken) {
    fakes::TempDir dir;
    touch(dir / "full.stl");
    // 999 is the last number tried. After that the occupied path itself comes back, so a caller
    // must check for it before writing there.
    for (int n = 2; n <= 999; ++n)
        touch(dir / ("full " + std::to_string(n) + ".stl"));
    EXPECT_EQ(documents::unique(dir / "full.stl"), dir / "full.stl");
}

TEST(ExpectDownload, records_names_with_their_defaults_and_keeps_the_newest_64) {
    fakes::TestApp t;
    t.call("expectDownload", json{{"name", 3}});
    t.call("expectDownload", json::array());
    // The two calls before this leave no record, as one name is a number and one argument is an
    // array. Here the wrongly typed purpose falls back to file, and the wrongly typed batch and
    // the null link count as absent. The false in the next call is kept as a link.
    t.call("expectDownload",
           json{{"name", "a.obj"}, {"purpose", 5}, {"batch", 7}, {"link", nullptr}});
    t.call("expectDownload",
           json{{"name", "b.obj"}, {"purpose", "vesker-link"}, {"batch", "B"}, {"link", false}});
    {
        auto state = t.shared->lock();
        ASSERT_EQ(state->expected.size(), 2u);
        const auto& a = state->expected[0];
        EXPECT_EQ(a.name, "a.obj");
        EXPECT_EQ(a.purpose, "file");
        EXPECT_FALSE(a.batch);
        EXPECT_FALSE(a.link);
        const auto& b = state->expected[1];
        EXPECT_EQ(b.purpose, "vesker-link");
        EXPECT_EQ(b.batch, "B");
        EXPECT_EQ(b.link, json(false));
    }
    EXPECT_EQ(t.last_script(), "window.__quenvaleNativeReply(1, true, true)");

    // Two entries and 63 more make 65, one over the limit, so the oldest, a.obj, is dropped and
    // b.obj moves to the front.
    for (int n = 0; n < 63; ++n)
        t.call("expectDownload", json{{"name", std::to_string(n)}});
    auto state = t.shared->lock();
    ASSERT_EQ(state->expected.size(), 64u);
    EXPECT_EQ(state->expected.front().name, "b.obj");
    EXPECT_EQ(state->expected.back().name, "62");
}

// Downloads decided against an App on fakes, with the Save dialog scripted.
class Destination : public ::testing::Test {
  protected:
    std::optional<fs::path> download(const std::string& proposed_name) {
        return download_from(fakes::page_blob(), proposed_name);
    }
    // The last part of the proposed path supplies the name; its folder appears in no result
    // checked below. An empty result means a cancelled dialog, which is what the fake gives once
    // save_answers has run out.
    std::optional<fs::path> download_from(const std::string& url,
                                          const std::string& proposed_name) {
        return documents::download_destination(*t.shared, url, t.dir / "Downloads" / proposed_name,
                                               t.dialogs);
    }
    void announce(const std::string& name, const std::string& batch) {
        t.call("expectDownload", json{{"name", name}, {"batch", batch}});
    }
    bool batch_remembered() { return t.shared->lock()->last_batch.has_value(); }

    fakes::TestApp t;
    // Must follow t, whose folder it is built from, because members are initialised in the order
    // of declaration.
    fs::path chosen = t.dir / "chosen";
};

// The chosen file exists, yet its path comes back without a number: numbering is for names the
// host picks, not for the user's own choice.
TEST_F(Destination, an_unannounced_download_goes_where_the_user_chose_even_over_a_file) {
    touch(chosen / "scene.png");
    t.dialogs.save_answers = {chosen / "scene.png"};
    EXPECT_EQ(download("sc:ene.png"), chosen / "scene.png");
    ASSERT_EQ(t.dialogs.saves.size(), 1u);
    const auto& dialog = t.dialogs.saves[0];
    EXPECT_FALSE(dialog.owned);
    EXPECT_EQ(dialog.proposed_name, "scene.png");
    EXPECT_TRUE(dialog.filters.empty());
    EXPECT_FALSE(dialog.start_folder);

    // The proposed path has no file name here, so the fallback name is offered.
    EXPECT_EQ(download(""), std::nullopt); // cancelled
    EXPECT_EQ(t.dialogs.saves.at(1).proposed_name, "Quenvale_project");
}

// A link announcement gives a path without a dialog, and taking it removes the record. The same
// name asked for again is then an ordinary download and opens the dialog.
TEST_F(Destination, an_announcement_is_used_up_by_the_first_download_of_its_name) {
    const json link = {{"linkId", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"seq", 1}};
    t.call("expectDownload",
           json{{"name", "send-1.vesker"}, {"purpose", "vesker-link"}, {"link", link}});
    t.call("expectDownload", json{{"name", "a:b.obj"}, {"purpose", "vesker-link"}, {"link", link}});

    EXPECT_TRUE(download("send-1.vesker"));
    EXPECT_TRUE(t.dialogs.saves.empty());
    EXPECT_EQ(download("send-1.vesker"), std::nullopt);
    EXPECT_EQ(t.dialogs.saves.size(), 1u);

    // The safe name of a:b.obj is ab.obj, which the record does not match: it stays.
    EXPECT_EQ(download("a:b.obj"), std::nullopt);
    EXPECT_EQ(t.dialogs.saves.size(), 2u);
    EXPECT_EQ(t.shared->lock()->expected.size(), 1u);
}

TEST_F(Destination, only_a_download_of_the_pages_own_origin_takes_what_the_page_announced) {
    const std::string origin = files::page_origin();
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const fs::path send = vesker::link_root() / id / "send-1.vesker";
    struct Case {
        std::string url;
        bool ours;
    };
    // The addresses with .example.com begin with the page's origin as text, so a plain prefix test
    // would accept them. The blob:blob: case shows that one blob: prefix may be taken off, not
    // several.
    const Case cases[] = {
        {fakes::page_blob(), true},
        {origin + "/exports/Model.vesker", true},
        // A data: frame's blob, and the data: address itself: documents of no origin.
        {"blob:null/6d1f0c2e-8a47-4b53-9e0f-2c4a1b7d3e95", false},
        {"data:application/octet-stream;base64,Zm9yZWlnbg==", false},
        {"blob:" + origin + ".example.com/6d1f0c2e", false},
        {origin + ".example.com/Model.vesker", false},
        {"blob:blob:" + origin + "/6d1f0c2e", false},
        {"blob:http://127.0.0.1:54321/6d1f0c2e", false},
        {"http://127.0.0.1:54321/Model.vesker", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // One of the page's own downloads leaves a pending link behind, which would upset the
        // check for a foreign one further down.
        t.shared->lock()->expected.clear();
        t.shared->lock()->pending_link.reset();
        t.dialogs.saves.clear();
        t.call("expectDownload", json{{"name", "Model.vesker"},
                                      {"purpose", "vesker-link"},
                                      {"link", {{"linkId", id}, {"seq", 1}, {"docName", "Page"}}}});

        const auto destination = download_from(c.url, "Model.vesker");
        if (c.ours) {
            EXPECT_EQ(destination, send);
            EXPECT_TRUE(t.dialogs.saves.empty());
            EXPECT_TRUE(t.shared->lock()->expected.empty());
            continue;
        }
        // Handled as unannounced: the user is asked (and cancels here), nothing is taken, and
        // the page's own download that follows still goes to its link folder.
        EXPECT_EQ(destination, std::nullopt);
        ASSERT_EQ(t.dialogs.saves.size(), 1u);
        EXPECT_EQ(t.dialogs.saves[0].proposed_name, "Model.vesker");
        // Still unset, because taking the announcement is what stores its link.
        EXPECT_FALSE(t.shared->lock()->pending_link);
        EXPECT_EQ(download("Model.vesker"), send);
        EXPECT_EQ(t.dialogs.saves.size(), 1u);
    }
}

// b.obj is announced for batch B and no time has passed since the choice, so its address is the
// one thing that keeps it out of the chosen folder.
TEST_F(Destination, a_foreign_download_never_follows_the_pages_batch_into_its_folder) {
    announce("a.obj", "B");
    announce("b.obj", "B");
    t.dialogs.save_answers = {chosen / "a.obj"};
    ASSERT_EQ(download("a.obj"), chosen / "a.obj");
    EXPECT_EQ(download_from("blob:null/6d1f0c2e", "b.obj"), std::nullopt); // asked, cancelled
    EXPECT_EQ(t.dialogs.saves.size(), 2u);
    EXPECT_FALSE(fs::exists(chosen / "b.obj"));
}

TEST_F(Destination, an_announcement_lapses_after_six_hundred_whole_seconds) {
    struct Case {
        std::chrono::milliseconds after;
        bool taken;
    };
    // Age is counted in whole seconds: 600999 ms is 600 and still holds, 601 s is one too many.
    const Case cases[] = {{0ms, true}, {600999ms, true}, {601s, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after.count());
        t.dialogs.saves.clear();
        t.call("expectDownload", json{{"name", "scene.png"}, {"title", "Save Picture"}});
        t.system.advance(c.after);
        t.dialogs.save_answers = {chosen / "scene.png"};
        ASSERT_EQ(download("scene.png"), chosen / "scene.png");
        // The dialog's title is the announcement's while it holds.
        ASSERT_EQ(t.dialogs.saves.size(), 1u);
        EXPECT_EQ(t.dialogs.saves[0].title, c.taken ? "Save Picture" : "Save “scene.png”");
        // Taken or lapsed, it is gone: a later download of the name never takes it.
        EXPECT_TRUE(t.shared->lock()->expected.empty());
    }
}

TEST_F(Destination, a_batch_follows_its_first_file_for_thirty_seconds_after_the_choice) {
    for (auto name : {"a.obj", "b.obj", "c.obj"})
        announce(name, "B");
    t.dialogs.save_answers = {chosen / "a.obj"};
    EXPECT_EQ(download("a.obj"), chosen / "a.obj");
    touch(chosen / "b.obj");

    t.system.advance(10s);
    EXPECT_EQ(download("b.obj"), chosen / "b 2.obj");
    EXPECT_EQ(t.dialogs.saves.size(), 1u);

    // 10 s and 21 s make 31 s since the choice. b.obj followed only 21 s ago, so this also shows
    // that a follower does not extend the window.
    t.system.advance(21s);
    EXPECT_EQ(download("c.obj"), std::nullopt); // the dialog again, cancelled
    EXPECT_EQ(t.dialogs.saves.size(), 2u);
    EXPECT_FALSE(batch_remembered());
}

TEST_F(Destination, a_batch_window_ends_after_twenty_nine_whole_seconds) {
    struct Case {
        std::chrono::milliseconds after;
        bool follows;
    };
    // Whole seconds again: 29999 ms counts as 29 and follows, 30000 ms counts as 30 and does not.
    const Case cases[] = {{0ms, true}, {29999ms, true}, {30000ms, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after.count());
        t.system.advance(1min); // well past the previous case's batch
        t.dialogs.saves.clear();
        announce("first.obj", "B");
        announce("next.obj", "B");
        t.dialogs.save_answers = {chosen / "first.obj"};
        ASSERT_TRUE(download("first.obj"));
        t.system.advance(c.after);
        download("next.obj");
        EXPECT_EQ(t.dialogs.saves.size(), c.follows ? 1u : 2u);
    }
}

TEST_F(Destination, only_listed_extensions_of_the_same_batch_follow_it_and_the_dialog_ends_it) {
    struct Case {
        std::string name;
        std::string batch;
        bool follows;
    };
    // Extensions are compared without regard to case, as STL and Json show. part.obj has a listed
    // one but belongs to another batch.
    const Case cases[] = {
        {"PART.STL", "B", true},  {"scan.Json", "B", true}, {"notes.md", "B", false},
        {"tool.exe", "B", false}, {"README", "B", false},   {"part.obj", "C", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.system.advance(1min); // well past the previous case's batch
        t.dialogs.saves.clear();
        announce("first.obj", "B");
        announce(c.name, c.batch);
        announce("after.obj", "B");
        t.dialogs.save_answers = {chosen / "first.obj"};
        ASSERT_TRUE(download("first.obj"));
        const auto second = download(c.name);
        if (c.follows) {
            EXPECT_EQ(second, chosen / c.name);
        }
        EXPECT_EQ(t.dialogs.saves.size(), c.follows ? 1u : 2u);
        // A dialog clears the batch, so the next file of the batch asks again.
        download("after.obj");
        // Three dialogs are those for first.obj, for the file between and for after.obj, which
        // would have followed had the batch still been open.
        EXPECT_EQ(t.dialogs.saves.size(), c.follows ? 1u : 3u);
    }
}

TEST_F(Destination, an_unannounced_download_in_between_ends_the_batch) {
    announce("a.obj", "B");
    announce("b.obj", "B");
    t.dialogs.save_answers = {chosen / "a.obj"};
    ASSERT_TRUE(download("a.obj"));
    // No time passes and b.obj could have followed a.obj directly, so the dialog for other.png is
    // what ends the batch.
    download("other.png");
    download("b.obj");
    EXPECT_EQ(t.dialogs.saves.size(), 3u);
}

TEST_F(Destination, a_batch_whose_numbered_names_are_all_taken_asks_instead_of_overwriting) {
    announce("a.obj", "B");
    announce("full.obj", "B");
    t.dialogs.save_answers = {chosen / "a.obj", chosen / "picked.obj"};
    ASSERT_TRUE(download("a.obj"));
    touch(chosen / "full.obj");
    // unique would hand full.obj itself back here, and following the batch to it would replace the
    // existing file.
    for (int n = 2; n <= 999; ++n)
        touch(chosen / ("full " + std::to_string(n) + ".obj"));
    EXPECT_EQ(download("full.obj"), chosen / "picked.obj");
    EXPECT_EQ(t.dialogs.saves.size(), 2u);
}

// A Save dialog that looks at the shared record from another thread while it is open, as the
// engine's other callbacks do.
class ProbingDialogs final : public platform::Dialogs {
  public:
    explicit ProbingDialogs(documents::Shared& shared) : shared_(shared) {}
    std::optional<std::string> message(const platform::MessageBox&) override { return {}; }
    std::optional<fs::path> open_file(const platform::OpenDialog&) override { return {}; }
    std::optional<fs::path> save_file(const platform::SaveDialog&) override {
        // Kept beyond this call: if the record were locked, the probe finishes only after the
        // decision unlocks it, and waiting for it here would hang instead of failing.
        probes.push_back(std::async(std::launch::async,
                                    [this] { return shared_.lock()->last_batch.has_value(); }));
        const bool answered = probes.back().wait_for(5s) == std::future_status::ready;
        unlocked.push_back(answered);
        // get is reached only for a finished probe; on an unfinished one it would block inside the
        // dialog while the caller holds the lock.
        remembered.push_back(answered && probes.back().get());
        return answer;
    }

    std::optional<fs::path> answer;
    std::vector<bool> unlocked, remembered;
    // Destroying a future from std::async waits for its thread, so they are kept until this object
    // goes, after the decision has returned.
    std::vector<std::future<bool>> probes;

  private:
    documents::Shared& shared_;
};

TEST_F(Destination, the_dialog_opens_with_the_record_unlocked_and_the_batch_already_cleared) {
    ProbingDialogs dialogs(*t.shared);
    announce("a.obj", "B");
    announce("b.md", "B");
    dialogs.answer = chosen / "a.obj";
    ASSERT_TRUE(documents::download_destination(*t.shared, fakes::page_blob(), "a.obj", dialogs));
    // The md extension may not follow a batch, so b.md opens a second dialog. A batch must be
    // remembered at this point, or the second false below would not show that it is cleared before
    // the dialog opens.
    ASSERT_TRUE(batch_remembered());
    EXPECT_TRUE(documents::download_destination(*t.shared, fakes::page_blob(), "b.md", dialogs));
    EXPECT_EQ(dialogs.unlocked, (std::vector<bool>{true, true}));
    EXPECT_EQ(dialogs.remembered, (std::vector<bool>{false, false}));
}

TEST_F(Destination, a_chosen_path_without_a_folder_starts_no_batch) {
    announce("a.obj", "B");
    announce("b.obj", "B");
    // A bare file name has an empty parent path, so there is no folder for the rest of the batch
    // to follow.
    t.dialogs.save_answers = {fs::path("a.obj")};
    EXPECT_EQ(download("a.obj"), fs::path("a.obj"));
    EXPECT_FALSE(batch_remembered());
}

TEST(DownloadEvents, the_loop_tells_the_page_of_every_start_and_hands_finished_sends_on) {
    fakes::TestApp t;
    platform::Control control;
    t.app.handle(UserEvent{events::DownloadStarted{}}, control);
    EXPECT_TRUE(t.asked(page_api::DownloadStarted{}));

    const json link = {{"linkId", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"seq", 1}};
    t.call("expectDownload",
           json{{"name", "send-1.vesker"}, {"purpose", "vesker-link"}, {"link", link}});
    auto path =
        documents::download_destination(*t.shared, fakes::page_blob(), "send-1.vesker", t.dialogs);
    ASSERT_TRUE(path);
    // A download finished at some other path leaves the pending link alone; only the path handed
    // out above settles it.
    t.app.handle(UserEvent{events::Downloaded{t.dir / "elsewhere.obj"}}, control);
    EXPECT_EQ(t.shared->lock()->pending_link, link);
    t.app.handle(UserEvent{events::Downloaded{*path}}, control);
    EXPECT_FALSE(t.shared->lock()->pending_link);
}

} // namespace
