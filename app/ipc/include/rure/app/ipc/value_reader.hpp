// The strict reader of described records and values from an already parsed JSON value: each
// argument of a web-UI command. The rules are those of the text reader (text_reader.hpp) with
// the differences a parsed value brings: an object holds each key once (the last of a
// repeated key) and its keys are visited in ascending byte order, so where several values are
// wrong the first key in that order is reported; a record's array longer than its fields
// fails with "fewer elements in array"; an enumeration given as an object with no or several
// entries fails as "invalid value: map, expected map with a single key", and any other kind
// as "expected string or map". Errors carry the message alone.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>
#include <rure/app/ipc/errors.hpp>
#include <rure/app/ipc/kinds.hpp>
#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::app::ipc {

using Value = nlohmann::json;

// The first error of one value's reading.
class ValueReader {
public:
    bool read_bool(const Value& v, bool& out);
    bool read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view expected,
                     std::int64_t& out);
    bool read_unsigned(const Value& v, std::uint64_t max, std::string_view expected, std::uint64_t& out);
    bool read_f64(const Value& v, double& out);
    bool read_text(const Value& v, std::string& out);
    bool read_timestamp(const Value& v, core::time::UtcDateTime& out);
    bool read_date(const Value& v, core::time::Date& out);
    bool read_enum(const Value& v, std::span<const std::string_view> names, std::size_t& index);

    // The invalid-type error naming the value found and `expected`.
    bool invalid_type(const Value& v, std::string_view expected);
    bool fail(std::string message);

    DecodeError take_error() && { return DecodeError{std::move(message_)}; }

private:
    std::string message_;
};

template <class T>
bool read(ValueReader& r, const Value& v, T& out);

namespace value_detail {

template <class T, std::size_t I>
bool read_field(ValueReader& r, const Value& v, T& out) {
    constexpr auto& f = std::get<I>(core::record::describe<T>().fields);
    return read(r, v, out.*(f.member));
}

template <class T, std::size_t... I>
constexpr auto field_readers(std::index_sequence<I...>) {
    return std::array<bool (*)(ValueReader&, const Value&, T&), sizeof...(I)>{&read_field<T, I>...};
}

template <core::record::DescribedRecord T>
bool read_record(ValueReader& r, const Value& v, T& out) {
    using F = RecordFacts<T>;
    constexpr std::size_t N = F::size;
    static constexpr auto readers = field_readers<T>(std::make_index_sequence<N>{});
    const auto& keys = F::keys;
    out = T{};
    if (v.is_object()) {
        std::bitset<N> seen;
        for (const auto& [key, item] : v.items()) {  // ascending byte order of the keys
            const std::size_t index = key_index(keys, key);
            if (index == N) continue;
            seen[index] = true;
            if (!readers[index](r, item, out)) return false;
        }
        const std::size_t missing = settle_unseen(seen, out);
        return missing == N || r.fail(message::missing_field(keys[missing]));
    }
    if (v.is_array()) {
        const std::size_t given = v.size();
        for (std::size_t i = 0; i < N && i < given; ++i) {
            if (!readers[i](r, v[i], out)) return false;
        }
        if (given < N) {
            const std::size_t missing = first_not_defaulted(F::presence, given);
            if (missing < N) return r.fail(message::invalid_length(missing, message::struct_with_elements(F::name, N)));
        } else if (given > N) {
            return r.fail(message::invalid_length(given, message::kFewerElements));
        }
        return true;
    }
    return r.invalid_type(v, message::struct_expected(F::name));
}

}  // namespace value_detail

template <class T>
bool read(ValueReader& r, const Value& v, T& out) {
    namespace record = core::record;
    if constexpr (std::is_same_v<T, bool>) {
        return r.read_bool(v, out);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        std::int64_t n = 0;
        if (!r.read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>(), n)) {
            return false;
        }
        out = static_cast<T>(n);
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        std::uint64_t n = 0;
        if (!r.read_unsigned(v, std::numeric_limits<T>::max(), integer_name<T>(), n)) return false;
        out = static_cast<T>(n);
        return true;
    } else if constexpr (std::is_floating_point_v<T>) {
        return r.read_f64(v, out);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return r.read_text(v, out);
    } else if constexpr (std::is_same_v<T, core::time::UtcDateTime>) {
        return r.read_timestamp(v, out);
    } else if constexpr (std::is_same_v<T, core::time::Date>) {
        return r.read_date(v, out);
    } else if constexpr (record::is_optional_v<T>) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        auto inner = record::blank<typename T::value_type>();
        if (!read(r, v, inner)) return false;
        out = std::move(inner);
        return true;
    } else if constexpr (record::is_list_v<T>) {
        if (!v.is_array()) return r.invalid_type(v, message::kExpectSequence);
        T items;
        items.reserve(v.size());
        for (const Value& e : v) {
            if (!read(r, e, items.emplace_back(record::blank<typename T::value_type>()))) return false;
        }
        out = std::move(items);
        return true;
    } else if constexpr (record::is_text_map_v<T>) {
        if (!v.is_object()) return r.invalid_type(v, message::kExpectMap);
        T items;
        for (const auto& [key, item] : v.items()) {
            auto value = record::blank<typename T::mapped_type>();
            if (!read(r, item, value)) return false;
            items.emplace(key, std::move(value));
        }
        out = std::move(items);
        return true;
    } else if constexpr (record::DescribedEnum<T>) {
        std::size_t index = 0;
        if (!r.read_enum(v, record::describe<T>().names, index)) return false;
        out = record::enum_at<T>(index);
        return true;
    } else {
        static_assert(record::DescribedRecord<T>, "no JSON form for this type");
        return value_detail::read_record(r, v, out);
    }
}

// Reads one parsed value as a `T`.
template <class T>
Decoded<T> from_value(const Value& v) {
    ValueReader r;
    T out = core::record::blank<T>();
    if (read(r, v, out)) return out;
    return rerud::base::unexpected(std::move(r).take_error());
}

}  // namespace rure::app::ipc
