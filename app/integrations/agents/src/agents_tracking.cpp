#include "rure/app/integrations/agents/tracking.hpp"

#include <fmt/format.h>

#include <rerud/ai/cli.hpp>
#include <rerud/ai/tool_config.hpp>
#include <rerud/base/log.hpp>
#include <rerud/mcp/setup/host_env.hpp>
#include <rure/agents/summarizer.hpp>
#include <rure/agents/watcher.hpp>
#include <rure/app/integrations/agents/host.hpp>

namespace rure::app::integrations::agents {

namespace {

namespace coordinator = rure::agents::coordinator;
namespace runner = rure::agents::runner;
namespace fs = std::filesystem;

auto agents_tracking_log() { return ::rerud::base::log::get("rure_app::services::agents"); }

// The summarizer over the user's environment, asking the state for the UI language of each
// summary; none in demo mode or without a home folder.
std::shared_ptr<const rure::agents::summarizer::Summarizer> tracking_summarizer(
    const std::shared_ptr<state::AppState>& state) {
    if (state->demo()) return nullptr;
    auto env = ::rerud::mcp::setup::HostEnv::detect();
    if (!env) {
        agents_tracking_log()->info("agent session summaries off: no home folder");
        return nullptr;
    }
    auto summarizer = std::make_shared<rure::agents::summarizer::Summarizer>(std::move(env), nullptr);
    summarizer->language = [weak = std::weak_ptr<state::AppState>(state)] {
        const auto held = weak.lock();
        return held ? held->ui_language() : rure::agents::summarizer::default_language();
    };
    return summarizer;
}

}  // namespace

AgentTracking::AgentTracking(std::shared_ptr<coordinator::CoordinatorCell> coordinator,
                             std::shared_ptr<coordinator::AgentEntryIds> entry_ids,
                             std::unique_ptr<runner::RunnerThread> runner, fs::path sessions,
                             std::chrono::milliseconds stop_limit)
    : coordinator_(std::move(coordinator)),
      entry_ids_(std::move(entry_ids)),
      runner_(std::move(runner)),
      sessions_(std::move(sessions)),
      stop_limit_(stop_limit) {}

AgentTracking::~AgentTracking() {
    stop();
    // A runner the quit gave up on is left to finish on its own.
    if (runner_) runner_->stop(std::chrono::milliseconds(0));
}

void AgentTracking::stop() {
    const std::lock_guard lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    if (!runner_) return;
    if (!runner_->stop(stop_limit_)) {
        agents_tracking_log()->warn("agent tracking did not stop within {}", orchestrator::budget_text(stop_limit_));
        // The runner thread finishes on its own; its handle is left to the process exit.
        static_cast<void>(runner_.release());
    }
}

std::optional<teardown::TaskWait> AgentTracking::take_runner_wait() {
    const std::lock_guard lock(stop_mutex_);
    if (stopped_ || !runner_) return std::nullopt;
    stopped_ = true;
    runner::RunnerThread* const runner = runner_.get();  // lives as long as this tracking
    return teardown::TaskWait([runner](teardown::Clock::time_point until) { return runner->wait_until(until); });
}

void AgentTracking::signal_runner_stop() {
    const std::lock_guard lock(stop_mutex_);
    if (runner_) runner_->request_stop();
}

std::string AgentTracking::describe() const { return fmt::format("agent tracking ({})", sessions_.string()); }

orchestrator::ServiceResult start_tracking(const std::shared_ptr<state::AppState>& state, const fs::path& sessions,
                                           TrackingOptions options) {
    ::rerud::ai::cli::set_claude_workspace(state->dirs().data_dir / kClaudeWorkspace);
    const fs::path container = sessions.parent_path();

    auto host = std::make_shared<AppAgentHost>(state);
    coordinator::Coordinator c(host, sessions / kLiveFolder, tracking_summarizer(state), options.clock);
    c.set_restore_folder(container / kRestoreFolder);
    auto entry_ids = c.agent_entry_ids_handle();
    auto cell = std::make_shared<coordinator::CoordinatorCell>(std::move(c));

    state->set_agent_entry_ids_source([ids = std::weak_ptr<coordinator::AgentEntryIds>(entry_ids)] {
        std::set<std::string> live;
        if (const auto held = ids.lock()) {
            for (std::string& id : held->list()) live.insert(std::move(id));
        }
        return live;
    });
    state->set_hook_check([](const core::settings::AgentTrackingFlags& flags) { return broken_hooks(flags); });

    rure::agents::watcher::Watcher watcher(sessions, sessions / rure::agents::watcher::kOffsetsFile);
    auto thread = std::make_unique<runner::RunnerThread>(std::move(watcher), cell, options.runner);
    return std::make_shared<AgentTracking>(std::move(cell), std::move(entry_ids), std::move(thread), sessions,
                                           options.stop_limit);
}

std::optional<orchestrator::AgentTrackingStop> quit_stop(const state::AppState& state) {
    const auto held = state.services().agent_tracking.get();
    if (!held || !*held) return std::nullopt;
    auto tracking = std::dynamic_pointer_cast<AgentTracking>(*held);
    if (!tracking) return std::nullopt;
    orchestrator::AgentTrackingStop stop;
    // The wait holds the tracking, and with it the runner it waits for.
    stop.take_task = [tracking]() -> std::optional<teardown::TaskWait> {
        auto wait = tracking->take_runner_wait();
        if (!wait) return std::nullopt;
        return teardown::TaskWait([tracking, wait = std::move(*wait)](teardown::Clock::time_point until) {
            return wait(until);
        });
    };
    stop.signal_stop = [tracking] { tracking->signal_runner_stop(); };
    stop.budget = tracking->stop_limit();
    return stop;
}

std::shared_ptr<coordinator::CoordinatorCell> running_coordinator(const state::AppState& state) {
    const auto held = state.services().agent_tracking.get();
    if (!held || !*held) return nullptr;
    const auto* tracking = dynamic_cast<const AgentTracking*>(held->get());
    return tracking ? tracking->coordinator() : nullptr;
}

::rerud::ai::AgentTool library_tool(ipc::AgentTool tool) noexcept {
    switch (tool) {
        case ipc::AgentTool::claude: return ::rerud::ai::AgentTool::claude;
        case ipc::AgentTool::codex: return ::rerud::ai::AgentTool::codex;
        case ipc::AgentTool::antigravity: return ::rerud::ai::AgentTool::antigravity;
    }
    return ::rerud::ai::AgentTool::claude;
}

std::vector<ipc::AgentTool> broken_hooks(const core::settings::AgentTrackingFlags& flags) {
    const std::array<std::pair<ipc::AgentTool, bool>, 3> switched{
        {{ipc::AgentTool::claude, flags.claude}, {ipc::AgentTool::codex, flags.codex},
         {ipc::AgentTool::antigravity, flags.antigravity}}};
    const auto env = ::rerud::mcp::setup::HostEnv::detect();
    std::vector<ipc::AgentTool> broken;
    for (const auto& [tool, on] : switched) {
        if (!on) continue;
        if (!env || !::rerud::ai::hook_installed(library_tool(tool), env->tool_env())) broken.push_back(tool);
    }
    return broken;
}

}  // namespace rure::app::integrations::agents
