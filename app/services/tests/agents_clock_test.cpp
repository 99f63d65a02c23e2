// The wall-clock time of an instant in the local time zone.
#include <gtest/gtest.h>

#include "rure/app/services/agents_clock.hpp"

#include "clock_zone.hpp"

namespace rure::app::services {
namespace {

TEST(LocalClockTime, ShowsTheInstantInTheLocalZone) {
    struct Case {
        const char* zone;
        unsigned month, day, hour, minute, second;
        const char* shown;
    };
    // POSIX zone strings count west as positive: "UTC-2" is two hours ahead of UTC.
    for (const Case c : {Case{"UTC-2", 6, 1, 13, 5, 0, "15:05"},
                         Case{"UTC0", 6, 1, 0, 0, 0, "00:00"},
                         Case{"UTC0", 6, 1, 23, 59, 59, "23:59"},
                         Case{"UTC+5", 6, 1, 3, 7, 0, "22:07"},  // the day before
                         Case{"Europe/Berlin", 1, 15, 13, 5, 0, "14:05"},
                         Case{"Europe/Berlin", 7, 15, 13, 5, 0, "15:05"}}) {
        const testing::ClockZone zone(c.zone);
        const auto instant = core::time::UtcDateTime::from_ymd_hms(2026, c.month, c.day, c.hour, c.minute, c.second);
        ASSERT_TRUE(instant);
        EXPECT_EQ(local_clock_time(*instant), c.shown) << c.zone << " " << c.hour << ":" << c.minute;
    }
}

}  // namespace
}  // namespace rure::app::services
