// Strict field readers shared by the settings and runtime-state records: one record is
// read from a JSON object (keys compared exactly, unknown keys ignored, missing keys left
// at their defaults) or from a list holding its fields in declaration order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace rure::core::detail {

using Json = nlohmann::ordered_json;

class RecordReader {
public:
    // Nothing when the value is neither an object nor a list, or is a list longer than
    // the record.
    static std::optional<RecordReader> open(const Json& value, std::initializer_list<std::string_view> keys);

    // The value of field `index`, or nullptr when the document does not hold it.
    const Json* field(std::size_t index) const;

private:
    RecordReader(const Json& value, std::vector<std::string_view> keys)
        : value_(&value), keys_(std::move(keys)) {}
    const Json* value_;
    std::vector<std::string_view> keys_;
};

bool read_bool(const Json& v, bool& out);
bool read_i32(const Json& v, std::int32_t& out);
bool read_i64(const Json& v, std::int64_t& out);
bool read_f64(const Json& v, double& out);
bool read_text(const Json& v, std::string& out);
bool read_opt_text(const Json& v, std::optional<std::string>& out);
bool read_i32_list(const Json& v, std::vector<std::int32_t>& out);
bool read_text_list(const Json& v, std::vector<std::string>& out);
bool read_text_map(const Json& v, std::map<std::string, std::string>& out);
bool read_i64_map(const Json& v, std::map<std::string, std::int64_t>& out);

// An enumeration: one of `names` exactly, or an object with exactly one key that is one of
// `names` and whose value is null. The index of the name.
std::optional<std::size_t> read_enum_index(const Json& v, std::span<const std::string_view> names);

// A float as JSON: the value, or null when it is not finite.
Json float_json(double value);

}  // namespace rure::core::detail
