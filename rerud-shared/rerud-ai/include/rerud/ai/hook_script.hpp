// The hook script that AI coding tools run for their hook events. Rure writes it into each
// tool's configuration folder (mode 0755) and registers it there; rerud-mcp writes the same
// text for its per-project tracking set-up.
#pragma once

#include <string_view>

namespace rerud::ai {

inline constexpr std::string_view kHookScriptName = "rure-agent-hook.sh";

// The whole script, starting with "#!/bin/sh".
std::string_view hook_script_text() noexcept;

}  // namespace rerud::ai
