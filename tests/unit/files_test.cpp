/*
 * Checks how page requests are answered from the app folder and from files offered one at a time
 * under a token. files::serve maps an address to a path below root, refuses it, or looks its token
 * up in the offered table of the shared record and takes the entry out. Offers are stamped with
 * the fake system's time, so the tests age them by moving that clock. The other tests cover the
 * functions around it: content types, the origin check, the page's version, the app folder and
 * device names.
 */
#include "support/fakes.h"
#include "support/files.h"

#include "files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using test_files::write;
using namespace std::chrono_literals;

std::string header(const platform::Response& r, const std::string& name) {
    for (auto& [k, v] : r.headers)
        if (k == name) return v;
    return "";
}

// secret.txt lies beside root and not in it, so it is what a climbing path would reach. The order
// of the members matters: root is built from dir, and scoped refers to system.
class Serve : public ::testing::Test {
  protected:
    Serve() {
        write(root / "quenvale3d.html", "<html>const APP_VERSION = '4.5';</html>");
        write(root / "assets" / "Model A.PNG", "png-bytes");
        write(root / "assets" / "b.js", "js-bytes");
        write(root / "noext", "plain");
        write(root / ".hidden", "dotfile");
        write(dir / "secret.txt", "SECRET");
    }
    platform::Response get(const std::string& path) {
        return files::serve(root, shared, "quenvale://localhost" + path);
    }

    fakes::TempDir dir;
    fakes::System system;
    platform::ScopedSystem scoped{system};
    fs::path root = dir / "app";
    documents::Shared shared;
};

TEST_F(Serve, answers_app_files_with_their_type_and_the_five_headers_in_order) {
    struct Case {
        std::string path;
        int status;
        std::string type;
        std::string body;
    };
    // A dot segment between folders, a backslash, doubled slashes and a query all lead to the same
    // b.js. A folder is answered like a missing file, and .hidden counts as having no extension,
    // so it gets the general type.
    const Case cases[] = {
        {"/", 200, "text/html", "<html>const APP_VERSION = '4.5';</html>"},
        {"", 200, "text/html", "<html>const APP_VERSION = '4.5';</html>"},
        {"/assets/Model%20A.PNG", 200, "image/png", "png-bytes"},
        {"/assets/./b.js", 200, "text/javascript", "js-bytes"},
        {"/assets\\b.js", 200, "text/javascript", "js-bytes"},
        {"//assets//b.js?x=1", 200, "text/javascript", "js-bytes"},
        {"/noext", 200, "application/octet-stream", "plain"},
        {"/.hidden", 200, "application/octet-stream", "dotfile"},
        {"/missing.js", 404, "text/plain", "not found"},
        {"/assets", 404, "text/plain", "not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = get(c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        ASSERT_EQ(r.headers.size(), 5u);
        EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", c.type}));
        EXPECT_EQ(r.headers[1].first, "Cross-Origin-Opener-Policy");
        EXPECT_EQ(r.headers[1].second, "same-origin");
        EXPECT_EQ(r.headers[2].first, "Cross-Origin-Embedder-Policy");
        EXPECT_EQ(r.headers[2].second, "require-corp");
        EXPECT_EQ(r.headers[3].first, "Cross-Origin-Resource-Policy");
        EXPECT_EQ(r.headers[3].second, "same-origin");
        EXPECT_EQ(r.headers[4].first, "Cache-Control");
        EXPECT_EQ(r.headers[4].second, "no-store");
    }
}

TEST_F(Serve, names_a_file_for_the_engine_with_the_answer_it_would_read) {
    // Asked for named bodies, every answer is the one a read gives, except that a served file is
    // named rather than read; answers that are not files keep their text.
    write(dir / "outside" / "Chair.quenvale", "{\"a\":1}");
    write(root / "empty.bin", "");
    // A request uses the offer up, so it is made again before each of the two; otherwise the
    // second answer would be a 404 and the comparison would fail.
    const auto offer = [&] {
        shared.lock()->offered["tok"] = {dir / "outside" / "Chair.quenvale", system.now()};
    };
    for (const std::string path :
         {"/", "/assets/Model%20A.PNG", "/empty.bin", "/missing.js", "/assets", "/../secret.txt",
          "/__open/tok/Chair.quenvale", "/__open/none"}) {
        SCOPED_TRACE(path);
        offer();
        const platform::Response read = get(path);
        offer();
        const platform::Response named =
            files::serve(root, shared, "quenvale://localhost" + path, files::Bodies::named);
        EXPECT_EQ(named.status, read.status);
        EXPECT_EQ(named.headers, read.headers);
        EXPECT_FALSE(read.body_file);
        if (read.status == 200) {
            // Even the empty file must be named, since an absent body_file marks an answer that
            // carries its own text.
            ASSERT_TRUE(named.body_file);
            EXPECT_TRUE(named.body.empty());
            std::ifstream in(*named.body_file, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), read.body);
        } else {
            EXPECT_FALSE(named.body_file);
            EXPECT_EQ(named.body, read.body);
        }
    }
}

