// The MCP pane's commands: registering the suite's MCP server (the rerud-mcp that ships beside
// the program, copied into the suite container's "runtime" folder) with one AI client,
// removing it again, and the pane's status. They take the application, not the state: the
// state, when it is registered, only gives the UI language of the failure texts ("en" before).
// Each asks the build-variant guard with its own name first and refuses in a test build.
#pragma once

#include <rure/app/commands/conventions.hpp>
#include <rure/app/commands/install.hpp>
#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/views/service_results.hpp>

namespace rure::app::commands::integrations {

// The runtime copy prepared when a program ships (a failure is logged, the status still
// answers), its path, and the six clients in their fixed order.
BodyResult<ipc::McpStatus> mcp_status(const StatePtr& state);

// Installs the runtime copy and writes the client's "rerud" entry (dropping the old "riri");
// a failure after the setup context is logged as "MCP install for {} failed: {}".
BodyResult<void> install_mcp(const StatePtr& state, ipc::McpClient client);

// Removes the client's "rerud" entry and logs "MCP entry for {} removed: {}" (true or false);
// removing nothing is no failure.
BodyResult<void> uninstall_mcp(const StatePtr& state, ipc::McpClient client);

}  // namespace rure::app::commands::integrations
