#include "rure/app/ipc/errors.hpp"

#include <charconv>

#include "rure/app/ipc/diagnostic.hpp"
#include "rure/app/ipc/writer.hpp"

namespace rure::app::ipc {

std::string DecodeError::text() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace message {

std::string invalid_type(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    std::string out = "unknown variant `" + std::string(name) + "`, expected ";
    if (names.size() == 2) return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    if (names.size() > 2) out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "`";
        out += names[i];
        out += "`";
    }
    return out;
}

std::string struct_expected(std::string_view name) { return "struct " + std::string(name); }

std::string struct_with_elements(std::string_view name, std::size_t count) {
    return "struct " + std::string(name) + " with " + std::to_string(count) + " elements";
}

std::string found_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string found_integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string found_float(double value) {
    char buf[32];
    return "floating point `" + std::string(buf, format_double(value, buf)) + "`";
}

std::string found_boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string found_string(std::string_view value) { return "string " + diagnostic::quote(value); }

}  // namespace message
}  // namespace rure::app::ipc
