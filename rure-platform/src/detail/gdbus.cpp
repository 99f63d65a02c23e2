#include "detail/gdbus.hpp"

namespace rure::platform::detail::gdbus {
namespace {

struct OpenState {
    GDBusConnection* connection = nullptr;
    GError* error = nullptr;
    bool done = false;
};

}  // namespace

std::string take_error(GError* error) {
    if (error == nullptr) return "unknown error";
    std::string text = error->message ? error->message : "unknown error";
    g_error_free(error);
    return text;
}

PlatformResult<Object<GDBusConnection>> open_bus(GBusType bus, std::chrono::milliseconds timeout,
                                                 GMainContext* given) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(bus, nullptr, &error);
    if (address == nullptr) return rerud::base::unexpected(PlatformError::dbus(take_error(error)));

    // The connection is made asynchronously on a context of its own so that the wait can end
    // at the deadline.
    Context context(given ? g_main_context_ref(given) : g_main_context_new());
    g_main_context_push_thread_default(context.get());
    Object<GCancellable> cancellable(g_cancellable_new());
    OpenState state;
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(),
        +[](GObject*, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<OpenState*>(data);
            s->connection = g_dbus_connection_new_for_address_finish(result, &s->error);
            s->done = true;
        },
        &state);
    g_free(address);
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(
        timer,
        +[](gpointer c) -> gboolean {
            g_cancellable_cancel(G_CANCELLABLE(c));
            return G_SOURCE_REMOVE;
        },
        cancellable.get(), nullptr);
    g_source_attach(timer, context.get());
    while (!state.done) g_main_context_iteration(context.get(), TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_pop_thread_default(context.get());
    if (state.connection == nullptr) {
        if (state.error != nullptr && g_error_matches(state.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(state.error);
            return rerud::base::unexpected(PlatformError::dbus(
                "the bus did not answer within " + std::to_string(timeout.count()) + " ms"));
        }
        return rerud::base::unexpected(PlatformError::dbus(take_error(state.error)));
    }
    // A connection of our own must not end the process when the bus goes away.
    g_dbus_connection_set_exit_on_close(state.connection, FALSE);
    return Object<GDBusConnection>(state.connection);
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
