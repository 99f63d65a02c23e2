// Strict field readers shared by the settings and runtime-state records: one record is
// read from a JSON object (keys compared exactly, unknown keys ignored, missing keys left
// at their defaults) or from a list holding its fields in declaration order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace rure::core::detail {

using Json = nlohmann::ordered_json;

bool read_bool(const Json& v, bool& out);
bool read_i32(const Json& v, std::int32_t& out);
bool read_i64(const Json& v, std::int64_t& out);
bool read_f64(const Json& v, double& out);
bool read_text(const Json& v, std::string& out);
bool read_opt_text(const Json& v, std::optional<std::string>& out);
bool read_i32_list(const Json& v, std::vector<std::int32_t>& out);
bool read_text_list(const Json& v, std::vector<std::string>& out);
bool read_text_map(const Json& v, std::map<std::string, std::string>& out);
bool read_i64_map(const Json& v, std::map<std::string, std::int64_t>& out);

// An enumeration: one of `names` exactly, or an object with exactly one key that is one of
// `names` and whose value is null. The index of the name.
std::optional<std::size_t> read_enum_index(const Json& v, std::span<const std::string_view> names);

// A float as JSON: the value, or null when it is not finite.
Json float_json(double value);

// An optional text as JSON: the text, or null.
Json opt_text_json(const std::optional<std::string>& value);

// ---- enumerations listed by their names in declaration order ----

template <class E>
std::string_view enum_name(std::span<const std::string_view> names, E value) noexcept {
    return names[static_cast<std::size_t>(value)];
}

// The value whose name equals `text` exactly.
template <class E>
std::optional<E> enum_from_name(std::span<const std::string_view> names, std::string_view text) noexcept {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The enumeration rule of `read_enum_index` as a decoder.
template <class E>
std::optional<E> decode_enum(const Json& v, std::span<const std::string_view> names) {
    const auto index = read_enum_index(v, names);
    if (!index) return std::nullopt;
    return static_cast<E>(*index);
}

// ---- readers `bool(const Json&, T&)` built from other rules ----

template <class E>
auto enum_reader(std::span<const std::string_view> names) {
    return [names](const Json& v, E& out) {
        const auto value = decode_enum<E>(v, names);
        if (!value) return false;
        out = *value;
        return true;
    };
}

// A nested record through its strict decoder `std::optional<T>(const Json&)`.
template <class Decode>
auto record_reader(Decode decode) {
    return [decode](const Json& v, auto& out) {
        auto decoded = decode(v);
        if (!decoded) return false;
        out = std::move(*decoded);
        return true;
    };
}

// A value that may be null: null gives none, anything else must pass `read`.
template <class Read>
auto nullable(Read read) {
    return [read](const Json& v, auto& out) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        typename std::remove_reference_t<decltype(out)>::value_type value{};
        if (!read(v, value)) return false;
        out = std::move(value);
        return true;
    };
}

// ---- whole records ----

// One field of record T: its key, the member it fills and the reader of its value.
template <class T, class M, class Read>
struct Field {
    std::string_view key;
    M T::*member;
    Read read;
    bool required;
};

// A field that may be missing (it keeps the record's default).
template <class T, class M, class Read>
Field<T, M, Read> field(std::string_view key, M T::*member, Read read) {
    return {key, member, std::move(read), false};
}

// A field whose absence fails the record.
template <class T, class M, class Read>
Field<T, M, Read> required_field(std::string_view key, M T::*member, Read read) {
    return {key, member, std::move(read), true};
}

template <class T, class M, class Read>
bool read_field(const Json& value, std::size_t index, const Field<T, M, Read>& f, T& out) {
    const Json* v = nullptr;
    if (value.is_object()) {
        const auto it = value.find(std::string(f.key));
        if (it != value.end()) v = &*it;
    } else if (index < value.size()) {
        v = &value[index];
    }
    if (v == nullptr) return !f.required;
    return f.read(*v, out.*(f.member));
}

// Decodes a record strictly from an object, or from a list of its fields in declaration
// order (a shorter list leaves the remaining fields at their defaults; a longer one fails).
// A missing required field, or any invalid value, fails the whole record.
template <class T, class... Fields>
std::optional<T> decode_record(const Json& value, const Fields&... fields) {
    if (!value.is_object() && !(value.is_array() && value.size() <= sizeof...(Fields))) return std::nullopt;
    T out{};
    std::size_t index = 0;
    if (!(read_field(value, index++, fields, out) && ...)) return std::nullopt;
    return out;
}

}  // namespace rure::core::detail
