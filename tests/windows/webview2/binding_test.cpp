// The WebView2 binding against the stand-in engine (WebView2Loader.dll beside this program, from
// standin_loader.cpp): a window, the binding with start-up's own settings and callbacks, and the
// page played by the test. What reaches the core is read from a recording proxy.

// The core's names first: the system headers below define MessageBox as a macro.
#include "documents/documents.h"
#include "startup.h"
#include "support/fakes.h"

#include "platform/channel_limits.h"
#include "platform/win32/view.h"
#include "platform/win32/win32.h"
#include "standin.h"

#include <WebView2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using platform::win32::HostedView;

// The address that start-up loads. Tests also pass it as the sender when a message or request is
// meant to come from the page itself.
constexpr const wchar_t* page = L"https://quenvale.localhost/quenvale3d.html";

std::string log_text() {
    return standin_log();
}

std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::istringstream in(log_text());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A logged script spans several lines and each of them is looked at on its own, so choose a prefix
// that no line of a script begins with.
std::size_t count_prefix(const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& line : log_lines())
        n += line.starts_with(prefix);
    return n;
}

// Runs the thread's messages until `done` holds; false after five seconds.
template <class Predicate> bool pump_until(Predicate done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested before the first wait, so one that already holds returns true at
    // once without running a message.
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        // The wait above ends on new input or after 20 milliseconds, so a condition that changes
        // without a message is noticed too. The loop below then empties the queue before the
        // condition is tested again.
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return true;
}

// Runs the thread's messages for a while, for what should not happen.
void pump_for(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    pump_until([&] { return std::chrono::steady_clock::now() > until; });
}

// The menu keys the window was handed (SC_KEYMENU's character).
std::vector<LPARAM> menu_keys;

LRESULT CALLBACK test_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    // The system uses the low four bits of this command for itself, so they are masked off before
    // the comparison. Returning 0 keeps DefWindowProcW from starting its own menu handling, which
    // runs a message loop and could hold up the test.
    if (message == WM_SYSCOMMAND && (w & 0xFFF0) == SC_KEYMENU) {
        menu_keys.push_back(l);
        return 0;
    }
    return ::DefWindowProcW(window, message, w, l);
}

