// The day timeline: one local day's entries laid out as blocks in lanes, the visible
// window with its hour marks, the untracked gaps and the active stretches inside them,
// plus the untracked-time figures and most-used-application queries built on the day's
// activity samples.
//
// A local day runs from its start to the next local midnight, both given by the caller,
// so days of 23 or 25 hours (daylight-saving changes) are laid out whole.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <rure/core/model.hpp>

namespace rure::core::calc::day_timeline {

using time::UtcDateTime;

struct TimeSpan {
    UtcDateTime start;
    UtcDateTime end;
    bool operator==(const TimeSpan&) const = default;
};

// Minute index: whole minutes from day start, cut toward zero.
using MinuteIndex = std::int64_t;

struct ActivityByMinute {
    std::set<MinuteIndex> minutes;                 // active minutes, short holes filled in
    std::map<MinuteIndex, std::string> app_names;  // application name per sampled minute
    std::map<MinuteIndex, std::string> app_keys;   // application id per sampled minute
    std::map<MinuteIndex, std::string> titles;     // window title per sampled minute
    bool operator==(const ActivityByMinute&) const = default;
};

struct LayoutBlock {
    std::string entry_id;
    UtcDateTime start;
    UtcDateTime end;
    std::uint32_t lane = 0;
    bool unassigned = false;
    bool running = false;
    bool operator==(const LayoutBlock&) const = default;
};

struct TimelineSegment {
    UtcDateTime start;
    UtcDateTime end;
    std::vector<std::string> top_apps;
    std::vector<std::string> top_titles;
    bool operator==(const TimelineSegment&) const = default;
};

struct TimelineLayout {
    UtcDateTime day_start;
    UtcDateTime day_end;
    bool is_today = false;
    TimeSpan window;
    std::vector<UtcDateTime> hour_ticks;
    std::vector<LayoutBlock> blocks;
    std::uint32_t lane_count = 1;
    std::vector<TimeSpan> gaps;
    std::vector<TimelineSegment> segments;
    double tracked_seconds = 0.0;
    std::uint32_t unassigned_count = 0;
    bool operator==(const TimelineLayout&) const = default;
};

struct ReviewGap {
    TimeSpan span;
    bool has_activity = false;
    bool operator==(const ReviewGap&) const = default;
};

// Gaps between blocks longer than this count as untracked gaps of the timeline.
inline constexpr double kGapThresholdSeconds = 300.0;
// Holes of at most this many missing minutes between active minutes are filled in.
inline constexpr MinuteIndex kMaxFilledHole = 5;
// Shortest stretch the day review proposes.
inline constexpr double kReviewMinSeconds = 900.0;

MinuteIndex minute_index(UtcDateTime day_start, UtcDateTime t);

ActivityByMinute activity_segments(const std::vector<ActivitySample>& samples, UtcDateTime day_start);

// Lays out the day from `day_start` to `day_end` (the next local midnight).
TimelineLayout build_day_timeline(const std::vector<TimeEntry>& entries, UtcDateTime day_start,
                                  UtcDateTime day_end, UtcDateTime now, bool is_today,
                                  const ActivityByMinute* activity);

// Gaps longer than the threshold between spans (time before the first and after the last
// span does not count).
std::vector<TimeSpan> gaps_between(const std::vector<TimeSpan>& spans, double threshold_seconds);
// Runs of active minutes inside the gaps (given in ascending order); a minute two gaps share
// belongs to the run of the earlier one only.
std::vector<TimeSpan> active_runs(const std::vector<TimeSpan>& gaps, const std::set<MinuteIndex>& minutes,
                                  UtcDateTime day_start);
// The visible part of a day of `day_end − day_start` seconds; `now` only for today.
TimeSpan visible_window(const std::vector<TimeSpan>& spans, UtcDateTime day_start, UtcDateTime day_end,
                        std::optional<UtcDateTime> now);
// The part of today's window an instant makes: the instant with half an hour of margin on either
// side, widened to whole hours from day start. The window of the same spans changes with the clock
// only when this does.
TimeSpan hours_around(UtcDateTime day_start, UtcDateTime t);
std::vector<UtcDateTime> hour_ticks(const TimeSpan& window, UtcDateTime day_start);
// Lane per span: blocks of one project in neighbouring lanes, groups by first start, no
// overlap within a lane. `project_ids[i]` belongs to `spans[i]`.
std::vector<std::uint32_t> assign_lanes(const std::vector<TimeSpan>& spans,
                                        const std::vector<std::optional<std::string>>& project_ids);

// The tracked spans of a day: each entry cut to [day_start, day_end), a running one (or one
// without an end) up to `now`; by start.
std::vector<TimeSpan> tracked_spans(const std::vector<TimeEntry>& entries, UtcDateTime day_start, UtcDateTime day_end,
                                    UtcDateTime now);
// `spans` with the second before the day as a tracked span of its own: the active time before the
// day's first span (or on a day without any) then counts as untracked.
std::vector<TimeSpan> from_day_start(std::vector<TimeSpan> spans, UtcDateTime day_start);

std::vector<TimeSpan> untracked_gaps(const std::vector<TimeSpan>& spans, const ActivityByMinute& activity,
                                     UtcDateTime day_start, UtcDateTime until);
// Whole minutes of untracked active time before `until` and the number of stretches.
std::pair<std::int64_t, std::uint64_t> untracked_minutes(const std::vector<TimeSpan>& spans,
                                                         const ActivityByMinute& activity, UtcDateTime day_start,
                                                         UtcDateTime until);
std::vector<ReviewGap> day_review_gaps(const std::vector<TimeSpan>& spans, const ActivityByMinute& activity,
                                       UtcDateTime day_start, UtcDateTime end_a, UtcDateTime end_b);

// Minutes per text of `by_minute` within the span.
std::map<std::string, std::int64_t> app_minutes(const TimeSpan& span, UtcDateTime day_start,
                                                const std::map<MinuteIndex, std::string>& by_minute);
// Texts by minutes (descending), ties by text; at most n.
std::vector<std::string> top_apps(const TimeSpan& span, UtcDateTime day_start,
                                  const std::map<MinuteIndex, std::string>& by_minute, std::size_t n);
std::optional<std::string> dominant_app(const TimeSpan& span, UtcDateTime day_start,
                                        const std::map<MinuteIndex, std::string>& by_minute);

// Number of minutes of `by_minute` with an entry in [from, to), minutes counted from day
// start (from cut toward zero, to rounded up); 0 when from is not before to.
std::int64_t overlap_seconds(const std::map<MinuteIndex, std::string>& by_minute, UtcDateTime from,
                             UtcDateTime to, UtcDateTime day_start);

}  // namespace rure::core::calc::day_timeline

namespace rure::core::calc {
using day_timeline::overlap_seconds;
}  // namespace rure::core::calc
