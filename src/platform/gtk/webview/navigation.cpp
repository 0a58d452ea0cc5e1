// Where the page may go: the navigation policy, a new document replacing the old one, and the
// permissions the page asks for.

#include "binding.h"

namespace platform::gtk::webkit {

gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) noexcept {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE; // the engine's own rules
    auto* self = static_cast<WebView*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    bool allow = false;
    try {
        allow = self->hooks_->config.allow_navigation(
            text_or_empty(webkit_uri_request_get_uri(request)));
    } catch (const std::exception&) {
        allow = false;
    }
    if (allow)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

void WebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
    auto* self = static_cast<WebView*>(data);
    if (event == WEBKIT_LOAD_STARTED) self->scripts_.set_open(true);
    // Committed: the new document replaced the old one, which can no longer answer.
    if (event == WEBKIT_LOAD_COMMITTED) {
        self->scripts_.set_open(true);
        self->scripts_.drop_held();
        self->loop_->post(events::PageReset{});
    }
}

gboolean WebView::on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                gpointer data) noexcept {
    if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
    // The request does not say which frame asked; it is judged by the document in the main
    // frame. Refusals are left to the engine's default, which denies.
    bool allow = false;
    try {
        allow = static_cast<WebView*>(data)->hooks_->config.allow_clipboard_read(
            text_or_empty(webkit_web_view_get_uri(view)));
    } catch (const std::exception&) {
        allow = false;
    }
    if (!allow) return FALSE;
    webkit_permission_request_allow(request);
    return TRUE;
}

} // namespace platform::gtk::webkit
