// The report timeline: per-bucket seconds turned into bucket rows, and their average.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <rure/core/calc/calendar.hpp>
#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::core::calc::report_timeline {

using time::UtcDateTime;

enum class ReportGranularity : std::uint8_t { day, week, month };

struct BucketRow {
    std::int64_t billable_minutes = 0;
    std::int64_t internal_minutes = 0;
    UtcDateTime start;
    bool is_weekend = false;
    bool operator==(const BucketRow&) const = default;
};

// One row per bucket: seconds rounded to minutes (half away from zero); day buckets on a
// local Saturday or Sunday are weekend buckets. Both seconds lists hold one value per
// bucket; a missing value counts as 0.
std::vector<BucketRow> bucket_rows(const std::vector<std::pair<UtcDateTime, UtcDateTime>>& buckets,
                                   const std::vector<double>& billable_seconds,
                                   const std::vector<double>& internal_seconds, ReportGranularity granularity,
                                   const calendar::LocalCalendar& zone);

// Mean minutes of the buckets that hold any time, rounded half away from zero; 0 when none does.
std::int64_t average_minutes(const std::vector<BucketRow>& rows);

}  // namespace rure::core::calc::report_timeline

namespace rure::core::record {

template <>
struct Describe<calc::report_timeline::ReportGranularity> {
    static constexpr auto value = enumeration<calc::report_timeline::ReportGranularity>({"day", "week", "month"});
};

}  // namespace rure::core::record
