#pragma once
// The pieces of the WebView2 binding shared between its files: the state every engine handler
// reaches, the work run after a handler has returned, and each concern's registration with the
// engine.

#include "../view.h"
#include "../win32.h"
#include "com.h"

#include "../../script_queue.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::win32::webview2 {

// Work run after the engine's event handler has returned. The engine does not allow modal UI
// (the Save dialog of a download) inside its handlers: such work takes a deferral and is posted
// here, to a message-only window of the view's own, and runs from the thread's message loop.
class Tasks {
  public:
    Tasks();
    ~Tasks();
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;

    // False when the task cannot be posted; the caller then runs it itself.
    bool post(std::function<void()> task);

  private:
    static constexpr const wchar_t* class_name = L"QuenvaleWebViewTasks";

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) noexcept;

    HWND window_ = nullptr;
    std::deque<std::function<void()>> queue_;
};

// The page's messages handed to the core and not yet let go of: the loop keeps a message's text
// until it has handled it, and letting go of the text takes it off the count. The engine posts
// each message to the thread's message loop, however many the loop has not handled yet, so the
// binding bounds them as the web-process extension does on Linux (messages.cpp).
struct Backlog {
    std::atomic<std::uint64_t> messages{0};
    std::atomic<std::uint64_t> bytes{0};
    // The answers to refused calls handed to the engine and not yet let go of.
    std::atomic<std::size_t> refusals{0};
};

struct State;

// The engine's side of the host's script queue: each script goes through ExecuteScript, and is
// counted until the engine calls its completion or lets go of it; a pass of the loop ends when a
// message posted behind the current ones is handled (messages.cpp).
class ScriptRunner final : public ScriptEngine {
  public:
    explicit ScriptRunner(State& state) : state_(state) {}
    bool run(const std::string& script, Ticket ticket) override;
    void wake_after_pass() override;

  private:
    State& state_;
};

// Everything the engine's handlers reach. The handlers hold it weakly: once the view is gone they
// do nothing, and no reference cycle through the engine keeps it alive.
struct State : std::enable_shared_from_this<State> {
    HWND window = nullptr;
    WebViewConfig config;
    std::function<void()> page_reset;
    std::function<void(std::vector<fs::path>)> dropped;
    Tasks tasks;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> webview;
    // Shared with the texts handed to the core, which may outlive the view.
    std::shared_ptr<Backlog> backlog = std::make_shared<Backlog>();
    Theme theme = Theme::light; // the program's look, for a view made again
    // The host's scripts, made once the configuration is in place; kept while the view is made
    // again, refusing what comes meanwhile.
    ScriptRunner runner{*this};
    std::unique_ptr<ScriptQueue> scripts;

    // Creation: set once the view exists or has failed.
    bool done = false;
    std::string error;
    // Set while the view is made again after the engine's browser process ended; the end of that
    // creation is told to the core.
    bool recovering = false;

    void fail(std::string text) {
        if (done) return;
        error = std::move(text);
        done = true;
        if (recovering) recovered();
    }
    void succeed() {
        done = true;
        if (recovering) recovered();
    }
    // Tells the core how the creation after a failure ended (failures.cpp).
    void recovered();
    // A registration with the engine that failed fails the creation.
    void check(HRESULT result, const char* what) {
        if (FAILED(result)) fail(std::string(what) + ": " + describe(result));
    }
};
using StateRef = std::weak_ptr<State>;

// Each concern's part of the creation, in the order creation calls them; a failure is recorded
// with State::fail.
void apply_settings(State& state);                            // settings.cpp
void listen_messages(const std::shared_ptr<State>& state);    // messages.cpp
void listen_navigation(const std::shared_ptr<State>& state);  // navigation.cpp
void serve_protocol(const std::shared_ptr<State>& state);     // protocol.cpp
void listen_permissions(const std::shared_ptr<State>& state); // navigation.cpp
// False when the engine has no download events at all (the creation then stops there).
bool listen_downloads(const std::shared_ptr<State>& state);    // downloads.cpp
void listen_keys(const std::shared_ptr<State>& state);         // keys.cpp
void listen_failures(const std::shared_ptr<State>& state);     // failures.cpp
void listen_context_menu(const std::shared_ptr<State>& state); // settings.cpp
// The engine's own colour scheme, for the program's look (settings.cpp).
void apply_theme(State& state, Theme theme);

// Starts making the engine's environment, then its controller and everything above
// (creation.cpp); the end is told through State::fail or State::succeed.
void create(const std::shared_ptr<State>& state);

// The bridge and the page's channel, as the script added to every new document (messages.cpp).
std::wstring main_frame_script(const std::string& bridge);

// Files dropped on the page (drop.cpp): the script that hands them over, part of the main frame's,
// and their message. True when the message carried objects (a drop, handed to the core when it
// came as one, or something else that goes nowhere); false for a message of the bridge's.
std::string_view drop_script();
bool take_dropped_files(State& state, ICoreWebView2WebMessageReceivedEventArgs* args,
                        const std::string& source);

COREWEBVIEW2_COLOR colour_of(Rgba c); // settings.cpp

} // namespace platform::win32::webview2
