#include "rure/core/calc/day_timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "detail/saturate.hpp"
#include "rure/core/calc/calendar.hpp"
#include "rure/core/text.hpp"

namespace rure::core::calc::day_timeline {
namespace {

constexpr double kHour = 3600.0;
constexpr double kMinWindow = 6 * kHour;
constexpr double kWindowMargin = 1800.0;

UtcDateTime at_seconds(UtcDateTime day_start, double seconds) { return offset_by_seconds(day_start, seconds); }

UtcDateTime at_minute(UtcDateTime day_start, MinuteIndex m) {
    return day_start.plus(detail::saturating_mul(m, 60)).value_or(day_start);
}

// Minute index of the end of a range, rounded up.
MinuteIndex ceil_minute(UtcDateTime day_start, UtcDateTime t) {
    return detail::saturating_i64(std::ceil(seconds_between(day_start, t) / 60.0));
}

// Seconds from day start to `lo` less the margin and to `hi` plus it, widened to whole hours.
std::pair<double, double> whole_hours_around(double lo, double hi) {
    return {std::floor((lo - kWindowMargin) / kHour) * kHour, std::ceil((hi + kWindowMargin) / kHour) * kHour};
}

}  // namespace

MinuteIndex minute_index(UtcDateTime day_start, UtcDateTime t) {
    return detail::saturating_i64(seconds_between(day_start, t) / 60.0);
}

ActivityByMinute activity_segments(const std::vector<ActivitySample>& samples, UtcDateTime day_start) {
    ActivityByMinute out;
    for (const ActivitySample& s : samples) {
        if (!s.timestamp) continue;
        const MinuteIndex m = minute_index(day_start, *s.timestamp);
        out.minutes.insert(m);
        if (s.app_name && !s.app_name->empty()) out.app_names[m] = *s.app_name;
        if (s.app_bundle_id && !s.app_bundle_id->empty()) out.app_keys[m] = *s.app_bundle_id;
        if (s.window_title && !text::trim(*s.window_title).empty()) out.titles[m] = *s.window_title;
    }
    // Fill short holes between sampled minutes.
    std::vector<MinuteIndex> sampled(out.minutes.begin(), out.minutes.end());
    for (std::size_t i = 1; i < sampled.size(); ++i) {
        const MinuteIndex a = sampled[i - 1];
        const MinuteIndex b = sampled[i];
        const MinuteIndex hole = b - a;
        if (hole >= 2 && hole <= kMaxFilledHole + 1) {
            for (MinuteIndex m = a + 1; m < b; ++m) out.minutes.insert(out.minutes.end(), m);
        }
    }
    return out;
}

std::vector<TimeSpan> gaps_between(const std::vector<TimeSpan>& spans, double threshold_seconds) {
    std::vector<TimeSpan> kept;
    kept.reserve(spans.size());
    for (const TimeSpan& s : spans) {
        if (s.start < s.end) kept.push_back(s);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const TimeSpan& a, const TimeSpan& b) { return a.start < b.start; });
    std::vector<TimeSpan> gaps;
    if (kept.size() < 2) return gaps;
    UtcDateTime reach = kept.front().end;
    for (std::size_t i = 1; i < kept.size(); ++i) {
        const TimeSpan& s = kept[i];
        if (seconds_between(reach, s.start) > threshold_seconds) gaps.push_back({reach, s.start});
        if (s.end > reach) reach = s.end;
    }
    return gaps;
}

std::vector<TimeSpan> active_runs(const std::vector<TimeSpan>& gaps, const std::set<MinuteIndex>& minutes,
                                  UtcDateTime day_start) {
    std::vector<TimeSpan> runs;
    if (gaps.empty() || minutes.empty()) return runs;
    // Two gaps around an entry shorter than a minute share that minute; it is walked once, in
    // the earlier gap, so no minute lands in two runs.
    MinuteIndex walked = std::numeric_limits<MinuteIndex>::min();
    for (const TimeSpan& gap : gaps) {
        const MinuteIndex first = std::max(minute_index(day_start, gap.start), walked);
        const MinuteIndex last = ceil_minute(day_start, gap.end);
        walked = std::max(walked, last);
        // Walk only the active minutes in [first, last): a run is a maximal stretch of
        // consecutive active minutes, closed at the first inactive minute or at `last`.
        auto it = minutes.lower_bound(first);
        while (it != minutes.end() && *it < last) {
            const MinuteIndex a = *it;
            MinuteIndex b = a + 1;
            ++it;
            while (it != minutes.end() && *it == b && b < last) {
                ++b;
                ++it;
            }
            runs.push_back({at_minute(day_start, a), at_minute(day_start, b)});
        }
    }
    return runs;
}

