// quenvale-settings-portal SCHEME: a stand-in for the desktop portal's Settings interface on a
// private session bus. It owns the portal's name and answers the colour scheme (0 no preference,
// 1 dark, 2 light); each line on its standard input ("dark", "light", "none") changes the scheme
// and announces it with SettingChanged, as the portal does when the user changes it. Prints
// "ready" once it owns the name.

#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Two sources on one main loop share the current scheme: D-Bus calls read it, while lines on
// standard input replace it and broadcast the new value. GDBus checks incoming calls against this
// XML before handing them over, so the call handler can unpack two strings without testing the
// types itself.
constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";

// Both callbacks run on the main loop's thread, so the value needs no lock.
guint32 scheme = 0;
GDBusConnection* bus = nullptr;

// The match is exact and anything else falls to 0, so "none", an empty line and "Dark" all mean no
// preference.
guint32 scheme_of(const std::string& word) {
    if (word == "dark") return 1;
    if (word == "light") return 2;
    return 0;
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) noexcept {
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    // The & in the format borrows the strings from the parameters, so they are not freed here.
    g_variant_get(parameters, "(&s&s)", &space, &key);
    if (std::strcmp(space, "org.freedesktop.appearance") != 0 ||
        std::strcmp(key, "color-scheme") != 0) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
        return;
    }
    // The new value is floating and each wrapper takes it over, so nothing is unreferenced here.
    // With scheme 1, ReadOne answers (<uint32 1>,) and Read answers (<<uint32 1>>,).
    GVariant* value = g_variant_new_uint32(scheme);
    // Read, the older method, wraps the value in one more variant.
    if (std::strcmp(method, "Read") == 0) value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) noexcept {
    gchar* line = nullptr;
    gsize length = 0;
    // At end of input the watch removes itself, since a closed pipe stays ready and would call
    // this again without pause. Calls are still answered with the last scheme.
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_free(line);
        return G_SOURCE_REMOVE;
    }
    std::string word(line);
    g_free(line);
    while (!word.empty() && (word.back() == '\n' || word.back() == '\r'))
        word.pop_back();
    // Stored before the signal goes out, so a client that reads the setting on hearing it gets the
    // new value.
    scheme = scheme_of(word);
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
    // Emitting only queues the signal; flushing first means it has left this process by the time
    // the "scheme" line is printed.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    std::printf("scheme %u\n", scheme);
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quenvale-settings-portal dark|light|none\n");
        return 2;
    }
    scheme = scheme_of(argv[1]);
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                      &vtable, nullptr, nullptr, nullptr);
    // The name is requested after the object is registered, so a client that sees the name appear
    // finds the object there to answer.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "cannot own the portal's name: %s\n", error->message);
        return 1;
    }
    g_variant_unref(reply);
    GIOChannel* input = g_io_channel_unix_new(0);
    // G_IO_HUP is watched too, so that a closed input also reaches on_input.
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
