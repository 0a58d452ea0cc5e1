#include "cpu.h"
#include "scan.h"
#include "structure.h"
#include "support/fixtures.h"
#include "support/memory_source.h"

#include "support/outcomes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace thumbs {
namespace {

using testing::bytes_of;
using testing::describe;

using testing::MemorySource;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The whole document in one read, then the end of the stream.
Outcome whole(std::string_view document) {
    MemorySource source(document);
    return read_and_find(source);
}

struct DocumentCase {
    const char* name;
    std::string document;
    std::optional<std::string> picture; // nullopt: no thumbnail
    friend void PrintTo(const DocumentCase& c, std::ostream* out) { *out << c.document; }
};

class DocumentTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(DocumentTest, finds_the_picture_only_where_it_belongs) {
    const auto& c = GetParam();
    const Outcome outcome = whole(c.document);
    if (c.picture) {
        ASSERT_EQ(outcome.status, Status::found) << describe(outcome);
        EXPECT_EQ(text_of(outcome.png), *c.picture);
    } else {
        EXPECT_EQ(outcome.status, Status::none) << describe(outcome);
    }
}

// "QUJD" is "ABC", "QkM=" is "BC", "////" is three 0xFF bytes.
INSTANTIATE_TEST_SUITE_P(
    Scan, DocumentTest,
    ::testing::Values(
        DocumentCase{"plain", R"({"version":1,"thumb":"data:image/png;base64,QUJD","x":2})", "ABC"},
        DocumentCase{"blanks_after_the_colon", "{\"thumb\": \r\n\t\"data:image/png;base64,QUJD\"}",
                     "ABC"},
        DocumentCase{"escaped_slashes", R"({"thumb":"data:image/png;base64,\/\/\/\/"})",
                     "\xff\xff\xff"},
        DocumentCase{"raw_line_breaks", "{\"thumb\":\"data:image/png;base64,QU\nJD\r\nQkM=\"}",
                     "ABCBC"},
        DocumentCase{"empty_picture", R"({"thumb":"data:image/png;base64,"})", ""},
        DocumentCase{"first_of_two", R"({"thumb":"data:image/png;base64,QUJD","thumb":"x"})",
                     "ABC"},
        DocumentCase{
            "key_quoted_inside_a_string",
            R"({"a":"\"thumb\":\"data:image/png;base64,QUJD\"","thumb":"data:image/png;base64,QkM="})",
            "BC"},
        DocumentCase{"escaped_backslash_before_a_closing_quote",
                     R"({"a":"x\\","thumb":"data:image/png;base64,QUJD"})", "ABC"},
        DocumentCase{"escaped_quote_inside_a_string",
                     R"({"a":"x\"]}","thumb":"data:image/png;base64,QUJD"})", "ABC"},
        DocumentCase{
            "longer_key_that_starts_alike",
            R"({"thumbnail":"data:image/png;base64,QUJD","thumb":"data:image/png;base64,QkM="})",
            "BC"},
        DocumentCase{"after_nested_values",
                     R"({"m":{"a":[1,{"b":"}"}]},"thumb":"data:image/png;base64,QUJD"})", "ABC"},
        DocumentCase{"nested_only", R"({"model":{"thumb":"data:image/png;base64,QUJD"}})",
                     std::nullopt},
        DocumentCase{"in_an_array_only", R"({"m":[{"thumb":"data:image/png;base64,QUJD"}]})",
                     std::nullopt},
        DocumentCase{"null_value", R"({"thumb":null,"x":"data:image/png;base64,QUJD"})",
                     std::nullopt},
        DocumentCase{"jpeg_data_url", R"({"thumb":"data:image/jpeg;base64,QUJD"})", std::nullopt},
        DocumentCase{"blank_inside_the_base64", R"({"thumb":"data:image/png;base64,QU JD"})",
                     std::nullopt},
        DocumentCase{"url_safe_alphabet", R"({"thumb":"data:image/png;base64,__--"})",
                     std::nullopt},
        DocumentCase{"blank_before_the_colon", R"({"thumb" : "data:image/png;base64,QUJD"})",
                     std::nullopt},
        DocumentCase{"after_the_top_level_closed",
                     R"({"a":1}{"thumb":"data:image/png;base64,QUJD"})", std::nullopt},
        DocumentCase{"closes_more_than_it_opens", R"(]{"thumb":"data:image/png;base64,QUJD"})",
                     std::nullopt},
        DocumentCase{"value_never_closed", R"({"thumb":"data:image/png;base64,QUJD)", std::nullopt},
        DocumentCase{"key_cut_off_at_the_end", R"({"a":1,"thu)", std::nullopt},
        DocumentCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scan, decides_at_once_when_the_value_is_wrong) {
    // Neither document is complete: the value that follows the key already rules the
    // picture out, so the scan need not wait for more bytes.
    for (std::string_view document : {R"({"thumb":null)", R"({"thumb":"data:image/jpeg;base)"}) {
        Scan scan;
        EXPECT_EQ(scan.find(bytes_of(document)).status, Status::none) << document;
    }
}

