// quenvale-drag-source X Y URI…: a small window at (X, Y) whose face can be dragged, as a file
// manager's file can, carrying the addresses as a text/uri-list. A test presses the mouse on it
// and moves it to the program's window with xdotool, so the drop goes through the desktop's
// own drag-and-drop protocol. Prints "drag-end" or "drag-failed" when the drag is over.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> uris;

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
            gpointer) noexcept {
    std::vector<gchar*> list;
    for (auto& u : uris)
        list.push_back(u.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(selection, list.data());
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) noexcept {
    std::printf("drag-failed %d\n", static_cast<int>(result));
    std::fflush(stdout);
    return FALSE;
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) noexcept {
    std::printf("drag-end\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || !gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "usage: quenvale-drag-source X Y URI… (with a display)\n");
        return 2;
    }
    for (int i = 3; i < argc; ++i)
        uris.emplace_back(argv[i]);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
    GtkWidget* face = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(face), gtk_label_new("file"));
    gtk_container_add(GTK_CONTAINER(window), face);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(face, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(face, "drag-data-get", G_CALLBACK(on_get), nullptr);
    g_signal_connect(face, "drag-failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(face, "drag-end", G_CALLBACK(on_end), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    std::printf("shown\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}
