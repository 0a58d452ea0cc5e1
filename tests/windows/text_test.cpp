// Paths are UTF-16 on Windows; their text form is UTF-8, with what cannot be converted replaced,
// never an exception.

#include "text.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Each row is used in both directions, so it must convert without loss. Together the rows cover
// UTF-8 sequences of one to four bytes.
TEST(PathText, converts_utf16_file_names_to_utf8_and_back) {
    const std::pair<std::wstring, std::string> cases[] = {
        {L"C:\\work\\Bridge.final.quenvale", "C:\\work\\Bridge.final.quenvale"},
        {L"C:\\Z\u00fcrich\\\u6a21\u578b.quenvale",
         "C:\\Z\xC3\xBCrich\\\xE6\xA8\xA1\xE5\x9E\x8B.quenvale"},
        {L"\U0001F600.stl", "\xF0\x9F\x98\x80.stl"},
    };
    for (const auto& [native, utf8] : cases) {
        EXPECT_EQ(text::from_path(fs::path(native)), utf8);
        EXPECT_EQ(text::to_path(utf8).native(), native);
    }
}

TEST(PathText, replaces_unpaired_surrogates_and_invalid_bytes) {
    // The literals are split before the letter b because it is a hexadecimal digit and would be
    // read as part of the escape in front of it.
    const std::pair<std::wstring, std::string> names[] = {
        {std::wstring{L'a', wchar_t(0xD800), L'b'}, "a\xEF\xBF\xBD"
                                                    "b"},                             // high alone
        {std::wstring{L'a', wchar_t(0xDC00)}, "a\xEF\xBF\xBD"},                       // low alone
        {std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"}, // reversed
        {std::wstring{L'x', wchar_t(0xD83D)}, "x\xEF\xBF\xBD"}, // cut at the end
    };
    // These names cannot make the way back: once half a pair has become U+FFFD, its value is lost.
    // So only the direction to text is checked.
    for (const auto& [native, utf8] : names) {
        EXPECT_EQ(text::from_path(fs::path(native)), utf8);
        EXPECT_EQ(text::file_name(fs::path(L"C:\\folder") / native), utf8);
    }
    EXPECT_EQ(text::to_path("a\xFF"
                            "b")
                  .native(),
              (std::wstring{L'a', wchar_t(0xFFFD), L'b'}));
    // These three bytes encode the lone surrogate D800, which UTF-8 forbids. The whole sequence
    // gives one replacement character, not three.
    EXPECT_EQ(text::to_path("\xED\xA0\x80").native(), std::wstring(1, wchar_t(0xFFFD)));
}

TEST(PathText, splits_windows_file_names_at_the_last_dot) {
    const fs::path path = L"C:\\work\\Bridge.final.quenvale";
    EXPECT_EQ(text::file_name(path), "Bridge.final.quenvale");
    EXPECT_EQ(text::stem(text::file_name(path)), "Bridge.final");
    // A path that ends in a separator has an empty file name; the folder's name is not used
    // instead.
    EXPECT_EQ(text::file_name(fs::path(L"C:\\work\\")), "");
    EXPECT_EQ(text::file_name(fs::path(L"C:/work/a.quenvale")), "a.quenvale");
}

} // namespace
