// One program per user session: a second start hands its command line to the copy that runs,
// through GApplication's single-instance mechanism on the session bus. Without a session bus
// every start runs on its own.

#include "parts.h"

#include <gdk/gdkx.h>

namespace platform::gtk {

namespace {

constexpr const char* command_line_action = "command-line";

// Brings the window to the front. Window managers refuse focus to a request without a recent
// time stamp; the X server's own time counts as now.
void present(GtkWindow* window) {
    if (!window) return;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (native && GDK_IS_X11_WINDOW(native))
        gtk_window_present_with_time(window, gdk_x11_get_server_time(native));
    else
        gtk_window_present(window);
}

} // namespace

Instance::Instance(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}

Instance::~Instance() {
    if (app_) g_object_unref(app_);
}

bool Instance::hand_over(const std::string& app_id, const std::vector<std::string>& args) {
    app_ = g_application_new(app_id.c_str(), G_APPLICATION_HANDLES_OPEN);
    GSimpleAction* action = g_simple_action_new(command_line_action, G_VARIANT_TYPE("(asay)"));
    g_signal_connect(action, "activate", G_CALLBACK(&Instance::on_command_line), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
    g_signal_connect(app_, "activate", G_CALLBACK(&Instance::on_activate), this);
    g_signal_connect(app_, "open", G_CALLBACK(&Instance::on_open), this);

    GError* error = nullptr;
    if (!g_application_register(app_, nullptr, &error)) {
        // The name is taken by something that is not a copy of this program, or the bus
        // refused: this copy runs on its own.
        g_error_free(error);
        return false;
    }
    if (!g_application_get_is_remote(app_)) return false;

    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const std::string& arg : args)
        g_variant_builder_add(&list, "s", arg.c_str());
    gchar* folder = g_get_current_dir();
    GVariant* parameter = g_variant_new("(as^ay)", &list, folder);
    g_free(folder);
    // Sent without waiting for an answer; the flush makes sure it has left before this copy
    // ends.
    g_action_group_activate_action(G_ACTION_GROUP(app_), command_line_action, parameter);
    if (GDBusConnection* bus = g_application_get_dbus_connection(app_)) {
        if (!g_dbus_connection_flush_sync(bus, nullptr, &error)) {
            // The message could not be sent: this copy opens a window of its own instead.
            g_error_free(error);
            return false;
        }
    }
    return true;
}

void Instance::on_command_line(GSimpleAction*, GVariant* parameter, gpointer self) noexcept {
    auto* instance = static_cast<Instance*>(self);
    events::CommandLine event;
    GVariantIter* args = nullptr;
    const gchar* folder = nullptr;
    g_variant_get(parameter, "(as^&ay)", &args, &folder);
    const gchar* arg = nullptr;
    while (g_variant_iter_next(args, "&s", &arg))
        event.args.emplace_back(arg);
    g_variant_iter_free(args);
    event.folder = folder ? folder : "";
    present(main_window());
    instance->loop_->post(std::move(event));
}

void Instance::on_activate(GApplication*, gpointer) noexcept {
    // The desktop asks the program to show itself (a launcher of the bus-activated kind).
    present(main_window());
}

void Instance::on_open(GApplication*, gpointer files, gint count, gchar*, gpointer self) noexcept {
    // The desktop hands over files directly: they go the way of a second start's arguments.
    auto* instance = static_cast<Instance*>(self);
    events::CommandLine event{.args = {"quenvale"}, .folder = "/"};
    auto** list = static_cast<GFile**>(files);
    for (gint i = 0; i < count; ++i) {
        gchar* uri = g_file_get_uri(list[i]);
        event.args.emplace_back(uri);
        g_free(uri);
    }
    present(main_window());
    instance->loop_->post(std::move(event));
}

} // namespace platform::gtk
