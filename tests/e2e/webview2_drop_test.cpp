// The Windows program's drop script (src/platform/win32/webview2/drop.js) in a real engine: the
// page here plays WebView2's channel, the script runs before the page's own, and synthetic drags
// go over the page as the engine delivers a drag from another program.

#include "harness.h"

#include <gtest/gtest.h>

namespace {

using namespace e2e;

json result(const json& results, const std::string& label) {
    for (const json& r : results)
        if (r.value("label", "") == label) return r;
    ADD_FAILURE() << "no drag " << label;
    return json::object();
}

bool all_prevented(const json& r, bool prevented) {
    for (const char* type : {"dragenter", "dragover", "drop"})
        if (r["events"][type].value("prevented", !prevented) != prevented) return false;
    return true;
}

TEST(WebView2Drop, the_script_takes_drags_of_files_from_outside_before_the_page_and_hands_them_over) {
    Host host("webview2_drop", {}, [](const fs::path& dir) {
        fs::copy_file(E2E_DROP_SCRIPT, dir / "app" / "drop.js");
    });
    const json results = host.report("drops").value("results", json::array());
    ASSERT_EQ(results.size(), 5u) << results.dump();

    // Files from outside: every event's default (the engine opening the file) prevented, none of
    // the page's handlers reached, the files handed over in order. (The copy effect the script
    // offers cannot be read here: an engine keeps a script-made DataTransfer's drop effect at
    // "none" outside a real drag.)
    for (const char* label : {"files", "after"}) {
        SCOPED_TRACE(label);
        const json r = result(results, label);
        EXPECT_TRUE(all_prevented(r, true)) << r.dump();
        EXPECT_EQ(r["pageSaw"], json::array());
    }
    EXPECT_EQ(result(results, "files")["handed"],
              json::parse(R"([{"text": "quenvale:drop", "names": ["Chair.quenvale", "leg.obj"]}])"));
    EXPECT_EQ(result(results, "after")["handed"],
              json::parse(R"([{"text": "quenvale:drop", "names": ["next.quenvale"]}])"));

    // A drag of text, and a drag that started in the page, stay the page's: nothing prevented,
    // the page's handlers see them, nothing handed over.
    for (const char* label : {"text", "inside"}) {
        SCOPED_TRACE(label);
        const json r = result(results, label);
        EXPECT_TRUE(all_prevented(r, false)) << r.dump();
        EXPECT_EQ(r["pageSaw"].size(), 6u) << r.dump();
        EXPECT_EQ(r["handed"], json::array());
    }

    // An engine that cannot hand over files: the drop is still kept from the page and its default
    // prevented, and nothing is handed over.
    const json old = result(results, "old engine");
    EXPECT_TRUE(all_prevented(old, true)) << old.dump();
    EXPECT_EQ(old["pageSaw"], json::array());
    EXPECT_EQ(old["handed"], json::array());
}

} // namespace
