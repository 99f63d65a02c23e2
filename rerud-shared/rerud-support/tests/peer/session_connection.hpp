// GIO's shared session connection (g_bus_get) for the tests of any library whose code, or whose
// libraries (libsecret, the notifications), use it on a test's private bus (link the CMake target
// rerud-support-test-keyring, or GIO and rerud-support-test-bus). GIO makes that connection on the
// session bus of the moment and keeps it for the process as long as anything holds it; it ends
// the process with SIGTERM once its bus goes away, and a later g_bus_get hands out the same
// connection, closed, when something still holds it then. A test that lets go of it before its
// bus goes leaves the tests after it in the same process a fresh one.
#pragma once

#include <cstdlib>
#include <string>

#include <gio/gio.h>

namespace rerud::support::testing {

// The GUID a bus address names (",guid=…"), as GIO's connections to that bus report it.
inline std::string bus_address_guid(const char* address) {
    const std::string text = address == nullptr ? "" : address;
    const auto at = text.find("guid=");
    if (at == std::string::npos) return {};
    return text.substr(at + 5, text.find(',', at) - at - 5);
}

// The GUID of the bus under GIO's shared session connection, which is made on the session bus
// of the moment when there is none.
inline std::string shared_session_connection_guid() {
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (shared == nullptr) return {};
    std::string guid = g_dbus_connection_get_guid(shared);
    g_object_unref(shared);
    return guid;
}

namespace session_connection_detail {

// Closes GIO's shared session connection, without the SIGTERM of a lost bus, when it is (`on_bus`)
// or is not (!`on_bus`) one to the session bus of the moment, and has GIO forget it.
inline void release_if(bool on_bus) {
    const std::string guid = bus_address_guid(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (shared == nullptr) return;
    const bool ours = !guid.empty() && (guid == g_dbus_connection_get_guid(shared)) == on_bus;
    if (ours) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_dbus_connection_close_sync(shared, nullptr, nullptr);
    }
    // The signal of the close holds the connection until the default context has handed it out.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // A call a library gave up on may still hold the connection (libsecret runs each call in a
    // main context of its own, which nothing turns once the call returned): GIO would hand it
    // out, closed, as the shared one to every later use. Disposed, it is forgotten.
    if (ours) g_object_run_dispose(G_OBJECT(shared));
    g_object_unref(shared);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace session_connection_detail

// Lets go of GIO's shared session connection when it is one to the session bus of the moment (a
// test's private bus, about to go): the next use makes a new one. Call it while that bus still
// runs, after the libraries that hold the connection dropped their own objects on it (libsecret:
// secret_service_disconnect).
inline void release_shared_session_connection() { session_connection_detail::release_if(true); }

// Lets go of GIO's shared session connection when it is one to another bus than the session bus
// of the moment (made by an earlier test, on the desktop's bus or a private bus of its own): the
// next use connects to the bus of the moment. Call it once a test's private bus is the session bus.
inline void release_shared_session_connection_elsewhere() { session_connection_detail::release_if(false); }

}  // namespace rerud::support::testing
