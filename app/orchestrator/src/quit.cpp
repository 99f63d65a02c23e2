#include "rure/app/orchestrator/quit.hpp"

#include <string>

#include <rerud/base/log.hpp>

#include "rure/app/teardown.hpp"

namespace rure::app::orchestrator::quit {

namespace {

const std::shared_ptr<spdlog::logger>& quit_log() {
    static const auto logger = rerud::base::log::get("rure_app::orchestrator::quit");
    return logger;
}

const std::shared_ptr<spdlog::logger>& quit_windows_log() {
    static const auto logger = rerud::base::log::get("rure_app::orchestrator::windows");
    return logger;
}

// What a requested quit does once the windows know of it: the pages' work, the panel, the
// services, then the end of the event loop.
void run_quit_steps(QuitHost& host, QuitState& state);

}  // namespace

// ---------------------------------------------------------------- quit state

QuitState& QuitState::process() {
    static QuitState* const state = new QuitState();  // never freed: threads may outlive main
    return *state;
}

bool QuitState::done() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return done_;
}

void QuitState::release_waiters() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        done_ = true;
    }
    released_.notify_all();
}

bool QuitState::wait_done(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // One deadline for the whole wait: spurious wake-ups do not extend it.
    return released_.wait_until(lock, std::chrono::steady_clock::now() + limit, [this] { return done_; });
}

// ---------------------------------------------------------------- requested quit

void stop_services_timed(const ServiceStops& stops) {
    teardown::timed("orchestrator", [&] { stop_services(stops); });
}

void quit_app(const std::shared_ptr<QuitHost>& host, QuitState& state, const DetachedStarter& start) {
    if (!state.claim()) {
        quit_windows_log()->debug("quit already in progress");
        return;
    }
    // The windows know of the quit before this returns: a web process ended by the same signal
    // as this process may be noticed on the main loop before the quit thread has run.
    host->begin_quit();
    auto started = start("rure-quit", [host, &state] { run_quit_steps(*host, state); });
    if (!started) {
        quit_windows_log()->warn("no quit thread ({}) — quitting on the caller's thread", started.error());
        run_quit_steps(*host, state);
    }
}

void run_quit(QuitHost& host, QuitState& state) {
    host.begin_quit();
    run_quit_steps(host, state);
}

namespace {

void run_quit_steps(QuitHost& host, QuitState& state) {
    const auto began = teardown::Clock::now();
    if (auto stops = host.service_stops()) {
        // Before anything hides or stops: what the pages still owe is sent while the commands
        // it needs still run.
        teardown::timed("page work", [&] { host.finish_page_work(kPageWorkWait); });
        teardown::timed("hide panel", [&] { host.hide_panel(); });
        stop_services_timed(*stops);
    }
    state.release_waiters();
    quit_windows_log()->debug("shutdown: services stopped after {} ms — exiting",
                              teardown::elapsed_ms(began, teardown::Clock::now()));
    host.exit_event_loop(0);
}

}  // namespace

// ---------------------------------------------------------------- end of the event loop

void session_end_quit(QuitHost& host, QuitState& state) {
    if (auto stops = host.service_stops()) stop_services_timed(*stops);
    state.release_waiters();
}

void shutdown_on_exit(const std::shared_ptr<QuitHost>& host, QuitState& state, const DetachedStarter& start,
                      std::chrono::milliseconds wait) {
    if (!state.claim()) {
        if (!state.done()) teardown::request_hurry();
    } else {
        quit_log()->info("shutdown: event loop ends without a quit (session end) — stopping the services");
        teardown::request_hurry();
        auto started = start("rure-quit", [host, &state] { session_end_quit(*host, state); });
        if (!started) {
            quit_log()->warn("shutdown: no quit thread ({}) — services left to the process exit", started.error());
            state.release_waiters();
        }
    }
    const bool stopped = teardown::timed("wait for the services", [&] { return state.wait_done(wait); });
    if (!stopped) {
        quit_log()->warn("shutdown: services not stopped within {} ms — exiting anyway", wait.count());
    }
}

std::function<void(int)> exit_hook(std::shared_ptr<QuitHost> host) {
    return [host = std::move(host)](int /*exit_code*/) { shutdown_on_exit(host); };
}

bool stop_for_update_restart(QuitHost& host, QuitState& state) {
    if (!state.claim()) return false;
    host.begin_quit();
    if (auto stops = host.service_stops()) {
        teardown::timed("page work", [&] { host.finish_page_work(kPageWorkWait); });
        stop_services_timed(*stops);
    }
    state.release_waiters();
    return true;
}

}  // namespace rure::app::orchestrator::quit
