// The six AI clients the suite's MCP server is registered with, where each keeps its
// configuration, whether the user has it, and the context every setup operation gets.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/mcp/setup/host_env.hpp>

namespace rerud::mcp::setup {

// Always listed and processed in this order.
enum class McpClient : std::uint8_t { claudeDesktop, claudeCode, cursor, codex, vscode, windsurf };

inline constexpr std::array<McpClient, 6> kAllClients = {McpClient::claudeDesktop, McpClient::claudeCode,
                                                         McpClient::cursor,        McpClient::codex,
                                                         McpClient::vscode,        McpClient::windsurf};

// "Claude Desktop", "Claude Code", "Cursor", "Codex", "VS Code", "Windsurf".
std::string_view display_name(McpClient client) noexcept;
// The web UI's name of the value: "claudeDesktop", "claudeCode", "cursor", "codex", "vscode", "windsurf".
std::string_view wire_name(McpClient client) noexcept;
std::optional<McpClient> parse_wire_name(std::string_view text) noexcept;

// The version of rerud-mcp this build ships.
inline constexpr const char* kShippedRuntimeVersion = "1.8.1";
// How long an install tries for each of the runtime folder's locks.
inline constexpr std::chrono::seconds kRuntimeLockWait{10};

// The context of one setup operation, built by the app's integration services.
struct McpSetup {
    HostEnv env;
    std::string runtime_version = kShippedRuntimeVersion;
    std::optional<std::filesystem::path> container_dir;    // absent when the container cannot be located
    std::optional<std::filesystem::path> shipped_runtime;  // absent when the build carries none
    // The wait for each runtime lock when preparing the runtime; callers keep the default.
    std::chrono::nanoseconds runtime_lock_wait = kRuntimeLockWait;
};

// The client's configuration file; pure path arithmetic.
std::filesystem::path config_path(const HostEnv& env, McpClient client);
// Whether the user has the client: its file exists, its folder exists, or (all but Claude
// Desktop) its program is on the search path. Metadata errors count as "does not exist".
bool is_available(const HostEnv& env, McpClient client);
// Whether a regular file named `name` with an execute bit lies in a folder of `path`; an empty
// piece of the search path stands for the working folder.
bool program_on_path(const std::optional<std::string>& path, std::string_view name);

}  // namespace rerud::mcp::setup
