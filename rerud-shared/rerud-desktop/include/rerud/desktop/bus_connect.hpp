// A connection of one's own to a message bus, opened within a time limit: GIO's own opening
// waits for an unresponsive bus without end.
#pragma once

#include <gio/gio.h>

#include <rerud/base/expected.hpp>

namespace rerud::desktop {

// Opens a new, unshared connection to `bus` (authenticated as a client and registered with the
// bus), made on `context`, which becomes the calling thread's thread-default context meanwhile,
// so the connection emits "closed" and delivers signals there. The wait ends after `timeout_ms`;
// a connection of our own never ends the process when the bus goes away. The connection, owned
// by the caller; or the caller-owned error: G_IO_ERROR_CANCELLED when the time ran out.
base::expected<GDBusConnection*, GError*> connect_bus(GBusType bus, GMainContext* context, guint timeout_ms);

// GIO's shared session connection (g_bus_get), which the web engine, libsecret and the
// notification, opener and tray code use, raises SIGTERM in the process once its bus goes away,
// and the program would quit with it. This asks for that connection without waiting and, once it
// is made, keeps it for the process with that switched off: after the bus is gone, whatever needs
// it fails with the closed connection's error and the rest of the program goes on. The answer
// arrives on the calling thread's default main context, which must run (the main thread's).
void keep_process_past_session_bus();

}  // namespace rerud::desktop
