// The sums behind the figures of webhook payloads.
#include <rure/storage/app_local_types.hpp>
#include <rure/storage/store.hpp>

#include "app_common.hpp"

namespace rure::storage {

StoreResult<std::int64_t> Store::project_minutes(std::string_view project_id) const {
    auto held = lock();
    return rows::query_i64(*held, "SELECT COALESCE(SUM(duration), 0) FROM time_entry WHERE project_id = ?1",
                           {sql::Value(project_id)});
}

namespace {

sql::Result<TimeEntry> earning_entry_from_row(const sql::Row& row) {
    TimeEntry e;
    e.project_id = RERUD_TRY(row.optional_text(0));
    e.client_id = RERUD_TRY(row.optional_text(1));
    e.duration = RERUD_TRY(row.int32(2));
    e.billable = RERUD_TRY(row.flag(3));
    e.is_running = RERUD_TRY(row.flag(4));
    e.start_time = RERUD_TRY(rows::parse_timestamp(row, 5));
    e.kg_invoice_ref = RERUD_TRY(row.optional_text(6));
    e.frozen_earnings = RERUD_TRY(row.optional_real(7));
    return e;
}

}  // namespace

StoreResult<PeriodFigures> Store::period_figures(UtcDateTime from, UtcDateTime to) const {
    // Entries that can earn nothing (not billable, no frozen earnings) are left out; the
    // billing rules price the rest one by one, since rounding applies per entry.
    static const std::string earning =
        "SELECT project_id, client_id, duration, billable, is_running, CASE WHEN is_running = 1 THEN start_time END,\n"
        "  kg_invoice_ref, frozen_earnings\n"
        "FROM time_entry WHERE start_time >= ?1 AND start_time < ?2 AND (billable = 1 OR frozen_earnings IS NOT NULL)\n"
        "ORDER BY start_time";
    auto held = lock();
    PeriodFigures figures;
    figures.minutes = RERUD_TRY(rows::query_i64(
        *held, "SELECT COALESCE(SUM(duration), 0) FROM time_entry WHERE start_time >= ?1 AND start_time < ?2",
        {app::ts(from), app::ts(to)}));
    figures.earning = RERUD_TRY(app::read_list<TimeEntry>(*held, earning, {app::ts(from), app::ts(to)},
                                                          "time entry", earning_entry_from_row));
    return figures;
}

}  // namespace rure::storage
