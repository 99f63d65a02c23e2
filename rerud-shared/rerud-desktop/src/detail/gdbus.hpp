// GDBus pieces of the library: the conversion of a GError into a BusError, and method calls that
// return the peer's error reply as it came (error name and optional description), with a time
// limit and an optional cancellable. The owning handles come from glib_handles.hpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "rerud/desktop/error.hpp"
#include "rerud/desktop/glib_handles.hpp"

namespace rerud::desktop::detail {

using desktop::Object;
using desktop::take;
using desktop::Variant;

// A floating "s" variant of the text; invalid UTF-8 is replaced so that the variant is valid.
GVariant* string_variant(std::string_view text);

// The bus refuses an array longer than 64 MiB and a message longer than 128 MiB in its own
// encoding, and drops the connection that sends one. A body whose largest array or whose whole
// length passes the limit does not fit (the message's header is given 4 KiB of the 128 MiB).
inline constexpr std::size_t kMaxBusArray = std::size_t{1} << 26;
inline constexpr std::size_t kMaxBusBody = (std::size_t{1} << 27) - 4096;
bool fits_message(GVariant* body);

// The BusError of a failed GIO call; frees the GError. A GDBus error of one of the standard
// D-Bus kinds keeps that error's name.
BusError take_error(GError* error);

// The error of a reply message of type error: its name and, when its body starts with a string,
// that string as the description.
BusError error_reply(GDBusMessage* reply);

inline constexpr int kNoTimeout = G_MAXINT;
int timeout_ms(std::chrono::milliseconds limit);

struct Call {
    const char* destination;
    const char* path;
    const char* interface;
    const char* method;
};

// A method of the bus itself (org.freedesktop.DBus): its names, ids and match rules.
constexpr Call bus_daemon(const char* method) {
    return {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method};
}

// Sends the call and waits for the reply at most `timeout` ms (kNoTimeout: without limit) or
// until `cancellable` is cancelled. A method return gives its body (an empty tuple when it has
// none); an error reply gives BusError::reply; a failure of the library (time-out, closed
// connection, cancellation) gives BusError::library. `parameters` may be floating.
base::expected<Variant, BusError> call(GDBusConnection* connection, const Call& what, GVariant* parameters,
                                       int timeout, GCancellable* cancellable = nullptr);

// Sends a signal without a destination; `parameters` may be floating or null.
base::expected<void, BusError> emit(GDBusConnection* connection, const char* path, const char* interface,
                                    const char* name, GVariant* parameters);

// The reply body checked against a type such as "(u)"; another type is a library failure.
base::expected<Variant, BusError> expect_type(Variant body, const char* type);

}  // namespace rerud::desktop::detail
