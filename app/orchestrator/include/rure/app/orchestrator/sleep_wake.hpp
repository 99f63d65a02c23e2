// The orchestrator's side of the sleep and wake monitor: the event sink and the start of the
// monitor (the worker start's `start_sleep_wake` hook). The sink holds the state weakly:
// `WillSleep` writes a heartbeat on the monitor thread; `DidWake` hands the checkpoint, the
// day-start nudge and a snapshot request to a fresh thread; `ClockChanged` only asks for a
// snapshot. Events after the state is gone are dropped.
#pragma once

#include <memory>

#include <rure/app/orchestrator/start.hpp>
#include <rure/platform/power/events.hpp>
#include <rure/platform/power/monitor.hpp>

namespace rure::app::orchestrator {

// Called for every wake with the thread it should run on; tests join it, the app detaches it.
platform::power::PowerEventSink power_event_sink(std::weak_ptr<state::AppState> state);

// Starts the monitor with the sink above; never fails (what cannot start shows in its
// capability). The service's stop ends the clock-gap thread and the logind listener.
ServiceResult start_sleep_wake(const std::weak_ptr<state::AppState>& state,
                               platform::power::SleepWakeOptions options = {});

}  // namespace rure::app::orchestrator
