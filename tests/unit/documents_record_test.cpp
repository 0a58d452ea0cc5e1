/*
 * Checks how the host's record of the open document follows what the page reports about itself.
 * The tests seed a TestApp's record directly or through set_current, feed JSON to page_identity,
 * and read the outcome back from the record, the window titles and the recent list. A report may
 * keep the current file, drop it, adopt an offered one by its tag, or bring back an earlier one by
 * a token. That token path is tested last: a file is opened or saved first, so that the page
 * receives a token which can be reported again later.
 */
#include "documents_support.h"

#include "documents/documents.h"
#include "documents/letters.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using docs_test::write;

// The whole record as text, so a test can say "nothing changed" about every member at once.
std::string describe(const documents::Docs& d) {
    std::ostringstream out;
    // Returns the stream, so a call can stand at the head of a << chain. An empty optional prints
    // as "-", which keeps it apart from an optional that holds an empty string.
    auto opt = [&](const auto& o) -> std::ostringstream& {
        if (o)
            out << *o;
        else
            out << "-";
        return out;
    };
    out << "path=";
    opt(d.path) << " serial=";
    opt(d.serial) << " path_load=";
    opt(d.path_load) << " page_load=";
    // A missing date prints as -1, so losing the date shows up as a difference as well.
    opt(d.page_load) << " suggested=" << d.suggested << " disk_date="
                     << (d.disk_date ? d.disk_date->time_since_epoch().count() : -1) << " pending=";
    // Only the tag and path of an offer are printed. A change to its time stamp alone would not be
    // noticed by a comparison of two descriptions.
    if (d.pending) out << d.pending->tag << "@" << d.pending->path;
    out << " queued=";
    for (auto& q : d.queued)
        out << q << ";";
    out << " restoring=" << d.restoring << " edited=" << d.edited << " saving=" << d.saving
        << " opening=" << d.opening;
    return out.str();
}

class Record : public ::testing::Test {
  protected:
    // A filed document adopted with serial 3 and load "a", an offer waiting, a path queued.
    void file_document(std::optional<std::string> load = "a") {
        // The file has to be on disk before disk_date reads its time. page_load gets the same
        // token as the adopted file, so page and record agree at the start.
        write(doc, "{}");
        fakes::record(t).page_load = load;
        t.app.set_current(doc, 3, load, documents::disk_date(doc));
    }

    fakes::TestApp t;
    // Built from t.dir, so t must stay declared above it. The name has two dots on purpose: titles
    // must read "Bridge.final", which shows that only the last extension is cut off.
    fs::path doc = t.dir / "work" / "Bridge.final.quenvale";
};

TEST_F(Record, ignores_identities_without_a_usable_serial_entirely) {
    file_document();
    // The tag "T" is the one the reports below carry, so a report that got past the serial check
    // would adopt this offer and change the record.
    fakes::record(t).pending = documents::Pending{"T", t.dir / "Offered.quenvale", t.system.now()};
    fakes::record(t).queued = {t.dir / "Queued.quenvale"};
    fakes::record(t).suggested = "Old";
    const std::string before = describe(fakes::record(t));
    // describe covers the record only. These two counts catch a title being set or a script being
    // sent, even if the record ended up the same.
    const std::size_t titles = t.window.titles.size();
    const std::size_t scripts = t.webview.scripts.size();

    // Every other member would change something if it were looked at.
    const std::string rest =
        R"("load":"other","restoring":false,"suggested":"New","edited":true,"tag":"T")";
    // The serial must be a JSON integer that fits a signed 64-bit number. 9223372036854775808 is
    // one above that range and -9223372036854775809 one below it. 3.0 and 3e0 equal the adopted
    // serial 3 but parse as floating point, so the type decides and not the value. The last three
    // are not objects at all.
    const std::string cases[] = {
        "{" + rest + "}",
        R"({"serial":1.5,)" + rest + "}",
        R"({"serial":9223372036854775808,)" + rest + "}",
        R"({"serial":18446744073709551615,)" + rest + "}",
        R"({"serial":-9223372036854775809,)" + rest + "}",
        R"({"serial":3.0,)" + rest + "}",
        R"({"serial":3e0,)" + rest + "}",
        R"({"serial":"3",)" + rest + "}",
        R"({"serial":null,)" + rest + "}",
        "[3]",
        "\"identity\"",
        "null",
    };
    for (const auto& c : cases) {
        // All cases share one app. That works because each must leave the record untouched, so the
        // single snapshot stays valid for the next one.
        t.app.page_identity(json::parse(c));
        EXPECT_EQ(describe(fakes::record(t)), before) << c;
    }
    EXPECT_EQ(t.window.titles.size(), titles);
    EXPECT_EQ(t.webview.scripts.size(), scripts);
}

