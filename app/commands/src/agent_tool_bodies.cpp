#include "rure/app/commands/agent_tools.hpp"

#include <sys/stat.h>

#include <mutex>
#include <thread>

#include <rerud/ai/atomic_file.hpp>
#include <rerud/ai/tool_config.hpp>
#include <rerud/base/log.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/json.hpp>
#include <rerud/graph/text.hpp>
#include <rure/agents/tools.hpp>
#include <rure/app/integrations/agents/tracking.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/orchestrator/runtime_state.hpp>
#include <rure/app/services/integrations.hpp>

namespace rure::app::commands::agent_tools {

namespace {

namespace fs = std::filesystem;
namespace integrations = services::integrations;
using app::integrations::agents::library_tool;

auto agent_commands_log() { return ::rerud::base::log::get(std::string(integrations::kCommandsLogTarget)); }
auto agent_services_log() { return ::rerud::base::log::get(std::string(integrations::kServicesLogTarget)); }

// "home directory unavailable", as the MCP setup says it.
std::string no_home_folder() {
    return integrations::McpSetupError(integrations::McpSetupError::Kind::HomeUnavailable).to_string();
}

std::string_view tool_key(ipc::AgentTool tool) { return ::rerud::ai::agent_tool_name(library_tool(tool)); }

// A hook library failure as the user reads it: the malformed-configuration text with the
// file's path, else the operating system's own message.
std::string tool_error_text(const state::AppState& state, const ::rerud::ai::ToolConfigError& error) {
    if (const auto message = rure::agents::tools::malformed_config_error(error)) {
        return state.text(message->key, message->args);
    }
    return error.to_string();
}

// Whether the configuration file holds something other than one JSON object. Only a file read
// as UTF-8 text counts: a missing, unreadable or blank one (after any byte-order marks) does not,
// nor a FIFO in its place, which is not waited on.
bool malformed_tool_config(const fs::path& path) {
    const auto bytes = ::rerud::ai::read_file_if_exists(path);
    if (!bytes || !*bytes) return false;
    std::string_view text = **bytes;
    if (!::rerud::graph::text::is_valid_utf8(text)) return false;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    if (::rerud::graph::text::trim_unicode(text).empty()) return false;
    return !::rerud::graph::parse_json_object(text);
}

// The MCP context of the status line: the caller's environment and container (else the located one).
std::optional<integrations::McpSetup> statusline_setup(const HostEnv& env, const std::optional<fs::path>& container) {
    auto context = integrations::mcp_setup(refuse_in_test_build);
    if (!context) return std::nullopt;
    context->env = env;
    if (container) context->container_dir = container;
    return std::move(*context);
}

std::mutex& statusline_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The status line's edit, for a caller that holds statusline_mutex().
std::optional<std::string> sync_statusline_held(const state::AppState& state, bool enable,
                                                const std::optional<HostEnv>& env,
                                                const std::optional<fs::path>& container) {
    if (!env) return no_home_folder();
    const auto paths = ::rerud::ai::ToolPaths::resolve(::rerud::ai::AgentTool::claude, env->tool_env());
    if (!enable) {
        if (auto removed = ::rerud::ai::remove_statusline(paths.config_dir); !removed) {
            return tool_error_text(state, removed.error());
        }
        return std::nullopt;
    }
    if (!::rerud::ai::hook_installed(::rerud::ai::AgentTool::claude, env->tool_env())) return std::nullopt;
    const auto runtime = integrations::statusline_runtime(statusline_setup(*env, container), refuse_in_test_build);
    if (!runtime) return integrations::McpSetupError(integrations::McpSetupError::Kind::NotBundled).to_string();
    if (auto installed = rure::agents::tools::install_statusline(paths.config_dir, *runtime, container); !installed) {
        return tool_error_text(state, installed.error());
    }
    return std::nullopt;
}

// The status line after Claude Code's tracking was switched on, once its turn comes: only while
// the tracking and the status line's setting are still on then. A setting switched off in the
// meantime has its own removal, which may have run first; a tracking switched off took the
// status line with its hook.
std::optional<std::string> sync_statusline_after_switch_on(const state::AppState& state,
                                                           const std::optional<HostEnv>& env,
                                                           const std::optional<fs::path>& container) {
    if (auto refused = refuse_in_test_build("sync_claude_statusline")) return refused;
    const std::lock_guard lock(statusline_mutex());
    if (!state.runtime().agent_tracking_enabled.claude || !state.settings().agents.statusline_enabled) {
        return std::nullopt;
    }
    return sync_statusline_held(state, true, env, container);
}

std::optional<fs::path> attached_or_located_container(const state::AppState& state) {
    if (auto attached = state.suite_container()) return attached;
    if (auto located = ::rerud::graph::RerudContainer::locate()) return *located;
    return std::nullopt;
}

}  // namespace

std::string_view display_name(ipc::AgentTool tool) noexcept {
    switch (tool) {
        case ipc::AgentTool::claude: return "Claude Code";
        case ipc::AgentTool::codex: return "Codex";
        case ipc::AgentTool::antigravity: return "Antigravity";
    }
    return "Claude Code";
}

std::optional<std::string> set_agent_hook(const state::AppState& state, ipc::AgentTool tool, bool enable,
                                          const std::optional<HostEnv>& env,
                                          const std::optional<fs::path>& container) {
    if (auto refused = refuse_in_test_build("set_agent_hook")) return refused;
    if (!env) return no_home_folder();
    if (enable) {
        auto installed = ::rerud::ai::install_hook(library_tool(tool), env->tool_env(), container);
        if (!installed) return tool_error_text(state, installed.error());
        agent_services_log()->info("agent hook installed for {} ({})", tool_key(tool), installed->config_file.string());
        return std::nullopt;
    }
    auto removed = ::rerud::ai::uninstall_hook(library_tool(tool), env->tool_env());
    if (!removed) return tool_error_text(state, removed.error());
    agent_services_log()->info("agent hook removed for {}", tool_key(tool));
    return std::nullopt;
}

ipc::AgentToolStatus agent_tool_status(const state::AppState& state, ipc::AgentTool tool,
                                       const std::optional<HostEnv>& env, bool enabled, std::int32_t idle_minutes) {
    ipc::AgentToolStatus status;
    status.tool = tool;
    status.display_name = std::string(display_name(tool));
    status.enabled = enabled;
    status.idle_minutes = idle_minutes;
    if (!env) {
        if (enabled) status.error = state.text("settings.agentTools.setupFailed");
        return status;
    }
    const auto paths = ::rerud::ai::ToolPaths::resolve(library_tool(tool), env->tool_env());
    if (malformed_tool_config(paths.config_file)) {
        status.error = tool_error_text(state, ::rerud::ai::ToolConfigError::malformed(paths.config_file));
    }
    if (!status.error && enabled && !::rerud::ai::hook_installed(library_tool(tool), env->tool_env())) {
        status.error = state.text("settings.agentTools.setupFailed");
    }
    status.detected = ::rerud::ai::tool_detected(library_tool(tool), env->tool_env());
    status.config_path = paths.config_file.string();
    return status;
}

BodyResult<std::vector<ipc::AgentToolStatus>> agent_tools_status(const state::AppState& state) {
    if (auto refused = refuse_in_test_build("agent_tools_status")) return body_error(std::move(*refused));
    const auto env = HostEnv::detect();
    core::settings::AgentTrackingFlags flags;
    core::settings::AgentIdleMinutes idle;
    {
        const auto locked = state.lock();
        flags = locked->runtime.agent_tracking_enabled;
        idle = locked->settings.agents.idle_minutes;
    }
    return std::vector<ipc::AgentToolStatus>{
        agent_tool_status(state, ipc::AgentTool::claude, env, flags.claude, idle.claude),
        agent_tool_status(state, ipc::AgentTool::codex, env, flags.codex, idle.codex),
        agent_tool_status(state, ipc::AgentTool::antigravity, env, flags.antigravity, idle.antigravity)};
}

BodyResult<ipc::AgentToolResult> set_agent_tool_enabled(const StatePtr& state, ipc::AgentTool tool, bool enabled) {
    if (auto refused = refuse_in_test_build("set_agent_tool_enabled")) return body_error(std::move(*refused));
    const auto env = HostEnv::detect();
    const auto container = attached_or_located_container(*state);
    // Claude Code's switch-off waits for a status line being written (both rewrite its
    // settings): the removal comes last, and a status-line write that follows finds the
    // tracking off.
    std::unique_lock<std::mutex> statusline;
    if (!enabled && tool == ipc::AgentTool::claude) statusline = std::unique_lock(statusline_mutex());
    const std::optional<std::string> failure = set_agent_hook(*state, tool, enabled, env, container);
    if (!enabled) {
        state->update_runtime(orchestrator::runtime_state::agent_tool_enabled(tool, false));
        if (statusline) statusline.unlock();
    } else if (!failure) {
        state->update_runtime(orchestrator::runtime_state::agent_tool_enabled(tool, true));
        if (tool == ipc::AgentTool::claude && state->settings().agents.statusline_enabled) {
            auto started = runtime::spawn_detached(
                "rure-statusline", [weak = std::weak_ptr<state::AppState>(state), env, container] {
                    const auto held = weak.lock();
                    if (!held) return;
                    if (auto synced = sync_statusline_after_switch_on(*held, env, container)) {
                        agent_commands_log()->warn("Claude Code status line not updated: {}", *synced);
                    }
                });
            if (!started) agent_commands_log()->warn("Claude Code status line not updated: no thread ({})", started.error());
        }
    }
    state->builder_caches().suite.clear();
    state->request_snapshot(false);
    if (!failure) return ipc::AgentToolResult{true, std::nullopt};
    if (!enabled) return body_error(*failure);
    agent_commands_log()->warn("agent hook setup for {} failed: {}", display_name(tool), *failure);
    return ipc::AgentToolResult{false, *failure};
}

std::optional<std::string> sync_claude_statusline(const state::AppState& state, bool enable,
                                                  const std::optional<HostEnv>& env,
                                                  const std::optional<fs::path>& container) {
    if (auto refused = refuse_in_test_build("sync_claude_statusline")) return refused;
    const std::lock_guard lock(statusline_mutex());
    return sync_statusline_held(state, enable, env, container);
}

}  // namespace rure::app::commands::agent_tools
