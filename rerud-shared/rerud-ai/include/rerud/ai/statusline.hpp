// Claude Code's status line pointed at rerud-mcp: the app's "statusLine" entry in Claude
// Code's "settings.json", with the user's previous value kept in "rure-statusline.json" next
// to it and put back on removal. The command itself is built by the MCP setup library
// (rerud::mcp::setup::statusline_command).
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include <rerud/ai/tool_config.hpp>

namespace rerud::ai {

inline constexpr std::string_view kStatuslineFile = "rure-statusline.json";

// The file that keeps the previous status line, in Claude Code's configuration folder.
std::filesystem::path statusline_file(const std::filesystem::path& claude_config_dir);
// An object whose "command" is a string naming "rure-statusline.json".
bool statusline_belongs_to_app(const nlohmann::json& value);

// Sets the app's "statusLine" (type "command", the command, and the previous "padding"),
// remembering the previous value unless the app's is already in place with its file.
ToolResult<void> install_statusline(const std::filesystem::path& claude_config_dir, std::string_view command);
// Puts the previous "statusLine" back (or deletes it) when the app's is in place, then deletes
// "rure-statusline.json". A memory file that cannot be read back (not a JSON object with
// "original", or not readable) leaves both files as they are: MalformedConfig naming it, or Io.
ToolResult<void> remove_statusline(const std::filesystem::path& claude_config_dir);

}  // namespace rerud::ai
