// Unicode text helpers shared by the core: white space, full lower case, canonical
// decomposition, UTF-8 checks, grapheme clusters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/direction.hpp>

namespace rure::core::text {

// Unicode White_Space property (spaces, tabs, line breaks, NEL, NBSP, U+2000..U+200A, …).
bool is_white_space(char32_t c) noexcept;
// General category Zs (space separators), not line breaks or tabs.
bool is_space_separator(char32_t c) noexcept;

// The text with Unicode white space removed at both ends. Invalid UTF-8 bytes are kept.
std::string_view trim(std::string_view s) noexcept;
// The text with Unicode white space removed at its end.
std::string_view trim_end(std::string_view s) noexcept;
// The text with the characters matching `pred` removed at both ends.
std::string_view trim_if(std::string_view s, bool (*pred)(char32_t) noexcept) noexcept;
// True when any Unicode white-space character occurs in the text.
bool contains_white_space(std::string_view s) noexcept;
// The text as one line, for a label or a title: each run of white space that holds a line
// break or a control character (C0, DEL, C1, U+2028, U+2029), and each run of control
// characters, becomes one space; other text, blanks between words among it, stays as written.
std::string one_line(std::string_view s);

// Full Unicode lower-case mapping, context-sensitive (final sigma: "ΟΔΟΣ" → "οδος").
// Invalid UTF-8 sequences are carried over unchanged.
std::string to_lower(std::string_view s);
// Full Unicode upper-case mapping.
std::string to_upper(std::string_view s);

// Canonical decomposition (Unicode NFD): "é" → "e" + U+0301. Invalid UTF-8 bytes become U+FFFD.
std::string nfd(std::string_view s);
// General category Mark (Mn, Mc, Me): combining accents and vowel signs.
bool is_mark(char32_t c) noexcept;

// ASCII letters only.
std::string ascii_lower(std::string_view s);
bool eq_ascii_ignore_case(std::string_view a, std::string_view b) noexcept;

bool is_valid_utf8(std::string_view s) noexcept;
// The text with each byte that is no UTF-8 written as U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view s);
// Decodes the scalar value starting at `pos` and advances `pos` past it. An invalid byte
// decodes as U+FFFD and advances by one, so a walk always terminates.
char32_t next_code_point(std::string_view s, std::size_t& pos) noexcept;
// Number of Unicode scalar values (valid UTF-8 assumed; each invalid byte counts as one).
std::size_t char_count(std::string_view s) noexcept;
// Appends the UTF-8 form of a scalar value (U+FFFD for surrogates and values above U+10FFFF).
void append_utf8(std::string& out, char32_t c);
// The first `n` scalar values of the text.
std::string_view prefix_chars(std::string_view s, std::size_t n) noexcept;
// The byte offsets at which the text's grapheme clusters (the characters a reader sees: a
// letter with its marks, a flag, an emoji sequence) end, in order; the last is the text's
// size, and an empty text has none.
std::vector<std::size_t> grapheme_ends(std::string_view s);

// A user's name set inside a composed text, kept apart from what is beside it when it reads right
// to left or holds direction marks (rerud/base/direction.hpp).
using ::rerud::base::direction::isolated_name;
using ::rerud::base::direction::needs_isolation;

}  // namespace rure::core::text
