#include "rerud/desktop/appindicator_activation.hpp"

#include <cstring>

#include <rerud/base/log.hpp>

#include "detail/gdbus.hpp"

namespace rerud::desktop::appindicator_activation {
namespace {

struct Record {
    PostActivation post;
    std::string path;
};

bool ascii_alnum(gunichar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string indicator_path(std::string_view indicator_id) {
    std::string path = "/org/ayatana/NotificationItem/";
    const char* p = indicator_id.data();
    const char* end = p + indicator_id.size();
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            path += ascii_alnum(c) ? static_cast<char>(c) : '_';
            ++p;
            continue;
        }
        // One "_" per character: skip the whole UTF-8 sequence, the string's last one included
        // (an invalid byte counts alone).
        const bool valid = g_utf8_get_char_validated(p, end - p) < 0x110000;
        path += '_';
        p = valid ? g_utf8_next_char(p) : p + 1;
    }
    return path;
}

std::optional<std::pair<std::int32_t, std::int32_t>> match_activate(GDBusMessage* message, bool incoming,
                                                                     std::string_view path) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return std::nullopt;
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    const char* object = g_dbus_message_get_path(message);
    if (!interface || std::strcmp(interface, "org.kde.StatusNotifierItem") != 0) return std::nullopt;
    if (!member || std::strcmp(member, "Activate") != 0) return std::nullopt;
    if (!object || path != object) return std::nullopt;
    GVariant* body = g_dbus_message_get_body(message);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(body) < 2)
        return std::nullopt;
    detail::Variant x(g_variant_get_child_value(body, 0));
    detail::Variant y(g_variant_get_child_value(body, 1));
    if (!g_variant_is_of_type(x.get(), G_VARIANT_TYPE_INT32) || !g_variant_is_of_type(y.get(), G_VARIANT_TYPE_INT32))
        return std::nullopt;
    return std::make_pair(g_variant_get_int32(x.get()), g_variant_get_int32(y.get()));
}

GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer record) {
    const auto* r = static_cast<const Record*>(record);
    const auto point = match_activate(message, incoming != FALSE, r->path);
    if (!point) return message;
    if (r->post) r->post(point->first, point->second);
    detail::Object<GDBusMessage> reply(g_dbus_message_new_method_reply(message));
    GError* error = nullptr;
    if (!g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &error)) {
        base::log::get("rerud_desktop::appindicator_activation")
            ->warn("AppIndicator activation reply: {}", detail::take_error(error).text());
    }
    g_object_unref(message);
    return nullptr;
}

Filter& Filter::operator=(Filter&& other) noexcept {
    if (this != &other) {
        remove();
        connection_ = std::exchange(other.connection_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Filter::remove() {
    if (connection_ == nullptr) return;
    if (id_ != 0) g_dbus_connection_remove_filter(connection_, id_);
    g_object_unref(connection_);
    connection_ = nullptr;
    id_ = 0;
}

base::expected<Filter, BusError> install(std::string_view indicator_id, PostActivation post) {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection == nullptr) return base::unexpected(detail::take_error(error));
    auto* record = new Record{std::move(post), indicator_path(indicator_id)};
    const unsigned id = g_dbus_connection_add_filter(connection, on_message, record,
                                                     +[](gpointer p) { delete static_cast<Record*>(p); });
    return Filter(connection, id);
}

}  // namespace rerud::desktop::appindicator_activation