TimeSpan visible_window(const std::vector<TimeSpan>& spans, UtcDateTime day_start, UtcDateTime day_end,
                        std::optional<UtcDateTime> now) {
    if (spans.empty()) return {day_start, day_end};
    const double day = seconds_between(day_start, day_end);
    double lo = seconds_between(day_start, spans.front().start);
    double hi = seconds_between(day_start, spans.front().end);
    for (const TimeSpan& s : spans) {
        lo = std::min(lo, seconds_between(day_start, s.start));
        hi = std::max(hi, seconds_between(day_start, s.end));
    }
    if (now) {
        const double n = seconds_between(day_start, *now);
        lo = std::min(lo, n);
        hi = std::max(hi, n);
    }
    auto [a, b] = whole_hours_around(lo, hi);
    if (b - a < kMinWindow) {
        const double pad = (kMinWindow - (b - a)) / 2.0;
        a = std::floor((a - pad) / kHour) * kHour;
        b = std::ceil((b + pad) / kHour) * kHour;
    }
    if (b - a >= day) return {day_start, day_end};
    if (a < 0) {
        b -= a;
        a = 0;
    }
    if (b > day) {
        a -= b - day;
        b = day;
    }
    a = std::max(a, 0.0);
    return {at_seconds(day_start, a), at_seconds(day_start, b)};
}

TimeSpan hours_around(UtcDateTime day_start, UtcDateTime t) {
    const double at = seconds_between(day_start, t);
    const auto [a, b] = whole_hours_around(at, at);
    return {at_seconds(day_start, a), at_seconds(day_start, b)};
}

std::vector<UtcDateTime> hour_ticks(const TimeSpan& window, UtcDateTime day_start) {
    const std::int64_t hours = detail::round_half_away_i64(seconds_between(window.start, window.end) / kHour);
    const std::int64_t first = detail::round_half_away_i64(seconds_between(day_start, window.start) / kHour);
    const std::int64_t last = detail::round_half_away_i64(seconds_between(day_start, window.end) / kHour);
    std::int64_t step = 12;
    for (const std::int64_t candidate : {1, 2, 3, 4, 6, 12}) {
        if ((hours + candidate - 1) / candidate <= 6) {
            step = candidate;
            break;
        }
    }
    std::int64_t h = first + step - 1;
    h -= h % step;
    std::vector<UtcDateTime> ticks;
    for (; h <= last; h += step) ticks.push_back(at_seconds(day_start, static_cast<double>(h) * kHour));
    return ticks;
}

std::vector<std::uint32_t> assign_lanes(const std::vector<TimeSpan>& spans,
                                        const std::vector<std::optional<std::string>>& project_ids) {
    const std::size_t n = spans.size();
    std::vector<std::uint32_t> lanes(n, 0);
    if (n == 0) return lanes;

    struct Group {
        std::vector<std::size_t> blocks;
        std::size_t first_index = 0;
        UtcDateTime earliest;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> group_by_key;
    for (std::size_t i = 0; i < n; ++i) {
        std::string key;
        if (i < project_ids.size() && project_ids[i]) {
            key = *project_ids[i];
        } else {
            char own[32];  // a block without project forms a group of its own
            std::snprintf(own, sizeof own, "#%zu", i);
            key.assign(own);
        }
        auto [it, inserted] = group_by_key.emplace(std::move(key), groups.size());
        if (inserted) groups.push_back({{}, i, spans[i].start});
        Group& g = groups[it->second];
        g.blocks.push_back(i);
        if (spans[i].start < g.earliest) g.earliest = spans[i].start;
    }
    std::vector<std::size_t> order(groups.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (groups[a].earliest != groups[b].earliest) return groups[a].earliest < groups[b].earliest;
        return groups[a].first_index < groups[b].first_index;
    });

    // Placed blocks per lane, keyed by start. Blocks in one lane never overlap, so the
    // only candidate overlapping a new block is the last one starting before its end.
    std::vector<std::map<UtcDateTime, UtcDateTime>> placed;
    auto lane_free = [&](std::size_t lane, const TimeSpan& s) {
        if (lane >= placed.size()) return true;
        const auto& lane_blocks = placed[lane];
        auto it = lane_blocks.lower_bound(s.end);
        if (it == lane_blocks.begin()) return true;
        --it;
        return !(it->second > s.start);  // it->first < s.end holds
    };

    for (const std::size_t gi : order) {
        Group& g = groups[gi];
        std::stable_sort(g.blocks.begin(), g.blocks.end(), [&](std::size_t a, std::size_t b) {
            if (spans[a].start != spans[b].start) return spans[a].start < spans[b].start;
            return a < b;
        });
        std::vector<UtcDateTime> sub_last_end;
        std::vector<std::size_t> sub_of(g.blocks.size());
        for (std::size_t k = 0; k < g.blocks.size(); ++k) {
            const TimeSpan& s = spans[g.blocks[k]];
            std::size_t sub = 0;
            while (sub < sub_last_end.size() && !(sub_last_end[sub] <= s.start)) ++sub;
            if (sub == sub_last_end.size()) sub_last_end.push_back(s.end);
            else sub_last_end[sub] = s.end;
            sub_of[k] = sub;
        }
        std::size_t offset = 0;
        while (true) {
            bool fits = true;
            for (std::size_t k = 0; k < g.blocks.size() && fits; ++k) {
                fits = lane_free(offset + sub_of[k], spans[g.blocks[k]]);
            }
            if (fits) break;
            ++offset;
        }
        for (std::size_t k = 0; k < g.blocks.size(); ++k) {
            const std::size_t lane = offset + sub_of[k];
            if (lane >= placed.size()) placed.resize(lane + 1);
            const TimeSpan& s = spans[g.blocks[k]];
            placed[lane].emplace(s.start, s.end);
            lanes[g.blocks[k]] = static_cast<std::uint32_t>(lane);
        }
    }
    return lanes;
}

