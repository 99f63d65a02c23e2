// The ordered stop of everything the start of the program set going. Each service that
// stops is one timed step, strictly one after another on the calling thread:
//
//   "heartbeat (first)", "rerud sync"*, "rerud action worker"*, "agent tracking"*,
//   "rozad azozar listener"*, "webhook retry processor", "activity capture",
//   "sleep/wake monitor"*, "foreground tracker", "heartbeat", "runtime state"*,
//   "snapshot publisher"*, "store checkpoint"
//
// A starred step belongs to a service that may never have started in this process: it is
// skipped, without a log line, when its stop is not given. The store checkpoint always runs,
// last, whatever happened before.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <rure/app/state/services.hpp>
#include <rure/app/teardown.hpp>
#include <rure/storage/error.hpp>

namespace rure::app::orchestrator {

// Time agent tracking gets to end after its stop signal: 6 s.
inline constexpr std::chrono::nanoseconds kAgentTrackingBudget = std::chrono::seconds(6);

// Time a snapshot being emitted gets to end once the publisher is closed: 1 s.
inline constexpr std::chrono::nanoseconds kSnapshotPublisherBudget = std::chrono::seconds(1);

// Agent tracking's two handles: the slot of its running task and its stop signal.
struct AgentTrackingStop {
    // Takes the running task out of its slot, leaving the slot empty; nothing when no task runs.
    std::function<std::optional<teardown::TaskWait>()> take_task;
    // Sends the stop signal, when anything observes it.
    std::function<void()> signal_stop;
    // How long the task may take once signalled.
    std::chrono::nanoseconds budget = kAgentTrackingBudget;
};

// The stops of one process, filled by whoever holds the services (the shared state).
struct ServiceStops {
    std::function<void()> heartbeat;               // the running timers' heartbeat, run twice
    std::function<void()> suite_sync;              // given when suite sync was started
    std::function<void()> action_worker;           // given when suite sync was started
    std::optional<AgentTrackingStop> agent_tracking;  // given when agent tracking was started
    std::function<void()> companion;               // given when the companion service was started
    std::function<void()> webhook_retries;         // aborts the retry task, if one runs
    std::function<void()> activity_capture;
    std::function<void()> sleep_wake_monitor;      // given when the monitor was started
    std::function<void()> foreground_tracker;
    std::function<void()> runtime_state;           // waits for the pending "state.json" write, then writes through
    std::function<void()> snapshot_publisher;      // emits no snapshot more, waits for the one being emitted
    std::function<storage::StoreResult<void>()> store_checkpoint;  // "PRAGMA wal_checkpoint(TRUNCATE)"
};

// Logs "shutting down" (target rure_app::orchestrator) and runs the steps in their order.
// Callers run it as the timed step "orchestrator".
void stop_services(const ServiceStops& stops);

// The stops of the services kept in `services`: each filled slot's `stop` in its step, the
// close of the snapshot publisher's gate (waiting at most kSnapshotPublisherBudget, then a
// warning), the store's checkpoint, `heartbeat` twice. Agent tracking with a runtime task is
// given as `agent_tracking`; without it a filled agent-tracking slot is only sent its stop.
// The suite slot stops suite sync; the action worker's own step needs `action_worker`.
ServiceStops stops_of(const state::Services& services, std::function<void()> heartbeat,
                      std::optional<AgentTrackingStop> agent_tracking = std::nullopt,
                      std::function<void()> action_worker = nullptr);

// A budget as the agent-tracking warning writes it: "6s", or "1500ms" when not whole seconds.
std::string budget_text(std::chrono::nanoseconds budget);

// The "agent tracking" step on its own: a running task is awaited on thread rure-teardown
// within its budget (shortened by a hurry requested after the step began); a task that
// outlives it is left running and warned about. Without a task only the stop signal is sent.
void stop_agent_tracking(const AgentTrackingStop& agent);

}  // namespace rure::app::orchestrator
