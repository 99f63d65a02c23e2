// Text as a debug rendering shows it: in double quotes, with the quote, the backslash, line
// feed, carriage return, tab and NUL escaped by their letter and every other control character
// (C0 and DEL) as \u{hex}. Other bytes, UTF-8 included, stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace rerud::base {

void append_debug_quoted(std::string& out, std::string_view text);

inline std::string debug_quoted(std::string_view text) {
    std::string out;
    append_debug_quoted(out, text);
    return out;
}

}  // namespace rerud::base