TimelineLayout build_day_timeline(const std::vector<TimeEntry>& entries, UtcDateTime day_start,
                                  UtcDateTime day_end, UtcDateTime now, bool is_today,
                                  const ActivityByMinute* activity) {
    TimelineLayout out;
    out.day_start = day_start;
    out.day_end = day_end;
    out.is_today = is_today;

    std::vector<TimeSpan> spans;
    std::vector<std::optional<std::string>> project_ids;
    for (const TimeEntry& e : entries) {
        if (!e.start_time) continue;
        const UtcDateTime start = std::max(*e.start_time, day_start);
        const UtcDateTime end = std::min(e.end_time.value_or(now), day_end);
        if (!(end > start)) continue;
        LayoutBlock block;
        block.entry_id = e.id;
        block.start = start;
        block.end = end;
        block.unassigned = !e.project_id.has_value();
        block.running = e.is_running;
        out.blocks.push_back(std::move(block));
        spans.push_back({start, end});
        project_ids.push_back(e.project_id);
    }

    out.gaps = gaps_between(spans, kGapThresholdSeconds);
    if (activity != nullptr) {
        for (const TimeSpan& run : active_runs(out.gaps, activity->minutes, day_start)) {
            out.segments.push_back({run.start, run.end, top_apps(run, day_start, activity->app_names, 3),
                                    top_apps(run, day_start, activity->titles, 3)});
        }
    }
    out.window = visible_window(spans, day_start, day_end, is_today ? std::optional<UtcDateTime>(now) : std::nullopt);
    for (const LayoutBlock& b : out.blocks) {
        if (b.unassigned) {
            ++out.unassigned_count;
        } else {
            out.tracked_seconds += seconds_between(b.start, b.end);
        }
    }
    const std::vector<std::uint32_t> lanes = assign_lanes(spans, project_ids);
    std::uint32_t highest = 0;
    for (std::size_t i = 0; i < out.blocks.size(); ++i) {
        out.blocks[i].lane = lanes[i];
        highest = std::max(highest, lanes[i]);
    }
    out.lane_count = out.blocks.empty() ? 1 : highest + 1;
    out.hour_ticks = hour_ticks(out.window, day_start);
    return out;
}

namespace {

// The gaps between the spans and up to `until`, the time after the last span included.
std::vector<TimeSpan> gaps_before(std::vector<TimeSpan> spans, UtcDateTime until) {
    spans.push_back({until, until.plus(1).value_or(until)});
    return gaps_between(spans, kGapThresholdSeconds);
}

}  // namespace

