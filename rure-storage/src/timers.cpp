#include "rure/storage/timers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <rerud/base/log.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/db.hpp>
#include <rure/storage/rows.hpp>

#include "stored_instants.hpp"

namespace rure::storage::timers {

using core::time::truncate_to_millis;
using rerud::base::unexpected;

namespace {

auto db_log() { return rerud::base::log::get("rure_storage::db"); }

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

StoreResult<std::vector<TimeEntry>> stop_running_tx(sql::Connection& conn, UtcDateTime cutoff) {
    const UtcDateTime c = truncate_to_millis(cutoff);
    static const std::string text =
        rows::with_columns("SELECT {} FROM time_entry WHERE is_running = 1 ORDER BY start_time DESC", rows::kEntryColumns);
    std::vector<TimeEntry> running;
    bool unreadable = false;
    {
        auto stmt = RERUD_TRY(conn.prepare_cached(text));
        while (RERUD_TRY(stmt.step())) {
            const sql::Row row = stmt.row();
            auto entry = rows::entry_from_row(row);
            if (entry) {
                running.push_back(std::move(entry).value());
                continue;
            }
            // A row another program wrote so that it cannot be read still runs: it is stopped
            // by its running flag and end alone, every other column kept as it stands, rather
            // than failing the whole stop or running on unseen, since no list shows it.
            db_log()->warn("rure-storage: stopped running time entry {} that cannot be read (database error: {})",
                           rows::row_id_for_message(row), entry.error().message);
            unreadable = true;
        }
    }
    sort_entries_newest_first(running);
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
    // The rows read are stopped now: what still runs is what could not be read.
    static const std::string stop_unreadable =
        "UPDATE time_entry SET is_running = 0, end_time = CASE WHEN " + instants::of("start_time") + " > ?1 THEN " +
        instants::of("start_time") + " ELSE ?1 END, updated_at = ?1 WHERE is_running = 1";
    if (unreadable) {
        RERUD_TRY(lift(db::execute_with_params(conn, stop_unreadable, {sql::Value(core::time::format_db_timestamp(c))})));
    }
    return running;
}

}  // namespace rure::storage::timers
