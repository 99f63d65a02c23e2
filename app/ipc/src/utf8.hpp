// The bytes of JSON strings as the reader checks them and the writer escapes and repairs them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <rerud/base/utf8.hpp>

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

// Length of the valid UTF-8 sequence of two to four bytes at `p`, or 0 when the bytes there
// are not one.
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) noexcept {
    return ::rerud::base::utf8::sequence(p, end);
}

}  // namespace rure::app::ipc::detail