TEST(Scan, nested_key_gives_nothing_once_the_top_level_closes) {
    const std::string open = R"({"model":{"thumb":"data:image/png;base64,QUJD"},"n":[1,2])";
    Scan scan;
    EXPECT_EQ(scan.find(bytes_of(open)).status, Status::need_more);
    EXPECT_EQ(scan.find(bytes_of(open + "}")).status, Status::none);
}

// Scans the document in three reads cut at `first` and `second`, as the handler would when the
// reads ended there, and gives the first outcome that is not "need more".
Outcome in_three_reads(std::string_view document, std::size_t first, std::size_t second) {
    Scan scan;
    for (std::size_t end : {first, second, document.size()}) {
        Outcome outcome = scan.find(bytes_of(document.substr(0, end)));
        if (outcome.status != Status::need_more) return outcome;
    }
    return {};
}

TEST(Scan, every_split_gives_the_same_result_as_one_read) {
    // Every awkward spot is in here: a string with escapes (one of them a backslash right before
    // a quote), nesting, blanks after the key, and escaped slashes and line breaks in the Base64.
    const std::vector<std::string> documents = {
        "{\"n\":\"a\\\\\\\"b\",\"m\":{\"thumb\":[\"\\\\\"]},\"thumb\": \n\"data:image/png;base64,"
        "QU\\/\\/\nJD\\\\\",\"z\":1}",
        R"({"thumbnail":"data:image/png;base64,QUJD","thumb":"data:image/png;base64,QkM"})",
        R"({"a":[{"b":"}]"}],"thumb":null,"c":"d"})",
        R"({"a":"\\\\\\","thumb":"data:image/jpeg;base64,QUJD"})",
    };
    for (const std::string& document : documents) {
        Scan scan;
        const Outcome expected = scan.find(bytes_of(document));
        ASSERT_NE(expected.status, Status::need_more) << document;
        for (std::size_t first = 0; first <= document.size(); ++first) {
            for (std::size_t second = first; second <= document.size(); ++second) {
                const Outcome split = in_three_reads(document, first, second);
                ASSERT_EQ(split.status, expected.status)
                    << document << " cut at " << first << " and " << second;
                ASSERT_EQ(split.png, expected.png)
                    << document << " cut at " << first << " and " << second;
            }
        }
    }
}