TEST_F(Serve, refuses_paths_that_climb_out_or_name_devices) {
    // The check works on the decoded path, so %2e%2e and %2F are caught like their plain forms,
    // and /a/../b is refused though it would stay inside root. Device names count in folders as
    // well as files. The file need not be there: /aux.js does not exist and still gives 403, not
    // 404. A dot segment is refused at the front, as in /./quenvale3d.html, but accepted further
    // in, as /assets/./b.js shows above.
    for (const char* path :
         {"/..%2Fsecret.txt", "/a/../b", "/../secret.txt", "/C:/x", "/c:x", "/./quenvale3d.html",
          "/%5C%5Cserver/share", "/aux.js", "/fonts/con/x.woff2", "/COM1", "/lpt9.txt", "/nul .txt",
          "/COM%C2%B3.js", "/fonts/lpt%C2%B9/x.woff2", "/a%00.js", "/assets/b.js%00.png",
          "/%2e%2e/secret.txt", "/assets/..\\..\\secret.txt"}) {
        SCOPED_TRACE(path);
        auto r = get(path);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "refused");
        EXPECT_EQ(header(r, "Content-Type"), "text/plain");
        EXPECT_EQ(r.headers.size(), 5u);
    }
}

TEST_F(Serve, keeps_a_percent_sign_that_starts_no_escape) {
    write(root / "100%.txt", "a");
    write(root / "%zz.txt", "b");
    // Two hex digits make an escape; here only one follows, so the sign stays.
    write(root / "x%4", "c");
    EXPECT_EQ(get("/100%.txt").body, "a");
    EXPECT_EQ(get("/%zz.txt").body, "b");
    EXPECT_EQ(get("/x%4").body, "c");
    EXPECT_EQ(get("/%25zz.txt").body, "b"); // %25 is a percent sign
}

TEST_F(Serve, serves_an_offered_file_once) {
    write(dir / "outside" / "Chair.quenvale", "{}");
    // The file lies outside root; the entry in the table is what permits it, and the first answer
    // removes that entry.
    shared.lock()->offered["tok"] = {dir / "outside" / "Chair.quenvale", system.now()};
    auto first = get("/__open/tok/Chair.quenvale");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "{}");
    EXPECT_EQ(header(first, "Content-Type"), "application/octet-stream");
    auto second = get("/__open/tok/Chair.quenvale");
    EXPECT_EQ(second.status, 404);
    EXPECT_EQ(second.body, "not offered");
}

TEST_F(Serve, serves_an_offer_for_just_under_300_seconds) {
    write(dir / "f", "x");
    shared.lock()->offered["young"] = {dir / "f", system.now()};
    shared.lock()->offered["old"] = {dir / "f", system.now()};
    system.advance(299900ms);
    EXPECT_EQ(get("/__open/young").status, 200);
    // The offers are 299.9 s old at the first request and exactly 300 s old after this step, which
    // is already too old. young was used up by its request, so old is the entry pruned.
    system.advance(100ms);
    // The request for an unknown token prunes the table too.
    EXPECT_EQ(get("/__open/unknown").status, 404);
    EXPECT_TRUE(shared.lock()->offered.empty());
    EXPECT_EQ(get("/__open/old").body, "not offered");
}

TEST_F(Serve, answers_not_offered_for_an_offer_whose_file_is_gone) {
    // The token is known but its file cannot be read; the page gets the same text as for an
    // unknown token, and the entry is spent all the same.
    shared.lock()->offered["tok"] = {dir / "gone", system.now()};
    EXPECT_EQ(get("/__open/tok").body, "not offered");
    EXPECT_TRUE(shared.lock()->offered.empty());
}

