// The page's channel to the host is bound to the document it was installed in: foreign documents
// cannot borrow it by moving a frame to our origin, and our own page keeps it whatever its main
// frame asks for.

#include "harness.h"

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

} // namespace
} // namespace e2e
