// The agent tracking's own file helpers and what the settings' integration services call on
// top of the AI tool library (rerud::ai: hook registration, status line, the atomic writer).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/ai/statusline.hpp>
#include <rerud/ai/tool_config.hpp>
#include <rure/core/calc/l10n.hpp>

namespace rure::agents::tools {

// The branch the folder's git checkout is on, read from its files (git never runs): nothing
// for a relative path or one holding a NUL, no checkout, a detached HEAD, or a branch name that
// is longer than 100 characters or holds white space or control characters.
std::optional<std::string> git_branch(std::string_view folder);

// A session id that may name a file in its folder: not empty, not "." or "..", and without
// NUL, "/" or "\".
bool is_safe_file_name(std::string_view name);

// The UI message for a malformed configuration ("settings.agentTools.error.malformedConfig"
// with the file path); nothing for an I/O error, whose own text is shown instead.
std::optional<core::calc::l10n::L10nMessage> malformed_config_error(const ::rerud::ai::ToolConfigError& error);

// Points Claude Code's status line at `runtime` (rerud-mcp); the container goes into the
// command only when it is not the default one.
::rerud::ai::ToolResult<void> install_statusline(const std::filesystem::path& claude_config_dir,
                                               const std::filesystem::path& runtime,
                                               const std::optional<std::filesystem::path>& container);

}  // namespace rure::agents::tools
