// Entry writes: the editor's update, saving an edited copy, assigning to a project, adding
// by hand, importing a meeting, saving as given, ignoring, and deleting.
#include <algorithm>

#include <rure/core/text.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/calendar.hpp>
#include <rure/storage/db.hpp>
#include <rure/storage/entry_ops.hpp>
#include <rure/storage/rows.hpp>
#include <rure/storage/store.hpp>
#include <rure/storage/store_helpers.hpp>
#include <rure/storage/validation.hpp>
#include <rure/storage/write_ops.hpp>

#include "entry_util.hpp"

namespace rure::storage {

using core::time::format_db_timestamp;
using core::time::truncate_to_millis;
using rerud::base::unexpected;
using namespace writes;

namespace ops {

StoreResult<EntryWithEvents> update_entry(sql::Connection& conn, std::string_view entry_id,
                                          const EntryUpdate& update, const core::calc::calendar::LocalCalendar& cal, UtcDateTime now) {
    auto found = RERUD_TRY(rows::select_entry(conn, entry_id));
    if (!found) return unexpected(not_found());
    TimeEntry e = std::move(*found);
    if (e.is_invoiced() && !update.unlock_invoiced) return unexpected(StoreError::invoiced_locked());

    // References: both ids empty keeps the entry's client and project (an unassigned entry
    // stays editable); otherwise they are checked like a hand-entered entry's. The entry's own
    // pair need not go together: an invoiced entry keeps the client it was billed to when its
    // project moves, and a project moved by a suite peer leaves its entries where they were.
    if (!update.client_id.empty() || !update.project_id.empty()) {
        if (update.client_id.empty()) return unexpected(StoreError(ValidationError::missing_field("Client ID")));
        if (update.project_id.empty()) return unexpected(StoreError(ValidationError::missing_field("Project ID")));
        const bool own_pair = e.client_id && e.project_id && !ids_differ_ignore_case(*e.client_id, update.client_id) &&
                              !ids_differ_ignore_case(*e.project_id, update.project_id);
        if (!own_pair) RERUD_TRY(db::validate_client_and_project(conn, update.client_id, update.project_id));
    }

    e.entry_description = update.description;
    if (update.notes && !core::text::trim(*update.notes).empty()) {
        e.notes = *update.notes;
    } else {
        e.notes.reset();
    }
    e.billable = update.billable;
    const UtcDateTime start = truncate_to_millis(update.start_time);
    set_start(e, start);
    set_end(e, truncate_to_millis(calendar::roll_end_past_start(update.start_time, update.end_time, cal)));
    e.duration = calendar::local_minutes_between(update.start_time, update.end_time, cal);

    if (!update.client_id.empty()) {
        auto client = RERUD_TRY(rows::select_client(conn, update.client_id));
        auto project = RERUD_TRY(rows::select_project(conn, update.project_id));
        if (!client || !project) return unexpected(client_or_project_not_found());
        e.client_id = client->id;
        e.project_id = project->id;
    }
    e.is_running = false;
    auto finished = RERUD_TRY(db::finish_entry_tx(conn, std::move(e), cal, now));
    return EntryWithEvents{std::move(finished.entry), std::move(finished.triggers)};
}

StoreResult<EntryWithEvents> patch_entry(sql::Connection& conn, const TimeEntry& edited, const core::calc::calendar::LocalCalendar& cal,
                                         UtcDateTime now) {
    auto found = RERUD_TRY(rows::select_entry(conn, edited.id));
    if (!found) return unexpected(not_found());
    const TimeEntry& stored = *found;
    // An invoiced entry is read-only here: a patch has no unlock.
    if (stored.is_invoiced()) return unexpected(StoreError::invoiced_locked());

    TimeEntry merged = edited;
    merged.id = stored.id;
    merged.kg_invoice_ref = stored.kg_invoice_ref;
    merged.frozen_earnings = stored.frozen_earnings;
    merged.last_heartbeat = stored.last_heartbeat;
    merged.created_at = stored.created_at;
    for (const char* column : {"last_heartbeat", "created_at"}) {
        merged.unread.erase(column);
        if (auto it = stored.unread.find(column); it != stored.unread.end()) merged.unread.insert(*it);
    }
    if (!edited.end_time) {
        merged.end_time = stored.end_time;
        merged.duration = stored.duration;
        merged.is_running = stored.is_running;
        merged.unread.erase("end_time");
        if (auto it = stored.unread.find("end_time"); it != stored.unread.end()) merged.unread.insert(*it);
    }
    auto finished = RERUD_TRY(db::finish_entry_tx(conn, std::move(merged), cal, now));
    return EntryWithEvents{std::move(finished.entry), std::move(finished.triggers)};
}

StoreResult<AssignedEntry> assign_entry(sql::Connection& conn, std::string_view entry_id, std::string_view project_id,
                                        std::optional<bool> billable, bool announce_as_created, UtcDateTime now) {
    auto found = RERUD_TRY(rows::select_entry(conn, entry_id));
    if (!found) return unexpected(not_found());
    TimeEntry e = std::move(*found);
    // An invoice reference does not stop it: only the project, its client and the billable
    // flag change, and the reference stays on the entry. Accepting a meeting proposal refuses
    // invoiced entries before it comes here.
    auto project = RERUD_TRY(rows::select_project(conn, project_id));
    if (!project) return unexpected(client_or_project_not_found());
    e.project_id = project->id;
    e.client_id = project->client_id;
    e.billable = billable.value_or(project->billable_default);
    e.billable = rows::stored_billable(e);
    set_updated(e, truncate_to_millis(now));
    RERUD_TRY(rows::upsert_entry(conn, e));
    auto related = RERUD_TRY(db::with_relations(conn, e));
    AssignedEntry out{std::move(e), project->kg_engagement_id, {}};
    if (announce_as_created) out.triggers.push_back(WebhookTrigger{std::move(related), WebhookEvent::time_entry_created});
    return out;
}

StoreResult<EntryWithEvents> add_manual_entry(sql::Connection& conn, const ManualEntryInput& input,
                                              const core::calc::calendar::LocalCalendar& cal, UtcDateTime now) {
    const UtcDateTime start = truncate_to_millis(input.start_time);
    const UtcDateTime end =
        truncate_to_millis(calendar::roll_end_past_start(start, truncate_to_millis(input.end_time), cal));
    RERUD_TRY(db::validate_manual_entry(conn, input.client_id, input.project_id, input.description, start, end, now));
    const std::int32_t duration = calendar::local_minutes_between(start, end, cal);
    auto created = RERUD_TRY(db::insert_new_entry_tx(conn, input.client_id, input.project_id, input.description, start,
                                                     end, duration, true, input.notes, input.billable, now));
    EntryWithEvents out{created.entry, {}};
    out.triggers.push_back(WebhookTrigger{std::move(created), WebhookEvent::time_entry_created});
    return out;
}

StoreResult<ImportedEntry> import_entry(sql::Connection& conn, std::string_view id, std::string title,
                                        UtcDateTime start, UtcDateTime end, UtcDateTime now) {
    // A meeting imported before is handed back as stored, whatever its times say now.
    if (auto existing = RERUD_TRY(rows::select_entry(conn, id))) {
        return ImportedEntry{std::move(*existing), false, {}};
    }
    // A new meeting may not end before it starts nor last more than a day; one whose end is not
    // known ends at its start (0 minutes).
    if (end < start) return unexpected(StoreError::validation(ValidationError::Kind::InvalidTimeRange));
    if (static_cast<double>(truncate_to_millis(end).unix_millis() - truncate_to_millis(start).unix_millis()) / 1000.0 >
        86400.0) {
        return unexpected(StoreError::validation(ValidationError::Kind::DurationTooLong));
    }
    TimeEntry e;
    e.id = std::string(id);
    e.entry_description = std::move(title);
    e.start_time = truncate_to_millis(start);
    e.end_time = truncate_to_millis(end);
    // The minutes of the meeting as given, before its times are cut to milliseconds.
    e.duration = whole_minutes_between(start, end);
    e.is_running = false;
    e.is_manual = true;
    e.billable = false;
    e.created_at = truncate_to_millis(now);
    e.updated_at = e.created_at;
    RERUD_TRY(db::validate_entry_years(e));
    RERUD_TRY(rows::upsert_entry(conn, e));
    ImportedEntry out{e, true, {}};
    out.triggers.push_back(WebhookTrigger{EntryWithRelations{std::move(e), std::nullopt, std::nullopt},
                                          WebhookEvent::time_entry_created});
    return out;
}

StoreResult<void> save_entry(sql::Connection& conn, const TimeEntry& entry) { return rows::upsert_entry(conn, entry); }

StoreResult<std::vector<WebhookTrigger>> delete_entry(sql::Connection& conn, std::string_view entry_id,
                                                      bool unlock_invoiced) {
    auto found = RERUD_TRY(rows::select_entry(conn, entry_id));
    if (!found) return unexpected(not_found());
    if (found->is_invoiced() && !unlock_invoiced) return unexpected(StoreError::invoiced_locked());
    auto related = RERUD_TRY(db::with_relations(conn, std::move(*found)));
    RERUD_TRY(lift(db::execute_with_params(conn, "DELETE FROM time_entry WHERE id = ?1", {sql::Value(entry_id)})));
    std::vector<WebhookTrigger> out;
    out.push_back(WebhookTrigger{std::move(related), WebhookEvent::time_entry_deleted});
    return out;
}

StoreResult<DeletedProjectEntries> delete_project_entries(sql::Connection& conn, std::string_view project_id) {
    auto stmt = RERUD_TRY(lift(
        conn.prepare(rows::with_columns("SELECT {} FROM time_entry WHERE project_id = ?1 COLLATE NOCASE",
                                        rows::kEntryColumns))));
    const sql::Value param(project_id);
    RERUD_TRY(lift(stmt.bind_all(std::span(&param, 1))));
    auto entries = RERUD_TRY(lift(stmt.collect<TimeEntry>(rows::entry_from_row)));
    if (std::any_of(entries.begin(), entries.end(), [](const TimeEntry& e) { return e.is_running; })) {
        return unexpected(StoreError(TimeEntryError::validation_failed("A timer of this project is running")));
    }
    DeletedProjectEntries out;
    for (TimeEntry& e : entries) {
        if (e.is_invoiced()) continue;
        std::string id = e.id;
        auto related = RERUD_TRY(db::with_relations(conn, std::move(e)));
        RERUD_TRY(lift(db::execute_with_params(conn, "DELETE FROM time_entry WHERE id = ?1", {sql::Value(id)})));
        out.triggers.push_back(WebhookTrigger{std::move(related), WebhookEvent::time_entry_deleted});
        out.ids.push_back(std::move(id));
    }
    return out;
}

StoreResult<bool> set_entry_ignored(sql::Connection& conn, std::string_view entry_id, bool ignored, UtcDateTime now) {
    auto found = RERUD_TRY(rows::select_entry(conn, entry_id));
    if (!found) return unexpected(not_found());
    std::int64_t changed = 0;
    if (ignored) {
        if (found->project_id) {
            return unexpected(StoreError(TimeEntryError::validation_failed("Only entries without a project can be ignored")));
        }
        changed = RERUD_TRY(lift(db::execute_with_params(
            conn, "INSERT OR IGNORE INTO ignored_entry (entry_id, ignored_at) VALUES (?1, ?2)",
            {sql::Value(found->id), sql::Value(format_db_timestamp(truncate_to_millis(now)))})));
    } else {
        changed = RERUD_TRY(lift(db::execute_with_params(conn, "DELETE FROM ignored_entry WHERE entry_id = ?1",
                                                         {sql::Value(found->id)})));
    }
    return changed > 0;
}

}  // namespace ops

StoreResult<EntryWithEvents> Store::update_entry(std::string_view entry_id, const EntryUpdate& update,
                                                 UtcDateTime now) const {
    const core::calc::calendar::LocalCalendar cal = calendar();
    return run_write<EntryWithEvents>(*this, "update_entry", WriteScope::SuiteBound, entry_tables(),
                                      [&](sql::Connection& conn) { return ops::update_entry(conn, entry_id, update, cal, now); });
}

StoreResult<EntryWithEvents> Store::patch_entry(const TimeEntry& edited, UtcDateTime now) const {
    const core::calc::calendar::LocalCalendar cal = calendar();
    return run_write<EntryWithEvents>(*this, "patch_entry", WriteScope::SuiteBound, entry_tables(),
                                      [&](sql::Connection& conn) { return ops::patch_entry(conn, edited, cal, now); });
}

StoreResult<AssignedEntry> Store::assign_entry(std::string_view entry_id, std::string_view project_id,
                                               std::optional<bool> billable, bool announce_as_created,
                                               UtcDateTime now) const {
    return run_write<AssignedEntry>(*this, "assign_entry", WriteScope::SuiteBound, entry_tables(),
                                    [&](sql::Connection& conn) {
                                        return ops::assign_entry(conn, entry_id, project_id, billable,
                                                                 announce_as_created, now);
                                    });
}

StoreResult<EntryWithEvents> Store::add_manual_entry(const ManualEntryInput& input, UtcDateTime now) const {
    const core::calc::calendar::LocalCalendar cal = calendar();
    return run_write<EntryWithEvents>(*this, "add_manual_entry", WriteScope::SuiteBound, entry_tables(),
                                      [&](sql::Connection& conn) { return ops::add_manual_entry(conn, input, cal, now); });
}

StoreResult<EntryWithEvents> Store::add_entry_for_project(std::string_view project_id, std::string description,
                                                          UtcDateTime start, UtcDateTime end,
                                                          std::optional<std::string> notes,
                                                          std::optional<bool> billable, UtcDateTime now) const {
    ManualEntryInput input;
    input.client_id = RERUD_TRY(project_with_client(project_id));
    input.project_id = std::string(project_id);
    input.description = std::move(description);
    input.start_time = start;
    input.end_time = end;
    input.notes = std::move(notes);
    input.billable = billable;
    return add_manual_entry(input, now);
}

StoreResult<ImportedEntry> Store::import_entry(std::string_view source, std::string_view external_id,
                                               std::string title, UtcDateTime start, UtcDateTime end,
                                               UtcDateTime now) const {
    std::string id = std::string(source) + "-" + std::string(external_id);
    return run_write<ImportedEntry>(*this, "import_entry", WriteScope::SuiteBound, entry_tables(),
                                    [&](sql::Connection& conn) { return ops::import_entry(conn, id, title, start, end, now); });
}

StoreResult<void> Store::save_entry(const TimeEntry& entry) const {
    auto saved = run_write<NoValue>(*this, "save_entry", WriteScope::SuiteBound, entry_tables(),
                                    [&](sql::Connection& conn) -> StoreResult<NoValue> {
                                        RERUD_TRY(ops::save_entry(conn, entry));
                                        return NoValue{};
                                    });
    if (!saved) return unexpected(std::move(saved).error());
    return {};
}

StoreResult<std::vector<WebhookTrigger>> Store::delete_entry(std::string_view entry_id, bool unlock_invoiced) const {
    return run_write<std::vector<WebhookTrigger>>(
        *this, "delete_entry", WriteScope::SuiteBound, entry_tables(),
        [&](sql::Connection& conn) { return ops::delete_entry(conn, entry_id, unlock_invoiced); });
}

StoreResult<DeletedProjectEntries> Store::delete_project_entries(std::string_view project_id) const {
    return run_write<DeletedProjectEntries>(
        *this, "delete_project_entries", WriteScope::SuiteBound, entry_tables(),
        [&](sql::Connection& conn) { return ops::delete_project_entries(conn, project_id); });
}

StoreResult<bool> Store::set_entry_ignored(std::string_view entry_id, bool ignored, UtcDateTime now) const {
    return run_write<bool>(*this, "set_entry_ignored", WriteScope::SuiteBound, entry_tables(),
                           [&](sql::Connection& conn) { return ops::set_entry_ignored(conn, entry_id, ignored, now); });
}

}  // namespace rure::storage