TEST(Scan, sees_every_structure_byte_at_every_alignment) {
    // The scan looks at several bytes at a time between strings. Runs of filler of every length
    // put each brace, bracket and quote at every offset of such a group; the filler holds bytes
    // next to the wanted ones in value, which must not be taken for them. Missing any structure
    // byte would take the nested key for a top-level one or lose the top-level one.
    const std::string alphabet = "1|~\xfb\\z;K\x5a\x5c\x7a\x7c\x21\x23\x02";
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string filler;
        for (std::size_t i = 0; i < length; ++i)
            filler += alphabet[(i * 7 + length) % alphabet.size()];
        const std::string document = "{\"m\":[" + filler +
                                     R"(,{"thumb":"data:image/png;base64,QUJD"})" + filler + "]," +
                                     filler + R"("thumb":"data:image/png;base64,QkM="})";
        const Outcome outcome = whole(document);
        ASSERT_EQ(outcome.status, Status::found) << length;
        EXPECT_EQ(text_of(outcome.png), "BC") << length;
    }
}

TEST(Structure, every_implementation_finds_the_first_structure_byte) {
    // Each wanted byte alone in a run of filler, at every offset of buffers of every length up to
    // a few vector widths, with the search started at every offset: both implementations must
    // name the same byte a plain loop names. The filler holds the bytes next to the wanted ones
    // in value and the ones that fold onto them but for one bit.
    const std::string near = "zZ|\\~!#\x5a\x5c\x7a\x7c\x3b\x3d\x02\x23\xa2\xdb\xfb\xfd";
    const std::string wanted = "{}[]\"";
    const auto reference = [](const std::uint8_t* data, std::size_t from, std::size_t size) {
        while (from < size && std::string_view("{}[]\"").find(static_cast<char>(data[from])) ==
                                  std::string_view::npos)
            ++from;
        return from;
    };
    for (std::size_t length = 0; length <= 100; ++length) {
        std::string buffer;
        for (std::size_t i = 0; i < length; ++i)
            buffer += near[(i * 5 + length) % near.size()];
        for (std::size_t at = 0; at <= length; ++at) {
            for (char c : wanted) {
                std::string text = buffer;
                if (at < length) text[at] = c;
                const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
                for (std::size_t from = 0; from <= length; ++from) {
                    const std::size_t expected = reference(data, from, length);
                    ASSERT_EQ(detail::next_structure(data, from, length), expected)
                        << length << " " << at << " " << from;
                    ASSERT_EQ(detail::next_structure_portable(data, from, length), expected)
                        << length << " " << at << " " << from;
                    for (const detail::StructureSearch search : detail::structure_searches())
                        ASSERT_EQ(search(data, from, length), expected)
                            << length << " " << at << " " << from;
                }
                if (at == length) break;
            }
        }
    }
}

#if defined(__x86_64__) || defined(_M_X64)
TEST(Scan, the_wide_searches_run_exactly_where_the_processor_has_them) {
    // The check reads what the C library learnt at the start; the processor, asked itself, must
    // give the same answer, or the AVX2 searches would be skipped, or run where they cannot.
    EXPECT_EQ(detail::has_avx2(), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(detail::structure_searches().size(), detail::has_avx2() ? 2u : 1u);
}
#endif

TEST(Scan, strings_with_escapes_end_where_they_end_across_every_block_boundary) {
    // The scan takes a string's quotes from the block of sixty-four bytes in hand and searches
    // on past it. A padding of every length moves an escaped quote followed by closing brackets,
    // and an escaped backslash before the closing quote, across every place of a block and over
    // its end; a quote taken for closing too early or too late would end the document there or
    // lose the member.
    for (std::size_t pad = 0; pad <= 140; ++pad) {
        const std::string document =
            R"({"s":")" + std::string(pad, 'x') +
            R"(\"]} \\\\","t":")" +
            std::string(140 - pad, 'y') + R"(\\","thumb":"data:image/png;base64,QUJD"})";
        const Outcome outcome = whole(document);
        ASSERT_EQ(outcome.status, Status::found) << pad;
        EXPECT_EQ(text_of(outcome.png), "ABC") << pad;
    }
}

