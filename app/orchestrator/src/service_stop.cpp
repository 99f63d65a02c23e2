#include "rure/app/orchestrator/service_stop.hpp"

#include <exception>
#include <string>

#include <fmt/format.h>

#include <rure/app/runtime/thread.hpp>

namespace rure::app::orchestrator {

namespace {

const std::shared_ptr<spdlog::logger>& service_stop_log() {
    static const auto logger = rerud::base::log::get("rure_app::orchestrator");
    return logger;
}

// An always-run step whose service this process does not have is still a (quick) step. A
// stop that throws is logged and the stop goes on, so the checkpoint still runs last.
void run_if_given(const std::function<void()>& step) {
    if (!step) return;
    try {
        step();
    } catch (const std::exception& e) {
        service_stop_log()->warn("shutdown: a stop step failed: {}", e.what());
    } catch (...) {
        service_stop_log()->warn("shutdown: a stop step failed");
    }
}

}  // namespace

std::string budget_text(std::chrono::nanoseconds budget) {
    if (budget % std::chrono::seconds(1) == std::chrono::nanoseconds::zero()) {
        return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(budget).count());
    }
    return fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(budget).count());
}

void stop_agent_tracking(const AgentTrackingStop& agent) {
    std::optional<teardown::TaskWait> task = agent.take_task ? agent.take_task() : std::nullopt;
    if (!task) {
        run_if_given(agent.signal_stop);
        return;
    }
    // Taken now: a hurry that came before this step does not shorten it.
    auto hurry_requests = teardown::hurry().subscribe();
    bool ended = false;
    auto thread = runtime::spawn_thread("rure-teardown", [&] {
        try {
            run_if_given(agent.signal_stop);
            ended = teardown::finish_within(*task, agent.budget, hurry_requests);
        } catch (...) {
            ended = false;
        }
    });
    if (!thread) {
        rerud::base::log::get("rure_app::teardown")
            ->warn("shutdown: no teardown thread ({}) — task left to the process exit", thread.error());
    } else {
        thread->join();
    }
    if (!ended) {
        service_stop_log()->warn("agent tracking did not stop within {}", budget_text(agent.budget));
    }
}

namespace {

// The stop of a filled slot; nothing for an empty one.
std::function<void()> service_stop_of(const state::SetOnce<std::shared_ptr<state::RunningService>>& slot) {
    auto held = slot.get();
    if (!held || !*held) return nullptr;
    return [service = *held] { service->stop(); };
}

}  // namespace

ServiceStops stops_of(const state::Services& services, std::function<void()> heartbeat,
                      std::optional<AgentTrackingStop> agent_tracking, std::function<void()> action_worker) {
    ServiceStops stops;
    stops.heartbeat = std::move(heartbeat);
    stops.suite_sync = service_stop_of(services.suite_sync);
    if (stops.suite_sync) stops.action_worker = std::move(action_worker);
    if (agent_tracking) {
        stops.agent_tracking = std::move(agent_tracking);
    } else if (auto stop = service_stop_of(services.agent_tracking)) {
        stops.agent_tracking = AgentTrackingStop{[] { return std::optional<teardown::TaskWait>(); }, std::move(stop)};
    }
    stops.companion = service_stop_of(services.companion);
    stops.webhook_retries = service_stop_of(services.webhooks);
    stops.activity_capture = service_stop_of(services.activity_capture);
    stops.sleep_wake_monitor = service_stop_of(services.sleep_wake);
    if (auto foreground = services.foreground.get(); foreground && *foreground) {
        stops.foreground_tracker = [tracker = *foreground] { tracker->stop(); };
    }
    stops.snapshot_publisher = [gate = services.publishing] {
        if (!gate->close(kSnapshotPublisherBudget)) {
            service_stop_log()->warn("snapshot publisher did not stop within {}", budget_text(kSnapshotPublisherBudget));
        }
    };
    stops.store_checkpoint = [store = services.store] { return store.checkpoint_truncate(); };
    return stops;
}

void stop_services(const ServiceStops& stops) {
    service_stop_log()->info("shutting down");
    teardown::timed("heartbeat (first)", [&] { run_if_given(stops.heartbeat); });
    if (stops.suite_sync) teardown::timed("rerud sync", [&] { run_if_given(stops.suite_sync); });
    if (stops.action_worker) teardown::timed("rerud action worker", [&] { run_if_given(stops.action_worker); });
    if (stops.agent_tracking) teardown::timed("agent tracking", [&] { stop_agent_tracking(*stops.agent_tracking); });
    if (stops.companion) teardown::timed("rozad azozar listener", [&] { run_if_given(stops.companion); });
    teardown::timed("webhook retry processor", [&] { run_if_given(stops.webhook_retries); });
    teardown::timed("activity capture", [&] { run_if_given(stops.activity_capture); });
    if (stops.sleep_wake_monitor) teardown::timed("sleep/wake monitor", [&] { run_if_given(stops.sleep_wake_monitor); });
    teardown::timed("foreground tracker", [&] { run_if_given(stops.foreground_tracker); });
    teardown::timed("heartbeat", [&] { run_if_given(stops.heartbeat); });
    if (stops.runtime_state) teardown::timed("runtime state", [&] { run_if_given(stops.runtime_state); });
    if (stops.snapshot_publisher) {
        teardown::timed("snapshot publisher", [&] { run_if_given(stops.snapshot_publisher); });
    }
    teardown::timed("store checkpoint", [&] {
        if (!stops.store_checkpoint) return;
        if (auto done = stops.store_checkpoint(); !done) {
            service_stop_log()->warn("store checkpoint at quit: {}", done.error().text());
        }
    });
}

}  // namespace rure::app::orchestrator
