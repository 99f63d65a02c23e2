// Reading the updater's JSON records field by field, with the reader's texts: "missing field
// `pubkey`", "duplicate field `allowDowngrades`", "invalid type: string \"x\", expected a boolean".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "rerud/base/expected.hpp"

namespace rure::updater::detail {

using Json = nlohmann::json;

// "string \"x\"", "integer `5`", "boolean `true`", "null", "map", "sequence", ...
std::string json_describe(const Json& value);
std::string json_invalid_type(const Json& value, std::string_view expected);

// The value of a key given under its name or its alias (empty: none); nullptr when absent.
// Both given: "duplicate field `name`".
rerud::base::expected<const Json*, std::string> json_field(const Json& object, std::string_view name,
                                                           std::string_view alias = {});

rerud::base::expected<bool, std::string> json_bool(const Json& object, std::string_view name,
                                                   std::string_view alias = {});
// Absent or null: nothing.
rerud::base::expected<std::optional<std::string>, std::string> json_string(const Json& object, std::string_view name,
                                                                           std::string_view alias = {});

}  // namespace rure::updater::detail
