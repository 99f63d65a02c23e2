// Bytes from outside (X properties, link targets) read as UTF-8 with invalid bytes replaced
// by U+FFFD.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include <rerud/base/utf8.hpp>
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

// The bytes without the character that a cut after the last byte left unfinished (a value
// read only up to a length); whole text and broken bytes stay as they are.
inline std::string_view without_cut_character(std::string_view bytes) noexcept {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = begin + bytes.size();
    const unsigned char* start = end;
    // A cut character keeps at most three of its bytes: its lead byte and continuation bytes.
    while (start > begin && end - start < 3) {
        --start;
        if ((*start & 0xC0) != 0x80) break;
    }
    if (start == end || *start < 0x80 || (*start & 0xC0) == 0x80) return bytes;
    if (rerud::base::utf8::sequence(start, end) != 0) return bytes;  // the last character is whole
    unsigned char completed[4] = {0x80, 0x80, 0x80, 0x80};
    std::copy(start, end, completed);
    if (rerud::base::utf8::sequence(completed, completed + 4) == 0) return bytes;  // broken, not cut
    return bytes.substr(0, static_cast<std::size_t>(start - begin));
}

// Latin-1 bytes (the X text type STRING) as UTF-8: each byte is the character of its value.
inline std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char b : bytes) append_utf8(out, static_cast<unsigned char>(b));
    return out;
}

inline std::string lossy_utf8(std::string_view bytes) {
    if (core::text::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    std::size_t pos = 0;
    while (pos < bytes.size()) append_utf8(out, core::text::next_code_point(bytes, pos));
    return out;
}

}  // namespace rure::platform::detail
