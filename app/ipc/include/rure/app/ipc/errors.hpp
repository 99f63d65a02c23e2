// The error of every record read from the web UI's channel, and the texts it is built from.
// A record read from JSON text carries the position at which reading stopped; a record read
// from a command's parsed argument carries the message alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>

namespace rure::app::ipc {

struct DecodeError {
    std::string message;
    std::size_t line = 0;    // 1-based line of the character at which reading stopped; 0: no position
    std::size_t column = 0;  // 1-based column (in characters) of that character; 0 on an empty line

    // The message, followed by " at line {} column {}" when the error has a position.
    std::string text() const;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

template <class T>
using Decoded = rerud::base::expected<T, DecodeError>;

// The texts of decoding errors, in one place.
namespace message {

// "invalid type: {found}, expected {expected}"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length {length}, expected {expected}"
std::string invalid_length(std::size_t length, std::string_view expected);
// "missing field `{key}`"
std::string missing_field(std::string_view key);
// "duplicate field `{key}`"
std::string duplicate_field(std::string_view key);
// "unknown variant `{name}`, expected …": the one name, two names joined by " or ", or
// "one of " and all names joined by ", ", each in backquotes, in declaration order.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "struct {name}" and "struct {name} with {count} elements".
std::string struct_expected(std::string_view name);
std::string struct_with_elements(std::string_view name, std::size_t count);
inline constexpr std::string_view kFewerElements = "fewer elements in array";

// How a value found in place of the expected one is named.
std::string found_integer(std::int64_t value);
std::string found_integer(std::uint64_t value);
std::string found_float(double value);
std::string found_boolean(bool value);
// The word string and the text in double quotes, with backslash escapes.
std::string found_string(std::string_view value);
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";

}  // namespace message

}  // namespace rure::app::ipc
