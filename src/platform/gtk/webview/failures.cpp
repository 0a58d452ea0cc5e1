// The engine's processes failing: the page's web process gone, or hung, and the page loaded again
// in a new one.

#include "binding.h"

#include <utility>

namespace platform::gtk::webkit {

namespace {

// How long the web process may stay unresponsive, once the engine has said so, before it is ended
// and the page loaded again. The engine says so once the process has left one of the view's
// messages unanswered for a few seconds, and a page may be busy that long with real work (a large
// scene opening on a loaded machine); a process that is hung stays so.
constexpr guint hung_grace_seconds = 10;

void tell(Hooks& hooks) noexcept {
    try {
        if (hooks.config.on_engine_failed)
            hooks.config.on_engine_failed({events::EngineFailed::What::page_reloaded, {}});
    } catch (const std::exception&) {
        // Only a post into the loop: the page loads again either way.
    }
}

} // namespace

void WebView::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer data) noexcept {
    // Until a new document loads there is nothing to run scripts in.
    auto* self = static_cast<WebView*>(data);
    self->scripts_.set_open(false);
    self->scripts_.drop_held();
    // Nothing will tell of the batches it was sent any more.
    self->unconfirmed_->release();
    // Ended by the program itself: whoever ended it says what comes next.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // Crashed, or ended by the engine for its memory: a new web process loads the page again,
    // and the page restores the work it kept. Left as it is, the view keeps its last frame and
    // answers nothing.
    webkit_web_view_reload(view);
    tell(*self->hooks_);
}

void WebView::on_responsive(WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
    auto* self = static_cast<WebView*>(data);
    if (webkit_web_view_get_is_web_process_responsive(view)) {
        if (self->hung_) g_source_remove(std::exchange(self->hung_, 0));
        return;
    }
    if (!self->hung_)
        self->hung_ = g_timeout_add_seconds(hung_grace_seconds, on_still_hung, self);
}

gboolean WebView::on_still_hung(gpointer data) noexcept {
    auto* self = static_cast<WebView*>(data);
    self->hung_ = 0;
    if (webkit_web_view_get_is_web_process_responsive(self->view_)) return G_SOURCE_REMOVE;
    // Hung for good: as for a process that crashed, the page is loaded again in a new web
    // process and restores the work it kept. The hung one is ended first (its end is then the
    // program's own, and the handler above leaves the rest to this one).
    self->scripts_.set_open(false);
    self->scripts_.drop_held();
    // Nothing will tell of the batches it was sent any more.
    self->unconfirmed_->release();
    webkit_web_view_terminate_web_process(self->view_);
    webkit_web_view_reload(self->view_);
    tell(*self->hooks_);
    return G_SOURCE_REMOVE;
}

} // namespace platform::gtk::webkit