TEST_F(Record, accepts_serials_across_the_whole_signed_64_bit_range) {
    // The edited flag is the witness: had the serial been refused, the flag would stay false and
    // no title would be set. Each value needs its own app, since the flag would otherwise still be
    // true from the one before.
    for (const char* serial : {"0", "-9223372036854775808", "9223372036854775807", "-1"}) {
        fakes::TestApp fresh;
        fresh.app.page_identity(
            json::parse(std::string(R"({"edited":true,"serial":)") + serial + "}"));
        EXPECT_TRUE(fakes::record(fresh).edited) << serial;
        EXPECT_EQ(fresh.window.title(), "*Quenvale_project - Quenvale") << serial;
    }
}

TEST_F(Record, keeps_only_letters_digits_space_hyphen_and_low_line_of_a_suggestion) {
    const std::string two_hundred(200, 'a');
    // "é" takes two bytes in UTF-8, so 200 of them are 400 bytes and the 80 that may stay are 160.
    // A cut at 80 bytes would leave only 40 characters.
    std::string e_acute_200;
    for (int i = 0; i < 200; ++i)
        e_acute_200 += "é";
    std::string e_acute_80;
    for (int i = 0; i < 80; ++i)
        e_acute_80 += "é";
    struct Case {
        json suggested;
        std::string stored; // starting from "Old"
    };
    // A name that is blank from the start clears the stored one, while "?!:/.,;()[]", which has
    // content but nothing that may stay, leaves "Old" in place. In "a/b/c" plus 200 letters the
    // slashes are not counted: a, b and c use three of the 80 places and 77 of the following
    // letters fill the rest.
    const Case cases[] = {
        {"Chair: Model/A?", "Chair ModelA"},
        {"?!:/.,;()[]", "Old"},
        // A page whose document has no name any more says so with an empty (or blank) name.
        {"", ""},
        {" \t", ""},
        {42, "Old"},
        {two_hundred, two_hundred.substr(0, 80)},
        {e_acute_200, e_acute_80}, // counted in characters, not bytes
        {"a/b/c" + two_hundred, "abc" + two_hundred.substr(0, 77)}, // the cut counts kept ones
        {"Été 2024_v-1", "Été 2024_v-1"},
        {"模型 Ⅻ ½ x² ٣", "模型 Ⅻ ½ x² ٣"}, // Lo, Nl, No, No, Nd
        {"Chair 🪑\t\n", "Chair "},       // symbols and control characters go
        {"e\xCC\x81", "e"},                 // a combining accent is no letter
        {"\xE0\xA4\x95\xE0\xA4\xBE", "\xE0\xA4\x95\xE0\xA4\xBE"}, // a vowel sign is Alphabetic
    };
    for (const auto& c : cases) {
        fakes::TestApp fresh;
        // Starting from a name that is not empty makes it possible to tell a cleared suggestion
        // from one that was left alone.
        fakes::record(fresh).suggested = "Old";
        fresh.app.page_identity({{"serial", 1}, {"suggested", c.suggested}});
        EXPECT_EQ(fakes::record(fresh).suggested, c.stored) << c.suggested.dump();
        // The title has to follow the stored name: a cleared one falls back to the default, a new
        // one is shown, and an ignored one must not set any title.
        if (c.stored.empty())
            EXPECT_EQ(fresh.window.title(), "Quenvale_project - Quenvale");
        else if (c.stored != "Old")
            EXPECT_EQ(fresh.window.title(), c.stored + " - Quenvale");
        else
            EXPECT_TRUE(fresh.window.titles.empty()) << c.suggested.dump();
    }
}

