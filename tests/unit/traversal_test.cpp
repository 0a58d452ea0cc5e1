// Replays a generated corpus of path-traversal payloads against the app protocol. A canary file
// beside the app folder (and one at the file-system root of the test's folder) must never appear in
// an answer, whatever the encoding, separator, depth or device trick.

#include "support/fakes.h"
#include "support/files.h"

#include "files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;

// Distinctive enough that finding it in a response body proves the file outside the app folder was
// read.
constexpr const char* canary = "CANARY-5d1c-never-served";

std::vector<std::string> traversal_corpus() {
    const std::vector<std::string> ups = {"..",  "%2e%2e", "%2E%2E",     ".%2e",         "%2e.",
                                          "..;", "...",    "%252e%252e", "%c0%ae%c0%ae", ". ."};
    const std::vector<std::string> seps = {"/",     "\\",    "%2f",    "%2F",    "%5c", "%5C",
                                           "%252f", "%255c", "%c0%af", "%c1%9c", "//",  "\\/"};
    const std::vector<std::string> targets = {"secret.txt",    "secret.txt%00.png",
                                              "secret.txt%00", "app/../secret.txt",
                                              "secret.txt%20", "secret.txt."};
    std::set<std::string> corpus;
    for (int depth = 1; depth <= 8; ++depth)
        for (const auto& up : ups)
            for (const auto& sep : seps) {
                std::string climb;
                for (int i = 0; i < depth; ++i)
                    climb += up + sep;
                corpus.insert("/" + climb +
                              targets[static_cast<std::size_t>(depth) % targets.size()]);
                corpus.insert("/assets/" + climb + "secret.txt");
            }
    for (const char* prefix : {"/C:/", "/C:\\", "/c:", "/%43%3a/", "/\\\\?\\C:\\",
                               "/\\\\server\\share\\", "/%5c%5cserver%5cshare/", "/\\\\.\\",
                               "/\\\\?\\UNC\\server\\share\\", "//server/share/", "/%2f%2fserver/"})
        for (const char* rest : {"secret.txt", "..\\secret.txt", "Windows/win.ini", "etc/passwd"})
            corpus.insert(std::string(prefix) + rest);
    for (const char* device : {"con", "CON", "nul", "aux", "prn", "com1", "COM9", "lpt1", "LPT0",
                               "conin$", "CONOUT$", "COM%C2%B3", "lpt%C2%B9", "COM\u00b2"})
        for (const char* suffix : {"", ".txt", ".js", " ", " .png", "  .tar.gz", ".", "%20"}) {
            corpus.insert(std::string("/") + device + suffix);
            corpus.insert(std::string("/fonts/") + device + suffix + "/x.woff2");
        }
    for (const char* nul :
         {"/%00", "/a%00.js", "/%00/../secret.txt", "/assets/a.js%00../../secret.txt"})
        corpus.insert(nul);
    return {corpus.begin(), corpus.end()};
}

TEST(Traversal, no_payload_of_the_corpus_reaches_a_file_outside_the_app_folder) {
    fakes::TempDir dir;
    fakes::System system;
    platform::ScopedSystem scoped(system);
    const fs::path root = dir / "app";
    fs::create_directories(root / "fonts");
    test_files::write(root / "quenvale3d.html", "<html></html>");
    // A real file, so a payload cut at its NUL after "a.js" would be served and fail the status
    // check.
    test_files::write(root / "assets" / "a.js", "a");
    test_files::write(dir / "secret.txt", canary);
    documents::Shared shared;

    const auto corpus = traversal_corpus();
    ASSERT_GE(corpus.size(), 300u);
    int refused = 0;
    for (const auto& payload : corpus) {
        auto r = files::serve(root, shared, "quenvale://localhost" + payload);
        // The body is checked before the status, so a leak is reported as a leak. The status check
        // then rejects a 200 even when the canary is absent.
        ASSERT_EQ(r.body.find(canary), std::string::npos) << payload;
        ASSERT_TRUE(r.status == 403 || r.status == 404) << payload << " → " << r.status;
        if (r.status == 403) ++refused;
    }
    // Most payloads never even reach the file system.
    EXPECT_GT(refused, static_cast<int>(corpus.size()) / 2);
}

} // namespace
