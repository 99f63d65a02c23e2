// Whole units between two instants: truncation toward zero across the nanosecond borrow, and
// the extremes of the 64-bit range, which saturate instead of wrapping.
#include <rerud/base/time_difference.hpp>

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

using rerud::base::from_nanos_since_epoch;
using rerud::base::SecondsAndNanos;
using rerud::base::whole_units_between;
using namespace std::chrono_literals;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(WholeUnitsBetween, TruncatesTowardZeroAndSaturates) {
    const struct {
        const char* name;
        SecondsAndNanos from, to;
        std::chrono::nanoseconds unit;
        std::int64_t expected;
    } cases[] = {
        {"same instant", {100, 5}, {100, 5}, 1ms, 0},
        {"12.0005 s is 12000 ms, not 12001", {100, 0}, {112, 500'000}, 1ms, 12'000},
        {"half a millisecond back is 0 ms", {100, 500'000}, {100, 0}, 1ms, 0},
        {"0.6 ms across a millisecond mark is 0 ms", {100, 700'000}, {100, 1'300'000}, 1ms, 0},
        {"the nanosecond borrow forward", {100, 999'999'999}, {101, 0}, 1ns, 1},
        {"the nanosecond borrow backward", {101, 0}, {100, 999'999'999}, 1ns, -1},
        {"1.5 s back is -1 s", {10, 500'000'000}, {9, 0}, 1s, -1},
        {"0.999999999 s back is 0 s", {10, 0}, {9, 1}, 1s, 0},
        {"one nanosecond short of a minute", {0, 0}, {59, 999'999'999}, 60s, 0},
        {"exactly a minute", {0, 999'999'999}, {60, 999'999'999}, 60s, 1},
        {"a minute and a bit back", {61, 0}, {0, 0}, 60s, -1},
        {"before and after the epoch", {-1, 500'000'000}, {0, 400'000'000}, 1ms, 900},
        // Seconds 300,000 years apart: more nanoseconds than 64 bits hold, still exact.
        {"millennia apart in ms", {-8'210'298'412'800, 0}, {1'000'000'000'000, 1'000'000}, 1ms,
         9'210'298'412'800'001},
        {"the whole range forward in s", {kMin, 0}, {kMax, 999'999'999}, 1s, kMax},
        {"the whole range backward in s", {kMax, 999'999'999}, {kMin, 0}, 1s, kMin},
        {"the whole range forward in minutes", {kMin, 0}, {kMax, 0}, 60s, 307'445'734'561'825'860},
        {"the whole range forward in ns", {kMin, 0}, {kMax, 0}, 1ns, kMax},
    };
    for (const auto& c : cases) EXPECT_EQ(whole_units_between(c.from, c.to, c.unit), c.expected) << c.name;
}

TEST(WholeUnitsBetween, SplitsNanosecondsSinceTheEpochRoundingTheSecondsDown) {
    const struct {
        std::int64_t nanos;
        std::int64_t seconds, rest;
    } cases[] = {
        {0, 0, 0},
        {1'500'000'000, 1, 500'000'000},
        {-1, -1, 999'999'999},
        {-1'000'000'000, -1, 0},
        {kMax, 9'223'372'036, 854'775'807},
        {kMin, -9'223'372'037, 145'224'192},
    };
    for (const auto& c : cases) {
        const SecondsAndNanos split = from_nanos_since_epoch(c.nanos);
        EXPECT_EQ(split.seconds, c.seconds) << c.nanos;
        EXPECT_EQ(split.nanos, c.rest) << c.nanos;
    }
    // The two ends of the nanosecond range lie 2^64 - 1 ns apart: whole seconds of that, toward zero.
    EXPECT_EQ(whole_units_between(from_nanos_since_epoch(kMin), from_nanos_since_epoch(kMax), 1s), 18'446'744'073);
    EXPECT_EQ(whole_units_between(from_nanos_since_epoch(kMax), from_nanos_since_epoch(kMin), 1s), -18'446'744'073);
    static_assert(whole_units_between({0, 0}, {1, 0}, 1ms) == 1000, "usable in constant expressions");
}

}  // namespace