TEST(LetterOrNumber, follows_the_unicode_tables_at_range_edges) {
    // Several pairs sit on either side of a range boundary, such as '/' before '0', ':' after '9',
    // '@' before 'A' and '[' after 'Z'. Space and low line are false here although a suggestion
    // keeps them, so the suggestion filter has to let them through separately. U+0345 and U+0301
    // are both combining marks, but only the first has the Alphabetic property.
    const std::pair<char32_t, bool> cases[] = {
        {U'/', false},          {U'0', true},          {U'9', true},
        {U':', false},          {U'@', false},         {U'A', true},
        {U'Z', true},           {U'[', false},         {U'_', false},
        {U' ', false},          {U'\u00AA', true},     {U'\u00BD', true},
        {U'\u00D7', false},     {U'\u0301', false},    {U'\u0345', true},
        {U'\u0663', true},      {U'\u216B', true},     {U'\u20AC', false},
        {U'\u4E2D', true},      {U'\uFFFD', false},    {U'\U0001F600', false},
        {U'\U00020000', true},  {U'\U0002A6DF', true}, {U'\U0002A6E0', false},
        {U'\U0010FFFF', false}, {char32_t{0}, false},
    };
    // The cast gives the stream an integer to print in hex. Since C++20 a char32_t cannot be
    // written to a narrow stream.
    for (auto [c, expected] : cases)
        EXPECT_EQ(documents::is_letter_or_number(c), expected)
            << std::hex << static_cast<std::uint32_t>(c);
}

TEST_F(Record, drops_the_file_when_the_page_reports_another_serial_or_load_token) {
    struct Case {
        std::optional<std::string> adopted_load;
        json report;
        bool kept;
    };
    // The file stays only if serial and load token both match what it was adopted with. Serial 4
    // with load "a" loses it, and so does serial 3 with load "b".
    const Case cases[] = {
        {"a", {{"serial", 3}, {"load", "a"}}, true},
        {"a", {{"serial", 4}, {"load", "a"}}, false},
        {"a", {{"serial", 3}}, false},
        {"a", {{"serial", 3}, {"load", "b"}}, false},
        {"a", {{"serial", 3}, {"load", 7}}, false}, // a load that is no string counts as absent
        {std::nullopt, {{"serial", 3}}, true},      // both absent counts as equal
        {std::nullopt, {{"serial", 3}, {"load", "a"}}, false},
    };
    for (const auto& c : cases) {
        fakes::TestApp fresh;
        write(doc, "{}");
        // set_current fills a missing load from page_load. Both must therefore hold the same
        // value, or the cases without an adopted load would not really start without one.
        fakes::record(fresh).page_load = c.adopted_load;
        fresh.app.set_current(doc, 3, c.adopted_load, documents::disk_date(doc));
        // Set after the adoption so that a dropped file has a name to fall back on. The title
        // "Chair" then proves that it was rebuilt when the path went away.
        fakes::record(fresh).suggested = "Chair";
        fresh.app.page_identity(c.report);
        SCOPED_TRACE(c.report.dump());
        EXPECT_EQ(fakes::record(fresh).path.has_value(), c.kept);
        EXPECT_EQ(fakes::record(fresh).serial.has_value(), c.kept);
        EXPECT_EQ(fakes::record(fresh).disk_date.has_value(), c.kept);
        if (!c.kept) {
            EXPECT_EQ(fakes::record(fresh).path_load, std::nullopt);
        }
        EXPECT_EQ(fresh.window.title(), c.kept ? "Bridge.final - Quenvale" : "Chair - Quenvale");
    }
}

