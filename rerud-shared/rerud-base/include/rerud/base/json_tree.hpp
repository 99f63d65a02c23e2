// The JSON reader under the libraries' strict decoders: nlohmann's SAX parser builds a tree that
// keeps every object member in order (duplicates included, so a decoder can tell a key given
// twice) and the byte position after each value and key, so a decoder can name the first problem
// in document order with its line and column. The grammar is strict: white space only around
// the value, arrays and objects nested at most kMaxDepth deep. A syntax error leaves the part
// read so far, its open containers marked incomplete: a decoder walking the tree meets a problem
// before the syntax error first, as a streaming reader would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rerud::base::json {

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

    // The last member named `key`; none when missing. `duplicate` is set when it occurs more than
    // once (and left alone otherwise).
    const Node* member(std::string_view key, bool& duplicate) const;
};

// One member of an object; a struct of its own so that the recursive type also builds with clang
// over libstdc++.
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

// The tree of `text` and its first syntax error, if any. The messages of syntax errors: "EOF
// while parsing a list", "EOF while parsing an object", "EOF while parsing a value", "EOF while
// parsing a string", "trailing characters", "trailing comma", "key must be a string", "expected
// `:`", "expected `,` or `}`", "expected `,` or `]`", "expected value", "expected ident",
// "invalid number", "invalid escape", "invalid unicode code point", "lone leading surrogate in
// hex escape", "control character (\u0000-\u001F) found while parsing a string", "recursion limit
// exceeded".
Document parse(std::string_view text);

// Where the first character at or after `from` that is no blank (space, tab, line feed, carriage
// return) stands in `text`; text.size() when there is none.
std::size_t next_non_blank(std::string_view text, std::size_t from);

// The root of a text that is one whole, well-formed value; none on any syntax error.
std::optional<Node> parse_whole(std::string_view text);

}  // namespace rerud::base::json
