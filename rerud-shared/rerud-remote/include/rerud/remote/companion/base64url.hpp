// Base64url without padding (RFC 4648, section 5), the text form of a 32-byte companion key
// (43 characters). Only the canonical form reads back: no padding, no white space, the unused
// bits of the last character zero.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rerud::remote::companion {

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace rerud::remote::companion
