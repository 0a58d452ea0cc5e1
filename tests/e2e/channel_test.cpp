// The page's channel to the host is bound to the document it was installed in: foreign documents
// cannot borrow it by moving a frame to our origin, and our own page keeps it whatever its main
// frame asks for.

#include "harness.h"

#include "text.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace e2e {
namespace {

bool answered(const json& entry, int id) {
    return is(entry, "eval") &&
           entry.value("script", "").find("__quenvaleNativeReply(" + std::to_string(id) + ",") !=
               std::string::npos;
}

TEST(Channel, foreign_documents_never_speak_as_the_page_and_the_page_never_loses_its_channel) {
    // Were the line-break download to start, it would ask where to save; cancelled.
    Host host("channel", {.answers = {{{"save", nullptr}}}, .args = {}, .files = {}});
    // The foreign frame's child reached our origin and the kept function was really called.
    host.wait_for(
        [](const json& e) {
            return is(e, "message") && message_of(e).value("probe", "") == "kept" &&
                   message_of(e).value("had", "") == "posted";
        },
        "the kept channel posting after its frame moved to our origin");
    // Calls 88 and 89 follow the download whose name holds a line break. The engine never starts
    // that download (its network layer refuses the header the name would go into), so the
    // download's own notice (call 90) is not awaited: what matters is that the page is still
    // heard after it.
    for (int id : {83, 84, 85, 86, 87, 88, 89})
        host.wait_for([id](const json& e) { return answered(e, id); },
                      "the answer to call " + std::to_string(id));
    auto entries = host.entries();
    for (const json& e : entries) {
        EXPECT_FALSE(answered(e, 81)) << "a kept channel of an earlier document was heard";
        EXPECT_FALSE(answered(e, 82)) << "a document that was leaving was heard as the new one";
        if (!is(e, "message")) continue;
        const std::string text = e.value("text", "");
        if (text.find("\"id\":81") != std::string::npos)
            ADD_FAILURE() << "the kept channel still posts: " << e.dump();
        if (text.find("\"id\":82") != std::string::npos) {
            EXPECT_FALSE(message_from(e, page_origin)) << e.dump();
        }
    }
}

TEST(Channel, text_posted_past_the_json_writer_is_cut_as_it_always_was_and_always_answered) {
    Host host("rawtext", {.answers = {}, .args = {}, .files = {}});
    struct Case {
        int id;
        std::string answer;
    };
    const std::vector<Case> cases = {
        // The engine's UTF-8 of a text ends where a lone surrogate stands, and a text ends at its
        // NUL: what is left is read, or answered as unreadable when it is no JSON.
        {71, R"(window.__quenvaleNativeReply(71, false, "the host could not read this call"))"},
        {72, R"(window.__quenvaleNativeReply(72, false, "unknown op"))"},
        {73, R"(window.__quenvaleNativeReply(73, false, "the host could not read this call"))"},
        {74, R"(window.__quenvaleNativeReply(74, false, "unknown op"))"},
        // The same over a megabyte, where the text goes in a memory file of its own.
        {75, R"(window.__quenvaleNativeReply(75, false, "the host could not read this call"))"},
        {76, R"(window.__quenvaleNativeReply(76, false, "unknown op"))"},
        {77, R"(window.__quenvaleNativeReply(77, false, "unknown op"))"},
        {78, R"(window.__quenvaleNativeReply(78, true, true))"},
    };
    for (const Case& c : cases)
        host.wait_for(
            [&c](const json& e) { return is(e, "eval") && e.value("script", "") == c.answer; },
            c.answer);
    for (const json& e : host.entries()) {
        if (!is(e, "message")) continue;
        const std::string text = e.value("text", "");
        if (text.find("\"id\":71") != std::string::npos) {
            EXPECT_TRUE(text.ends_with("\"lone ")) << e.dump();
        }
        if (text.starts_with("{\"kind\":\"call\",\"id\":75,")) {
            EXPECT_TRUE(text.ends_with(std::string(3 << 20, 'v') + " lone ")) << text.size();
        }
        if (text.starts_with("{\"kind\":\"call\",\"id\":78,")) {
            EXPECT_EQ(text.size(), (3u << 20) + 78) << "the large text arrived whole";
        }
    }
}

TEST(Channel, the_repair_of_text_that_is_not_utf8_is_the_one_glib_makes) {
    // The web process once repaired the page's text with GLib before sending it; the host now
    // repairs it itself, only when its reader refuses the text, and must give the same bytes.
    const std::vector<std::string> inputs = {"plain",
                                             "caf\xC3\xA9",
                                             "\xED\xA0\x80",
                                             "a\xED\xBF\xBF"
                                             "b",
                                             "\xF0\x9F\x98\x80",
                                             "\xF0\x9F\x98",
                                             "\xE2\x82",
                                             "\xC0\xAF",
                                             "\xE0\x80\xAF",
                                             "\xF4\x90\x80\x80",
                                             "\xF5\x80\x80\x80",
                                             "\xFF\xFE",
                                             "\x80\xBF",
                                             "\xC2",
                                             "x\xE2\x82\xACy\xE2",
                                             "\xEF\xBF\xBE\xEF\xBF\xBF",
                                             "\xF3\xBF\xBF\xBF\xED\x9F\xBF",
                                             "\xDF\xBF\xC2\x80\xE0\xA0\x80"};
    for (const std::string& in : inputs) {
        gchar* glib = g_utf8_make_valid(in.c_str(), static_cast<gssize>(in.size()));
        EXPECT_EQ(text::lossy_per_byte(in), std::string(glib)) << json(text::lossy(in)).dump();
        EXPECT_EQ(text::is_utf8(in), g_utf8_validate(in.c_str(), -1, nullptr) == TRUE)
            << json(text::lossy(in)).dump();
        g_free(glib);
    }
}

} // namespace
} // namespace e2e
