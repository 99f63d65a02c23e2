// The bytes of JSON strings as the reader checks them and the writer escapes and repairs them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rure::app::ipc::detail {

// What a byte is inside a JSON string.
enum ByteClass : std::uint8_t { plain = 0, quote = 1, backslash = 2, control = 3, multibyte = 4 };

inline constexpr std::array<std::uint8_t, 256> kStringBytes = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = control;
    t['"'] = quote;
    t['\\'] = backslash;
    for (int c = 0x80; c < 0x100; ++c) t[c] = multibyte;
    return t;
}();

// Length of the valid UTF-8 sequence of two to four bytes at `p` (no surrogates, nothing
// above U+10FFFF, no overlong form), or 0 when the bytes there are not one.
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) noexcept {
    const unsigned char c = p[0];
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < n || p[1] < lo || p[1] > hi) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
    }
    return n;
}

}  // namespace rure::app::ipc::detail
