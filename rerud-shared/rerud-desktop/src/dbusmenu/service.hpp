// The served com.canonical.dbusmenu object: interface description, methods, fixed properties, and
// the bus forms of layouts and property lists.
#pragma once

#include <memory>
#include <string>

#include <gio/gio.h>

#include "rerud/desktop/bus.hpp"
#include "rerud/desktop/dbusmenu.hpp"

namespace rerud::desktop::dbusmenu::detail {

// Serves the menu over `state` at `path`; the registration id.
base::expected<unsigned, BusError> serve_menu(BusConnection& bus, const std::string& path,
                                              std::shared_ptr<MenuState> state);

// a{sv}, (ia{sv}av), a(ia{sv}) and a(ias) as floating variants.
GVariant* properties_variant(const MenuProperties& properties);
GVariant* layout_variant(const Layout& layout);
GVariant* updated_variant(const std::vector<std::pair<std::int32_t, MenuProperties>>& updated);
GVariant* removed_variant(const std::vector<std::pair<std::int32_t, std::vector<std::string>>>& removed);

}  // namespace rerud::desktop::dbusmenu::detail
