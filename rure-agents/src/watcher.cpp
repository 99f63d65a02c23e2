#include <rure/agents/watcher.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <limits>
#include <tuple>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include <rerud/ai/atomic_file.hpp>
#include <rerud/base/fd_io.hpp>
#include <rerud/base/log.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/text.hpp>

#include "strict_json.hpp"

namespace rure::agents::watcher {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kEventExtension = "jsonl";

// The text after the last "." of the name; a name that begins with its only "." has none.
std::string_view extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// The keys beside a name's offset that tell which file it was read from.
constexpr std::string_view kInodeKey = "/inode";
constexpr std::string_view kBornKey = "/born";

constexpr unsigned kExamined = STATX_TYPE | STATX_SIZE | STATX_INO | STATX_BTIME;

FileIdentity identity_of(const struct statx& st) {
    FileIdentity file{st.stx_ino, std::nullopt};
    constexpr std::uint64_t kNanos = 1'000'000'000;
    const auto seconds = static_cast<std::uint64_t>(st.stx_btime.tv_sec);
    if ((st.stx_mask & STATX_BTIME) != 0 && st.stx_btime.tv_sec >= 0 &&
        seconds <= (std::numeric_limits<std::uint64_t>::max() - st.stx_btime.tv_nsec) / kNanos) {
        file.born_ns = seconds * kNanos + st.stx_btime.tv_nsec;
    }
    return file;
}

// Reads the file from `offset` to its end. `file` is the file the offset belongs to; another one
// put in its place since, and a file now shorter than the offset, are read from their start (and
// `offset` becomes 0). `file` becomes the file that was read.
std::optional<std::string> read_from(const fs::path& path, std::uint64_t& offset, FileIdentity& file) {
    // The listing saw a regular file; one put in its place since then is not waited for.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct statx st {};
    const bool examined = ::statx(fd, "", AT_EMPTY_PATH, kExamined, &st) == 0;
    if (examined && !S_ISREG(st.stx_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    if (examined) {
        const FileIdentity opened = identity_of(st);
        if (!opened.same_file(file) || st.stx_size < offset) offset = 0;
        file = opened;
    }
    std::optional<std::string> out;
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0) {
        if (auto bytes = rerud::ai::read_to_end(fd)) out = std::move(*bytes);
    }
    ::close(fd);
    return out;
}

constexpr std::string_view kJsonWhitespace = " \t\r\n";

// Where the whole line glued to a cut one may begin: at the last "{" before `before` that a key
// follows; npos when no such brace follows `from`. Inside a text a quote is escaped, so only a
// text's closing quote can stand right after a brace that is no object's (a folder named "{").
std::size_t last_object_start(std::string_view line, std::size_t from, std::size_t before) {
    if (before <= from + 1) return std::string_view::npos;
    for (std::size_t at = line.rfind('{', before - 1); at != std::string_view::npos && at > from;
         at = line.rfind('{', at - 1)) {
        const std::size_t next = line.find_first_not_of(kJsonWhitespace, at + 1);
        if (next != std::string_view::npos && line[next] == '"') return at;
    }
    return std::string_view::npos;
}

// A writer's line has seven texts, each ending in at most one such brace, before the brace that
// opens it.
constexpr int kGlueCandidates = 8;

// What a crash leaves of lines that never reached the disk: zeros, with the file's size.
constexpr std::string_view kCrashZeros{"\0", 1};

// The events of one line. The writers append each line with one write; a write cut short (a
// full disk) leaves the start of a line without its line feed, a crash zeros in place of lines,
// and the next hook's whole line lands right after them. Past the zeros such a line starts with
// an object; the whole line at its end still counts, and the cut start only when it is a whole
// event itself (only its line feed was lost).
std::vector<AgentSessionEvent> events_of_line(std::string_view line) {
    std::vector<AgentSessionEvent> events;
    if (auto event = AgentSessionEvent::from_line(line)) {
        events.push_back(std::move(*event));
        return events;
    }
    const std::size_t zeros = std::min(line.find_first_not_of(kCrashZeros), line.size());
    if (zeros > 0) return events_of_line(line.substr(zeros));
    const std::size_t first = line.find_first_not_of(kJsonWhitespace);
    if (first == std::string_view::npos || line[first] != '{') return events;
    std::size_t glued = line.size();
    for (int tried = 0; tried < kGlueCandidates; ++tried) {
        glued = last_object_start(line, first, glued);
        if (glued == std::string_view::npos) return events;
        auto whole = AgentSessionEvent::from_line(line.substr(glued));
        if (!whole) continue;
        if (auto cut = AgentSessionEvent::from_line(line.substr(0, glued))) events.push_back(std::move(*cut));
        events.push_back(std::move(*whole));
        return events;
    }
    return events;
}

}  // namespace

bool FileIdentity::same_file(const FileIdentity& other) const noexcept {
    return inode == other.inode && (!born_ns || !other.born_ns || *born_ns == *other.born_ns);
}

std::optional<OffsetMap> decode_offsets(std::string_view text) {
    auto doc = detail::parse_strict_document(text, {});
    if (!doc || !doc->value.is_object()) return std::nullopt;
    OffsetMap offsets;
    std::map<std::string, std::uint64_t> inodes;
    std::map<std::string, std::uint64_t> births;
    for (const auto& [key, value] : doc->value.items()) {
        if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
            return std::nullopt;
        }
        const auto number = value.get<std::uint64_t>();
        const std::string_view name = key;
        const auto slash = name.find('/');
        if (slash == std::string_view::npos) {
            offsets[key].consumed = number;
        } else if (name.substr(slash) == kInodeKey) {
            inodes[std::string(name.substr(0, slash))] = number;
        } else if (name.substr(slash) == kBornKey) {
            births[std::string(name.substr(0, slash))] = number;
        }
    }
    for (auto& [name, offset] : offsets) {
        const auto inode = inodes.find(name);
        if (inode == inodes.end()) continue;
        offset.file = FileIdentity{inode->second, std::nullopt};
        if (const auto born = births.find(name); born != births.end()) offset.file->born_ns = born->second;
    }
    return offsets;
}