HWND test_window() {
    // The static registers the class once per process. A second registration under the same name
    // would fail and give 0, which the next check would take for an error.
    static const ATOM registered = [] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = test_procedure;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.lpszClassName = L"BindingTestWindow";
        return ::RegisterClassExW(&type);
    }();
    if (!registered) return nullptr;
    // Without WS_VISIBLE the window never appears on screen. The 800 by 600 is the outer size, so
    // the client area is smaller.
    return ::CreateWindowExW(0, L"BindingTestWindow", L"Quenvale", WS_OVERLAPPEDWINDOW, 0, 0, 800,
                             600, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

void write(const fs::path& path, const std::string& bytes) {
    // An ofstream does not create folders, and opening a file in a missing one fails without an
    // exception.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string answer(const wchar_t* uri) {
    std::size_t size = 0;
    const char* text = standin_request(uri, &size);
    // The size is passed on because bodies may hold zero bytes. Built from the pointer alone, the
    // wasm answer would end before its first body byte.
    return std::string(text, size);
}

// Answers are compared as whole strings, so the order of the headers is part of what is tested.
// The last header has no line end; callers add it together with the blank line. Error answers
// carry the same isolation headers as files do.
std::string headers(const std::string& content_type) {
    return "Content-Type: " + content_type +
           "\r\nCross-Origin-Opener-Policy: same-origin\r\nCross-Origin-Embedder-Policy: "
           "require-corp\r\nCross-Origin-Resource-Policy: same-origin\r\nCache-Control: no-store";
}

// The explicit length keeps the zero bytes: 8 for the signature, 4 for the chunk length and 4 for
// IHDR make 16.
const std::string png_bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

class Binding : public ::testing::Test {
  protected:
    Binding() {
        standin_reset();
        write(dir / "app" / "quenvale3d.html", "<script>const APP_VERSION = '2.4.1';</script>");
        write(dir / "app" / "assets" / "tool.js", "export const x = 1;");
        write(dir / "app" / "engine.wasm", std::string("\0asm\1\0\0\0", 8));
        // The space has to be written as %20 in a request, and the upper-case extension must still
        // be recognised as a PNG.
        write(dir / "app" / "assets" / "Model A.PNG", png_bytes);
        // This lies beside the app folder, not in it, and is the file that a request with .. tries
        // to reach.
        write(dir / "secret.txt", "not for the page");
        window = test_window();
    }
    ~Binding() override {
        // The view lives in the window, so it has to go first. Left to the members' own
        // destruction, it would go only after DestroyWindow had run.
        view.reset();
        if (window) ::DestroyWindow(window);
    }

    void make(Look look = Look{"dark", "dark"}) {
        ASSERT_TRUE(window);
        auto config = startup::webview_config(dir / "app", "2.4.1", look, shared, proxy, dialogs);
        auto made = platform::win32::make_view(
            window, std::move(config), [this] { ++resets; },
            [this](std::vector<fs::path> paths) { drops.push_back(std::move(paths)); });
        ASSERT_TRUE(made) << made.error();
        view = std::move(*made);
    }

    template <class Event> std::size_t posted() const {
        std::size_t n = 0;
        for (const auto& e : proxy->posted)
            n += std::holds_alternative<Event>(e);
        return n;
    }

    fakes::TempDir dir;
    fakes::Dialogs dialogs;
    std::shared_ptr<fakes::Proxy> proxy = std::make_shared<fakes::Proxy>();
    std::shared_ptr<documents::Shared> shared = std::make_shared<documents::Shared>();
    HWND window = nullptr;
    std::unique_ptr<HostedView> view;
    int resets = 0;
    std::vector<std::vector<fs::path>> drops;
};

TEST_F(Binding, creates_the_page_with_its_settings_before_loading_it) {
    make();
    const std::string log = log_text();
    EXPECT_EQ(log.find("unexpected call"), std::string::npos) << log;
    EXPECT_NE(log.find("environment data=" + startup::webview_data_dir().string() +
                       " browser=(null) options=none\n"),
              std::string::npos)
        << log;
    RECT client{};
    ::GetClientRect(window, &client);
    for (const std::string& expected :
         {std::string("controller in a window"),
          "bounds 0 0 " + std::to_string(client.right) + " " + std::to_string(client.bottom),
          std::string("background 10 13 16 255"), std::string("setting IsScriptEnabled=1"),
          std::string("setting IsWebMessageEnabled=1"), std::string("setting AreDevToolsEnabled=0"),
          std::string("setting AreBrowserAcceleratorKeysEnabled=0"),
          // What a browser has and a program's editor does not.
          std::string("setting IsZoomControlEnabled=0"),
          std::string("setting IsPinchZoomEnabled=0"),
          std::string("setting IsSwipeNavigationEnabled=0"),
          std::string("setting IsGeneralAutofillEnabled=0"),
          std::string("setting IsPasswordAutosaveEnabled=0"),
          std::string("setting AreHostObjectsAllowed=0"),
          std::string("setting IsBuiltInErrorPageEnabled=1"),
          std::string("resource filter https://quenvale.localhost/* all")})
        EXPECT_NE(log.find(expected + "\n"), std::string::npos) << expected << "\n" << log;

    // One script, for the main frame only: the page's channel, then the bridge.
    ASSERT_EQ(count_prefix("document script "), 1u) << log;
    const auto script_at = log.find("document script ");
    const std::string script = log.substr(script_at);
    EXPECT_TRUE(script.starts_with("document script if (window === window.top) {\n")) << script;
    EXPECT_NE(script.find("Object.defineProperty(window, 'ipc'"), std::string::npos);
    EXPECT_NE(script.find("chrome.webview"), std::string::npos);
    EXPECT_NE(script.find("\"Ctrl+Shift+R\""), std::string::npos) << "the bridge's chords";
    EXPECT_LT(script.find("'ipc'"), script.find("quenvaleNative"));

    // The page loads once the script is in place.
    const auto navigate_at = log.find("navigate https://quenvale.localhost/quenvale3d.html\n");
    ASSERT_NE(navigate_at, std::string::npos) << log;
    EXPECT_GT(navigate_at, script_at);
    EXPECT_EQ(count_prefix("navigate "), 1u);
}

TEST_F(Binding, answers_the_app_protocol_with_status_headers_and_body) {
    make();
    struct Case {
        const wchar_t* uri;
        std::string expected;
    };
    const Case cases[] = {
        {L"https://quenvale.localhost/",
         "200 OK\r\n" + headers("text/html") +
             "\r\n\r\n<script>const APP_VERSION = '2.4.1';</script>"},
        {L"https://quenvale.localhost/assets/tool.js?v=3",
         "200 OK\r\n" + headers("text/javascript") + "\r\n\r\nexport const x = 1;"},
        {L"https://quenvale.localhost/engine.wasm",
         "200 OK\r\n" + headers("application/wasm") + "\r\n\r\n" + std::string("\0asm\1\0\0\0", 8)},
        {L"https://quenvale.localhost/assets/Model%20A.PNG",
         "200 OK\r\n" + headers("image/png") + "\r\n\r\n" + png_bytes},
        {L"https://quenvale.localhost/missing.css",
         "404 Not Found\r\n" + headers("text/plain") + "\r\n\r\nnot found"},
        {L"https://quenvale.localhost/..%2Fsecret.txt",
         "403 Forbidden\r\n" + headers("text/plain") + "\r\n\r\nrefused"},
        {L"https://quenvale.localhost/__open/unknown-token/a.quenvale",
         "404 Not Found\r\n" + headers("text/plain") + "\r\n\r\nnot offered"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answer(c.uri), c.expected) << platform::win32::narrow(c.uri);
    // The engine's last reference to each body frees it: nothing of an answer stays behind.
    EXPECT_EQ(count_prefix("content let go"), std::size(cases));
}

TEST_F(Binding, a_large_answer_reaches_the_engine_byte_for_byte_with_its_whole_size) {
    // Every byte value, 24 MiB and an odd tail: read by the engine in its own pieces from the
    // stream over the answer's bytes, its length as the stream tells it.
    std::string asset(24 * 1024 * 1024 + 4097, '\0');
    for (std::size_t i = 0; i < asset.size(); ++i)
        asset[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    write(dir / "app" / "assets" / "large.bin", asset);
    make();
    const std::string got = answer(L"https://quenvale.localhost/assets/large.bin");
    const std::size_t body = got.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_TRUE(got.starts_with("200 OK\r\n")) << got.substr(0, 200);
    EXPECT_EQ(got.size() - body - 4, asset.size());
    EXPECT_TRUE(got.compare(body + 4, std::string::npos, asset) == 0) << "the bytes differ";
    EXPECT_NE(log_text().find("content size " + std::to_string(asset.size()) + "\n"),
              std::string::npos);
}

// A file larger than any 32-bit count (sparse, so it costs the disk nothing) reaches the engine
// whole, with its size in 64 bits, read from the disk as the engine takes each piece: neither
// copied into memory nor cut; and the engine's last reference lets the file go.
TEST_F(Binding, a_file_past_4_gib_reaches_the_engine_whole_from_the_disk) {
    const fs::path huge = dir / "app" / "assets" / "huge.bin";
    const LONGLONG size = (LONGLONG{4} << 30) + 4097;
    fs::create_directories(huge.parent_path());
    HANDLE file = ::CreateFileW(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    // NTFS fills a file's skipped range with zeros unless it is marked sparse; Wine's files are
    // sparse on a Linux file system already, and it may refuse the request.
    (void)::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &put, nullptr);
    const auto write_at = [&](LONGLONG at, const char* text) {
        LARGE_INTEGER to{};
        to.QuadPart = at;
        return ::SetFilePointerEx(file, to, nullptr, FILE_BEGIN) &&
               ::WriteFile(file, text, 8, &put, nullptr) && put == 8;
    };
    const bool written = write_at(0, "headbyte") && write_at(size - 8, "lastbyte");
    ::CloseHandle(file);
    ASSERT_TRUE(written);
    make();
    EXPECT_EQ(std::string(standin_request_pieces(L"https://quenvale.localhost/assets/huge.bin")),
              "200 size=" + std::to_string(size) + " read=" + std::to_string(size) +
                  " head=headbyte tail=lastbyte");
    EXPECT_EQ(count_prefix("content let go"), 1u);
    std::error_code ec;
    EXPECT_TRUE(fs::remove(huge, ec)) << "the file is still open: " << ec.message();
}

TEST_F(Binding, page_messages_reach_the_core_from_the_page_origin_only) {
    make();
    const std::string text = R"({"kind":"call","id":1,"op":"veskerInstalled"})";
    const std::wstring wtext = platform::win32::wide(text);

    standin_message(page, wtext.c_str());
    // The message is recorded by the time standin_message returns, so the tests here need not run
    // the message loop.
    ASSERT_EQ(proxy->posted.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<events::Page>(proxy->posted[0]));
    EXPECT_EQ(std::get<events::Page>(proxy->posted[0]).text, text);

    // Each sender misses the page's origin in a different way: another host, a longer host that
    // begins with the page's, plain http, another port, a data address and no address. Comparing
    // only the beginning, without the slash after the host, would let the longer host and the
    // other port through.
    for (const wchar_t* foreign :
         {L"https://example.com/", L"https://quenvale.localhost.example.com/x",
          L"http://quenvale.localhost/quenvale3d.html", L"https://quenvale.localhost:8080/",
          L"data:text/html,<p>", L""})
        standin_message(foreign, wtext.c_str());
    standin_message(page, nullptr); // not a text: not from the page's channel
    EXPECT_EQ(proxy->posted.size(), 1u);
}

// A page that throws or writes errors in a loop, faster than the loop handles its messages: what
// waits for the loop stays within the bound, in number and in bytes; a call posted past it fails
// as busy at once, as the bridge fails a call the channel refuses; the page's answer to one of
// the host's conversations still reaches it; and once the loop has handled what waited, the
// page's calls reach the core again.
TEST_F(Binding, a_flood_of_page_messages_waits_within_the_bound_and_a_call_past_it_fails_as_busy) {
    namespace limits = platform::limits;
    make();
    const auto busy = [](int id) {
        return "execute window.__quenvaleNativeReply(" + std::to_string(id) +
               R"(, false, "the host is busy"))";
    };
    int id = 0;
    for (const std::size_t size : {std::size_t{40}, std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        const std::string error = R"({"kind":"console","msg":")" + std::string(size, 'x') + "\"}";
        const std::wstring werror = platform::win32::wide(error);
        const std::uint64_t fit =
            std::min(limits::waiting_messages, limits::waiting_message_bytes / error.size());
        for (std::uint64_t i = 0; i < fit + 50; ++i)
            standin_message(page, werror.c_str());
        EXPECT_EQ(posted<events::Page>(), fit);

        // A call as large as one of the errors, which has no room either.
        const std::wstring call = LR"({"kind":"call","id":)" + std::to_wstring(++id) +
                                  LR"(,"op":"save","arg":")" + std::wstring(size, L'y') + L"\"}";
        standin_message(page, call.c_str());
        EXPECT_EQ(proxy->posted.size(), fit);
        EXPECT_EQ(count_prefix(busy(id)), 1u) << log_text().substr(0, 2000);
        // The page's answers to conversations of the host's, which wait for them, still go, in
        // either form the bridge writes them.
        for (const std::string& answer :
             {R"({"kind":"hostReply","id":3,"ok":true,"v":")" + std::string(size, 'z') + "\"}",
              R"({"kind":"hostText","id":4,"ok":true,"v":{}})" + ("\n" + std::string(size, 'z'))}) {
            const std::size_t before = proxy->posted.size();
            standin_message(page, platform::win32::wide(answer).c_str());
            ASSERT_EQ(proxy->posted.size(), before + 1) << answer.substr(0, 40);
            EXPECT_EQ(std::get<events::Page>(proxy->posted.back()).text, answer);
        }

        proxy->posted.clear(); // the loop handled what waited
        const std::wstring next =
            LR"({"kind":"call","id":)" + std::to_wstring(++id) + LR"(,"op":"veskerInstalled"})";
        standin_message(page, next.c_str());
        ASSERT_EQ(proxy->posted.size(), 1u);
        EXPECT_EQ(std::get<events::Page>(proxy->posted[0]).text, platform::win32::narrow(next));
        EXPECT_EQ(count_prefix(busy(id)), 0u);
        proxy->posted.clear();
    }
}

// The host answering a flood faster than the engine runs its scripts: what the engine has not
// completed stays within the bound (one script past it is refused), the host is told once the
// engine has caught up by half, the answers of one pass go as one script after the first, and a
// script counts until its completion is called or let go of by an engine that ended.
TEST_F(Binding, the_hosts_scripts_wait_for_the_engine_within_the_bound_and_room_again_is_told) {
    namespace limits = platform::limits;
    make();
    standin_set("scripts", "late");
    const auto flood = [this] {
        std::size_t taken = 0;
        for (std::size_t i = 0; i < limits::waiting_scripts + 100; ++i)
            taken += view->eval("window.__quenvaleFlood(" + std::to_string(i) + ")");
        return taken;
    };
    EXPECT_EQ(flood(), limits::waiting_scripts);
    EXPECT_EQ(standin_scripts_outstanding(), limits::waiting_scripts);
    EXPECT_EQ(posted<events::Drained>(), 0u);
    standin_complete_scripts(limits::waiting_scripts / 2 - 1);
    EXPECT_EQ(posted<events::Drained>(), 0u);
    standin_complete_scripts(1);
    EXPECT_EQ(posted<events::Drained>(), 1u);
    standin_complete_scripts(limits::waiting_scripts);
    EXPECT_EQ(standin_scripts_outstanding(), 0u);

    // Answers given together: the first at once, the others as one script when the pass ends.
    const std::size_t executed = count_prefix("execute ");
    for (int id = 1; id <= 5; ++id)
        EXPECT_TRUE(view->reply(std::to_string(id), true, "true"));
    EXPECT_EQ(count_prefix("execute "), executed + 1);
    ASSERT_TRUE(pump_until([&] { return count_prefix("execute ") == executed + 2; }));
    const std::string batch = log_text().substr(log_text().rfind("execute "));
    EXPECT_TRUE(batch.starts_with(R"(execute try{window.__quenvaleNativeReply(2, true, JSON.parse("true"))}catch(_){})"))
        << batch.substr(0, 200);
    EXPECT_NE(batch.find(R"(try{window.__quenvaleNativeReply(5, true, JSON.parse("true"))}catch(_){})"),
              std::string::npos);
    EXPECT_EQ(standin_scripts_outstanding(), 2u);

    // The browser process ends with the scripts it never ran: they count no more.
    standin_complete_scripts(2);
    EXPECT_EQ(flood(), limits::waiting_scripts);
    standin_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    EXPECT_EQ(standin_scripts_outstanding(), 0u);
    EXPECT_EQ(posted<events::Drained>(), 2u);
    ASSERT_TRUE(pump_until([this] { return posted<events::EngineFailed>() == 1; }));
    EXPECT_TRUE(view->eval("window.__quenvaleFlood(0)"));
}

// Files dropped on the page come from the main frame's script as one message with the files
// beside it; the host takes their paths, in order, from the page's own document only, and
// nothing of it reaches the core as a page message.
TEST_F(Binding, files_dropped_on_the_page_reach_the_host_by_their_paths) {
    make();
    const std::string log = log_text();
    // The script takes outside drags before the page's handlers and hands the files over.
    EXPECT_NE(log.find("window.addEventListener('drop'"), std::string::npos);
    EXPECT_NE(log.find("postMessageWithAdditionalObjects('quenvale:drop', "
                       "event.dataTransfer.files)"),
              std::string::npos);
    EXPECT_LT(log.find("'quenvale:drop'"), log.find("quenvaleNative")) << "before the bridge";

    const wchar_t* files[] = {L"C:\\Users\\Ann\\Chair \u00e9.quenvale", nullptr,
                              L"D:\\Models\\leg.obj"};
    standin_message_with_files(page, L"quenvale:drop", files, 3);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], (std::vector<fs::path>{L"C:\\Users\\Ann\\Chair \u00e9.quenvale",
                                                L"D:\\Models\\leg.obj"}));

    // From another document, with another text, or with nothing that is a file: nothing opens,
    // and nothing is taken for a page message.
    standin_message_with_files(L"https://example.com/", L"quenvale:drop", files, 3);
    standin_message_with_files(L"data:text/html,<p>", L"quenvale:drop", files, 3);
    standin_message_with_files(page, LR"({"kind":"call","id":1,"op":"veskerInstalled"})", files, 3);
    const wchar_t* none[] = {nullptr};
    standin_message_with_files(page, L"quenvale:drop", none, 1);
    EXPECT_EQ(drops.size(), 1u);
    EXPECT_TRUE(proxy->posted.empty());

    // A drop the script does not take (a frame's document) starts the engine's navigation to the
    // file, which never happens.
    EXPECT_TRUE(standin_navigate(L"file:///C:/Users/Ann/Chair%20%C3%A9.quenvale", false));
    EXPECT_TRUE(standin_navigate(L"file:///C:/Users/Ann/Chair%20%C3%A9.quenvale", true));
    EXPECT_EQ(log_text().find("unexpected call"), std::string::npos);
}

