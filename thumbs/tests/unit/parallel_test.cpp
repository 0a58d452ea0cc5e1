// The search in pieces against the one sequential scan: for every document and every way of
// cutting it, the same status and the same picture bytes.
#include "parallel.h"
#include "scan.h"
#include "support/outcomes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace thumbs {
namespace {

using testing::bytes_of;
using testing::describe;

// The pieces find_in_pieces makes when cut at `cuts`, each summary built in steps of `step`
// bytes, all on this thread.
Outcome in_pieces_here(std::span<const std::uint8_t> document, const std::vector<std::size_t>& cuts,
                       std::size_t step) {
    std::vector<detail::Piece> pieces;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size()
                                   ? std::max(from, detail::settle_cut(document, cuts[i]))
                                   : document.size();
        detail::Piece piece;
        piece.from = from;
        piece.to = to;
        piece.outside = {.position = from, .in_string = false};
        piece.inside = {.position = from, .in_string = true};
        for (std::size_t at = from; at < to;) {
            at = std::min(to, at + step);
            detail::summarise(document, piece.outside, at);
            detail::summarise(document, piece.inside, at);
        }
        pieces.push_back(piece);
        from = to;
    }
    return detail::decide(document, pieces);
}

::testing::AssertionResult same(const Outcome& actual, const Outcome& expected) {
    if (actual.status == expected.status && actual.png == expected.png)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << describe(actual) << " instead of " << describe(expected);
}

// Documents with every awkward spot near the others, so that cuts land on each: escapes and
// backslash runs before quotes, keys inside strings, nesting, a key cut off at the end, the
// top-level value closed early. "QUJD" is "ABC", "QkM=" is "BC".
const std::vector<std::string>& awkward_documents() {
    static const std::vector<std::string> documents = {
        R"({"a":"x\\\"]}\\","m":{"thumb":"data:image/png;base64,QkM="},"thumb":"data:image/png;base64,QU\/JD"})",
        R"({"s":"\"thumb\":\"data:image/png;base64,QkM=\"","n":[1,[2,{"b":"}"}]],"thumb" :1,"thumb":"data:image/png;base64,QUJD"})",
        R"({"a":[{"thumb":"data:image/png;base64,QUJD"}],"b":"\\\\"}{"thumb":"data:image/png;base64,QkM="})",
        R"({"a":"\\\\\\\"","thumb":"data:image/jpeg;base64,QUJD","z":1})",
        R"({"m":[[[]]],"k":"v","thumb")",
        R"({"m":{"x":"\\"},"thu)",
        R"(]"thumb":"data:image/png;base64,QUJD")",
        R"("thumb":"data:image/png;base64,QkM=",{"thumb":"data:image/png;base64,QUJD"})",
        R"({"thumb":"data:image/png;base64,QU JD"})",
        R"({"thumb":"data:image/png;base64,QUJD)",
    };
    return documents;
}

TEST(Pieces, every_cut_gives_the_sequential_outcome) {
    for (const std::string& text : awkward_documents()) {
        const auto document = bytes_of(text);
        const Outcome expected = find_in_document(document);
        for (std::size_t first = 0; first <= text.size(); ++first) {
            for (std::size_t second = first; second <= text.size(); ++second) {
                for (const std::size_t step : {std::size_t{1}, std::size_t{5}, text.size() + 1}) {
                    ASSERT_TRUE(same(in_pieces_here(document, {first, second}, step), expected))
                        << text << " cut at " << first << " and " << second << " in steps of "
                        << step;
                }
            }
        }
    }
}

TEST(Pieces, a_cut_never_leaves_a_piece_starting_on_an_escaped_byte) {
    // The byte after a run of backslashes may be escaped; the cut moves past the whole run.
    const std::string text = R"(a\\\"b\c)";
    const auto document = bytes_of(text);
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {
        {0, 0}, {1, 1}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 6}, {7, 8}, {8, 8}};
    for (const auto& [at, settled] : cases)
        EXPECT_EQ(detail::settle_cut(document, at), settled) << at;
}

// Documents made of random runs of what a document holds, kept or cut short anywhere.
std::string random_document(std::mt19937& random) {
    static const std::vector<std::string> parts = {
        "{",
        "}",
        "[",
        "]",
        ",",
        ":",
        " \n",
        "-12.5e3",
        R"("name")",
        R"("a\"b")",
        R"("\\")",
        R"("x\\\\\"y\\\\")",
        R"("\\\\\\\\\\")",
        "\"" + std::string(40, 'q') + "\\\\" + std::string(30, 'r') + "\"",
        R"("thumb":"data:image/png;base64,QUJD")",
        R"("thumb": "data:image/png;base64,QkM=")",
        R"("thumb":"data:image/png;base64,Q\/\/J\nD")",
        R"("thumb":"data:image/jpeg;base64,QUJD")",
        R"("thumb":null)",
        R"("thumb":"data:image/png;base64,Q!JD")",
        R"("thumbnail":"data:image/png;base64,QUJD")",
        R"("\"thumb\":\"data:image/png;base64,QUJD\"")",
        R"("thu)",
        "\"",
        "\\",
    };
    std::string text = random() % 4 == 0 ? "" : "{";
    const std::size_t count = random() % 60;
    for (std::size_t i = 0; i < count; ++i) {
        // Opening brackets and plain members are the likeliest, so documents nest and last.
        const std::size_t pick = random() % (parts.size() + 6);
        text += pick < parts.size() ? parts[pick] : pick % 2 == 0 ? "{\"k\":[" : "\"v\",";
    }
    if (random() % 3 == 0) text.resize(random() % (text.size() + 1));
    return text;
}

