// The entries of the MCP pane's commands: the bodies wait on the runtime folder's locks and
// read and write the clients' files, so each runs on the blocking pool. The state is the
// registered one, if any (the commands take the application).
#include <rure/app/commands/blocking.hpp>
#include <rure/app/commands/mcp_bodies.hpp>

#include "entries_mcp_bodies.hpp"
#include "frame.hpp"

namespace rure::app::commands::entries {

void mcp_status(Call& call) {
    run_blocking(
        call.host().current_state(), [](const StatePtr& state) { return integrations::mcp_status(state); },
        answer_later<ipc::McpStatus>(call));
}

void install_mcp(Call& call) {
    const auto client = call.arg<ipc::McpClient>(0);
    run_blocking(
        call.host().current_state(),
        [client](const StatePtr& state) { return integrations::install_mcp(state, client); },
        answer_later<void>(call));
}

void uninstall_mcp(Call& call) {
    const auto client = call.arg<ipc::McpClient>(0);
    run_blocking(
        call.host().current_state(),
        [client](const StatePtr& state) { return integrations::uninstall_mcp(state, client); },
        answer_later<void>(call));
}

}  // namespace rure::app::commands::entries
