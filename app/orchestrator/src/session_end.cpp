#include "rure/app/orchestrator/session_end.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <rerud/base/log.hpp>
#include <rure/app/runtime/thread.hpp>

#include "rure/app/teardown.hpp"

namespace rure::app::orchestrator::quit {

namespace {

const std::shared_ptr<spdlog::logger>& session_end_log() {
    static const auto logger = rerud::base::log::get("rure_app::orchestrator::quit");
    return logger;
}

// The write end of the listener's pipe; the handler turns each delivery into one byte there.
std::atomic<int> session_end_pipe_write{-1};

extern "C" void session_end_on_signal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    const int fd = session_end_pipe_write.load(std::memory_order_relaxed);
    // A full pipe drops the byte: the listener already has a delivery of this kind to read.
    if (fd >= 0) (void)!::write(fd, &byte, 1);
    errno = saved;
}

std::string_view session_end_name(int number) {
    for (const auto& s : kSessionEndSignals) {
        if (s.number == number) return s.name;
    }
    return {};
}

// One handler put in place, with the disposition it replaced.
struct InstalledHandler {
    int number;
    struct sigaction previous;
};

void session_end_restore(const std::vector<InstalledHandler>& installed) {
    for (const auto& h : installed) ::sigaction(h.number, &h.previous, nullptr);
}

// Reads deliveries until the pipe ends; every byte is one call of the callback. A call that
// throws is logged and the listener reads on: a later signal still quits the app in order
// instead of staying unread in the pipe.
void session_end_listen(int read_fd, const std::function<void(std::string_view)>& on_signal) {
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = ::read(read_fd, &byte, 1);
        if (n == 1) {
            if (auto name = session_end_name(byte); !name.empty()) {
                runtime::run_caught("rure-signals", [&] { on_signal(name); });
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(read_fd);
}

std::string session_end_errno_text(int error) { return std::strerror(error); }

}  // namespace

void end_process_now(int code) {
    session_end_log()->flush();
    std::_Exit(code);
}

void session_end_watchdog(std::chrono::milliseconds delay, const ProcessEnd& end,
                          const std::atomic<bool>* stood_down) {
    const auto until = std::chrono::steady_clock::now() + delay;
    // sleep_until goes on after an interruption until the instant has really come.
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
    if (stood_down && stood_down->load()) return;
    session_end_log()->error("shutdown: not finished {} ms after the session-end signal — exiting now",
                             delay.count());
    end(1);
}

Watchdog& Watchdog::process() {
    static Watchdog* const watchdog = new Watchdog();  // never freed: its thread may outlive main
    return *watchdog;
}

void Watchdog::arm(const DetachedStarter& start) {
    if (armed_.exchange(true)) return;
    auto started = start("rure-quit-watchdog", [delay = delay_, end = end_, stood_down = stood_down_] {
        session_end_watchdog(delay, end, stood_down.get());
    });
    if (!started) session_end_log()->warn("shutdown: no watchdog thread ({})", started.error());
}

void quit_on_signal(const std::shared_ptr<QuitHost>& host, std::string_view signal, QuitState& state,
                    Watchdog& watchdog) {
    teardown::request_hurry();
    watchdog.arm();
    if (state.started()) {
        session_end_log()->info("shutdown: {} received — quit already in progress", signal);
    } else {
        session_end_log()->info("shutdown: {} received — quitting", signal);
    }
    quit_app(host, state);
}

void listen_session_end(std::function<void(std::string_view signal)> on_signal) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        session_end_log()->warn("quit on session end: no signal handling ({})", session_end_errno_text(errno));
        return;
    }
    // The handler must never block on a full pipe.
    (void)::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    const int previous_fd = session_end_pipe_write.exchange(fds[1]);

    auto give_up = [&](const std::vector<InstalledHandler>& installed, const std::string& error) {
        session_end_restore(installed);
        session_end_pipe_write.store(previous_fd);
        ::close(fds[0]);
        ::close(fds[1]);
        session_end_log()->warn("quit on session end: no signal handling ({})", error);
    };

    std::vector<InstalledHandler> installed;
    std::vector<std::string_view> listening;
    for (const auto& s : kSessionEndSignals) {
        struct sigaction current {};
        if (::sigaction(s.number, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_IGN) {
            session_end_log()->info("quit on session end: {} was ignored at start — left ignored", s.name);
            continue;
        }
        struct sigaction handler {};
        handler.sa_handler = session_end_on_signal;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESTART;
        InstalledHandler h{s.number, {}};
        if (::sigaction(s.number, &handler, &h.previous) != 0) {
            give_up(installed, session_end_errno_text(errno));
            return;
        }
        installed.push_back(h);
        listening.push_back(s.name);
    }

    const int read_fd = fds[0];
    auto started = runtime::spawn_detached("rure-signals", [read_fd, on_signal = std::move(on_signal)] {
        session_end_listen(read_fd, on_signal);
    });
    if (!started) {
        give_up(installed, started.error());
        return;
    }
    // Without a handled signal nothing will ever write: the listener ends at once.
    if (installed.empty()) {
        session_end_pipe_write.store(previous_fd);
        ::close(fds[1]);
    }
    session_end_log()->info("quit on session end: listening for {}", fmt::join(listening, ", "));
}

void listen_session_end(std::shared_ptr<QuitHost> host) {
    listen_session_end([host = std::move(host)](std::string_view signal) { quit_on_signal(host, signal); });
}

}  // namespace rure::app::orchestrator::quit
