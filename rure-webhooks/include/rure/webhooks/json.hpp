// The JSON values of webhook payloads and their writer. The writer's output is wire format:
// receivers see it byte for byte and the signature covers it, so key order, layout, string
// escapes and numbers are fixed here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <rerud/base/expected.hpp>

namespace rure::webhooks::payload {

struct JsonMember;

// null, boolean, unsigned or signed 64-bit integer, 64-bit float, string, array, object. An
// object's keys are unique; the writer sorts them.
struct Json {
    using Array = std::vector<Json>;
    using Object = std::vector<JsonMember>;
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> value;

    Json() : value(nullptr) {}
    Json(std::nullptr_t) : value(nullptr) {}
    Json(bool b) : value(b) {}
    Json(std::int64_t n) : value(n) {}
    Json(std::int32_t n) : value(std::int64_t{n}) {}
    Json(std::uint64_t n) : value(n) {}
    Json(double d) : value(d) {}
    Json(std::string s) : value(std::move(s)) {}
    Json(const char* s) : value(std::string(s)) {}
    Json(Array a) : value(std::move(a)) {}
    Json(Object o) : value(std::move(o)) {}

    // A value read with the JSON codec (numbers keep their kind).
    static Json from(const nlohmann::json& j);
};

struct JsonMember {
    std::string key;
    Json value;
};

enum class Layout : std::uint8_t { pretty, compact };

// Appends the value's text to `out`. Pretty: every object entry and array element on its own
// line, indented two spaces per level from `depth`, " : " between key and value, an empty
// object or array as the bracket, two line feeds and the closing bracket. Compact: no white
// space. Keys sorted by their bytes; strings escape "/" as "\/" besides the usual escapes,
// and each byte that is no UTF-8 is written as U+FFFD;
// a float without fraction below 10^15 is written as an integer, any other float in the
// shortest plain decimal that reads back the same. Fails only on a float that is not finite.
rerud::base::expected<void, std::string> write_json(const Json& value, Layout layout, std::size_t depth,
                                                    std::string& out);

}  // namespace rure::webhooks::payload
