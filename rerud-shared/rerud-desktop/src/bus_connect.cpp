#include "rerud/desktop/bus_connect.hpp"

#include "detail/gdbus.hpp"

namespace rerud::desktop {
namespace {

struct OpenState {
    GDBusConnection* connection = nullptr;
    GError* error = nullptr;
    bool done = false;
};

}  // namespace

base::expected<GDBusConnection*, GError*> connect_bus(GBusType bus, GMainContext* context, guint timeout_ms) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(bus, nullptr, &error);
    if (address == nullptr) return base::unexpected(error);
    // The connection is made asynchronously so that the wait can end at the deadline.
    g_main_context_push_thread_default(context);
    detail::Object<GCancellable> cancellable(g_cancellable_new());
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
    GSource* timer = g_timeout_source_new(timeout_ms);
    g_source_set_callback(
        timer,
        +[](gpointer c) -> gboolean {
            g_cancellable_cancel(G_CANCELLABLE(c));
            return G_SOURCE_REMOVE;
        },
        cancellable.get(), nullptr);
    g_source_attach(timer, context);
    while (!state.done) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_pop_thread_default(context);
    if (state.connection == nullptr) {
        if (state.error == nullptr) {
            g_set_error_literal(&state.error, G_IO_ERROR, G_IO_ERROR_FAILED, "unknown error");
        }
        return base::unexpected(state.error);
    }
    // A connection of our own must not end the process when the bus goes away.
    g_dbus_connection_set_exit_on_close(state.connection, FALSE);
    return state.connection;
}

void keep_process_past_session_bus() {
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            // Never let go of: GIO keeps the shared connection only while someone holds it, and a
            // new one would end the process again.
            GDBusConnection* shared = g_bus_get_finish(result, &error);
            if (shared == nullptr) {
                g_clear_error(&error);
                return;
            }
            g_dbus_connection_set_exit_on_close(shared, FALSE);
        },
        nullptr);
}

}  // namespace rerud::desktop
