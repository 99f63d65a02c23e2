#include "rure/app/ipc/value_reader.hpp"

namespace rure::app::ipc {
namespace {

std::string found(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return std::string(message::kFoundNull);
        case Value::value_t::boolean: return message::found_boolean(v.get<bool>());
        case Value::value_t::number_unsigned: return message::found_integer(v.get<std::uint64_t>());
        case Value::value_t::number_integer: return message::found_integer(v.get<std::int64_t>());
        case Value::value_t::number_float: return message::found_float(v.get<double>());
        case Value::value_t::string: return message::found_string(v.get_ref<const std::string&>());
        case Value::value_t::array: return std::string(message::kFoundSequence);
        default: break;
    }
    return std::string(message::kFoundMap);
}

// A string read by `parse` (a date or time reader).
template <class T, class Parse>
bool read_parsed(ValueReader& r, const Value& v, std::string_view expected, Parse parse, T& out) {
    if (!v.is_string()) return r.invalid_type(v, expected);
    const auto parsed = parse(v.get_ref<const std::string&>());
    if (!parsed) return r.fail(std::string(core::time::to_text(parsed.error())));
    out = *parsed;
    return true;
}

}  // namespace

bool ValueReader::fail(std::string message) {
    message_ = std::move(message);
    return false;
}

bool ValueReader::invalid_type(const Value& v, std::string_view expected) {
    return fail(message::invalid_type(found(v), expected));
}

bool ValueReader::read_bool(const Value& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, message::kExpectBool);
    out = v.get<bool>();
    return true;
}

bool ValueReader::read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view expected,
                              std::int64_t& out) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(max)) return fail(message::invalid_value(found(v), expected));
        out = static_cast<std::int64_t>(u);
        return true;
    }
    if (v.is_number_integer()) {
        const auto s = v.get<std::int64_t>();
        if (s < min || s > max) return fail(message::invalid_value(found(v), expected));
        out = s;
        return true;
    }
    return invalid_type(v, expected);
}

bool ValueReader::read_unsigned(const Value& v, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > max) return fail(message::invalid_value(found(v), expected));
        out = u;
        return true;
    }
    if (v.is_number_integer()) {
        const auto s = v.get<std::int64_t>();
        if (s < 0 || static_cast<std::uint64_t>(s) > max) return fail(message::invalid_value(found(v), expected));
        out = static_cast<std::uint64_t>(s);
        return true;
    }
    return invalid_type(v, expected);
}

bool ValueReader::read_f64(const Value& v, double& out) {
    if (!v.is_number()) return invalid_type(v, message::kExpectF64);
    out = v.get<double>();
    return true;
}

bool ValueReader::read_text(const Value& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, message::kExpectString);
    out = v.get<std::string>();
    return true;
}

bool ValueReader::read_timestamp(const Value& v, core::time::UtcDateTime& out) {
    return read_parsed(*this, v, message::kExpectTimestamp, core::time::parse_rfc3339, out);
}

bool ValueReader::read_date(const Value& v, core::time::Date& out) {
    return read_parsed(*this, v, message::kExpectDate, core::time::parse_date, out);
}

bool ValueReader::read_enum(const Value& v, std::span<const std::string_view> names, std::size_t& index) {
    const std::string* name = nullptr;
    const Value* attached = nullptr;
    if (v.is_string()) {
        name = v.get_ptr<const std::string*>();
    } else if (v.is_object()) {
        if (v.size() != 1) return fail(message::invalid_value(message::kFoundMap, message::kExpectSingleKey));
        name = &v.begin().key();
        attached = &v.begin().value();
    } else {
        return invalid_type(v, message::kExpectEnumValue);
    }
    bool known = false;
    for (std::size_t i = 0; i < names.size() && !known; ++i) {
        if (names[i] == *name) {
            index = i;
            known = true;
        }
    }
    if (!known) return fail(message::unknown_variant(*name, names));
    if (attached != nullptr && !attached->is_null()) return invalid_type(*attached, message::kExpectUnit);
    return true;
}

}  // namespace rure::app::ipc
