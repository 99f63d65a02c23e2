#include <rure/webhooks/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <rerud/base/json_string.hpp>

namespace rure::webhooks::payload {

using rerud::base::expected;
using rerud::base::unexpected;

Json Json::from(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::boolean: return Json(j.get<bool>());
        case nlohmann::json::value_t::number_unsigned: return Json(j.get<std::uint64_t>());
        case nlohmann::json::value_t::number_integer: return Json(j.get<std::int64_t>());
        case nlohmann::json::value_t::number_float: return Json(j.get<double>());
        case nlohmann::json::value_t::string: return Json(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            Array a;
            for (const auto& item : j) a.push_back(from(item));
            return Json(std::move(a));
        }
        case nlohmann::json::value_t::object: {
            Object o;
            for (const auto& [key, item] : j.items()) o.push_back({key, from(item)});
            return Json(std::move(o));
        }
        default: return Json(nullptr);
    }
}

namespace {

void indent(std::string& out, std::size_t level) { out.append(level * 2, ' '); }

// Receivers read the payload as JSON text, which must be UTF-8: each byte of a name that is
// no UTF-8 goes out as U+FFFD.
void write_string(const std::string& s, std::string& out) {
    rerud::base::json::append_string(out, s, rerud::base::json::Solidus::escaped);
}

expected<void, std::string> write_float(double d, std::string& out) {
    if (!std::isfinite(d)) return unexpected(std::string("non-finite number"));
    if (d == std::trunc(d) && std::fabs(d) < 1e15) {
        out += std::to_string(static_cast<std::int64_t>(d));
        return {};
    }
    std::array<char, 400> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), d, std::chars_format::fixed);
    if (ec != std::errc()) return unexpected(std::string("number too long"));
    out.append(buffer.data(), end);
    return {};
}

expected<void, std::string> write(const Json& value, Layout layout, std::size_t depth, std::string& out);

expected<void, std::string> write_object(const Json::Object& object, Layout layout, std::size_t depth,
                                         std::string& out) {
    std::vector<const JsonMember*> members;
    members.reserve(object.size());
    for (const auto& m : object) members.push_back(&m);
    std::sort(members.begin(), members.end(), [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
    out += '{';
    if (layout == Layout::compact) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) out += ',';
            write_string(members[i]->key, out);
            out += ':';
            RERUD_TRY(write(members[i]->value, layout, depth + 1, out));
        }
        out += '}';
        return {};
    }
    out += '\n';
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ",\n";
        indent(out, depth + 1);
        write_string(members[i]->key, out);
        out += " : ";
        RERUD_TRY(write(members[i]->value, layout, depth + 1, out));
    }
    out += '\n';
    indent(out, depth);
    out += '}';
    return {};
}

expected<void, std::string> write_array(const Json::Array& array, Layout layout, std::size_t depth, std::string& out) {
    out += '[';
    if (layout == Layout::compact) {
        for (std::size_t i = 0; i < array.size(); ++i) {
            if (i > 0) out += ',';
            RERUD_TRY(write(array[i], layout, depth + 1, out));
        }
        out += ']';
        return {};
    }
    out += '\n';
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out += ",\n";
        indent(out, depth + 1);
        RERUD_TRY(write(array[i], layout, depth + 1, out));
    }
    out += '\n';
    indent(out, depth);
    out += ']';
    return {};
}

expected<void, std::string> write(const Json& value, Layout layout, std::size_t depth, std::string& out) {
    return std::visit(
        [&](const auto& v) -> expected<void, std::string> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return write_float(v, out);
            } else if constexpr (std::is_same_v<T, std::string>) {
                write_string(v, out);
            } else if constexpr (std::is_same_v<T, Json::Array>) {
                return write_array(v, layout, depth, out);
            } else {
                return write_object(v, layout, depth, out);
            }
            return {};
        },
        value.value);
}

}  // namespace

expected<void, std::string> write_json(const Json& value, Layout layout, std::size_t depth, std::string& out) {
    return write(value, layout, depth, out);
}

}  // namespace rure::webhooks::payload
