// The strict reader of described records from JSON text (the snapshot event read back by the
// desktop surface and every record nested in it). One pass over the text, no document tree:
// each field is decoded straight into the record, unrecognised values are checked for
// well-formedness and dropped. The whole text must be one value with only white space around
// it; every "{" or "[" takes one of 128 nesting levels. A record is read from an object (keys
// compared byte for byte; unknown keys skipped; a repeated known key fails as a duplicate;
// after the closing brace, fields not seen become none, keep their default, or fail as
// missing in declaration order) or from an array of its fields in declaration order (only
// defaulted fields may lack their element). Enumerations are a wire name, or an object whose
// one entry has the name as key and null as value. Errors carry the position at which
// reading stopped: " at line {} column {}". A null where a number belongs is refused, except
// in a text of the JSON writer (the snapshot), which writes every non-finite double as null:
// there it reads as not-a-number.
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

#include <rure/app/ipc/errors.hpp>
#include <rure/app/ipc/kinds.hpp>
#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::app::ipc {

inline constexpr int kNestingLimit = 128;

// What a null read for a number (f64) gives: the invalid-type error, or not-a-number.
enum class NullNumber { refused, not_a_number };

// The cursor over one JSON text and its first error. Every step returns false once an error
// is recorded; nothing is read after it.
class TextReader {
public:
    explicit TextReader(std::string_view text, NullNumber null_number = NullNumber::refused) noexcept;

    // Scalars of the given kind, or the invalid-type error naming `expected`.
    bool read_bool(bool& out);
    bool read_signed(std::int64_t min, std::int64_t max, std::string_view expected, std::int64_t& out);
    bool read_unsigned(std::uint64_t max, std::string_view expected, std::uint64_t& out);
    bool read_f64(double& out);
    bool read_text(std::string& out);
    bool read_timestamp(core::time::UtcDateTime& out);
    bool read_date(core::time::Date& out);
    // A wire name or {"<name>": null}: the name's index in `names`.
    bool read_enum(std::span<const std::string_view> names, std::size_t& index);
    // A null value, consumed; false (and nothing consumed) for anything else.
    bool take_null();

    // Containers. open_* consumes the bracket (a nesting level) or fails with the invalid-type
    // error naming `expected`; next_* moves to the next entry or element and returns 1, or
    // consumes the closing bracket and returns 0, or returns -1 on an error.
    enum class Form { object, array, failed };
    Form open_record(std::string_view expected);
    bool open_object(std::string_view expected);
    bool open_array(std::string_view expected);
    int next_key(std::string_view& key, bool first);  // the key and its ":"
    int next_element(bool first);
    // After the last field of a record's array form: the closing bracket.
    bool close_record_array();
    // Skips one value of any kind, checking that it is well formed.
    bool skip_value();

    // Errors at the current position, at the key just read, or at the closing bracket just
    // consumed.
    bool fail(std::string message);
    bool fail_at_key(std::string message);
    bool fail_at_close(std::string message);
    // After the value: only white space may follow.
    bool finish();

    bool failed() const noexcept { return failed_; }
    DecodeError take_error() && { return std::move(error_); }

private:
    void skip_ws() noexcept;
    bool at_end() const noexcept { return p_ == end_; }
    bool fail_here(const char* at, std::string message);
    bool fail_eof(std::string_view what);
    bool enter();
    // Before an entry of an object or array: the comma after the previous entry, or the
    // closing bracket (0, the bracket consumed); 1 when an entry follows, -1 on an error.
    int step(char close, bool first, std::string_view inside, std::string_view after_comma);
    bool parse_string(std::string_view& out);
    // A string value (escapes resolved), or the invalid-type error naming `expected`.
    bool string_value(std::string_view expected, std::string_view& out);
    // A string value read by `parse` (a date or time reader), its refusal at the string.
    template <class T, class Parse>
    bool read_parsed(std::string_view expected, Parse parse, T& out);
    bool parse_literal(std::string_view word);
    struct Number;
    bool parse_number(Number& out);
    // A number value, or the invalid-type error naming `expected`.
    bool number_value(std::string_view expected, Number& out);
    bool invalid_type(std::string_view expected);

    const char* begin_;
    const char* p_;
    const char* end_;
    const char* key_end_ = nullptr;    // last character of the key just read
    const char* close_at_ = nullptr;   // the closing bracket just consumed
    int depth_ = 0;
    bool failed_ = false;
    NullNumber null_number_;
    DecodeError error_;
    std::string scratch_;  // a string with escapes, resolved
};

template <class T>
bool read(TextReader& r, T& out);

