// Strict reading of a JSON object into the named fields of a record.
//
// The whole text must be one JSON object, followed only by white space. Only the keys the
// record knows are kept; every other key is skipped with its value. A known key given twice
// fails. Values are classified shallowly, which is all the property records need.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>

namespace rerud::graph::detail {

struct StrictValue {
    enum class Kind { Null, Bool, Int, IntOutOfRange, Float, String, StringArray, OtherArray, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::string text;
    std::vector<std::string> strings;
};

using StrictFields = std::map<std::string, StrictValue, std::less<>>;

// Reads `text` as one object of the record named `record` ("struct MeetingProps").
// The error is a message for people naming the record or the offending key. A text of the
// plainest form (read_simple_object) is read without the full JSON reader.
base::expected<StrictFields, std::string> read_strict_object(std::string_view text,
                                                             std::string_view record,
                                                             const std::set<std::string, std::less<>>& known);

// The same through the full JSON reader alone, whatever the text's form.
base::expected<StrictFields, std::string> read_strict_object_in_full(std::string_view text,
                                                                     std::string_view record,
                                                                     const std::set<std::string, std::less<>>& known);

// A member of a JSON object read by read_simple_object; `text` and `strings` borrow the text.
struct SimpleField {
    std::string_view key;
    StrictValue::Kind kind = StrictValue::Kind::Null;  // Null, Bool, Int, String or StringArray
    bool boolean = false;
    std::int64_t integer = 0;
    std::string_view text;
    std::vector<std::string_view> strings;
};

// The members of `text` when it is a JSON object of the plainest form, the one graph properties
// are nearly always written in; none for any other text, valid JSON or not. The plainest form:
// white space (space, tab, line feed, carriage return) around the tokens; keys and string values
// of printable ASCII characters without a backslash; values that are such strings, integers of
// at most 18 digits (no fraction, no exponent, no leading zero), true, false, null, or an array
// of such strings. Such a text reads as any JSON reader reads it, so callers take its members as
// they are and leave every other text to the full reader.
std::optional<std::vector<SimpleField>> read_simple_object(std::string_view text);

// Field readers: each checks the type of one present value and returns the message on a mismatch.
class StrictRecord {
public:
    StrictRecord(StrictFields fields, std::string_view record) : fields_(std::move(fields)), record_(record) {}

    std::optional<std::string> opt_text(std::string_view key);
    std::optional<std::int64_t> opt_int(std::string_view key);
    std::optional<std::vector<std::string>> opt_strings(std::string_view key);
    std::optional<std::string> required_text(std::string_view key);
    bool bool_or_false(std::string_view key);

    // The first problem met, or none.
    const std::optional<std::string>& error() const { return error_; }

private:
    const StrictValue* find(std::string_view key) const;
    void fail(std::string message);
    void type_error(std::string_view key, const StrictValue& v, std::string_view expected);

    StrictFields fields_;
    std::string record_;
    std::optional<std::string> error_;
};

}  // namespace rerud::graph::detail
