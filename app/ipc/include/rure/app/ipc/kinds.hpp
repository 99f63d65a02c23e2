// What the text reader and the parsed-value reader share of the reading rules: the expected
// texts of the value kinds, and the per-field facts of a record's description that settle
// missing keys and short arrays.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <rure/core/record.hpp>

namespace rure::app::ipc {

namespace message {

inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectTimestamp = "an RFC 3339 formatted date and time string";
inline constexpr std::string_view kExpectDate = "a formatted date string";
inline constexpr std::string_view kExpectUnit = "unit";
inline constexpr std::string_view kExpectEnumValue = "string or map";
inline constexpr std::string_view kExpectSingleKey = "map with a single key";

}  // namespace message

// "u8", "u16", "u32", "u64", "i32", "i64".
template <class I>
constexpr std::string_view integer_name() {
    static_assert(std::is_integral_v<I> && !std::is_same_v<I, bool>);
    if constexpr (std::is_signed_v<I>) {
        static_assert(sizeof(I) >= 4, "signed integers of 32 or 64 bits");
        return sizeof(I) == 4 ? "i32" : "i64";
    } else {
        return sizeof(I) == 1 ? "u8" : sizeof(I) == 2 ? "u16" : sizeof(I) == 4 ? "u32" : "u64";
    }
}

// The presence of each field of a described record, in declaration order.
template <core::record::DescribedRecord T>
constexpr auto field_presence() {
    return std::apply(
        [](const auto&... f) {
            return std::array<core::record::Presence, sizeof...(f)>{f.presence...};
        },
        core::record::describe<T>().fields);
}

// What both readers need of a record's description: its name, its keys and the presence of
// each field, in declaration order.
template <core::record::DescribedRecord T>
struct RecordFacts {
    static constexpr const auto& description = core::record::describe<T>();
    static constexpr std::size_t size = std::remove_cvref_t<decltype(description)>::size;
    static constexpr std::string_view name = description.name;
    static constexpr auto keys = description.keys();
    static constexpr auto presence = field_presence<T>();
};

// The index of `key` among `keys`, compared byte for byte; keys.size() when absent.
template <std::size_t N>
constexpr std::size_t key_index(const std::array<std::string_view, N>& keys, std::string_view key) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        if (keys[i] == key) return i;
    }
    return N;
}

// The first field from `from` on that is not defaulted (a short array's length error names
// its position); presence.size() when every remaining field is defaulted.
template <std::size_t N>
constexpr std::size_t first_not_defaulted(const std::array<core::record::Presence, N>& presence,
                                          std::size_t from) noexcept {
    for (std::size_t i = from; i < N; ++i) {
        if (presence[i] != core::record::Presence::defaulted) return i;
    }
    return N;
}

// Sets the optional field at `index` to none.
template <core::record::DescribedRecord T>
void reset_field(T& out, std::size_t index) {
    core::record::for_each_field<T>([&](const auto& f, auto i) {
        if constexpr (core::record::is_optional_v<std::remove_cvref_t<decltype(out.*(f.member))>>) {
            if (i == index) (out.*(f.member)).reset();
        }
    });
}

// After an object's last entry: every optional field that was not seen becomes none, every
// defaulted one keeps its default. Gives the first required field not seen (reported as
// missing), or the field count when there is none.
template <core::record::DescribedRecord T, std::size_t N>
std::size_t settle_unseen(const std::bitset<N>& seen, T& out) {
    using core::record::Presence;
    constexpr auto& presence = RecordFacts<T>::presence;
    for (std::size_t i = 0; i < N; ++i) {
        if (seen[i] || presence[i] == Presence::defaulted) continue;
        if (presence[i] == Presence::required) return i;
        reset_field<T>(out, i);
    }
    return N;
}

}  // namespace rure::app::ipc
