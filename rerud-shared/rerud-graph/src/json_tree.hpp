// A JSON reader that keeps every object member in order, duplicates included, so callers can
// tell a key given twice. Strict grammar, white space only after the value, depth below 128.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rerud::graph::detail {

struct JsonMember;

struct JsonTree {
    enum class Kind { Null, Bool, Int, Unsigned, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string text;
    std::vector<JsonTree> elements;
    std::vector<JsonMember> members;

    // The only member named `key`; none when missing. `duplicate` is set when it occurs twice.
    const JsonTree* member(std::string_view key, bool& duplicate) const;
};

// One member of an object; a struct rather than a std::pair so the recursive type also builds
// with clang over libstdc++.
struct JsonMember {
    std::string first;
    JsonTree second;
};

std::optional<JsonTree> parse_json_tree(std::string_view text);

}  // namespace rerud::graph::detail
