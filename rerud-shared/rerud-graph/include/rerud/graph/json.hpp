// The sorted-key JSON writer (same value, same bytes) and the lenient object reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace rerud::graph {

namespace json_flags {
inline constexpr std::uint32_t pretty = 0x1;
inline constexpr std::uint32_t escape_slash = 0x100;
inline constexpr std::uint32_t spaced_colon = 0x10000;
}  // namespace json_flags

// Appends the value's text at the given depth; objects are written in byte order of their keys.
// The text is always UTF-8: each malformed sequence in a string or key is written as U+FFFD.
void write_sorted_json(std::string& out, const nlohmann::json& value, std::uint32_t flags, std::size_t depth = 0);
std::string to_sorted_json_string(const nlohmann::json& value, std::uint32_t flags = 0);
// Appends the text as a JSON string literal, escaped exactly as the writer above escapes it
// (for writers that lay out a fixed object by hand).
void write_json_string(std::string& out, std::string_view text, std::uint32_t flags = 0);

// Whether the text holds what the JSON library's reader passes over without a word: a leading
// byte order mark (skipped), or a NUL byte (taken for the end of the text, so that whatever
// follows it is accepted). JSON text holds neither; every strict reader refuses such a text.
bool json_text_has_foreign_bytes(std::string_view text) noexcept;

// Strict parse of one JSON value (trailing white space allowed, nesting below 128; a leading
// byte order mark or a NUL byte anywhere make the text invalid); an object gives itself,
// anything else an empty object. Never fails.
nlohmann::json parse_json_object_or_empty(std::string_view text);
// The same strict parse, but nothing for a text that is not one JSON object.
std::optional<nlohmann::json> parse_json_object(std::string_view text);
// The same strict parse for a value of any kind; nothing for a text that is not one JSON value
// (or nests too deep to be written back).
std::optional<nlohmann::json> parse_json_value(std::string_view text);

// "key: text" with the value's text (string as is, else compact JSON), control characters
// removed, at most 120 characters.
std::string params_summary_line(std::string_view key, const nlohmann::json& value);
// The summary lines of the first eight entries of a parameter object, joined by "\n"; empty for
// anything that is not a JSON object.
std::string params_summary(std::string_view params_json);

}  // namespace rerud::graph
