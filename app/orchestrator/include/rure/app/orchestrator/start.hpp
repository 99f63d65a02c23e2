// The orchestrator's start: everything long-lived that needs no window, in this order — the
// snapshot publisher; demo data or the one-time frozen-earnings backfill; the internal client
// and project; the record of a store moved aside at opening; the store change listener; the
// webhook retry processor; the suite container attached to the store (before the
// running-timer scan, so orphan stops take the suite's writer lock and guard); the scan of
// running timers; suite sync with its action worker; agent tracking; the companion.
//
// A service whose code lives elsewhere starts through its hook in `StartHooks`. A service
// that cannot start is logged and left off; a hook that is not installed (its service is not
// part of this build) logs "{service}: not started (not part of this build)". Start-up never
// fails because of one of them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <rerud/base/expected.hpp>
#include <rerud/graph/app_registry.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/storage/catalog_types.hpp>

namespace rure::app::orchestrator {

using core::time::UtcDateTime;
using StatePtr = std::shared_ptr<state::AppState>;
using ServiceResult = rerud::base::expected<std::shared_ptr<state::RunningService>, std::string>;

// The hooks through which the start reaches services built elsewhere. Each may be empty.
struct StartHooks {
    // A probe build: no webhook retries, agent tracking or companion. The setup step sets it
    // once the run has decided the build variant.
    bool probe_build = false;
    // Seeds the demo data (demo mode only).
    std::function<void(const StatePtr&)> seed_demo_data;
    // The one-time frozen-earnings backfill: true when it is done (now or before).
    std::function<rerud::base::expected<bool, std::string>(const storage::Store&,
                                                           const core::settings::PersistedRuntime&, UtcDateTime)>
        frozen_backfill;
    // Registers the store change listener (holding the state weakly).
    std::function<void(const StatePtr&)> register_change_listener;
    // Starts the webhook retry processor (not in demo mode or a probe build).
    std::function<ServiceResult(const StatePtr&)> webhook_retry;
    // Scans the running timers once (crash recovery prompts).
    std::function<void(const StatePtr&)> scan_running_timers;
    // Builds and starts suite sync with its change handler, invoiced-entries watch and action
    // worker, over the attached container.
    std::function<ServiceResult(const StatePtr&, const std::filesystem::path& container,
                                const rerud::graph::AppPresence& presence)>
        suite_sync;
    // Starts agent tracking over the sessions folder "ai-sessions" of the container.
    std::function<ServiceResult(const StatePtr&, const std::filesystem::path& sessions)> agent_tracking;
    // Builds the companion service (switched off with the reason text when there is no
    // container) and starts its task.
    std::function<ServiceResult(const StatePtr&, const std::optional<std::filesystem::path>& container)> companion;
};

// Where the suite container is found (tests hand in their own).
using LocateContainer = std::function<rerud::graph::Result<std::filesystem::path>()>;

// Runs the start sequence on the calling (main) thread. `presence` is the early presence
// when this process holds it, nullptr otherwise.
void start(const StatePtr& state, const rerud::graph::AppPresence* presence, const StartHooks& hooks,
           const LocateContainer& locate = nullptr);

// Makes sure the internal client and project exist, named in the UI language
// ("internal.client.name", "internal.project.name").
storage::StoreResult<storage::InternalArea> ensure_internal_area(const state::AppState& state);

// The log line of a service whose code is not part of this build.
void log_not_started(std::string_view service);

}  // namespace rure::app::orchestrator
