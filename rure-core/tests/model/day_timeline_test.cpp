#include <gtest/gtest.h>

#include "model_test_util.hpp"
#include "rure/core/calc/day_timeline.hpp"

namespace rure::core::calc::day_timeline {
namespace {

using testing::at;
using testing::plus;

const UtcDateTime kDay = at(2024, 5, 1);  // the day's start
const UtcDateTime kDayEnd = at(2024, 5, 2);

UtcDateTime hm(std::int64_t h, std::int64_t m = 0, std::int64_t s = 0) { return plus(kDay, h * 3600 + m * 60 + s); }

TimeEntry entry(std::string id, std::optional<std::string> project, std::optional<UtcDateTime> start,
                std::optional<UtcDateTime> end, bool running = false) {
    TimeEntry e;
    e.id = std::move(id);
    e.project_id = std::move(project);
    e.start_time = start;
    e.end_time = end;
    e.is_running = running;
    return e;
}

ActivitySample sample(UtcDateTime t, std::optional<std::string> app, std::optional<std::string> title = std::nullopt,
                      std::optional<std::string> key = std::nullopt) {
    ActivitySample s;
    s.timestamp = t;
    s.app_name = std::move(app);
    s.window_title = std::move(title);
    s.app_bundle_id = std::move(key);
    return s;
}

TEST(DayTimeline, EmptyDay) {
    const auto layout = build_day_timeline({}, kDay, kDayEnd, hm(10), true, nullptr);
    EXPECT_TRUE(layout.blocks.empty());
    EXPECT_EQ(layout.lane_count, 1u);
    EXPECT_TRUE(layout.gaps.empty());
    EXPECT_TRUE(layout.segments.empty());
    EXPECT_EQ(layout.window, (TimeSpan{kDay, kDayEnd}));
    const std::vector<UtcDateTime> ticks = {hm(0), hm(4), hm(8), hm(12), hm(16), hm(20), hm(24)};
    EXPECT_EQ(layout.hour_ticks, ticks);
    EXPECT_EQ(layout.tracked_seconds, 0.0);
}

TEST(DayTimeline, WindowWidenedToSixHours) {
    const auto layout = build_day_timeline({entry("a", "p", hm(9), hm(9, 20))}, kDay, kDayEnd, hm(10), true, nullptr);
    EXPECT_EQ(layout.window, (TimeSpan{hm(6), hm(13)}));
    const std::vector<UtcDateTime> ticks = {hm(6), hm(8), hm(10), hm(12)};
    EXPECT_EQ(layout.hour_ticks, ticks);
    EXPECT_DOUBLE_EQ(layout.tracked_seconds, 1200.0);
}

TEST(DayTimeline, HourMarksThinOutWithTheWindowLength) {
    const struct {
        TimeSpan window;
        std::vector<UtcDateTime> ticks;
    } cases[] = {
        {{hm(6), hm(18)}, {hm(6), hm(8), hm(10), hm(12), hm(14), hm(16), hm(18)}},  // 12 h: every second hour
        {{hm(6), hm(19)}, {hm(6), hm(9), hm(12), hm(15), hm(18)}},                  // 13 h: every third
    };
    for (const auto& c : cases) EXPECT_EQ(hour_ticks(c.window, kDay), c.ticks) << c.window.start;
}

TEST(DayTimeline, WindowStaysInsideTheDay) {
    const auto late = visible_window({{hm(22), hm(23, 30)}}, kDay, kDayEnd, std::nullopt);
    EXPECT_EQ(late, (TimeSpan{hm(17), hm(24)}));  // widened to 19–26 h, then moved back into the day
    const auto early = visible_window({{hm(0, 10), hm(1)}}, kDay, kDayEnd, std::nullopt);
    EXPECT_EQ(early, (TimeSpan{hm(0), hm(7)}));  // widened to −3–4 h, then moved forward
    const auto all = visible_window({{hm(0, 10), hm(23)}}, kDay, kDayEnd, std::nullopt);
    EXPECT_EQ(all, (TimeSpan{kDay, kDayEnd}));
}

// A cached window is kept while the hours around now stay: for the same spans, two instants with
// the same hours around them give the same window, and the window moves on once they differ.
TEST(DayTimeline, TodaysWindowChangesWithTheClockOnlyWithTheHoursAroundNow) {
    const std::vector<TimeSpan> spans = {{hm(9), hm(10, 30)}};
    EXPECT_EQ(hours_around(kDay, hm(11)), (TimeSpan{hm(10), hm(12)}));
    EXPECT_EQ(hours_around(kDay, hm(11, 29, 59)), (TimeSpan{hm(10), hm(12)}));
    EXPECT_EQ(hours_around(kDay, hm(11, 30)), (TimeSpan{hm(11), hm(12)}));
    EXPECT_EQ(hours_around(kDay, hm(11, 30, 1)), (TimeSpan{hm(11), hm(13)}));
    const UtcDateTime times[] = {hm(7),     hm(8, 29), hm(8, 30), hm(11),        hm(11, 29, 59),
                                 hm(11, 30), hm(11, 31), hm(19, 5), hm(23, 29, 59), hm(23, 45)};
    for (const UtcDateTime a : times) {
        for (const UtcDateTime b : times) {
            const TimeSpan wa = visible_window(spans, kDay, kDayEnd, a);
            const TimeSpan wb = visible_window(spans, kDay, kDayEnd, b);
            if (hours_around(kDay, a) == hours_around(kDay, b)) {
                EXPECT_EQ(wa, wb) << a << " and " << b;
            }
            EXPECT_LT(b, visible_window(spans, kDay, kDayEnd, b).end);
        }
    }
    EXPECT_EQ(visible_window(spans, kDay, kDayEnd, hm(19, 5)), (TimeSpan{hm(8), hm(20)}));
}

TEST(DayTimeline, DaylightSavingDaysAreLaidOutWhole) {
    // Europe/Berlin 2024-03-31 has 23 hours, 2024-10-27 has 25 (starts at 22:00 UTC the evening before).
    const UtcDateTime short_start = at(2024, 3, 30, 23);
    const UtcDateTime short_end = at(2024, 3, 31, 22);
    const auto short_day = build_day_timeline({entry("late", "p", at(2024, 3, 31, 20), at(2024, 3, 31, 23))},
                                              short_start, short_end, at(2024, 4, 1, 10), false, nullptr);
    ASSERT_EQ(short_day.blocks.size(), 1u);
    EXPECT_EQ(short_day.blocks[0].end, short_end);
    EXPECT_EQ(short_day.day_end, short_end);
    EXPECT_LE(short_day.window.end, short_end);

    const UtcDateTime long_start = at(2024, 10, 26, 22);
    const UtcDateTime long_end = at(2024, 10, 27, 23);
    const auto long_day = build_day_timeline({entry("late", "p", at(2024, 10, 27, 22, 30), at(2024, 10, 27, 22, 50))},
                                             long_start, long_end, at(2024, 10, 28, 10), false, nullptr);
    ASSERT_EQ(long_day.blocks.size(), 1u);  // lies in the 25th hour
    EXPECT_EQ(long_day.window.end, long_end);
    EXPECT_EQ(build_day_timeline({}, long_start, long_end, long_end, false, nullptr).window,
              (TimeSpan{long_start, long_end}));
}

TEST(DayTimeline, BlocksAreClippedToTheDay) {
    const auto layout = build_day_timeline(
        {entry("evening", "p", hm(-2), hm(1)), entry("running", std::nullopt, hm(11), std::nullopt, true),
         entry("at-start", "p", hm(-1), hm(0)), entry("no-start", "p", std::nullopt, hm(5)),
         entry("past-end", "p", hm(23), hm(26), true)},
        kDay, kDayEnd, hm(12), true, nullptr);
    ASSERT_EQ(layout.blocks.size(), 3u);
    EXPECT_EQ(layout.blocks[0].entry_id, "evening");
    EXPECT_EQ(layout.blocks[0].start, kDay);
    EXPECT_EQ(layout.blocks[1].end, hm(12));
    EXPECT_TRUE(layout.blocks[1].unassigned);
    EXPECT_TRUE(layout.blocks[1].running);
    EXPECT_EQ(layout.blocks[2].end, kDayEnd);
    EXPECT_TRUE(layout.blocks[2].running);
    EXPECT_EQ(layout.unassigned_count, 1u);
    EXPECT_DOUBLE_EQ(layout.tracked_seconds, 3600.0 + 3600.0);
}

TEST(DayTimeline, GapsBetweenBlocks) {
    EXPECT_TRUE(gaps_between({{hm(9), hm(10)}, {hm(10, 4), hm(11)}}, kGapThresholdSeconds).empty());
    EXPECT_EQ(gaps_between({{hm(10, 6), hm(11)}, {hm(9), hm(10)}}, kGapThresholdSeconds),
              (std::vector<TimeSpan>{{hm(10), hm(10, 6)}}));
    // Exactly five minutes apart is still no gap.
    EXPECT_TRUE(gaps_between({{hm(9), hm(10)}, {hm(10, 5), hm(11)}}, kGapThresholdSeconds).empty());
    // A long block reaching past a short one hides the short one's end.
    EXPECT_EQ(gaps_between({{hm(9), hm(12)}, {hm(9, 30), hm(10)}, {hm(13), hm(14)}}, kGapThresholdSeconds),
              (std::vector<TimeSpan>{{hm(12), hm(13)}}));
}

TEST(DayTimeline, LanesKeepProjectsTogether) {
    const auto layout = build_day_timeline(
        {entry("A", "p1", hm(9), hm(11)), entry("B", "p1", hm(10), hm(12)), entry("C", std::nullopt, hm(10, 30), hm(11, 30)),
         entry("D", "p2", hm(13), hm(14))},
        kDay, kDayEnd, hm(15), true, nullptr);
    ASSERT_EQ(layout.blocks.size(), 4u);
    EXPECT_EQ(layout.blocks[0].lane, 0u);
    EXPECT_EQ(layout.blocks[1].lane, 1u);
    EXPECT_EQ(layout.blocks[2].lane, 2u);
    EXPECT_EQ(layout.blocks[3].lane, 0u);
    EXPECT_EQ(layout.lane_count, 3u);

    // Touching blocks share a lane; a later group moves right past every overlap.
    const auto lanes = assign_lanes({{hm(9), hm(10)}, {hm(10), hm(11)}, {hm(9, 30), hm(10, 30)}, {hm(9, 45), hm(10, 15)}},
                                    {std::string("x"), std::string("y"), std::string("x"), std::string("z")});
    EXPECT_EQ(lanes, (std::vector<std::uint32_t>{0, 0, 1, 2}));

    // A project takes its lanes by its earliest block, wherever that block stands in the list,
    // and its touching blocks share a lane.
    const struct {
        const char* name;
        std::vector<TimeSpan> spans;
        std::vector<std::optional<std::string>> projects;
        std::vector<std::uint32_t> lanes;
    } cases[] = {
        {"earliest block listed last",
         {{hm(11), hm(12)}, {hm(9, 15), hm(12)}, {hm(9), hm(9, 30)}},
         {std::string("x"), std::string("y"), std::string("x")},
         {0, 1, 0}},
        {"first listed block starts later",
         {{hm(11), hm(12)}, {hm(9), hm(12)}, {hm(9, 30), hm(10, 30)}},
         {std::string("x"), std::string("y"), std::string("x")},
         {1, 0, 1}},
        {"touching blocks of one project", {{hm(9), hm(10)}, {hm(10), hm(11)}}, {std::string("x"), std::string("x")}, {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(assign_lanes(c.spans, c.projects), c.lanes) << c.name;
}

TEST(DayTimeline, ActivityMinutesAndSegments) {
    const auto activity = activity_segments(
        {sample(hm(0, 10), "Editor", "a.cpp", "org.editor"), sample(hm(0, 12, 30), "Editor"),
         sample(hm(0, 20), "Browser", "   "), sample(hm(0, 20, 40), std::string(""), "docs", std::string("")),
         ActivitySample{}, sample(hm(0, 10, 30), "Editor", " \t")},
        kDay);
    EXPECT_EQ(activity.minutes, (std::set<MinuteIndex>{10, 11, 12, 20}));
    EXPECT_EQ(activity.app_names.at(20), "Browser");
    EXPECT_EQ(activity.titles.at(20), "docs");
    EXPECT_EQ(activity.titles.count(12), 0u);
    EXPECT_EQ(activity.titles.at(10), "a.cpp");  // a later blank title leaves the minute's title
    EXPECT_EQ(activity.app_keys.size(), 1u);

    // Five missing minutes are filled in; six stay open.
    const auto holes = activity_segments({sample(hm(1), "A"), sample(hm(1, 6), "A"), sample(hm(1, 13), "A")}, kDay);
    EXPECT_EQ(holes.minutes, (std::set<MinuteIndex>{60, 61, 62, 63, 64, 65, 66, 73}));

    // Active minutes 600..609 inside a gap from 10:00:30 to 10:10:00.
    ActivityByMinute busy;
    for (MinuteIndex m = 600; m < 610; ++m) {
        busy.minutes.insert(m);
        busy.app_names[m] = m < 605 ? "A" : (m < 607 ? "B" : "C");
    }
    const auto layout = build_day_timeline({entry("x", "p", hm(9), hm(10, 0, 30)), entry("y", "p", hm(10, 10), hm(11))},
                                           kDay, kDayEnd, hm(12), true, &busy);
    ASSERT_EQ(layout.gaps.size(), 1u);
    ASSERT_EQ(layout.segments.size(), 1u);
    EXPECT_EQ(layout.segments[0].start, hm(10));
    EXPECT_EQ(layout.segments[0].end, hm(10, 10));
    EXPECT_EQ(layout.segments[0].top_apps, (std::vector<std::string>{"A", "C", "B"}));
}

TEST(DayTimeline, TopAppsAndDominantApp) {
    std::map<MinuteIndex, std::string> by_minute;
    for (MinuteIndex m = 0; m < 5; ++m) by_minute[m] = "B";
    for (MinuteIndex m = 5; m < 10; ++m) by_minute[m] = "A";
    for (MinuteIndex m = 10; m < 12; ++m) by_minute[m] = "C";
    const TimeSpan span{hm(0), hm(0, 12)};
    EXPECT_EQ(top_apps(span, kDay, by_minute, 2), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(dominant_app(span, kDay, by_minute), "A");
    EXPECT_EQ(dominant_app({hm(5), hm(6)}, kDay, by_minute), std::nullopt);
    EXPECT_EQ(app_minutes({hm(0, 9, 30), hm(0, 10, 1)}, kDay, by_minute),
              (std::map<std::string, std::int64_t>{{"A", 1}, {"C", 1}}));
    EXPECT_EQ(overlap_seconds(by_minute, hm(0, 9, 30), hm(0, 10, 1), kDay), 2);
    EXPECT_EQ(overlap_seconds(by_minute, hm(0, 10), hm(0, 10), kDay), 0);
}

TEST(DayTimeline, UntrackedTimeAndReviewGaps) {
    ActivityByMinute activity;
    for (MinuteIndex m = 8 * 60; m < 8 * 60 + 30; ++m) activity.minutes.insert(m);        // 08:00–08:30
    for (MinuteIndex m = 12 * 60; m < 12 * 60 + 20; ++m) activity.minutes.insert(m);      // 12:00–12:20
    for (MinuteIndex m = 15 * 60; m < 15 * 60 + 10; ++m) activity.minutes.insert(m);      // 15:00–15:10
    const std::vector<TimeSpan> spans = {{hm(9), hm(11)}, {hm(13), hm(14)}};

    // Before the first entry nothing counts; between entries and up to `until` it does.
    const auto gaps = untracked_gaps(spans, activity, kDay, hm(16));
    EXPECT_EQ(gaps, (std::vector<TimeSpan>{{hm(12), hm(12, 20)}, {hm(15), hm(15, 10)}}));
    EXPECT_EQ(untracked_minutes(spans, activity, kDay, hm(16)), (std::pair<std::int64_t, std::uint64_t>{30, 2}));

    const auto review = day_review_gaps(spans, activity, kDay, hm(16), kDayEnd);
    EXPECT_EQ(review, (std::vector<ReviewGap>{{{hm(8), hm(8, 30)}, true}, {{hm(12), hm(12, 20)}, true}}));
    EXPECT_TRUE(day_review_gaps(spans, activity, kDay, kDay, kDayEnd).empty());
    // Entries off the minute: the stretch is the untracked time, not the whole minutes around it.
    EXPECT_EQ(day_review_gaps({{hm(9), hm(12, 0, 30)}, {hm(12, 19, 40), hm(14)}}, activity, kDay, hm(16), kDayEnd),
              (std::vector<ReviewGap>{{{hm(8), hm(8, 30)}, true}, {{hm(12, 0, 30), hm(12, 19, 40)}, true}}));

    const ActivityByMinute none;
    EXPECT_EQ(day_review_gaps({{hm(9), hm(10)}, {hm(10, 15), hm(11)}}, none, kDay, kDayEnd, kDayEnd),
              (std::vector<ReviewGap>{{{hm(10), hm(10, 15)}, false}}));
    EXPECT_TRUE(day_review_gaps({{hm(9), hm(10)}, {plus(hm(10, 14, 59), 0, 500'000'000), hm(11)}}, none, kDay, kDayEnd,
                                kDayEnd)
                    .empty());
    // A gap ending after `until` is not proposed; one ending at it is.
    EXPECT_TRUE(day_review_gaps({{hm(9), hm(10)}, {hm(11), hm(12)}}, none, kDay, hm(10, 30), kDayEnd).empty());
    EXPECT_EQ(day_review_gaps({{hm(9), hm(10)}, {hm(10, 15), hm(11)}}, none, kDay, hm(10, 15), kDayEnd),
              (std::vector<ReviewGap>{{{hm(10), hm(10, 15)}, false}}));

    // An active stretch of exactly fifteen minutes is proposed.
    ActivityByMinute quarter;
    for (MinuteIndex m = 10 * 60; m < 10 * 60 + 15; ++m) quarter.minutes.insert(m);
    EXPECT_EQ(day_review_gaps({{hm(9), hm(10)}, {hm(10, 15), hm(11)}}, quarter, kDay, hm(12), kDayEnd),
              (std::vector<ReviewGap>{{{hm(10), hm(10, 15)}, true}}));
}

TEST(DayTimeline, AMinuteBetweenTwoGapsCountsOnce) {
    // A timer stopped after half a minute (10:00:10–10:00:40) between two gaps: minute 600 lies
    // in both gaps, yet it is one active minute of one stretch.
    ActivityByMinute activity;
    for (MinuteIndex m = 590; m < 610; ++m) {  // 09:50–10:10
        activity.minutes.insert(m);
        activity.app_names[m] = "Editor";
    }
    const std::vector<TimeSpan> spans = {{hm(9), hm(9, 50)}, {hm(10, 0, 10), hm(10, 0, 40)}, {hm(10, 10), hm(11)}};

    EXPECT_EQ(untracked_gaps(spans, activity, kDay, hm(11)),
              (std::vector<TimeSpan>{{hm(9, 50), hm(10, 1)}, {hm(10, 1), hm(10, 10)}}));
    EXPECT_EQ(untracked_minutes(spans, activity, kDay, hm(11)), (std::pair<std::int64_t, std::uint64_t>{20, 2}));

    const auto layout = build_day_timeline({entry("a", "p", hm(9), hm(9, 50)), entry("b", "p", hm(10, 0, 10), hm(10, 0, 40)),
                                            entry("c", "p", hm(10, 10), hm(11))},
                                           kDay, kDayEnd, hm(12), true, &activity);
    ASSERT_EQ(layout.segments.size(), 2u);
    EXPECT_EQ(layout.segments[0].end, layout.segments[1].start);
    std::int64_t editor_minutes = 0;
    for (const TimelineSegment& s : layout.segments) {
        editor_minutes += app_minutes({s.start, s.end}, kDay, activity.app_names).at("Editor");
    }
    EXPECT_EQ(editor_minutes, 20);
}

}  // namespace
}  // namespace rure::core::calc::day_timeline
