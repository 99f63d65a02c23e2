// The event-file watcher: at every poll it reads, from each event file in "ai-sessions", only
// the complete lines appended since the last poll, and remembers per file how many bytes it has
// consumed in ".offsets.json", so a restart neither loses nor repeats lines. Files whose size
// equals their offset are not even opened. An offset belongs to the file it was read from: another
// file put in its place under the same name is read from its start. A file with several names in
// the folder (a hard link, a link to it) is read once, and each of its names keeps its offset.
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

// Which file a name stood for: its inode number and, where the file system keeps one, its birth
// time. ext4 gives a file written right after a deletion the inode just freed, so only the birth
// time tells the two apart. The device is left out: btrfs subvolumes, NFS and mapped volumes get
// their numbers at mount, and a new number after a boot would have every file read again.
struct FileIdentity {
    std::uint64_t inode = 0;
    std::optional<std::uint64_t> born_ns;  // nanoseconds since 1970
    bool operator==(const FileIdentity&) const = default;
    // Another file when the inodes differ, or when both birth times are known and differ.
    bool same_file(const FileIdentity& other) const noexcept;
};

struct ReadOffset {
    std::uint64_t consumed = 0;  // bytes
    std::optional<FileIdentity> file;  // absent in offsets saved before files were told apart
    bool operator==(const ReadOffset&) const = default;
};

// Event-file name → how far which file was read, in byte order of the names.
using OffsetMap = std::map<std::string, ReadOffset>;

inline constexpr std::string_view kOffsetsFile = ".offsets.json";

// The offsets of a file's text: one object of non-negative integers (a later repeated key
// wins); nothing for anything else. "<name>/inode" and "<name>/born" give the file of the offset
// "<name>" (a "/" is in no file name); other keys with a "/" and a file without its offset are
// passed over.
std::optional<OffsetMap> decode_offsets(std::string_view text);
// Compact, keys in byte order, every value a number, so that a watcher which knows only
// offsets reads it too (and drops the keys with a "/" as names of no file):
// {"claude-s1.jsonl":1234,"claude-s1.jsonl/born":1741082400000000000,"claude-s1.jsonl/inode":77}.
std::string encode_offsets(const OffsetMap& offsets);

// A regular file (links followed) of the folder named "<anything>.jsonl", with its size. A name
// whose file could not be examined at this listing (a network folder's I/O error, a link loop)
// is listed unexamined: its file is not read, but it is still there, so its offset stays.
struct EventFile {
    std::string name;
    std::uint64_t size = 0;
    FileIdentity file;
    std::uint64_t device = 0;  // with the inode, tells the names of one file apart in a listing
    bool examined = true;
};
// The folder's event files sorted by name; nothing when the folder cannot be listed (also when
// its listing breaks off).
std::optional<std::vector<EventFile>> list_event_files(const std::filesystem::path& folder);
// The non-empty lines of the consumed bytes (which end in a line feed), as UTF-8 text.
std::vector<std::string> split_event_lines(std::string_view consumed);

class Watcher {
public:
    Watcher(std::filesystem::path sessions_folder, std::filesystem::path offsets_file);

    // The events appended since the previous poll, ordered by time across files and by line
    // within a file. Never fails: a failure shows as fewer or no events.
    std::vector<AgentSessionEvent> poll();

    // Gives the events of the last poll from position `handled` on back to the files: each file
    // with such an event is read again, at the next poll or after a restart, from the end of its
    // last line whose events all came before `handled`, and the offsets file says so. A line
    // holding two events (one glued to a cut one) of which only the first was handled is read
    // again whole.
    void unread_from(std::size_t handled);

    const OffsetMap& offsets() const noexcept { return offsets_; }
    const std::filesystem::path& sessions_folder() const noexcept { return sessions_folder_; }

private:
    std::vector<AgentSessionEvent> read_new_events();
    void save_offsets();

    // What the last poll read of a file: under which names, from where and from which file.
    struct LastRead {
        std::vector<std::string> names;
        std::uint64_t from = 0;
        FileIdentity file;
    };
    // Where an event of the last poll came from: its read, the file's byte count up to and
    // including its line feed, and whether it is the last event of its line.
    struct EventMark {
        std::size_t read = 0;
        std::uint64_t line_end = 0;
        bool ends_line = true;
    };

    std::filesystem::path sessions_folder_;
    std::filesystem::path offsets_file_;
    OffsetMap offsets_;
    bool loaded_ = false;
    std::vector<LastRead> last_reads_;
    std::vector<EventMark> last_events_;  // in the order the last poll returned its events
};

}  // namespace rure::agents::watcher
