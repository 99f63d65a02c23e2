#include <rure/core/ids.hpp>
#include <rure/storage/calendar.hpp>
#include <rure/storage/db.hpp>
#include <rure/storage/rows.hpp>
#include <rure/storage/validation.hpp>

namespace rure::storage::db {

using core::time::truncate_to_millis;
using rerud::base::unexpected;

StoreResult<EntryWithRelations> insert_new_entry_tx(sql::Connection& conn, std::string_view client_id,
                                                    std::string_view project_id, std::string description,
                                                    UtcDateTime start, std::optional<UtcDateTime> end,
                                                    std::int32_t duration, bool is_manual,
                                                    std::optional<std::string> notes, std::optional<bool> billable,
                                                    UtcDateTime now) {
    auto client = RERUD_TRY(rows::select_client(conn, client_id));
    auto project = RERUD_TRY(rows::select_project(conn, project_id));
    if (!client || !project) return unexpected(StoreError::time_entry(TimeEntryError::Kind::ClientOrProjectNotFound));

    TimeEntry e;
    e.id = new_id();
    e.client_id = client->id;
    e.project_id = project->id;
    e.entry_description = std::move(description);
    e.notes = std::move(notes);
    e.start_time = truncate_to_millis(start);
    if (end) {
        // An entry never ends before it starts.
        e.end_time = std::max(truncate_to_millis(*end), *e.start_time);
    }
    e.duration = std::max<std::int32_t>(duration, 0);
    e.is_running = !end.has_value();
    e.is_manual = is_manual;
    const bool internal = project->client_id && core::is_internal_id(*project->client_id);
    e.billable = billable.value_or(project->billable_default) && !internal;
    // Handed back as stored: an entry of the internal client is never billable, also on a
    // project of another client or of none.
    e.billable = rows::stored_billable(e);
    if (!end) e.last_heartbeat = truncate_to_millis(std::max(start, now));
    e.created_at = truncate_to_millis(now);
    e.updated_at = e.created_at;
    RERUD_TRY(validate_entry_years(e));
    RERUD_TRY(rows::upsert_entry(conn, e));
    return EntryWithRelations{std::move(e), std::move(client), std::move(project)};
}

StoreResult<FinishedEntry> finish_entry_tx(sql::Connection& conn, TimeEntry entry,
                                           const core::calc::calendar::LocalCalendar& calendar, UtcDateTime now) {
    if (entry.start_time && entry.end_time) {
        const UtcDateTime end = storage::calendar::roll_end_past_start(*entry.start_time, *entry.end_time, calendar);
        entry.end_time = truncate_to_millis(end);
        entry.duration = storage::calendar::local_minutes_between(*entry.start_time, end, calendar);
        entry.is_running = false;
    }
    entry.updated_at = truncate_to_millis(now);
    entry.billable = rows::stored_billable(entry);
    RERUD_TRY(validate_entry_years(entry));
    RERUD_TRY(rows::upsert_entry(conn, entry));
    auto related = RERUD_TRY(with_relations(conn, entry));
    FinishedEntry out{std::move(entry), {}};
    out.triggers.push_back(WebhookTrigger{std::move(related), WebhookEvent::time_entry_updated});
    return out;
}

}  // namespace rure::storage::db
