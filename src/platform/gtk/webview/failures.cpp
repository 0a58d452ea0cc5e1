// The engine's processes failing: the page's web process gone.

#include "binding.h"

namespace platform::gtk::webkit {

void WebView::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                            gpointer data) noexcept {
    // Until a new document loads there is nothing to run scripts in.
    auto* self = static_cast<WebView*>(data);
    self->alive_ = false;
    self->drop_held();
}

} // namespace platform::gtk::webkit
