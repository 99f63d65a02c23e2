// Typed reading of the reader's nodes with the decoders' shared error texts ("invalid type:
// {}, expected {}", "missing field `{}`", ...), each error with the position it arose at.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>

#include "json/reader.hpp"

namespace rerud::remote::json {

struct Error {
    std::string message;
    std::size_t position = 0;
};

template <class T>
using Result = base::expected<T, Error>;

Error invalid_type(const Node& node, std::string_view expected);
Error invalid_value(const Node& node, std::string_view expected);
Error invalid_length(std::size_t count, std::string_view expected, std::size_t position);
Error missing_field(std::string_view name, std::size_t position);
Error duplicate_field(std::string_view name, std::size_t position);
// "unknown variant `{}`, expected one of `a`, `b`"
Error unknown_variant(std::string_view value, std::span<const std::string_view> names, std::size_t position);

Result<std::string> read_string(const Node& node);
Result<bool> read_bool(const Node& node);
Result<std::int64_t> read_i64(const Node& node);
Result<std::int32_t> read_i32(const Node& node);
Result<std::uint64_t> read_u64(const Node& node);
Result<std::uint32_t> read_u32(const Node& node);
Result<std::uint16_t> read_u16(const Node& node);

// Walks an object's members in order. A member whose key is one of `keys` goes to
// `field(index of the key, value)` at once, so an error inside it ends the walk; a second
// member with such a key fails with the duplicate-field error at that key. Other members are
// skipped whatever they hold. An object cut short by a syntax error fails at its end.
template <class F>
Result<void> walk_members(const Node& object, std::span<const std::string_view> keys, F&& field) {
    std::uint32_t seen = 0;
    for (const Member& m : object.members) {
        std::size_t i = 0;
        for (auto key : keys) {
            if (key == m.key) break;
            ++i;
        }
        if (i == keys.size()) continue;
        if ((seen & (1u << i)) != 0) return base::unexpected(duplicate_field(m.key, m.key_end));
        seen |= 1u << i;
        Result<void> r = field(i, m.value);
        if (!r) return r;
    }
    if (!object.complete) return base::unexpected(Error{"", object.end});
    return {};
}

// Runs a decoder over a parsed text and gives its result, or the first error in document order
// with its line and column. Nodes cut short by a syntax error end where the error stands, so a
// decoder's complaint at or after that point gives way to the syntax error.
template <class T, class F>
base::expected<T, DecodeError> decode_document(std::string_view text, F&& decode) {
    Document doc = parse(text);
    const auto syntax = [&] { return base::unexpected(locate(text, doc.syntax->message, doc.syntax->position)); };
    if (!doc.root) return syntax();
    Result<T> r = decode(*doc.root);
    if (!r) {
        if (doc.syntax && r.error().position >= doc.syntax->position) return syntax();
        return base::unexpected(locate(text, std::move(r.error().message), r.error().position));
    }
    if (doc.syntax) return syntax();
    return std::move(*r);
}

}  // namespace rerud::remote::json