namespace text_detail {

template <class T, std::size_t I>
bool read_field(TextReader& r, T& out) {
    constexpr auto& f = std::get<I>(core::record::describe<T>().fields);
    return read(r, out.*(f.member));
}

template <class T, std::size_t... I>
constexpr auto field_readers(std::index_sequence<I...>) {
    return std::array<bool (*)(TextReader&, T&), sizeof...(I)>{&read_field<T, I>...};
}

template <core::record::DescribedRecord T>
bool read_record(TextReader& r, T& out) {
    using F = RecordFacts<T>;
    constexpr std::size_t N = F::size;
    static constexpr auto readers = field_readers<T>(std::make_index_sequence<N>{});
    const auto& keys = F::keys;
    const TextReader::Form form = r.open_record(message::struct_expected(F::name));
    if (form == TextReader::Form::failed) return false;
    out = T{};
    if (form == TextReader::Form::object) {
        std::bitset<N> seen;
        std::string_view key;
        for (bool first = true;; first = false) {
            const int next = r.next_key(key, first);
            if (next < 0) return false;
            if (next == 0) break;
            const std::size_t index = key_index(keys, key);
            if (index == N) {
                if (!r.skip_value()) return false;
                continue;
            }
            if (seen[index]) return r.fail_at_key(message::duplicate_field(keys[index]));
            seen[index] = true;
            if (!readers[index](r, out)) return false;
        }
        const std::size_t missing = settle_unseen(seen, out);
        return missing == N || r.fail_at_close(message::missing_field(keys[missing]));
    }
    for (std::size_t i = 0; i < N; ++i) {
        const int next = r.next_element(i == 0);
        if (next < 0) return false;
        if (next == 0) {
            const std::size_t missing = first_not_defaulted(F::presence, i);
            if (missing == N) return true;
            return r.fail_at_close(message::invalid_length(missing, message::struct_with_elements(F::name, N)));
        }
        if (!readers[i](r, out)) return false;
    }
    return r.close_record_array();
}

}  // namespace text_detail

template <class T>
bool read(TextReader& r, T& out) {
    namespace record = core::record;
    if constexpr (std::is_same_v<T, bool>) {
        return r.read_bool(out);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        std::int64_t v = 0;
        if (!r.read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>(), v)) {
            return false;
        }
        out = static_cast<T>(v);
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        std::uint64_t v = 0;
        if (!r.read_unsigned(std::numeric_limits<T>::max(), integer_name<T>(), v)) return false;
        out = static_cast<T>(v);
        return true;
    } else if constexpr (std::is_floating_point_v<T>) {
        return r.read_f64(out);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return r.read_text(out);
    } else if constexpr (std::is_same_v<T, core::time::UtcDateTime>) {
        return r.read_timestamp(out);
    } else if constexpr (std::is_same_v<T, core::time::Date>) {
        return r.read_date(out);
    } else if constexpr (record::is_optional_v<T>) {
        if (r.take_null()) {
            out.reset();
            return true;
        }
        if (r.failed()) return false;
        auto inner = record::blank<typename T::value_type>();
        if (!read(r, inner)) return false;
        out = std::move(inner);
        return true;
    } else if constexpr (record::is_list_v<T>) {
        if (!r.open_array(message::kExpectSequence)) return false;
        out.clear();
        for (bool first = true;; first = false) {
            const int next = r.next_element(first);
            if (next < 0) return false;
            if (next == 0) return true;
            if (!read(r, out.emplace_back(record::blank<typename T::value_type>()))) return false;
        }
    } else if constexpr (record::is_text_map_v<T>) {
        if (!r.open_object(message::kExpectMap)) return false;
        out.clear();
        std::string_view key;
        for (bool first = true;; first = false) {
            const int next = r.next_key(key, first);
            if (next < 0) return false;
            if (next == 0) return true;
            std::string name(key);  // the key's text may be reused by the value
            auto item = record::blank<typename T::mapped_type>();
            if (!read(r, item)) return false;
            out.insert_or_assign(std::move(name), std::move(item));  // a repeated key keeps its last value
        }
    } else if constexpr (record::DescribedEnum<T>) {
        std::size_t index = 0;
        if (!r.read_enum(record::describe<T>().names, index)) return false;
        out = record::enum_at<T>(index);
        return true;
    } else {
        static_assert(record::DescribedRecord<T>, "no JSON form for this type");
        return text_detail::read_record(r, out);
    }
}

// Reads the whole text as one `T`.
template <class T>
Decoded<T> from_text(std::string_view text, NullNumber null_number = NullNumber::refused) {
    TextReader r(text, null_number);
    T out = core::record::blank<T>();
    if (read(r, out) && r.finish()) return out;
    return rerud::base::unexpected(std::move(r).take_error());
}

}  // namespace rure::app::ipc
