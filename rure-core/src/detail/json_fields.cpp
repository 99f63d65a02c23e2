#include "detail/json_fields.hpp"

#include <cmath>
#include <limits>

namespace rure::core::detail {

bool read_bool(const Json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

bool read_i64(const Json& v, std::int64_t& out) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    if (v.is_number_integer()) {
        out = v.get<std::int64_t>();
        return true;
    }
    return false;
}

bool read_i32(const Json& v, std::int32_t& out) {
    std::int64_t wide = 0;
    if (!read_i64(v, wide)) return false;
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    out = static_cast<std::int32_t>(wide);
    return true;
}

bool read_f64(const Json& v, double& out) {
    if (!v.is_number()) return false;
    out = v.get<double>();
    return true;
}

bool read_text(const Json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

bool read_opt_text(const Json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

bool read_i32_list(const Json& v, std::vector<std::int32_t>& out) {
    if (!v.is_array()) return false;
    std::vector<std::int32_t> items;
    items.reserve(v.size());
    for (const Json& e : v) {
        std::int32_t n = 0;
        if (!read_i32(e, n)) return false;
        items.push_back(n);
    }
    out = std::move(items);
    return true;
}

bool read_text_list(const Json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    std::vector<std::string> items;
    items.reserve(v.size());
    for (const Json& e : v) {
        if (!e.is_string()) return false;
        items.push_back(e.get<std::string>());
    }
    out = std::move(items);
    return true;
}

bool read_text_map(const Json& v, std::map<std::string, std::string>& out) {
    if (!v.is_object()) return false;
    std::map<std::string, std::string> items;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!it.value().is_string()) return false;
        items[it.key()] = it.value().get<std::string>();
    }
    out = std::move(items);
    return true;
}

bool read_i64_map(const Json& v, std::map<std::string, std::int64_t>& out) {
    if (!v.is_object()) return false;
    std::map<std::string, std::int64_t> items;
    for (auto it = v.begin(); it != v.end(); ++it) {
        std::int64_t n = 0;
        if (!read_i64(it.value(), n)) return false;
        items[it.key()] = n;
    }
    out = std::move(items);
    return true;
}

std::optional<std::size_t> read_enum_index(const Json& v, std::span<const std::string_view> names) {
    const std::string* name = nullptr;
    std::string key;
    if (v.is_string()) {
        name = v.get_ptr<const std::string*>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        key = v.begin().key();
        name = &key;
    } else {
        return std::nullopt;
    }
    std::size_t index = 0;
    for (const std::string_view candidate : names) {
        if (candidate == *name) return index;
        ++index;
    }
    return std::nullopt;
}

Json float_json(double value) {
    if (!std::isfinite(value)) return Json(nullptr);
    return Json(value);
}

Json opt_text_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace rure::core::detail
