#include "rure/app/orchestrator/workers.hpp"

#include <algorithm>

#include <rerud/base/log.hpp>
#include <rure/app/runtime/periodic.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/state/services.hpp>

namespace rure::app::orchestrator {

namespace {
const std::shared_ptr<spdlog::logger>& workers_log() {
    static const auto logger = rerud::base::log::get("rure_app::orchestrator");
    return logger;
}

void workers_start_monitors(const StatePtr& state, const WorkerHooks& hooks) {
    const bool titles = state->settings().activity_capture_titles;
    if (hooks.set_capture_titles) hooks.set_capture_titles(state, titles);
    if (state->settings().activity_capture_enabled) {
        if (!hooks.start_activity_capture) {
            log_not_started("activity capture");
        } else if (auto capture = hooks.start_activity_capture(state)) {
            if (auto refused = state->services().activity_capture.offer(std::move(*capture)); refused && *refused) {
                (*refused)->stop();
            }
        } else {
            workers_log()->warn("activity capture: {}", capture.error());
        }
    } else if (auto pruned = state->store().prune_activity_samples(state->now()); !pruned) {
        // A running capture prunes as it starts; with capture off the samples are still kept
        // no longer than their retention.
        workers_log()->error("ActivitySample prune failed: {}", pruned.error().text());
    }
    if (!hooks.start_sleep_wake) {
        log_not_started("sleep/wake monitor");
        return;
    }
    if (auto monitor = hooks.start_sleep_wake(state)) {
        workers_log()->info("sleep/wake monitor: {}", (*monitor)->describe());
        if (auto refused = state->services().sleep_wake.offer(std::move(*monitor)); refused && *refused) {
            (*refused)->stop();
        }
    } else {
        workers_log()->warn("sleep/wake monitor: {}", monitor.error());
    }
}

// "rure-minute": a plain snapshot 150 ms after each full minute, while the state lives, in the
// system's zone of that minute. A pass that throws is logged and costs that one refresh; the
// clock in the window goes on.
void workers_minute_loop(const std::weak_ptr<state::AppState>& weak, const runtime::Clock& clock) {
    bool state_gone = false;
    state::ZoneWatch zone;
    while (!state_gone) {
        runtime::run_caught("rure-minute", [&] {
            clock.sleep_for(minute_refresh_delay(UtcDateTime::now()));
            const auto state = weak.lock();
            if (!state) {
                state_gone = true;
                return;
            }
            minute_refresh(*state, zone);
        });
    }
}
}  // namespace

void minute_refresh(state::AppState& state, state::ZoneWatch& zone) {
    const auto moved = zone.changed();
    state.request_snapshot(moved && state::follow_time_zone(state.services(), *moved));
}

const std::vector<PeriodicWorker>& periodic_workers() {
    static const std::vector<PeriodicWorker> workers = {
        {"rure-heartbeat", std::chrono::seconds(30), false},
        {"rure-nudge", std::chrono::seconds(60), true},
        {"rure-idle", std::chrono::seconds(60), false},
        {"rure-backup", std::chrono::seconds(1800), true},
    };
    return workers;
}

std::chrono::milliseconds minute_refresh_delay(UtcDateTime now) {
    const std::int64_t into_minute =
        std::min<std::int64_t>(static_cast<std::int64_t>(now.seconds_of_day() % 60) * 1000 + now.nanos() / 1'000'000,
                               59'999);
    return std::chrono::milliseconds(60'150 - into_minute);
}

void start_workers(const StatePtr& state, const WorkerHooks& hooks, const runtime::Clock& clock) {
    if (hooks.show_pending_recovery) hooks.show_pending_recovery(state);
    if (hooks.show_idle_prompt) hooks.show_idle_prompt(state);
    if (const auto& moved = state->services().moved_aside) {
        if (hooks.show_notice) {
            hooks.show_notice(state, "store.recovered.title", "store.recovered.message", {moved->string()});
        } else {
            log_not_started("store-recovered notice");
        }
    }
    workers_start_monitors(state, hooks);

    const Tick* ticks[] = {&hooks.heartbeat, &hooks.nudge, &hooks.check_idle, &hooks.auto_backup};
    const std::weak_ptr<state::AppState> weak = state;
    for (std::size_t i = 0; i < periodic_workers().size(); ++i) {
        const PeriodicWorker& worker = periodic_workers()[i];
        if (!*ticks[i]) {
            log_not_started(worker.name);
            continue;
        }
        auto started = runtime::start_periodic<state::AppState>({worker.name, worker.period, worker.run_at_once}, weak,
                                                                *ticks[i], clock);
        if (!started) workers_log()->error("{}: {}", worker.name, started.error());
    }
    if (auto minute = runtime::spawn_detached("rure-minute", [weak, &clock] { workers_minute_loop(weak, clock); });
        !minute) {
        workers_log()->error("rure-minute: {}", minute.error());
    }
    if (hooks.reminder_loop) {
        auto reminder = runtime::spawn_detached("rure-reminder", [weak, loop = hooks.reminder_loop] { loop(weak); });
        if (!reminder) workers_log()->error("rure-reminder: {}", reminder.error());
    } else {
        log_not_started("rure-reminder");
    }
    state->request_snapshot(false);
}

}  // namespace rure::app::orchestrator