TEST_F(Record, adopts_an_offered_file_when_its_tag_comes_back_and_forgets_it_after_600_seconds) {
    const fs::path offered = t.dir / "work" / "Offered.quenvale";
    struct Case {
        std::chrono::milliseconds elapsed;
        json tag;
        bool adopted;
        bool still_pending;
    };
    // A matching tag is accepted at any age tried here, even after 700 seconds. Age matters only
    // when the tag does not match: at 601 seconds the offer is forgotten, while 600.999 seconds
    // still count as 600 and keep it.
    const Case cases[] = {
        {0s, "T", true, false},
        {700s, "T", true, false}, // a late confirmation still
                                  // counts
        {10s, "U", false, true},
        {10s, nullptr, false, true},
        {600s, "U", false, true},
        {600s + 999ms, "U", false, true}, // 600 whole seconds do not exceed 600
        {601s, "U", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed.count());
        fakes::TestApp fresh;
        write(offered, "{}");
        write(doc, "{}");
        fakes::record(fresh).page_load = "a";
        fresh.app.set_current(doc, 3, "a", std::nullopt);
        // The offer is stamped with the fake clock, and advancing that clock afterwards gives it
        // exactly the age of the case without any waiting.
        fakes::record(fresh).pending = documents::Pending{"T", offered, fresh.system.now()};
        fresh.system.advance(c.elapsed);

        // An adopting report names a new document, serial 9 with load "b". The other cases repeat
        // 3 and "a", so the current file stays for its own reasons and only the fate of the offer
        // is under test.
        json report = {{"serial", c.adopted ? 9 : 3}, {"load", c.adopted ? "b" : "a"}};
        // A null tag in the table means that the member is left out of the report, not that it is
        // sent as null.
        if (!c.tag.is_null()) report["tag"] = c.tag;
        fresh.app.page_identity(report);

        const auto& d = fakes::record(fresh);
        EXPECT_EQ(d.pending.has_value(), c.still_pending);
        if (c.adopted) {
            // Adopted with the reported serial and load, so the same report keeps it.
            EXPECT_EQ(d.path, offered);
            EXPECT_EQ(d.serial, 9);
            EXPECT_EQ(d.path_load, "b");
            EXPECT_EQ(d.disk_date, documents::disk_date(offered));
            EXPECT_EQ(fresh.window.title(), "Offered - Quenvale");
            // Stops the test here if the list is empty, because front() on an empty vector is
            // undefined.
            ASSERT_FALSE(fresh.app.recents().empty());
            EXPECT_EQ(fresh.app.recents().front(), offered);
        } else {
            EXPECT_EQ(d.path, doc);
            EXPECT_EQ(d.serial, 3);
        }
    }
}

TEST_F(Record, applies_restoring_and_edited_only_from_booleans) {
    t.app.page_identity({{"serial", 1}, {"restoring", true}, {"edited", true}});
    EXPECT_TRUE(fakes::record(t).restoring);
    EXPECT_TRUE(fakes::record(t).edited);
    EXPECT_EQ(t.window.title(), "*Quenvale_project - Quenvale");
    // Counted after the first report. An equal count later proves that no title was set again, not
    // even one with the same text.
    const std::size_t titles = t.window.titles.size();

    // A restoring flag that is not the boolean true clears it; an edited flag that is not a
    // boolean leaves it, and an unchanged one does not touch the title.
    t.app.page_identity({{"serial", 1}, {"restoring", "yes"}, {"edited", 1}});
    EXPECT_FALSE(fakes::record(t).restoring);
    EXPECT_TRUE(fakes::record(t).edited);
    t.app.page_identity({{"serial", 1}, {"edited", true}});
    EXPECT_EQ(t.window.titles.size(), titles);

    t.app.page_identity({{"serial", 1}, {"edited", false}});
    EXPECT_EQ(t.window.title(), "Quenvale_project - Quenvale");
}

TEST_F(Record, titles_show_the_file_stem_or_the_document_name_and_the_edited_mark) {
    struct Case {
        std::optional<fs::path> path;
        std::string suggested;
        bool edited;
        std::string title;
    };
    // The file stem wins over the suggested name whenever there is one. By the std::filesystem
    // rules ".quenvale" and ".." have no extension and are their own stem, while "/work/" ends in
    // an empty file name, so the suggestion is shown instead.
    const Case cases[] = {
        {"/work/Bridge.final.quenvale", "", false, "Bridge.final - Quenvale"},
        {"/work/Bridge.final.quenvale", "Chair", true, "*Bridge.final - Quenvale"},
        {std::nullopt, "", false, "Quenvale_project - Quenvale"},
        {std::nullopt, "Chair", true, "*Chair - Quenvale"},
        {"/work/.quenvale", "", false, ".quenvale - Quenvale"},
        {"/work/..", "", false, ".. - Quenvale"},
        {"/work/noext", "", false, "noext - Quenvale"},
        {"/work/", "Chair", false, "Chair - Quenvale"},
    };
    // One app serves every case because all three inputs of the title are overwritten each time.
    // No file is created, as the title needs only the text of the path.
    for (const auto& c : cases) {
        fakes::record(t).path = c.path;
        fakes::record(t).suggested = c.suggested;
        fakes::record(t).edited = c.edited;
        t.app.update_title();
        EXPECT_EQ(t.window.title(), c.title);
    }
}

