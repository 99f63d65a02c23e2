// One hook event of an AI coding session, as a line of an event file in the container folder
// "ai-sessions": {"tool", "sessionId", "cwd", "project"?, "transcriptPath"?, "kind",
// "timestamp"}. The hook script and rerud-mcp write these lines; the watcher reads them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/ai/agent_tool.hpp>
#include <rure/core/time.hpp>

namespace rure::agents {

using core::time::UtcDateTime;
using ::rerud::ai::AgentTool;

// start: the tool opens a session; activity: any other hook event inside it; end: it closes.
enum class AgentEventKind : std::uint8_t { start = 0, activity = 1, end = 2 };

std::string_view event_kind_name(AgentEventKind kind) noexcept;

struct AgentSessionEvent {
    AgentTool tool = AgentTool::claude;
    std::string session_id;
    std::string cwd;
    std::optional<std::string> project;
    std::optional<std::string> transcript_path;
    AgentEventKind kind = AgentEventKind::activity;
    UtcDateTime timestamp;

    bool operator==(const AgentSessionEvent&) const = default;

    // The event of one line (without its line feed, valid UTF-8): exactly one JSON object, or
    // an array of the seven values in key order, surrounded only by JSON white space. Unknown
    // keys are skipped; a known key given twice, a missing required key, a tool or kind that is
    // not one of its three names, a text that is not a string or a timestamp that is not an
    // RFC 3339 date-time rejects the line.
    static std::optional<AgentSessionEvent> from_line(std::string_view line);
};

}  // namespace rure::agents
