// Bytes from outside (X properties, link targets) read as UTF-8 with invalid bytes replaced
// by U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include <rure/core/text.hpp>

namespace rure::platform::detail {

inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

inline std::string lossy_utf8(std::string_view bytes) {
    if (core::text::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    std::size_t pos = 0;
    while (pos < bytes.size()) append_utf8(out, core::text::next_code_point(bytes, pos));
    return out;
}

}  // namespace rure::platform::detail