TEST_F(Record, set_current_fills_the_load_from_the_page_and_clear_current_forgets_everything) {
    write(doc, "{}");
    fakes::record(t).page_load = "reported";
    // No load is passed, so set_current has to take "reported" from the page's own token. Without
    // it the next identity report would not match and would drop the file.
    t.app.set_current(doc, 7, std::nullopt, documents::disk_date(doc));
    EXPECT_EQ(fakes::record(t).path, doc);
    EXPECT_EQ(fakes::record(t).serial, 7);
    EXPECT_EQ(fakes::record(t).path_load, "reported");
    EXPECT_EQ(fakes::record(t).disk_date, documents::disk_date(doc));
    EXPECT_TRUE(t.app.menus.is_stale());
    ASSERT_EQ(t.app.recents().size(), 1u);
    EXPECT_EQ(t.app.recents().front(), doc);
    EXPECT_EQ(t.window.title(), "Bridge.final - Quenvale");

    t.app.clear_current();
    EXPECT_EQ(fakes::record(t).path, std::nullopt);
    EXPECT_EQ(fakes::record(t).serial, std::nullopt);
    EXPECT_EQ(fakes::record(t).path_load, std::nullopt);
    EXPECT_EQ(fakes::record(t).disk_date, std::nullopt);
    // The page's token outlives the file: clearing removes what ties the record to a path, not
    // what is known about the loaded page.
    EXPECT_EQ(fakes::record(t).page_load, "reported");
    EXPECT_EQ(t.window.title(), "Quenvale_project - Quenvale");
    // Dropping a file leaves the recent list alone.
    EXPECT_EQ(t.app.recents().size(), 1u);
}

TEST(DataDir, lives_in_the_settings_folder_or_else_in_the_temporary_folder) {
    fakes::TestApp t;
    // data_dir takes no arguments, yet its answer follows the folders of the fake system, so t
    // must be alive during the call. The folder exists once the call returns.
    EXPECT_EQ(documents::data_dir(), *t.system.config / "Quenvale");
    EXPECT_TRUE(fs::is_directory(*t.system.config / "Quenvale"));

    // An absent settings folder, not an empty path, is what selects the temporary folder.
    t.system.config.reset();
    EXPECT_EQ(documents::data_dir(), *t.system.temp / "Quenvale");
    EXPECT_TRUE(fs::is_directory(*t.system.temp / "Quenvale"));
}

