// GDBus pieces shared by the idle source and the logind listener: connections of our own,
// opened and called with a deadline (about a second), and owning handles for GLib objects.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gio/gio.h>

#include <rerud/desktop/glib_handles.hpp>

#include "rure/platform/error.hpp"

namespace rure::platform::detail::gdbus {

inline constexpr std::chrono::milliseconds kCallTimeout{1000};

using rerud::desktop::Object;
using rerud::desktop::Variant;

struct ContextUnref {
    void operator()(GMainContext* c) const noexcept {
        if (c) g_main_context_unref(c);
    }
};
using Context = std::unique_ptr<GMainContext, ContextUnref>;

// The message of a GError, which is freed.
std::string take_error(GError* error);

// A new, unshared connection to the session or system bus, given up after `timeout`;
// a failure is DBus with the bus error's text. The connection emits "closed" and delivers
// signal subscriptions made later on `context` when one is given.
PlatformResult<Object<GDBusConnection>> open_bus(GBusType bus, std::chrono::milliseconds timeout = kCallTimeout,
                                                 GMainContext* context = nullptr);

// A method call with a deadline. `reply_type` (e.g. "(t)") is checked by GDBus: another body
// is an error. Failures are DBus with the error's text.
PlatformResult<Variant> call(GDBusConnection* connection, const char* destination, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             const char* reply_type, std::chrono::milliseconds timeout = kCallTimeout);

}  // namespace rure::platform::detail::gdbus