TEST_F(Binding, navigations_and_new_windows_outside_the_page_do_not_happen) {
    make();
    struct Case {
        const wchar_t* uri;
        bool allowed;
    };
    // Blob and data addresses may be navigated to, though a data address may not send messages, as
    // the test before this one shows. The text about:blank has to match exactly; with a fragment
    // added it is refused.
    const Case cases[] = {
        {page, true},
        {L"https://quenvale.localhost/help/index.html", true},
        {L"blob:https://quenvale.localhost/5b0c", true},
        {L"data:image/png;base64,AAAA", true},
        {L"about:blank", true},
        {L"https://example.com/", false},
        {L"http://quenvale.localhost/quenvale3d.html", false},
        {L"https://quenvale.localhost.example.com/", false},
        {L"about:blank#x", false},
        {L"file:///C:/Windows/win.ini", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(standin_navigate(c.uri, false), !c.allowed) << platform::win32::narrow(c.uri);
        EXPECT_EQ(standin_navigate(c.uri, true), !c.allowed)
            << "frame " << platform::win32::narrow(c.uri);
    }
    // The second request is for the page's own address and gets the same answer: an address that
    // may be navigated to still does not get a second window.
    EXPECT_TRUE(standin_new_window(L"https://example.com/"));
    EXPECT_TRUE(standin_new_window(page));
    // Refusals are silent and the core hears of none of them.
    EXPECT_TRUE(proxy->posted.empty());
}

TEST_F(Binding, downloads_go_where_the_host_decides_without_the_engines_prompt) {
    make();
    const fs::path chosen = dir / "exports" / "model.obj";
    // The answers are used up in order: a path for the first download and none for the second,
    // which is what a cancelled Save dialog gives.
    dialogs.save_answers.push_back(chosen);
    dialogs.save_answers.push_back(std::nullopt);

    const int saved = standin_download(L"blob:https://quenvale.localhost/1",
                                       L"C:\\users\\me\\Downloads\\model.obj");
    // The Save dialog is modal: it runs after the engine's handler has returned.
    ASSERT_TRUE(pump_until([] { return count_prefix("download 1: ") == 1; })) << log_text();
    // The entry appears once the deferral is completed. A handled value of 1 keeps the engine's
    // own download dialog away, and the refused download below needs it just as much.
    EXPECT_NE(log_text().find("download 1: deferred cancel=0 handled=1 path=" + chosen.string()),
              std::string::npos)
        << log_text();
    ASSERT_EQ(dialogs.saves.size(), 1u);
    // The proposed name is the last part of the path that the engine suggested.
    EXPECT_EQ(dialogs.saves[0].proposed_name, "model.obj");

    const int refused = standin_download(L"blob:https://quenvale.localhost/2",
                                         L"C:\\users\\me\\Downloads\\shot.png");
    ASSERT_TRUE(pump_until([] { return count_prefix("download 2: ") == 1; })) << log_text();
    EXPECT_NE(log_text().find("download 2: deferred cancel=1 handled=1"), std::string::npos)
        << log_text();
    EXPECT_EQ(posted<events::DownloadStarted>(), 2u); // refused ones too

    // The refused one ends as a cancel, not as a failure.
    standin_download_state(refused, COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
    // The engine reports INTERRUPTED for a refused download and for a broken one alike. To tell
    // them apart, the binding has to remember what the host decided; the next test has the same
    // state with the opposite outcome.
    EXPECT_EQ(posted<events::Downloaded>(), 0u);
    ASSERT_EQ(posted<events::DownloadEnded>(), 1u);
    const auto& cancel = std::get<events::DownloadEnded>(proxy->posted.back());
    EXPECT_FALSE(cancel.ok);
    EXPECT_TRUE(cancel.cancelled);

    // The first download ends after the second, so the binding must keep the path and the decision
    // for each download and not just for the latest.
    standin_download_state(saved, COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
    ASSERT_EQ(posted<events::Downloaded>(), 1u);
    // One from the refused download and one from this one.
    ASSERT_EQ(posted<events::DownloadEnded>(), 2u);
    ASSERT_GE(proxy->posted.size(), 2u);
    // A completed download posts two events, Downloaded and then DownloadEnded. The path is
    // therefore in the entry before the last one.
    EXPECT_EQ(std::get<events::Downloaded>(proxy->posted[proxy->posted.size() - 2]).path, chosen);
    const auto& done = std::get<events::DownloadEnded>(proxy->posted.back());
    EXPECT_EQ(done.name, "model.obj");
    EXPECT_TRUE(done.ok);
    EXPECT_FALSE(done.cancelled);
}

TEST_F(Binding, only_a_download_from_the_page_origin_takes_the_send_the_page_announced) {
    make();
    const std::wstring local = (dir.path() / "local").wstring();
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const fs::path send = fs::path(local) / "Vesker" / "Link" / id / "send-1.vesker";
    shared->lock()->expected.push_back({.name = "Model.vesker",
                                        .purpose = "vesker-link",
                                        .batch = std::nullopt,
                                        .link = json{{"linkId", id}, {"seq", 1}},
                                        .at = platform::sys().now()});

    // A data: frame's blob, an outside address, and one the engine cannot tell: each is asked
    // about as an unannounced download (and cancelled), and the send stays announced.
    const wchar_t* foreign[] = {L"blob:null/7e1d", L"https://quenvale.localhost.example.com/m",
                                nullptr};
    for (const wchar_t* uri : foreign)
        standin_download(uri, L"C:\\users\\me\\Downloads\\Model.vesker");
    const int own = standin_download(L"blob:https://quenvale.localhost/5b0c",
                                     L"C:\\users\\me\\Downloads\\Model.vesker");
    const bool decided = pump_until([] { return count_prefix("download ") == 4; });
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
    ASSERT_TRUE(decided) << log_text();

    EXPECT_EQ(dialogs.saves.size(), 3u);
    for (const auto& asked : dialogs.saves)
        EXPECT_EQ(asked.proposed_name, "Model.vesker");
    for (int n = 1; n <= 3; ++n)
        EXPECT_NE(log_text().find("download " + std::to_string(n) + ": deferred cancel=1"),
                  std::string::npos)
            << n << "\n"
            << log_text();
    EXPECT_NE(log_text().find("download " + std::to_string(own) +
                              ": deferred cancel=0 handled=1 path=" + send.string()),
              std::string::npos)
        << log_text();
    EXPECT_TRUE(shared->lock()->expected.empty());
}

TEST_F(Binding, a_failed_download_is_not_reported_as_finished) {
    make();
    dialogs.save_answers.push_back(dir / "a.stl");
    const int n = standin_download(L"blob:https://quenvale.localhost/3", L"C:\\d\\a.stl");
    // The fixture's reset starts the numbering again, so this is download 1 although other tests
    // have made downloads before.
    ASSERT_TRUE(pump_until([] { return count_prefix("download 1: ") == 1; }));
    standin_download_state(n, COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
    EXPECT_EQ(posted<events::Downloaded>(), 0u);
    // A failure, not a cancel: the host had taken the download.
    ASSERT_EQ(posted<events::DownloadEnded>(), 1u);
    const auto& ended = std::get<events::DownloadEnded>(proxy->posted.back());
    EXPECT_FALSE(ended.ok);
    EXPECT_FALSE(ended.cancelled);
}

TEST_F(Binding, permissions_are_granted_to_the_page_origin_only) {
    make();
    struct Case {
        COREWEBVIEW2_PERMISSION_KIND kind;
        const wchar_t* uri;
        COREWEBVIEW2_PERMISSION_STATE expected;
    };
    // What is not granted stays at DEFAULT, not DENY, which leaves the decision to the engine. The
    // camera row shows that coming from the page is not enough: the kind has to be one that the
    // binding grants.
    const Case cases[] = {
        {COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, page, COREWEBVIEW2_PERMISSION_STATE_ALLOW},
        {COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, L"https://example.com/",
         COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS, page,
         COREWEBVIEW2_PERMISSION_STATE_ALLOW},
        {COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS, L"https://example.com/",
         COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {COREWEBVIEW2_PERMISSION_KIND_CAMERA, page, COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(standin_permission(c.kind, c.uri), c.expected)
            << c.kind << " " << platform::win32::narrow(c.uri);
}

TEST_F(Binding, scripts_background_size_and_focus_reach_the_engine) {
    make();
    EXPECT_TRUE(view->eval("window.__quenvaleNativeReply(1, true, null)"));
    EXPECT_NE(log_text().find("execute window.__quenvaleNativeReply(1, true, null)\n"),
              std::string::npos);
    // An answer to a call reaches the page's reply function with its id, outcome and value,
    EXPECT_TRUE(view->reply("2", false, R"("the host \u00e9")"));
    // handed over as a string that JSON.parse reads, so that it means what the JSON says.
    EXPECT_NE(log_text().find(
                  R"(execute window.__quenvaleNativeReply(2, false, JSON.parse("\"the host \\u00e9\"")))"
                  "\n"),
              std::string::npos)
        << log_text();
    view->set_background({214, 217, 221, 255});
    view->resize(RECT{0, 0, 640, 480});
    view->focus();
    const std::string log = log_text();
    EXPECT_NE(log.find("background 214 217 221 255\nbounds 0 0 640 480\nfocus programmatic\n"),
              std::string::npos)
        << log;
    // The engine's answers to the scripts are not waited for, and nothing breaks when they come.
    EXPECT_TRUE(pump_until([] { return true; }));
}

TEST_F(Binding, a_conversation_the_page_cannot_take_ends_and_one_it_took_waits_for_its_answer) {
    make();
    const auto unanswered = [this] {
        std::vector<std::uint64_t> numbers;
        for (const auto& e : proxy->posted)
            if (const auto* u = std::get_if<events::Unanswered>(&e))
                numbers.push_back(u->conversation);
        return numbers;
    };
    // Taken by the bridge: the engine's completion says true, and the answer comes by message.
    EXPECT_TRUE(
        view->ask("window.__quenvaleHostReply(3, (async (args) => { return 1\n})(null))", 3));
    // A document without the bridge (the engine's error page): the script throws. The engine
    // completes scripts in order, so the first one's completion has come by then, and said
    // nothing.
    standin_set("bridge", "0");
    EXPECT_TRUE(
        view->ask("window.__quenvaleHostReply(4, (async (args) => { return 1\n})(null))", 4));
    EXPECT_TRUE(pump_until([&] { return !unanswered().empty(); }));
    EXPECT_EQ(unanswered(), std::vector<std::uint64_t>{4});
    // The engine failed to complete the script at all.
    standin_set("bridge", "1");
    standin_set("completion", "80004005");
    EXPECT_TRUE(
        view->ask("window.__quenvaleHostReply(5, (async (args) => { return 1\n})(null))", 5));
    EXPECT_TRUE(pump_until([&] { return unanswered().size() == 2; }));
    EXPECT_EQ(unanswered(), (std::vector<std::uint64_t>{4, 5}));
}

TEST_F(Binding, each_kind_of_failed_process_is_recovered_as_it_must_be_and_the_page_still_speaks) {
    using What = events::EngineFailed::What;
    struct Case {
        const char* what;
        COREWEBVIEW2_PROCESS_FAILED_KIND kind;
        const char* environment; // the HRESULT a new environment fails with, or none
        std::optional<What> told;
        std::size_t reloads, environments;
    };
    const Case cases[] = {
        {"the page's process ended", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
         nullptr, What::page_reloaded, 1, 1},
        {"the page's process hangs", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
         nullptr, What::page_reloaded, 1, 1},
        {"the browser process ended", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
         nullptr, What::engine_restarted, 0, 2},
        {"the browser process ended for good",
         COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, "80004005", What::engine_lost, 0,
         2},
        {"a frame's process ended", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
         nullptr, std::nullopt, 0, 1},
        {"the GPU process ended", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, nullptr,
         std::nullopt, 0, 1},
        {"a utility process ended", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED,
         nullptr, std::nullopt, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin_reset();
        proxy->posted.clear();
        view.reset();
        make();
        const std::size_t navigations = count_prefix("navigate ");
        if (c.environment) standin_set("environment", c.environment);
        standin_process_failed(c.kind);
        const auto told = [this]() -> std::optional<events::EngineFailed> {
            for (const auto& e : proxy->posted)
                if (const auto* f = std::get_if<events::EngineFailed>(&e)) return *f;
            return std::nullopt;
        };
        if (c.told) {
            ASSERT_TRUE(pump_until([&] { return told().has_value(); }));
            EXPECT_EQ(told()->what, *c.told);
            if (*c.told == What::engine_lost) {
                EXPECT_NE(told()->error.find("0x80004005"), std::string::npos) << told()->error;
            }
        } else {
            // Nothing to wait for: a few rounds of the engine's messages, and nothing is told.
            pump_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(told().has_value());
        }
        EXPECT_EQ(count_prefix("reload"), c.reloads);
        EXPECT_EQ(count_prefix("environment "), c.environments);
        if (c.told == What::engine_restarted) {
            // The new view has the page's settings, handlers and script, and loads the page.
            EXPECT_EQ(count_prefix("navigate "), navigations + 1);
            EXPECT_EQ(count_prefix("document script "), 2u);
            EXPECT_EQ(count_prefix("setting AreBrowserAcceleratorKeysEnabled=0"), 2u);
        }
        if (c.told == What::engine_lost) continue;
        // The program still hears the page, and answers it.
        proxy->posted.clear();
        standin_message(page, LR"({"kind":"call","id":1,"op":"state","arg":{}})");
        EXPECT_EQ(posted<events::Page>(), 1u);
        EXPECT_TRUE(view->reply("1", true, "null"));
        EXPECT_NE(log_text().rfind(R"(execute window.__quenvaleNativeReply(1, true, JSON.parse("null")))"),
                  std::string::npos);
    }
}

TEST_F(Binding, the_context_menu_keeps_what_editing_needs_and_none_of_the_browsers_items) {
    make();
    EXPECT_EQ(std::string(standin_context_menu(
                  L"back,forward,reload,saveAs,print,createQrCode,inspectElement,"
                  L"openLinkInNewWindow,saveLinkAs,saveImageAs,share,webCapture,undo,redo,cut,copy,"
                  L"paste,pasteAndMatchStyle,selectAll,spellCheck,other,copyLinkLocation")),
              "undo,redo,cut,copy,paste,pasteAndMatchStyle,selectAll,spellCheck,other,"
              "copyLinkLocation");
}

TEST_F(Binding, the_engines_colour_scheme_moves_and_visibility_follow_the_window) {
    make();
    view->set_theme(platform::Theme::dark);
    view->set_theme(platform::Theme::light);
    view->moved();
    view->set_visible(false);
    view->set_visible(true);
    const std::string log = log_text();
    EXPECT_NE(log.find("color scheme dark\ncolor scheme light\nmoved\nvisible 0\nvisible 1\n"),
              std::string::npos)
        << log;
}

// Replaces the key state of this thread, which GetKeyState reads. The bit 0x80 marks a key as held
// down; keys not listed are up, so an empty list releases everything.
void hold_keys(std::initializer_list<int> keys) {
    BYTE state[256] = {};
    for (int key : keys)
        state[key] = 0x80;
    ::SetKeyboardState(state);
}

TEST_F(Binding, menu_keys_reach_the_window_and_every_other_key_stays_with_the_page) {
    make();
    struct Case {
        std::initializer_list<int> held;
        COREWEBVIEW2_KEY_EVENT_KIND kind;
        unsigned key;
        std::optional<LPARAM> handed; // the menu key the window gets, if any
    };
    // Alt with a letter, digit or space goes to the window as a character, with letters in lower
    // case: F arrives as f. F10 has no character and arrives as 0, which means the menu bar
    // itself. Ctrl with Alt is left alone because many keyboards send AltGr that way, and its keys
    // type characters. Releasing a key hands over nothing, so one press does not count twice.
    const Case cases[] = {
        {{VK_MENU}, COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN, 'F', 'f'},
        {{VK_MENU}, COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN, '3', '3'},
        {{VK_MENU}, COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN, VK_SPACE, ' '},
        {{}, COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN, VK_F10, 0},
        {{VK_MENU}, COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN, VK_F4, std::nullopt},
        {{VK_MENU, VK_CONTROL}, COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN, 'S', std::nullopt},
        {{VK_MENU}, COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP, 'F', std::nullopt},
        {{VK_CONTROL}, COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, 'S', std::nullopt},
        {{VK_CONTROL, VK_SHIFT}, COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, 'R', std::nullopt},
        {{}, COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, VK_F1, std::nullopt},
    };
    for (const Case& c : cases) {
        menu_keys.clear();
        hold_keys(c.held);
        // True means that the binding marked the key as handled, which keeps it from the page.
        const bool taken = standin_key(c.kind, c.key);
        // The key state belongs to the thread and would outlast this test, so the keys are let go
        // at once.
        hold_keys({});
        pump_until([] { return true; });
        // The menu key may still be in the queue when standin_key returns, so a row that expects
        // one runs messages until it has arrived.
        ASSERT_TRUE(pump_until([&] { return !c.handed || !menu_keys.empty(); })) << c.key;
        EXPECT_EQ(taken, c.handed.has_value()) << c.key;
        EXPECT_EQ(menu_keys, c.handed ? std::vector<LPARAM>{*c.handed} : std::vector<LPARAM>{})
            << c.key;
    }
}

TEST_F(Binding, a_new_main_frame_document_is_reported) {
    make();
    standin_content_loading();
    standin_content_loading();
    // Two documents give two calls, so this is not a notice given once for each view.
    EXPECT_EQ(resets, 2);
}

TEST_F(Binding, an_engine_that_cannot_make_the_view_gives_its_error) {
    ASSERT_TRUE(window);
    // At once, or later through the engine's answer, at each step of the making.
    for (const char* step : {"start", "environment", "controller"}) {
        // Clears the failure set in the round before. Otherwise the making would stop at that
        // earlier step again and the later ones would never be tried.
        standin_reset();
        standin_set(step, "80070005");
        auto config = startup::webview_config(dir / "app", "2.4.1", Look{"dark", "dark"}, shared,
                                              proxy, dialogs);
        auto made = platform::win32::make_view(window, std::move(config), {});
        ASSERT_FALSE(made) << step;
        EXPECT_TRUE(made.error().starts_with("error 0x80070005")) << step << ": " << made.error();
        // A making that failed must not have gone on to load the page.
        EXPECT_EQ(count_prefix("navigate "), 0u) << step;
    }
}

TEST(Engine, is_present_when_the_loader_reports_a_browser_version) {
    standin_reset();
    EXPECT_TRUE(platform::win32::engine_present());
    standin_set("version", "");
    EXPECT_FALSE(platform::win32::engine_present());
    standin_reset();
}

// ---------------------------------------------------------------------------------------------
// Start-up on the binding: a backend with a real window and the binding, the rest recorded.

class WindowOnly final : public platform::Window {
  public:
    explicit WindowOnly(HWND handle) : handle(handle) {}
    // The window belongs to this object from its construction on, so nothing else may destroy the
    // handle.
    ~WindowOnly() override { ::DestroyWindow(handle); }
    void set_title(const std::string&) override {}
    void set_theme(platform::Theme) override {}
    std::unique_ptr<platform::MenuBar> make_menu_bar(const platform::MenuNode&) override {
        return nullptr;
    }
    HWND handle;
};

// Start-up talks to this class as it does to a real backend. The webview step casts its window to
// WindowOnly, which holds because make_window makes no other kind. The dialogs and the proxy only
// record, and the loop returns at once, so a test gets its result from a plain call.
class BindingBackend final : public platform::Backend {
  public:
    bool engine_present() override { return platform::win32::engine_present(); }
    platform::Dialogs& dialogs() override { return dialogs_; }
    std::shared_ptr<platform::Proxy> make_loop() override { return proxy; }
    Result<std::unique_ptr<platform::Window>> make_window(const platform::WindowSpec&) override {
        HWND handle = test_window();
        if (!handle) return failure("no test window");
        windows_made++;
        return std::unique_ptr<platform::Window>(std::make_unique<WindowOnly>(handle));
    }
    Result<std::unique_ptr<platform::WebView>>
    make_webview(platform::Window& window, platform::WebViewConfig config) override {
        // The window is still on screen while start-up shows its failure dialog.
        auto& w = static_cast<WindowOnly&>(window);
        auto view = platform::win32::make_view(w.handle, std::move(config), {});
        // Noted before the result is looked at, so it is set on failure too. A failed making must
        // leave the caller's window alone.
        window_alive_after_view = ::IsWindow(w.handle);
        if (!view) return failure(view.error());
        return std::unique_ptr<platform::WebView>(std::move(*view));
    }
    void on_menu_chosen(std::function<void(const std::string&)>) override {}
    int run(std::function<void(const LoopEvent&, platform::Control&)>) override {
        ran = true;
        // Any value other than 0 would do: start-up returns 0 when it stops before the loop, so 7
        // can only have come from here.
        return 7;
    }

    fakes::Dialogs dialogs_;
    std::shared_ptr<fakes::Proxy> proxy = std::make_shared<fakes::Proxy>();
    int windows_made = 0;
    bool window_alive_after_view = false;
    bool ran = false;
};

TEST(StartupOnTheBinding, a_controller_failure_asks_for_help_with_the_engines_text) {
    standin_reset();
    standin_set("controller", "80004005");
    BindingBackend backend;
    // The failure ends in a question to the user and not in a failing exit code.
    EXPECT_EQ(startup::run(backend, {"quenvale"}), 0);
    EXPECT_FALSE(backend.ran);
    EXPECT_TRUE(backend.window_alive_after_view);
    ASSERT_EQ(backend.dialogs_.messages.size(), 1u);
    const auto& box = backend.dialogs_.messages[0];
    // The box has no owner, although the window still exists at this point.
    EXPECT_FALSE(box.owned);
    EXPECT_EQ(box.title, "Quenvale");
    EXPECT_EQ(box.buttons, (std::vector<std::string>{"Yes", "No"}));
    // The text is checked in two parts because the engine's own description of the error stands
    // between the code and the closing bracket, and its wording may differ between systems.
    const std::string prefix = "Quenvale couldn't start its page in WebView2 (error 0x80004005";
    EXPECT_TRUE(box.text.starts_with(prefix)) << box.text;
    EXPECT_TRUE(box.text.ends_with(").\n\nUpdating the Microsoft Edge WebView2 Runtime usually "
                                   "fixes this. Open Microsoft's download page for it now?"))
        << box.text;
    standin_reset();
}

TEST(StartupOnTheBinding, an_environment_failure_asks_for_help_too) {
    standin_reset();
    // This fails one step earlier than the test before, when no controller has been asked for yet,
    // and must lead to the same question.
    standin_set("environment", "80070002");
    BindingBackend backend;
    EXPECT_EQ(startup::run(backend, {"quenvale"}), 0);
    ASSERT_EQ(backend.dialogs_.messages.size(), 1u);
    EXPECT_NE(backend.dialogs_.messages[0].text.find("(error 0x80070002"), std::string::npos)
        << backend.dialogs_.messages[0].text;
    EXPECT_FALSE(backend.ran);
    standin_reset();
}

TEST(StartupOnTheBinding, a_working_engine_reaches_the_loop) {
    standin_reset();
    BindingBackend backend;
    // The loop's own result has to come back unchanged as the result of start-up.
    EXPECT_EQ(startup::run(backend, {"quenvale"}), 7);
    EXPECT_TRUE(backend.ran);
    EXPECT_TRUE(backend.dialogs_.messages.empty());
    // The page's appearance was applied to the view before the loop.
    EXPECT_GE(count_prefix("background "), 2u);
}

} // namespace
