// What the desktop hands the program: command lines (the first start's and a second start's),
// dropped files, the colour scheme, and the desktop's recent files.

#include "documents_support.h"

#include "look.h"
#include "startup.h"
#include "text.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using docs_test::args_of;
using docs_test::count_scripts;
using docs_test::ready;
using docs_test::script_with;
using docs_test::write;

const page_api::OpenFile open_file{};

// Which local path an address names is each system's own (here and under posix/ and windows/);
// what no system takes is refused everywhere.
TEST(CommandLine, file_addresses_name_local_paths_only) {
    struct Case {
        std::string uri;
        std::optional<fs::path> path;
    };
    const Case cases[] = {
        // Another computer's file, and escapes that would change which file is meant.
        {"file://server/share/b.quenvale", std::nullopt},
        {"file:///a%2F..%2Fetc/b.quenvale", std::nullopt},
        {"file:///a/b%00.quenvale", std::nullopt},
        {"file:///a/b%4.quenvale", std::nullopt},
        {"file:///a/b%", std::nullopt},
        {"file:relative.quenvale", std::nullopt},
        {"https://quenvale.com/b.quenvale", std::nullopt},
        {"/a/b.quenvale", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startup::file_uri_path(c.uri), c.path) << c.uri;
}

TEST(CommandLine, reads_the_document_or_what_cannot_be_opened) {
    struct Case {
        std::vector<std::string> args;
        std::optional<fs::path> document;
        std::vector<std::string> unopenable;
    };
    const Case cases[] = {
        {{"quenvale"}, std::nullopt, {}},
        // A document found: the other arguments are passed over, as before.
        {{"quenvale", "notes.txt", "Model.Quenvale"}, fs::path("Model.Quenvale"), {}},
        {{"quenvale", "--x", "a.quenvale", "b.QUENVALE"}, fs::path("b.QUENVALE"), {}},
        {{"quenvale", "C:\\m\\a.quenvale"}, fs::path("C:\\m\\a.quenvale"), {}},
        // No document: what was named and cannot be opened is said.
        {{"quenvale", "notes.txt"}, std::nullopt, {"notes.txt"}},
        {{"quenvale", "--log", "x.quenvale.log", "https://x.org/a.quenvale"},
         std::nullopt,
         {"https://x.org/a.quenvale"}},
        {{"quenvale", "file:///m/chair.stl"}, std::nullopt, {"file:///m/chair.stl"}},
    };
    for (const Case& c : cases) {
        const startup::Request r = startup::read_command_line(c.args);
        EXPECT_EQ(r.document, c.document) << c.args.back();
        EXPECT_EQ(r.unopenable, c.unopenable) << c.args.back();
    }
}

TEST(CommandLine, help_and_version_answer_instead_of_starting) {
    // A text means print it and do not start; an empty result means start as usual. The second
    // argument is the version to print.
    EXPECT_EQ(startup::command_line_answer({"quenvale", "--version"}, "2.4.1"), "Quenvale 2.4.1\n");
    // The option is found even behind a document, which is then not opened.
    auto help = startup::command_line_answer({"quenvale", "a.quenvale", "--help"}, "2.4.1");
    // The checks below dereference the result, so an empty one has to end the test.
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->starts_with("Usage: quenvale [DOCUMENT]\n")) << *help;
    EXPECT_NE(help->find("--version"), std::string::npos);
    // A single dash is not enough to be taken for the help option.
    EXPECT_EQ(startup::command_line_answer({"quenvale", "a.quenvale", "-help"}, "1"), std::nullopt);
    EXPECT_EQ(startup::command_line_answer({"--help"}, "1"), std::nullopt); // the program path
}

