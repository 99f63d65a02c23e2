// The orchestrator's side of the sleep and wake monitor: the event sink and the start of the
// monitor (the worker start's `start_sleep_wake` hook). The sink holds the state weakly:
// `WillSleep` writes a heartbeat on the monitor thread; `DidWake` ends the untracked stretch
// there after a sleep as long as an absence, and hands the checkpoint, the day-start nudge and
// a snapshot request to a fresh thread; `ClockChanged` only asks for a snapshot. Events after
// the state is gone are dropped.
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

// Starts the monitor with the sink above; never fails (what cannot start shows in its
// capability). The service's stop ends the clock-gap thread and the logind listener.
ServiceResult start_sleep_wake(const std::weak_ptr<state::AppState>& state,
                               platform::power::SleepWakeOptions options = {});

}  // namespace rure::app::orchestrator
