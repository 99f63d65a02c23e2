// The orchestrator's side of the sleep and wake monitor: the event sink and the start of the
// monitor (the worker start's `start_sleep_wake` hook). The sink holds the state weakly:
// `WillSleep` writes a heartbeat on the monitor thread; `DidWake` ends the untracked stretch
// there after a sleep as long as an absence, and hands the checkpoint, the day-start nudge and
// a snapshot request to a fresh thread (the wake counts as unhandled until the checkpoint has
// run); `ClockChanged` moves the untracked stretch with the clock and asks for a snapshot.
// Events after the state is gone are dropped.
#pragma once

#include <functional>
#include <memory>

#include <rure/app/orchestrator/start.hpp>
#include <rure/platform/power/events.hpp>
#include <rure/platform/power/monitor.hpp>

namespace rure::app::orchestrator {

// Runs a wake's work off the monitor thread; by default on a fresh detached thread (tests
// hand in one they can wait for).
using WakeSpawn = std::function<void(std::function<void()> work)>;

platform::power::PowerEventSink power_event_sink(std::weak_ptr<state::AppState> state, WakeSpawn spawn = nullptr);

// Has the state's monitor look at the clocks now, as its poller does, so that a sleep it has
// not reported yet reaches the sink before this returns; nothing without a monitor. Call it
// without the timer guard held: the monitor, which this waits for, takes the guard to write
// the heartbeat before a sleep.
void look_for_wake(const state::AppState& state);

// Starts the monitor with the sink above; never fails (what cannot start shows in its
// capability). The service's stop ends the clock-gap thread and the logind listener.
ServiceResult start_sleep_wake(const std::weak_ptr<state::AppState>& state,
                               platform::power::SleepWakeOptions options = {}, WakeSpawn spawn = nullptr);

}  // namespace rure::app::orchestrator
