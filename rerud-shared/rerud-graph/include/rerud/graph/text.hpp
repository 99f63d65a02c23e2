// UTF-8 text helpers shared by the suite libraries: decoding with replacement, Unicode white
// space, control characters and counting by characters rather than bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rerud::graph::text {

// Decodes one code point at `pos`, advancing it. Malformed bytes decode as U+FFFD, one byte each.
char32_t next_code_point(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// C0 and C1 control characters: U+0000..U+001F and U+007F..U+009F.
bool is_control(char32_t cp);

// Text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view s);

// Number of code points.
std::size_t code_point_count(std::string_view s);

// Whether the text is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// The bytes as UTF-8 text, every malformed byte replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view s);

// The first `n` code points of the text (all of it when it is shorter).
std::string_view first_code_points(std::string_view s, std::size_t n);

// Full Unicode lower-casing (locale-independent).
std::string to_lower_unicode(std::string_view s);
// Unicode general category Cf (bidi controls, zero-width characters, ...).
bool is_format_char(char32_t cp);

}  // namespace rerud::graph::text
