// Document rules where POSIX paths differ from Windows ones: symbolic links and file names that
// are bytes rather than text.

#include "unit/documents_support.h"

#include "documents/documents.h"
#include "documents/paths.h"
#include "files.h"
#include "menus.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>

namespace {

namespace fs = std::filesystem;
using docs_test::args_of;
using docs_test::ready;
using docs_test::script_with;
using docs_test::write;

TEST(PosixPaths, download_names_are_cut_at_200_bytes_and_never_inside_a_character) {
    auto repeat = [](std::string_view piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    const std::string e_acute = "\xC3\xA9";      // two bytes
    const std::string grin = "\xF0\x9F\x98\x80"; // four bytes
    struct Case {
        std::string raw;
        std::string safe;
    };
    const Case cases[] = {
        {repeat(e_acute, 250), repeat(e_acute, 100)},
        {repeat(grin, 250), repeat(grin, 50)},
        {"a" + repeat(grin, 250), "a" + repeat(grin, 49)},
        {repeat("a", 198) + grin, repeat("a", 198)},
        {repeat("a", 196) + grin + "b", repeat("a", 196) + grin},
    };
    fakes::TempDir dir;
    for (const Case& c : cases) {
        const std::string safe = documents::safe_name(c.raw);
        EXPECT_EQ(safe, c.safe);
        // The name, numbered as a taken one would be, is one the folder takes.
        const fs::path numbered = documents::unique(dir / (safe + ".png"));
        std::ofstream(numbered) << "x";
        EXPECT_TRUE(fs::is_regular_file(numbered)) << numbered;
        std::ofstream(documents::unique(dir / (safe + ".png"))) << "x";
        EXPECT_TRUE(fs::is_regular_file(dir / (safe + " 2.png")));
    }
}

TEST(PosixPaths, unique_counts_a_dangling_link_as_a_taken_name) {
    fakes::TempDir dir;
    fs::create_symlink(dir / "nowhere", dir / "dangling.png");
    EXPECT_EQ(documents::unique(dir / "dangling.png"), dir / "dangling 2.png");
}

TEST(PosixPaths, open_offers_the_file_a_link_names) {
    fakes::TestApp t;
    write(t.dir / "work" / "A.quenvale", "x");
    fs::create_symlink(t.dir / "work" / "A.quenvale", t.dir / "link.quenvale");
    ready(t);
    t.app.open_path(t.dir / "link.quenvale", false);
    const json args = args_of(script_with(t, page_api::OpenFile{}));
    EXPECT_EQ(args["n"], "A.quenvale");
    const std::string offer = args["p"].get<std::string>().substr(8, 36);
    EXPECT_EQ(t.shared->lock()->offered[offer].first, t.dir / "work" / "A.quenvale");
}

TEST(PosixPaths, open_names_the_root_folder_file) {
    fakes::TestApp t;
    ready(t);
    t.app.open_path("/", false);
    const json args = args_of(script_with(t, page_api::OpenFile{}));
    EXPECT_EQ(args["n"], "file");
    const std::string offer = args["p"].get<std::string>().substr(8, 36);
    EXPECT_EQ(t.shared->lock()->offered[offer].first, fs::path("/"));
}

TEST(PosixPaths, the_title_shows_a_file_name_that_is_no_text_with_replacement_characters) {
    fakes::TestApp t;
    fakes::record(t).path = fs::path("/work/bad\xff.quenvale");
    t.app.update_title();
    EXPECT_EQ(t.window.title(), "bad\xEF\xBF\xBD - Quenvale");
}

// A name of bytes that are not UTF-8: Latin-1 "café", as older systems and archives write it.
const std::string latin1_cafe = "caf\xe9.quenvale";

TEST(PosixPaths, a_name_that_is_not_utf8_is_offered_filed_and_saved_under_its_own_bytes) {
    fakes::TestApp t;
    const fs::path file = t.dir / "work" / latin1_cafe;
    write(file, "x");
    ready(t);
    t.app.open_path(file, false);
    const json args = args_of(script_with(t, page_api::OpenFile{}));
    // What is shown is text; what names the file keeps its bytes.
    EXPECT_EQ(args["n"], "caf\xEF\xBF\xBD.quenvale");
    const std::string offer = args["p"].get<std::string>().substr(8, 36);
    EXPECT_EQ(t.shared->lock()->offered[offer].first, file);
    ASSERT_TRUE(fakes::record(t).pending.has_value());
    EXPECT_EQ(fakes::record(t).pending->path, file);
    // Filed in the recent list, under its own bytes, once the page has taken it.
    t.app.page_identity({{"serial", 1}, {"tag", args["t"]}});
    ASSERT_EQ(t.app.recents(), std::vector<fs::path>{file});

    // The save goes to the same file, and the temporary file beside it is named from the same
    // bytes.
    ASSERT_EQ(test_files::error_of(documents::replace_file(file, "saved")), std::nullopt);
    EXPECT_EQ(docs_test::slurp(file), "saved");
    EXPECT_EQ(docs_test::names_in(file.parent_path()), std::set<std::string>{latin1_cafe});
}

TEST(PosixPaths, the_recent_list_stores_a_name_that_is_not_utf8_as_a_file_address) {
    fakes::TestApp t;
    const fs::path data = *t.system.config / "Quenvale";
    const fs::path cafe = t.dir / "w" / latin1_cafe;
    const fs::path other = t.dir / "w" / "caf\xe8.quenvale"; // the same text when read lossily
    const fs::path plain = t.dir / "w" / "Plain é.quenvale";
    const fs::path looks_stored = t.dir / "w" / "file:" / "x.quenvale";
    for (const fs::path& p : {cafe, other, plain, looks_stored})
        write(p, "x");
    for (const fs::path& p : {plain, other, cafe, looks_stored})
        t.app.note_recent(p);

    // Every path comes back as it went in, and two names that read alike stay two entries.
    EXPECT_EQ(t.app.recents(), (std::vector<fs::path>{looks_stored, cafe, other, plain}));
    const json stored = json::parse(docs_test::slurp(data / "recent.json"));
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_TRUE(stored[1].get<std::string>().starts_with("file:///")) << stored[1];
    EXPECT_TRUE(stored[1].get<std::string>().ends_with("/w/caf%E9.quenvale")) << stored[1];
    EXPECT_EQ(stored[0], looks_stored.string());
    EXPECT_EQ(stored[3], plain.string());
}

TEST(PosixPaths, stored_paths_round_trip_any_bytes_and_plain_texts_read_as_before) {
    struct Case {
        std::string path;
        std::string stored;
    };
    const Case cases[] = {
        {"/home/ann/Chair.quenvale", "/home/ann/Chair.quenvale"},
        {"/home/ann/Plain \xC3\xA9.quenvale", "/home/ann/Plain \xC3\xA9.quenvale"},
        {"/home/ann/caf\xe9.quenvale", "file:///home/ann/caf%E9.quenvale"},
        {"/w/a b\xff%.quenvale", "file:///w/a%20b%FF%25.quenvale"},
        // A plain path that starts like a stored address is stored as one, so the forms never mix.
        {"file://rel/x.quenvale", "file://file%3A//rel/x.quenvale"},
        {"file:rel/x.quenvale", "file:rel/x.quenvale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(documents::stored_path(fs::path(c.path)), c.stored);
        EXPECT_EQ(documents::path_from_stored(c.stored), fs::path(c.path));
    }
    // A text that only looks like a stored address is the plain path it spells.
    EXPECT_EQ(documents::path_from_stored("file:///bad%G1"), fs::path("file:///bad%G1"));
    EXPECT_EQ(documents::path_from_stored("file:///cut%E"), fs::path("file:///cut%E"));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Only regular files are documents. Each kind below used to be opened to see whether it could be
// read: the pipe's open waited for a writer that never came, and the program with it.

// A named pipe, a socket and a device under a document's name, each made in `dir`.
std::vector<std::pair<fs::path, std::string>> special_files(const fs::path& dir) {
    std::vector<std::pair<fs::path, std::string>> made;
    const fs::path pipe = dir / "Pipe.quenvale";
    EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    made.emplace_back(pipe, " is a named pipe, not a document.");

    const fs::path socket_path = dir / "Socket.quenvale";
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(s);
    made.emplace_back(socket_path, " is a socket, not a document.");

    // A link to a device: the rule follows links, as the open would.
    fs::create_symlink("/dev/zero", dir / "Device.quenvale");
    made.emplace_back(dir / "Device.quenvale", " is a device, not a document.");
    return made;
}

TEST(PosixDocuments, a_pipe_socket_or_device_handed_in_is_refused_with_the_cant_open_alert) {
    fakes::TestApp t;
    ready(t);
    for (const auto& [path, why] : special_files(t.dir.path())) {
        SCOPED_TRACE(path.filename().string());
        t.dialogs.messages.clear();
        // The command line of another start, a drop, and a recent entry: each is checked.
        t.app.command_line({"quenvale", path.filename().string()}, t.dir.path());
        platform::Control control;
        t.app.handle(events::Dropped{{path}}, control);
        ASSERT_EQ(t.dialogs.messages.size(), 2u);
        for (const auto& box : t.dialogs.messages) {
            EXPECT_EQ(box.title, "“" + path.filename().string() + "” could not be opened");
            EXPECT_EQ(box.text, path.string() + why);
        }
        EXPECT_EQ(docs_test::count_scripts(t, page_api::OpenFile{}), 0);
    }
}

TEST(PosixDocuments, a_start_document_that_is_a_pipe_is_refused_once_the_page_is_up) {
    fakes::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "Pipe.quenvale").c_str(), 0600), 0);
    fakes::TestApp t(dir / "Pipe.quenvale");
    t.state({{"identity", {{"serial", 1}}}});
    ASSERT_EQ(t.dialogs.messages.size(), 1u);
    EXPECT_EQ(t.dialogs.messages[0].text,
              (dir / "Pipe.quenvale").string() + " is a named pipe, not a document.");
    EXPECT_EQ(docs_test::count_scripts(t, page_api::OpenFile{}), 0);
}

TEST(PosixDocuments, a_recent_entry_that_became_a_pipe_is_neither_listed_nor_opened) {
    fakes::TestApp t;
    ready(t);
    const fs::path file = t.dir / "work" / "A.quenvale";
    write(file, "x");
    t.app.set_current(file, 1, std::nullopt, std::nullopt);
    t.app.build_menus(nullptr);
    ASSERT_EQ(t.app.menus.recent, std::vector<fs::path>{file});
    // Between the bar's build and the click, a pipe takes the file's place.
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_TRUE(t.app.recents().empty());
    for (const auto& [id, action] : t.app.menus.actions)
        if (action == Action{actions::Recent{0}}) t.app.menu_action(id);
    EXPECT_TRUE(t.dialogs.messages.empty()) << "an entry that is gone does nothing, as before";
    EXPECT_EQ(docs_test::count_scripts(t, page_api::OpenFile{}), 0);
}

TEST(PosixDocuments, the_app_protocol_never_waits_on_an_offered_file_that_became_a_pipe) {
    fakes::TempDir dir;
    fakes::System system;
    platform::ScopedSystem scoped{system};
    documents::Shared shared;
    ASSERT_EQ(::mkfifo((dir / "Pipe.quenvale").c_str(), 0600), 0);
    shared.lock()->offered.insert_or_assign("token",
                                            std::pair(dir / "Pipe.quenvale", system.now()));
    const auto r = files::serve(dir.path(), shared, "quenvale://localhost/__open/token/Pipe");
    EXPECT_EQ(r.status, 404);
}

TEST(PosixDocuments, the_readability_check_reads_nothing_and_names_what_the_system_refused) {
    fakes::TempDir dir;
    fakes::System system;
    platform::ScopedSystem scoped{system};
    write(dir / "A.quenvale", "x");
    EXPECT_EQ(documents::unreadable(dir / "A.quenvale"), std::nullopt);
    fs::permissions(dir / "A.quenvale", fs::perms::none);
    if (::access((dir / "A.quenvale").c_str(), R_OK) == 0) GTEST_SKIP() << "root reads anything";
    EXPECT_EQ(documents::unreadable(dir / "A.quenvale"),
              "Quenvale can't read " + (dir / "A.quenvale").string() + ": Permission denied.");
}

TEST(PosixStateFiles, a_folder_pipe_device_or_bytes_that_are_no_json_read_as_no_state) {
    fakes::TestApp t;
    const fs::path data = documents::data_dir();
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
        {"folder", [](const fs::path& p) { fs::create_directories(p / "inner"); }},
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"bytes", [](const fs::path& p) { write(p, "\xff\xfe[\"/a\""); }},
    };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        for (const char* name : {"recent.json", "appearance.json", "kept.json", "folders.json"}) {
            fs::remove_all(data / name);
            make(data / name);
            EXPECT_EQ(documents::read_state(name), std::nullopt) << name;
            fs::remove_all(data / name);
        }
    }
}
