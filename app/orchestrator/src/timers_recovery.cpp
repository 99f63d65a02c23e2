// The heartbeat of running timers, the scan at start, the recovery prompt and its answer,
// and the reset after a backup restore.
#include <algorithm>
#include <map>
#include <utility>

#include <rure/app/orchestrator/runtime_state.hpp>
#include <rure/app/orchestrator/start.hpp>
#include <rure/core/record.hpp>
#include <rure/core/text.hpp>
#include <rure/storage/recovery.hpp>
#include <rure/storage/rows.hpp>

#include "timers_common.hpp"

namespace rure::app::orchestrator::timers {

namespace {

ipc::RecoveryOrphan recovery_view_of(const storage::RecoveryOrphan& orphan) {
    return {orphan.entry_id, orphan.start_time, orphan.last_heartbeat};
}

storage::RecoveryOrphan recovery_store_of(const ipc::RecoveryOrphan& orphan) {
    return {orphan.entry_id, orphan.start_time, orphan.last_heartbeat};
}

// The orphans the answer applies to, and those a resume ends at the start of a timer the
// user began meanwhile on the orphan's project instead: resumed beside it, the orphan would
// count the time since twice. An invoiced orphan is refused as any resume of it is.
struct RecoverySplit {
    std::vector<storage::RecoveryOrphan> answered;
    std::vector<std::pair<storage::RecoveryOrphan, UtcDateTime>> ended_at;
};

RecoverySplit recovery_split_resumed(const state::AppState& state, const snapshot::PendingRecovery& prompt,
                                     storage::RecoveryChoice choice) {
    RecoverySplit out;
    const auto beside = choice != storage::RecoveryChoice::resume
                            ? std::map<std::string, std::vector<UtcDateTime>>{}
                            : timers_running_beside(state, [&](std::string_view id) {
                                  return std::any_of(prompt.orphans.begin(), prompt.orphans.end(),
                                                     [&](const auto& o) { return o.entry_id == id; });
                              });
    for (const auto& listed : prompt.orphans) {
        auto orphan = recovery_store_of(listed);
        std::optional<UtcDateTime> again;
        if (!beside.empty()) {
            const auto entry = state.services().store.get_entry(orphan.entry_id);
            if (entry && *entry && (*entry)->project_id && !(*entry)->is_invoiced()) {
                const auto found = beside.find(core::text::ascii_lower(*(*entry)->project_id));
                if (found != beside.end()) {
                    again = timers_first_start_since(found->second, storage::timers::orphan_stop_at(orphan));
                }
            }
        }
        if (again) {
            out.ended_at.emplace_back(std::move(orphan), *again);
        } else {
            out.answered.push_back(std::move(orphan));
        }
    }
    return out;
}

}  // namespace

void recovery_slept_from(snapshot::PendingRecovery& prompt, UtcDateTime sleep_start) {
    for (const auto& orphan : prompt.orphans) {
        if (storage::timers::orphan_stop_at(recovery_store_of(orphan)) < sleep_start) {
            prompt.slept_from.try_emplace(orphan.entry_id, sleep_start);
        }
    }
}

void heartbeat(const StatePtr& state) {
    const auto hk = hooks();
    auto guard = lock_guard();
    if (guard->sleep_checkpoint) return;
    const auto now = timers_now(*state, hk);
    const auto& store = state->services().store;
    const auto running = store.running_entries();
    if (!running) return;
    for (const auto& entry : *running) {
        if (auto written = store.record_heartbeat(entry.id, now); !written) {
            timers_log()->warn("heartbeat {}: {}", entry.id, written.error().text());
        }
    }
}

void scan_at_start(const StatePtr& state) {
    const auto hk = hooks();
    const auto now = timers_now(*state, hk);
    auto scan = state->services().store.scan_running_timers(now);
    if (!scan) {
        timers_log()->error("running-timer scan failed: {}", scan.error().text());
        return;
    }
    timers_log()->info("running timers at start: {} healthy, {} orphaned", scan->healthy.size(), scan->orphans.size());
    if (auto deferred = apply_deferred_idle_recovery(state, now, scan->orphans)) {
        timers_trigger(state, hk, std::move(deferred->triggers));
        timers_report_first_failure(state, *deferred);
        state->request_snapshot(true);
    }
    open_recovery_prompt(state, std::move(scan->orphans));
}

bool open_recovery_prompt(const StatePtr& state, std::vector<storage::RecoveryOrphan> orphans) {
    if (orphans.empty()) return false;
    const auto hk = hooks();
    auto stop = storage::timers::stop_orphans(state->services().store, std::move(orphans), timers_now(*state, hk));
    std::string id = storage::new_id();
    std::size_t count = 0;
    {
        auto locked = state->lock();
        auto& pending = locked->work.pending_recovery;
        snapshot::PendingRecovery merged = pending ? std::move(*pending) : snapshot::PendingRecovery{};
        for (const auto& orphan : stop.orphans) {
            const bool known = std::any_of(merged.orphans.begin(), merged.orphans.end(),
                                           [&](const auto& o) { return o.entry_id == orphan.entry_id; });
            if (!known) merged.orphans.push_back(recovery_view_of(orphan));
        }
        merged.id = id;
        count = merged.orphans.size();
        pending = std::move(merged);
    }
    timers_log()->warn("timer recovery needed: {} orphan(s), prompt {}", count, id);
    timers_trigger(state, hk, std::move(stop.outcome.triggers));
    timers_report_first_failure(state, stop.outcome);
    state->request_snapshot(true);
    return true;
}

void show_pending_recovery(const StatePtr& state) {
    const auto hk = hooks();
    if (!hk.surface_exists || !hk.surface_exists(state) || !hk.show_recovery_prompt) return;
    if (!state->lock()->work.pending_recovery) return;
    hk.show_recovery_prompt(state);
}

TimerResult resolve_recovery(const StatePtr& state, std::string_view prompt_id, storage::RecoveryChoice choice) {
    const auto hk = hooks();
    auto guard = timers_answer_guard(*state, choice == storage::RecoveryChoice::resume);
    if (!guard) return rerud::base::unexpected(std::move(guard.error()));
    const auto prompt = timers_take_prompt(*state, &state::WorkingState::pending_recovery, prompt_id);
    if (!prompt) {
        timers_log()->info("stale recovery answer ignored ({})", prompt_id);
        return {};
    }
    if (hk.drop_prompt_alerts) hk.drop_prompt_alerts(state, prompt->id);

    const auto& store = state->services().store;
    const auto now = timers_now(*state, hk);
    auto [orphans, ended_at] = recovery_split_resumed(*state, *prompt, choice);
    auto resolution = storage::timers::apply_recovery(store, orphans, choice, now);
    const auto slept_from = [&](const std::string& entry_id) -> std::optional<UtcDateTime> {
        const auto found = prompt->slept_from.find(entry_id);
        if (found == prompt->slept_from.end()) return std::nullopt;
        return found->second;
    };
    for (const auto& [orphan, end] : ended_at) {
        const auto slept = slept_from(orphan.entry_id);
        storage::timers::end_orphan_as_left(store, resolution.outcome, orphan, slept ? std::min(end, *slept) : end,
                                            now);
    }
    // Continued timers that ran into a sleep while the prompt waited run on as they would
    // have, into the sleep, and stop where it began, asked about as after any sleep.
    std::vector<storage::RecoveryOrphan> asleep;
    for (const auto& entry : resolution.running) {
        const auto slept = slept_from(entry.id);
        if (!slept || !entry.start_time) continue;
        asleep.push_back({entry.id, *entry.start_time, std::max(*slept, *entry.start_time)});
    }
    timers_log()->info("recovery {} resolved: {} ({} running again)", prompt->id, core::record::name_of(choice),
                       resolution.running.size() - asleep.size());
    timers_trigger(state, hk, std::move(resolution.outcome.triggers));
    timers_report_first_failure(state, resolution.outcome);
    state->request_snapshot(true);
    const bool asked_about_sleep = open_recovery_prompt(state, std::move(asleep));
    guard->release();
    if (asked_about_sleep) show_pending_recovery(state);
    return {};
}

void on_recovery_answer(const StatePtr& state, const std::string& prompt_id, storage::RecoveryChoice choice) {
    const auto hk = hooks();
    if (hk.surface_exists && hk.surface_exists(state) && hk.panel_modal_done) hk.panel_modal_done(state);
    timers_log()->info("recovery prompt {}: {}", prompt_id, core::record::name_of(choice));
    if (auto resolved = resolve_recovery(state, prompt_id, choice); !resolved) {
        timers_log()->warn("resolve recovery: {}", resolved.error());
    }
}

void after_restore(const StatePtr& state, std::vector<storage::RecoveryOrphan> orphans) {
    {
        auto locked = state->lock();
        locked->work.pending_recovery.reset();
        locked->work.pending_idle_recovery.reset();
        locked->work.active_nudge.reset();
        locked->work.working_since.reset();
    }
    clear_deferred_idle_recovery(state);
    // The restored entries were not seen by this data folder's backfill.
    if (state->runtime().did_backfill_frozen_earnings) {
        state->update_runtime(runtime_state::frozen_earnings_backfill_due());
    }
    if (auto area = ensure_internal_area(*state); !area) {
        timers_log()->warn("creating the Intern area after restore failed: {}", area.error().text());
    }
    state->request_snapshot(true);
    open_recovery_prompt(state, std::move(orphans));
}

}  // namespace rure::app::orchestrator::timers
