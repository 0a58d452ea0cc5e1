#pragma once
// The pieces of the WebKitGTK web view shared between its files: what the engine's callbacks
// need, the view itself, and each concern's registration with the engine.

#include "../../channel_limits.h"
#include "../parts.h"

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::gtk::webkit {

// What the engine's callbacks need. Shared by reference counting between the view and every
// registration that can outlive it (the app protocol on the context, downloads in flight).
struct Hooks {
    WebViewConfig config;
    std::string extension_dir;
    std::shared_ptr<Loop> loop;
    // Scripts started and not yet finished by the web process. Each one holds its text and the
    // engine's bookkeeping in this process until the web process has run it; a page that floods
    // the host faster than its web process takes the answers would otherwise grow this backlog
    // without bound.
    std::size_t in_flight = 0;
    std::size_t in_flight_bytes = 0;
    bool refused = false;
};

// The backlog allowed; one script of any size starts when nothing else waits.
constexpr std::size_t max_in_flight = platform::limits::waiting_scripts;
constexpr std::size_t max_in_flight_bytes = platform::limits::waiting_script_bytes;
using HooksRef = std::shared_ptr<Hooks>;

// A reference to the hooks held by a registration, and its release.
HooksRef* hold(const HooksRef& hooks);
void release(gpointer data) noexcept;
void release_closure(gpointer data, GClosure*) noexcept;
Hooks& hooks_of(gpointer data);

std::string text_or_empty(const char* s);

// Each concern's registration on the web context (protocol.cpp, downloads.cpp) and settings of
// the view (settings.cpp).
void serve_protocol(WebKitWebContext* context, const HooksRef& hooks);
void listen_downloads(WebKitWebContext* context, const HooksRef& hooks);
void apply_settings(WebKitWebView* view);

class WebView final : public platform::WebView {
  public:
    WebView(Window& window, WebViewConfig config, const std::string& extension_dir,
            std::shared_ptr<Loop> loop);
    ~WebView() override;

    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    bool eval(const std::string& script) override;
    bool ask(const std::string& script, std::uint64_t conversation) override;
    bool reply(std::string_view id, bool ok, std::string value) override;
    void set_background(Rgba c) override;

  private:
    // What answers held for the end of a pass may add up to, and what each one's wrapping adds.
    static constexpr std::size_t most_held = std::size_t{1} << 20;
    static constexpr std::size_t held_wrapping = std::string_view("try{}catch(_){}\n").size();

    // Scripts on their way to the web process: what they count in the backlog.
    struct Started {
        HooksRef hooks;
        std::size_t count;
        std::size_t bytes;
        std::uint64_t conversation = 0; // none: a script whose end nobody waits for
    };

    // The page's messages and the host's scripts (messages.cpp).
    void start_passes();
    bool admit(std::size_t bytes);
    // Hands the engine a script that counts as `count` admitted scripts of `bytes` in all.
    void start(const std::string& script, std::size_t count, std::size_t bytes,
               std::uint64_t conversation = 0);
    void send_held();
    void forget_held();
    void drop_held();
    static gboolean on_pass_end(gpointer data) noexcept;
    static void settle(Started* started) noexcept;
    static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) noexcept;
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                    gpointer data) noexcept;

    // Navigation, documents and permissions (navigation.cpp).
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) noexcept;
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept;
    static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                  gpointer data) noexcept;

    // The engine's processes (failures.cpp).
    static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                              gpointer data) noexcept;

    // The engine's context menu (settings.cpp).
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) noexcept;

    HooksRef hooks_;
    std::shared_ptr<Loop> loop_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool alive_ = true;
    GSource* pass_end_ = nullptr;
    // The pass of the loop in which the last answer went at once.
    guint64 answered_in_ = ~guint64{0};
    std::string held_;
    std::size_t held_count_ = 0;
};

} // namespace platform::gtk::webkit
