// The served com.canonical.dbusmenu object: interface description, methods, fixed properties, and
// the bus forms of layouts and property lists.
#pragma once

#include <memory>
#include <string>

#include <gio/gio.h>

#include "rerud/desktop/bus.hpp"
#include "rerud/desktop/dbusmenu.hpp"

namespace rerud::desktop::dbusmenu::detail {

// The registrations of one served menu: the dbusmenu interface and its Introspectable.
struct MenuRegistration {
    unsigned menu = 0;
    unsigned introspection = 0;
};

// Serves the menu over `state` at `path`.
base::expected<MenuRegistration, BusError> serve_menu(BusConnection& bus, const std::string& path,
                                                      std::shared_ptr<MenuState> state);

// The interface element of com.canonical.dbusmenu at `indent` spaces, each method preceded by a
// comment with its documentation line; children two spaces deeper, arguments four.
std::string interface_element(unsigned indent);
// The whole document that Introspect at the menu's path answers.
std::string introspect_document();

// a{sv}, (ia{sv}av), a(ia{sv}) and a(ias) as floating variants.
GVariant* properties_variant(const MenuProperties& properties);
GVariant* layout_variant(const Layout& layout);
GVariant* updated_variant(const std::vector<std::pair<std::int32_t, MenuProperties>>& updated);
GVariant* removed_variant(const std::vector<std::pair<std::int32_t, std::vector<std::string>>>& removed);

}  // namespace rerud::desktop::dbusmenu::detail
