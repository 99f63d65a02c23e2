#include "detail/served.hpp"

#include <array>
#include <cstring>

#include "detail/gdbus.hpp"

namespace rerud::desktop::detail {
namespace {

struct GuardedInterface {
    const char* path;
    const char* interface;
    std::vector<std::string_view> properties;
    // Empty: a call of an unknown method is left to GDBus.
    std::vector<std::string_view> methods;
};

// Never destroyed: GDBus's worker thread runs the guard for every message of the connection, and
// the filter is never removed, so a message arriving while the process exits still reads it.
const std::array<GuardedInterface, 2>& guarded() {
    static const auto* const table = new std::array<GuardedInterface, 2>{{
        {"/StatusNotifierItem",
         "org.kde.StatusNotifierItem",
         {"AttentionIconName", "AttentionIconPixmap", "AttentionMovieName", "Category", "IconName", "IconPixmap",
          "IconThemePath", "Id", "ItemIsMenu", "Menu", "OverlayIconName", "OverlayIconPixmap", "Status", "Title",
          "ToolTip", "WindowId", "XAyatanaLabel", "XAyatanaLabelGuide", "XAyatanaOrderingIndex"},
         {"Activate", "SecondaryActivate", "ContextMenu", "Scroll", "ProvideXdgActivationToken"}},
        {"/MenuBar", "com.canonical.dbusmenu", {"IconThemePath", "Status", "TextDirection", "Version"}, {}},
    }};
    return *table;
}

std::string unknown_property_text(std::string_view name) { return "Unknown property '" + std::string(name) + "'"; }

bool listed(const std::vector<std::string_view>& names, const char* name) {
    for (const auto n : names)
        if (n == name) return true;
    return false;
}

// Answers `message` with the error and drops it.
GDBusMessage* refuse(GDBusConnection* connection, GDBusMessage* message, const char* error, const std::string& text) {
    Object<GDBusMessage> reply(g_dbus_message_new_method_error_literal(message, error, text.c_str()));
    g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(message);
    return nullptr;
}

// A method of a guarded interface that it does not have is answered with the item's own text.
GDBusMessage* method_guard(GDBusConnection* connection, GDBusMessage* message, const char* path,
                           const char* interface, const char* member) {
    for (const auto& g : guarded()) {
        if (g.methods.empty() || std::strcmp(path, g.path) != 0 || std::strcmp(interface, g.interface) != 0) continue;
        if (listed(g.methods, member)) return message;
        return refuse(connection, message, "org.freedesktop.DBus.Error.UnknownMethod",
                      "Unknown method '" + std::string(member) + "'");
    }
    return message;
}

// Runs on GDBus's worker thread for every message of the connection.
GDBusMessage* property_guard(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    const char* path = g_dbus_message_get_path(message);
    if (!interface || !member || !path) return message;
    if (std::strcmp(interface, "org.freedesktop.DBus.Properties") != 0)
        return method_guard(connection, message, path, interface, member);
    const bool is_get = std::strcmp(member, "Get") == 0;
    const bool is_set = std::strcmp(member, "Set") == 0;
    if (!is_get && !is_set) return message;
    GVariant* body = g_dbus_message_get_body(message);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE(is_get ? "(ss)" : "(ssv)"))) return message;
    const gchar* target = nullptr;
    const gchar* name = nullptr;
    g_variant_get_child(body, 0, "&s", &target);
    g_variant_get_child(body, 1, "&s", &name);
    for (const auto& g : guarded()) {
        if (std::strcmp(path, g.path) != 0 || std::strcmp(target, g.interface) != 0) continue;
        if (is_get && listed(g.properties, name)) return message;
        return refuse(connection, message, "org.freedesktop.DBus.Error.UnknownProperty", unknown_property_text(name));
    }
    return message;
}

}  // namespace

GDBusNodeInfo* node_from_xml(const char* xml) {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
    g_assert_no_error(error);
    return node;
}

base::expected<unsigned, BusError> serve_raw(BusConnection& bus, const char* path, GDBusInterfaceInfo* interface,
                                             const GDBusInterfaceVTable* vtable, void* data, GDestroyNotify free_data) {
    unsigned id = 0;
    GError* error = nullptr;
    bus.run([&] { id = g_dbus_connection_register_object(bus.get(), path, interface, vtable, data, free_data, &error); });
    if (id == 0) {
        // GDBus keeps nothing of a refused registration.
        free_data(data);
        return base::unexpected(take_error(error));
    }
    return id;
}

void guard_properties(BusConnection& bus) {
    g_dbus_connection_add_filter(bus.get(), property_guard, nullptr, nullptr);
}

}  // namespace rerud::desktop::detail
