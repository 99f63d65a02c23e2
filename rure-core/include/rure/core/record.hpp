// Descriptions of the records and enumerations that travel as JSON. A record's description
// names it ("AppSettings") and lists its fields in declaration order, each with its key, the
// member it fills and whether its key may be missing; the member's type gives the value's
// kind. An enumeration's description lists its wire names in declaration order. One
// description serves every reader and writer of a record: the settings and state files
// (record_json.hpp) and the web UI's channel (rure::app::ipc).
//
// A record or enumeration is described by specialising `Describe`:
//
//   template <> struct Describe<IdleSettings> {
//       static constexpr auto value = defaulted_record<IdleSettings>(
//           "IdleSettings", field("detectionEnabled", &IdleSettings::detection_enabled),
//           field("timeoutMinutes", &IdleSettings::timeout_minutes));
//   };
//   template <> struct Describe<Appearance> {
//       static constexpr auto value = enumeration<Appearance>({"system", "light", "dark"});
//   };
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace rure::core::record {

// Whether a field's key may be missing from the object form (and its element from the end
// of the array form).
enum class Presence : std::uint8_t {
    required,   // the key must be there
    optional,   // the key may be missing or null, both give none; the array form still needs its element
    defaulted,  // a missing key or trailing element keeps the record's default value
};

// When writers leave a key out; every key is written unless its record says otherwise.
enum class Omit : std::uint8_t { never, when_none, when_false };

template <class M>
inline constexpr bool is_optional_v = false;
template <class M>
inline constexpr bool is_optional_v<std::optional<M>> = true;

template <class M>
inline constexpr bool is_list_v = false;
template <class M>
inline constexpr bool is_list_v<std::vector<M>> = true;

// A map from text to values, iterated in ascending byte order of the keys.
template <class M>
inline constexpr bool is_text_map_v = false;
template <class M>
inline constexpr bool is_text_map_v<std::map<std::string, M>> = true;

template <class T, class M>
struct Field {
    using record_type = T;
    using member_type = M;

    std::string_view key;
    M T::*member;
    Presence presence;
    Omit omit = Omit::never;

    // The same field, left out by writers in the given case.
    constexpr Field omitted(Omit when) const {
        Field f = *this;
        f.omit = when;
        return f;
    }
};

// A field whose key must be there, or, for a std::optional member, may be missing or null.
template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
    return {key, member, is_optional_v<M> ? Presence::optional : Presence::required};
}

// A field whose missing key (or trailing element) keeps the record's default value.
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
    return {key, member, Presence::defaulted};
}

template <class T, class... Ms>
struct RecordDescription {
    using record_type = T;
    static constexpr std::size_t size = sizeof...(Ms);

    std::string_view name;  // the type name in messages: "struct " + name
    std::tuple<Field<T, Ms>...> fields;

    constexpr std::array<std::string_view, size> keys() const {
        return std::apply([](const auto&... f) { return std::array<std::string_view, size>{f.key...}; }, fields);
    }
};

template <class T, class... Ms>
constexpr RecordDescription<T, Ms...> record(std::string_view name, Field<T, Ms>... fields) {
    return {name, std::tuple<Field<T, Ms>...>(fields...)};
}

// A record defaulted as a whole: every field may be missing and keeps the default.
template <class T, class... Ms>
constexpr RecordDescription<T, Ms...> defaulted_record(std::string_view name, Field<T, Ms>... fields) {
    return {name, std::tuple<Field<T, Ms>...>(Field<T, Ms>{fields.key, fields.member, Presence::defaulted,
                                                            fields.omit}...)};
}

template <class E, std::size_t N>
struct EnumDescription {
    using enum_type = E;
    static constexpr std::size_t size = N;
    std::array<std::string_view, N> names;  // wire names in declaration order
};

template <class E, std::size_t N>
constexpr EnumDescription<E, N> enumeration(const std::string_view (&names)[N]) {
    EnumDescription<E, N> d{};
    for (std::size_t i = 0; i < N; ++i) d.names[i] = names[i];
    return d;
}

// Specialised with `static constexpr auto value` for each described record and enumeration.
template <class T>
struct Describe;

template <class T>
concept DescribedRecord = requires { Describe<T>::value.fields; };
template <class T>
concept DescribedEnum = requires { Describe<T>::value.names; };

template <class T>
constexpr const auto& describe() noexcept {
    return Describe<T>::value;
}

// Calls `fn(field, std::integral_constant<std::size_t, I>)` for each field in order.
template <DescribedRecord T, class Fn>
constexpr void for_each_field(Fn&& fn) {
    constexpr auto& d = describe<T>();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (fn(std::get<I>(d.fields), std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<std::remove_cvref_t<decltype(d)>::size>{});
}

// ---- enumerations: position in declaration order and wire name ----
//
// A plain enum counts its variants from 0; a class enumeration (WebhookEvent) converts through
// its `Value` and `value()`.

template <DescribedEnum E>
constexpr std::size_t index_of(E value) noexcept {
    if constexpr (std::is_enum_v<E>) {
        return static_cast<std::size_t>(value);
    } else {
        return static_cast<std::size_t>(value.value());
    }
}

template <DescribedEnum E>
constexpr E enum_at(std::size_t index) noexcept {
    if constexpr (std::is_enum_v<E>) {
        return static_cast<E>(index);
    } else {
        return E(static_cast<typename E::Value>(index));
    }
}

template <DescribedEnum E>
constexpr std::string_view name_of(E value) noexcept {
    return describe<E>().names[index_of(value)];
}

// A value to read into: the default value, or the first variant of an enumeration that has
// no default (WebhookEvent).
template <class T>
constexpr T blank() {
    if constexpr (std::is_default_constructible_v<T>) {
        return T{};
    } else {
        return enum_at<T>(0);
    }
}

// The variant whose wire name equals `name` exactly.
template <DescribedEnum E>
constexpr std::optional<E> from_name(std::string_view name) noexcept {
    const auto& names = describe<E>().names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return enum_at<E>(i);
    }
    return std::nullopt;
}

}  // namespace rure::core::record
