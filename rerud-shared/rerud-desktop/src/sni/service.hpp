// The served StatusNotifierItem object: its interface description, methods and property reads.
#pragma once

#include <memory>
#include <string_view>

#include <gio/gio.h>

#include "rerud/desktop/sni.hpp"

namespace rerud::desktop::sni::detail {

// Serves the item at "/StatusNotifierItem"; the registration id.
base::expected<unsigned, BusError> serve_item(BusConnection& bus, std::shared_ptr<SniItem> item);

// The value of one property (a new floating variant), or null for a name the item does not have.
GVariant* property_value(const SniItem& item, std::string_view name);

}  // namespace rerud::desktop::sni::detail
