#include "rure/storage/timers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <rure/storage/db.hpp>
#include <rure/storage/rows.hpp>

namespace rure::storage::timers {

using core::time::truncate_to_millis;
using rerud::base::unexpected;

namespace {

// Whole minutes of a span given in milliseconds, truncated toward zero, within 32 bits.
std::int32_t minutes_of_millis(std::int64_t millis) {
    const double minutes = std::trunc(static_cast<double>(millis) / 1000.0 / 60.0);
    if (std::isnan(minutes)) return 0;
    if (minutes >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (minutes <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(minutes);
}

}  // namespace

StoreResult<EntryWithRelations> stop_entry_tx(sql::Connection& conn, std::string_view id, UtcDateTime stop,
                                              UtcDateTime now) {
    auto found = RERUD_TRY(rows::select_entry(conn, id));
    if (!found) return unexpected(StoreError::time_entry(TimeEntryError::Kind::NotFound));
    return stop_read_entry_tx(conn, std::move(*found), stop, now);
}

StoreResult<EntryWithRelations> stop_read_entry_tx(sql::Connection& conn, TimeEntry e, UtcDateTime stop,
                                                   UtcDateTime now) {
    if (!e.start_time) {
        return unexpected(StoreError(TimeEntryError::validation_failed("Time entry has no start time")));
    }
    // A stop before the start ends the entry at its start.
    const UtcDateTime end = std::max(truncate_to_millis(stop), *e.start_time);
    e.end_time = end;
    e.unread.erase("end_time");
    e.duration = minutes_of_millis(std::max<std::int64_t>(end.unix_millis() - e.start_time->unix_millis(), 0));
    e.is_running = false;
    e.updated_at = truncate_to_millis(now);
    RERUD_TRY(rows::upsert_entry(conn, e));
    return db::with_relations(conn, std::move(e));
}

StoreResult<std::vector<TimeEntry>> select_running(sql::Connection& conn, bool newest_first) {
    static const std::string desc =
        rows::with_columns("SELECT {} FROM time_entry WHERE is_running = 1 ORDER BY start_time DESC", rows::kEntryColumns);
    static const std::string asc =
        rows::with_columns("SELECT {} FROM time_entry WHERE is_running = 1 ORDER BY start_time ASC", rows::kEntryColumns);
    auto stmt = RERUD_TRY(conn.prepare_cached(newest_first ? desc : asc));
    auto running = RERUD_TRY(lift(stmt.collect<TimeEntry>(rows::entry_from_row)));
    if (newest_first) {
        sort_entries_newest_first(running);
    } else {
        sort_entries_by_start(running);
    }
    return running;
}

StoreResult<std::vector<TimeEntry>> stop_running_tx(sql::Connection& conn, UtcDateTime cutoff) {
    const UtcDateTime c = truncate_to_millis(cutoff);
    auto running = RERUD_TRY(select_running(conn, true));
    for (TimeEntry& e : running) {
        if (e.start_time && *e.start_time > c) {
            // Started after the cut-off: it ends where it starts.
            e.end_time = *e.start_time;
            e.duration = 0;
        } else {
            e.end_time = c;
            e.duration = e.start_time ? minutes_of_millis(c.unix_millis() - e.start_time->unix_millis()) : 0;
        }
        e.unread.erase("end_time");
        e.is_running = false;
        e.updated_at = c;
        RERUD_TRY(rows::upsert_entry(conn, e));
    }
    return running;
}

}  // namespace rure::storage::timers
