// Comparing stored times by their instants. Starts and ends are stored as
// "2025-03-31 21:30:00.000", by older versions as "2025-03-31T21:30:00" (or with an offset), and
// the texts do not sort as their instants do. SQLite's reading of a column as UTC, in the stored
// form's text, compares by the instant; a comparison of the raw text against the text of a whole
// UTC day a day away first narrows the rows through the start-time index, since every form of a
// time on a day sorts at or after that day's date and an offset is under a day.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <rure/core/time.hpp>
#include <rure/storage/sqlite.hpp>

namespace rure::storage::instants {

using core::time::UtcDateTime;

// The SQL of the column's instant in the form the store writes now (NULL for NULL).
std::string of(std::string_view column);

// The date of the UTC day `days` away from the instant's ("2025-03-30"), which the text of every
// stored form of a time on that day sorts at or after. A day after the year 9999 is a text that
// sorts after every stored time.
sql::Value day_text(UtcDateTime instant, std::int64_t days);

// The instant in the form `of` gives a column's ("2025-03-30 21:30:00.000"), to compare with it;
// an instant after the year 9999 is a text that sorts after every stored time.
sql::Value at_text(UtcDateTime instant);

// The SQL of "the start lies in [from, to)", its four parameters numbered from `first` and bound
// to `start_within_values(from, to)` in their order.
std::string start_within(int first);
std::array<sql::Value, 4> start_within_values(UtcDateTime from, UtcDateTime to);

// The SQL of "the start lies before ?at", ?at_param the instant, ?day_param the day text of
// `day_text(at, 2)` and ?earlier_day_param that of `day_text(at, -1)`. A start whose text sorts
// before the earlier day lies before ?at in every stored form, so only the starts of the days
// around ?at are read as instants: a query of what began before a recent time passes over most
// of the table.
std::string start_before(int at_param, int day_param, int earlier_day_param);

// The SQL of "the time in `column` (a column or an expression of stored times) lies after ?at",
// ?at_param the instant and ?day_param the day text of `day_text(at, -1)`, which spares the
// reading of the rows whose text is older.
std::string after(std::string_view column, int at_param, int day_param);

}  // namespace rure::storage::instants
