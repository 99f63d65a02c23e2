// Recovery of running timers: the batch operations behind the recovery and idle prompts.
// Each single write is its own transaction; a batch is not atomic. Failures of single
// items are logged and collected, never abort the batch.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rure/storage/entry_write_types.hpp>
#include <rure/storage/error.hpp>

namespace rure::storage {
class Store;
}

namespace rure::storage::timers {

// A running entry whose heartbeat (else its start) is more than this many seconds old, or
// as far ahead of the clock, is an orphan.
inline constexpr double kOrphanAfterSeconds = 90.0;

// Where the prompt's own stop ended an orphan: at its last heartbeat, else at its start.
UtcDateTime orphan_stop_at(const RecoveryOrphan& orphan);
// Stops each orphan at its last heartbeat, else at its start.
OrphanStop stop_orphans(const Store& store, std::vector<RecoveryOrphan> orphans, UtcDateTime now);
// Applies the user's answer to every orphan.
RecoveryResolution apply_recovery(const Store& store, std::span<const RecoveryOrphan> orphans, RecoveryChoice choice,
                                  UtcDateTime now);
// Stops the running entries not in `exempt` at the idle cut (never before their own start);
// nothing when no entry is to be stopped.
std::optional<IdleStop> stop_entries_at(const Store& store, std::span<const TimeEntry> running, UtcDateTime cut,
                                        const std::set<std::string>& exempt, UtcDateTime now);
// Applies the user's answer to an idle prompt.
RecoveryResolution apply_idle_recovery(const Store& store, std::span<const IdleRecoveryItem> items,
                                       UtcDateTime idle_start, IdleRecoveryChoice choice, UtcDateTime now);
// Ends an item of an idle prompt at `end` instead of where the idle stop ended it, unless
// the user edited its start or end since; the triggers or failure go into `outcome`.
void end_idle_item_as_left(const Store& store, TimerBatchOutcome& outcome, const IdleRecoveryItem& item,
                           UtcDateTime idle_start, UtcDateTime end, UtcDateTime now);
// Ends an orphan of a recovery prompt at `end` instead of where the prompt's stop ended it,
// unless the user edited its start or end since; the triggers or failure go into `outcome`.
void end_orphan_as_left(const Store& store, TimerBatchOutcome& outcome, const RecoveryOrphan& orphan, UtcDateTime end,
                        UtcDateTime now);

// One stop whose triggers or failure go into `outcome`; whether it was written.
bool stop_and_collect(const Store& store, TimerBatchOutcome& outcome, std::string_view entry_id, UtcDateTime end,
                      UtcDateTime now);
// Logs "rure-storage timer: {key} for {id}: {error}" and records the failure.
void log_failure(TimerBatchOutcome& outcome, std::string_view entry_id, std::string_view key, const StoreError& error);

}  // namespace rure::storage::timers