TEST(Structure, every_block_search_gives_the_bits_a_plain_loop_gives) {
    // Buffers over a few blocks, sparse (one wanted byte at every place in turn) and dense
    // (every third byte wanted), searched from every place: each implementation must name the
    // block a plain loop names, with every bit of its structure bytes and its quotes from the
    // start of the search on.
    const std::string near = "zZ|\\~!#\x5a\x5c\x7a\x7c\x3b\x3d\x02\x23\xa2\xdb\xfb\xfd";
    const std::string wanted = "{}[]\"";
    const auto reference = [&](const std::uint8_t* data, std::size_t from, std::size_t size) {
        for (std::size_t base = from - from % 64; base < size; base += 64) {
            detail::Block block{base, 0, 0};
            for (std::size_t at = std::max(base, from); at < std::min(size, base + 64); ++at) {
                const std::uint64_t bit = std::uint64_t{1} << (at - base);
                if (wanted.find(static_cast<char>(data[at])) != std::string::npos) block.any |= bit;
                if (data[at] == '"') block.quotes |= bit;
            }
            if (block.any != 0) return block;
        }
        return detail::Block{size, 0, 0};
    };
    const auto check = [&](const std::string& text, const std::string& what) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
        for (std::size_t from = 0; from <= text.size(); ++from) {
            const detail::Block expected = reference(data, from, text.size());
            std::vector<detail::BlockSearch> searches(detail::structure_block_searches().begin(),
                                                      detail::structure_block_searches().end());
            searches.push_back(detail::next_structure_block);
            searches.push_back(detail::next_structure_block_portable);
            for (const detail::BlockSearch search : searches) {
                const detail::Block found = search(data, from, text.size());
                ASSERT_EQ(found.base, expected.base) << what << " from " << from;
                ASSERT_EQ(found.any, expected.any) << what << " from " << from;
                ASSERT_EQ(found.quotes, expected.quotes) << what << " from " << from;
            }
        }
    };
    for (const std::size_t length : {0, 1, 15, 16, 17, 63, 64, 65, 100, 127, 128, 129, 200}) {
        std::string filler;
        for (std::size_t i = 0; i < length; ++i)
            filler += near[(i * 5 + length) % near.size()];
        check(filler, "filler of " + std::to_string(length));
        for (std::size_t at = 0; at < length; ++at) {
            std::string sparse = filler;
            sparse[at] = wanted[(at + length) % wanted.size()];
            check(sparse, "length " + std::to_string(length) + " at " + std::to_string(at));
        }
        std::string dense = filler;
        for (std::size_t at = 1; at < length; at += 3)
            dense[at] = wanted[at % wanted.size()];
        check(dense, "dense of " + std::to_string(length));
    }
}

TEST(Scan, asks_for_more_without_stepping_over_a_partial_key) {
    const std::string document = R"({"a":1,"thumb":"data:image/png;base64,QUJD"})";
    const std::size_t key_at = document.find("\"thumb\"");
    for (std::size_t end = key_at + 1; end < document.size() - 2; ++end) {
        Scan scan;
        EXPECT_EQ(scan.find(bytes_of(document.substr(0, end))).status, Status::need_more) << end;
        EXPECT_EQ(scan.position, key_at) << end;
        EXPECT_FALSE(scan.in_string) << end;
    }
}

TEST(Scan, one_byte_reads_find_the_same_picture) {
    const std::string document = "{\"a\":\"\\\"x\\\\\",\"thumb\":\"data:image/png;base64,QU\\/J\"}";
    MemorySource source(document, 1);
    const Outcome outcome = read_and_find(source);
    ASSERT_EQ(outcome.status, Status::found);
    EXPECT_EQ(outcome.png, whole(document).png);
}

std::string with_member_before_thumb(std::size_t member_size) {
    return R"({"big":")" + std::string(member_size, 'a') +
           R"(","thumb":"data:image/png;base64,QUJD"})";
}

