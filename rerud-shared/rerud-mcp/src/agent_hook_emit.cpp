#include "rerud/mcp/agent_hook_emit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <rerud/ai/agent_tool.hpp>
#include <rerud/base/fd_io.hpp>
#include <rerud/base/os_error.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/text.hpp>

namespace rerud::mcp {
namespace {

constexpr std::string_view kHookEmitName = "agent-hook-emit";

void hook_emit_append_u_escape(std::string& out, unsigned unit) {
    constexpr std::string_view kHex = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xfU];
}

void hook_emit_member(std::string& line, bool& first, std::string_view key, std::string_view value) {
    if (!first) line += ", ";
    first = false;
    line += hook_json_string(key);
    line += ": ";
    line += hook_json_string(value);
}

}  // namespace

std::optional<HookEmitArgs> parse_hook_emit_args(const std::vector<std::string>& args) {
    if (args.size() < 4 || args.size() > 6) return std::nullopt;
    auto text = [&](std::size_t i) { return i < args.size() ? rerud::graph::text::to_utf8_lossy(args[i]) : std::string(); };
    return HookEmitArgs{text(0), text(1), text(2), text(3), text(4), text(5)};
}

std::string hook_json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = rerud::graph::text::next_code_point(text, pos);
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\b': out += "\\b"; break;
            case U'\t': out += "\\t"; break;
            case U'\n': out += "\\n"; break;
            case U'\f': out += "\\f"; break;
            case U'\r': out += "\\r"; break;
            default:
                if (c >= 0x20 && c <= 0x7e) {
                    out += static_cast<char>(c);
                } else if (c > 0xffff) {
                    const char32_t v = c - 0x10000;
                    hook_emit_append_u_escape(out, 0xd800 + static_cast<unsigned>(v >> 10));
                    hook_emit_append_u_escape(out, 0xdc00 + static_cast<unsigned>(v & 0x3ff));
                } else {
                    hook_emit_append_u_escape(out, static_cast<unsigned>(c));
                }
        }
    }
    out += '"';
    return out;
}

std::string hook_timestamp(std::chrono::system_clock::time_point when) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf, n);
}

std::string hook_event_line(const HookEmitArgs& event, std::string_view timestamp) {
    std::string line = "{";
    bool first = true;
    hook_emit_member(line, first, "tool", event.tool);
    hook_emit_member(line, first, "sessionId", event.session);
    hook_emit_member(line, first, "cwd", event.cwd);
    if (!event.project.empty()) hook_emit_member(line, first, "project", event.project);
    if (!event.transcript.empty()) hook_emit_member(line, first, "transcriptPath", event.transcript);
    hook_emit_member(line, first, "kind", event.kind);
    hook_emit_member(line, first, "timestamp", timestamp);
    line += "}\n";
    return line;
}

std::optional<std::string> append_hook_event(const std::filesystem::path& container, const HookEmitArgs& event,
                                             std::chrono::system_clock::time_point when) {
    const std::string timestamp = hook_timestamp(when);
    const std::filesystem::path folder = container / rerud::graph::container_files::kAiSessions;
    // Only the system's text of the failure follows the sub-command's name, not "I/O error: ".
    if (auto made = rerud::graph::container_io::create_private_dirs(folder); !made) {
        return made.error().io_error().to_string();
    }
    const std::filesystem::path file = folder / rerud::ai::event_file_name(event.tool, event.session);
    const std::string line = hook_event_line(event, timestamp);
    // Opened without waiting: a FIFO under the name that nobody reads is refused at once instead
    // of holding the AI tool's hook, and one that somebody reads is not written to.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return rerud::base::os_error_text(errno);
    if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return rerud::base::os_error_text(EINVAL);
    }
    // One write of the whole line (continued only after a short write), so lines of concurrent
    // hooks on the same file stay whole.
    std::optional<std::string> failure;
    if (const int err = rerud::base::fd_io::write_all(fd, line); err != 0) failure = rerud::base::os_error_text(err);
    if (::close(fd) != 0 && !failure && errno != EINTR) failure = rerud::base::os_error_text(errno);
    return failure;
}

int agent_hook_emit_command(const std::vector<std::string>& args) {
    const auto parsed = parse_hook_emit_args(args);
    if (!parsed) {
        std::fprintf(stderr, "usage: rerud-mcp %.*s <tool> <kind> <session> <cwd> [<project> [<transcript>]]\n",
                     static_cast<int>(kHookEmitName.size()), kHookEmitName.data());
        return 2;
    }
    auto container = rerud::graph::RerudContainer::locate();
    if (!container) {
        std::fprintf(stderr, "rerud-mcp %.*s: %s\n", static_cast<int>(kHookEmitName.size()), kHookEmitName.data(),
                     container.error().to_string().c_str());
        return 1;
    }
    if (auto failed = append_hook_event(*container, *parsed, std::chrono::system_clock::now())) {
        std::fprintf(stderr, "rerud-mcp %.*s: %s\n", static_cast<int>(kHookEmitName.size()), kHookEmitName.data(),
                     failed->c_str());
        return 1;
    }
    return 0;
}

}  // namespace rerud::mcp
