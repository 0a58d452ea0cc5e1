// The program end to end: the real GTK backend and engine, test pages served as the app folder,
// keys typed into the window, and the window closed as a window manager would.

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

const std::vector<std::string> five_headers{"Content-Type", "Cross-Origin-Opener-Policy",
                                            "Cross-Origin-Embedder-Policy",
                                            "Cross-Origin-Resource-Policy", "Cache-Control"};

// The path is compared as the page reported it, percent signs included, so the image is looked up
// as /assets/Model%20A.PNG. The first match wins. A path without an answer is recorded as a
// failure that does not stop the test, with the whole report in the message.
json answer_for(const json& report, const std::string& path) {
    for (const json& a : report.value("answers", json::array()))
        if (a.value("path", "") == path) return a;
    ADD_FAILURE() << "no answer for " << path << " in " << report.dump();
    return json::object();
}

// Only the content type varies between answers. The other four values are expected on refusals
// (403) and missing files (404) as much as on pages. A header that did not arrive reads as an
// empty string and fails its comparison, and since no check ends the test, one run shows every
// header that is wrong.
void expect_headers(const json& answer, const std::string& type) {
    const json& h = answer["headers"];
    EXPECT_EQ(h.value("Content-Type", ""), type) << answer.dump();
    EXPECT_EQ(h.value("Cross-Origin-Opener-Policy", ""), "same-origin") << answer.dump();
    EXPECT_EQ(h.value("Cross-Origin-Embedder-Policy", ""), "require-corp") << answer.dump();
    EXPECT_EQ(h.value("Cross-Origin-Resource-Policy", ""), "same-origin") << answer.dump();
    EXPECT_EQ(h.value("Cache-Control", ""), "no-store") << answer.dump();
}

// This is a plain substring match, so callers looking for a reply keep the comma after the call's
// number: "(91," cannot match a reply to call 910.
bool evaluated(const json& entry, const std::string& fragment) {
    return is(entry, "eval") && entry.value("script", "").find(fragment) != std::string::npos;
}

// Counts in the log as it was handed over. A count of zero proves something only after a wait for
// an entry that must come later than the unwanted one, which is why the tests wait first.
std::size_t count(const std::vector<json>& entries, const std::function<bool(const json&)>& match) {
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), match));
}

bool event(const json& entry, const std::string& kind) {
    return is(entry, "event") && entry.value("kind", "") == kind;
}

TEST(Boot, the_first_state_call_is_answered_by_the_host_in_a_window_of_the_asked_size) {
    Host host("boot");
    EXPECT_FALSE(host.report("booted").empty());
    json window = host.wait_for([](const json& e) { return is(e, "window"); }, "window");
    EXPECT_EQ(window["size"], json::array({1440, 900}));
    EXPECT_TRUE(window.value("made", false));
    json web = host.wait_for([](const json& e) { return is(e, "webview"); }, "web view");
    EXPECT_EQ(web.value("start_url", ""), page_origin + "/quenvale3d.html");
    EXPECT_EQ(web.value("data_dir", ""), (host.dir() / "data" / "Quenvale" / "WebView").string());
    const json state = host.wait_for(
        [](const json& e) {
            // An entry need not carry an object as its message, and value() throws on any other
            // kind of JSON, so is_object() has to be asked first.
            const json m = message_of(e);
            return m.is_object() && m.value("op", "") == "state";
        },
        "the state call");
    // The id goes into the script as JSON text, so a number stays bare and a string would keep its
    // quotes, just as the reply call spells it.
    const std::string id = message_of(state)["id"].dump();
    host.wait_for(
        [&](const json& e) {
            return evaluated(e, "window.__quenvaleNativeReply(" + id + ", true, null)");
        },
        "the answer to the state call");
}

