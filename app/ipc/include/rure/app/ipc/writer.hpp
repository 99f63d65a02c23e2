// The compact JSON writer of everything sent to the web UI: command results, event payloads
// and the snapshot. One pass straight from the typed values into a growing buffer that starts
// with room for 128 bytes: no whitespace, keys in declaration order, every key written (null
// for none) unless the record's description leaves it out, integers in decimal, doubles in
// their shortest round-trip form with ".0" on whole values ("120.0", "1e16", "1.5e-7"; null
// when not finite), timestamps as RFC 3339 text in UTC ending in "Z", dates as "YYYY-MM-DD",
// enumerations by wire name, maps in ascending byte order of their keys. Texts that are not
// valid UTF-8 (stored by other writers) have each invalid sequence replaced by U+FFFD.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::app::ipc {

// The shortest text that reads back as `value` (finite), spelled as the Ryū algorithm does:
// "0.0", "-0.0", "120.0", "0.001234", "1e16", "1.234e33", "1.5e-7". `buffer` holds at least
// 32 bytes; returns the bytes written.
std::size_t format_double(double value, char* buffer) noexcept;

class JsonWriter {
public:
    JsonWriter() { out_.reserve(128); }
    // Starts with room for `capacity` bytes (the size of a like text written before).
    explicit JsonWriter(std::size_t capacity) { out_.reserve(capacity); }

    void null() { out_ += "null"; }
    void boolean(bool value) { out_ += value ? "true" : "false"; }
    void integer(std::int64_t value);
    void integer(std::uint64_t value);
    void number(double value);  // null when not finite
    void text(std::string_view value);
    void timestamp(core::time::UtcDateTime value);
    void date(core::time::Date value);
    // An already encoded JSON value, copied as it is.
    void raw(std::string_view json) { out_ += json; }
    void put(char c) { out_ += c; }
    // `"key":` for a key that needs no escaping (the camelCase keys of the descriptions).
    void key(std::string_view key);

    const std::string& buffer() const noexcept { return out_; }
    std::string take() && { return std::move(out_); }

private:
    std::string out_;
};

template <class T>
void write(JsonWriter& w, const T& value);

// Writes `value` as `write` does, except that the members whose keys are in `claimed` are
// written by `write_member(key, w)` right after their key, whatever the record holds for them
// (parts encoded before; the omission rules do not apply to them).
template <core::record::DescribedRecord T, class WriteMember>
void write_record_with(JsonWriter& w, const T& value, std::initializer_list<std::string_view> claimed,
                       WriteMember&& write_member) {
    using core::record::Omit;
    w.put('{');
    bool first = true;
    core::record::for_each_field<T>([&](const auto& f, auto) {
        const bool own = std::find(claimed.begin(), claimed.end(), std::string_view(f.key)) != claimed.end();
        const auto& member = value.*(f.member);
        using M = std::remove_cvref_t<decltype(member)>;
        if constexpr (core::record::is_optional_v<M>) {
            if (!own && f.omit == Omit::when_none && !member) return;
        } else if constexpr (std::is_same_v<M, bool>) {
            if (!own && f.omit == Omit::when_false && !member) return;
        }
        if (!first) w.put(',');
        first = false;
        w.key(f.key);
        if (own) {
            write_member(std::string_view(f.key), w);
        } else {
            write(w, member);
        }
    });
    w.put('}');
}

namespace writer_detail {

template <core::record::DescribedRecord T>
void write_record(JsonWriter& w, const T& value) {
    write_record_with(w, value, {}, [](std::string_view, JsonWriter&) {});
}

}  // namespace writer_detail

template <class T>
void write(JsonWriter& w, const T& value) {
    namespace record = core::record;
    if constexpr (std::is_same_v<T, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        w.integer(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        w.integer(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        w.number(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        w.text(value);
    } else if constexpr (std::is_same_v<T, core::time::UtcDateTime>) {
        w.timestamp(value);
    } else if constexpr (std::is_same_v<T, core::time::Date>) {
        w.date(value);
    } else if constexpr (record::is_optional_v<T>) {
        if (value) {
            write(w, *value);
        } else {
            w.null();
        }
    } else if constexpr (record::is_list_v<T>) {
        w.put('[');
        bool first = true;
        for (const auto& item : value) {
            if (!first) w.put(',');
            first = false;
            write(w, item);
        }
        w.put(']');
    } else if constexpr (record::is_text_map_v<T>) {
        w.put('{');
        bool first = true;
        for (const auto& [key, item] : value) {
            if (!first) w.put(',');
            first = false;
            w.text(key);
            w.put(':');
            write(w, item);
        }
        w.put('}');
    } else if constexpr (record::DescribedEnum<T>) {
        w.text(record::name_of(value));
    } else {
        static_assert(record::DescribedRecord<T>, "no JSON form for this type");
        writer_detail::write_record(w, value);
    }
}

// The JSON text of one value, written into a new buffer: a command's response body or an
// event's payload.
template <class T>
std::string to_json_text(const T& value) {
    JsonWriter w;
    write(w, value);
    return std::move(w).take();
}

}  // namespace rure::app::ipc
