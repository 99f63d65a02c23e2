#include "detail/gdbus.hpp"

#include <rerud/desktop/bus_connect.hpp>

namespace rure::platform::detail::gdbus {

std::string take_error(GError* error) {
    if (error == nullptr) return "unknown error";
    std::string text = error->message ? error->message : "unknown error";
    g_error_free(error);
    return text;
}

PlatformResult<Object<GDBusConnection>> open_bus(GBusType bus, std::chrono::milliseconds timeout,
                                                 GMainContext* given) {
    Context context(given ? g_main_context_ref(given) : g_main_context_new());
    auto connection = rerud::desktop::connect_bus(bus, context.get(), static_cast<guint>(timeout.count()));
    if (!connection) {
        GError* error = connection.error();
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return rerud::base::unexpected(PlatformError::dbus(
                "the bus did not answer within " + std::to_string(timeout.count()) + " ms"));
        }
        return rerud::base::unexpected(PlatformError::dbus(take_error(error)));
    }
    return Object<GDBusConnection>(*connection);
}

PlatformResult<Variant> call(GDBusConnection* connection, const char* destination, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             const char* reply_type, std::chrono::milliseconds timeout) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, destination, path, interface, method, parameters,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(timeout.count()), nullptr, &error);
    if (reply == nullptr) return rerud::base::unexpected(PlatformError::dbus(take_error(error)));
    return Variant(reply);
}

}  // namespace rure::platform::detail::gdbus
