// Document rules where POSIX paths differ from Windows ones: symbolic links and file names that
// are bytes rather than text.

#include "unit/documents_support.h"

#include "documents/documents.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using docs_test::args_of;
using docs_test::ready;
using docs_test::script_with;
using docs_test::write;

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
    const json args = args_of(script_with(t, "quenvaleHost.openFile("));
    EXPECT_EQ(args["n"], "A.quenvale");
    const std::string offer = args["p"].get<std::string>().substr(8, 36);
    EXPECT_EQ(t.shared->lock()->offered[offer].first, t.dir / "work" / "A.quenvale");
}

TEST(PosixPaths, open_names_the_root_folder_file) {
    fakes::TestApp t;
    ready(t);
    t.app.open_path("/", false);
    const json args = args_of(script_with(t, "quenvaleHost.openFile("));
    EXPECT_EQ(args["n"], "file");
    const std::string offer = args["p"].get<std::string>().substr(8, 36);
    EXPECT_EQ(t.shared->lock()->offered[offer].first, fs::path("/"));
}

TEST(PosixPaths, the_title_shows_a_file_name_that_is_no_text_with_replacement_characters) {
    fakes::TestApp t;
    t.app.docs.path = fs::path("/work/bad\xff.quenvale");
    t.app.update_title();
    EXPECT_EQ(t.window.title(), "bad\xEF\xBF\xBD - Quenvale");
}

} // namespace
