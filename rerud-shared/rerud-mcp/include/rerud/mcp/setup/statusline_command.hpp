// The Claude Code status-line command that runs the installed rerud-mcp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rerud::mcp::setup {

// "<runtime> statusline --chain <statusline file>", each path quoted only when it needs it;
// with a container "RERUD_CONTAINER_DIR='<container>' " in front (always quoted). With the
// Windows flag every backslash of the three paths becomes "/".
std::string statusline_command(std::string_view runtime, std::string_view statusline_file,
                               const std::optional<std::string>& container, bool windows);

}  // namespace rerud::mcp::setup
