#include "detail/gdbus.hpp"

#include <climits>

#include <fmt/format.h>

namespace rerud::desktop::detail {

GVariant* string_variant(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
        text.find('\0') == std::string_view::npos)
        return g_variant_new_take_string(g_strndup(text.data(), text.size()));
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    return g_variant_new_take_string(valid);
}

BusError take_error(GError* error) {
    if (error == nullptr) return BusError::library("unknown error");
    std::string name;
    if (error->domain == G_DBUS_ERROR) {
        if (gchar* encoded = g_dbus_error_encode_gerror(error)) {
            name = encoded;
            g_free(encoded);
        }
    }
    g_dbus_error_strip_remote_error(error);
    std::string message = error->message ? error->message : "unknown error";
    g_error_free(error);
    return BusError::library(std::move(message), std::move(name));
}

BusError error_reply(GDBusMessage* reply) {
    const gchar* name = g_dbus_message_get_error_name(reply);
    std::optional<std::string> description;
    GVariant* body = g_dbus_message_get_body(reply);
    if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(body) > 0) {
        Variant first(g_variant_get_child_value(body, 0));
        if (g_variant_is_of_type(first.get(), G_VARIANT_TYPE_STRING))
            description = std::string(g_variant_get_string(first.get(), nullptr));
    }
    return BusError::reply(name ? name : "", std::move(description));
}

int timeout_ms(std::chrono::milliseconds limit) {
    if (limit.count() <= 0) return 1;
    if (limit.count() >= INT_MAX) return kNoTimeout;
    return static_cast<int>(limit.count());
}

base::expected<Variant, BusError> call(GDBusConnection* connection, const Call& what, GVariant* parameters,
                                       int timeout, GCancellable* cancellable) {
    Variant params = take(parameters);
    if (connection == nullptr) return base::unexpected(BusError::library("the connection is closed"));
    Object<GDBusMessage> message(
        g_dbus_message_new_method_call(what.destination, what.path, what.interface, what.method));
    if (params) g_dbus_message_set_body(message.get(), params.get());
    GError* error = nullptr;
    Object<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_sync(
        connection, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, timeout, nullptr, cancellable, &error));
    if (!reply) return base::unexpected(take_error(error));
    if (g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_ERROR)
        return base::unexpected(error_reply(reply.get()));
    GVariant* body = g_dbus_message_get_body(reply.get());
    return body ? Variant(g_variant_ref(body)) : take(g_variant_new_tuple(nullptr, 0));
}

base::expected<void, BusError> emit(GDBusConnection* connection, const char* path, const char* interface,
                                    const char* name, GVariant* parameters) {
    Variant params = take(parameters);
    if (connection == nullptr) return base::unexpected(BusError::library("the connection is closed"));
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(connection, nullptr, path, interface, name, params.get(), &error))
        return base::unexpected(take_error(error));
    return {};
}

base::expected<Variant, BusError> expect_type(Variant body, const char* type) {
    if (!g_variant_is_of_type(body.get(), G_VARIANT_TYPE(type)))
        return base::unexpected(BusError::library(
            fmt::format("reply of type '{}' where '{}' was expected", g_variant_get_type_string(body.get()), type)));
    return body;
}

}  // namespace rerud::desktop::detail
