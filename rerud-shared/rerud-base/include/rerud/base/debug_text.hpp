// Text as a debug rendering shows it: in double quotes, with the quote, the backslash, line
// feed, carriage return, tab and NUL escaped by their letter and every other control character
// (C0, DEL and C1) and every format character that shows nothing (soft hyphen, zero-width
// spaces and joiners, direction marks, line and paragraph separators, byte-order mark) as
// \u{hex} of its code point. A byte that is no UTF-8 is written \u{fffd}; every other
// character stays as it is.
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
