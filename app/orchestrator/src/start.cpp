#include "rure/app/orchestrator/start.hpp"

#include <chrono>

#include <rerud/base/log.hpp>
#include <rerud/graph/container.hpp>
#include <rure/app/orchestrator/runtime_state.hpp>
#include <rure/app/state/publisher.hpp>

namespace rure::app::orchestrator {

namespace {
const std::shared_ptr<spdlog::logger>& start_log() {
    static const auto logger = rerud::base::log::get("rure_app::orchestrator");
    return logger;
}

// Offers a started service to its slot; a slot that was filled already keeps its service
// and the offered one is stopped again.
void start_offer(state::SetOnce<std::shared_ptr<state::RunningService>>& slot,
                 std::shared_ptr<state::RunningService> service) {
    if (!service) return;
    if (auto refused = slot.offer(std::move(service)); refused && *refused) (*refused)->stop();
}

void start_demo_or_backfill(const StatePtr& state, const StartHooks& hooks) {
    if (state->demo()) {
        if (hooks.seed_demo_data) {
            hooks.seed_demo_data(state);
        } else {
            log_not_started("demo data");
        }
        return;
    }
    const auto runtime = state->runtime();
    if (runtime.did_backfill_frozen_earnings) return;
    if (!hooks.frozen_backfill) {
        log_not_started("frozen-earnings backfill");
        return;
    }
    auto done = hooks.frozen_backfill(state->store(), runtime, UtcDateTime::now());
    if (!done) {
        start_log()->warn("frozen-earnings backfill failed: {}", done.error());
        return;
    }
    if (*done) state->update_runtime(runtime_state::frozen_earnings_backfilled());
}

// Locates the suite container and attaches the store to it; none when any step failed
// (logged).
std::optional<std::filesystem::path> start_attach_container(const StatePtr& state,
                                                            const rerud::graph::AppPresence* presence,
                                                            const LocateContainer& locate) {
    if (presence == nullptr || !presence->held()) {
        start_log()->warn("rerud sync not started: no presence (container unavailable)");
        return std::nullopt;
    }
    auto container = locate();
    if (!container) {
        start_log()->warn("rerud container unavailable: {}", container.error().to_string());
        return std::nullopt;
    }
    if (auto attached = state->services().store.attach_suite_container(*container); !attached) {
        start_log()->warn("catalog reference registration unavailable: {}", attached.error().text());
        return std::nullopt;
    }
    state->set_suite_container(*container);
    return *container;
}

void start_suite_sync(const StatePtr& state, const std::filesystem::path& container,
                      const rerud::graph::AppPresence& presence, const StartHooks& hooks) {
    auto& slot = state->services().suite_sync;
    if (slot.filled()) return;
    if (!hooks.suite_sync) {
        log_not_started("rerud sync");
        return;
    }
    const auto began = std::chrono::steady_clock::now();
    auto sync = hooks.suite_sync(state, container, presence);
    if (!sync) {
        start_log()->warn("rerud sync not started: {}", sync.error());
        return;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    start_offer(slot, std::move(*sync));
    start_log()->info("rerud sync started ({} ms)", took.count());
}

void start_agent_tracking(const StatePtr& state, const StartHooks& hooks, const LocateContainer& locate) {
    auto container = locate();
    if (!container) {
        start_log()->warn("agent tracking not started (container): {}", container.error().to_string());
        return;
    }
    if (!hooks.agent_tracking) {
        log_not_started("agent tracking");
        return;
    }
    const auto sessions = *container / "ai-sessions";
    auto tracking = hooks.agent_tracking(state, sessions);
    if (!tracking) {
        start_log()->warn("agent tracking not started: {}", tracking.error());
        return;
    }
    start_offer(state->services().agent_tracking, std::move(*tracking));
    start_log()->info("agent tracking started ({})", sessions.string());
}

void start_companion(const StatePtr& state, const StartHooks& hooks, const LocateContainer& locate) {
    std::optional<std::filesystem::path> folder;
    if (auto container = locate()) {
        folder = *container;
    } else {
        start_log()->warn("rozad azozar: off, rerud container unavailable: {}", container.error().to_string());
    }
    if (!hooks.companion) {
        log_not_started("rozad azozar companion");
        return;
    }
    if (state->services().companion.filled()) return;
    auto companion = hooks.companion(state, folder);
    if (!companion) {
        start_log()->warn("rozad azozar: not started: {}", companion.error());
        return;
    }
    start_offer(state->services().companion, std::move(*companion));
}
}  // namespace

void log_not_started(std::string_view service) {
    start_log()->warn("{}: not started (not part of this build)", service);
}

storage::StoreResult<storage::InternalArea> ensure_internal_area(const state::AppState& state) {
    const std::string client = state.text("internal.client.name");
    const std::string project = state.text("internal.project.name");
    return state.store().ensure_internal_area(client, project, UtcDateTime::now());
}

void start(const StatePtr& state, const rerud::graph::AppPresence* presence, const StartHooks& hooks,
           const LocateContainer& locate_container) {
    const LocateContainer locate =
        locate_container ? locate_container : LocateContainer([] { return rerud::graph::RerudContainer::locate(); });

    state::start_publisher(state);
    start_demo_or_backfill(state, hooks);
    if (auto area = ensure_internal_area(*state); !area) {
        start_log()->warn("creating the Intern area failed: {}", area.error().text());
    }
    if (const auto& moved = state->services().moved_aside) {
        state->update_runtime(runtime_state::store_moved_aside(*moved));
    }
    if (hooks.register_change_listener) {
        hooks.register_change_listener(state);
    } else {
        log_not_started("store change listener");
    }
    if (!state->demo() && !hooks.probe_build) {
        if (!hooks.webhook_retry) {
            log_not_started("webhook retry processor");
        } else if (auto retry = hooks.webhook_retry(state)) {
            start_offer(state->services().webhooks, std::move(*retry));
        } else {
            start_log()->warn("webhook retry processor not started: {}", retry.error());
        }
    }

    const auto container = start_attach_container(state, presence, locate);
    if (hooks.scan_running_timers) {
        hooks.scan_running_timers(state);
    } else {
        log_not_started("running-timer scan");
    }
    if (container) start_suite_sync(state, *container, *presence, hooks);
    if (!hooks.probe_build) {
        start_agent_tracking(state, hooks, locate);
        start_companion(state, hooks, locate);
    }
}

}  // namespace rure::app::orchestrator
