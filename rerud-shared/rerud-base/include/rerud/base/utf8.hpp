// Well-formed UTF-8: sequences of two to four bytes without surrogates, nothing above U+10FFFF
// and no overlong form.
#pragma once

#include <cstddef>

namespace rerud::base::utf8 {

// How far the bytes at `p` (a byte of 0x80 or above, before `end`) go as a sequence:
// `length` is the length the lead byte asks for (0 when it starts none), `taken` the bytes of
// the longest start that can still be completed (at least 1). The sequence is whole when
// `taken == length`; otherwise its `taken` bytes are one broken part.
struct Reach {
    std::size_t length;
    std::size_t taken;
};

inline Reach reach(const unsigned char* p, const unsigned char* end) noexcept {
    const unsigned char c = p[0];
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return {0, 1};
    }
    std::size_t taken = 1;
    while (taken < length && p + taken < end) {
        const unsigned char d = p[taken];
        if (taken == 1 ? (d < low || d > high) : (d & 0xC0) != 0x80) break;
        ++taken;
    }
    return {length, taken};
}

// Length of the whole sequence at `p`, or 0 when the bytes there are not one.
inline std::size_t sequence(const unsigned char* p, const unsigned char* end) noexcept {
    const Reach r = reach(p, end);
    return r.length != 0 && r.taken == r.length ? r.length : 0;
}

}  // namespace rerud::base::utf8
