#include "process_keeper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace rerud::ai::cli {

namespace {

// The keeper's messages to us, each written whole (well below PIPE_BUF).
enum KeeperMessageKind : std::int32_t {
    kKeeperToolStarted = 1,  // value: the tool's process id
    kKeeperStartFailed = 2,  // value: errno
    kKeeperToolEnded = 3,    // value: the tool's wait status
};
struct KeeperMessage {
    std::int32_t kind;
    std::int32_t value;
};

// ---- the keeper's side: a forked copy of a threaded program, so only plain system calls,
// no allocation and no locks from here on.

void keeper_send(int fd, KeeperMessageKind kind, std::int32_t value) {
    const KeeperMessage message{kind, value};
    while (::write(fd, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

// Closes every descriptor from 3 up except the ones to keep (unsorted, -1 for none).
void keeper_close_others(int* keep, int count) {
    std::sort(keep, keep + count);
    unsigned next = 3;
    for (int k = 0; k < count; ++k) {
        if (keep[k] < static_cast<int>(next)) continue;
        if (static_cast<unsigned>(keep[k]) > next) ::close_range(next, static_cast<unsigned>(keep[k]) - 1, 0);
        next = static_cast<unsigned>(keep[k]) + 1;
    }
    ::close_range(next, ~0U, 0);
}

// Sends SIGKILL to each process whose id is listed in the children file of this (single
// threaded) process; false when the kernel offers no such file.
bool keeper_kill_children() {
    char path[64] = "/proc/self/task/";
    char digits[16];
    int n = 0;
    for (auto pid = static_cast<unsigned>(::getpid()); pid > 0 || n == 0; pid /= 10) digits[n++] = char('0' + pid % 10);
    char* p = path + 16;
    while (n > 0) *p++ = digits[--n];
    const char tail[] = "/children";
    for (const char c : tail) *p++ = c;

    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[512];
    long pid = 0;
    bool in_number = false;
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (buf[i] >= '0' && buf[i] <= '9') {
                pid = pid * 10 + (buf[i] - '0');
                in_number = true;
            } else if (in_number) {
                if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
                pid = 0;
                in_number = false;
            }
        }
    }
    if (in_number && pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    ::close(fd);
    return true;
}

// Kills the tool's group and every process below the keeper, and reaps them all. Orphans
// below the keeper become its children, so killing the children and reaping one at a time
// reaches the whole tree; a process exits only after its own children are handed on, so no
// child left means nothing is left below. The tool's status when it is reaped here. Without
// the children file only the group is killed, and what has ended is reaped without waiting
// for the rest.
void keeper_kill_tree(pid_t tool, std::optional<int>& tool_status) {
    ::kill(-tool, SIGKILL);
    for (;;) {
        const bool listed = keeper_kill_children();
        int status = 0;
        const pid_t reaped = ::waitpid(-1, &status, listed ? 0 : WNOHANG);
        if (reaped == 0) return;
        if (reaped < 0) {
            if (errno == EINTR) continue;
            return;  // ECHILD: nothing is left
        }
        if (reaped == tool && !tool_status) tool_status = status;
    }
}

[[noreturn]] void keeper_main(const ToolSpawn& spawn, int control, int report) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Only our pipe stops the keeper: a signal meant for the program must not leave the tree.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &ignore, nullptr);
    sigset_t child_signal;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child_signal, nullptr);
    const int children = ::signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK);
    if (children < 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        keeper_send(report, kKeeperStartFailed, errno);
        ::_exit(127);
    }
    int keep[] = {control, report, children, spawn.keep[0], spawn.keep[1], spawn.keep[2]};
    keeper_close_others(keep, static_cast<int>(std::size(keep)));

    pid_t tool = 0;
    const int spawned = ::posix_spawn(&tool, spawn.executable, spawn.actions, spawn.attributes, spawn.argv, spawn.envp);
    if (spawned != 0) {
        keeper_send(report, kKeeperStartFailed, spawned);
        ::_exit(127);
    }
    for (int fd : spawn.keep) {
        if (fd >= 0) ::close(fd);
    }
    keeper_send(report, kKeeperToolStarted, tool);

    std::optional<int> tool_status;
    for (;;) {
        pollfd fds[] = {{control, POLLIN, 0}, {children, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;  // asked to stop, or our program is gone
        signalfd_siginfo info;
        while (::read(children, &info, sizeof info) > 0) {
        }
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (reaped == tool) tool_status = status;
        }
        if (tool_status) break;
    }
    keeper_kill_tree(tool, tool_status);
    if (tool_status) keeper_send(report, kKeeperToolEnded, *tool_status);
    ::_exit(0);
}

// ---- our side

// The next message, or none at the end of the pipe.
std::optional<KeeperMessage> keeper_receive(int fd) {
    KeeperMessage message{};
    auto* bytes = reinterpret_cast<char*>(&message);
    std::size_t got = 0;
    while (got < sizeof message) {
        const ssize_t n = ::read(fd, bytes + got, sizeof message - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return message;
}

void keeper_close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

rerud::base::expected<ProcessKeeper, int> ProcessKeeper::start(const ToolSpawn& spawn) {
    int control[2];
    int report[2];
    if (::pipe2(control, O_CLOEXEC) != 0) return rerud::base::unexpected(errno);
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(control[0]);
        ::close(control[1]);
        return rerud::base::unexpected(err);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(control[1]);
        ::close(report[0]);
        keeper_main(spawn, control[0], report[1]);
    }
    const int fork_error = errno;
    ::close(control[0]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(control[1]);
        ::close(report[0]);
        return rerud::base::unexpected(fork_error);
    }
    ProcessKeeper keeper(pid, control[1], report[0]);
    const auto first = keeper_receive(keeper.report_);
    if (first && first->kind == kKeeperToolStarted) return keeper;
    keeper.stop_and_reap();
    return rerud::base::unexpected(first && first->kind == kKeeperStartFailed ? first->value : ECHILD);
}

ProcessKeeper::ProcessKeeper(ProcessKeeper&& other) noexcept
    : pid_(other.pid_),
      control_(other.control_),
      report_(other.report_),
      reaped_(other.reaped_),
      tool_status_(other.tool_status_) {
    other.control_ = -1;
    other.report_ = -1;
    other.reaped_ = true;
}

bool ProcessKeeper::exited() const {
    if (reaped_) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == pid_;
}

void ProcessKeeper::stop_and_reap() {
    if (reaped_) return;
    keeper_close(control_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (report_ >= 0) {
        if (const auto last = keeper_receive(report_); last && last->kind == kKeeperToolEnded) tool_status_ = last->value;
    }
    keeper_close(report_);
}

}  // namespace rerud::ai::cli
