// The one JSON reader for everything the page and the disk hand the host.

#include "json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(JsonParse, refuses_text_that_goes_on_after_a_nul_byte) {
    // Found by fuzzing: the parser took a NUL as the end of the text and accepted what came before.
    for (const std::string& text :
         {"[2,3]\0~2,3]"s, "{\"kind\":\"call\"}\0{"s, "1\0"s, "\0"s, "{\"a\":\"x\0y\"}"s}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(jsonx::parse(text), std::nullopt);
    }
    EXPECT_EQ(jsonx::parse("{\"a\":\"x\\u0000y\"}"), json({{"a", "x\0y"s}}));
}

TEST(JsonParse, large_texts_give_the_values_and_refusals_of_the_plain_reader) {
    // Each value sits in a text large enough to take the large-text reader, as a document does.
    const std::string padding(jsonx::detail::large_text, 'p');
    const std::string values[] = {
        "0", "-1", "-9223372036854775808", "18446744073709551615", "18446744073709551616",
        "-9223372036854775809", "1.0", "1e3", "1E-2", "-1e-400", "2.2250738585072014e-308", "0.1",
        "123456789012345678901234567890", "true", "null", "\"\\u00e9\\ud83d\\ude00\"",
        "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "\"é\"", "{\"a\":1,\"a\":2}", "[[[[[]]]]]",
        std::string(jsonx::max_depth - 1, '[') + std::string(jsonx::max_depth - 1, ']'),
        // Refused by both: lone surrogates, invalid UTF-8, bad numbers, trailing text.
        "\"\\udc00\"", "\"\\ud800\"", "\"\\ud800\\u0041\"", "\"\xed\xa0\x80\"", "\"\xff\"",
        "\"\xc0\xaf\"", "1e400", "01", "1.", "-", "[1,]", "{\"a\"}", "\"a\tb\"", "1] x", "NaN",
        "Infinity", "'x'"};
    for (const std::string& value : values) {
        const std::string text = "{\"pad\":\"" + padding + "\",\"v\":" + value + "}";
        SCOPED_TRACE(value.substr(0, 60));
        ASSERT_GE(text.size(), jsonx::detail::large_text);
        const auto plain = jsonx::detail::parse_plain(text);
        // Read from a copy of its own, and where it lies with bytes after it that may be read,
        // which must change nothing whatever they are.
        const std::string followed = text + "9e\"]}" + std::string(64, '"');
        for (const auto& large :
             {jsonx::parse(text),
              jsonx::parse(std::string_view(followed).substr(0, text.size()), 69)}) {
            ASSERT_EQ(large.has_value(), plain.has_value());
            if (!large) continue;
            EXPECT_EQ(*large, *plain);
            EXPECT_EQ(jsonx::compact(*large), jsonx::compact(*plain));
            EXPECT_EQ((*large)["v"].type(), (*plain)["v"].type());
        }
    }
    // A value at the top, where the text ends with the value itself.
    for (const std::string& value : {"12"s, "-1.5"s, "true"s, "nul"s, "\"x\""s, "[1"s}) {
        const std::string text = std::string(jsonx::detail::large_text, ' ') + value;
        const std::string followed = text + "345e]" + std::string(64, '9');
        SCOPED_TRACE(value);
        EXPECT_EQ(jsonx::parse(std::string_view(followed).substr(0, text.size()), 69),
                  jsonx::detail::parse_plain(text));
    }
    // A byte-order mark in front: the plain reader skips it, and so must the large-text one.
    const std::string marked = "\xef\xbb\xbf[\"" + padding + "\"]";
    EXPECT_EQ(jsonx::parse(marked), jsonx::detail::parse_plain(marked));
    EXPECT_TRUE(jsonx::parse(marked).has_value());
}

