// The settings and state files' JSON values of the described records (record.hpp): the
// encoder writes every key in declaration order, and the strict decoder reads a record from
// an object (keys compared exactly, unknown keys ignored, a missing key that may be missing
// keeps the record's default) or from a list of its fields in declaration order (a shorter
// list keeps the remaining defaults, a longer one fails). Any value of the wrong kind fails
// the whole record; the lenient reader (lenient.hpp) builds on that to drop single values.
//
// Value kinds by member type: bool; integers; double (null when not finite); text; optional
// values (null for none); lists; maps from text; enumerations by wire name (also read from
// {"<name>": null}); UtcDateTime as RFC 3339 text in UTC; Date as "YYYY-MM-DD"; nested records.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>
#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::core::record {

using Json = nlohmann::ordered_json;

template <class T>
Json to_json(const T& value);

template <class T>
std::optional<T> from_json(const Json& value);

namespace json_detail {

template <class T>
bool read(const Json& v, T& out);

template <class I>
bool read_integer(const Json& v, I& out) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return false;
        out = static_cast<I>(u);
        return true;
    }
    if (!v.is_number_integer()) return false;
    const auto s = v.get<std::int64_t>();
    if constexpr (std::is_signed_v<I>) {
        if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max()) return false;
    } else {
        if (s < 0 || static_cast<std::uint64_t>(s) > std::numeric_limits<I>::max()) return false;
    }
    out = static_cast<I>(s);
    return true;
}

template <DescribedEnum E>
bool read_enum(const Json& v, E& out) {
    const std::string* name = nullptr;
    if (v.is_string()) {
        name = v.get_ptr<const std::string*>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        name = &v.begin().key();
    } else {
        return false;
    }
    const auto value = from_name<E>(*name);
    if (!value) return false;
    out = *value;
    return true;
}

template <DescribedRecord T>
bool read_record(const Json& v, T& out) {
    constexpr auto& d = describe<T>();
    if (!v.is_object() && !(v.is_array() && v.size() <= d.size)) return false;
    T record{};
    bool ok = true;
    for_each_field<T>([&](const auto& f, auto index) {
        if (!ok) return;
        const Json* item = nullptr;
        if (v.is_object()) {
            const auto it = v.find(std::string(f.key));
            if (it != v.end()) item = &*it;
        } else if (index < v.size()) {
            item = &v[index];
        }
        if (item == nullptr) {
            ok = f.presence != Presence::required;
            return;
        }
        ok = read(*item, record.*(f.member));
    });
    if (!ok) return false;
    out = std::move(record);
    return true;
}

template <class T>
bool read(const Json& v, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return false;
        out = v.get<bool>();
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer(v, out);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.is_number()) return false;
        out = v.get<double>();
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return false;
        out = v.get<std::string>();
        return true;
    } else if constexpr (std::is_same_v<T, time::UtcDateTime>) {
        if (!v.is_string()) return false;
        const auto t = time::parse_file_time(v.get_ref<const std::string&>());
        if (!t) return false;
        out = *t;
        return true;
    } else if constexpr (std::is_same_v<T, time::Date>) {
        if (!v.is_string()) return false;
        const auto d = time::parse_date(v.get_ref<const std::string&>());
        if (!d) return false;
        out = *d;
        return true;
    } else if constexpr (is_optional_v<T>) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        auto inner = blank<typename T::value_type>();
        if (!read(v, inner)) return false;
        out = std::move(inner);
        return true;
    } else if constexpr (is_list_v<T>) {
        if (!v.is_array()) return false;
        T items;
        items.reserve(v.size());
        for (const Json& e : v) {
            auto item = blank<typename T::value_type>();
            if (!read(e, item)) return false;
            items.push_back(std::move(item));
        }
        out = std::move(items);
        return true;
    } else if constexpr (is_text_map_v<T>) {
        if (!v.is_object()) return false;
        T items;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto item = blank<typename T::mapped_type>();
            if (!read(it.value(), item)) return false;
            items.insert_or_assign(it.key(), std::move(item));
        }
        out = std::move(items);
        return true;
    } else if constexpr (DescribedEnum<T>) {
        return read_enum(v, out);
    } else {
        static_assert(DescribedRecord<T>, "no JSON form for this member type");
        return read_record(v, out);
    }
}

template <class T>
Json write(const T& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T> || std::is_same_v<T, std::string>) {
        return Json(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return std::isfinite(value) ? Json(value) : Json(nullptr);
    } else if constexpr (std::is_same_v<T, time::UtcDateTime>) {
        return Json(time::format_rfc3339(value));
    } else if constexpr (std::is_same_v<T, time::Date>) {
        char buf[24];
        return Json(std::string(buf, time::format_date_to(value, buf)));
    } else if constexpr (is_optional_v<T>) {
        return value ? write(*value) : Json(nullptr);
    } else if constexpr (is_list_v<T>) {
        Json items = Json::array();
        for (const auto& item : value) items.push_back(write(item));
        return items;
    } else if constexpr (is_text_map_v<T>) {
        Json items = Json::object();
        for (const auto& [key, item] : value) items[key] = write(item);  // std::map: byte order
        return items;
    } else if constexpr (DescribedEnum<T>) {
        return Json(std::string(name_of(value)));
    } else {
        static_assert(DescribedRecord<T>, "no JSON form for this member type");
        Json object = Json::object();
        for_each_field<T>([&](const auto& f, auto) {
            const auto& member = value.*(f.member);
            using M = std::remove_cvref_t<decltype(member)>;
            if constexpr (is_optional_v<M>) {
                if (f.omit == Omit::when_none && !member) return;
            } else if constexpr (std::is_same_v<M, bool>) {
                if (f.omit == Omit::when_false && !member) return;
            }
            object[std::string(f.key)] = write(member);
        });
        return object;
    }
}

}  // namespace json_detail

template <class T>
Json to_json(const T& value) {
    return json_detail::write(value);
}

template <class T>
std::optional<T> from_json(const Json& value) {
    T out = blank<T>();
    if (!json_detail::read(value, out)) return std::nullopt;
    return out;
}

}  // namespace rure::core::record
