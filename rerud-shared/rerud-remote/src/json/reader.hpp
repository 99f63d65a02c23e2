// The JSON reader under the library's strict decoders: nlohmann's SAX parser builds a tree that
// keeps every member in order (duplicates included) and the byte position after each value,
// so a decoder can name the first problem in document order with its line and column. A
// syntax error leaves the part read so far, its open containers marked incomplete: a decoder
// walking the tree meets a problem before the syntax error first, as a streaming reader would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/remote/error.hpp>

namespace rerud::remote::json {

struct Member;

struct Node {
    enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object, Missing };
    Kind kind = Kind::Null;
    bool complete = true;        // false for a container cut short by a syntax error, and Missing
    bool boolean = false;
    std::int64_t integer = 0;    // Int: a negative integer
    std::uint64_t unsigned_integer = 0;  // Uint: a non-negative integer
    std::string text;            // String: the value; Float: the number as written
    std::vector<Node> elements;
    std::vector<Member> members;
    std::size_t end = 0;         // byte position just after the value

    bool is_container() const { return kind == Kind::Array || kind == Kind::Object; }
};

struct Member {
    std::string key;
    std::size_t key_end = 0;  // byte position just after the key
    Node value;               // Missing when the text ended before the value
};

struct SyntaxError {
    std::string message;
    std::size_t position = 0;
};

struct Document {
    std::optional<Node> root;  // absent when not even a first value started
    std::optional<SyntaxError> syntax;
};

// Arrays and objects nest at most this deep; one level more is the recursion-limit error.
inline constexpr std::size_t kMaxDepth = 127;

Document parse(std::string_view text);

// A message with the reader's position: the line counted from 1, the column as the bytes read
// on that line (0 before the first).
DecodeError locate(std::string_view text, std::string message, std::size_t position);

// How an unexpected value is named in "invalid type: {}, expected {}": null, boolean `true`,
// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe(const Node& node);

}  // namespace rerud::remote::json
