#include "rure/core/calc/report_timeline.hpp"

#include <cmath>

#include "detail/saturate.hpp"

namespace rure::core::calc::report_timeline {

std::vector<BucketRow> bucket_rows(const std::vector<std::pair<UtcDateTime, UtcDateTime>>& buckets,
                                   const std::vector<double>& billable_seconds,
                                   const std::vector<double>& internal_seconds, ReportGranularity granularity,
                                   const calendar::LocalCalendar& zone) {
    std::vector<BucketRow> rows;
    rows.reserve(buckets.size());
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        BucketRow row;
        const double billable = i < billable_seconds.size() ? billable_seconds[i] : 0.0;
        const double internal = i < internal_seconds.size() ? internal_seconds[i] : 0.0;
        row.billable_minutes = detail::round_half_away_i64(billable / 60.0);
        row.internal_minutes = detail::round_half_away_i64(internal / 60.0);
        row.start = buckets[i].first;
        if (granularity == ReportGranularity::day) {
            const std::uint8_t weekday = calendar::local_weekday(zone, row.start);
            row.is_weekend = weekday == 1 || weekday == 7;
        }
        rows.push_back(row);
    }
    return rows;
}

std::int64_t average_minutes(const std::vector<BucketRow>& rows) {
    std::int64_t sum = 0;
    std::int64_t count = 0;
    for (const BucketRow& row : rows) {
        const std::int64_t total = row.billable_minutes + row.internal_minutes;
        if (total > 0) {
            sum += total;
            ++count;
        }
    }
    if (count == 0) return 0;
    return detail::round_half_away_i64(static_cast<double>(sum) / static_cast<double>(count));
}

}  // namespace rure::core::calc::report_timeline
