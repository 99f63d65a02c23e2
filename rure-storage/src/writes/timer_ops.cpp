// Timer writes: start (stopping the running timers or alongside them), stop, resume,
// discard, edit a running timer, finalise an entry, and the heartbeat.
#include <algorithm>

#include <rure/core/text.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/db.hpp>
#include <rure/storage/entry_ops.hpp>
#include <rure/storage/rows.hpp>
#include <rure/storage/store.hpp>
#include <rure/storage/store_helpers.hpp>
#include <rure/storage/timers.hpp>
#include <rure/storage/validation.hpp>
#include <rure/storage/write_ops.hpp>

#include "entry_util.hpp"

namespace rure::storage {

using core::time::truncate_to_millis;
using rerud::base::unexpected;
using namespace writes;

namespace ops {

StoreResult<StartTimerResult> start_timer_stopping_others(sql::Connection& conn, std::string_view client_id,
                                                          std::string_view project_id, std::string description,
                                                          UtcDateTime start, UtcDateTime now) {
    if (!RERUD_TRY(rows::select_client(conn, client_id))) return unexpected(client_or_project_not_found());
    if (!RERUD_TRY(rows::select_project(conn, project_id))) return unexpected(client_or_project_not_found());
    auto stopped = RERUD_TRY(timers::stop_running_tx(conn, now));
    auto created = RERUD_TRY(db::insert_new_entry_tx(conn, client_id, project_id, std::move(description), start,
                                                     std::nullopt, 0, false, std::nullopt, std::nullopt, now));
    StartTimerResult out{created.entry, std::move(stopped), {}};
    out.triggers.push_back(WebhookTrigger{std::move(created), WebhookEvent::time_entry_started});
    return out;
}

StoreResult<StartTimerResult> start_timer_alongside(sql::Connection& conn, std::string_view client_id,
                                                    std::string_view project_id, std::string description,
                                                    UtcDateTime start, UtcDateTime now) {
    auto created = RERUD_TRY(db::insert_new_entry_tx(conn, client_id, project_id, std::move(description), start,
                                                     std::nullopt, 0, false, std::nullopt, std::nullopt, now));
    StartTimerResult out{created.entry, {}, {}};
    out.triggers.push_back(WebhookTrigger{std::move(created), WebhookEvent::time_entry_started});
    return out;
}

namespace {

// A stopped entry with the triggers of its stop.
EntryWithEvents with_stop_events(EntryWithRelations stopped) {
    EntryWithEvents out{stopped.entry, {}};
    out.triggers.push_back(WebhookTrigger{stopped, WebhookEvent::time_entry_stopped});
    out.triggers.push_back(WebhookTrigger{std::move(stopped), WebhookEvent::time_entry_created});
    return out;
}

}  // namespace

StoreResult<EntryWithEvents> stop_timer(sql::Connection& conn, std::string_view entry_id, UtcDateTime end,
                                        UtcDateTime now) {
    return with_stop_events(RERUD_TRY(timers::stop_entry_tx(conn, entry_id, end, now)));
}

StoreResult<RunningStop> stop_running_timer(sql::Connection& conn, std::string_view entry_id,
                                            const RunningStopEnd& end_of, UtcDateTime now) {
    auto found = rows::select_entry(conn, entry_id);
    // A failed read ends the write with nothing written; the caller tells it from a failed write.
    if (!found) return RunningStop{std::nullopt, std::move(found).error()};
    if (!*found || !(*found)->is_running) return RunningStop{};
    const auto end = end_of(**found);
    if (!end) return RunningStop{};
    return RunningStop{with_stop_events(RERUD_TRY(timers::stop_read_entry_tx(conn, std::move(**found), *end, now))),
                       std::nullopt};
}

StoreResult<std::optional<TimeEntry>> resume_entry(sql::Connection& conn, std::string_view entry_id,
                                                   const EntryCheck& as_left, UtcDateTime now) {
    auto found = RERUD_TRY(rows::select_entry(conn, entry_id));
    if (!found) return unexpected(not_found());
    TimeEntry e = std::move(*found);
    if (as_left && !as_left(e)) return std::optional<TimeEntry>();
    if (e.is_invoiced()) return unexpected(StoreError::invoiced_locked());
    const UtcDateTime at = truncate_to_millis(now);
    // As for an edit of a running timer: no timer runs from a start still to come (a clock set
    // back meanwhile); the entry keeps the end it has.
    if (e.start_time && *e.start_time > at) {
        return unexpected(StoreError::validation(ValidationError::Kind::StartTimeInFuture));
    }
    set_end(e, std::nullopt);
    e.is_running = true;
    set_heartbeat(e, at);
    set_updated(e, at);
    RERUD_TRY(rows::upsert_entry(conn, e));
    return std::optional<TimeEntry>(std::move(e));
}

StoreResult<bool> discard_entry(sql::Connection& conn, std::string_view entry_id, const EntryCheck& as_left) {
    auto found = RERUD_TRY(rows::select_entry(conn, entry_id));
    if (!found || (as_left && !as_left(*found))) return false;
    if (found->is_invoiced()) return unexpected(StoreError::invoiced_locked());
    const auto deleted =
        RERUD_TRY(lift(db::execute_with_params(conn, "DELETE FROM time_entry WHERE id = ?1", {sql::Value(entry_id)})));
    return deleted > 0;
}

StoreResult<std::optional<EntryWithEvents>> end_entry(sql::Connection& conn, std::string_view entry_id,
                                                      const EntryCheck& as_left, UtcDateTime end, UtcDateTime now) {
    auto found = RERUD_TRY(rows::select_entry(conn, entry_id));
    if (!found) return unexpected(not_found());
    if (as_left && !as_left(*found)) return std::optional<EntryWithEvents>();
    if (found->is_invoiced()) return unexpected(StoreError::invoiced_locked());
    const bool was_running = found->is_running;
    auto ended = RERUD_TRY(timers::stop_read_entry_tx(conn, std::move(*found), end, now));
    // A stopped entry was announced as stopped and created with its first end already.
    if (was_running) return std::optional<EntryWithEvents>(with_stop_events(std::move(ended)));
    EntryWithEvents out{ended.entry, {}};
    out.triggers.push_back(WebhookTrigger{std::move(ended), WebhookEvent::time_entry_updated});
    return std::optional<EntryWithEvents>(std::move(out));
}

StoreResult<EntryWithEvents> update_running_entry(sql::Connection& conn, std::string_view entry_id,
                                                  const RunningEntryUpdate& update, UtcDateTime now) {
    auto found = RERUD_TRY(rows::select_entry(conn, entry_id));
    if (!found) return unexpected(not_found());
    TimeEntry e = std::move(*found);
    if (!e.is_running) {
        return unexpected(StoreError(TimeEntryError::validation_failed("Time entry is not running")));
    }
    if (e.is_invoiced()) return unexpected(StoreError::invoiced_locked());
    const std::optional<std::string> project_before = e.project_id;
    const std::optional<UtcDateTime> start_before = e.start_time;
    if (update.project_id && !update.project_id->empty()) {
        auto project = RERUD_TRY(rows::select_project(conn, *update.project_id));
        if (!project) return unexpected(StoreError::validation(ValidationError::Kind::ProjectNotFound));
        if (!e.project_id || !core::text::eq_ascii_ignore_case(project->id, *e.project_id)) {
            e.billable = project->billable_default;
        }
        e.project_id = project->id;
        // A project without a client leaves the entry's client as it was.
        if (project->client_id) e.client_id = project->client_id;
        // Handed back as stored: an entry of the internal client is never billable.
        e.billable = rows::stored_billable(e);
    }
    if (update.description) e.entry_description = std::string(core::text::trim(*update.description));
    if (update.start_time) {
        if (*update.start_time > now) {
            return unexpected(StoreError::validation(ValidationError::Kind::StartTimeInFuture));
        }
        set_start(e, truncate_to_millis(*update.start_time));
    }
    RERUD_TRY(db::validate_entry_years(e));
    const UtcDateTime effective_start = e.start_time.value_or(now);
    // Only an edit that moves the timer's span (another project, another start) is held against
    // the entries of its project: a second timer run alongside and stopped, an entry typed in by
    // hand or a phone booking may lie inside it, and the timer would otherwise never take a new
    // title.
    const bool span_moved = e.start_time != start_before || !project_before ||
                            (e.project_id && ids_differ_ignore_case(*e.project_id, *project_before));
    if (e.project_id && span_moved) {
        RERUD_TRY(db::count_overlapping_entries(conn, *e.project_id, effective_start, now));
    }
    set_end(e, std::nullopt);
    e.duration = 0;
    set_heartbeat(e, truncate_to_millis(std::max(effective_start, now)));
    set_updated(e, truncate_to_millis(now));
    RERUD_TRY(rows::upsert_entry(conn, e));
    auto related = RERUD_TRY(db::with_relations(conn, e));
    EntryWithEvents out{std::move(e), {}};
    out.triggers.push_back(WebhookTrigger{std::move(related), WebhookEvent::time_entry_updated});
    return out;
}

StoreResult<FinalizedEntry> finalize_entry(sql::Connection& conn, std::string_view entry_id, const EntryEdit& edit,
                                           bool refuse_invoiced, const core::calc::calendar::LocalCalendar& cal, UtcDateTime now) {
    auto found = RERUD_TRY(rows::select_entry(conn, entry_id));
    if (!found) return unexpected(not_found());
    TimeEntry e = std::move(*found);
    if (refuse_invoiced && e.is_invoiced()) return unexpected(StoreError::invoiced_locked());
    FinalizedEntry out;
    if (edit.project_id && !edit.project_id->empty()) {
        auto project = RERUD_TRY(rows::select_project(conn, *edit.project_id));
        if (!project) return unexpected(client_or_project_not_found());
        e.project_id = project->id;
        e.client_id = project->client_id;
        e.billable = edit.billable.value_or(project->billable_default);
        out.engagement_id = project->kg_engagement_id;
        out.project_set = true;
    } else if (edit.billable) {
        e.billable = *edit.billable;
    }
    if (edit.description) e.entry_description = *edit.description;
    if (edit.notes) e.notes = *edit.notes;
    if (edit.start) set_start(e, truncate_to_millis(*edit.start));
    if (edit.end) set_end(e, truncate_to_millis(*edit.end));
    auto finished = RERUD_TRY(db::finish_entry_tx(conn, std::move(e), cal, now));
    out.entry = std::move(finished.entry);
    out.triggers = std::move(finished.triggers);
    return out;
}

}  // namespace ops

StoreResult<StartTimerResult> Store::start_timer(std::string_view project_id, std::string description,
                                                 UtcDateTime start, bool parallel, UtcDateTime now) const {
    const std::string client_id = RERUD_TRY(project_with_client(project_id));
    if (parallel) return start_timer_alongside(client_id, project_id, std::move(description), start, now);
    return start_timer_stopping_others(client_id, project_id, std::move(description), start, now);
}

StoreResult<StartTimerResult> Store::start_timer_stopping_others(std::string_view client_id,
                                                                 std::string_view project_id, std::string description,
                                                                 UtcDateTime start, UtcDateTime now) const {
    return run_write<StartTimerResult>(*this, "start_timer_stopping_others", WriteScope::SuiteBound, entry_tables(),
                                       [&](sql::Connection& conn) {
                                           return ops::start_timer_stopping_others(conn, client_id, project_id,
                                                                                   description, start, now);
                                       });
}

StoreResult<StartTimerResult> Store::start_timer_alongside(std::string_view client_id, std::string_view project_id,
                                                           std::string description, UtcDateTime start,
                                                           UtcDateTime now) const {
    return run_write<StartTimerResult>(
        *this, "start_timer_alongside", WriteScope::SuiteBound, entry_tables(), [&](sql::Connection& conn) {
            return ops::start_timer_alongside(conn, client_id, project_id, description, start, now);
        });
}

StoreResult<EntryWithEvents> Store::stop_timer(std::string_view entry_id, UtcDateTime end, UtcDateTime now) const {
    return run_write<EntryWithEvents>(*this, "stop_timer", WriteScope::SuiteBound, entry_tables(),
                                      [&](sql::Connection& conn) { return ops::stop_timer(conn, entry_id, end, now); });
}

StoreResult<RunningStop> Store::stop_running_timer(std::string_view entry_id, const RunningStopEnd& end_of,
                                                  UtcDateTime now) const {
    return run_write<RunningStop>(*this, "stop_timer", WriteScope::SuiteBound, entry_tables(), [&](sql::Connection& conn) {
        return ops::stop_running_timer(conn, entry_id, end_of, now);
    });
}

StoreResult<TimeEntry> Store::resume_entry(std::string_view entry_id, UtcDateTime now) const {
    auto resumed = RERUD_TRY(resume_entry_as_left(entry_id, {}, now));
    return std::move(*resumed);  // without a check, an entry found is resumed
}

StoreResult<std::optional<TimeEntry>> Store::resume_entry_as_left(std::string_view entry_id, const EntryCheck& as_left,
                                                                  UtcDateTime now) const {
    return run_write<std::optional<TimeEntry>>(
        *this, "resume_entry", WriteScope::SuiteBound, entry_tables(),
        [&](sql::Connection& conn) { return ops::resume_entry(conn, entry_id, as_left, now); });
}

StoreResult<bool> Store::discard_entry(std::string_view entry_id) const { return discard_entry_as_left(entry_id, {}); }

StoreResult<bool> Store::discard_entry_as_left(std::string_view entry_id, const EntryCheck& as_left) const {
    return run_write<bool>(*this, "discard_entry", WriteScope::SuiteBound, entry_tables(),
                           [&](sql::Connection& conn) { return ops::discard_entry(conn, entry_id, as_left); });
}

StoreResult<std::optional<EntryWithEvents>> Store::end_entry_as_left(std::string_view entry_id,
                                                                     const EntryCheck& as_left, UtcDateTime end,
                                                                     UtcDateTime now) const {
    return run_write<std::optional<EntryWithEvents>>(
        *this, "end_entry", WriteScope::SuiteBound, entry_tables(),
        [&](sql::Connection& conn) { return ops::end_entry(conn, entry_id, as_left, end, now); });
}

StoreResult<EntryWithEvents> Store::update_running_entry(std::string_view entry_id, const RunningEntryUpdate& update,
                                                         UtcDateTime now) const {
    return run_write<EntryWithEvents>(
        *this, "update_running_entry", WriteScope::SuiteBound, entry_tables(),
        [&](sql::Connection& conn) { return ops::update_running_entry(conn, entry_id, update, now); });
}

StoreResult<FinalizedEntry> Store::finalize_entry(std::string_view entry_id, const EntryEdit& edit,
                                                  bool refuse_invoiced, UtcDateTime now) const {
    const core::calc::calendar::LocalCalendar cal = calendar();
    return run_write<FinalizedEntry>(
        *this, "finalize_entry", WriteScope::SuiteBound, entry_tables(),
        [&](sql::Connection& conn) { return ops::finalize_entry(conn, entry_id, edit, refuse_invoiced, cal, now); });
}

StoreResult<bool> Store::record_heartbeat(std::string_view entry_id, UtcDateTime at) const {
    auto held = lock();
    sql::Connection& conn = held.connection();
    RERUD_TRY(lift(conn.execute("BEGIN IMMEDIATE")));
    auto changed = db::execute_with_params(conn, "UPDATE time_entry SET last_heartbeat = ?1 WHERE id = ?2",
                                           {sql::Value(core::time::format_db_timestamp(truncate_to_millis(at))),
                                            sql::Value(entry_id)});
    if (!changed) {
        db::rollback_if_open(conn);
        return unexpected(StoreError(std::move(changed).error()));
    }
    RERUD_TRY(db::commit(conn));
    return *changed > 0;
}

}  // namespace rure::storage
