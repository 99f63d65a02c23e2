// Strict reading of the small JSON documents of the agent folders: one value surrounded only by
// JSON white space, nesting below 128, and a top-level object's repeated keys told apart.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace rure::agents::detail {

struct StrictDocument {
    nlohmann::json value;
    bool repeated_key = false;  // a key of `watched` occurs twice in the top-level object
};

std::optional<StrictDocument> parse_strict_document(std::string_view text,
                                                    std::initializer_list<std::string_view> watched);

// A JSON string, or nothing for null or a missing member; false for any other type.
bool read_optional_text(const nlohmann::json* value, std::optional<std::string>& out);
// The member of an object, or the element at `index` of an array form.
const nlohmann::json* field(const nlohmann::json& document, std::string_view key, std::size_t index);

}  // namespace rure::agents::detail
