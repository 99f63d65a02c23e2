// The entry of the rerud-mcp program: the first argument picks the version flag, a sub-command
// or (anything else, or nothing) the MCP server on standard input and output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rerud::mcp::program {

// A log filter: a default level and per-target levels ("warn", "info,rerud_graph=debug").
struct LogFilter {
    std::string default_level = "warn";
    std::vector<std::pair<std::string, std::string>> targets;  // target prefix, level
};

// None for a text that is no valid filter (an unknown level, an empty directive).
std::optional<LogFilter> parse_log_filter(std::string_view text);
// Installs the filter from RERUD_MCP_LOG ("warn" when unset or invalid) with standard error as sink.
void install_logging();

// Runs the program and gives its exit status.
int run(int argc, char** argv);

}  // namespace rerud::mcp::program
