// Reading an ItemMeta and the suite's enums from the JSON reader's nodes; shared by the item's
// own reader and the message header decoder.
#pragma once

#include <span>
#include <string_view>

#include <rerud/remote/item.hpp>

#include "json/values.hpp"

namespace rerud::remote::detail {

json::Result<ItemMeta> read_item_meta(const json::Node& node);
json::Result<Uuid> read_uuid(const json::Node& node);
// An enum from a buffered value: its name as a string, or a map whose one member is the name
// with null or an empty map as value. Gives the position of the name in `names`.
json::Result<std::size_t> read_enum(const json::Node& node, std::span<const std::string_view> names);

}  // namespace rerud::remote::detail
