#include "stored_instants.hpp"

#include <fmt/format.h>

namespace rure::storage::instants {

namespace {

// Stored times carry four-digit years, and the text of a later year ("+10000-01-01") would sort
// before all of them: a bound after the year 9999 is a text that sorts after every stored time.
constexpr std::string_view kAfterEveryStoredTime = "9999-99-99";

}  // namespace

std::string of(std::string_view column) { return fmt::format("strftime('%Y-%m-%d %H:%M:%f', {})", column); }

sql::Value day_text(UtcDateTime instant, std::int64_t days) {
    char buf[16];
    const auto date = instant.date().plus_days(days).value_or(instant.date());
    if (date.year > 9999) return sql::Value(std::string(kAfterEveryStoredTime));
    return sql::Value(std::string(buf, core::time::format_date_to(date, buf)));
}

sql::Value at_text(UtcDateTime instant) {
    if (instant.date().year > 9999) return sql::Value(std::string(kAfterEveryStoredTime));
    return sql::Value(core::time::format_db_timestamp(instant));
}

std::string start_within(int first) {
    const std::string start = of("start_time");
    return fmt::format("start_time >= ?{1} AND start_time < ?{2} AND {0} >= ?{3} AND {0} < ?{4}", start, first,
                       first + 1, first + 2, first + 3);
}

std::array<sql::Value, 4> start_within_values(UtcDateTime from, UtcDateTime to) {
    return {day_text(from, -1), day_text(to, 2), at_text(from), at_text(to)};
}

std::string start_before(int at_param, int day_param, int earlier_day_param) {
    return fmt::format("start_time < ?{} AND (start_time < ?{} OR {} < ?{})", day_param, earlier_day_param,
                       of("start_time"), at_param);
}

std::string after(std::string_view column, int at_param, int day_param) {
    return fmt::format("({0} >= ?{1} AND {2} > ?{3})", column, day_param, of(column), at_param);
}

}  // namespace rure::storage::instants
