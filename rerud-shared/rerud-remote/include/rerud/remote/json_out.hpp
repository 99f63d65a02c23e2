// The JSON the companion writes: compact text in one growing buffer, with one string escaping
// for message headers, the catalog and the pairing files: the quote and the backslash escaped,
// backspace, tab, line feed, form feed and carriage return as their short escapes, every other
// byte below 0x20 as \u00xx, every byte that is no UTF-8 as U+FFFD, and every other byte (also
// "/" and non-ASCII UTF-8) unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rerud::remote::json_out {

void append_string(std::string& out, std::string_view text);
void append_int(std::string& out, std::int64_t value);
void append_uint(std::string& out, std::uint64_t value);
// `,"key":` (the comma only when `comma`), the key escaped like any string.
void append_key(std::string& out, std::string_view key, bool comma = true);

}  // namespace rerud::remote::json_out
