// Wiring the app into the AI clients and coding tools: the context every MCP operation works
// on (the user's environment, the shipped rerud-mcp beside the running program, the suite
// container), the MCP pane's status, the container's runtime copy that the agent hooks and
// the Claude Code status line call, and the user's texts for the setup's errors.
//
// Every operation asks the build-variant guard for "MCP setup" first; in a test build it is
// refused (an `Io` error carrying the refusal text) and touches nothing. The guard is the
// command layer's, handed in by the caller.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/mcp/setup/clients.hpp>
#include <rerud/mcp/setup/error.hpp>
#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/views/service_results.hpp>

namespace rure::app::services::integrations {

using McpSetup = ::rerud::mcp::setup::McpSetup;
using McpSetupError = ::rerud::mcp::setup::McpSetupError;
template <class T>
using SetupResult = ::rerud::mcp::setup::SetupResult<T>;

// The build-variant guard: nothing to go on, or the refusal text.
using Guard = std::function<std::optional<std::string>(std::string_view operation)>;
// The UI text template of a key in a language ("de" or "en").
using TextLookup = std::function<std::string(std::string_view language, std::string_view key)>;

inline constexpr std::string_view kMcpSetupOperation = "MCP setup";
inline constexpr std::string_view kCommandsLogTarget = "rure_app::commands::integrations";
inline constexpr std::string_view kServicesLogTarget = "rure_app::services::integrations";

// The rerud-mcp in the running program's folder, when that is a regular file (links followed).
std::optional<std::filesystem::path> source_runtime_path();
// For tests that stand for an installed app: the folder searched for the shipped program
// instead of the running program's, and a shorter wait for the runtime locks than 10 s.
// Empty members (the default) restore the program's own behaviour.
struct SetupOverrides {
    std::optional<std::filesystem::path> program_folder;
    std::optional<std::chrono::nanoseconds> runtime_lock_wait;
};
void set_setup_overrides(SetupOverrides overrides);

// The context of one MCP operation: the guard's "MCP setup", the environment (none:
// HomeUnavailable), the located container (absent when it cannot be located), the shipped
// program and the version "1.8.1".
SetupResult<McpSetup> mcp_setup(const Guard& guard);

// The MCP pane's status: the runtime copy prepared when a program ships (a failure logged as
// "MCP runtime not prepared: {}"), its path when it is a regular file, the six clients.
ipc::McpStatus mcp_status(const McpSetup& setup);

// The user's text of a setup error: the pane's own texts for a malformed client file and a
// build without the server program, the display text otherwise, an `Io` error's own message
// (for a refusal, the refusal text).
std::string mcp_error_text(std::string_view language, const TextLookup& texts, const McpSetupError& error);

// The client as the web UI names it, and back.
::rerud::mcp::setup::McpClient setup_client(ipc::McpClient client) noexcept;
ipc::McpClient wire_client(::rerud::mcp::setup::McpClient client) noexcept;

// The container's runtime copy brought to the shipped version (at most the setup's lock wait
// per lock); logs "MCP runtime for the agent hooks" with the outcome. Returns its path.
SetupResult<std::filesystem::path> agent_hooks_runtime(const McpSetup& setup, const Guard& guard);

// The runtime the status line calls: `agent_hooks_runtime`, else (logged as "status line
// runtime not installed: {}") the copy already in the container when it is a regular file.
// None without a setup.
std::optional<std::filesystem::path> statusline_runtime(const std::optional<McpSetup>& setup, const Guard& guard);

}  // namespace rure::app::services::integrations
