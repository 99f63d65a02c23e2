#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace rure::core::detail {

// A float converted to a 64-bit integer toward zero, saturating at the limits; not a
// number gives 0.
inline std::int64_t saturating_i64(double value) noexcept {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Half away from zero, then saturating_i64.
inline std::int64_t round_half_away_i64(double value) noexcept { return saturating_i64(std::round(value)); }

// a × b saturating at the 64-bit limits.
inline std::int64_t saturating_mul(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) {
        return ((a < 0) != (b < 0)) ? std::numeric_limits<std::int64_t>::min()
                                    : std::numeric_limits<std::int64_t>::max();
    }
    return out;
}

}  // namespace rure::core::detail
