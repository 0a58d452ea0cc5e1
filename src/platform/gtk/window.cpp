// The main window.

#include "parts.h"

namespace platform::gtk {

namespace {
GtkWindow* the_main_window = nullptr;
}

GtkWindow* main_window() {
    return the_main_window;
}
void set_main_window(GtkWindow* window) {
    the_main_window = window;
}

void use_program_icon() {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (auto program = platform::sys().program_path();
        theme && program && program->has_parent_path())
        gtk_icon_theme_append_search_path(theme,
                                          (program->parent_path() / "share" / "icons").c_str());
    // Without the icon, GTK's own default stays rather than a "missing image" sign.
    if (theme && gtk_icon_theme_has_icon(theme, program_icon))
        gtk_window_set_default_icon_name(program_icon);
}

void apply_theme(Theme theme) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return; // no display: nothing is drawn anyway
    // Setting the variant makes GTK load the whole theme again, even when the value stays the
    // same, which takes tens of milliseconds: it is only set when it changes.
    const gboolean dark = theme == Theme::dark ? TRUE : FALSE;
    gboolean current = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
    if ((current != FALSE) == (dark != FALSE)) return;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

Window::Window(const WindowSpec& spec, std::shared_ptr<Loop> loop,
               std::shared_ptr<MenuCallback> menu)
    : theme_(spec.theme), loop_(std::move(loop)), menu_(std::move(menu)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
    // GTK sizes windows in logical pixels; the display's scale factor applies on top.
    gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    gtk_widget_show(box_);
    set_main_window(GTK_WINDOW(window_));
}

void Window::show() {
    // GTK reads its theme as the first widget is made, in the light variant; a dark one is read
    // anew, which takes about 15 ms here: that is done now, before the window is first drawn.
    apply_theme(theme_);
    gtk_widget_show(window_);
}

Window::~Window() {
    if (main_window() == GTK_WINDOW(window_)) set_main_window(nullptr);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept {
    // The window stays open: only App decides to quit, and the loop then ends.
    static_cast<Window*>(self)->loop_->post(events::CloseRequested{});
    return TRUE;
}

void Window::set_title(const std::string& utf8) {
    gtk_window_set_title(GTK_WINDOW(window_), utf8.c_str());
}

void Window::set_theme(Theme theme) {
    theme_ = theme;
    apply_theme(theme);
}

std::unique_ptr<platform::MenuBar> Window::make_menu_bar(const MenuNode& bar) {
    return gtk::make_menu_bar(GTK_BOX(box_), bar, menu_);
}

} // namespace platform::gtk
