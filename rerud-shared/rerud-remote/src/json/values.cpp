#include "json/values.hpp"

#include <limits>

#include <fmt/format.h>

namespace rerud::remote::json {
namespace {

using base::unexpected;

// An integer field: in range gives the value; another integer is an invalid value; a float or
// any other kind an invalid type.
template <class T>
Result<T> read_integer(const Node& node, std::string_view type_name) {
    if (node.kind == Node::Kind::Uint) {
        if (node.unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return static_cast<T>(node.unsigned_integer);
        }
        return unexpected(invalid_value(node, type_name));
    }
    if (node.kind == Node::Kind::Int) {
        if constexpr (std::numeric_limits<T>::is_signed) {
            if (node.integer >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) return static_cast<T>(node.integer);
        }
        return unexpected(invalid_value(node, type_name));
    }
    return unexpected(invalid_type(node, type_name));
}

}  // namespace

Error invalid_type(const Node& node, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe(node), expected), node.end};
}

Error invalid_value(const Node& node, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", describe(node), expected), node.end};
}

Error invalid_length(std::size_t count, std::string_view expected, std::size_t position) {
    return {fmt::format("invalid length {}, expected {}", count, expected), position};
}

Error missing_field(std::string_view name, std::size_t position) {
    return {fmt::format("missing field `{}`", name), position};
}

Error duplicate_field(std::string_view name, std::size_t position) {
    return {fmt::format("duplicate field `{}`", name), position};
}

Error unknown_variant(std::string_view value, std::span<const std::string_view> names, std::size_t position) {
    std::string list;
    for (auto name : names) {
        if (!list.empty()) list += ", ";
        list += fmt::format("`{}`", name);
    }
    return {fmt::format("unknown variant `{}`, expected one of {}", value, list), position};
}

Result<std::string> read_string(const Node& node) {
    if (node.kind != Node::Kind::String) return unexpected(invalid_type(node, "a string"));
    return node.text;
}

Result<bool> read_bool(const Node& node) {
    if (node.kind != Node::Kind::Bool) return unexpected(invalid_type(node, "a boolean"));
    return node.boolean;
}

Result<std::int64_t> read_i64(const Node& node) { return read_integer<std::int64_t>(node, "i64"); }
Result<std::int32_t> read_i32(const Node& node) { return read_integer<std::int32_t>(node, "i32"); }
Result<std::uint64_t> read_u64(const Node& node) { return read_integer<std::uint64_t>(node, "u64"); }
Result<std::uint32_t> read_u32(const Node& node) { return read_integer<std::uint32_t>(node, "u32"); }
Result<std::uint16_t> read_u16(const Node& node) { return read_integer<std::uint16_t>(node, "u16"); }

}  // namespace rerud::remote::json
