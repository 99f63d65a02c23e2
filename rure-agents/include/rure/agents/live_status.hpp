// The status files of an AI session with a running time entry, "<session id>.json" (a bounded
// name for an id too long to name a file) in two folders: the full record in the container's
// "agent-sessions" (read back at the next start so running sessions keep their entries) and six
// keys in "ai-sessions/_live" (read by rerud-mcp's status line). Folders are 0700, files 0600,
// written through write_file_atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/ai/agent_tool.hpp>
#include <rerud/base/expected.hpp>
#include <rerud/graph/error.hpp>
#include <rure/core/time.hpp>

namespace rure::agents::coordinator {

using core::time::UtcDateTime;
using ::rerud::ai::AgentTool;

// Fields in key order, which is also the order they are written in.
struct AISessionLiveStatus {
    std::int64_t active_minutes = 0;
    std::string entry_id;
    std::optional<UtcDateTime> last_activity_at;   // restore status only
    std::string project;                           // "" when none is stored
    std::string session_id;
    std::optional<UtcDateTime> shared_release_at;  // restore status only
    UtcDateTime started_at;
    std::optional<AgentTool> tool;                 // restore status only
    UtcDateTime updated_at;

    bool operator==(const AISessionLiveStatus&) const = default;

    // One compact JSON object; absent optional fields leave no key; instants in UTC with "Z"
    // and a 3, 6 or 9 digit fraction only when there is one.
    std::string to_json() const;
    // The record of a status file (object in any key order, or the nine values as an array);
    // nothing for a repeated key, a missing required key or a value of the wrong type.
    static std::optional<AISessionLiveStatus> from_json(std::string_view text);
};

class StatusFileError {
public:
    enum class Kind { UnsafeSessionId, Io };
    static StatusFileError unsafe_session_id(std::string id);
    static StatusFileError io(::rerud::graph::IoError error);
    Kind kind() const noexcept { return kind_; }
    // "unsafe session id for a file name: {}" or the operating-system error's text.
    std::string to_string() const;

private:
    Kind kind_ = Kind::Io;
    std::string id_;
    ::rerud::graph::IoError io_;
};

std::ostream& operator<<(std::ostream& os, const StatusFileError& e);

inline constexpr std::string_view kLiveFolder = "_live";

// Writes the session's file into the folder (created 0700 when missing): "<session id>.json", or
// for an id too long to name a file a bounded name with its digest (statusline::status_file_name).
::rerud::base::expected<void, StatusFileError> write_status_file(const std::filesystem::path& folder,
                                                               const AISessionLiveStatus& status);
// Removes the session's file from the folder; never fails.
void remove_status_file(const std::optional<std::filesystem::path>& folder, std::string_view session_id);
// Every readable status file of the folder ("*.json"), sorted by session id; unreadable and
// invalid files are skipped, a missing folder gives none.
std::vector<AISessionLiveStatus> read_status_folder(const std::filesystem::path& folder);

}  // namespace rure::agents::coordinator
