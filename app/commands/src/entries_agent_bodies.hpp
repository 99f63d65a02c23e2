// The entries of the AI coding tool commands of the settings; the table in table.cpp points at them.
#pragma once

namespace rure::app::commands {
class Call;
}

namespace rure::app::commands::entries {

void agent_tools_status(Call& call);
void set_agent_tool_enabled(Call& call);

}  // namespace rure::app::commands::entries