TEST(JsonParse, large_texts_read_long_numbers_to_the_nearest_double) {
    // More significant digits than 64 bits hold, with or without a fraction, in an object and an
    // array of a large text: each is the double nearest to it, as the plain reader reads it.
    const std::string padding(jsonx::detail::large_text, 'p');
    for (const std::string& number :
         {"0.1188888888888888888888"s, "12345678901234567890123.5"s,
          "18446744073709551636854775446744073709551616.36854775416"s,
          "-98765432109876543210.98765432109876543210e-5"s, "1000000000000000000000000e-30"s}) {
        const std::string text =
            "{\"pad\":\"" + padding + "\",\"v\":" + number + ",\"a\":[1," + number + "]}";
        SCOPED_TRACE(number);
        const auto large = jsonx::parse(text);
        ASSERT_TRUE(large.has_value());
        EXPECT_EQ(*large, jsonx::detail::parse_plain(text));
        EXPECT_DOUBLE_EQ((*large)["v"].get<double>(), std::stod(number));
    }
}

TEST(JsonParse, a_large_strings_first_escape_may_lie_anywhere_in_it) {
    // A long string is taken a piece at a time until its first backslash: an escape far in, on
    // either side of a piece's edge, or last, reads as the plain reader reads it.
    const std::size_t piece = 64 * 1024;
    for (const std::size_t at : {std::size_t{0}, piece - 1, piece, piece + 1, 3 * piece + 8}) {
        for (const std::string& escape : {"\\n"s, "\\u00e9"s, "\\\""s, "\\q"s, "\\ud800"s}) {
            std::string inner(3 * piece + 8, 'x');
            inner.insert(at, escape);
            const std::string text = "[\"" + inner + "\",1]";
            SCOPED_TRACE(testing::Message() << at << " " << escape);
            const auto plain = jsonx::detail::parse_plain(text);
            const std::string followed = text + std::string(64, '"');
            for (const auto& large :
                 {jsonx::parse(text),
                  jsonx::parse(std::string_view(followed).substr(0, text.size()), 64)}) {
                ASSERT_EQ(large.has_value(), plain.has_value());
                if (large) {
                    EXPECT_EQ(*large, *plain);
                }
            }
        }
    }
}

TEST(JsonParse, refuses_nesting_deeper_than_the_host_accepts_in_small_and_large_texts) {
    // Copying or printing such values once ran off the stack: a call id nested 65,000 deep, a
    // download link or a menu model nested 100,000 deep.
    const std::string padding(jsonx::detail::large_text, 'p');
    const auto nested = [](std::size_t depth, char open, const std::string& inner, char close) {
        return std::string(depth, open) + inner + std::string(depth, close);
    };
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::size_t limit = jsonx::max_depth;
    const Case cases[] = {
        {nested(limit, '[', "1", ']'), true},
        {nested(limit + 1, '[', "", ']'), false},
        {"{\"kind\":\"call\",\"id\":" + nested(65000, '[', "", ']') + "}", false},
        {"{\"a\":" + nested(limit - 1, '[', "{}", ']') + "}", false},
        {"{\"a\":" + nested(limit - 2, '[', "{}", ']') + "}", true},
        // Brackets inside strings, escaped quotes included, are text, not nesting.
        {"[\"" + std::string(100000, '[') + "\\\"[[[\"]", true},
        {"[\"\\\\\"" + nested(limit, '[', "", ']') + "]", false},
        {"[\"" + padding + "\"," + nested(limit - 1, '[', "", ']') + "]", true},
        {"[\"" + padding + "\"," + nested(limit, '[', "", ']') + "]", false},
        {"{\"p\":\"" + padding + "\",\"a\":" + nested(limit - 2, '[', "{}", ']') + "}", true},
        {"{\"p\":\"" + padding + "\",\"a\":" + nested(limit - 1, '[', "{}", ']') + "}", false},
        {"[\"" + padding + "\"," + nested(100000, '[', "", ']') + "]", false},
        {"[\"" + padding + "\"," + nested(100000, '{', "", '}') + "]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        const auto value = jsonx::parse(c.text);
        EXPECT_EQ(value.has_value(), c.accepted);
        // What is accepted can be copied and printed, whichever reader read it.
        if (value) {
            EXPECT_EQ(json(*value), jsonx::detail::parse_plain(c.text));
        }
    }
}

} // namespace
