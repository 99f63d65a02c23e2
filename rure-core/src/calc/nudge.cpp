#include "rure/core/calc/nudge.hpp"

#include <algorithm>

#include "detail/saturate.hpp"
#include "rure/core/calc/calendar.hpp"

namespace rure::core::calc {

double nudge_threshold_seconds(std::int32_t threshold_minutes) noexcept {
    return static_cast<double>(std::max(threshold_minutes, kMinNudgeThresholdMinutes)) * 60.0;
}

bool in_work_window(bool work_hours_enabled, const std::vector<std::int32_t>& workdays,
                    std::int32_t work_start_hour, std::int32_t work_end_hour, std::uint8_t local_weekday,
                    std::uint32_t local_hour) noexcept {
    if (!work_hours_enabled) return true;
    const auto workday = [&](std::int32_t weekday) {
        return std::find(workdays.begin(), workdays.end(), weekday) != workdays.end();
    };
    const auto weekday = static_cast<std::int32_t>(local_weekday);
    const auto hour = static_cast<std::int64_t>(local_hour);
    if (work_start_hour < work_end_hour) return workday(weekday) && work_start_hour <= hour && hour < work_end_hour;
    if (hour_of_previous_work_day(true, work_start_hour, work_end_hour, local_hour)) {
        return workday(weekday == 1 ? 7 : weekday - 1);
    }
    return work_start_hour <= hour && workday(weekday);
}

bool hour_of_previous_work_day(bool work_hours_enabled, std::int32_t work_start_hour, std::int32_t work_end_hour,
                               std::uint32_t local_hour) noexcept {
    // A working day that ends at or before its start hour (00:00 for midnight, a night shift) runs
    // past midnight: the hours before the end belong to the day before.
    return work_hours_enabled && !(work_start_hour < work_end_hour) &&
           static_cast<std::int64_t>(local_hour) < work_end_hour;
}

bool nudge_allowed(const NudgeCheck& c) {
    if (!c.since) return false;
    if (seconds_between(*c.since, c.now) < c.threshold_seconds) return false;
    if (!c.in_work_window) return false;
    if (c.muted_until && c.now < *c.muted_until) return false;
    if (c.snoozed_until && c.now < *c.snoozed_until) return false;
    if (c.last_shown_at && !(*c.last_shown_at < *c.since)) return false;
    if (c.current_app && c.suppressed_apps.count(*c.current_app) != 0) return false;
    return true;
}

std::optional<std::string> suggest_project_for_app(const LearnedCounts& counts, std::string_view app,
                                                   std::int64_t min_count, double min_share) {
    const auto it = counts.find(std::string(app));
    if (it == counts.end() || it->second.empty()) return std::nullopt;
    // The exact sum: counts near the 64-bit limits (an edited state file) must not saturate it,
    // which would give the best count a share it does not have.
    __extension__ using Wide = __int128;
    Wide total = 0;
    const std::string* best = nullptr;
    std::int64_t best_count = 0;
    for (const auto& [project, count] : it->second) {  // byte order: the first of equal counts wins
        total += count;
        if (best == nullptr || count > best_count) {
            best = &project;
            best_count = count;
        }
    }
    if (total <= 0) return std::nullopt;
    const double share = static_cast<double>(best_count) / static_cast<double>(total);
    if (best_count >= min_count && !(min_share > share)) return *best;
    return std::nullopt;
}

RecentSuggestions recent_project_suggestions(const std::optional<std::string>& app_suggestion,
                                             const std::vector<std::string>& recent_ids,
                                             const std::set<std::string>& offerable_ids,
                                             const std::optional<std::string>& current_project, std::size_t limit) {
    std::optional<std::string> suggestion = app_suggestion;
    if (suggestion && current_project && *suggestion == *current_project) suggestion.reset();
    std::vector<const std::string*> candidates;
    for (const auto& id : recent_ids) {
        if (current_project && id == *current_project) continue;
        candidates.push_back(&id);
    }
    RecentSuggestions out;
    if (suggestion && !offerable_ids.empty() && offerable_ids.count(*suggestion) != 0) {
        out.primary = *suggestion;
        out.from_app = true;
    } else {
        for (const std::string* id : candidates) {
            if (offerable_ids.count(*id) != 0) {
                out.primary = *id;
                break;
            }
        }
    }
    for (const std::string* id : candidates) {
        if (out.others.size() >= limit) break;
        if (offerable_ids.count(*id) == 0) continue;
        if (out.primary && *id == *out.primary) continue;
        out.others.push_back(*id);
    }
    return out;
}

std::optional<std::int64_t> minutes_since(const std::optional<UtcDateTime>& since, bool suppress, UtcDateTime now) {
    if (suppress || !since) return std::nullopt;
    const std::int64_t m = detail::saturating_i64(seconds_between(*since, now) / 60.0);
    if (m > 0) return m;
    return std::nullopt;
}

}  // namespace rure::core::calc

namespace rure::core::runtime {

void record_nudge_ignored(const std::optional<std::string>& app, std::map<std::string, std::int64_t>& ignore_counts,
                          std::set<std::string>& suppressed_apps, std::int64_t threshold) {
    if (!app) return;
    std::int64_t& count = ignore_counts[*app];
    if (count < INT64_MAX) ++count;
    if (count >= threshold) suppressed_apps.insert(*app);
}

calc::LearnedCounts learn_app_project(const calc::LearnedCounts& counts, std::string_view app,
                                      std::string_view project_id) {
    calc::LearnedCounts copy = counts;
    std::int64_t& count = copy[std::string(app)][std::string(project_id)];
    if (count < INT64_MAX) ++count;
    return copy;
}

}  // namespace rure::core::runtime
