// The end of the desktop session as the program sees it: SIGTERM, SIGINT and SIGHUP. Each
// delivery becomes the ordinary quit, asks a running stop to hurry, and the first one arms a
// watchdog that ends the process with code 1 when it still runs 4 s later. A signal that was
// ignored when the program started stays ignored. Log target rure_app::orchestrator::quit.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include <rure/app/orchestrator/quit.hpp>

namespace rure::app::orchestrator::quit {

// How long the process may still run after the first session-end signal: 4 s.
inline constexpr std::chrono::milliseconds kWatchdogDelay{4000};

// The handled signals in the order they are set up, with their names in logs.
struct SessionEndSignal {
    int number;
    std::string_view name;
};
inline constexpr SessionEndSignal kSessionEndSignals[] = {{15, "SIGTERM"}, {2, "SIGINT"}, {1, "SIGHUP"}};

// Ends the process with the given code, at once.
using ProcessEnd = std::function<void(int)>;
void end_process_now(int code);

// Sleeps `delay` (an interrupted sleep goes on for what is left), logs "shutdown: not finished
// {} ms after the session-end signal — exiting now" and ends the process with code 1; it
// only returns when `stood_down` is set by then.
void session_end_watchdog(std::chrono::milliseconds delay, const ProcessEnd& end = end_process_now,
                          const std::atomic<bool>* stood_down = nullptr);

// The watchdog armed by the first session-end signal; later signals find it armed.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds delay = kWatchdogDelay, ProcessEnd end = end_process_now)
        : delay_(delay), end_(std::move(end)) {}
    // The process's watchdog: 4 s, then the process ends.
    static Watchdog& process();

    // Starts thread rure-quit-watchdog the first time; a thread that cannot be created is
    // logged ("shutdown: no watchdog thread ({})") and not tried again.
    void arm(const DetachedStarter& start = runtime::spawn_detached);
    bool armed() const noexcept { return armed_.load(); }
    // The quit has ended and the process is leaving on its own: an armed watchdog that wakes
    // later neither logs nor ends it. A sanitizer build's leak check at the very end can take
    // seconds on a busy machine and is no part of the quit.
    void stand_down() noexcept { stood_down_->store(true); }

private:
    std::atomic<bool> armed_{false};
    std::shared_ptr<std::atomic<bool>> stood_down_ = std::make_shared<std::atomic<bool>>(false);
    std::chrono::milliseconds delay_;
    ProcessEnd end_;
};

// What one delivered signal does: hurry, arm the watchdog, log, and hand over to quit_app.
void quit_on_signal(const std::shared_ptr<QuitHost>& host, std::string_view signal,
                    QuitState& state = QuitState::process(), Watchdog& watchdog = Watchdog::process());

// Sets up the listener thread rure-signals, once, after the worker threads have started.
// `on_signal` runs on that thread for every delivery of a handled signal. Returns at once; a
// failure only leaves the program without signal handling (warning "quit on session end: no
// signal handling ({})").
void listen_session_end(std::function<void(std::string_view signal)> on_signal);
// The same with the app's quit callback (quit_on_signal).
void listen_session_end(std::shared_ptr<QuitHost> host);

}  // namespace rure::app::orchestrator::quit
