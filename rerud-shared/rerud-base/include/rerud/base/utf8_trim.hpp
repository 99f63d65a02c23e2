// Unicode white space and trimming of UTF-8 text. A byte that is no well-formed UTF-8 stops a
// trim: it is kept, with everything beyond it.
#pragma once

#include <cstddef>
#include <string_view>

#include <rerud/base/utf8.hpp>

namespace rerud::base::utf8 {

// The Unicode White_Space property: tab to carriage return, space, NEL, no-break space, ogham
// space mark, U+2000..U+200A, line and paragraph separators, narrow no-break space, medium
// mathematical space and ideographic space. Not the zero-width space (U+200B) nor U+180E.
constexpr bool is_white_space(char32_t c) noexcept {
    if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace detail {

// The character that ends just before `end` and starts at or after `begin`, and its length in
// `n`; kNotUtf8 when the bytes there end no whole character.
inline char32_t previous(const unsigned char* begin, const unsigned char* end, std::size_t& n) noexcept {
    n = 1;
    if (end[-1] < 0x80) return end[-1];
    // Back over at most three continuation bytes to the byte that would start the character.
    const unsigned char* start = end - 1;
    while (start > begin && end - start < 4 && (*start & 0xC0) == 0x80) --start;
    const std::size_t length = sequence(start, end);
    if (length != static_cast<std::size_t>(end - start)) return kNotUtf8;
    n = length;
    return code_point(start, length);
}

}  // namespace detail

// The text with the characters for which `pred` holds removed at its end.
inline std::string_view trim_end_if(std::string_view s, bool (*pred)(char32_t) noexcept) noexcept {
    const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = begin + s.size();
    std::size_t n = 0;
    while (end > begin) {
        const char32_t c = detail::previous(begin, end, n);
        if (c == kNotUtf8 || !pred(c)) break;
        end -= n;
    }
    return s.substr(0, static_cast<std::size_t>(end - begin));
}

// The text with the characters for which `pred` holds removed at both ends.
inline std::string_view trim_if(std::string_view s, bool (*pred)(char32_t) noexcept) noexcept {
    const auto* first = reinterpret_cast<const unsigned char*>(s.data());
    const auto* begin = first;
    const auto* end = first + s.size();
    std::size_t n = 0;
    while (begin < end) {
        const char32_t c = next(begin, end, n);
        if (c == kNotUtf8 || !pred(c)) break;
        begin += n;
    }
    return trim_end_if(s.substr(static_cast<std::size_t>(begin - first)), pred);
}

// The text with Unicode white space removed at both ends.
inline std::string_view trim(std::string_view s) noexcept { return trim_if(s, &is_white_space); }

// The text with Unicode white space removed at its end.
inline std::string_view trim_end(std::string_view s) noexcept { return trim_end_if(s, &is_white_space); }

}  // namespace rerud::base::utf8
