// Well-formed UTF-8: sequences of two to four bytes without surrogates, nothing above U+10FFFF
// and no overlong form.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace rerud::base::utf8 {

// Length of the whole sequence at `p` (before `end`), or 0 when the bytes there are not one.
// Written out branch by branch: the JSON reader calls it for every non-ASCII character.
inline std::size_t sequence(const unsigned char* p, const unsigned char* end) noexcept {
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

// Where no whole sequence starts at `p`: the bytes that are one broken part, the longest start
// that some continuation would still complete (1 when there is none).
inline std::size_t broken_part(const unsigned char* p, const unsigned char* end) noexcept {
    const std::size_t available = std::min<std::size_t>(static_cast<std::size_t>(end - p), 3);
    for (std::size_t k = available; k > 1; --k) {
        // The bytes after the first k take 0x80, which every later position allows.
        unsigned char trial[4] = {0x80, 0x80, 0x80, 0x80};
        std::copy(p, p + k, trial);
        if (sequence(trial, trial + 4) != 0) return k;
    }
    return 1;
}

inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// The character of the `n` bytes at `p`, which form one well-formed sequence.
inline char32_t code_point(const unsigned char* p, std::size_t n) noexcept {
    if (n == 1) return p[0];
    char32_t c = p[0] & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (p[k] & 0x3F);
    return c;
}

// The character that starts at `p` (before `end`) and its length in `n`; kNotUtf8 when none
// starts there.
inline char32_t next(const unsigned char* p, const unsigned char* end, std::size_t& n) noexcept {
    n = p[0] < 0x80 ? 1 : sequence(p, end);
    return n == 0 ? kNotUtf8 : code_point(p, n);
}

// `s` with each byte that starts no whole sequence written as U+FFFD, so a cut-off character
// becomes one U+FFFD for each of its bytes; well-formed text comes back unchanged.
inline std::string repaired(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    const auto* run = p;  // start of the well-formed bytes not yet copied
    std::string out;
    out.reserve(s.size());
    while (p < end) {
        const std::size_t n = p[0] < 0x80 ? 1 : sequence(p, end);
        if (n != 0) {
            p += n;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        out += "\xEF\xBF\xBD";
        run = ++p;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    return out;
}

}  // namespace rerud::base::utf8
