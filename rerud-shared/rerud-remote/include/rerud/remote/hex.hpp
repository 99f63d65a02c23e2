// Lowercase hexadecimal text of bytes: two digits a byte, as ids and digests are written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rerud::remote {

std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace rerud::remote
