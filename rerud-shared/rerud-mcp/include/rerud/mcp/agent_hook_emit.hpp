// `rerud-mcp agent-hook-emit <tool> <kind> <session> <cwd> [<project> [<transcript>]]`: appends
// one agent session event line to "<tool>-<session>.jsonl" in the container's "ai-sessions",
// the same line and file the hook script writes itself, so the desktop app drains both alike.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rerud::mcp {

// The arguments in command-line order, each as UTF-8 text (malformed bytes become U+FFFD).
struct HookEmitArgs {
    std::string tool;
    std::string kind;
    std::string session;
    std::string cwd;
    std::string project;     // empty: no "project" member
    std::string transcript;  // empty: no "transcriptPath" member
};

// Four to six arguments (a missing fifth or sixth is empty); nothing for any other count.
std::optional<HookEmitArgs> parse_hook_emit_args(const std::vector<std::string>& args);

// A JSON string with only printable ASCII left as it is: quote, backslash and \b \t \n \f \r
// get their short escapes, every other character "\u" and four lower-case hex digits (a
// surrogate pair above U+FFFF).
std::string hook_json_string(std::string_view text);

// "%Y-%m-%dT%H:%M:%SZ" in UTC, whole seconds.
std::string hook_timestamp(std::chrono::system_clock::time_point when);

// The whole event line, line feed included: members joined by ", ", each "key": "value", in the
// order tool, sessionId, cwd, project, transcriptPath, kind, timestamp.
std::string hook_event_line(const HookEmitArgs& event, std::string_view timestamp);

// Creates "ai-sessions" in the container (0700, missing parents too) and appends the line to the
// event file (created 0600) in one write; on failure the system's text of the error ("File
// exists").
std::optional<std::string> append_hook_event(const std::filesystem::path& container, const HookEmitArgs& event,
                                             std::chrono::system_clock::time_point when);

// The sub-command over the arguments after "agent-hook-emit"; gives the exit status (0, 1 or 2).
int agent_hook_emit_command(const std::vector<std::string>& args);

}  // namespace rerud::mcp
