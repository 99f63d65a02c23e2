// Nudge, suggestion and learning rules: whether the start-tracking nudge may show,
// which project the application in front suggests, how ignored nudges silence an
// application, and the project suggestions of the tray menu and panel.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <rure/core/time.hpp>

namespace rure::core::calc {

using time::UtcDateTime;

// Learned observations: application name → project id → count.
using LearnedCounts = std::map<std::string, std::map<std::string, std::int64_t>>;

// The thresholds of suggest_project_for_app and record_nudge_ignored for the nudge, the menu and
// the day review (the backfill proposal takes a lower share, see kBackfillMinShare).
inline constexpr std::int64_t kSuggestMinCount = 2;
inline constexpr double kSuggestMinShare = 0.6;
inline constexpr std::int64_t kIgnoreThreshold = 3;
inline constexpr std::size_t kRecentSuggestionLimit = 3;
// A nudge threshold setting below this many minutes is taken as this many.
inline constexpr std::int32_t kMinNudgeThresholdMinutes = 1;

struct NudgeCheck {
    std::set<std::string> suppressed_apps;
    double threshold_seconds = 600.0;
    std::optional<std::string> current_app;
    UtcDateTime now;
    std::optional<UtcDateTime> since;  // start of the stretch without a running timer
    std::optional<UtcDateTime> last_shown_at;
    std::optional<UtcDateTime> snoozed_until;
    std::optional<UtcDateTime> muted_until;
    bool in_work_window = true;
};

// threshold_minutes × 60 with a setting below one minute taken as one minute.
double nudge_threshold_seconds(std::int32_t threshold_minutes) noexcept;

// Whether the local weekday (1 = Sunday … 7 = Saturday) and hour lie in the working hours;
// always true when working hours are off. An end hour at or before the start hour ends the
// working day on the next day (an end of 0 is midnight), so its early hours count for the
// weekday before.
bool in_work_window(bool work_hours_enabled, const std::vector<std::int32_t>& workdays,
                    std::int32_t work_start_hour, std::int32_t work_end_hour, std::uint8_t local_weekday,
                    std::uint32_t local_hour) noexcept;

// Whether the local hour belongs to the working day that began on the day before: with working
// hours on, the hours before the end of a working day that ends at or before its start hour.
bool hour_of_previous_work_day(bool work_hours_enabled, std::int32_t work_start_hour, std::int32_t work_end_hour,
                               std::uint32_t local_hour) noexcept;

bool nudge_allowed(const NudgeCheck& check);

std::optional<std::string> suggest_project_for_app(const LearnedCounts& counts, std::string_view app,
                                                   std::int64_t min_count, double min_share);

struct RecentSuggestions {
    std::optional<std::string> primary;
    bool from_app = false;
    std::vector<std::string> others;
    bool operator==(const RecentSuggestions&) const = default;
};

RecentSuggestions recent_project_suggestions(const std::optional<std::string>& app_suggestion,
                                             const std::vector<std::string>& recent_ids,
                                             const std::set<std::string>& offerable_ids,
                                             const std::optional<std::string>& current_project, std::size_t limit);

// Whole minutes since `since` when above 0 and not suppressed.
std::optional<std::int64_t> minutes_since(const std::optional<UtcDateTime>& since, bool suppress, UtcDateTime now);

}  // namespace rure::core::calc

namespace rure::core::runtime {

// Counts one more ignored nudge for the application; at `threshold` the application joins
// the suppressed set. Without an application nothing changes.
void record_nudge_ignored(const std::optional<std::string>& app, std::map<std::string, std::int64_t>& ignore_counts,
                          std::set<std::string>& suppressed_apps, std::int64_t threshold);

// A copy of the counts with one more observation of (app, project).
calc::LearnedCounts learn_app_project(const calc::LearnedCounts& counts, std::string_view app,
                                      std::string_view project_id);

}  // namespace rure::core::runtime
