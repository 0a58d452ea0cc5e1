// The colour scheme through the desktop portal's Settings interface, or GSettings where no portal
// runs. The portal is the desktop-neutral source (GNOME, KDE and others answer it); the GNOME
// setting stays the answer on desktops that run no portal.

#include "scheme.h"

#include <gio/gio.h>

#include <cstring>

namespace platform::gtk {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* interface_schema = "org.gnome.desktop.interface";

// The portal's value: 1 prefers dark, 2 prefers light, 0 states no preference (light).
std::optional<bool> portal_value(GVariant* value) {
    // Older portals wrap the value in a second variant.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<bool> dark;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) dark = g_variant_get_uint32(inner) == 1;
    g_variant_unref(inner);
    return dark;
}

GDBusConnection* session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // No session bus: there is no portal to ask, which is an answer, not a failure.
    if (error) g_error_free(error);
    return bus;
}

std::optional<bool> ask_portal(GDBusConnection* bus) {
    // A portal that does not run is not started for this question: the desktops that have one
    // start it with the session, and the question must not hold up the window.
    const char* methods[] = {"ReadOne", "Read"};
    for (const char* method : methods) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus, portal_name, portal_path, settings_interface, method,
                                        g_variant_new("(ss)", appearance, "color-scheme"), nullptr,
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
        if (!reply) {
            // ReadOne is the newer method; a portal without it still has Read. Any other error
            // (no portal, no such setting) means the portal cannot tell.
            const bool unknown_method =
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
            g_error_free(error);
            if (unknown_method) continue;
            return std::nullopt;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::optional<bool> dark = portal_value(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        return dark;
    }
    return std::nullopt;
}

// The GNOME setting, when its schema is installed and has the key.
GSettings* interface_settings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, interface_schema, TRUE);
    if (!schema) return nullptr;
    const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
    g_settings_schema_unref(schema);
    return has_key ? g_settings_new(interface_schema) : nullptr;
}

bool settings_dark(GSettings* settings) {
    gchar* scheme = g_settings_get_string(settings, "color-scheme");
    const bool dark = scheme && std::strcmp(scheme, "prefer-dark") == 0;
    g_free(scheme);
    return dark;
}

class PortalWatch final : public SchemeWatch {
  public:
    PortalWatch(GDBusConnection* bus, std::function<void(bool)> changed)
        : bus_(bus), changed_(std::move(changed)) {
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, portal_name, settings_interface, "SettingChanged", portal_path, appearance,
            G_DBUS_SIGNAL_FLAGS_NONE, &PortalWatch::on_signal, this, nullptr);
    }
    ~PortalWatch() override {
        g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_object_unref(bus_);
    }

  private:
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer self) noexcept {
        const gchar* space = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
        g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
        std::optional<bool> dark;
        if (std::strcmp(space, appearance) == 0 && std::strcmp(key, "color-scheme") == 0)
            dark = portal_value(value);
        g_variant_unref(value);
        if (dark) static_cast<PortalWatch*>(self)->changed_(*dark);
    }

    GDBusConnection* bus_;
    std::function<void(bool)> changed_;
    guint subscription_ = 0;
};

class SettingsWatch final : public SchemeWatch {
  public:
    SettingsWatch(GSettings* settings, std::function<void(bool)> changed)
        : settings_(settings), changed_(std::move(changed)) {
        handler_ = g_signal_connect(settings_, "changed::color-scheme",
                                    G_CALLBACK(&SettingsWatch::on_changed), this);
        // GSettings reports changes only of keys that were read since the object was made.
        (void)settings_dark(settings_);
    }
    ~SettingsWatch() override {
        g_signal_handler_disconnect(settings_, handler_);
        g_object_unref(settings_);
    }

  private:
    static void on_changed(GSettings* settings, const gchar*, gpointer self) noexcept {
        static_cast<SettingsWatch*>(self)->changed_(settings_dark(settings));
    }

    GSettings* settings_;
    std::function<void(bool)> changed_;
    gulong handler_ = 0;
};

} // namespace

std::optional<bool> desktop_prefers_dark() {
    if (GDBusConnection* bus = session_bus()) {
        std::optional<bool> dark = ask_portal(bus);
        g_object_unref(bus);
        if (dark) return dark;
    }
    GSettings* settings = interface_settings();
    if (!settings) return std::nullopt;
    const bool dark = settings_dark(settings);
    g_object_unref(settings);
    return dark;
}

FollowedScheme follow_desktop_scheme(std::function<void(bool dark)> changed) {
    if (GDBusConnection* bus = session_bus()) {
        if (std::optional<bool> dark = ask_portal(bus))
            return {std::make_unique<PortalWatch>(bus, std::move(changed)), dark};
        g_object_unref(bus);
    }
    GSettings* settings = interface_settings();
    if (!settings) return {};
    auto watch = std::make_unique<SettingsWatch>(settings, std::move(changed));
    const bool dark = settings_dark(settings);
    return {std::move(watch), dark};
}

} // namespace platform::gtk
