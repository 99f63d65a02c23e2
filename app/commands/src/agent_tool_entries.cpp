// The entries of the AI coding tool commands: each runs its body in the task that calls it.
#include <rure/app/commands/agent_tools.hpp>

#include "entries_agent_bodies.hpp"
#include "frame.hpp"

namespace rure::app::commands::entries {

void agent_tools_status(Call& call) { call.answer(agent_tools::agent_tools_status(*call.state())); }

void set_agent_tool_enabled(Call& call) {
    call.answer(agent_tools::set_agent_tool_enabled(call.state(), call.arg<ipc::AgentTool>(0), call.arg<bool>(1)));
}

}  // namespace rure::app::commands::entries