namespace {

// A name as a key of the offsets file: a JSON text escaped as the JSON library escapes it,
// without its closing quote, so that the keys of its file can follow it.
std::string key_head(const std::string& name) {
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
    if (plain) return '"' + name;
    std::string quoted = json(name).dump(-1, ' ', false, json::error_handler_t::replace);
    quoted.pop_back();
    return quoted;
}

// Whether `name` sorts before the keys of `before`'s file ("<before>/born", "<before>/inode"),
// given that it sorts after `before` itself: when it begins with `before` and goes on with a
// byte below "/" (such as "a.jsonl.jsonl" after "a.jsonl").
bool sorts_among_keys_of(std::string_view name, std::string_view before) {
    return name.size() > before.size() && name.starts_with(before) &&
           static_cast<unsigned char>(name[before.size()]) < '/';
}

}  // namespace

std::string encode_offsets(const OffsetMap& offsets) {
    std::string out = "{";
    const auto member = [&out](std::string_view head, std::string_view suffix, std::uint64_t value) {
        if (out.size() > 1) out += ',';
        out.append(head).append(suffix).append("\":");
        char digits[std::numeric_limits<std::uint64_t>::digits10 + 1];
        out.append(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
    };
    // The names whose file's keys are still to come, each sorting among the keys of the one
    // before it in the list.
    struct Waiting {
        std::string_view name;
        std::string head;
        FileIdentity file;
    };
    std::vector<Waiting> waiting;
    const auto file_keys = [&] {
        const Waiting& last = waiting.back();
        if (last.file.born_ns) member(last.head, kBornKey, *last.file.born_ns);
        member(last.head, kInodeKey, last.file.inode);
        waiting.pop_back();
    };
    // The names come in byte order; a name's file keys follow it once the names that sort
    // among them are written.
    for (const auto& [name, offset] : offsets) {
        while (!waiting.empty() && !sorts_among_keys_of(name, waiting.back().name)) file_keys();
        std::string head = key_head(name);
        member(head, {}, offset.consumed);
        if (offset.file) waiting.push_back(Waiting{name, std::move(head), *offset.file});
    }
    while (!waiting.empty()) file_keys();
    return out + '}';
}

std::optional<std::vector<EventFile>> list_event_files(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    const int dir_fd = ::dirfd(dir);
    std::vector<EventFile> files;
    int listing_error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            listing_error = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (extension_of(name) != kEventExtension || !rerud::graph::text::is_valid_utf8(name)) continue;
        struct statx st {};
        if (::statx(dir_fd, entry->d_name, 0, kExamined, &st) != 0) {
            // Gone since the listing, or a link to nothing: not there. Anything else hides a
            // file that is still there.
            if (errno != ENOENT && errno != ENOTDIR) files.push_back(EventFile{std::string(name), 0, {}, 0, false});
            continue;
        }
        if (!S_ISREG(st.stx_mode)) continue;
        files.push_back(EventFile{std::string(name), st.stx_size, identity_of(st),
                                  (std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor, true});
    }
    ::closedir(dir);
    // A listing that broke off would pass the rest of the folder for deleted.
    if (listing_error != 0) return std::nullopt;
    std::sort(files.begin(), files.end(), [](const EventFile& a, const EventFile& b) { return a.name < b.name; });
    return files;
}

namespace {

// A file of a listing, whichever of its names: device, inode and birth time.
using FileKey = std::tuple<std::uint64_t, std::uint64_t, std::optional<std::uint64_t>>;

FileKey key_of(const EventFile& file) { return FileKey{file.device, file.file.inode, file.file.born_ns}; }

struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const noexcept {
        const auto& [device, inode, born] = key;
        std::size_t h = std::hash<std::uint64_t>{}(inode);
        h = h * 31 + std::hash<std::uint64_t>{}(device);
        return h * 31 + std::hash<std::optional<std::uint64_t>>{}(born);
    }
};

// The non-empty lines of the consumed bytes, each with the count of bytes up to and including
// its line feed.
std::vector<std::pair<std::string, std::size_t>> event_lines_with_ends(std::string_view consumed) {
    std::vector<std::pair<std::string, std::size_t>> lines;
    if (!consumed.empty() && consumed.back() == '\n') consumed.remove_suffix(1);
    std::size_t start = 0;
    while (start <= consumed.size()) {
        std::size_t end = consumed.find('\n', start);
        if (end == std::string_view::npos) end = consumed.size();
        if (end > start) lines.emplace_back(rerud::graph::text::to_utf8_lossy(consumed.substr(start, end - start)), end + 1);
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::vector<std::string> split_event_lines(std::string_view consumed) {
    std::vector<std::string> lines;
    for (auto& [line, end] : event_lines_with_ends(consumed)) lines.push_back(std::move(line));
    return lines;
}

Watcher::Watcher(fs::path sessions_folder, fs::path offsets_file)
    : sessions_folder_(std::move(sessions_folder)), offsets_file_(std::move(offsets_file)) {}

std::vector<AgentSessionEvent> Watcher::poll() {
    if (!loaded_) {
        loaded_ = true;
        // Event files tell when the user worked on what: the folder is the user's alone, also
        // when another writer created it with looser permissions.
        (void)rerud::graph::container_io::create_private_dirs(sessions_folder_);
        rerud::graph::RerudContainer::tighten(sessions_folder_);
        // Read without waiting: a FIFO in the offsets file's place counts as unreadable.
        if (std::string bytes; rerud::base::fd_io::read_regular_file(offsets_file_.c_str(), bytes) == 0) {
            offsets_ = decode_offsets(bytes).value_or(OffsetMap{});
        }
    }
    last_reads_.clear();
    last_events_.clear();
    return read_new_events();
}

void Watcher::unread_from(std::size_t handled) {
    std::vector<bool> cut(last_reads_.size(), false);
    std::vector<std::optional<std::uint64_t>> reached(last_reads_.size());
    for (std::size_t i = 0; i < last_events_.size(); ++i) {
        const EventMark& mark = last_events_[i];
        if (i >= handled) {
            cut[mark.read] = true;
        } else if (mark.ends_line) {
            reached[mark.read] = std::max(reached[mark.read].value_or(0), mark.line_end);
        }
    }
    bool changed = false;
    for (std::size_t r = 0; r < last_reads_.size(); ++r) {
        if (!cut[r]) continue;
        const LastRead& read = last_reads_[r];
        const ReadOffset back{reached[r].value_or(read.from), read.file};
        for (const std::string& name : read.names) {
            if (auto it = offsets_.find(name); it != offsets_.end() && it->second != back) {
                it->second = back;
                changed = true;
            }
        }
    }
    if (changed) save_offsets();
    last_reads_.clear();
    last_events_.clear();
}

std::vector<AgentSessionEvent> Watcher::read_new_events() {
    const auto files = list_event_files(sessions_folder_);
    if (!files) return {};

    // A file that was deleted or moved away loses its offset (both lists are in name order).
    bool changed = false;
    auto listed = files->begin();
    for (auto it = offsets_.begin(); it != offsets_.end();) {
        while (listed != files->end() && listed->name < it->first) ++listed;
        if (listed != files->end() && listed->name == it->first) {
            ++it;
        } else {
            it = offsets_.erase(it);
            changed = true;
        }
    }

    // What this poll knows of each file (one entry for all its names): where it stands, the
    // furthest any of its names was read in it; whether its first name was handled, and what
    // that reached and read.
    struct FileState {
        std::uint64_t start_at = 0;
        bool handled = false;
        std::optional<ReadOffset> reached;
        std::optional<std::size_t> read;  // its place in last_reads_
    };
    std::unordered_map<FileKey, FileState, FileKeyHash> states;
    states.reserve(files->size());

    // The offset of each listed name, found by walking the map along the listing (both are in
    // name order); `known` is the name's entry or the one after it.
    const auto offset_of = [this](OffsetMap::iterator& known, const std::string& name) {
        while (known != offsets_.end() && known->first < name) ++known;
        return known != offsets_.end() && known->first == name;
    };

    auto known = offsets_.begin();
    for (const EventFile& file : *files) {
        if (!file.examined || !offset_of(known, file.name)) continue;
        // Another file in the place of the one read so far, or a file now shorter than its
        // offset, is read from its start. An offset saved without its file counts for the file found.
        const ReadOffset& was = known->second;
        if ((was.file && !was.file->same_file(file.file)) || file.size < was.consumed) continue;
        std::uint64_t& at = states[key_of(file)].start_at;
        at = std::max(at, was.consumed);
    }

    // A file is read through the first of its names; the others take the offset it reached.
    const auto keep = [&](OffsetMap::iterator& at, bool is_known, const std::string& name, const ReadOffset& now) {
        if (!is_known) {
            at = offsets_.emplace_hint(at, name, now);
        } else if (at->second == now) {
            return;
        } else {
            at->second = now;
        }
        changed = true;
    };

    // Each event with its order key and where its line ends.
    std::vector<std::tuple<UtcDateTime, AgentSessionEvent, EventMark>> collected;
    known = offsets_.begin();
    for (const EventFile& file : *files) {
        if (!file.examined) continue;
        const bool is_known = offset_of(known, file.name);
        FileState& state = states[key_of(file)];
        if (state.handled) {
            if (state.reached) keep(known, is_known, file.name, *state.reached);
            if (state.read) last_reads_[*state.read].names.push_back(file.name);
            continue;
        }
        state.handled = true;
        std::uint64_t offset = state.start_at;
        // Nothing new: not even opened.
        if (file.size == offset && (is_known || offset > 0)) {
            state.reached = ReadOffset{offset, file.file};
            keep(known, is_known, file.name, *state.reached);
            continue;
        }
        FileIdentity read = file.file;
        const auto bytes = read_from(sessions_folder_ / file.name, offset, read);
        if (!bytes || bytes->empty()) continue;
        const std::size_t last_line_feed = bytes->rfind('\n');
        const std::size_t consumed = last_line_feed == std::string::npos ? 0 : last_line_feed + 1;
        state.reached = ReadOffset{offset + consumed, read};
        keep(known, is_known, file.name, *state.reached);
        const std::size_t read_at = last_reads_.size();
        last_reads_.push_back(LastRead{{file.name}, offset, read});
        state.read = read_at;

        UtcDateTime order_key = UtcDateTime::min();
        for (auto& [line, end] : event_lines_with_ends(std::string_view(*bytes).substr(0, consumed))) {
            std::vector<AgentSessionEvent> line_events = events_of_line(line);
            for (std::size_t n = 0; n < line_events.size(); ++n) {
                order_key = std::max(order_key, line_events[n].timestamp);
                collected.emplace_back(order_key, std::move(line_events[n]),
                                       EventMark{read_at, offset + end, n + 1 == line_events.size()});
            }
        }
    }

    if (changed) save_offsets();

    std::stable_sort(collected.begin(), collected.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    std::vector<AgentSessionEvent> events;
    events.reserve(collected.size());
    last_events_.reserve(collected.size());
    for (auto& [key, event, mark] : collected) {
        events.push_back(std::move(event));
        last_events_.push_back(mark);
    }
    return events;
}

void Watcher::save_offsets() {
    (void)rerud::graph::container_io::create_private_dirs(offsets_file_.parent_path());
    if (auto written = rerud::ai::write_file_atomically(offsets_file_, encode_offsets(offsets_), false); !written) {
        rerud::base::log::get("rure_agents::watcher")->debug("agent offsets not saved: {}", written.error().to_string());
    }
}

}  // namespace rure::agents::watcher
