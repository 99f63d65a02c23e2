#include <rure/storage/recovery.hpp>

#include <algorithm>
#include <cmath>

#include <rerud/base/log.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/calc/helpers.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/rows.hpp>
#include <rure/storage/store.hpp>
#include <rure/storage/timers.hpp>

namespace rure::storage {

StoreResult<RunningTimerScan> Store::scan_running_timers(UtcDateTime now) const {
    // A running row that cannot be read (another program wrote it) is skipped, as the list of
    // running entries skips it: the others are still judged, stopped and asked about.
    std::vector<TimeEntry> running = RERUD_TRY(running_entries());
    sort_newest_first_list_by_start(running);
    RunningTimerScan scan;
    for (TimeEntry& e : running) {
        if (!e.start_time) continue;
        const UtcDateTime reference = e.last_heartbeat.value_or(*e.start_time);
        // A heartbeat as far ahead of the clock says as little about the time since as one as
        // old: the clock came up behind it (a real-time clock kept in local time, a machine that
        // lost its clock), and the program was not there to see what happened after it.
        if (std::abs(core::calc::seconds_between(reference, now)) > timers::kOrphanAfterSeconds) {
            scan.orphans.push_back(RecoveryOrphan{e.id, *e.start_time, e.last_heartbeat});
        } else {
            scan.healthy.push_back(std::move(e));
        }
    }
    return scan;
}

namespace timers {

void log_failure(TimerBatchOutcome& outcome, std::string_view entry_id, std::string_view key, const StoreError& error) {
    const std::string text = error.text();
    rerud::base::log::get("rure_storage::timers")->error("rure-storage timer: {} for {}: {}", key, entry_id, text);
    outcome.failures.push_back(TimerFailure{std::string(entry_id), text, std::string(key)});
}

bool stop_and_collect(const Store& store, TimerBatchOutcome& outcome, std::string_view entry_id, UtcDateTime end,
                      UtcDateTime now) {
    auto stopped = store.stop_timer(entry_id, end, now);
    if (!stopped) {
        log_failure(outcome, entry_id, timer_keys::kSaveFailed, stopped.error());
        return false;
    }
    for (auto& t : stopped->triggers) outcome.triggers.push_back(std::move(t));
    return true;
}

UtcDateTime orphan_stop_at(const RecoveryOrphan& orphan) { return orphan.last_heartbeat.value_or(orphan.start_time); }

namespace {

// Where the idle stop ended an item: at the idle start, never before the item's own start.
UtcDateTime idle_stop_at(const IdleRecoveryItem& item, UtcDateTime idle_start) {
    return std::max(idle_start, item.start_time);
}

// Whether an entry is still as the prompt's own stop left it: it starts where it did then and
// ends where that stop ended it, or it still runs because that stop failed. The prompt may wait
// long; an entry the user gave another start or end meanwhile keeps them, so an answer that
// runs it on or drops it leaves it as the user edited it.
EntryCheck as_the_prompt_left(UtcDateTime start, UtcDateTime stop) {
    return [start, stop](const TimeEntry& e) {
        if (e.start_time != start) return false;
        return e.is_running || e.end_time == std::max(core::time::truncate_to_millis(stop), start);
    };
}

// Logs that an answer left an entry as the user edited it while the prompt waited.
void log_edited_since(std::string_view entry_id) {
    rerud::base::log::get("rure_storage::timers")
        ->info("rure-storage timer: {} edited since its stop, left as it is", entry_id);
}

// Runs an entry on after a prompt, unless the user edited its start or end since.
void resume_as_left(const Store& store, RecoveryResolution& out, std::string_view entry_id, UtcDateTime start,
                    UtcDateTime stop, UtcDateTime now) {
    auto resumed = store.resume_entry_as_left(entry_id, as_the_prompt_left(start, stop), now);
    if (!resumed) {
        log_failure(out.outcome, entry_id, timer_keys::kResumeFailed, resumed.error());
    } else if (*resumed) {
        out.running.push_back(std::move(**resumed));
    } else {
        log_edited_since(entry_id);
    }
}

// The stop of an answer that leaves the timers stopped. The prompt's own stop ended the entry
// there already, often long before the answer, so only an entry that still runs is stopped
// (in the stop's own write): one stopped since keeps the start and end it has now, which may be
// the user's own, and one the user deleted meanwhile is nothing to stop.
void stop_running_and_collect(const Store& store, TimerBatchOutcome& outcome, std::string_view entry_id,
                              UtcDateTime end, UtcDateTime now) {
    auto stopped = store.stop_running_timer(
        entry_id, [end](const TimeEntry&) { return std::optional<UtcDateTime>(end); }, now);
    if (stopped && stopped->read_error) stopped = rerud::base::unexpected(std::move(*stopped->read_error));
    if (!stopped) {
        log_failure(outcome, entry_id, timer_keys::kSaveFailed, stopped.error());
        return;
    }
    if (!stopped->stopped) return;
    for (auto& t : stopped->stopped->triggers) outcome.triggers.push_back(std::move(t));
}

}  // namespace

OrphanStop stop_orphans(const Store& store, std::vector<RecoveryOrphan> orphans, UtcDateTime now) {
    OrphanStop out;
    for (const RecoveryOrphan& o : orphans) {
        stop_and_collect(store, out.outcome, o.entry_id, orphan_stop_at(o), now);
    }
    out.orphans = std::move(orphans);
    return out;
}

RecoveryResolution apply_recovery(const Store& store, std::span<const RecoveryOrphan> orphans, RecoveryChoice choice,
                                  UtcDateTime now) {
    RecoveryResolution out;
    for (const RecoveryOrphan& o : orphans) {
        switch (choice) {
            case RecoveryChoice::resume:
                resume_as_left(store, out, o.entry_id, o.start_time, orphan_stop_at(o), now);
                break;
            case RecoveryChoice::stopAtHeartbeat:
                stop_running_and_collect(store, out.outcome, o.entry_id, orphan_stop_at(o), now);
                break;
            case RecoveryChoice::discard: {
                auto discarded =
                    store.discard_entry_as_left(o.entry_id, as_the_prompt_left(o.start_time, orphan_stop_at(o)));
                if (!discarded) log_failure(out.outcome, o.entry_id, timer_keys::kDiscardFailed, discarded.error());
                break;
            }
        }
    }
    sort_entries_by_start(out.running);
    return out;
}

std::optional<IdleStop> stop_entries_at(const Store& store, std::span<const TimeEntry> running, UtcDateTime cut,
                                        const std::set<std::string>& exempt, UtcDateTime now) {
    const auto selected = core::calc::entries_without_ids<TimeEntry>(running, exempt);
    IdleStop out;
    for (const TimeEntry* e : selected) {
        if (e->start_time) out.items.push_back(IdleRecoveryItem{e->id, *e->start_time});
    }
    if (out.items.empty()) return std::nullopt;
    for (const TimeEntry& e : running) {
        if (exempt.find(e.id) != exempt.end()) out.kept.push_back(e);
    }
    sort_entries_by_start(out.kept);
    for (const IdleRecoveryItem& item : out.items) {
        stop_and_collect(store, out.outcome, item.entry_id, idle_stop_at(item, cut), now);
    }
    out.id = new_id();
    out.idle_start = cut;
    return out;
}

RecoveryResolution apply_idle_recovery(const Store& store, std::span<const IdleRecoveryItem> items,
                                       UtcDateTime idle_start, IdleRecoveryChoice choice, UtcDateTime now) {
    RecoveryResolution out;
    for (const IdleRecoveryItem& item : items) {
        switch (choice) {
            case IdleRecoveryChoice::asBreak: {
                auto loaded = store.get_entry(item.entry_id);
                if (!loaded) {
                    log_failure(out.outcome, item.entry_id, timer_keys::kRestartFailed, loaded.error());
                    break;
                }
                if (!*loaded) break;
                const TimeEntry& e = **loaded;
                // A timer the idle stop failed to end still runs: the break ends it at the idle
                // start first, and while it runs no second timer starts beside it.
                if (e.is_running &&
                    !stop_and_collect(store, out.outcome, item.entry_id, idle_stop_at(item, idle_start), now)) {
                    break;
                }
                if (!e.client_id || !e.project_id) break;
                auto started = store.start_timer_alongside(*e.client_id, *e.project_id,
                                                           e.entry_description.value_or(std::string()), now, now);
                if (!started) {
                    log_failure(out.outcome, item.entry_id, timer_keys::kRestartFailed, started.error());
                    break;
                }
                for (auto& t : started->triggers) out.outcome.triggers.push_back(std::move(t));
                out.running.push_back(std::move(started->entry));
                break;
            }
            case IdleRecoveryChoice::keep:
                resume_as_left(store, out, item.entry_id, item.start_time, idle_stop_at(item, idle_start), now);
                break;
            case IdleRecoveryChoice::discardStop:
                stop_running_and_collect(store, out.outcome, item.entry_id, idle_stop_at(item, idle_start), now);
                break;
        }
    }
    sort_entries_by_start(out.running);
    return out;
}

namespace {

// Ends an entry a prompt stopped at `stop` at `end` instead, unless the user edited it since.
void end_as_left(const Store& store, TimerBatchOutcome& outcome, std::string_view entry_id, UtcDateTime start,
                 UtcDateTime stop, UtcDateTime end, UtcDateTime now) {
    auto ended = store.end_entry_as_left(entry_id, as_the_prompt_left(start, stop), end, now);
    if (!ended) {
        log_failure(outcome, entry_id, timer_keys::kSaveFailed, ended.error());
    } else if (*ended) {
        for (auto& t : (*ended)->triggers) outcome.triggers.push_back(std::move(t));
    } else {
        log_edited_since(entry_id);
    }
}

}  // namespace

void end_idle_item_as_left(const Store& store, TimerBatchOutcome& outcome, const IdleRecoveryItem& item,
                           UtcDateTime idle_start, UtcDateTime end, UtcDateTime now) {
    end_as_left(store, outcome, item.entry_id, item.start_time, idle_stop_at(item, idle_start), end, now);
}

void end_orphan_as_left(const Store& store, TimerBatchOutcome& outcome, const RecoveryOrphan& orphan,
                        UtcDateTime end, UtcDateTime now) {
    end_as_left(store, outcome, orphan.entry_id, orphan.start_time, orphan_stop_at(orphan), end, now);
}

}  // namespace timers
}  // namespace rure::storage
