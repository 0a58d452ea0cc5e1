/*
 * Checks the disk and naming helpers of the documents namespace, with real files in temporary
 * folders where a write is involved. The replace tests run under a fake system whose random bytes
 * the test chooses, so the name of the temporary file can be predicted, and the folder is
 * inspected afterwards for leftovers. Extension matching, URL escaping and tags need no fixture
 * and are checked by their return values.
 */
#include "support/fakes.h"

#include "documents/documents.h"
#include "documents_support.h"
#include "text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;

using docs_test::names_in;
using docs_test::slurp;
using docs_test::write;

class ReplaceFile : public ::testing::Test {
  protected:
    fakes::TempDir dir;
    fakes::System system;
    // Declared after the fake it takes, because members are built in order and destroyed in
    // reverse.
    platform::ScopedSystem scoped{system};
};

TEST_F(ReplaceFile, writes_the_bytes_exactly_and_leaves_only_the_target) {
    // The length 24 is spelled out because the text holds a NUL byte, which would otherwise end
    // the string after the first letter.
    const std::string binary("a\0b\r\n\xff\xfe no final newline", 24);
    struct Case {
        const char* label;
        std::optional<std::string> before;
        std::string bytes;
    };
    const Case cases[] = {
        {"new file", std::nullopt, "{\"a\":1}"},
        {"replaces a longer file", std::string(10000, 'x'), "short"},
        {"empty text", std::string("old"), ""},
        {"binary bytes", std::string("old"), binary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fakes::TempDir folder;
        const fs::path target = folder / "Chair.quenvale";
        if (c.before) write(target, *c.before);
        EXPECT_EQ(documents::replace_file(target, c.bytes), std::nullopt);
        EXPECT_EQ(slurp(target), c.bytes);
        EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"Chair.quenvale"});
    }
}

TEST_F(ReplaceFile, refuses_a_path_without_a_folder) {
    EXPECT_EQ(documents::replace_file("Chair.quenvale", "text"),
              std::optional<std::string>("no folder"));
    // A bare name would land in the working directory, so that is where the test looks.
    EXPECT_FALSE(fs::exists("Chair.quenvale"));
}

TEST_F(ReplaceFile, names_the_temporary_file_after_the_target_and_a_random_tag) {
    // Something already sits where the temporary file would go: the save fails rather than open
    // it, which reveals the exact name chosen. The folder planted there is left alone and the
    // target never appears. Another tag gives another name, and the save goes through.
    system.random_fill = 0xab;
    // The fill byte 0xab repeated eight times gives the sixteen hex digits in the name.
    const std::string planted = ".Chair.quenvale.abababababababab.tmp";
    fs::create_directories(dir / planted);
    EXPECT_TRUE(documents::replace_file(dir / "Chair.quenvale", "text").has_value());
    EXPECT_FALSE(fs::exists(dir / "Chair.quenvale"));
    EXPECT_TRUE(fs::is_directory(dir / planted));
    system.random_fill = 0x01;
    EXPECT_EQ(documents::replace_file(dir / "Chair.quenvale", "text"), std::nullopt);
    EXPECT_EQ(slurp(dir / "Chair.quenvale"), "text");
}

TEST(IsDocument, matches_the_extension_in_any_ascii_case_only) {
    // A leading dot belongs to the stem, so ".quenvale" alone has no extension, and a path ending
    // in a slash has no file name.
    const std::pair<const char*, bool> cases[] = {
        {"/w/Chair.quenvale", true},      {"/w/Chair.QUENVALE", true},
        {"/w/a.b.QuenVale", true},        {"/w/Chair.stl", false},
        {"/w/.quenvale", false},          {"/w/quenvale", false},
        {"/w/Chair.quenvale.bak", false}, {"/w/", false},
    };
    for (auto [path, expected] : cases)
        EXPECT_EQ(documents::is_document(path), expected) << path;
}

TEST(Urlencode, keeps_unreserved_ascii_and_escapes_every_other_byte_in_upper_case_hex) {
    // Escaping works on bytes: the accented letter is two bytes in UTF-8 and becomes two escapes.
    // A percent sign in the input is itself escaped, as %25.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Chair-1_a.b~c", "Chair-1_a.b~c"},
        {"Model A.stl", "Model%20A.stl"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"a/b?c#d%e+&", "a%2Fb%3Fc%23d%25e%2B%26"},
        {std::string("\0\x7f", 2), "%00%7F"},
    };
    for (auto& [in, out] : cases)
        EXPECT_EQ(documents::urlencode(in), out) << in;
}

TEST(UuidLike, gives_fresh_version_four_tags_in_the_usual_shape) {
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string tag = documents::uuid_like();
        EXPECT_TRUE(std::regex_match(tag, shape)) << tag;
        seen.insert(tag);
    }
    EXPECT_EQ(seen.size(), 64u);
}

} // namespace
