#include "detail/gdbus.hpp"

#include <climits>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace rerud::desktop::detail {
namespace {

std::size_t align(std::size_t offset, std::size_t to) { return (offset + to - 1) / to * to; }

// Alignment and, for a fixed-size basic type, the size of a value in the bus encoding (0 for
// the types whose length varies).
std::pair<std::size_t, std::size_t> wire_layout(char type) {
    switch (type) {
        case 'y': return {1, 1};
        case 'n': case 'q': return {2, 2};
        case 'b': case 'i': case 'u': case 'h': return {4, 4};
        case 'x': case 't': case 'd': return {8, 8};
        case 's': case 'o': case 'a': return {4, 0};
        case 'g': case 'v': return {1, 0};
        default: return {8, 0};  // structures and dictionary entries
    }
}

// Moves `offset` past `value` written there in the bus encoding; false as soon as an array or
// the whole passes its limit, so that an oversized value is not walked to its end.
bool wire_end(GVariant* value, std::size_t& offset) {
    const char* type = g_variant_get_type_string(value);
    const auto [alignment, size] = wire_layout(type[0]);
    offset = align(offset, alignment);
    switch (type[0]) {
        case 's': case 'o': case 'g': {
            gsize length = 0;
            g_variant_get_string(value, &length);
            offset += (type[0] == 'g' ? 1 : 4) + length + 1;
            break;
        }
        case 'v': {
            Variant inner = take(g_variant_get_variant(value));
            offset += std::strlen(g_variant_get_type_string(inner.get())) + 2;
            if (!wire_end(inner.get(), offset)) return false;
            break;
        }
        case 'a': {
            offset += 4;
            const auto [element_alignment, element_size] = wire_layout(type[1]);
            offset = align(offset, element_alignment);
            const std::size_t start = offset;
            const gsize count = g_variant_n_children(value);
            if (element_size != 0) {
                offset += count * element_size;
            } else {
                for (gsize i = 0; i < count && offset - start <= kMaxBusArray; ++i) {
                    Variant child = take(g_variant_get_child_value(value, i));
                    if (!wire_end(child.get(), offset)) return false;
                }
            }
            if (offset - start > kMaxBusArray) return false;
            break;
        }
        case '(': case '{': {
            const gsize count = g_variant_n_children(value);
            for (gsize i = 0; i < count; ++i) {
                Variant child = take(g_variant_get_child_value(value, i));
                if (!wire_end(child.get(), offset)) return false;
            }
            break;
        }
        default: offset += size; break;
    }
    return offset <= kMaxBusBody;
}

}  // namespace

bool fits_message(GVariant* body) {
    std::size_t offset = 0;
    return wire_end(body, offset);
}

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
    if (params && !fits_message(params.get()))
        return base::unexpected(BusError::library(fmt::format("the signal {} is too large for the bus", name)));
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
