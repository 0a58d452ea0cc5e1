// The engine's processes failing: the page's web process gone, and the page loaded again in a new
// one.

#include "binding.h"

namespace platform::gtk::webkit {

void WebView::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer data) noexcept {
    // Until a new document loads there is nothing to run scripts in.
    auto* self = static_cast<WebView*>(data);
    self->scripts_.set_open(false);
    self->scripts_.drop_held();
    // Ended by the program itself: whoever ended it says what comes next.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // Crashed, or ended by the engine for its memory: a new web process loads the page again,
    // and the page restores the work it kept. Left as it is, the view keeps its last frame and
    // answers nothing.
    webkit_web_view_reload(view);
    try {
        if (self->hooks_->config.on_engine_failed)
            self->hooks_->config.on_engine_failed({events::EngineFailed::What::page_reloaded, {}});
    } catch (const std::exception&) {
        // Only a post into the loop: the page loads again either way.
    }
}

} // namespace platform::gtk::webkit
