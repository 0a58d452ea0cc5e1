// The view's settings and its context menu: what the engine allows a page that is the program's
// editor, not a site.

#include "binding.h"

#include <vector>

namespace platform::gtk::webkit {

void apply_settings(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_caret_browsing(settings, FALSE);
}

gboolean WebView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) noexcept {
    // The page is an application, not a web site: no going back, forward or reloading it.
    std::vector<WebKitContextMenuItem*> drop;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            drop.push_back(item);
            break;
        default:
            break;
        }
    }
    for (WebKitContextMenuItem* item : drop)
        webkit_context_menu_remove(menu, item);
    return FALSE;
}

} // namespace platform::gtk::webkit