TEST(Boot, titles_the_window_with_the_document_name_once_the_page_has_booted) {
    Host host("boot");
    host.report("booted");
    std::string title;
    // The title is asked for again every 50 ms until it matches or patience runs out. After a
    // timeout the last title seen is still in the variable, so the comparison below prints what
    // the window really showed.
    for (auto deadline = std::chrono::steady_clock::now() + patience;
         std::chrono::steady_clock::now() < deadline;) {
        title = host.title();
        if (title == "Quenvale_project - Quenvale") break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(title, "Quenvale_project - Quenvale");
}

TEST(Closing, the_window_close_request_ends_the_program_when_the_page_is_not_edited) {
    Host host("boot");
    host.report("booted");
    host.request_close();
    host.wait_for([](const json& e) { return event(e, "close-requested"); }, "close request");
    // An empty optional compares unequal to 0, so a run without an exit code fails here just as a
    // wrong code does. The log is read once more after the process has ended, for its exit entry.
    EXPECT_EQ(host.wait_exit(), std::optional<int>(0));
    EXPECT_FALSE(host.wait_for([](const json& e) { return is(e, "exit"); }, "exit").is_null());
}

TEST(Protocol, serves_the_page_and_its_assets_with_their_types_and_the_five_headers) {
    Host host("probes");
    json served = host.report("served");
    struct Case {
        std::string path;
        int status;
        std::string type;
        std::string body_start;
    };
    // The image's name has an escaped space and an upper-case extension, so the host must decode
    // the path and find the type regardless of case. Its bytes are compared separately below,
    // through the head the page reports.
    for (const Case& c : std::vector<Case>{
             {"/", 200, "text/html", "<!doctype html>"},
             {"/assets/style.css", 200, "text/css", "body { background: #123; }"},
             {"/assets/Model%20A.PNG", 200, "image/png", ""},
             {"/missing.js", 404, "text/plain", "not found"},
         }) {
        SCOPED_TRACE(c.path);
        json a = answer_for(served, c.path);
        EXPECT_EQ(a.value("status", 0), c.status);
        expect_headers(a, c.type);
        EXPECT_TRUE(a.value("body", "").starts_with(c.body_start)) << a.dump();
    }
    // Binary bodies arrive byte for byte.
    EXPECT_EQ(answer_for(served, "/assets/Model%20A.PNG")["head"],
              json::array({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
}

TEST(Protocol, serves_a_large_file_whole_and_unchanged) {
    // Large files take a buffer of their own (huge pages where the system has them); every byte
    // must still arrive, in order.
    std::string content(5u << 20 | 12345, '\0');
    // A generator with a fixed seed fills the file, so each run serves the same bytes. The size is
    // 5 * 1048576 + 12345 = 5255225, as the low 20 bits of the first term are zero and the "or"
    // simply adds the second.
    std::uint32_t state = 12345;
    for (char& c : content) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of a generator modulo 2^32 repeat after short
        // periods. The first state is 3554416254, which gives the byte 0xD3.
        c = static_cast<char>(state >> 24);
    }
    // The sum depends on order as well as content: the bytes 1, 2 give 33 and 2, 1 give 63. It
    // wraps modulo 2^32, and each char is made unsigned first because plain char may be negative.
    // The page has to compute its sum by the same rule.
    std::uint32_t sum = 0;
    for (const char c : content)
        sum = sum * 31u + static_cast<unsigned char>(c);
    Host host("probes", {.files = {{"app/assets/big.bin", content}}});
    const json big = host.report("big");
    EXPECT_EQ(big.value("status", 0), 200);
    EXPECT_EQ(big.value("length", 0u), content.size());
    EXPECT_EQ(big.value("sum", 0u), sum);
}

TEST(Protocol, a_link_out_of_the_app_folder_is_refused_before_anything_is_read) {
    // A write-only attribute of the kernel's, a regular file that not even root may open to read,
    // reached through a link in the app folder: the link leads out of the folder, so it is
    // refused whatever it names, and the file is never opened.
    const fs::path unreadable = "/sys/bus/platform/drivers_probe";
    // Both halves matter. Without the file the link would lead nowhere, and with a readable file
    // the test could not tell a refusal made before opening from one made after, so either case
    // skips.
    if (!fs::is_regular_file(unreadable) || std::ifstream(unreadable))
        GTEST_SKIP() << "no file here that is there but cannot be read";
    // The callback is given the host's folder. The link has to stand inside app/assets before the
    // page asks for it.
    Host host("probes", {}, [&](const fs::path& dir) {
        fs::create_symlink(unreadable, dir / "app" / "assets" / "unreadable.bin");
    });
    const json answer = host.report("unreadable");
    // A 403, not a 404 or a read error, shows that the link was judged by where it leads.
    EXPECT_EQ(answer.value("status", 0), 403) << answer.dump();
    expect_headers(answer, "text/plain");
    EXPECT_EQ(answer.value("body", ""), "refused");
}

TEST(Protocol, refuses_paths_that_climb_out_of_the_app_folder) {
    Host host("probes");
    json traversals = host.report("traversals");
    // The size is asserted first because the loop would pass without checking anything if the list
    // were empty.
    ASSERT_EQ(traversals.value("answers", json::array()).size(), 3u);
    for (const json& a : traversals["answers"]) {
        SCOPED_TRACE(a.value("path", ""));
        EXPECT_EQ(a.value("status", 0), 403);
        EXPECT_EQ(a.value("body", ""), "refused");
        expect_headers(a, "text/plain");
    }
}

TEST(Bridge, quenvale_native_and_ipc_are_frozen_and_name_this_platform) {
    Host host("probes");
    json g = host.report("globals");
    EXPECT_EQ(g.value("platform", ""), "linux");
    EXPECT_EQ(g.value("version", ""), "3.1-probes");
    // The fallback given to value() is the opposite of what is expected, here and in similar
    // checks, so a field missing from the report fails instead of passing unnoticed.
    EXPECT_EQ(g.value("dev", true), false);
    EXPECT_TRUE(g.value("nativeFrozen", false));
    EXPECT_TRUE(g.value("nativeKept", false));
    // The whole object is compared, so each of the three properties must report exactly these two
    // flags as false. Page code can then neither assign over them nor redefine them.
    const json locked = {{"writable", false}, {"configurable", false}};
    EXPECT_EQ(g["native"], locked);
    EXPECT_EQ(g["reply"], locked);
    EXPECT_EQ(g["ipc"], locked);
    EXPECT_TRUE(g.value("ipcFrozen", false));
    EXPECT_EQ(g.value("origin", ""), page_origin);
    EXPECT_TRUE(g.value("secure", false));
    // Engines offer SharedArrayBuffer only to cross-origin isolated pages, so this also shows that
    // the opener and embedder policy headers took effect.
    EXPECT_EQ(g.value("sharedArrayBuffer", ""), "function");
}

TEST(Bridge, rejects_an_unknown_op_with_unknown_op) {
    Host host("probes");
    EXPECT_EQ(host.report("unknown-op"),
              json({{"kind", "report"}, {"probe", "unknown-op"}, {"rejected", "unknown op"}}));
}

TEST(Bridge, calls_in_flight_at_once_settle_in_order_and_one_failing_answer_keeps_no_other_away) {
    Host host("probes");
    const json found = host.report("in-flight");
    // The 300th answer's lookup throws in the page, so the call numbered 299 never settles.
    EXPECT_EQ(found.value("settled", 0), 599) << found.dump();
    // Calls are numbered from 0, so the 300th is 299. With 599 settled and this one missing, all
    // 600 are accounted for.
    EXPECT_EQ(found.value("missing", json()), json::array({299})) << found.dump();
    EXPECT_EQ(found.value("wrong", -1), 0) << found.dump();
    EXPECT_TRUE(found.value("ordered", false)) << found.dump();
}

TEST(Bridge, an_answer_for_a_document_that_went_reaches_no_call_of_the_next) {
    const fs::path saved = fs::temp_directory_path() /
                           ("quenvale-generations-" + std::to_string(::getpid()) + ".quenvale");
    // The process id in the file name keeps runs at the same time apart. The scripted dialog
    // answers with that path, so the first document's save really writes a file.
    Host host("generations", {.answers = {{{"save", saved.string()}}}});
    // The next document's own call gets the host's answer to it, not the end of the first
    // document's save (true: the file was written).
    EXPECT_EQ(host.report("second-answered"),
              json({{"kind", "report"}, {"probe", "second-answered"}, {"v", false}}));
    std::error_code ec;
    // remove() returns true only if there was a file, so this line both tidies up and proves that
    // the save ran. Without that proof, the missing late answer would mean nothing.
    EXPECT_TRUE(fs::remove(saved, ec)) << "the first document's save was written";

    // Each document numbers its calls apart from the other's.
    std::vector<json> ids;
    for (const json& e : host.entries())
        if (const json m = message_of(e); m.is_object() && m.value("kind", "") == "call")
            ids.push_back(m["id"]);
    // Exactly two calls are needed before either is indexed: the log's order makes ids[0] the
    // first document's call and ids[1] the second's.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    // The match stops after the id, so a reply of either outcome to the old call would be counted.
    EXPECT_EQ(count(host.entries(),
                    [&](const json& e) {
                        return evaluated(e, "__quenvaleNativeReply(" + ids[0].dump() + ",");
                    }),
              0u);
}

TEST(Bridge, drops_messages_from_frames_of_other_origins) {
    Host host("frames");
    // The page's own last call is answered, so everything posted before it has been handled.
    host.wait_for([](const json& e) { return evaluated(e, "__quenvaleNativeReply(93, false"); },
                  "the answer to the page's own call");
    auto entries = host.entries();
    // The frames did reach the host, with their own addresses; the host did not act on them.
    EXPECT_EQ(count(entries, [](const json& e) { return message_from(e, "data:text/html,"); }), 1u);
    // This frame's address contains the page's origin, but only after "blob:". The host must
    // therefore not accept a sender just because the origin appears somewhere in its address.
    EXPECT_EQ(
        count(entries, [](const json& e) { return message_from(e, "blob:" + page_origin + "/"); }),
        1u);
    EXPECT_EQ(
        count(entries, [](const json& e) { return evaluated(e, "__quenvaleNativeReply(91,"); }),
        0u);
    EXPECT_EQ(
        count(entries, [](const json& e) { return evaluated(e, "__quenvaleNativeReply(92,"); }),
        0u);
}

TEST(Navigation, cancels_outside_addresses_in_every_frame_and_allows_the_pages_own) {
    Host host("navigate");
    json second = host.report("second");
    EXPECT_EQ(second.value("href", ""), page_origin + "/second.html");
    // The bridge is in place in every main-frame document.
    EXPECT_EQ(second.value("bridge", ""), "object");
    json still = host.report("still-here");
    EXPECT_EQ(still.value("href", ""), page_origin + "/quenvale3d.html");

    auto entries = host.entries();
    // Counts the decisions on one exact address. An entry without an "allowed" field falls back to
    // the opposite value and is not counted, so each expected 1 stands for a decision really
    // logged.
    auto decided = [&](const std::string& url, bool allowed) {
        return count(entries, [&](const json& e) {
            return is(e, "navigation") && e.value("url", "") == url &&
                   e.value("allowed", !allowed) == allowed;
        });
    };
    EXPECT_EQ(decided("http://127.0.0.1:54321/framed", false), 1u);
    EXPECT_EQ(decided("http://127.0.0.1:54321/outside", false), 1u);
    EXPECT_EQ(decided(page_origin + "/second.html", true), 1u);
    // One new document at the start and one for the second page, whose start ends the old
    // page's calls; the cancelled navigations made none.
    host.wait_count([](const json& e) { return event(e, "page-reset"); }, 2, "two page resets");
    // The wait above lets the second reset arrive. Counting a fresh log for exactly two then shows
    // any further reset recorded by that time.
    EXPECT_EQ(count(host.entries(), [](const json& e) { return event(e, "page-reset"); }), 2u);
}

TEST(Keys, host_chords_reach_the_host_and_never_the_pages_own_handlers) {
    Host host("keys");
    host.report("loaded");
    // The order is part of the test: ctrl+b comes last and acts as a marker, so once the page
    // reports it, the four chords before it have been dealt with.
    host.keys({"ctrl+s", "ctrl+shift+a", "ctrl+comma", "F1", "ctrl+b"});
    // ctrl+b is no chord of the host's: the page sees it, after everything typed before it.
    host.wait_for(
        [](const json& e) {
            json m = message_of(e);
            return m.is_object() && m.value("probe", "") == "keydown" &&
                   m.value("key", "") == "b" && m.value("where", "") == "document";
        },
        "ctrl+b in the page");
    auto entries = host.entries();
    for (const std::string chord : {"Ctrl+S", "Ctrl+Shift+A", "Ctrl+Comma", "F1"}) {
        SCOPED_TRACE(chord);
        // A chord reaches the host as a message from the page's document, so it is matched by that
        // address and by its whole content. The count must be 1, as a chord delivered twice would
        // run its command twice.
        EXPECT_EQ(count(entries,
                        [&](const json& e) {
                            return message_from(e, page_origin + "/") &&
                                   message_of(e) == json({{"kind", "key"}, {"chord", chord}});
                        }),
                  1u);
    }
    // Any chord that slipped through to the page would show up here by its key, such as "s" for
    // Ctrl+S or "F1".
    std::vector<std::string> seen;
    for (const json& e : entries) {
        json m = message_of(e);
        if (m.is_object() && m.value("probe", "") == "keydown") seen.push_back(m.value("key", ""));
    }
    // The page sees the modifiers pressed on their own and the one free chord, nothing else.
    for (const std::string& key : seen)
        EXPECT_TRUE(key == "Control" || key == "Shift" || key == "b") << "the page saw " << key;
}

TEST(Keys, browser_keys_neither_reload_nor_go_back_nor_zoom) {
    Host host("history");
    const int width = host.report("loaded").value("width", 0);
    // Reload, back (keys and the mouse's back button), zoom, and the inspector.
    host.keys(
        {"F5", "ctrl+r", "alt+Left", "BackSpace", "XF86Back", "ctrl+plus", "ctrl+minus", "F12"});
    host.click(8);
    // A plain x follows as the marker. Its report carries the page's width and address as they are
    // after all the keys and the click.
    host.keys({"x"});
    json last = message_of(host.wait_for(
        [](const json& e) {
            json m = message_of(e);
            return m.is_object() && m.value("probe", "") == "keydown" && m.value("key", "") == "x";
        },
        "the last key in the page"));
    EXPECT_EQ(last.value("width", 0), width);
    EXPECT_EQ(last.value("href", ""), page_origin + "/second.html");
    // The two resets and two navigations belong to getting to second.html. A reload or a step back
    // would load another document and raise these counts.
    EXPECT_EQ(count(host.entries(), [](const json& e) { return event(e, "page-reset"); }), 2u);
    EXPECT_EQ(count(host.entries(), [](const json& e) { return is(e, "navigation"); }), 2u);
}

TEST(Clipboard, the_pages_own_origin_reads_the_clipboard_without_a_prompt) {
    Host host("clipboard");
    host.report("loaded");
    // Engines ask for a user gesture before a page may read the clipboard, and the click supplies
    // it. It waits for "loaded" so that the page is there to receive it.
    host.click(1);
    EXPECT_EQ(host.report("read").value("ok", false), true);
    json asked =
        host.wait_for([](const json& e) { return is(e, "clipboard-read"); }, "the request");
    EXPECT_EQ(asked.value("url", ""), page_origin + "/quenvale3d.html");
    EXPECT_TRUE(asked.value("allowed", false));
}

TEST(Downloads, a_refused_download_is_cancelled_and_the_page_still_hears_that_it_started) {
    // A null answer to the save dialog stands for the user cancelling it.
    Host host("downloads", {.answers = {{{"save", nullptr}}}, .args = {}, .files = {}});
    host.report("download-started");
    json started = host.wait_for([](const json& e) { return is(e, "download"); }, "download");
    // The download entry's proposal is a full path in the default download folder, so the last
    // check looks there for a file left behind.
    EXPECT_EQ(started.value("proposed", ""),
              (host.dir() / "home" / "Downloads" / "send-2.vesker").string());
    EXPECT_TRUE(started["destination"].is_null());
    json finished = host.wait_for([](const json& e) { return is(e, "download-finished"); },
                                  "end of the download");
    EXPECT_FALSE(finished.value("ok", true));
    // Looked for only after the download has ended, since before that a file might still appear or
    // be removed.
    EXPECT_FALSE(fs::exists(host.dir() / "home" / "Downloads" / "send-2.vesker"));
}

} // namespace
} // namespace e2e
