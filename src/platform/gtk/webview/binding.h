#pragma once
// The pieces of the WebKitGTK web view shared between its files: what the engine's callbacks
// need, the view itself, and each concern's registration with the engine.

#include "../../script_queue.h"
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
};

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

class WebView final : public platform::WebView, private ScriptEngine {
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
    // The host's scripts, handed to the engine by the script queue (messages.cpp).
    void start_passes();
    bool run(const std::string& script, Ticket ticket) override;
    bool send(Batch batch, Ticket ticket) override;
    void wake_after_pass() override;
    bool tells_passes() const override { return true; }
    bool answers_as_data() const override { return true; }
    void refused() override;
    void send_answers(GVariant* body, std::uint64_t confirm);
    static gboolean on_pass_end(gpointer data) noexcept;
    static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) noexcept;
    static void on_answers_taken(GObject* source, GAsyncResult* result, gpointer data) noexcept;
    // The page's messages (messages.cpp).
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
    static void on_responsive(WebKitWebView* view, GParamSpec*, gpointer data) noexcept;
    static gboolean on_still_hung(gpointer data) noexcept;

    // The engine's context menu (settings.cpp).
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) noexcept;

    HooksRef hooks_;
    std::shared_ptr<Loop> loop_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // Ends the passes of the loop for the script queue once it holds answers.
    GSource* pass_end_ = nullptr;
    // The batches of answers the extension has not yet said the page has had, shared with the
    // replies still to come (messages.cpp).
    std::shared_ptr<Unconfirmed> unconfirmed_ = std::make_shared<Unconfirmed>();
    ScriptQueue scripts_;
    // The wait before a web process that stopped answering is ended (failures.cpp).
    guint hung_ = 0;
};

} // namespace platform::gtk::webkit
