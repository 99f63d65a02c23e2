#include <rure/reports/fonts.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <rure/core/text.hpp>

extern char** environ;

namespace rure::reports::fonts {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> find_program(const std::string& program, const std::optional<std::string>& search_path) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) return program;
    std::string folders;
    if (search_path) folders = *search_path;
    else if (const char* path = std::getenv("PATH")) folders = path;
    else folders = "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t colon = std::min(folders.find(':', start), folders.size());
        std::string folder = folders.substr(start, colon - start);
        if (folder.empty()) folder = ".";
        std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = colon + 1;
    }
    return std::nullopt;
}

// The lines of a program's output, as the fontconfig tools print them.
std::vector<std::string> split_lines(std::string_view output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        if (end < output.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(core::text::to_valid_utf8(line));
        start = end + 1;
    }
    return lines;
}

class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) kill_and_reap();
    }

    // Waits for the exit until the deadline; false when it did not exit in time.
    bool wait_until(Clock::time_point deadline, int& status) {
        while (true) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return true;
            }
            if (done < 0 && errno != EINTR) {
                pid_ = -1;
                status = -1;
                return true;
            }
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void kill_and_reap() {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_;
};

}  // namespace

std::optional<std::vector<std::string>> command_lines(const std::string& program, std::span<const std::string> args,
                                                      const ProcessLimits& limits,
                                                      const std::optional<std::string>& search_path) {
    const auto path = find_program(program, search_path);
    if (!path) return std::nullopt;

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> argv_text;
    argv_text.reserve(args.size() + 1);
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path->c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    Child child(pid);

    const auto deadline = Clock::now() + limits.time;
    std::string output;
    bool truncated = false;
    char buffer[16384];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ::close(out[0]);
            return std::nullopt;  // the child is killed and reaped on leaving
        }
        pollfd pfd{out[0], POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::size_t room = limits.output_bytes - std::min(limits.output_bytes, output.size());
        output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        if (static_cast<std::size_t>(n) > room) truncated = true;
    }
    ::close(out[0]);

    int status = 0;
    if (!child.wait_until(deadline, status)) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    if (truncated) output.erase(output.rfind('\n') == std::string::npos ? 0 : output.rfind('\n') + 1);
    return split_lines(output);
}

std::optional<std::vector<std::string>> ProcessRunner::lines(const std::string& program,
                                                             std::span<const std::string> args) {
    return command_lines(program, args, limits_, search_path_);
}

}  // namespace rure::reports::fonts