TEST(CommandLine, unopenable_alerts_say_why) {
    // The pair is the box's title and text. The reason differs between a file of another kind and
    // a web address, and only the telling phrase is checked, so the wording around it may change.
    auto [title, text] = startup::unopenable_alert("notes.txt");
    EXPECT_EQ(title, "Quenvale can't open “notes.txt”");
    EXPECT_NE(text.find("not a Quenvale document"), std::string::npos);
    auto [web_title, web] = startup::unopenable_alert("https://x.org/a.quenvale");
    EXPECT_NE(web.find("not the address of a file on this computer"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------

class Outside : public ::testing::Test {
  protected:
    // Every test of this fixture starts with A.quenvale on disk. The member t is already
    // constructed when this body runs, although it is declared last.
    Outside() { write(t.dir / "work" / "A.quenvale", "x"); }
    // Only builds the path; the file need not exist, which the tests of missing files rely on.
    fs::path file(const std::string& name) const { return t.dir / "work" / name; }
    std::vector<std::string> alert_titles() const {
        std::vector<std::string> titles;
        for (const auto& box : t.dialogs.messages)
            titles.push_back(box.title);
        return titles;
    }
    // Its page has not booted yet. Tests that need a page that is up call ready() first; the
    // others use the waiting state.
    fakes::TestApp t;
};

TEST_F(Outside, a_missing_start_document_is_said_once_the_page_is_up) {
    fakes::TestApp start(t.dir / "work" / "Gone.quenvale");
    start.state({{"identity", {{"serial", 1}, {"restoring", true}}}});
    EXPECT_TRUE(start.dialogs.messages.empty()) << "nothing is said before the page has restored";
    ::testing::internal::CaptureStderr();
    start.state({{"identity", {{"serial", 1}, {"restoring", false}}}});
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(start.dialogs.messages.size(), 1u);
    const auto& box = start.dialogs.messages[0];
    EXPECT_EQ(box.title, "“Gone.quenvale” could not be opened");
    EXPECT_EQ(box.text, "There is no file at " + (t.dir / "work" / "Gone.quenvale").string() + ".");
    // On standard error too, for whoever named it where the program was started.
    EXPECT_EQ(said, "quenvale: " + box.title + ". " + box.text + "\n");
    EXPECT_EQ(box.level, platform::Level::error);
    EXPECT_EQ(count_scripts(start, open_file), 0);
    EXPECT_TRUE(start.app.recents().empty());
    start.state({{"identity", {{"serial", 1}}}});
    EXPECT_EQ(start.dialogs.messages.size(), 1u) << "said once";
}

TEST_F(Outside, a_folder_handed_over_is_refused_with_a_reason) {
    ready(t);
    // The folder carries the document extension, so the name alone would let it through.
    fs::create_directories(file("Folder.quenvale"));
    t.app.open_outside(file("Folder.quenvale"));
    ASSERT_EQ(t.dialogs.messages.size(), 1u);
    EXPECT_EQ(t.dialogs.messages[0].text,
              file("Folder.quenvale").string() + " is a folder, not a document.");
}

TEST_F(Outside, a_readable_start_document_opens_as_before) {
    fakes::TestApp start(file("A.quenvale"));
    start.state({{"identity", {{"serial", 1}}}});
    EXPECT_TRUE(start.dialogs.messages.empty());
    // The page is given the bare file name under "n", not the path.
    EXPECT_EQ(args_of(script_with(start, open_file))["n"], "A.quenvale");
}

TEST_F(Outside, unopenable_arguments_are_said_when_the_page_boots) {
    startup::Request request = startup::read_command_line({"quenvale", "notes.txt"});
    // Does what a start with these arguments does: the alerts are put aside as notices until there
    // is a page to show them over.
    for (const auto& a : request.unopenable)
        t.app.notices.push_back(startup::unopenable_alert(a));
    EXPECT_TRUE(t.dialogs.messages.empty());
    t.state({{"identity", {{"serial", 1}}}});
    EXPECT_EQ(alert_titles(), std::vector<std::string>{"Quenvale can't open “notes.txt”"});
    // The notices were used up by the first report, so the second shows nothing more.
    t.state({{"identity", {{"serial", 1}}}});
    EXPECT_EQ(t.dialogs.messages.size(), 1u);
}

TEST_F(Outside, a_second_start_opens_its_document_relative_to_its_own_folder) {
    ready(t);
    t.app.command_line({"quenvale", "A.quenvale", "--new-window"}, t.dir / "work");
    EXPECT_TRUE(t.dialogs.messages.empty());
    EXPECT_EQ(args_of(script_with(t, open_file))["n"], "A.quenvale");
    ASSERT_TRUE(fakes::record(t).pending);
    EXPECT_TRUE(fs::equivalent(fakes::record(t).pending->path, file("A.quenvale")));

    // Nothing to open: nothing happens (the backend has brought the window to the front).
    fakes::TestApp other;
    ready(other);
    other.app.command_line({"quenvale"}, "/");
    EXPECT_EQ(count_scripts(other, open_file), 0);
    EXPECT_TRUE(other.dialogs.messages.empty());

    // What it cannot open is said at once, over the page that is up.
    other.app.command_line({"quenvale", "notes.txt"}, "/");
    EXPECT_EQ(other.dialogs.messages.size(), 1u);
}

TEST_F(Outside, a_second_start_while_the_page_loads_waits_and_is_checked_in_turn) {
    // Not booted: the document waits; it vanishes before its turn and is then said missing.
    write(file("B.quenvale"), "x");
    t.app.command_line({"quenvale", file("B.quenvale").string()}, "/");
    EXPECT_EQ(fakes::record(t).queued, std::vector<fs::path>{file("B.quenvale")});
    fs::remove(file("B.quenvale"));
    t.state({{"identity", {{"serial", 1}}}});
    EXPECT_EQ(alert_titles(), std::vector<std::string>{"“B.quenvale” could not be opened"});
    EXPECT_EQ(count_scripts(t, open_file), 0);
}

TEST_F(Outside, a_drop_opens_the_first_file_the_page_reads) {
    struct Case {
        std::vector<std::string> names;
        std::string opened; // empty: nothing opens
        bool alert;
    };
    // The first name with a readable extension wins, in any letter case, so Chair.STL is opened
    // and A.quenvale behind it is left alone. Something dropped but nothing readable raises one
    // alert; an empty drop is silent.
    const Case cases[] = {
        {{"A.quenvale"}, "A.quenvale", false},
        {{"notes.txt", "Chair.STL", "A.quenvale"}, "Chair.STL", false},
        {{"notes.txt", "x.doc"}, "", true},
        {{}, "", false},
    };
    for (const Case& c : cases) {
        // The rows have 1, 3, 2 and 0 names, so the count is enough to tell which one failed.
        SCOPED_TRACE(c.names.size());
        fakes::TestApp fresh;
        ready(fresh);
        std::vector<fs::path> paths;
        for (const auto& name : c.names) {
            // The files are really written, so a refusal can only come from their names.
            write(fresh.dir / name, "x");
            paths.push_back(fresh.dir / name);
        }
        platform::Control control;
        fresh.app.handle(events::Dropped{paths}, control);
        if (c.opened.empty())
            EXPECT_EQ(count_scripts(fresh, open_file), 0);
        else
            EXPECT_EQ(args_of(script_with(fresh, open_file))["n"], c.opened);
        EXPECT_EQ(fresh.dialogs.messages.size(), c.alert ? 1u : 0u);
    }
}

TEST_F(Outside, documents_opened_or_saved_go_to_the_desktops_recent_files) {
    ready(t);
    t.app.open_path(file("A.quenvale"), false);
    write(file("model.stl"), "x");
    t.app.open_path(file("model.stl"), false); // queued behind the first: no document anyway
    // The desktop hears of the file once the page has taken it, not when it was offered.
    EXPECT_TRUE(t.system.recent_documents.empty());
    // Stands for the page taking the file: it sends back the tag of the open request with a new
    // serial, which ties the report to the pending open.
    t.app.page_identity({{"serial", 2}, {"tag", args_of(script_with(t, open_file))["t"]}});
    ASSERT_EQ(t.system.recent_documents.size(), 1u);
    EXPECT_TRUE(fs::equivalent(t.system.recent_documents[0], file("A.quenvale")));
    t.app.set_current(file("Saved.quenvale"), 1, std::nullopt, std::nullopt);
    // Compared as a path because this file was never written, and fs::equivalent needs files that
    // exist.
    EXPECT_EQ(t.system.recent_documents.back(), file("Saved.quenvale"));
}

// ---------------------------------------------------------------------------------------------

TEST(DesktopScheme, a_system_preference_follows_the_desktop_while_the_program_runs) {
    fakes::TestApp t;
    platform::Control control;
    t.app.apply_look({.theme = "light", .pref = "system"});
    // Forgets the theme set while preparing, so the counts below start with the desktop's first
    // event.
    t.window.themes.clear();

    // True stands for dark. From here on the desktop's scheme is known and overrules the page
    // while the preference is "system".
    t.app.handle(events::DesktopScheme{true}, control);
    EXPECT_EQ(t.app.look, (Look{"dark", "system"}));
    EXPECT_EQ(t.window.themes, std::vector<platform::Theme>{platform::Theme::dark});
    t.app.handle(events::DesktopScheme{true}, control);
    EXPECT_EQ(t.window.themes.size(), 1u) << "the same scheme again changes nothing";

    // The page, following the engine, catches up; a page that lags is overruled by the desktop.
    t.app.page_state({{"appearance", "light"}, {"appearancePref", "system"}});
    EXPECT_EQ(t.app.look, (Look{"dark", "system"}));
    EXPECT_EQ(t.window.themes.size(), 1u);

    // A fixed preference is the page's to say; the desktop is not followed.
    t.app.page_state({{"appearance", "light"}, {"appearancePref", "light"}});
    EXPECT_EQ(t.app.look, (Look{"light", "light"}));
    t.app.handle(events::DesktopScheme{true}, control);
    EXPECT_EQ(t.app.look, (Look{"light", "light"}));

    // Back to "system": the desktop's scheme is the one shown, and remembered.
    t.app.page_state({{"appearance", "light"}, {"appearancePref", "system"}});
    EXPECT_EQ(t.app.look, (Look{"dark", "system"}));
    // What is stored is the scheme shown, dark, and not the light one the page reported. The keys
    // come out in alphabetical order, so the whole text can be compared.
    EXPECT_EQ(docs_test::slurp(look::store()), R"({"pref":"system","theme":"dark"})");
}

TEST(DesktopScheme, without_the_desktops_scheme_the_page_report_stands) {
    // The second argument says whether the desktop is dark and is empty when the desktop has not
    // said. It replaces the theme only under "system": light with true gives dark, while a fixed
    // dark stays dark even with false.
    EXPECT_EQ(look::resolved({"light", "system"}, std::nullopt), (Look{"light", "system"}));
    EXPECT_EQ(look::resolved({"light", "system"}, true), (Look{"dark", "system"}));
    EXPECT_EQ(look::resolved({"dark", "system"}, false), (Look{"light", "system"}));
    EXPECT_EQ(look::resolved({"dark", "dark"}, false), (Look{"dark", "dark"}));
}

} // namespace
