#pragma once
// The page's side of the bridge, played in C++ for the Windows program under Wine, where no web
// engine runs. The real backend makes the window, the loop, the menu bar and the dialogs; the web
// view it makes is wrapped so that each script the core evaluates gets the answer a page would
// post: a menu model and state for the menu refresh, the document text for a save, the edited
// flag for a close, and so on. Messages arrive later on the UI thread, as the engine's do.

#include "json.h"
#include "platform/platform.h"

#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace page {

// What the page holds, set by the test (any thread) and read by the double (UI thread).
struct Document {
    json model = json::object(); // the menu model
    json enabled = json::object(), checked = json::object();
    std::int64_t serial = 1;
    std::string load = "L1";
    std::string suggested;
    bool edited = false;
    std::string appearance = "dark";
    std::string appearance_pref; // "system", "light" or "dark"; empty: the appearance itself
    std::string text = "{\"scene\":[]}";
};

// One script the core asked the page to evaluate, as the double understood it.
struct Script {
    std::string body;   // the host's own script, without the call wrapper
    json args;          // its arguments
    bool reply = false; // an answer to a page call, not a script of the host's
    std::string text;   // the whole script
};

class Page {
  public:
    explicit Page(Document document) : document_(std::move(document)) {}

    // The page reports its state, as after a change the user made in it (any thread).
    void edit(const std::function<void(Document&)>& change);
    std::vector<Script> scripts() const;
    // Whether the core asked for a script whose body contains `fragment`.
    bool ran(const std::string& fragment) const;

    // What the stand-in engine under the real view has been told so far, one line a call
    // ("bounds 0 0 1440 880"), read on the UI thread, which alone calls the engine (any thread).
    std::string engine_log() const;
    // Files dropped on the page: the drop script's message, with the files beside it, from the
    // page's document (any thread). False when the engine under the view is not the stand-in.
    bool drop(const std::vector<std::wstring>& paths);

    std::unique_ptr<platform::WebView> wrap(std::unique_ptr<platform::WebView> real,
                                            platform::WebViewConfig config);

  private:
    friend class PageView;
    void deliver(); // UI thread: hands queued messages to the core
    void queue(json message);
    json state_locked() const;
    json answer_locked(const Script& script);

    mutable std::mutex mutex_;
    Document document_;
    std::vector<Script> scripts_;
    std::deque<std::string> outbox_;
    std::int64_t next_call_ = 1;
    platform::WebViewConfig config_;
    HWND mailbox_ = nullptr;
};

// The real backend with its web view wrapped by `page`.
class Backend final : public platform::Backend {
  public:
    Backend(platform::Backend& real, Page& page) : real_(real), page_(page) {}
    bool engine_present() override { return real_.engine_present(); }
    platform::Dialogs& dialogs() override { return real_.dialogs(); }
    std::shared_ptr<platform::Proxy> make_loop() override { return real_.make_loop(); }
    Result<std::unique_ptr<platform::Window>>
    make_window(const platform::WindowSpec& spec) override {
        return real_.make_window(spec);
    }
    Result<std::unique_ptr<platform::WebView>>
    make_webview(platform::Window& window, platform::WebViewConfig config) override;
    void on_menu_chosen(std::function<void(const std::string& id)> callback) override {
        real_.on_menu_chosen(std::move(callback));
    }
    int run(std::function<void(const LoopEvent&, platform::Control&)> handler) override {
        return real_.run(std::move(handler));
    }

  private:
    platform::Backend& real_;
    Page& page_;
};

} // namespace page
