// The event-file watcher: at every poll it reads, from each event file in "ai-sessions", only
// the complete lines appended since the last poll, and remembers per file how many bytes it has
// consumed in ".offsets.json", so a restart neither loses nor repeats lines. Files whose size
// equals their offset are not even opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/agents/event.hpp>

namespace rure::agents::watcher {

// Event-file name → bytes consumed, in byte order of the names.
using OffsetMap = std::map<std::string, std::uint64_t>;

inline constexpr std::string_view kOffsetsFile = ".offsets.json";

// The offsets of a file's text: one object of non-negative integers (a later repeated key
// wins); nothing for anything else.
std::optional<OffsetMap> decode_offsets(std::string_view text);
// Compact, keys in byte order: {"claude-s1.jsonl":1234}.
std::string encode_offsets(const OffsetMap& offsets);

// A regular file (links followed) of the folder named "<anything>.jsonl", with its size.
struct EventFile {
    std::string name;
    std::uint64_t size = 0;
};
// The folder's event files sorted by name; nothing when the folder cannot be listed.
std::optional<std::vector<EventFile>> list_event_files(const std::filesystem::path& folder);
// The non-empty lines of the consumed bytes (which end in a line feed), as UTF-8 text.
std::vector<std::string> split_event_lines(std::string_view consumed);

class Watcher {
public:
    Watcher(std::filesystem::path sessions_folder, std::filesystem::path offsets_file);

    // The events appended since the previous poll, ordered by time across files and by line
    // within a file. Never fails: a failure shows as fewer or no events.
    std::vector<AgentSessionEvent> poll();

    const OffsetMap& offsets() const noexcept { return offsets_; }
    const std::filesystem::path& sessions_folder() const noexcept { return sessions_folder_; }

private:
    std::vector<AgentSessionEvent> read_new_events();
    void save_offsets();

    std::filesystem::path sessions_folder_;
    std::filesystem::path offsets_file_;
    OffsetMap offsets_;
    bool loaded_ = false;
};

}  // namespace rure::agents::watcher
