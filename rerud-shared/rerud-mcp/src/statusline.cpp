#include "rerud/mcp/statusline.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include <rerud/graph/container.hpp>
#include <rerud/graph/json.hpp>
#include <rerud/graph/property_records.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/ai/atomic_file.hpp>
#include <rerud/base/fd_io.hpp>
#include <rerud/base/time_difference.hpp>
#include <rerud/mcp/prompts.hpp>

extern char** environ;

namespace rerud::mcp::statusline {
namespace {

using nlohmann::json;

// One JSON value from the text; `duplicate_member` is set when the top-level object names a
// member twice. Discarded on any syntax error.
json parse_status_json(std::string_view text, bool& duplicate_member) {
    std::vector<std::set<std::string>> open_objects;
    auto watch = [&](int, json::parse_event_t event, json& value) {
        if (event == json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == json::parse_event_t::key && open_objects.size() == 1) {
            if (!open_objects.back().insert(value.get<std::string>()).second) duplicate_member = true;
        }
        return true;
    };
    return json::parse(text.begin(), text.end(), watch, false);
}

bool is_plain_file_name(std::string_view id) {
    if (id.empty()) return false;
    bool dots_only = true;
    for (const char c : id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '.' || c == '_';
        if (!allowed) return false;
        if (c != '.') dots_only = false;
    }
    return !dots_only;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Starts "<shell> -c <command>" with standard input and output on the given pipe ends and standard
// error on the null device; the process id, or none when the shell cannot be started.
std::optional<pid_t> spawn_shell(const char* shell, const std::string& command, int stdin_fd, int stdout_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (::posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return std::nullopt;
    }
    ::posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // This process ignores SIGPIPE; the command gets the ordinary disposition back.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(shell), const_cast<char*>("-c"), const_cast<char*>(command.c_str()), nullptr};
    pid_t pid = -1;
    const int started = ::posix_spawnp(&pid, shell, &actions, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return std::nullopt;
    return pid;
}

// The whole seconds from `from` to `to`, toward zero. Two times centuries apart lie further apart
// than a 64-bit count of nanoseconds reaches; the shared difference is exact for them too.
std::int64_t whole_seconds_between(rerud::graph::GraphTime from, rerud::graph::GraphTime to) {
    return rerud::base::whole_units_between(rerud::base::from_nanos_since_epoch(from.time_since_epoch().count()),
                                            rerud::base::from_nanos_since_epoch(to.time_since_epoch().count()),
                                            std::chrono::seconds(1));
}

// The pipe ends and collected bytes the writer and reader threads own; shared so threads left
// running after a kill never outlive them.
struct PreviousCommandIo {
    std::string input;
    std::string output;
    int stdin_write = -1;
    int stdout_read = -1;
};

}  // namespace

std::optional<LiveStatus> LiveStatus::from_json(std::string_view text) {
    // The JSON library would accept a NUL byte, and what follows it, after the object.
    if (rerud::graph::json_text_has_foreign_bytes(text)) return std::nullopt;
    bool duplicate = false;
    const json value = parse_status_json(text, duplicate);
    if (value.is_discarded() || duplicate || !value.is_object()) return std::nullopt;
    const auto project = value.find("project");
    const auto minutes = value.find("activeMinutes");
    const auto updated = value.find("updatedAt");
    if (project == value.end() || minutes == value.end() || updated == value.end()) return std::nullopt;
    if (!project->is_string() || !updated->is_string()) return std::nullopt;
    LiveStatus status;
    if (minutes->is_number_integer() && !minutes->is_number_unsigned()) {
        status.active_minutes = minutes->get<std::int64_t>();
    } else if (minutes->is_number_unsigned() &&
               minutes->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        status.active_minutes = static_cast<std::int64_t>(minutes->get<std::uint64_t>());
    } else {
        return std::nullopt;
    }
    const auto when = rerud::graph::parse_rfc3339(updated->get_ref<const std::string&>());
    if (!when) return std::nullopt;
    status.project = project->get<std::string>();
    status.updated_at = *when;
    return status;
}

std::optional<std::string> session_id_from_input(std::string_view input) {
    // One JSON value with white space around it, which holds no NUL byte and no byte order mark.
    if (rerud::graph::json_text_has_foreign_bytes(input)) return std::nullopt;
    const json value = json::parse(input.begin(), input.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    for (const char* key : {"session_id", "sessionId", "thread-id", "conversation_id"}) {
        const auto found = value.find(key);
        if (found != value.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
            return found->get<std::string>();
        }
    }
    return std::nullopt;
}

std::optional<std::string> format_live_segment(const LiveStatus& status, rerud::graph::GraphTime now,
                                               std::chrono::seconds freshness) {
    if (whole_seconds_between(status.updated_at, now) > freshness.count()) return std::nullopt;
    const std::int64_t m = status.active_minutes;
    char time[64];
    if (m < 60) {
        std::snprintf(time, sizeof time, "%" PRId64 "m", m);
    } else {
        std::snprintf(time, sizeof time, "%" PRId64 ":%02" PRId64 "h", m / 60, m % 60);
    }
    std::string segment = "\u23F1 ";
    segment += time;
    if (!status.project.empty()) {
        // The agent writes the line to its terminal: a name must not carry escape sequences or
        // line breaks into it.
        segment += " \u00B7 ";
        segment += rerud::mcp::prompts::blank_controls(status.project);
    }
    return segment;
}

std::string status_file_name(std::string_view session_id) {
    if (session_id.size() <= kMaxNamingSessionIdBytes) return std::string(session_id) + ".json";
    // FNV-1a over 128 bits: the program is linked without a crypto library, and the name only
    // keeps two long ids with one beginning apart (an agent's own ids, no secret).
    __extension__ typedef unsigned __int128 Hash;
    constexpr Hash kPrime = (Hash{1} << 88) | 0x13B;
    Hash hash = (Hash{0x6c62272e07bb0142} << 64) | 0x62b821756295c58d;
    for (const char c : session_id) {
        hash ^= static_cast<unsigned char>(c);
        hash *= kPrime;
    }
    std::size_t cut = 128;
    while (cut > 0 && (static_cast<unsigned char>(session_id[cut]) & 0xC0) == 0x80) --cut;
    std::string name(session_id.substr(0, cut));
    name += '-';
    constexpr std::string_view kHexDigits = "0123456789abcdef";
    for (int shift = 124; shift >= 0; shift -= 4) name += kHexDigits[static_cast<unsigned>(hash >> shift) & 0x0F];
    name += ".json";
    return name;
}

std::optional<std::string> read_live_segment(std::string_view session_id, const std::filesystem::path& live_folder,
                                             rerud::graph::GraphTime now) {
    if (!is_plain_file_name(session_id)) return std::nullopt;
    // Read without waiting: a FIFO under the file's name gives nothing rather than holding the
    // status line until some process wrote to it.
    const auto path = live_folder / status_file_name(session_id);
    std::string bytes;
    if (rerud::base::fd_io::read_regular_file(path.c_str(), bytes, kMaxStatusFileBytes) != 0) return std::nullopt;
    const auto status = LiveStatus::from_json(bytes);
    if (!status) return std::nullopt;
    return format_live_segment(*status, now, kFreshness);
}

std::optional<std::string> previous_status_command(std::string_view chain_file_bytes) {
    // A command is run only from a file the installation reads back as one JSON object, with its
    // reader, which refuses a leading byte order mark and a NUL byte with whatever follows it.
    const auto value = rerud::graph::parse_json_object(chain_file_bytes);
    if (!value) return std::nullopt;
    const auto original = value->find("original");
    if (original == value->end() || !original->is_object()) return std::nullopt;
    if (const auto type = original->find("type"); type != original->end()) {
        if (!type->is_string() || type->get_ref<const std::string&>() != "command") return std::nullopt;
    }
    const auto command = original->find("command");
    if (command == original->end() || !command->is_string()) return std::nullopt;
    const auto& text = command->get_ref<const std::string&>();
    if (rerud::graph::text::trim_unicode(text).empty()) return std::nullopt;
    return text;
}

std::optional<std::string> run_previous_status_command(const std::string& command, const std::string& input,
                                                       std::chrono::milliseconds limit) {
    // Writing into the pipe of a command that has stopped reading is an ordinary error here.
    ::signal(SIGPIPE, SIG_IGN);
    int to_command[2];
    int from_command[2];
    if (::pipe2(to_command, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(from_command, O_CLOEXEC) != 0) {
        ::close(to_command[0]);
        ::close(to_command[1]);
        return std::nullopt;
    }
    auto pid = spawn_shell("bash", command, to_command[0], from_command[1]);
    if (!pid) pid = spawn_shell("sh", command, to_command[0], from_command[1]);
    ::close(to_command[0]);
    ::close(from_command[1]);
    auto io = std::make_shared<PreviousCommandIo>();
    io->input = input;
    io->stdin_write = to_command[1];
    io->stdout_read = from_command[0];
    if (!pid) {
        close_fd(io->stdin_write);
        close_fd(io->stdout_read);
        return std::nullopt;
    }

    std::thread writer;
    std::thread reader;
    try {
        writer = std::thread([io] {
            rerud::base::fd_io::write_all(io->stdin_write, io->input);
            close_fd(io->stdin_write);
        });
        reader = std::thread([io] {
            rerud::base::fd_io::read_to_end(io->stdout_read, io->output);
            close_fd(io->stdout_read);
        });
    } catch (const std::system_error&) {
        // Treated like a command that ran over its limit. Only the writer can have started (the
        // reader comes last); it keeps its pipe end.
        if (writer.joinable()) {
            writer.detach();
        } else {
            close_fd(io->stdin_write);
        }
        close_fd(io->stdout_read);
        ::kill(*pid, SIGKILL);
        while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {}
        return std::nullopt;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(*pid, &status, WNOHANG);
        if (done == *pid) {
            writer.join();
            reader.join();
            return std::move(io->output);
        }
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(*pid, SIGKILL);
    while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {}
    writer.detach();
    reader.detach();
    return std::nullopt;
}

std::string join_status_line(std::string_view previous, const std::optional<std::string>& segment) {
    if (!segment) return std::string(previous);
    while (!previous.empty() && (previous.back() == '\n' || previous.back() == '\r')) previous.remove_suffix(1);
    if (previous.empty()) return *segment;
    std::string line(previous);
    line += "  ";
    line += *segment;
    return line;
}

void run(const std::vector<std::string>& args) {
    ::signal(SIGPIPE, SIG_IGN);
    // The agent may hand over its end of the input pipe in non-blocking mode: an input that has
    // not arrived yet is waited for, not taken for a failed read.
    std::string input;
    if (rerud::base::fd_io::read_to_end(STDIN_FILENO, input) != 0 || !rerud::graph::text::is_valid_utf8(input)) return;

    std::optional<std::string> segment;
    if (const auto session = session_id_from_input(input)) {
        if (const auto container = rerud::graph::RerudContainer::locate()) {
            const auto live = *container / rerud::graph::container_files::kAiSessions / "_live";
            segment = read_live_segment(*session, live, std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                                            std::chrono::system_clock::now()));
        }
    }

    std::string previous;
    if (args.size() == 2 && args[0] == "--chain") {
        const auto bytes = rerud::ai::read_file_if_exists(args[1]);
        if (bytes && *bytes) {
            if (const auto command = previous_status_command(**bytes)) {
                previous = run_previous_status_command(*command, input).value_or(std::string());
            }
        }
    }
    rerud::base::fd_io::write_all(STDOUT_FILENO, join_status_line(previous, segment));
}

}  // namespace rerud::mcp::statusline
