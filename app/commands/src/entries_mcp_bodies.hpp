// The entries of the MCP pane's commands; the table in table.cpp points at them.
#pragma once

namespace rure::app::commands {
class Call;
}

namespace rure::app::commands::entries {

void mcp_status(Call& call);
void install_mcp(Call& call);
void uninstall_mcp(Call& call);

}  // namespace rure::app::commands::entries
