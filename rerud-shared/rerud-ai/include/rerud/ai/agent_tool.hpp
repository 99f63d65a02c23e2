// The AI coding tools whose sessions are tracked, and the names of their event files.
//
// The hook script and `rerud-mcp agent-hook-emit` append one event line per hook call to the
// file "<tool>-<session>.jsonl" in the container folder "ai-sessions"; both name the file by
// the same rule, so a session id can never lead out of that folder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rerud::ai {

enum class AgentTool : std::uint8_t { claude = 0, codex = 1, antigravity = 2 };

inline constexpr std::array<AgentTool, 3> kAgentTools = {AgentTool::claude, AgentTool::codex, AgentTool::antigravity};

// "claude", "codex", "antigravity".
std::string_view agent_tool_name(AgentTool tool) noexcept;
// The tool named exactly (case matters).
std::optional<AgentTool> agent_tool_from_name(std::string_view name) noexcept;

// The folder of the event files inside the suite container.
inline constexpr std::string_view kEventFolder = "ai-sessions";
// At most this many characters of the tool and of the session id name the file.
inline constexpr std::size_t kMaxFileNamePart = 128;

// Every character that is not an ASCII letter, digit, ".", "_" or "-" becomes "_" (a
// malformed UTF-8 byte counts as one character); the result is cut to 128 characters.
std::string safe_file_name_part(std::string_view text);
// safe(tool) + "-" + safe(session) + ".jsonl".
std::string event_file_name(std::string_view tool, std::string_view session);

}  // namespace rerud::ai
