// Files dropped on the page from other programs (a file manager, the desktop) go to the core,
// which opens them as it opens any file. The engine would otherwise hand them to the page as a
// browser does, where a dropped file either means nothing or starts a navigation to it.

#include "parts.h"

namespace platform::gtk {

namespace {

struct Drops {
    std::shared_ptr<Loop> loop;
    // The drag this code has taken from the engine, from its first motion to its data.
    GdkDragContext* taken = nullptr;
};

GdkAtom uri_list() {
    return gdk_atom_intern_static_string("text/uri-list");
}

// A drag from another program that offers a list of addresses. Drags that start inside the page
// (its own drag and drop) have a source widget in this process and stay the engine's.
bool is_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context)) return false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
    return false;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                   gpointer data) noexcept {
    auto* drops = static_cast<Drops*>(data);
    if (context != drops->taken && !is_file_drag(context)) return FALSE;
    drops->taken = context;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE; // the engine never sees this drag
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) noexcept {
    // GTK also says "leave" just before the drop; the drag stays taken until its data arrives.
    if (context == static_cast<Drops*>(data)->taken)
        g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                 gpointer data) noexcept {
    if (context != static_cast<Drops*>(data)->taken) return FALSE;
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
             guint, guint time, gpointer data) noexcept {
    auto* drops = static_cast<Drops*>(data);
    if (context != drops->taken) return;
    drops->taken = nullptr;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    events::Dropped dropped;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        // Addresses that name no local file (a web link, say) are passed over.
        for (gchar** uri = uris; *uri; ++uri) {
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                dropped.paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    const bool any = !dropped.paths.empty();
    gtk_drag_finish(context, any, FALSE, time);
    if (any) drops->loop->post(std::move(dropped));
}

} // namespace

void take_file_drops(GtkWidget* view, std::shared_ptr<Loop> loop) {
    auto* drops = new Drops{std::move(loop)};
    // The handlers run before the engine's own (its class handlers run last), so they can take
    // a drag before the engine sees it.
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), drops);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), drops);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), drops);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), drops);
    g_object_set_data_full(G_OBJECT(view), "quenvale-drops", drops,
                           [](gpointer p) noexcept { delete static_cast<Drops*>(p); });
}

} // namespace platform::gtk
