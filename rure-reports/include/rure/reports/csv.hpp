// The CSV export of time entries: a UTF-8 byte-order mark, one header line of localised
// column names and one line per entry with thirteen columns, ";" between fields where the
// locale writes decimals with "," and "," elsewhere; text fields guarded against spreadsheet
// formulas. Both operations are pure and never fail.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <rure/reports/locale.hpp>
#include <rure/reports/texts.hpp>

namespace rure::reports {

// The report periods an export is made for, in the order of the web UI's `Period`.
enum class ReportPeriod : std::uint8_t { this_week, last_week, this_month, last_month, this_year, custom, all_time };

// The English label of a period ("This month"); file names use it in every UI language.
std::string_view period_label(ReportPeriod period) noexcept;

}  // namespace rure::reports

namespace rure::reports::csv {

// One exported entry, filled by the application from the entry, its catalog and billing.
struct CsvRow {
    std::string currency;                 // client's currency, else the default currency
    std::optional<std::string> client;    // client name
    std::optional<std::string> project;   // project name
    std::optional<std::string> description;
    std::optional<std::string> notes;
    std::int64_t raw_minutes = 0;         // a running entry: whole minutes until now
    std::int64_t billed_minutes = 0;      // after the billing rounding rule
    double hourly_rate = 0.0;             // project's when above 0, else client's, else 0
    double earnings = 0.0;                // frozen earnings of an invoiced entry, else billed value
    std::optional<LocalDateTime> start;   // local time
    std::optional<LocalDateTime> end;     // absent while the entry runs
    bool billable = false;
    // The instant of `start`: the order of the rows, as the local times repeat an hour the day
    // the clocks go back. Rows without it are ordered by their local start.
    std::optional<core::time::UtcDateTime> start_instant;
};

// The whole file text. Rows are written by start (stable; rows without start first; by the
// instant when both rows carry it, else by local time); a row without start or end shows `now`
// in those columns.
std::string entries_csv(std::span<const CsvRow> rows, const LocalDateTime& now, const DisplayLocale& locale,
                        const ReportTexts& texts);

// "time_entries_" + period label (blanks as "_") + "_" + the locale's date and time of now
// (characters that file systems refuse as "-", ":" as ".") + ".csv".
std::string export_file_name(ReportPeriod period, const LocalDateTime& now, const DisplayLocale& locale);

}  // namespace rure::reports::csv