std::vector<TimeSpan> tracked_spans(const std::vector<TimeEntry>& entries, UtcDateTime day_start, UtcDateTime day_end,
                                    UtcDateTime now) {
    std::vector<TimeSpan> spans;
    for (const TimeEntry& e : entries) {
        if (!e.start_time) continue;
        const UtcDateTime entry_end = (e.is_running || !e.end_time) ? now : *e.end_time;
        const UtcDateTime start = std::max(*e.start_time, day_start);
        const UtcDateTime end = std::min(entry_end, day_end);
        if (start < end) spans.push_back({start, end});
    }
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return spans;
}

std::vector<TimeSpan> from_day_start(std::vector<TimeSpan> spans, UtcDateTime day_start) {
    spans.insert(spans.begin(), {day_start.plus(-1).value_or(day_start), day_start});
    return spans;
}

std::vector<TimeSpan> untracked_gaps(const std::vector<TimeSpan>& spans, const ActivityByMinute& activity,
                                     UtcDateTime day_start, UtcDateTime until) {
    return active_runs(gaps_before(spans, until), activity.minutes, day_start);
}

std::pair<std::int64_t, std::uint64_t> untracked_minutes(const std::vector<TimeSpan>& spans,
                                                         const ActivityByMinute& activity, UtcDateTime day_start,
                                                         UtcDateTime until) {
    const std::vector<TimeSpan> runs = untracked_gaps(spans, activity, day_start, until);
    double seconds = 0.0;
    for (const TimeSpan& r : runs) seconds += seconds_between(r.start, r.end);
    return {detail::saturating_i64(seconds / 60.0), runs.size()};
}

std::vector<ReviewGap> day_review_gaps(const std::vector<TimeSpan>& spans, const ActivityByMinute& activity,
                                       UtcDateTime day_start, UtcDateTime end_a, UtcDateTime end_b) {
    const UtcDateTime until = std::min(end_a, end_b);
    std::vector<ReviewGap> out;
    if (!(day_start < until)) return out;
    if (!activity.minutes.empty()) {
        // A run is laid on whole minutes and may reach up to a minute into the entries around
        // its gap; what is proposed is only the untracked part, so that accepting it books no
        // second twice and is not refused as an overlap with an entry of the same project.
        for (const TimeSpan& gap : gaps_before(from_day_start(spans, day_start), until)) {
            for (const TimeSpan& run : active_runs({gap}, activity.minutes, day_start)) {
                const UtcDateTime start = std::max(run.start, gap.start);
                const UtcDateTime end = std::min({run.end, gap.end, until});
                if (seconds_between(start, end) >= kReviewMinSeconds) out.push_back({{start, end}, true});
            }
        }
        return out;
    }
    for (const TimeSpan& gap : gaps_between(spans, kReviewMinSeconds - 1.0)) {
        if (gap.end <= until && seconds_between(gap.start, gap.end) >= kReviewMinSeconds) {
            out.push_back({gap, false});
        }
    }
    return out;
}

std::map<std::string, std::int64_t> app_minutes(const TimeSpan& span, UtcDateTime day_start,
                                                const std::map<MinuteIndex, std::string>& by_minute) {
    std::map<std::string, std::int64_t> counts;
    const MinuteIndex first = minute_index(day_start, span.start);
    const MinuteIndex last = ceil_minute(day_start, span.end);
    if (first >= last) return counts;
    for (auto it = by_minute.lower_bound(first); it != by_minute.end() && it->first < last; ++it) {
        ++counts[it->second];
    }
    return counts;
}

std::vector<std::string> top_apps(const TimeSpan& span, UtcDateTime day_start,
                                  const std::map<MinuteIndex, std::string>& by_minute, std::size_t n) {
    const auto counts = app_minutes(span, day_start, by_minute);
    std::vector<std::pair<std::string, std::int64_t>> ranked(counts.begin(), counts.end());
    // std::map already orders by text; a stable sort by count keeps text order for ties.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ranked.size() && i < n; ++i) out.push_back(std::move(ranked[i].first));
    return out;
}

std::optional<std::string> dominant_app(const TimeSpan& span, UtcDateTime day_start,
                                        const std::map<MinuteIndex, std::string>& by_minute) {
    auto top = top_apps(span, day_start, by_minute, 1);
    if (top.empty()) return std::nullopt;
    return std::move(top.front());
}

std::int64_t overlap_seconds(const std::map<MinuteIndex, std::string>& by_minute, UtcDateTime from,
                             UtcDateTime to, UtcDateTime day_start) {
    if (!(from < to)) return 0;
    std::int64_t count = 0;
    for (const auto& [app, minutes] : app_minutes({from, to}, day_start, by_minute)) count += minutes;
    return count;
}

}  // namespace rure::core::calc::day_timeline
