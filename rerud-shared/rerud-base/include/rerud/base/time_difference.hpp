// Whole units of time between two instants, exact for every pair: the difference is taken in
// 128 bits, so instants centuries or the whole 64-bit range apart neither overflow nor round.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace rerud::base {

// An instant as whole seconds since an epoch and the nanoseconds past them (0 … 999,999,999).
struct SecondsAndNanos {
    std::int64_t seconds = 0;
    std::int64_t nanos = 0;
};

// An instant given as nanoseconds since the epoch, split into whole seconds (rounded down) and
// the nanoseconds past them.
constexpr SecondsAndNanos from_nanos_since_epoch(std::int64_t nanos) noexcept {
    constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
    std::int64_t seconds = nanos / kNanosPerSecond;
    std::int64_t rest = nanos % kNanosPerSecond;
    if (rest < 0) {
        rest += kNanosPerSecond;
        --seconds;
    }
    return {seconds, rest};
}

// The whole `unit`s (a positive length) from `from` to `to`, truncated toward zero: negative when
// `to` is earlier, 0 for less than one unit either way, and limited to the range of std::int64_t.
constexpr std::int64_t whole_units_between(SecondsAndNanos from, SecondsAndNanos to,
                                           std::chrono::nanoseconds unit) noexcept {
    __extension__ using Wide = __int128;
    const Wide difference = (static_cast<Wide>(to.seconds) - static_cast<Wide>(from.seconds)) * 1'000'000'000 +
                            (static_cast<Wide>(to.nanos) - static_cast<Wide>(from.nanos));
    const Wide units = difference / static_cast<Wide>(unit.count());  // truncates toward zero
    if (units > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (units < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(units);
}

}  // namespace rerud::base