TEST(ReadAndFind, gives_up_after_the_buffer_limit) {
    const std::string document = with_member_before_thumb(20 << 20);
    MemorySource source(document);
    EXPECT_EQ(read_and_find(source).status, Status::none);
    EXPECT_LE(source.handed_out(), buffer_limit + read_size);
    EXPECT_GT(source.handed_out(), buffer_limit);
}

TEST(ReadAndFind, finds_a_picture_that_ends_within_the_limit) {
    const std::string document = with_member_before_thumb(buffer_limit - 100);
    ASSERT_LE(document.size(), buffer_limit + read_size);
    EXPECT_EQ(text_of(whole(document).png), "ABC");
}

TEST(FindInDocument, decides_as_the_reading_loop_does_around_the_limit) {
    // A mapped document is scanned in place; near the limit it must decide exactly as whole
    // reads of the same document do: the picture is found while its closing quote lies within
    // the last read the loop makes (the document's closing brace may lie past it), and not
    // beyond.
    const std::size_t tail = with_member_before_thumb(0).size();
    for (const std::size_t size :
         {std::size_t{100}, buffer_limit - 1, buffer_limit, buffer_limit + 1,
          buffer_limit + read_size - 1, buffer_limit + read_size, buffer_limit + read_size + 1,
          buffer_limit + read_size + 2, std::size_t{20} << 20}) {
        const std::string document = with_member_before_thumb(size - tail);
        const Outcome mapped = find_in_document(bytes_of(document));
        const Outcome read = whole(document);
        EXPECT_EQ(mapped.status, read.status) << size;
        EXPECT_EQ(mapped.png, read.png) << size;
        EXPECT_EQ(mapped.status,
                  size <= buffer_limit + read_size + 1 ? Status::found : Status::none)
            << size;
    }
}

TEST(ReadAndFind, stops_reading_once_the_member_is_read) {
    const std::string document =
        R"({"thumb":"data:image/png;base64,QUJD",)" + std::string(1000, ' ');
    MemorySource source(document, 10);
    EXPECT_EQ(read_and_find(source).status, Status::found);
    EXPECT_LT(source.handed_out(), 50u);
}

TEST(ReadAndFind, a_failed_read_ends_reading_and_its_bytes_are_not_used) {
    const std::string document = R"({"thumb":"data:image/png;base64,QUJD"})";
    for (std::size_t failing_read : {0, 1}) {
        MemorySource source(document, document.size() / 2, MemorySource::Fault::fails,
                            failing_read);
        EXPECT_EQ(read_and_find(source).status, Status::none) << failing_read;
        EXPECT_EQ(source.handed_out(), document.size() / 2 * (failing_read + 1)) << failing_read;
    }
}

TEST(ReadAndFind, never_uses_the_bytes_of_a_read_that_claims_too_much) {
    const std::string document = R"({"thumb":"data:image/png;base64,QUJD"})";
    for (std::size_t lying_read : {0, 1}) {
        MemorySource source(document, document.size() / 2, MemorySource::Fault::overclaims,
                            lying_read);
        EXPECT_EQ(read_and_find(source).status, Status::none) << lying_read;
    }
}

struct Base64Case {
    std::string text;
    std::optional<std::string> bytes;
};

TEST(Base64, decodes_by_its_rules) {
    const std::vector<Base64Case> cases = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJDRA", "ABCD"},    // no padding: the left-over bits are dropped
        {"QUJDR", "ABC"},      // a lone digit carries fewer than eight bits
        {"Q\\U\nJ\rD", "ABC"}, // line breaks and backslashes are skipped
        {"QQ=!!!", "A"},       // the text ends at "=", whatever follows
        {"=QUJD", ""},
        {"+/+/", "\xfb\xff\xbf"},
        {"QU JD", std::nullopt},
        {"QUJ\t", std::nullopt},
        {"QU-D", std::nullopt},
        {"QU_D", std::nullopt},
        {"QUJD\x80", std::nullopt},
        {std::string("QU\0D", 4), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = base64(bytes_of(c.text));
        if (c.bytes) {
            ASSERT_TRUE(decoded.has_value()) << c.text;
            EXPECT_EQ(text_of(*decoded), *c.bytes) << c.text;
        } else {
            EXPECT_FALSE(decoded.has_value()) << c.text;
        }
    }
}

