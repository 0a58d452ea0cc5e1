// Conversations between host and page that must end, and end right: a save whose text cannot be
// stored, a save after one the page never confirmed, an open that waits across a reload.

#include "harness.h"
#include "sample.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

using namespace sample;

std::string probe_of(const json& entry) {
    const json m = message_of(entry);
    return m.is_object() ? m.value("probe", "") : "";
}

std::string choices(const json& texts, const json& marks) {
    return "window.texts = " + texts.dump() + "; window.marks = " + marks.dump() + ";\n";
}

TEST(Saving, a_text_with_half_a_surrogate_pair_is_refused_with_an_alert_and_the_next_save_works) {
    Folder docs;
    const fs::path file = docs / "Text.quenvale";
    // The page's text as JSON: the first save holds a lone high surrogate.
    Host host("saving",
              {.answers = {{{"message", "OK"}}, {{"save", file.string()}}},
               .args = {},
               .files = {{"app/choices.js", "window.texts = ['bad \\ud800 text', 'good text']; "
                                            "window.marks = [true];\n"}}});
    host.report("ready");
    host.keys({"ctrl+s"});
    json alert = host.wait_for([](const json& e) { return dialog(e, "message"); }, "the alert");
    EXPECT_EQ(alert.value("title", ""), "Quenvale could not save") << alert.dump();
    EXPECT_NE(alert.value("text", "").find("not valid Unicode"), std::string::npos) << alert.dump();
    EXPECT_EQ(count(host.entries(), [](const json& e) { return dialog(e, "save"); }), 0u);
    EXPECT_TRUE(fs::is_empty(docs.path())) << "nothing is written";

    // The refused save has ended: the next one asks where to save and writes the good text.
    host.keys({"ctrl+s"});
    host.wait_until([&](const std::vector<json>&) { return read_file(file) == "good text"; },
                    "the second save's text in the file");
    host.wait_for([](const json& e) { return probe_of(e) == "marked"; }, "the confirmation");
}

TEST(Saving, the_hosts_own_unconfirmed_write_is_never_taken_for_another_programs_change) {
    Folder docs;
    const fs::path file = docs / "Mine.quenvale";
    // The first save is confirmed, the second is not, the third must write without a prompt.
    Host host("saving", {.answers = {{{"save", file.string()}}, {{"message", "Cancel"}}},
                         .args = {},
                         .files = {{"app/choices.js",
                                    choices({"one", "two", "three"}, {true, false, true})}}});
    host.report("ready");
    for (int n = 1; n <= 3; ++n) {
        host.keys({"ctrl+s"});
        host.wait_for(
            [n](const json& e) {
                return probe_of(e) == "marked" && message_of(e).value("n", 0) == n;
            },
            "confirmation " + std::to_string(n));
    }
    EXPECT_EQ(read_file(file), "three");
    EXPECT_EQ(count(host.entries(), [](const json& e) { return dialog(e, "message"); }), 0u)
        << "a conflict was seen where only the host wrote";
    EXPECT_EQ(count(host.entries(), [](const json& e) { return dialog(e, "save"); }), 1u);
}

TEST(Saving, a_document_of_megabytes_is_written_byte_for_byte) {
    // Over a megabyte the page's answer reaches the host in a memory file of its own, the text
    // after the rest of the answer as the page holds it; its quotes, backslashes, line breaks and
    // characters beyond ASCII reach the file exactly.
    const std::string piece =
        "{\"name\":\"Part \u201c7\u201d\\t\",\"path\":\"C:\\\\x\",\"e\":\"\U0001F600\"}\n";
    std::string expected;
    for (int i = 0; i < 60000; ++i)
        expected += piece;
    Folder docs;
    const fs::path file = docs / "Large.quenvale";
    Host host("saving",
              {.answers = {{{"save", file.string()}}},
               .args = {},
               .files = {{"app/choices.js", "window.texts = [" + json(piece).dump() +
                                                ".repeat(60000)]; window.marks = [true];\n"}},
               .traffic = false});
    host.report("ready");
    host.keys({"ctrl+s"});
    host.wait_for([](const json& e) { return probe_of(e) == "marked"; }, "the confirmation");
    const std::string written = read_file(file);
    EXPECT_GT(written.size(), std::size_t{2} << 20);
    EXPECT_TRUE(written == expected) << written.size() << " bytes against " << expected.size();
}

TEST(Saving, a_document_holding_a_nul_character_is_written_whole) {
    // The channel ends a text at its first NUL byte; the document's U+0000 must reach the file.
    Folder docs;
    const fs::path file = docs / "Nul.quenvale";
    Host host("saving",
              {.answers = {{{"save", file.string()}}},
               .args = {},
               .files = {{"app/choices.js",
                          "window.texts = ['before\\u0000after']; window.marks = [true];\n"}}});
    host.report("ready");
    host.keys({"ctrl+s"});
    host.wait_for([](const json& e) { return probe_of(e) == "marked"; }, "the confirmation");
    EXPECT_EQ(read_file(file), std::string("before\0after", 12));
}

TEST(Opening, an_open_waiting_across_a_reload_goes_to_the_new_page_once_it_has_restored) {
    Folder docs;
    const fs::path first = docs / "First.quenvale";
    const fs::path second = docs / "Second.quenvale";
    write_file(first, "{}");
    write_file(second, "{}");
    Host host("reopen", {.answers = {{{"open", second.string()}}}, .args = {first.string()}});
    json taken = host.report("first-open");
    EXPECT_EQ(taken.value("name", ""), "First.quenvale");
    json opened = host.report("second-open");
    EXPECT_EQ(opened.value("name", ""), "Second.quenvale");
    EXPECT_TRUE(opened.value("restored", false)) << "the open went in while the page restored";
    // Only the file the page took is in the recent list.
    host.wait_until([&](const std::vector<json>&) { return recent_list(host).is_array(); },
                    "a recent list");
    EXPECT_EQ(recent_list(host), json::array({second.string()}));
    EXPECT_EQ(count(host.entries(), [](const json& e) { return probe_of(e) == "second-open"; }),
              1u);
}

} // namespace
} // namespace e2e
