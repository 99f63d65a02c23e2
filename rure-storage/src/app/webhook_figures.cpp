// The sums behind the figures of webhook payloads, added up in SQL.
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

// One group: the entry fields its earnings depend on, its client's and project's prices, and
// how many entries share them.
sql::Result<EarningGroup> earning_group_from_row(const sql::Row& row) {
    EarningGroup g;
    g.entry.project_id = RERUD_TRY(row.optional_text(0));
    g.entry.client_id = RERUD_TRY(row.optional_text(1));
    g.entry.duration = RERUD_TRY(row.int32(2));
    g.entry.billable = RERUD_TRY(row.flag(3));
    g.entry.is_running = RERUD_TRY(row.flag(4));
    g.entry.start_time = RERUD_TRY(rows::parse_timestamp(row, 5));
    g.entry.kg_invoice_ref = RERUD_TRY(row.optional_text(6));
    g.entry.frozen_earnings = RERUD_TRY(row.optional_real(7));
    g.count = RERUD_TRY(row.int64(8));
    if (auto id = RERUD_TRY(row.optional_text(9))) {
        Project p;
        p.id = std::move(*id);
        p.hourly_rate = RERUD_TRY(row.real(10));
        p.rounding_increment_minutes = RERUD_TRY(row.int32(11));
        auto mode = RERUD_TRY(row.optional_text(12));
        if (mode) p.rounding_mode = core::rounding_mode_from_text(*mode);
        g.project = std::move(p);
    }
    if (auto id = RERUD_TRY(row.optional_text(13))) {
        Client c;
        c.id = std::move(*id);
        c.hourly_rate = RERUD_TRY(row.real(14));
        c.rounding_increment_minutes = RERUD_TRY(row.int32(15));
        auto mode = RERUD_TRY(row.optional_text(16));
        if (mode) c.rounding_mode = core::rounding_mode_from_text(*mode);
        g.client = std::move(c);
    }
    return g;
}

}  // namespace

StoreResult<PeriodFigures> Store::period_figures(UtcDateTime from, UtcDateTime to) const {
    // Entries that can earn nothing (not billable, no frozen earnings) are left out of the
    // groups; the billing rules decide about the rest.
    static const std::string groups =
        "SELECT e.project_id, e.client_id, e.duration, e.billable, e.is_running,\n"
        "  CASE WHEN e.is_running = 1 THEN e.start_time END AS running_start, e.kg_invoice_ref, e.frozen_earnings,\n"
        "  COUNT(*), p.id, p.hourly_rate, p.rounding_increment_minutes, p.rounding_mode,\n"
        "  c.id, c.hourly_rate, c.rounding_increment_minutes, c.rounding_mode\n"
        "FROM time_entry e LEFT JOIN project p ON p.id = e.project_id LEFT JOIN client c ON c.id = e.client_id\n"
        "WHERE e.start_time >= ?1 AND e.start_time < ?2 AND (e.billable = 1 OR e.frozen_earnings IS NOT NULL)\n"
        "GROUP BY e.project_id, e.client_id, e.duration, e.billable, e.is_running, running_start, e.kg_invoice_ref,\n"
        "  e.frozen_earnings";
    auto held = lock();
    PeriodFigures figures;
    figures.minutes = RERUD_TRY(rows::query_i64(
        *held, "SELECT COALESCE(SUM(duration), 0) FROM time_entry WHERE start_time >= ?1 AND start_time < ?2",
        {app::ts(from), app::ts(to)}));
    figures.earning = RERUD_TRY(app::read_list<EarningGroup>(*held, groups, {app::ts(from), app::ts(to)},
                                                             "time entry group", earning_group_from_row));
    return figures;
}

}  // namespace rure::storage