TEST(Base64, round_trips_random_bytes_with_breaks_anywhere) {
    // Skipped bytes between digits push the decoder off its four-digit groups, so this checks
    // that the group path and the single-digit path agree at every alignment.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> bytes(random() % 300);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        std::string text;
        for (char c : testing::base64_of(text_of(bytes))) {
            text += c;
            switch (random() % 12) {
            case 0:
                text += '\n';
                break;
            case 1:
                text += "\r\n";
                break;
            case 2:
                text += '\\';
                break;
            default:
                break;
            }
        }
        const auto decoded = base64(bytes_of(text));
        ASSERT_TRUE(decoded.has_value()) << text;
        ASSERT_EQ(*decoded, bytes) << text;
    }
}

TEST(Base64, long_plain_runs_decode_as_digit_by_digit) {
    // A picture's digits are decoded in bulk where the processor can; a line feed after every
    // third digit keeps the same text on the digit-by-digit path throughout. Lengths around
    // every block size and ends that are not whole blocks.
    std::mt19937 random(3);
    for (std::size_t length = 0; length < 400; length += 1 + length / 20) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        const std::string plain = testing::base64_of(text_of(bytes));
        std::string broken;
        for (std::size_t i = 0; i < plain.size(); ++i)
            broken += (i % 3 == 2 ? "\n" : "") + std::string(1, plain[i]);
        for (const std::string& tail : {std::string(), std::string("!"), std::string("QU=")}) {
            const auto bulk = base64(bytes_of(plain + tail));
            const auto single = base64(bytes_of(broken + tail));
            ASSERT_EQ(bulk.has_value(), single.has_value()) << length << tail;
            if (bulk) {
                ASSERT_EQ(*bulk, *single) << length << tail;
            }
            if (tail.empty()) {
                ASSERT_EQ(*bulk, bytes) << length;
            }
        }
    }
}

struct SizeCase {
    std::uint32_t width, height, cx;
    Size expected;
};

TEST(TargetSize, shrinks_to_the_clamped_request_and_never_enlarges) {
    const std::vector<SizeCase> cases = {
        {4000, 1000, 256, {256, 64}},
        {1000, 4000, 256, {64, 256}},
        {100, 50, 256, {100, 50}},
        {100, 50, 8, {16, 8}},            // below 16 counts as 16
        {4000, 4000, 2000, {1024, 1024}}, // above 1024 counts as 1024
        {4000, 4000, 0, {16, 16}},
        {1, 3000, 16, {1, 16}}, // 0.005 rounds to 0 and becomes 1
        {3, 2, 1, {3, 2}},
        {1000, 10, 100, {100, 1}},
        {1000, 15, 100, {100, 2}}, // 1.5 rounds away from zero
        {8192, 8192, 1024, {1024, 1024}},
        {0, 0, 256, {1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(target_size(c.width, c.height, c.cx), c.expected)
            << c.width << "x" << c.height << " @" << c.cx;
    }
}

TEST(PngSignature, needs_all_eight_bytes) {
    const std::string png = "\x89PNG\r\n\x1a\n";
    EXPECT_TRUE(has_png_signature(bytes_of(png)));
    EXPECT_TRUE(has_png_signature(bytes_of(png + "rest")));
    EXPECT_FALSE(has_png_signature(bytes_of(png.substr(0, 7))));
    EXPECT_FALSE(has_png_signature(bytes_of("\x89PNG\r\n\x1a\r")));
}

} // namespace
} // namespace thumbs
