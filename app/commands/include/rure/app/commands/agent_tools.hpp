// The AI coding tools in the settings: switching a tool's session tracking on or off (its hook
// in the tool's own configuration, the switch in the runtime state, Claude Code's status line),
// each tool's status for the agents pane, and keeping the status line in step with its setting.
// Every operation asks the build-variant guard first; failures are texts in the UI language.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/mcp/setup/host_env.hpp>
#include <rure/app/commands/conventions.hpp>
#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/views/service_results.hpp>
#include <rure/app/state/app_state.hpp>

namespace rure::app::commands::agent_tools {

using HostEnv = ::rerud::mcp::setup::HostEnv;
using StatePtr = std::shared_ptr<state::AppState>;

// "Claude Code", "Codex", "Antigravity".
std::string_view display_name(ipc::AgentTool tool) noexcept;

// Installs (`enable`) or removes the tool's hook; the container goes into the hook command when
// it is not the default one. Nothing on success, else the text to show.
std::optional<std::string> set_agent_hook(const state::AppState& state, ipc::AgentTool tool, bool enable,
                                          const std::optional<HostEnv>& env,
                                          const std::optional<std::filesystem::path>& container);

// One tool's status: found on this machine, switched on, its idle minutes, its configuration
// file, and why its hook needs attention (a malformed configuration, or switched on without an
// installed hook).
ipc::AgentToolStatus agent_tool_status(const state::AppState& state, ipc::AgentTool tool,
                                       const std::optional<HostEnv>& env, bool enabled, std::int32_t idle_minutes);

// The three tools' statuses in the order claude, codex, antigravity.
BodyResult<std::vector<ipc::AgentToolStatus>> agent_tools_status(const state::AppState& state);

// Switches the tool's tracking: the hook, the runtime switch (off whatever the removal gave; on
// only after a successful install), for claude with the status line setting on the status line
// (on a thread of its own, and only while the tracking and the setting are still on when that
// thread's turn comes), then a fresh snapshot. A failed install answers ok false with the text;
// a failed removal is the call's error.
BodyResult<ipc::AgentToolResult> set_agent_tool_enabled(const StatePtr& state, ipc::AgentTool tool, bool enabled);

// Points Claude Code's status line at the container's rerud-mcp (installing that copy from the
// shipped one first), or removes the app's status line. Enabling does nothing while Claude Code's
// hook is not installed. Serialised process-wide. Nothing on success, else the text to show.
std::optional<std::string> sync_claude_statusline(const state::AppState& state, bool enable,
                                                  const std::optional<HostEnv>& env,
                                                  const std::optional<std::filesystem::path>& container);

}  // namespace rure::app::commands::agent_tools
