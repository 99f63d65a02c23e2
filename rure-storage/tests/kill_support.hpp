// Runs a write path in a child process and kills it with SIGKILL part-way, the way a user's
// session ends when the machine is switched off or the process is shot down: the parent then
// looks at what the files hold, as the next start of the program would.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rure::storage::testing {

// What one killed child reported before it died.
struct KilledRun {
    std::string report;  // everything the child wrote to its report pipe
    bool exited = false;  // the child finished before the kill came
    std::chrono::microseconds ran{0};
};

// Writes one report line to the parent; used by the child only.
inline void report_line(int fd, std::string_view line) {
    std::string text(line);
    text += '\n';
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Caps the size of every file this process writes from now on: writes past `bytes` fail with
// EFBIG, as on a full disk (root is bound by it too). For a child only.
inline void limit_file_size(long bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Forks, runs `body` in the child with the write end of the report pipe, and sends SIGKILL after
// `delay` (the child ends with _exit(0) when the body returns first). Without a delay the child
// is not killed: the run ends when the child has ended, however long a loaded machine makes it
// (a child that hangs is left to the test's own time limit).
inline KilledRun run_killed(const std::function<void(int report_fd)>& body,
                            std::optional<std::chrono::microseconds> delay) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    KilledRun run;
    char buf[4096];
    bool open = true;
    while (open) {
        int wait_ms = -1;  // until the child writes or ends
        if (delay) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + *delay -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() < 0) break;
            wait_ms = static_cast<int>(left.count()) + 1;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) continue;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) open = false;
        else run.report.append(buf, static_cast<std::size_t>(n));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.ran = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    run.exited = WIFEXITED(status);
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) run.report.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    return run;
}

// Runs `body` in a child to its end: the run that measures how long a path takes.
inline KilledRun run_to_end(const std::function<void(int report_fd)>& body) { return run_killed(body, std::nullopt); }

}  // namespace rure::storage::testing
