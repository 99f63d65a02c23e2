// One AI tool run: spawn in a process group of its own below a keeper, feed standard input,
// collect the output, and kill and reap every process the tool started once it ends, on
// time-out, cancellation or an early return.
#include <rerud/ai/cli.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <rerud/base/os_error.hpp>
#include <rerud/graph/text.hpp>

#include "process_keeper.hpp"

extern char** environ;

namespace rerud::ai::cli {

namespace fs = std::filesystem;
using rerud::base::unexpected;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kPollSlice = std::chrono::milliseconds(20);

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

bool make_pipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read = Fd(fds[0]);
    p.write = Fd(fds[1]);
    return true;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Blocks SIGPIPE in this thread while the run writes to the child's input, so a tool that
// exits without reading gives EPIPE instead of ending the program.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    ~SigpipeBlock() {
        const timespec zero{0, 0};
        while (sigtimedwait(&set_, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t set_{};
    sigset_t old_{};
};

std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "PATH=", 5) == 0) continue;
        env.emplace_back(*e);
    }
    env.push_back("PATH=" + child_path());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

AiError os_error(int err) { return AiError::io_error(rerud::base::os_error_text(err)); }

int pidfd_of(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

enum class ReadOutcome { more, eof, error };

// Reads what is available; bytes beyond `cap` set `overflow` and are dropped.
ReadOutcome drain(int fd, std::string& into, std::size_t cap, bool& overflow) {
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            const std::size_t room = cap > into.size() ? cap - into.size() : 0;
            const auto got = static_cast<std::size_t>(n);
            into.append(buf, std::min(room, got));
            if (got > room) overflow = true;
            continue;
        }
        if (n == 0) return ReadOutcome::eof;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return ReadOutcome::more;
        return ReadOutcome::error;
    }
}

}  // namespace

ProcessRunner ProcessRunner::claude() {
    ProcessRunner runner;
    runner.work_folder = WorkFolder::claude_workspace;
    runner.timeout = std::chrono::seconds(120);
    return runner;
}

ProcessRunner ProcessRunner::codex() {
    ProcessRunner runner;
    runner.work_folder = WorkFolder::fresh_codex;
    runner.timeout = std::chrono::seconds(300);
    return runner;
}

