// Small pure helpers shared by several subsystems.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <rure/core/time.hpp>

namespace rure::core::calc {

// Equal when equal after ASCII lower-casing (same byte length), else when the full
// Unicode lower-case forms are equal ("ÄRA" = "ära").
bool eq_ignore_case(std::string_view a, std::string_view b);
// Byte order of the full Unicode lower-case forms; a prefix is less.
std::strong_ordering cmp_ignore_case(std::string_view a, std::string_view b);

// A number typed by the user, its sign kept: trimmed, "," as decimal separator, digits, one
// point and an exponent only, finite (one too small to hold is 0). Nothing for anything else.
std::optional<double> read_decimal(std::string_view text);
// An amount typed by the user (`read_decimal`), at most 1,000,000; negative values become 0.
std::optional<double> parse_decimal(std::string_view text);

// The latest end among the entries of a day that start from `day_start` to `now` + 1 ms (an
// end after now counts too), never before `day_start`: the earliest the day's untracked
// stretch can begin. A start backdated to that stretch and the start the panel offers for it
// both take it from here. Works on any entry record with `start_time` and `end_time`
// (std::optional<UtcDateTime>).
template <class Entry>
time::UtcDateTime latest_end_of_day(std::span<const Entry> entries, time::UtcDateTime day_start,
                                    time::UtcDateTime now) {
    const time::UtcDateTime limit = now.plus(0, 1'000'000).value_or(now);
    time::UtcDateTime latest = day_start;
    for (const Entry& e : entries) {
        if (!e.start_time || *e.start_time < day_start || !(*e.start_time < limit) || !e.end_time) continue;
        if (latest < *e.end_time) latest = *e.end_time;
    }
    return latest;
}

enum class StartModeChoice : std::uint8_t { replace, parallel, undecided };
// "parallel" / "replace" after full lower-casing (no trimming); otherwise undecided when
// timers are running and replace when none is.
StartModeChoice parse_start_mode(bool timers_running, std::optional<std::string_view> text);

// Entries (in input order) that are billable, belong to the project (eq_ignore_case), have
// a start, and start at or after `since`. Works on any entry record with the fields
// `billable` (bool), `project_id` (std::optional<std::string>) and
// `start_time` (std::optional<UtcDateTime>).
template <class Entry>
std::vector<const Entry*> project_entries_since(std::span<const Entry> entries, std::string_view project_id,
                                                time::UtcDateTime since) {
    std::vector<const Entry*> out;
    for (const Entry& e : entries) {
        if (!e.billable || !e.project_id || !e.start_time) continue;
        if (*e.start_time < since) continue;
        if (!eq_ignore_case(*e.project_id, project_id)) continue;
        out.push_back(&e);
    }
    return out;
}

// Entries (in input order) whose `id` is not in the set (exact comparison).
template <class Entry, class IdSet>
std::vector<const Entry*> entries_without_ids(std::span<const Entry> entries, const IdSet& ids) {
    std::vector<const Entry*> out;
    for (const Entry& e : entries) {
        if (ids.find(e.id) == ids.end()) out.push_back(&e);
    }
    return out;
}

struct RecencyRecord {
    std::string key;
    std::string label;
    std::optional<time::UtcDateTime> last_used;
};
// Keys ordered: used ones newest first, then unused; ties by label (cmp_ignore_case); stable.
std::vector<std::string> keys_by_recency(std::span<const RecencyRecord> records);

// Number of minute indexes m in the set with lo ≤ m < hi, where lo = floor-toward-zero of
// the minutes from reference to start and hi = ceiling of the minutes from reference to end.
std::int64_t sampled_minutes_in_span(const std::set<std::int64_t>& minutes, time::UtcDateTime start,
                                     time::UtcDateTime end, time::UtcDateTime reference);

// Split at every separator; each piece stripped of tabs and Unicode space separators at
// both ends (line breaks kept); empty pieces dropped.
std::vector<std::string> split_list(std::string_view text, char32_t separator);

}  // namespace rure::core::calc
