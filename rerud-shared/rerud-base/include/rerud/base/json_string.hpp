// A text written as a JSON string literal, the one escaping the suite's JSON writers share:
// '"' and '\\' escaped, control characters as \b \t \n \f \r or \u00xx, '/' as "\/" where a
// format asks for it, everything else as its UTF-8 bytes. JSON text must be UTF-8, and texts
// come from stores and files other programs write: each byte that begins no well-formed
// sequence is written as U+FFFD, so a strict reader accepts the result and valid text keeps
// its bytes.
#pragma once

#include <string>
#include <string_view>

namespace rerud::base::json {

enum class Solidus : bool { kept, escaped };

// Appends `text` between double quotes.
void append_string(std::string& out, std::string_view text, Solidus solidus = Solidus::kept);

}  // namespace rerud::base::json
