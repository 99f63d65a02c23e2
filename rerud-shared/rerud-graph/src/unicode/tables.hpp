// The generated tables behind rerud/graph/unicode.hpp. A code point's record is found in three
// steps: its chunk of 128 code points names a block, the block holds one record number per code
// point, and the record holds the lower-case delta and the flags. The few code points whose lower
// case is more than one code point are listed apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rerud::graph::unicode::tables {

inline constexpr unsigned kFormat = 1;
inline constexpr unsigned kAlphanumeric = 2;
inline constexpr unsigned kCased = 4;
inline constexpr unsigned kCaseIgnorable = 8;
inline constexpr unsigned kLongLower = 16;
inline constexpr unsigned kMark = 32;

inline constexpr unsigned kBlockBits = 7;

struct LongLower {
    char32_t code_point;
    char32_t lower[3];  // unused places hold 0
};

extern const std::int32_t kLowerDelta[];
extern const std::uint8_t kFlags[];
extern const std::uint16_t kBlockOfChunk[];
extern const std::uint8_t kRecordOfCodePoint[];
extern const LongLower kLongLowers[];
extern const std::size_t kLongLowerCount;

}  // namespace rerud::graph::unicode::tables
