// `rerud-mcp statusline`: the coding agent's status line. Prints the working time Rure tracked for
// the agent session and its project, read from the app's live status file, after the output of
// the user's previous status line command when one is chained with "--chain <file>".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/graph/time.hpp>

namespace rerud::mcp::statusline {

// A status older than this is stale and shows nothing.
inline constexpr std::chrono::seconds kFreshness{900};
// How long the previous status line command may run before it is killed.
inline constexpr std::chrono::milliseconds kPreviousCommandLimit{10'000};

// The three members of a session's live status file this command reads.
struct LiveStatus {
    std::string project;
    std::int64_t active_minutes = 0;
    rerud::graph::GraphTime updated_at{};

    // None unless the text is one JSON object holding "project" (string), "activeMinutes" (an
    // integer, no fraction) and "updatedAt" (RFC 3339), with no member given twice.
    static std::optional<LiveStatus> from_json(std::string_view text);
};

// The value of the first of "session_id", "sessionId", "thread-id", "conversation_id" that is a
// non-empty string, when the input is one JSON object; else none.
std::optional<std::string> session_id_from_input(std::string_view input);

// "⏱ 45m" or "⏱ 1:05h", then " · <project>" when the project is not empty; none when the status
// is older than `freshness` (a time in the future is fresh).
std::optional<std::string> format_live_segment(const LiveStatus& status, rerud::graph::GraphTime now,
                                               std::chrono::seconds freshness = kFreshness);

// The name of a session's status file. An id of up to kMaxNamingSessionIdBytes bytes names it
// itself, "<session id>.json"; a longer one would not fit the file system's 255 bytes (with the
// temporary name of the atomic write around it) and gives its first 128 bytes, cut between
// characters, "-" and a 128-bit FNV-1a hash of the whole id in hex.
inline constexpr std::size_t kMaxNamingSessionIdBytes = 212;
std::string status_file_name(std::string_view session_id);
// A status record holds a few hundred bytes, a few kilobytes with a long session id or project
// name: a file larger than this under a status file's name is none of the app's, and its readers
// (the status line at each refresh, the app reading the folder back) pass over it unread.
inline constexpr std::size_t kMaxStatusFileBytes = std::size_t{1} << 20;

// The segment of the session's status file (status_file_name) in the live folder; none for an id
// that is not a plain file name ([A-Za-z0-9._-], not dots only), a missing or unreadable file or
// a stale status; a file larger than kMaxStatusFileBytes is not read.
std::optional<std::string> read_live_segment(std::string_view session_id, const std::filesystem::path& live_folder,
                                             rerud::graph::GraphTime now);

// The shell command of the previous status line in the chain file's "original" member (type
// "command" or absent, command not blank), untrimmed; else none.
std::optional<std::string> previous_status_command(std::string_view chain_file_bytes);

// Runs the command with "bash -c" (or "sh -c" when bash cannot start), hands it the input on
// standard input and gives what it wrote to standard output, whatever its exit status. None when
// no shell starts or the command is still running at the limit (it is then killed).
std::optional<std::string> run_previous_status_command(const std::string& command, const std::string& input,
                                                       std::chrono::milliseconds limit = kPreviousCommandLimit);

// The previous output without its trailing line breaks, two spaces and the segment; the segment
// alone when nothing is left; the previous output unchanged when there is no segment.
std::string join_status_line(std::string_view previous, const std::optional<std::string>& segment);

// The sub-command over the arguments after "statusline": reads standard input, prints the line.
// Never fails; unreadable or invalid UTF-8 input prints nothing at all.
void run(const std::vector<std::string>& args);

}  // namespace rerud::mcp::statusline
