// Idle detection and the idle prompt: the once-a-minute check, the deferred recovery of an
// update installation, and the answer.
#include <algorithm>
#include <map>
#include <utility>

#include <rure/app/orchestrator/runtime_state.hpp>
#include <rure/app/orchestrator/sleep_wake.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/record.hpp>
#include <rure/core/text.hpp>
#include <rure/storage/recovery.hpp>

#include "timers_common.hpp"

namespace rure::app::orchestrator::timers {

namespace {

std::vector<ipc::IdleRecoveryItem> idle_view_items(const std::vector<storage::IdleRecoveryItem>& items) {
    std::vector<ipc::IdleRecoveryItem> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back({item.entry_id, item.start_time});
    return out;
}

bool idle_lists_id(const std::vector<std::string>& ids, std::string_view id) {
    return std::any_of(ids.begin(), ids.end(), [&](const auto& listed) { return core::text::eq_ascii_ignore_case(listed, id); });
}

// The projects taken up again since the user went idle (by lower-case id), each with the
// earliest start of a timer now running on it that began at or after the idle start and is
// neither one of the prompt's entries nor an agent session's: the user came back and started it
// by other means (the tray, a second window, the MCP server) before answering.
std::map<std::string, UtcDateTime> idle_projects_taken_up(const state::AppState& state,
                                                         const snapshot::PendingIdleRecovery& prompt) {
    std::map<std::string, UtcDateTime> out;
    const auto beside = timers_running_beside(state, [&](std::string_view id) {
        return std::any_of(prompt.items.begin(), prompt.items.end(), [&](const auto& i) { return i.entry_id == id; });
    });
    for (const auto& [project, starts] : beside) {
        if (auto first = timers_first_start_since(starts, prompt.idle_start)) out.emplace(project, *first);
    }
    return out;
}

}  // namespace

double idle_threshold_seconds(const core::settings::IdleSettings& idle) noexcept {
    return static_cast<double>(core::settings::effective_idle_timeout_minutes(idle)) * 60.0;
}

void check_idle(const StatePtr& state) {
    const auto hk = hooks();
    double threshold = 0;
    {
        auto locked = state->lock();
        if (!locked->settings.idle.detection_enabled || locked->work.pending_idle_recovery) return;
        threshold = idle_threshold_seconds(locked->settings.idle);
    }
    const auto& store = state->services().store;
    const auto first = store.running_entries();
    if (!first) return;
    const auto exempt_first = state->live_agent_entry_ids();
    std::set<std::string> candidates;
    for (const auto& entry : *first) {
        if (!exempt_first.contains(entry.id)) candidates.insert(entry.id);
    }
    if (candidates.empty() || !hk.idle_seconds) return;
    const auto idle = hk.idle_seconds(state);
    if (!idle || *idle < threshold) return;
    // The desktop's idle time leaves a suspend out: after a sleep it reaches back into the sleep
    // instead of over it, and a cut there would book the sleep. The monitor looks at the clocks
    // first; a wake whose checkpoint has not run is left to it (it stops the timers at their
    // last heartbeat before the sleep and asks), and the next check finds what still runs.
    look_for_wake(*state);

    const auto now = timers_now(*state, hk);
    auto guard = lock_guard();
    {
        const auto locked = state->lock();
        if (locked->work.pending_idle_recovery || locked->work.wakes_unhandled > 0) return;
    }
    const auto running = store.running_entries();
    if (!running) return;
    auto keep = state->live_agent_entry_ids();
    std::optional<UtcDateTime> lower;
    std::vector<std::string> to_stop;
    for (const auto& entry : *running) {
        if (!candidates.contains(entry.id) || keep.contains(entry.id)) {
            keep.insert(entry.id);
            continue;
        }
        to_stop.push_back(entry.id);
        if (entry.start_time && (!lower || *entry.start_time < *lower)) lower = entry.start_time;
    }
    if (to_stop.empty()) return;
    const auto idle_start = core::calc::shift_back_clamped(now, lower.value_or(UtcDateTime::min()), *idle);

    if (guard->install_running) {
        // The first deferral of an installation wins.
        if (!state->runtime().deferred_idle_recovery) {
            state->update_runtime([&](core::settings::PersistedRuntime& runtime) {
                if (!runtime.deferred_idle_recovery) runtime_state::idle_recovery_deferred({idle_start, to_stop})(runtime);
            });
        }
        return;
    }

    auto stop = storage::timers::stop_entries_at(store, *running, idle_start, keep, timers_now(*state, hk));
    if (!stop) return;
    auto outcome = install_idle_prompt(state, std::move(*stop));
    guard.release();
    timers_trigger(state, hk, std::move(outcome.triggers));
    timers_report_first_failure(state, outcome);
    state->request_snapshot(true);
    if (hk.show_idle_prompt) hk.show_idle_prompt(state);
}

storage::TimerBatchOutcome install_idle_prompt(const StatePtr& state, storage::IdleStop stop) {
    timers_log()->info("idle recovery: {} item(s) capped at {}, {} exempt kept", stop.items.size(),
                       core::time::format_rfc3339(stop.idle_start), stop.kept.size());
    state->lock()->work.pending_idle_recovery =
        snapshot::PendingIdleRecovery{stop.id, stop.idle_start, idle_view_items(stop.items)};
    return std::move(stop.outcome);
}

std::optional<storage::TimerBatchOutcome> apply_deferred_idle_recovery(const StatePtr& state, UtcDateTime now,
                                                                       std::vector<storage::RecoveryOrphan>& orphans) {
    const auto deferred = state->runtime().deferred_idle_recovery;
    if (!deferred) return std::nullopt;
    const auto cut = std::min(deferred->idle_start, now);
    const auto& store = state->services().store;
    const auto running = store.running_entries();
    if (!running) {
        timers_log()->warn("idle recovery after update: {}", running.error().text());
        return std::nullopt;
    }
    std::vector<storage::TimeEntry> kept;
    for (const auto& entry : *running) {
        if (!idle_lists_id(deferred->entry_ids, entry.id)) continue;
        const auto start = entry.start_time.value_or(cut);
        const auto orphan = std::find_if(orphans.begin(), orphans.end(),
                                         [&](const auto& o) { return o.entry_id == entry.id; });
        if (orphan != orphans.end() && orphan->last_heartbeat.value_or(orphan->start_time) < std::max(start, cut)) {
            continue;  // the time before the cut was not observed either: the orphan prompt asks
        }
        kept.push_back(entry);
    }
    std::erase_if(orphans, [&](const auto& o) {
        return std::any_of(kept.begin(), kept.end(), [&](const auto& e) { return e.id == o.entry_id; });
    });
    auto stop = storage::timers::stop_entries_at(store, kept, cut, {}, now);
    if (!stop) {
        clear_deferred_idle_recovery(state);
        return std::nullopt;
    }
    if (stop->outcome.failures.empty()) clear_deferred_idle_recovery(state);
    return install_idle_prompt(state, std::move(*stop));
}

void clear_deferred_idle_recovery(const StatePtr& state) {
    if (!state->runtime().deferred_idle_recovery) return;
    state->update_runtime(runtime_state::idle_recovery_cleared());
}

std::optional<UtcDateTime> deferred_idle_start(const state::AppState& state, std::string_view entry_id) {
    const auto locked = state.lock();
    const auto& deferred = locked->runtime.deferred_idle_recovery;
    if (!deferred) return std::nullopt;
    return deferred->idle_start_for(entry_id);
}

TimerResult resolve_idle_recovery(const StatePtr& state, std::string_view prompt_id,
                                  storage::IdleRecoveryChoice choice) {
    const auto hk = hooks();
    auto guard = timers_answer_guard(*state, choice != storage::IdleRecoveryChoice::discardStop);
    if (!guard) return rerud::base::unexpected(std::move(guard.error()));
    const auto prompt = timers_take_prompt(*state, &state::WorkingState::pending_idle_recovery, prompt_id);
    if (!prompt) {
        timers_log()->info("stale idle answer ignored ({})", prompt_id);
        return {};
    }
    if (hk.drop_prompt_alerts) hk.drop_prompt_alerts(state, prompt->id);

    std::vector<storage::IdleRecoveryItem> items;
    items.reserve(prompt->items.size());
    for (const auto& item : prompt->items) items.push_back({item.entry_id, item.start_time});
    // A break or a kept away time would run a second timer beside the one the user already
    // started again on the same project, and count the time since twice: a break is over with
    // that start, and the kept away time runs up to it.
    const auto& store = state->services().store;
    const auto now = timers_now(*state, hk);
    std::vector<storage::IdleRecoveryItem> answered;
    std::vector<std::pair<storage::IdleRecoveryItem, UtcDateTime>> kept_up_to;
    const auto taken_up = choice == storage::IdleRecoveryChoice::discardStop
                              ? std::map<std::string, UtcDateTime>{}
                              : idle_projects_taken_up(*state, *prompt);
    for (const auto& item : items) {
        auto again = taken_up.end();
        if (!taken_up.empty()) {
            const auto entry = store.get_entry(item.entry_id);
            // An invoiced entry keeps its end: keeping its away time is refused as before.
            const bool locked =
                choice == storage::IdleRecoveryChoice::keep && entry && *entry && (*entry)->is_invoiced();
            if (entry && *entry && (*entry)->project_id && !locked) {
                again = taken_up.find(core::text::ascii_lower(*(*entry)->project_id));
            }
        }
        if (again == taken_up.end()) {
            answered.push_back(item);
        } else if (choice == storage::IdleRecoveryChoice::keep) {
            kept_up_to.emplace_back(item, again->second);
        }
    }
    auto resolution = storage::timers::apply_idle_recovery(store, answered, prompt->idle_start, choice, now);
    for (const auto& [item, end] : kept_up_to) {
        storage::timers::end_idle_item_as_left(store, resolution.outcome, item, prompt->idle_start,
                                               prompt->slept_from ? std::min(end, *prompt->slept_from) : end, now);
    }
    // Kept away time that ran into a sleep: the timers run on as they would have, into the
    // sleep, and stop where it began, asked about as after any sleep.
    std::vector<storage::RecoveryOrphan> slept;
    if (choice == storage::IdleRecoveryChoice::keep && prompt->slept_from) {
        for (const auto& entry : resolution.running) {
            if (!entry.start_time) continue;
            slept.push_back({entry.id, *entry.start_time, std::max(*prompt->slept_from, *entry.start_time)});
        }
    }
    const std::size_t running_after = resolution.running.size() - slept.size();
    if (resolution.outcome.failures.empty()) {
        const auto deferred = state->runtime().deferred_idle_recovery;
        const bool all_listed = deferred && std::all_of(items.begin(), items.end(), [&](const auto& item) {
                                    return idle_lists_id(deferred->entry_ids, item.entry_id);
                                });
        if (all_listed) clear_deferred_idle_recovery(state);
    }
    timers_log()->info("idle {} resolved: {} ({} running)", prompt->id, core::record::name_of(choice), running_after);
    timers_trigger(state, hk, std::move(resolution.outcome.triggers));
    timers_report_first_failure(state, resolution.outcome);
    state->request_snapshot(true);
    const bool asked_about_sleep = open_recovery_prompt(state, std::move(slept));
    guard->release();
    if (asked_about_sleep) show_pending_recovery(state);
    return {};
}

void on_idle_answer(const StatePtr& state, const std::string& prompt_id, storage::IdleRecoveryChoice choice) {
    const auto hk = hooks();
    if (hk.surface_exists && hk.surface_exists(state) && hk.panel_modal_done) hk.panel_modal_done(state);
    timers_log()->info("idle prompt {}: {}", prompt_id, core::record::name_of(choice));
    if (auto resolved = resolve_idle_recovery(state, prompt_id, choice); !resolved) {
        timers_log()->warn("resolve idle recovery: {}", resolved.error());
    }
}

}  // namespace rure::app::orchestrator::timers