TEST(ContentType, follows_the_extension_table_ignoring_case) {
    // The last extension decides, as in a.b.css. A name that is only .png, or that ends in a dot,
    // has none, and one outside the table, such as htm, gets the general type.
    const std::pair<const char*, const char*> cases[] = {
        {"a.js", "text/javascript"},
        {"a.MJS", "text/javascript"},
        {"a.css", "text/css"},
        {"a.html", "text/html"},
        {"a.htm", "application/octet-stream"},
        {"a.json", "application/json"},
        {"m.webmanifest", "application/json"},
        {"a.wasm", "application/wasm"},
        {"a.Png", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.svg", "image/svg+xml"},
        {"a.ico", "image/x-icon"},
        {"a.woff2", "font/woff2"},
        {"a.txt", "text/plain"},
        {"a.hdr", "application/octet-stream"},
        {"a.exr", "application/octet-stream"},
        {"a.bin", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {".png", "application/octet-stream"},
        {"a.", "application/octet-stream"},
        {"a.b.css", "text/css"},
    };
    for (auto [name, type] : cases)
        EXPECT_EQ(files::content_type(name), type) << name;
}

TEST(IsOurs, accepts_the_origin_and_its_paths_only) {
    // After the origin an address must end or go on with a slash; a bare prefix test would let the
    // :8080, .evil.com and x cases through.
    const std::string o = files::page_origin();
    EXPECT_TRUE(files::is_ours(o));
    EXPECT_TRUE(files::is_ours(o + "/"));
    EXPECT_TRUE(files::is_ours(o + "/quenvale3d.html?x"));
    EXPECT_FALSE(files::is_ours(o + ":8080/"));
    EXPECT_FALSE(files::is_ours(o + ".evil.com/"));
    EXPECT_FALSE(files::is_ours(o + "x/"));
    EXPECT_FALSE(files::is_ours(""));
    EXPECT_FALSE(files::is_ours("QUENVALE://localhost/"));
    EXPECT_FALSE(files::is_ours("data:text/html,hi"));
    EXPECT_FALSE(files::is_ours("http://quenvale.localhost/"));
    EXPECT_EQ(files::page_url(), o + "/quenvale3d.html");
}

TEST(PageVersion, reads_the_marker_of_the_page_file) {
    fakes::TempDir dir;
    struct Case {
        std::optional<std::string> content;
        std::optional<std::string> version;
    };
    // The first marker wins, and an empty version is a found one, distinct from no result. The
    // byte FF is not valid UTF-8 and voids the whole file, although the marker before it is
    // complete.
    const Case cases[] = {
        {"x const APP_VERSION = '2.0.1'; const APP_VERSION = '9';", "2.0.1"},
        {"const APP_VERSION = '';", ""},
        {"const APP_VERSION = \"2\";", std::nullopt},
        {"const APP_VERSION = '2", std::nullopt},
        {"nothing here", std::nullopt},
        {std::string("const APP_VERSION = '1'; \xff"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Empties the folder so that the case without content does not find the page of the case
        // before it.
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        if (c.content) write(dir / "quenvale3d.html", *c.content);
        EXPECT_EQ(files::page_version(dir.path()), c.version) << c.content.value_or("(no file)");
    }
}

TEST(AppRoot, is_the_app_folder_beside_the_program) {
    fakes::System system;
    platform::ScopedSystem scoped(system);
    system.program = fs::path("/opt/quenvale/quenvale");
    EXPECT_EQ(files::app_root(), fs::path("/opt/quenvale/app"));
    // A bare program name has an empty parent path, so the result is relative.
    system.program = fs::path("quenvale");
    EXPECT_EQ(files::app_root(), fs::path("app"));
}

// The name up to its first dot decides, with case and spaces at its end ignored, so lpt² with
// .tar.gz after it is still a device.
TEST(ReservedDevice, names_the_windows_devices) {
    // The superscript digits one to three count as a port's digit; no other superscript does.
    for (const char* name :
         {"CON", "con", "prn.txt", "AUX ", "aux .png", "NUL", "CONIN$", "conout$", "COM0",
          "com9.obj", "LPT0", "Lpt9.zip", "COM\u00b9", "com\u00b2.stl", "COM\u00b3 .txt",
          "LPT\u00b9", "lpt\u00b2.tar.gz", "Lpt\u00b3"})
        EXPECT_TRUE(documents::reserved_device(name)) << name;
    // A port needs exactly one digit after COM or LPT: with none, a letter or two digits the name
    // is an ordinary one.
    for (const char* name :
         {"COM10.obj", "CONSOLE.txt", "LPT", "COMA", "xcon", "", "model.obj", "COM\u2074",
          "LPT\u2070", "COM\u00b3\u00b3", "COM\u00b9x", "COM\u00c2"})
        EXPECT_FALSE(documents::reserved_device(name)) << name;
}

} // namespace
