// Lowercase hexadecimal text of bytes: two digits a byte, as ids and digests are written; and
// the 16-byte ids read back from it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rerud::remote {

std::string hex_lower(std::span<const std::uint8_t> bytes);
// The same digits added to the end of `out`.
void append_hex_lower(std::string& out, std::span<const std::uint8_t> bytes);

// The value of one hexadecimal digit in either case; -1 for any other character.
int hex_digit(char c);

// Exactly 32 characters read as 16 two-character pieces, each one byte in base 16: digits in
// either case, and a piece may also be "+" and one digit ("+a" is 10), as the suite's other
// readers of pairing ids take it. Nothing for any other text.
std::optional<std::array<std::uint8_t, 16>> parse_hex16(std::string_view text);

}  // namespace rerud::remote
