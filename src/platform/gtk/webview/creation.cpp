// The web view: WebKitGTK with the web context (its data folders, sandbox and extension), the
// view in the window, and the registrations of each concern's files.

#include "../webext/ipc_protocol.h"
#include "binding.h"

#include <memory>
#include <utility>

namespace platform::gtk {

namespace webkit {

HooksRef* hold(const HooksRef& hooks) {
    return new HooksRef(hooks);
}
void release(gpointer data) noexcept {
    delete static_cast<HooksRef*>(data);
}
void release_closure(gpointer data, GClosure*) noexcept {
    release(data);
}
Hooks& hooks_of(gpointer data) {
    return **static_cast<HooksRef*>(data);
}

std::string text_or_empty(const char* s) {
    return s ? std::string(s) : std::string();
}

namespace {

void on_initialize_extensions(WebKitWebContext* context, gpointer data) noexcept {
    webkit_web_context_set_web_extensions_directory(context, hooks_of(data).extension_dir.c_str());
}

} // namespace

WebView::WebView(Window& window, WebViewConfig config, const std::string& extension_dir,
                 std::shared_ptr<Loop> loop)
    : hooks_(std::make_shared<Hooks>(Hooks{std::move(config), extension_dir, loop})),
      loop_(std::move(loop)),
      scripts_(*this, hooks_->config.on_drained, hooks_->config.on_unanswered) {
    const WebViewConfig& c = hooks_->config;
    const std::string data_dir = c.data_dir.string();
    const std::string cache_dir = (c.data_dir / "Cache").string();
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The page's web process runs in the engine's sandbox (its own mount, process and user
    // namespaces, the file system read-only and mostly hidden), so a page that breaks out of
    // the engine still cannot reach the user's files. Set before the first web process starts.
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    // The one folder of ours the web process must read: the extension that gives the page
    // its channel to the host.
    webkit_web_context_add_path_to_sandbox(context_, hooks_->extension_dir.c_str(), TRUE);

    g_signal_connect_data(context_, "initialize-web-extensions",
                          G_CALLBACK(on_initialize_extensions), hold(hooks_), release_closure,
                          GConnectFlags{});
    listen_downloads(context_, hooks_);
    serve_protocol(context_, hooks_);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(c.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_ref_sink(view_);

    apply_settings(view_);
    set_background(c.background);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsive), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    take_file_drops(GTK_WIDGET(view_), loop_);

    start_passes();

    // The load starts before the view is put in the window and shown, so that the web
    // process starts while GTK realises the view.
    webkit_web_view_load_uri(view_, c.start_url.c_str());
    gtk_box_pack_end(window.box(), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

WebView::~WebView() {
    if (hung_) g_source_remove(hung_);
    g_source_destroy(pass_end_);
    g_source_unref(pass_end_);
    g_signal_handlers_disconnect_by_data(view_, this);
    unconfirmed_->release();
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
    g_object_unref(context_);
}

void WebView::set_background(Rgba c) {
    GdkRGBA colour{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(view_, &colour);
}

} // namespace webkit

namespace fs = std::filesystem;

Result<std::unique_ptr<platform::WebView>> make_webview(Window& window, WebViewConfig config,
                                                        const std::string& extension_dir,
                                                        std::shared_ptr<Loop> loop) {
    // Without the extension the page has no message channel and the program could do nothing.
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(extension_dir) / ipc::extension_file, ec)) {
        return failure("its component " + std::string(ipc::extension_file) + " is missing from " +
                       extension_dir);
    }
    // The engine takes only absolute paths into its sandbox.
    const fs::path absolute = fs::absolute(extension_dir, ec);
    if (ec) {
        return failure("its component folder " + extension_dir +
                       " cannot be found: " + ec.message());
    }
    return std::make_unique<webkit::WebView>(window, std::move(config), absolute.string(),
                                             std::move(loop));
}

} // namespace platform::gtk