namespace kept {

using docs_test::answer_to;
using docs_test::args_of;
using docs_test::script_with;

const page_api::Filed filed{};

// The token the host handed the page with its newest notice, checked against the document it
// was given for.
std::string token_given(const fakes::TestApp& t, std::int64_t serial, const json& load) {
    // A missing member reads as null, or as an empty string for the token, so a notice without a
    // token gives "". The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    const std::string notice = script_with(t, filed);
    const json args = args_of(notice);
    EXPECT_EQ(args.value("serial", json()), serial);
    EXPECT_EQ(args.value("load", json()), load);
    return args.value("file", std::string());
}

TEST(KeptWork, work_brought_back_at_the_next_start_is_filed_again_under_its_file) {
    fakes::TestApp t;
    const fs::path file = t.dir / "work" / "Chair.quenvale";
    write(file, "saved");
    docs_test::ready(t);
    t.app.open_path(file, false);
    // Opening a path only makes an offer. The page accepts it by sending the tag back in its next
    // report, and that is when the file becomes the current one.
    const std::string tag = fakes::record(t).pending->tag;
    t.app.page_identity({{"serial", 3}, {"load", "L1"}, {"tag", tag}});
    // Path and date are copied now because the record is replaced below, and they are what the
    // restored record is compared with.
    const fs::path adopted = *fakes::record(t).path;
    const auto seen = fakes::record(t).disk_date;
    const std::string token = token_given(t, 3, "L1");
    ASSERT_FALSE(token.empty());

    // The next start: the host knows nothing but what it wrote down, the page brings the work
    // back as a new document that names the token it kept.
    fakes::record(t) = documents::Docs::starting(std::nullopt);
    // The first report carries no token. The second, with a new serial, names it and gets the path
    // back, now tied to serial 2 and load "L2" in place of the old 3 and "L1".
    t.app.page_identity({{"serial", 1}, {"load", "L2"}, {"restoring", true}});
    t.app.page_identity({{"serial", 2},
                         {"load", "L2"},
                         {"edited", true},
                         {"suggested", "Untitled"},
                         {"file", token}});
    EXPECT_EQ(fakes::record(t).path, adopted);
    EXPECT_EQ(fakes::record(t).serial, 2);
    EXPECT_EQ(fakes::record(t).path_load, "L2");
    // The date has to return together with the path, because a save skips the check for outside
    // changes when the record has no date.
    EXPECT_EQ(fakes::record(t).disk_date, seen);
    EXPECT_EQ(t.window.title(), "*Chair - Quenvale");

    // Meanwhile another program changed the file: Save asks before it writes over that.
    write(file, "theirs");
    // Setting the time by hand makes the difference certain, where a quick second write might
    // leave the same stamp. An earlier time counts as a change too.
    fs::last_write_time(file, *seen - std::chrono::hours(1));
    t.app.save(SaveMode::current, [](App&, bool) {});
    answer_to(t, page_api::SaveText{}, {{"text", "mine"}, {"serial", 2}, {"load", "L2"}});
    ASSERT_EQ(t.dialogs.messages.size(), 1u);
    EXPECT_NE(t.dialogs.messages[0].text.find("was changed by another application"),
              std::string::npos);
    EXPECT_TRUE(t.dialogs.saves.empty()) << "asked Save As for a document that has its file";
}

TEST(KeptWork, only_a_token_the_host_handed_out_files_a_document) {
    // A string that was never issued, an empty one, a number and null must each leave the document
    // without a path.
    for (const json& token : {json("forged"), json(""), json(5), json(nullptr)}) {
        fakes::TestApp t;
        t.app.page_identity({{"serial", 2}, {"load", "L"}, {"file", token}});
        EXPECT_FALSE(fakes::record(t).path) << token;
    }
}

TEST(KeptWork, saving_under_a_file_hands_the_page_a_token_and_a_new_name_a_new_one) {
    fakes::TestApp t;
    const fs::path first = t.dir / "First.quenvale";
    const fs::path second = t.dir / "Second.quenvale";
    // Runs one complete Save As. The dialog's answer has to be queued before the save starts, then
    // the page delivers its text and confirms, and the token is read from the notice that follows.
    auto save_as = [&](const fs::path& to) {
        t.dialogs.save_answers.push_back(to);
        t.app.save(SaveMode::as_new, [](App&, bool) {});
        answer_to(t, page_api::SaveText{}, {{"text", "x"}, {"serial", 4}, {"load", "L"}});
        answer_to(t, page_api::MarkSaved{}, true);
        return token_given(t, 4, "L");
    };
    const std::string one = save_as(first);
    const std::string again = save_as(first);
    const std::string two = save_as(second);
    EXPECT_EQ(one, again) << "the same file keeps its token";
    EXPECT_NE(one, two);
    // Both tokens must still resolve, so saving under a second name does not discard the first.
    // The check also guards the dereferences below.
    ASSERT_TRUE(documents::kept_file(one) && documents::kept_file(two));
    EXPECT_EQ(documents::kept_file(two)->path, second);
    EXPECT_EQ(documents::kept_file(two)->date, documents::disk_date(second));
}

} // namespace kept
} // namespace
