#include "json_fields.hpp"

#include <fmt/format.h>

namespace rure::updater::detail {

std::string json_describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
        case Json::value_t::string: return fmt::format("string {}", value.dump());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::string json_invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", json_describe(value), expected);
}

rerud::base::expected<const Json*, std::string> json_field(const Json& object, std::string_view name,
                                                           std::string_view alias) {
    const auto a = object.find(std::string(name));
    const auto b = alias.empty() ? object.end() : object.find(std::string(alias));
    if (a != object.end() && b != object.end()) {
        return rerud::base::unexpected(fmt::format("duplicate field `{}`", name));
    }
    if (a != object.end()) return &*a;
    if (b != object.end()) return &*b;
    return static_cast<const Json*>(nullptr);
}

rerud::base::expected<bool, std::string> json_bool(const Json& object, std::string_view name, std::string_view alias) {
    const Json* v = RERUD_TRY(json_field(object, name, alias));
    if (v == nullptr) return false;
    if (!v->is_boolean()) return rerud::base::unexpected(json_invalid_type(*v, "a boolean"));
    return v->get<bool>();
}

rerud::base::expected<std::optional<std::string>, std::string> json_string(const Json& object, std::string_view name,
                                                                           std::string_view alias) {
    const Json* v = RERUD_TRY(json_field(object, name, alias));
    if (v == nullptr || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return rerud::base::unexpected(json_invalid_type(*v, "a string"));
    return std::optional<std::string>(v->get<std::string>());
}

}  // namespace rure::updater::detail
