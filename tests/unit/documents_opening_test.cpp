/*
 * Follows a file from a given path to the page and into the list of recent documents. The app
 * resolves the path, offers the file under a key inside a URL and sends the page an open request
 * with a separate tag; only when the page reports that tag does a document become current and
 * recent. One request runs at a time, and a later one waits until the page has answered and is not
 * restoring its own work. Further tests cover the open dialog, the recent.json file shared by
 * several running copies, and the helpers that compare, shorten and store paths.
 */
#include "documents_support.h"

#include "documents/documents.h"
#include "documents/paths.h"
#include "text.h"

#include <gtest/gtest.h>

#include <set>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using docs_test::answer_to;
using docs_test::args_of;
using docs_test::count_scripts;
using docs_test::ready;
using docs_test::script_with;
using docs_test::slurp;
using docs_test::waiting_for;
using docs_test::write;

const page_api::OpenFile open_file{};

// Each test gets its own app and its own folder of small files. The upper-case extension is there
// because documents are recognised whatever the case of their ending.
class Open : public ::testing::Test {
  protected:
    Open() {
        for (const char* name : {"A.quenvale", "B.quenvale", "C.quenvale", "Chair.QUENVALE",
                                 "Chair.stl", "Model A.stl"})
            write(t.dir / "work" / name, "x");
    }
    fs::path file(const std::string& name) const { return t.dir / "work" / name; }
    // The file names of every open request sent so far, in order.
    std::vector<std::string> requested() const {
        // script_with hands back just the newest match, so tests that care about order or about
        // skipped files collect the names here.
        std::vector<std::string> names;
        for (auto& s : t.webview.scripts)
            if (fakes::asks(s, open_file)) names.push_back(args_of(s)["n"]);
        return names;
    }
    // The config folder is optional and is dereferenced unchecked, so the fake system must have
    // one set.
    fs::path recent_json() const { return *t.system.config / "Quenvale" / "recent.json"; }

    fakes::TestApp t;
};

TEST_F(Open, offers_the_file_under_one_tag_and_tells_the_page_another) {
    ready(t);
    t.app.open_path(file("Model A.stl"), true);
    const json args = args_of(script_with(t, open_file));
    ASSERT_TRUE(args.is_object());
    EXPECT_EQ(args["n"], "Model A.stl");
    EXPECT_EQ(args["f"], true);
    const std::string url = args["p"];
    ASSERT_TRUE(url.starts_with("/__open/")) << url;
    ASSERT_TRUE(url.ends_with("/Model%20A.stl")) << url;
    // The URL is the 8 characters of /__open/, a key of 36 characters, a slash and the encoded
    // name. Model%20A.stl has 13 characters, so the whole is 8 + 36 + 1 + 13 = 58 long.
    const std::string offer = url.substr(8, 36);
    EXPECT_EQ(url.size(), 8 + 36 + 1 + std::string("Model%20A.stl").size());
    const std::string tag = args["t"];
    EXPECT_EQ(tag.size(), 36u);
    EXPECT_NE(tag, offer); // the page never learns the key that serves the file

    auto shared = t.shared->lock();
    // Presence is checked first because the index operator used below would quietly add a missing
    // key.
    ASSERT_EQ(shared->offered.count(offer), 1u);
    EXPECT_EQ(shared->offered[offer].first, file("Model A.stl"));
    EXPECT_EQ(shared->offered[offer].second, t.system.now());
    EXPECT_TRUE(fakes::record(t).opening);
}

