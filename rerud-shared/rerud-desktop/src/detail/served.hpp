// Serving objects on a BusConnection: interface descriptions from XML, object registration on the
// dispatch thread with the shared state released there, and the property guard, a filter that
// answers "org.freedesktop.DBus.Error.UnknownProperty" for a Get of a property the interface
// does not have and for every Set (GDBus itself would answer InvalidArgs).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "rerud/desktop/bus.hpp"

namespace rerud::desktop::detail {

// A node description; callers keep it for the life of the process (made once per interface).
GDBusNodeInfo* node_from_xml(const char* xml);

// Registers `vtable` for `interface` at `path`; the handlers run on the dispatch thread with a
// `std::shared_ptr<T>*` as user data, deleted there after the object is removed.
template <class T>
base::expected<unsigned, BusError> serve(BusConnection& bus, const char* path, GDBusInterfaceInfo* interface,
                                         const GDBusInterfaceVTable* vtable, std::shared_ptr<T> state);

base::expected<unsigned, BusError> serve_raw(BusConnection& bus, const char* path, GDBusInterfaceInfo* interface,
                                             const GDBusInterfaceVTable* vtable, void* data, GDestroyNotify free_data);

template <class T>
base::expected<unsigned, BusError> serve(BusConnection& bus, const char* path, GDBusInterfaceInfo* interface,
                                         const GDBusInterfaceVTable* vtable, std::shared_ptr<T> state) {
    auto* data = new std::shared_ptr<T>(std::move(state));
    return serve_raw(bus, path, interface, vtable, data,
                     +[](gpointer p) { delete static_cast<std::shared_ptr<T>*>(p); });
}

// Installs the guard for the tray item and its menu on the connection (once): property reads and
// writes, and the item's unknown methods, get the items' own error texts.
void guard_properties(BusConnection& bus);

}  // namespace rerud::desktop::detail