AiResult<std::string> ProcessRunner::run(std::string_view program, const std::vector<std::string>& args,
                                         std::optional<std::string_view> input, const CancelToken& cancel,
                                         const std::optional<fs::path>& work_dir) const {
    std::optional<Clock::time_point> deadline;
    if (timeout) deadline = Clock::now() + *timeout;

    auto found = find_executable(program);
    if (!found) return unexpected(launch_error(program, "executable not found"));
    const Launch launch = resolve_launch(*found);

    std::optional<CodexWorkFolder> fresh;
    fs::path cwd;
    if (work_dir) {
        cwd = *work_dir;
    } else if (work_folder == WorkFolder::fixed) {
        cwd = fixed_dir;
    } else if (work_folder == WorkFolder::fresh_codex) {
        fresh.emplace(RERUD_TRY(CodexWorkFolder::create()));
        cwd = fresh->path();
    } else {
        cwd = RERUD_TRY(claude_workspace());
    }

    std::error_code ec;
    const fs::path executable = fs::absolute(launch.program, ec);
    if (ec) return unexpected(launch_error(program, ec.message()));
    std::vector<std::string> argv_text;
    argv_text.push_back(executable.string());
    argv_text.insert(argv_text.end(), launch.leading_args.begin(), launch.leading_args.end());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = child_environment();
    std::vector<char*> argv = pointers(argv_text);
    std::vector<char*> envp = pointers(env_text);

    Pipe in, out, err;
    if ((input && !make_pipe(in)) || !make_pipe(out) || !make_pipe(err)) return unexpected(os_error(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t no_signals, default_signals;
    sigemptyset(&no_signals);
    sigemptyset(&default_signals);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
        sigaddset(&default_signals, sig);
    }
    posix_spawnattr_setsigmask(&attr, &no_signals);
    posix_spawnattr_setsigdefault(&attr, &default_signals);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // A run cancelled before it starts starts nothing.
    if (cancel.cancelled()) {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        return unexpected(AiError::other(std::string(kCancelledText)));
    }
    ToolSpawn spawn{executable.c_str(), &actions, &attr, argv.data(), envp.data(),
                    {in.read.get(), out.write.get(), err.write.get()}};
    auto started = ProcessKeeper::start(spawn);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (!started) return unexpected(launch_error(program, rerud::base::os_error_text(started.error())));

    ProcessKeeper child = std::move(started).value();
    in.read.reset();
    out.write.reset();
    err.write.reset();
    Fd exit_fd(pidfd_of(child.pid()));
    set_nonblocking(out.read.get());
    set_nonblocking(err.read.get());
    if (input) set_nonblocking(in.write.get());
    SigpipeBlock sigpipe_block;

    std::string stdout_bytes, stderr_bytes;
    std::size_t written = 0;
    bool exited = false;

    for (;;) {
        if (!exited && child.exited()) {
            exited = true;
            child.stop_and_reap();
            in.write.reset();
        }
        if (exited && !out.read.open() && !err.read.open()) break;
        if (cancel.cancelled()) return unexpected(AiError::other(std::string(kCancelledText)));

        int wait_ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return unexpected(AiError::timed_out());
            wait_ms = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1 << 30));
        }
        if (!exited && !exit_fd.open()) wait_ms = wait_ms < 0 ? static_cast<int>(kPollSlice.count())
                                                              : std::min(wait_ms, static_cast<int>(kPollSlice.count()));

        std::vector<pollfd> fds;
        const auto watch = [&](int fd, short events) {
            if (fd >= 0) fds.push_back(pollfd{fd, events, 0});
        };
        watch(out.read.get(), POLLIN);
        watch(err.read.get(), POLLIN);
        if (in.write.open()) watch(in.write.get(), POLLOUT);
        if (!exited) watch(exit_fd.get(), POLLIN);
        watch(cancel.wait_fd(), POLLIN);
        if (::poll(fds.data(), fds.size(), wait_ms) < 0) {
            if (errno == EINTR) continue;
            return unexpected(os_error(errno));
        }

        bool overflow = false;
        if (out.read.open()) {
            const ReadOutcome r = drain(out.read.get(), stdout_bytes, kMaxOutputBytes, overflow);
            if (r == ReadOutcome::error) return unexpected(os_error(errno));
            if (r == ReadOutcome::eof) out.read.reset();
            if (overflow) return unexpected(AiError::malformed_output("the output exceeds 1 MiB"));
        }
        if (err.read.open()) {
            bool ignored = false;
            const ReadOutcome r = drain(err.read.get(), stderr_bytes, kMaxOutputBytes, ignored);
            if (r == ReadOutcome::error) return unexpected(os_error(errno));
            if (r == ReadOutcome::eof) err.read.reset();
        }
        if (in.write.open()) {
            const std::string_view rest = input->substr(written);
            if (rest.empty()) {
                in.write.reset();
            } else {
                const ssize_t n = ::write(in.write.get(), rest.data(), rest.size());
                if (n > 0) {
                    written += static_cast<std::size_t>(n);
                    if (written == input->size()) in.write.reset();
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    // The tool stopped reading (EPIPE or another error): the run goes on.
                    in.write.reset();
                }
            }
        }
    }

    // A keeper that ended without seeing the tool's end counts as the tool killed by a signal.
    const int status = child.tool_status().value_or(SIGKILL);
    std::string text = rerud::graph::text::to_utf8_lossy(stdout_bytes);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return text;
    const std::int32_t code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string err_text = rerud::graph::text::to_utf8_lossy(stderr_bytes);
    const std::string_view trimmed = rerud::graph::text::trim_unicode(err_text);
    return unexpected(AiError::server_error(code, trimmed.empty() ? std::move(text) : std::string(trimmed)));
}

}  // namespace rerud::ai::cli