TEST_F(Open, remembers_documents_but_not_other_formats) {
    struct Case {
        std::string name;
        bool document;
    };
    const Case cases[] = {{"Chair.QUENVALE", true}, {"A.quenvale", true}, {"Chair.stl", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh app per case keeps one case's recent entries from showing up in the next.
        fakes::TestApp fresh;
        write(fresh.dir / "work" / c.name, "x");
        ready(fresh);
        fresh.app.open_path(fresh.dir / "work" / c.name, false);
        const json args = args_of(script_with(fresh, open_file));
        // Only a document is kept as pending, waiting for its tag. Chair.stl is sent to the page
        // in the same way but leaves nothing to become the current path.
        EXPECT_EQ(fakes::record(fresh).pending.has_value(), c.document);
        // Nothing joins the recent list before the page has taken the file.
        EXPECT_TRUE(fresh.app.recents().empty());
        EXPECT_FALSE(fresh.app.menus.is_stale());
        // Not yet the current document: that waits for the page to report the tag.
        EXPECT_EQ(fakes::record(fresh).path, std::nullopt);
        // Reporting the tag from the request is the step that ties the page's content to the file
        // and makes it current.
        fresh.app.page_identity({{"serial", 2}, {"tag", args["t"]}});
        if (c.document) {
            EXPECT_EQ(fakes::record(fresh).path, fresh.dir / "work" / c.name);
            EXPECT_EQ(fresh.app.recents(), std::vector<fs::path>{fresh.dir / "work" / c.name});
            EXPECT_TRUE(fresh.app.menus.is_stale());
        } else {
            EXPECT_TRUE(fresh.app.recents().empty());
        }
    }
}

TEST_F(Open, resolves_the_path_to_its_final_form_before_offering_it) {
    struct Case {
        fs::path given;
        fs::path offered;
        std::string name;
    };
    // The first path stays in work, climbs to the parent and comes back into work, so it collapses
    // to work/A.quenvale. The folder gone was not created, so the second has nothing to resolve
    // against.
    const Case cases[] = {
        {t.dir / "work" / "." / ".." / "work" / "A.quenvale", file("A.quenvale"), "A.quenvale"},
        // A path that cannot be resolved is offered as given.
        {t.dir / "gone" / "X.quenvale", t.dir / "gone" / "X.quenvale", "X.quenvale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        fakes::TestApp fresh;
        ready(fresh);
        fresh.app.open_path(c.given, false);
        const json args = args_of(script_with(fresh, open_file));
        EXPECT_EQ(args["n"], c.name);
        const std::string offer = args["p"].get<std::string>().substr(8, 36);
        EXPECT_EQ(fresh.shared->lock()->offered[offer].first, c.offered);
    }
}

TEST_F(Open, lets_one_request_wait_while_the_page_is_busy_and_the_newest_wins) {
    ready(t);
    t.app.open_path(file("A.quenvale"), false);
    // B waits for a moment, then C takes its place, so B is dropped and the page is not asked for
    // it.
    t.app.open_path(file("B.quenvale"), true);
    t.app.open_path(file("C.quenvale"), true);
    EXPECT_EQ(requested(), std::vector<std::string>{"A.quenvale"});
    EXPECT_EQ(fakes::record(t).queued, std::vector<fs::path>{file("C.quenvale")});

    // The page's answer, whatever it says, frees the way for the waiting one, as a menu open.
    answer_to(t, open_file, "fetch 404");
    EXPECT_EQ(requested(), (std::vector<std::string>{"A.quenvale", "C.quenvale"}));
    // C was opened with true, yet its request carries false: the queue holds bare paths, so the
    // flag is not kept while an open waits.
    EXPECT_EQ(args_of(script_with(t, open_file))["f"], false);
    EXPECT_TRUE(fakes::record(t).queued.empty());
    EXPECT_TRUE(fakes::record(t).opening);
    // Both the offer for A and the one for C are still there; the page's answer does not withdraw
    // an offer.
    EXPECT_EQ(t.shared->lock()->offered.size(), 2u);

    answer_to(t, open_file, "opened");
    EXPECT_FALSE(fakes::record(t).opening);
    EXPECT_EQ(requested().size(), 2u);
}

TEST_F(Open, holds_every_open_until_the_page_has_booted_and_finished_restoring) {
    // A file handed over at start goes straight into the queue, since there is no page yet to send
    // it to.
    fakes::TestApp start(file("A.quenvale"));
    EXPECT_EQ(fakes::record(start).queued, std::vector<fs::path>{file("A.quenvale")});
    EXPECT_TRUE(fakes::record(start).restoring);

    start.app.open_path(file("B.quenvale"), false); // before boot: waits, replacing A
    EXPECT_EQ(fakes::record(start).queued, std::vector<fs::path>{file("B.quenvale")});
    start.app.page.boot();
    // Booting alone does not release the queue. The page must also report that it has finished
    // restoring, or the opened file could be lost under the restored work.
    start.app.page_identity({{"serial", 1}, {"restoring", true}});
    start.app.open_path(file("A.quenvale"), false); // restoring: waits, replacing B
    EXPECT_EQ(count_scripts(start, open_file), 0);

    start.app.page_identity({{"serial", 1}, {"restoring", false}});
    EXPECT_EQ(count_scripts(start, open_file), 1);
    EXPECT_EQ(args_of(script_with(start, open_file))["n"], "A.quenvale");
    EXPECT_TRUE(fakes::record(start).queued.empty());
}

TEST_F(Open, a_waiting_open_stays_queued_when_the_answer_comes_while_the_page_restores) {
    ready(t);
    t.app.open_path(file("A.quenvale"), false);
    t.app.open_path(file("B.quenvale"), false);
    // Restoring begins while A is still unanswered, so the two conditions for the next open end at
    // different times, the answer first.
    t.app.page_identity({{"serial", 1}, {"restoring", true}});
    answer_to(t, open_file, "opened");
    EXPECT_FALSE(fakes::record(t).opening);
    EXPECT_EQ(fakes::record(t).queued, std::vector<fs::path>{file("B.quenvale")});
    // An identity without the restoring member counts as finished and lets B go.
    t.app.page_identity({{"serial", 1}});
    EXPECT_EQ(requested(), (std::vector<std::string>{"A.quenvale", "B.quenvale"}));
}

TEST_F(Open, a_page_that_goes_away_frees_the_way_for_the_next_open_once_the_new_page_restored) {
    ready(t);
    t.app.open_path(file("A.quenvale"), false);
    t.app.open_path(file("B.quenvale"), false);
    // No answer to A can come from a page that is gone, so the reset itself has to end that
    // request. A was not reported by its tag and therefore does not become recent.
    t.app.page_reset();
    // The new document is still restoring its work, exactly as at start-up: the queued open waits
    // for it, instead of going into a page that would lose it.
    EXPECT_EQ(requested(), std::vector<std::string>{"A.quenvale"});
    EXPECT_TRUE(t.app.recents().empty());
    t.app.page_identity({{"serial", 1}, {"restoring", true}});
    EXPECT_EQ(requested(), std::vector<std::string>{"A.quenvale"});
    // The new page boots with its work restored: now the open goes ahead.
    t.app.page_message(
        R"({"kind":"call","id":1,"op":"state","arg":{"identity":{"serial":1,"restoring":false}}})");
    EXPECT_EQ(requested(), (std::vector<std::string>{"A.quenvale", "B.quenvale"}));
    EXPECT_TRUE(waiting_for(t, open_file));
}

TEST_F(Open, the_open_dialog_filters_by_the_given_extensions_and_starts_in_the_files_folder) {
    struct Case {
        std::vector<std::string> extensions;
        std::string label;
        bool filed;
    };
    // The document extension alone gets its own label, while both longer lists share the general
    // one. The start folder is set only when the current document has a path.
    const Case cases[] = {
        {{"quenvale"}, "Quenvale document", false},
        {documents::import_extensions(), "Every format Quenvale reads", true},
        {documents::all_extensions(), "Every format Quenvale reads", false},
    };
    for (const auto& c : cases) {
        fakes::TestApp fresh;
        if (c.filed) fakes::record(fresh).path = file("A.quenvale");
        // No dialog answer is queued, so the dialog counts as cancelled and no file is opened.
        fresh.app.open_panel(c.extensions, false);
        ASSERT_EQ(fresh.dialogs.opens.size(), 1u);
        const auto& d = fresh.dialogs.opens[0];
        EXPECT_TRUE(d.owned);
        ASSERT_EQ(d.filters.size(), 1u);
        EXPECT_EQ(d.filters[0].label, c.label);
        EXPECT_EQ(d.filters[0].extensions, c.extensions);
        EXPECT_EQ(d.start_folder,
                  c.filed ? std::optional(file("A.quenvale").parent_path()) : std::nullopt);
    }
    EXPECT_EQ(documents::all_extensions().size(), 26u);
    EXPECT_EQ(documents::all_extensions().front(), "quenvale");
}

TEST_F(Open, a_cancelled_dialog_tells_the_page_only_when_the_page_asked_for_it) {
    ready(t);
    t.app.open_panel({"quenvale"}, false);
    EXPECT_FALSE(t.asked(page_api::OpenCancelled{}));

    // The page's own request: answered at once, then the dialog with all formats.
    t.call("openPanel", nullptr, 12);
    EXPECT_TRUE(t.ran("window.__quenvaleNativeReply(12, true, true)"));
    // The first of the two dialogs is the one opened by the app above, so the page's own is at
    // index 1.
    ASSERT_EQ(t.dialogs.opens.size(), 2u);
    EXPECT_EQ(t.dialogs.opens[1].filters[0].extensions, documents::all_extensions());
    EXPECT_TRUE(t.asked(page_api::OpenCancelled{}));

    // A chosen file is opened, telling the page whether it asked.
    t.dialogs.open_answers.push_back(file("Chair.stl"));
    t.call("openPanel", nullptr, 13);
    EXPECT_EQ(args_of(script_with(t, open_file))["f"], true);
    // Without this answer the next open would wait in the queue, and the check on its flag would
    // still see the request for Chair.stl.
    answer_to(t, open_file, "opened");
    t.dialogs.open_answers.push_back(file("A.quenvale"));
    t.app.open_panel({"quenvale"}, false);
    EXPECT_EQ(args_of(script_with(t, open_file))["f"], false);
    // Still the single notice from the page's own cancelled request; choosing a file sends none.
    EXPECT_EQ(count_scripts(t, page_api::OpenCancelled{}), 1);
}

TEST_F(Open, keeps_the_ten_newest_documents_newest_first_without_duplicates) {
    std::vector<fs::path> docs;
    // Eleven documents, one more than the list keeps. Read from the end they run from D10 down to
    // D1, so D0 falls off.
    for (int i = 0; i < 11; ++i) {
        docs.push_back(t.dir / "many" / ("D" + std::to_string(i) + ".quenvale"));
        write(docs.back(), "x");
        t.app.note_recent(docs.back());
    }
    std::vector<fs::path> expected(docs.rbegin(), docs.rbegin() + 10);
    EXPECT_EQ(t.app.recents(), expected);

    // Reopening one moves it to the head.
    t.app.note_recent(docs[5]);
    // D5 is taken out of the middle and put in front, giving D5, D10, D9 and so on. The length
    // stays at ten, so nothing is pushed out.
    expected.erase(std::find(expected.begin(), expected.end(), docs[5]));
    expected.insert(expected.begin(), docs[5]);
    EXPECT_EQ(t.app.recents(), expected);

    // The file is compact JSON of path texts.
    json stored = json::parse(slurp(recent_json()));
    ASSERT_EQ(stored.size(), 10u);
    EXPECT_EQ(stored[0], docs[5].string());
    EXPECT_EQ(slurp(recent_json()).find_first_of(" \n"), std::string::npos);
    // The folder must hold nothing else afterwards, so a write may not leave a helper file behind.
    EXPECT_EQ(docs_test::names_in(recent_json().parent_path()),
              std::set<std::string>{"recent.json"});
}

TEST_F(Open, forgets_recent_entries_whose_files_are_gone) {
    t.app.note_recent(file("A.quenvale"));
    t.app.note_recent(file("B.quenvale"));
    fs::create_directories(t.dir / "folder.quenvale");
    // A folder can carry a document's name and be noted, but the list shows only files, so it is
    // left out when read.
    t.app.note_recent(t.dir / "folder.quenvale");
    fs::remove(file("A.quenvale"));
    EXPECT_EQ(t.app.recents(), std::vector<fs::path>{file("B.quenvale")});
    EXPECT_EQ(json::parse(slurp(recent_json())).size(), 3u); // the file still has them

    // Reading only filters the list. The next note is what writes the shorter one back, without A
    // and without the folder.
    t.app.note_recent(file("C.quenvale"));
    EXPECT_EQ(json::parse(slurp(recent_json())),
              json::array({file("C.quenvale").string(), file("B.quenvale").string()}));
}

TEST_F(Open, reads_anything_but_an_array_of_strings_as_an_empty_list) {
    const std::string a = json(file("A.quenvale").string()).dump();
    // One wrong element spoils the whole array, even beside a good path. The path inside belongs
    // to a file that exists, so an empty result comes from the shape of the text and not from a
    // missing file.
    const std::string cases[] = {
        "[" + a + ",3]", "[" + a + ",null]", "[[" + a + "]]", "{\"a\":" + a + "}", a, "[" + a, "",
        "\xff\xfe",
    };
    for (const auto& c : cases) {
        write(recent_json(), c);
        t.app.load_recent();
        EXPECT_TRUE(t.app.recents().empty()) << c;
    }
    // The next note writes a fresh list over it.
    t.app.note_recent(file("B.quenvale"));
    EXPECT_EQ(t.app.recents(), std::vector<fs::path>{file("B.quenvale")});
    // The same path in a proper array is accepted, which shows that the form alone made the cases
    // above fail.
    write(recent_json(), "[" + a + "]");
    t.app.load_recent();
    EXPECT_EQ(t.app.recents(), std::vector<fs::path>{file("A.quenvale")});
}

TEST_F(Open, replaces_an_entry_that_names_the_same_path_written_differently) {
    const fs::path a = file("A.quenvale");
    const std::string text = a.string();
    const std::string folder = a.parent_path().string();
    for (const std::string& same : {folder + "//A.quenvale", folder + "/./A.quenvale", text + "/",
                                    folder + "/../work/A.quenvale"}) {
        // The other spelling is written into the file directly, so it enters the list exactly as
        // it stands.
        write(recent_json(), json::array({same}).dump());
        t.app.load_recent();
        t.app.note_recent(a);
        // Only ".." is a real component, so that one entry stays beside the new head.
        const bool climbs = same.find("..") != std::string::npos;
        EXPECT_EQ(json::parse(slurp(recent_json())).size(), climbs ? 2u : 1u) << same;
    }
}

TEST_F(Open, two_copies_of_the_program_keep_each_others_recent_entries) {
    // A second copy whose list was read before the first wrote anything; both write into the
    // same data folder. Each change used to write the copy's own list back, dropping the other's.
    fakes::TestApp other;
    // Both apps now read and write the same recent.json, while each keeps its own list in memory.
    other.system.config = t.system.config;
    t.app.note_recent(file("A.quenvale"));
    other.app.note_recent(file("B.quenvale"));
    t.app.note_recent(file("C.quenvale"));
    const json expected = json::array(
        {file("C.quenvale").string(), file("B.quenvale").string(), file("A.quenvale").string()});
    // Each note starts from what the file holds at that moment, so B lands on top of A although
    // the second copy had not seen A before.
    EXPECT_EQ(json::parse(slurp(recent_json())), expected);
    EXPECT_EQ(t.app.recents(),
              (std::vector<fs::path>{file("C.quenvale"), file("B.quenvale"), file("A.quenvale")}));
    // A file that holds no list leaves the list in memory to go on from.
    write(recent_json(), "not a list");
    // This copy last read the file when it noted B, so its memory holds B and A but not the C
    // added later. Moving A to the front gives A, B, and C is gone.
    other.app.note_recent(file("A.quenvale"));
    EXPECT_EQ(json::parse(slurp(recent_json())),
              json::array({file("A.quenvale").string(), file("B.quenvale").string()}));
}

TEST(SamePath, compares_component_by_component_with_either_separator) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Case is ignored for a drive letter only, so c: equals C: while Work and work differ, and two
    // letters before a separator are no drive. Empty and single-dot parts are skipped, but .. is
    // compared as a name. The pair ending in ab/x and a/bx has the same letters in a row, so a
    // comparison that merely dropped separators would wrongly match.
    const Case cases[] = {
        {"C:\\work\\Chair.quenvale", "C:\\work\\Chair.quenvale", true},
        {"C:\\work\\Chair.quenvale", "c:/work/Chair.quenvale", true},
        {"C:\\work\\\\Chair.quenvale\\", "C:/work/./Chair.quenvale", true},
        {"C:\\work\\Chair.quenvale", "C:\\Work\\Chair.quenvale", false},
        {"C:\\work\\Chair.quenvale", "C:\\work\\chair.quenvale", false},
        {"C:\\work\\Chair.quenvale", "D:\\work\\Chair.quenvale", false},
        {"/home/a/Chair.quenvale", "/home//a/./Chair.quenvale/", true},
        {"/home/a/Chair.quenvale", "home/a/Chair.quenvale", false},
        {"/home/a/Chair.quenvale", "/home/a/b/../Chair.quenvale", false},
        {"/home/a/Chair.quenvale", "/home/a", false},
        {"/home/ab/x", "/home/a/bx", false},
        {"x:", "X:", true},
        {"ab\\x", "AB\\x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(documents::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
        // Swapped arguments must give the same result, so neither side may be treated as the
        // reference, for instance when one path is the beginning of the other.
        EXPECT_EQ(documents::same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
}

TEST(VerbatimPrefix, is_removed_as_often_as_it_repeats_and_only_at_the_start) {
    // The second case carries the prefix twice and loses both. A prefix in the middle of a path,
    // or one lacking its last backslash, is left alone. UNC counts in either case but only as a
    // whole component, so UNCLE remains an ordinary name.
    const std::pair<std::string, std::string> cases[] = {
        {"\\\\?\\C:\\work\\a.quenvale", "C:\\work\\a.quenvale"},
        {"\\\\?\\\\\\?\\C:\\a", "C:\\a"},
        {"C:\\x\\\\?\\y", "C:\\x\\\\?\\y"},
        {"/home/a", "/home/a"},
        {"\\\\?", "\\\\?"},
        {"", ""},
        // A share's verbatim form becomes its ordinary \\server\share form.
        {"\\\\?\\UNC\\server\\share\\a.quenvale", "\\\\server\\share\\a.quenvale"},
        {"\\\\?\\unc\\server\\share", "\\\\server\\share"},
        {"UNC\\server\\share", "UNC\\server\\share"},
        {"\\\\?\\UNCLE\\x", "UNCLE\\x"},
    };
    for (auto& [in, out] : cases) {
        EXPECT_EQ(documents::without_verbatim_prefix(in), out) << in;
        // The same on a path's own units, where nothing passes through text.
        EXPECT_EQ(documents::without_verbatim_prefix(text::to_path(in)), text::to_path(out)) << in;
    }
    // A name that is no exact text keeps its units.
    const fs::path odd = text::from_native_bytes("\\\\?\\bad\xED\xA0\x80.quenvale");
    EXPECT_EQ(documents::without_verbatim_prefix(odd),
              text::from_native_bytes("bad\xED\xA0\x80.quenvale"));
}

TEST(VerbatimPrefix, stays_where_the_plain_form_would_name_another_file) {
    // Here the prefix goes only if every component means the same without it. One doubtful part,
    // such as a folder ending in a dot, keeps the whole path as it was. The name console merely
    // begins like a device name and is shortened, while nul is a device even with an extension.
    // The bytes after COM are a superscript one, which Windows accepts as a port digit. A .. would
    // climb in a plain path but is a literal name in a verbatim one.
    const std::pair<std::string, std::string> cases[] = {
        {"\\\\?\\C:\\work\\a.quenvale", "C:\\work\\a.quenvale"},
        {"\\\\?\\UNC\\server\\share\\a.quenvale", "\\\\server\\share\\a.quenvale"},
        {"\\\\?\\C:\\work\\console.quenvale", "C:\\work\\console.quenvale"},
        // Names whose ending dots and spaces a plain path drops, or that a plain path opens as a
        // device, keep the form that names the file.
        {"\\\\?\\C:\\work.\\a.quenvale", "\\\\?\\C:\\work.\\a.quenvale"},
        {"\\\\?\\C:\\work \\a.quenvale", "\\\\?\\C:\\work \\a.quenvale"},
        {"\\\\?\\C:\\work\\a.quenvale.", "\\\\?\\C:\\work\\a.quenvale."},
        {"\\\\?\\C:\\work\\..\\a.quenvale", "\\\\?\\C:\\work\\..\\a.quenvale"},
        {"\\\\?\\C:\\work\\nul.quenvale", "\\\\?\\C:\\work\\nul.quenvale"},
        {"\\\\?\\C:\\work\\COM\xC2\xB9.quenvale", "\\\\?\\C:\\work\\COM\xC2\xB9.quenvale"},
        {"\\\\?\\UNC\\server\\share.\\a", "\\\\?\\UNC\\server\\share.\\a"},
        // Without the prefix nothing changes.
        {"C:\\work.\\a.quenvale", "C:\\work.\\a.quenvale"},
        {"/home/a/b.", "/home/a/b."},
    };
    for (auto& [in, out] : cases)
        EXPECT_EQ(documents::plain_form(text::to_path(in)), text::to_path(out)) << in;
}

TEST(StoredPath, keeps_exact_texts_and_writes_any_other_name_as_a_file_address) {
    // A surrogate code point on its own: no valid UTF-8 here, an unpaired surrogate on Windows.
    const fs::path odd = text::from_native_bytes("bad\xED\xA0\x80 %.quenvale");
    // Makes sure the sample really is a name that text cannot hold; otherwise the address form
    // below would not be exercised.
    ASSERT_FALSE(text::text_is_exact(odd));
    // Each byte of the surrogate is escaped, the space becomes %20 and the percent sign itself
    // %25. Left bare, that sign could be taken for the start of an escape on the way back.
    EXPECT_EQ(documents::stored_path(odd), "file://bad%ED%A0%80%20%25.quenvale");
    EXPECT_EQ(documents::path_from_stored("file://bad%ED%A0%80%20%25.quenvale"), odd);
    // Valid text stays as it is, including its space, the accented letter and a character that
    // needs four bytes. Being non-ASCII is therefore no reason for the address form.
    for (const char* plain : {"Chair.quenvale", "Plain \xC3\xA9 \xF0\x9F\x98\x80.quenvale"}) {
        EXPECT_EQ(documents::stored_path(text::to_path(plain)), plain);
        EXPECT_EQ(documents::path_from_stored(plain), text::to_path(plain));
    }
}

} // namespace
