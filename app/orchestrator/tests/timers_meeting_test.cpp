// The times of a meeting link: RFC 3339 values and epoch seconds, and the span's two texts.
#include <gtest/gtest.h>

#include <rure/app/orchestrator/timers_meeting.hpp>

#include "orchestrator_test_support.hpp"

namespace rure::app::orchestrator {
namespace {

using namespace orchestrator::testing;
using core::calc::calendar::LocalDateTime;

UtcDateTime meeting_millis(std::int64_t millis) { return UtcDateTime::from_unix_millis(millis).value(); }

TEST(MeetingLinkTimes, AValueIsAnRfc3339TimeOrEpochSecondsElseMissing) {
    const struct {
        std::optional<std::string_view> value;
        std::optional<UtcDateTime> expected;
    } cases[] = {
        {"  2026-03-02T10:00:00+01:00 ", utc(2026, 3, 2, 9, 0)},
        {"2026-03-02 10:00:00+01:00", utc(2026, 3, 2, 9, 0)},  // a blank between date and time
        {"2026-03-02T09:00:00.123456Z", meeting_millis(utc(2026, 3, 2, 9, 0).unix_millis() + 123)},
        {"60.5", meeting_millis(60'500)},
        {"60.0004", meeting_millis(60'000)},
        {"-0.0015", meeting_millis(-1)},  // 23:59:59.999 on 31 December 1969
        {"+1.5e3", meeting_millis(1'500'000)},
        {"1772442000", utc(2026, 3, 2, 9, 0)},
        {"tomorrow", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {std::nullopt, std::nullopt},
        {"12abc", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e300", std::nullopt},
        {"2026-03-02T09:00:00", std::nullopt},  // no offset
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deeplink::parse_meeting_time(c.value), c.expected) << c.value.value_or("(none)");
    }
    EXPECT_EQ(meeting_millis(-1), UtcDateTime::from_ymd_hms(1969, 12, 31, 23, 59, 59, 999'000'000).value());
}

TEST(MeetingLinkTimes, TheEndShowsItsDateOnlyWhenTheMeetingEndsOnAnotherDay) {
    const core::locale::LocaleFacts german{"de-DE", core::locale::HourCycle::h23, 2};
    const auto day = core::time::Date::from_ymd(2026, 3, 2).value();
    const auto next = core::time::Date::from_ymd(2026, 3, 3).value();
    const auto same = deeplink::meeting_time_span(LocalDateTime::at(day, 9), LocalDateTime::at(day, 10, 30), german);
    EXPECT_EQ(same.first, "02.03.26, 09:00");
    EXPECT_EQ(same.second, "10:30");
    const auto late = deeplink::meeting_time_span(LocalDateTime::at(day, 23), LocalDateTime::at(next, 0, 30), german);
    EXPECT_EQ(late.second, "03.03.26, 00:30");
}

}  // namespace
}  // namespace rure::app::orchestrator
