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

} // namespace
