/*
 * Asks NetworkManager over the system D-Bus for the name of the wireless network in use. A lookup
 * goes from the list of active connections to a connection's access point and then to that point's
 * SSID bytes, with one blocking property read for each step. The first connection that gives a
 * non-empty name ends the search. Failures along the way come back as an empty string, so a caller
 * cannot tell them from having no wireless connection. Nothing is kept between calls except the
 * timeout.
 */
#include "wifi/WifiNetworkName.h"

#include <gio/gio.h>

#include <string>
#include <vector>

namespace wifi {

namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// An SSID is at most 32 bytes; a longer value is not one.
constexpr gsize kMaxSSIDBytes = 32;
// Active connections looked at, so a broken daemon cannot keep us asking.
constexpr gsize kMaxActiveConnections = 64;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

class NetworkManagerWifiName final : public WifiNetworkNameSource {
public:
    explicit NetworkManagerWifiName(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

    std::string currentSSID() override {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (!bus) {
            if (error) g_error_free(error);
            return {};
        }
        std::string ssid;
        auto active = property(bus, "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
                               "ActiveConnections");
        if (active && g_variant_is_of_type(active.get(), G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) {
            // With 64 or more connections the loop makes at most 64 * 3 reads, 193 with the list
            // itself, and the timeout applies to each read, not to the whole lookup.
            const gsize count = std::min(g_variant_n_children(active.get()), kMaxActiveConnections);
            for (gsize i = 0; i < count && ssid.empty(); ++i) {
                VariantPtr path(g_variant_get_child_value(active.get(), i));
                ssid = ssidOfConnection(bus, g_variant_get_string(path.get(), nullptr));
            }
        }
        // The bus connection is shared within the process; this gives back only the reference
        // taken above.
        g_object_unref(bus);
        return ssid;
    }

private:
    std::string ssidOfConnection(GDBusConnection* bus, const char* connection) {
        auto type = property(bus, connection, "org.freedesktop.NetworkManager.Connection.Active", "Type");
        if (!type || !g_variant_is_of_type(type.get(), G_VARIANT_TYPE_STRING) ||
            std::string(g_variant_get_string(type.get(), nullptr)) != "802-11-wireless")
            return {};
        // For a wireless connection this is the path of its access point, or "/" when there is
        // none, which the next property read turns away.
        auto point = property(bus, connection, "org.freedesktop.NetworkManager.Connection.Active", "SpecificObject");
        if (!point || !g_variant_is_of_type(point.get(), G_VARIANT_TYPE_OBJECT_PATH)) return {};
        auto ssid = property(bus, g_variant_get_string(point.get(), nullptr),
                             "org.freedesktop.NetworkManager.AccessPoint", "Ssid");
        if (!ssid || !g_variant_is_of_type(ssid.get(), G_VARIANT_TYPE_BYTESTRING)) return {};
        gsize length = 0;
        const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(ssid.get(), &length, 1));
        // A value of 32 bytes passes, one of 33 is refused rather than cut.
        if (!bytes || length > kMaxSSIDBytes) return {};
        // The bytes carry no terminator, so the length must be given.
        std::string text(bytes, length);
        // The name goes into screens and messages as text.
        if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return {};
        return text;
    }

    // Returns null on any failure. The value's type is not checked here, so callers test it before
    // reading.
    VariantPtr property(GDBusConnection* bus, const char* object, const char* interface, const char* name) {
        if (!g_variant_is_object_path(object) || std::string(object) == "/") return nullptr;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, kService, object, kProperties, "Get",
                                                      g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                      static_cast<gint>(m_timeout.count()), nullptr, &error);
        if (!reply) {
            if (error) g_error_free(error);
            return nullptr;
        }
        GVariant* value = nullptr;
        // The value comes with its own reference, so it outlives the reply released next.
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return VariantPtr(value);
    }

    std::chrono::milliseconds m_timeout;
};

} // namespace

std::unique_ptr<WifiNetworkNameSource> makeNetworkManagerWifiName(std::chrono::milliseconds timeout) {
    return std::make_unique<NetworkManagerWifiName>(timeout);
}

} // namespace wifi
