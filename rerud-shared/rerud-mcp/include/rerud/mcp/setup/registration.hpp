// Registering the suite's MCP server with the AI clients: preparing the installed runtime
// (and repairing entries that still point at an old copy the suite manages), writing and
// removing one client's entry, and the per-client status list.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/mcp/setup/clients.hpp>
#include <rerud/mcp/setup/error.hpp>
#include <rerud/mcp/setup/installer.hpp>

namespace rerud::mcp::setup {

inline constexpr const char* kServerName = "rerud";
inline constexpr const char* kContainerVariable = "RERUD_CONTAINER_DIR";

// The suite's entry: the runtime program as command (invalid UTF-8 replaced), and
// RERUD_CONTAINER_DIR when the container is not the default one.
installer::McpServerEntry server_entry(const std::filesystem::path& container,
                                       const std::filesystem::path& runtime_program);

// Whether an entry's old command names a copy of the server the suite manages (the shipped
// program, the old "riri-mcp", a rerud-mcp inside a mounted AppImage) rather than one the user
// put elsewhere; never one inside the runtime folder.
bool is_managed_command(std::string_view old_command, const std::filesystem::path& shipped,
                        const std::filesystem::path& runtime_dir);

// Installs the runtime and rewrites every client's entry whose command is managed but not
// the installed runtime. Returns the runtime program path; a container folder whose name is
// not UTF-8 text is refused before anything is touched.
SetupResult<std::filesystem::path> prepare_runtime(const std::filesystem::path& container, const McpSetup& setup,
                                                   const std::filesystem::path& shipped, std::string_view version);
// prepare_runtime, then writes the entry for the client whatever its file held.
SetupResult<std::filesystem::path> register_client(const std::filesystem::path& container, const McpSetup& setup,
                                                   McpClient client, const std::filesystem::path& shipped,
                                                   std::string_view version);

struct McpClientStatus {
    McpClient client;
    std::string displayName;
    bool installed = false;
    bool available = false;
    std::string configPath;  // invalid UTF-8 replaced
};

struct McpStatus {
    std::vector<McpClientStatus> clients;  // all six, in table order
    bool bundled = false;                  // the shipped program is known
    std::optional<std::string> runtimePath;  // the installed program, when it is a regular file
};

// The status facts of the six clients, without preparing anything.
std::vector<McpClientStatus> client_statuses(const McpSetup& setup);

// The bodies of the web UI's MCP commands, with their log lines under `log_target` (the
// caller's own target; rerud_mcp::setup when it names none):
inline constexpr std::string_view kSetupLogTarget = "rerud_mcp::setup";
// install: NotBundled without a shipped program, then ContainerUnavailable without a container,
// then register_client ("MCP install for {} failed: {}" on failure);
SetupResult<void> install_for_client(const McpSetup& setup, McpClient client,
                                     std::string_view log_target = kSetupLogTarget);
// uninstall: removes "rerud" only, logs "MCP entry for {} removed: {}";
SetupResult<bool> uninstall_for_client(const McpSetup& setup, McpClient client,
                                       std::string_view log_target = kSetupLogTarget);
// status: prepares the runtime when a program is shipped ("MCP runtime not prepared: {}" on
// failure) and lists the clients anyway.
McpStatus mcp_status(const McpSetup& setup, std::string_view log_target = kSetupLogTarget);

}  // namespace rerud::mcp::setup
