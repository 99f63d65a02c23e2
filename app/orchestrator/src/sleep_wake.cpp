// The sleep and wake checkpoint, the power-event sink and the start of the sleep and wake
// monitor.
#include "rure/app/orchestrator/sleep_wake.hpp"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include <rure/app/orchestrator/nudge.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/platform/threads.hpp>
#include <rure/storage/recovery.hpp>

#include "timers_common.hpp"

namespace rure::app::orchestrator {

namespace timers {

namespace {
constexpr std::int64_t kSleepHeartbeatSeconds = 12;
}  // namespace

void on_power_event(const StatePtr& state, UtcDateTime wake, double slept_seconds) {
    bool prompt_opened = false;
    {
        auto guard = lock_guard();
        // A sleep longer than the heartbeat age that marks an orphan left the timers' time
        // unobserved, as a crash does.
        if (!(slept_seconds > storage::timers::kOrphanAfterSeconds)) return;
        const auto sleep_start = platform::power::sleep_began(wake, slept_seconds);
        // The heartbeat that the announcement of the sleep writes comes a moment after the
        // instant the sleep is measured from; nothing is written while the machine sleeps.
        const auto heartbeat_before_sleep = sleep_start.plus(kSleepHeartbeatSeconds).value_or(sleep_start);
        // The prompts' timers are stopped, but keeping the away time or continuing after the
        // crash would run them on over the sleep: the answer stops them where it began.
        {
            auto locked = state->lock();
            auto& idle = locked->work.pending_idle_recovery;
            if (idle && !idle->slept_from && idle->idle_start < sleep_start) idle->slept_from = sleep_start;
            if (auto& recovery = locked->work.pending_recovery) recovery_slept_from(*recovery, sleep_start);
        }
        const auto& store = state->services().store;
        const auto running = store.running_entries();
        if (!running || running->empty()) return;

        // A live agent session's entry is its session's: the session ends it by its own idle
        // rule (its last activity plus the tool's idle minutes), reviews it and titles it. Stopped
        // here, the session's stop would find it stopped, and a resume would run it on with no
        // session left to end it.
        const auto agent_entries = state->live_agent_entry_ids();
        std::vector<storage::RecoveryOrphan> items;
        for (const auto& entry : *running) {
            // A timer that began after the sleep began was started after the machine woke (the
            // report can come late): it never ran across the sleep and keeps running. Not so one
            // whose heartbeat came before the sleep: its start lay ahead of a clock set back
            // since, and it ran across the sleep as any other.
            if (!entry.start_time) continue;
            const bool beat_before = entry.last_heartbeat && *entry.last_heartbeat < heartbeat_before_sleep;
            if (!(*entry.start_time < sleep_start) && !beat_before) continue;
            if (agent_entries.contains(entry.id)) continue;
            storage::RecoveryOrphan item{entry.id, *entry.start_time, entry.last_heartbeat};
            if (item.last_heartbeat) {
                item.last_heartbeat = std::max(std::min(sleep_start, *item.last_heartbeat), item.start_time);
            }
            items.push_back(std::move(item));
        }
        if (items.empty()) return;
        timers_log()->info("woke after {:.0f} s with {} running timer(s)", slept_seconds, items.size());

        if (guard->install_running) {
            for (const auto& item : items) {
                const auto at = item.last_heartbeat.value_or(item.start_time);
                if (auto written = store.record_heartbeat(item.entry_id, at); !written) {
                    timers_log()->warn("sleep recovery checkpoint {}: {}", item.entry_id, written.error().text());
                }
            }
            guard->sleep_checkpoint = true;
        } else {
            prompt_opened = open_recovery_prompt(state, std::move(items));
        }
    }
    if (prompt_opened) show_pending_recovery(state);
}

}  // namespace timers

namespace {

// The desktop's idle time leaves the suspend out and the wake itself is input: a sleep as long
// as an absence ends the stretch of untracked work here, as the wake is reported and before its
// thread (which may wait for the timer guard behind a start) runs: a start backdated to the
// stretch meanwhile no longer reaches back over the sleep. A tick between the machine waking and
// this (the wake can be reported late) may already have made a forgot-to-start nudge for the
// stretch from before the sleep; it counts the sleep as untracked work, and tracking from it
// would book the sleep, so it goes with the stretch. A nudge shown before the sleep stays.
void end_untracked_stretch(state::AppState& state, UtcDateTime sleep_start) {
    auto inner = state.lock();
    auto& work = inner->work;
    work.working_since.reset();
    const auto& nudge = work.active_nudge;
    if (nudge && nudge->kind == ipc::NudgeKind::forgotToStart && nudge->untracked_start < sleep_start &&
        !(nudge->shown_at < sleep_start)) {
        timers::timers_log()->info("nudge {} dropped: its untracked stretch reaches back over the sleep", nudge->id);
        work.active_nudge.reset();
    }
}

// The wall clock stepped with no sleep (set by hand, or by the time service after a start with
// a wrong clock): the stretch of untracked work began as long ago as before, so its start, the
// start a forgot-to-start or day-start nudge offers and the mark of a nudge shown in the
// stretch move with the clock. Left where they were, a step forward counted the hours jumped as
// untracked work, and a start backdated to the stretch or tracked from the nudge booked them; a
// step back held the stretch off until the clock had caught up with its start.
void follow_clock_step(state::AppState& state, const platform::power::ClockChanged& step) {
    const auto by_step = [&](UtcDateTime instant) { return core::calc::offset_by_seconds(instant, step.delta_seconds); };
    const auto moved = [&](UtcDateTime instant) { return std::min(by_step(instant), step.at); };
    std::optional<UtcDateTime> stretch;
    {
        auto inner = state.lock();
        auto& work = inner->work;
        stretch = work.working_since;
        if (work.working_since) work.working_since = moved(*work.working_since);
        auto& nudge = work.active_nudge;
        if (nudge && (nudge->kind == ipc::NudgeKind::forgotToStart || nudge->kind == ipc::NudgeKind::dayStart)) {
            nudge->untracked_start = moved(nudge->untracked_start);
        }
    }
    // A snooze lasts its minutes whatever the clock does: its end moves by the step too.
    const auto marks = state.runtime().nudge;
    const bool shown_in_stretch = stretch && marks.last_shown_at && !(*marks.last_shown_at < *stretch);
    if (!shown_in_stretch && !marks.snoozed_until) return;
    state.update_runtime([&](core::settings::PersistedRuntime& runtime) {
        auto& nudge = runtime.nudge;
        if (shown_in_stretch && nudge.last_shown_at) nudge.last_shown_at = moved(*nudge.last_shown_at);
        if (nudge.snoozed_until) nudge.snoozed_until = by_step(*nudge.snoozed_until);
    });
}

// Counts a wake as handled once its checkpoint is over, also when it ended in a throw (the
// thread logs it): the idle check must not wait for it for ever.
class WakeHandled {
public:
    explicit WakeHandled(state::AppState& state) : state_(state) {}
    WakeHandled(const WakeHandled&) = delete;
    WakeHandled& operator=(const WakeHandled&) = delete;
    ~WakeHandled() { --state_.lock()->work.wakes_unhandled; }

private:
    state::AppState& state_;
};

// The monitor as the quit sequence stops it.
class SleepWakeService final : public state::RunningService {
public:
    explicit SleepWakeService(std::unique_ptr<platform::power::SleepWakeMonitor> monitor)
        : monitor_(std::move(monitor)) {}
    void stop() override {
        platform::off_main_loop_void([&] { monitor_->stop(); });
    }
    std::string describe() const override { return monitor_->capability().log_form(); }
    void look_now() const {
        if (const auto& detector = monitor_->detector()) detector->poll();
    }

private:
    std::unique_ptr<platform::power::SleepWakeMonitor> monitor_;
};

// Without a thread (the system's thread limit) the wake's work runs on the monitor thread: it
// is short, and its recovery of the running timers must not be lost.
void sleep_wake_detached(std::function<void()> work) {
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    if (auto started = runtime::spawn_detached("rure-wake", [shared] { (*shared)(); }); !started) {
        timers::timers_log()->warn("wake handling without a thread of its own ({})", started.error());
        (*shared)();
    }
}

}  // namespace

platform::power::PowerEventSink power_event_sink(std::weak_ptr<state::AppState> weak, WakeSpawn spawn) {
    if (!spawn) spawn = sleep_wake_detached;
    return [weak = std::move(weak), spawn = std::move(spawn)](const platform::power::PowerEvent& event) {
        const auto state = weak.lock();
        if (!state) return;
        if (std::holds_alternative<platform::power::WillSleep>(event)) {
            timers::heartbeat(state);
        } else if (const auto* woke = std::get_if<platform::power::DidWake>(&event)) {
            if (woke->slept_seconds >= nudge::kAwaySeconds) {
                end_untracked_stretch(*state, platform::power::sleep_began(woke->at, woke->slept_seconds));
            }
            // Until the checkpoint ran, the idle check leaves the timers to it.
            ++state->lock()->work.wakes_unhandled;
            spawn([state, at = woke->at, slept = woke->slept_seconds] {
                {
                    const WakeHandled handled(*state);
                    timers::on_power_event(state, at, slept);
                }
                const auto hk = timers::hooks();
                if (hk.day_start_nudge) hk.day_start_nudge(state, at);
                state->request_snapshot(false);
            });
        } else if (const auto* step = std::get_if<platform::power::ClockChanged>(&event)) {
            follow_clock_step(*state, *step);
            state->request_snapshot(false);
        }
    };
}

void look_for_wake(const state::AppState& state) {
    const auto service = state.services().sleep_wake.get();
    if (!service || !*service) return;
    if (const auto* monitor = dynamic_cast<const SleepWakeService*>(service->get())) monitor->look_now();
}

ServiceResult start_sleep_wake(const std::weak_ptr<state::AppState>& state, platform::power::SleepWakeOptions options,
                               WakeSpawn spawn) {
    // The start opens the system bus and asks it for the login manager; the worker start runs
    // on the toolkit's thread, which must not wait on the bus itself.
    auto monitor = platform::off_main_loop([&] {
        return platform::power::SleepWakeMonitor::start(power_event_sink(state, std::move(spawn)), std::move(options));
    });
    return std::shared_ptr<state::RunningService>(std::make_shared<SleepWakeService>(std::move(monitor)));
}

}  // namespace rure::app::orchestrator