TEST(Pieces, threads_give_the_sequential_outcome_for_random_documents) {
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        const std::string text = random_document(random);
        const auto document = bytes_of(text);
        const Outcome expected = find_in_document(document);
        for (std::size_t count = 1; count <= 9; ++count) {
            const std::size_t threads = 1 + (round + count) % 4;
            ASSERT_TRUE(same(detail::find_in_pieces(document, count, threads), expected))
                << text << " in " << count << " pieces on " << threads << " threads";
        }
        for (int cuts = 0; cuts < 20; ++cuts) {
            std::vector<std::size_t> at(1 + random() % 4);
            for (auto& cut : at)
                cut = random() % (text.size() + 1);
            std::sort(at.begin(), at.end());
            ASSERT_TRUE(same(in_pieces_here(document, at, 1 + random() % 8), expected)) << text;
        }
    }
}

std::string picture_member(std::string_view base64) {
    return R"("thumb":"data:image/png;base64,)" + std::string(base64) + "\"";
}

// A member of about `size` bytes: arrays of numbers, strings with escapes, and "thumb" members
// nested where they do not count.
std::string filler(std::size_t size) {
    std::string text = R"("scene":[)";
    for (int i = 0; text.size() < size; ++i) {
        text +=
            R"({"name":"n\"\\)" + std::to_string(i) + R"(","thumb":"data:image/png;base64,QkM=",)";
        text += R"("v":[)" + std::string(200, '7') + R"(],"t":")" + std::string(300, 'Q') + "\"},";
    }
    text += "0]";
    return text;
}

struct LargeCase {
    const char* name;
    std::string document;
    Status status;
};

TEST(Pieces, large_documents_decide_as_the_sequential_scan_does) {
    // Above the size where threads start, and around the limit of what the scan may look at.
    const std::size_t size = parallel_threshold + (parallel_threshold >> 1);
    // Deep enough that a piece holds far more new lows of the depth than it keeps.
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += R"({"d":[)";
    for (int i = 0; i < 20000; ++i)
        deep += "]}";
    std::string many_keys = R"("many":{)";
    for (int i = 0; i < 40; ++i)
        many_keys += picture_member("QkM=") + ",";
    many_keys += R"("z":0})";
    const std::vector<LargeCase> cases = {
        {"picture_last", "{" + filler(size) + "," + picture_member("QUJD") + "}", Status::found},
        {"picture_first", "{" + picture_member("QUJD") + "," + filler(size) + "}", Status::found},
        {"nested_pictures_only", "{" + filler(size) + "}", Status::none},
        {"closed_before_the_picture", "{" + filler(size) + "}{" + picture_member("QUJD") + "}",
         Status::none},
        {"deep_nesting_then_the_picture",
         "{" + filler(size / 2) + ",\"deep\":" + deep + "," + filler(size / 2) + "," +
             picture_member("QUJD") + "}",
         Status::found},
        {"closed_far_below_its_first_close",
         "{" + filler(size / 2) + ",\"deep\":" + deep + "}{" + picture_member("QUJD") + "}",
         Status::none},
        {"many_nested_keys_then_the_picture",
         "{" + filler(size / 2) + "," + many_keys + "," + filler(size / 2) + "," +
             picture_member("QUJD") + "}",
         Status::found},
        {"picture_past_the_limit",
         "{" + filler(buffer_limit + read_size) + "," + picture_member("QUJD") + "}", Status::none},
        {"picture_cut_off_at_the_end",
         "{" + filler(size) + "," + picture_member("QUJD").substr(0, 20), Status::none},
    };
    for (const auto& c : cases) {
        const auto document = bytes_of(c.document);
        const Outcome expected = find_in_document(document);
        ASSERT_EQ(expected.status, c.status) << c.name;
        EXPECT_TRUE(same(find_in_document_parallel(document), expected)) << c.name;
        const auto scanned = document.first(std::min(document.size(), buffer_limit + read_size));
        for (const std::size_t count : {2, 7, 64}) {
            EXPECT_TRUE(same(detail::find_in_pieces(scanned, count, 5), expected))
                << c.name << " in " << count << " pieces";
        }
    }
}

} // namespace
} // namespace thumbs
