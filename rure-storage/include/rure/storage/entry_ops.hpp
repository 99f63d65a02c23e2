// The statements of the timer and time-entry writes, run on the connection of an open write
// transaction (the `Store` methods of the same names run them through the write frame).
// Each returns its value or the StoreError that makes the frame roll back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <rure/core/calc/calendar.hpp>
#include <rure/storage/entry_write_types.hpp>
#include <rure/storage/error.hpp>
#include <rure/storage/sqlite.hpp>

namespace date {
class time_zone;
}

namespace rure::storage::ops {

// ---- timers
StoreResult<StartTimerResult> start_timer_stopping_others(sql::Connection& conn, std::string_view client_id,
                                                          std::string_view project_id, std::string description,
                                                          UtcDateTime start, UtcDateTime now);
StoreResult<StartTimerResult> start_timer_alongside(sql::Connection& conn, std::string_view client_id,
                                                    std::string_view project_id, std::string description,
                                                    UtcDateTime start, UtcDateTime now);
StoreResult<EntryWithEvents> stop_timer(sql::Connection& conn, std::string_view entry_id, UtcDateTime end,
                                        UtcDateTime now);
StoreResult<RunningStop> stop_running_timer(sql::Connection& conn, std::string_view entry_id,
                                            const RunningStopEnd& end_of, UtcDateTime now);
// An empty `as_left` takes the entry as it is.
StoreResult<std::optional<TimeEntry>> resume_entry(sql::Connection& conn, std::string_view entry_id,
                                                   const EntryCheck& as_left, UtcDateTime now);
StoreResult<bool> discard_entry(sql::Connection& conn, std::string_view entry_id, const EntryCheck& as_left);
StoreResult<std::optional<EntryWithEvents>> end_entry(sql::Connection& conn, std::string_view entry_id,
                                                      const EntryCheck& as_left, UtcDateTime end, UtcDateTime now);
StoreResult<EntryWithEvents> update_running_entry(sql::Connection& conn, std::string_view entry_id,
                                                  const RunningEntryUpdate& update, UtcDateTime now);
StoreResult<FinalizedEntry> finalize_entry(sql::Connection& conn, std::string_view entry_id, const EntryEdit& edit,
                                           bool refuse_invoiced, const core::calc::calendar::LocalCalendar& cal, UtcDateTime now);

// ---- edits, additions, deletions
StoreResult<EntryWithEvents> update_entry(sql::Connection& conn, std::string_view entry_id,
                                          const EntryUpdate& update, const core::calc::calendar::LocalCalendar& cal, UtcDateTime now);
StoreResult<EntryWithEvents> patch_entry(sql::Connection& conn, const TimeEntry& edited, const core::calc::calendar::LocalCalendar& cal,
                                         UtcDateTime now);
StoreResult<AssignedEntry> assign_entry(sql::Connection& conn, std::string_view entry_id, std::string_view project_id,
                                        std::optional<bool> billable, bool announce_as_created, UtcDateTime now);
StoreResult<EntryWithEvents> add_manual_entry(sql::Connection& conn, const ManualEntryInput& input,
                                              const core::calc::calendar::LocalCalendar& cal, UtcDateTime now);
StoreResult<ImportedEntry> import_entry(sql::Connection& conn, std::string_view id, std::string title,
                                        UtcDateTime start, UtcDateTime end, UtcDateTime now);
StoreResult<void> save_entry(sql::Connection& conn, const TimeEntry& entry);
StoreResult<std::vector<WebhookTrigger>> delete_entry(sql::Connection& conn, std::string_view entry_id,
                                                      bool unlock_invoiced);
StoreResult<DeletedProjectEntries> delete_project_entries(sql::Connection& conn, std::string_view project_id);
StoreResult<bool> set_entry_ignored(sql::Connection& conn, std::string_view entry_id, bool ignored, UtcDateTime now);

// ---- phone companion
StoreResult<RemoteBookingOutcome> add_remote_entry(sql::Connection& conn, std::string_view entry_id,
                                                   const RemoteTimeEntry& item, UtcDateTime start, UtcDateTime end,
                                                   const core::calc::calendar::LocalCalendar& cal, UtcDateTime now);

}  // namespace rure::storage::ops

namespace rure::storage::remote {

// The phone's note split into a description (its first line, or the fallback name, or
// "Rozad Azozar") and notes (the rest, absent when empty).
std::pair<std::string, std::optional<std::string>> description_and_notes(std::string_view note,
                                                                         const std::optional<std::string>& fallback);

// "remote-" followed by the UUID in its 36-character lower-case hyphenated form.
std::string booking_id(const std::array<std::uint8_t, 16>& uuid);

}  // namespace rure::storage::remote
