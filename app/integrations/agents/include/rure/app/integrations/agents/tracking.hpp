// Agent session tracking as the program runs it: the start hook builds the coordinator over
// the application's host, the event watcher of the container's "ai-sessions" folder and the
// runner thread, and hands the whole as one running service to the state's agent-tracking
// slot; the quit sequence stops it there.
//
// Folders (all in the suite container unless named otherwise): event files and ".offsets.json"
// in "ai-sessions", live status files in "ai-sessions/_live", restore status files in
// "agent-sessions"; the AI tools run in "claude-workspace" in the data folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/agents/coordinator.hpp>
#include <rure/agents/host.hpp>
#include <rure/agents/runner.hpp>
#include <rure/app/ipc/enums.hpp>
#include <rure/app/orchestrator/service_stop.hpp>
#include <rure/app/orchestrator/start.hpp>
#include <rure/app/state/app_state.hpp>

namespace rure::app::integrations::agents {

inline constexpr std::string_view kSessionsFolder = "ai-sessions";
inline constexpr std::string_view kLiveFolder = "_live";
inline constexpr std::string_view kRestoreFolder = "agent-sessions";
inline constexpr std::string_view kClaudeWorkspace = "claude-workspace";

struct TrackingOptions {
    // The coordinator's clock.
    std::shared_ptr<rure::agents::CoordinatorClock> clock = std::make_shared<rure::agents::SystemClock>();
    // Tick period and summary flush grace of the runner.
    rure::agents::runner::RunnerOptions runner;
    // How long the stop waits for the runner to end.
    std::chrono::milliseconds stop_limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(orchestrator::kAgentTrackingBudget);
};

// The running tracking: the coordinator (shared with the timer links) and its runner thread.
class AgentTracking final : public state::RunningService {
public:
    AgentTracking(std::shared_ptr<rure::agents::coordinator::CoordinatorCell> coordinator,
                  std::shared_ptr<rure::agents::coordinator::AgentEntryIds> entry_ids,
                  std::unique_ptr<rure::agents::runner::RunnerThread> runner, std::filesystem::path sessions,
                  std::chrono::milliseconds stop_limit);
    ~AgentTracking() override;

    const std::shared_ptr<rure::agents::coordinator::CoordinatorCell>& coordinator() const noexcept { return coordinator_; }
    const std::shared_ptr<rure::agents::coordinator::AgentEntryIds>& entry_ids() const noexcept { return entry_ids_; }

    // Signals the runner and waits up to the stop limit for it (the summaries still running get
    // their flush grace, then are aborted); "agent tracking did not stop within {}" when it
    // outlives the limit. Later calls do nothing.
    void stop() override;
    std::string describe() const override;

    // The quit's own wait for the runner (once; none when it is gone or was stopped already):
    // the quit bounds it and cuts it short when asked to hurry. Later stops do nothing.
    std::optional<teardown::TaskWait> take_runner_wait();
    // Asks the runner to stop without waiting for it.
    void signal_runner_stop();
    std::chrono::milliseconds stop_limit() const noexcept { return stop_limit_; }

private:
    std::shared_ptr<rure::agents::coordinator::CoordinatorCell> coordinator_;
    std::shared_ptr<rure::agents::coordinator::AgentEntryIds> entry_ids_;
    std::unique_ptr<rure::agents::runner::RunnerThread> runner_;
    std::filesystem::path sessions_;
    std::chrono::milliseconds stop_limit_;
    std::mutex stop_mutex_;
    bool stopped_ = false;
};

// The start hook: sets the AI tools' work folder, detects the user's environment (no
// summaries in demo mode or without one), builds the coordinator with the application's host
// and restores its sessions, gives the state the live set of agent entry ids and the check of
// broken hooks, and starts the runner over `sessions` (the container's "ai-sessions").
orchestrator::ServiceResult start_tracking(const std::shared_ptr<state::AppState>& state,
                                           const std::filesystem::path& sessions, TrackingOptions options = {});

// The "agent tracking" step of the quit for the tracking in the state's slot: the runner is
// awaited on thread rure-teardown within the stop limit, which a hurry (a session-end signal,
// the end of the event loop) cuts short. None while no tracking runs.
std::optional<orchestrator::AgentTrackingStop> quit_stop(const state::AppState& state);

// The coordinator of the tracking in the state's slot; null while none runs.
std::shared_ptr<rure::agents::coordinator::CoordinatorCell> running_coordinator(const state::AppState& state);

// The AI tool library's value of a tool as the web UI names it.
::rerud::ai::AgentTool library_tool(ipc::AgentTool tool) noexcept;

// The tools switched on in `flags` whose hook is not installed (or with no home folder, all of them).
std::vector<ipc::AgentTool> broken_hooks(const core::settings::AgentTrackingFlags& flags);

}  // namespace rure::app::integrations::agents
