// How the program stops. One quit state per process decides the single quit: the first
// request (the quit command, the tray's quit item, a session-end signal, the end of the
// event loop, an installed update) claims it; every later one only logs and, where a stop
// still runs, asks it to hurry. The stop itself runs on thread rure-quit, then the waiters
// are released and the event loop is asked to end with code 0. When the loop ends without
// a quit, its exit hook starts the same stop and waits for it at most 3 s.
//
// States, never backwards: running → quitting (claimed) → stopped (waiters released) →
// event loop ended → process exited.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <rure/app/orchestrator/service_stop.hpp>
#include <rure/app/runtime/thread.hpp>

namespace rure::app::orchestrator::quit {

// Starts a detached named thread; the system's error text when it could not (tests refuse).
using DetachedStarter =
    std::function<rerud::base::expected<void, std::string>(std::string name, std::function<void()> body)>;

// Longest the end of the event loop waits for the services: 3 s.
inline constexpr std::chrono::milliseconds kExitWait{3000};
// Longest a quit waits for the windows to finish what they still owe (a delete whose undo is
// still offered): 1 s, well within the 4 s a session end leaves the whole quit.
inline constexpr std::chrono::milliseconds kPageWorkWait{1000};

class QuitState {
public:
    // The process's one quit state, usable from the first instant and never freed.
    static QuitState& process();

    // Claims the quit: true for the one caller that found it unclaimed.
    bool claim() noexcept { return !started_.exchange(true); }
    bool started() const noexcept { return started_.load(); }
    bool done() const;
    // Marks the services stopped (or left to the process exit) and wakes every waiter.
    void release_waiters();
    // Waits until released, at most `limit` in all; true when released.
    bool wait_done(std::chrono::milliseconds limit) const;

private:
    std::atomic<bool> started_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable released_;
    bool done_ = false;
};

// What the quit needs of the running application (held by the quit thread as a shared copy).
class QuitHost {
public:
    virtual ~QuitHost() = default;
    // The stops of this process's services; nothing when the shared state was never set up.
    virtual std::optional<ServiceStops> service_stops() = 0;
    // Tells the windows the program is on its way out, before anything of the quit runs (any
    // thread): a web process that ends from now on most likely went with the program and is
    // not started again.
    virtual void begin_quit() {}
    // Has the windows' pages carry out what they still hold back (a delete whose undo is still
    // offered) and waits for that, at most `limit`.
    virtual void finish_page_work(std::chrono::milliseconds /*limit*/) {}
    // Asks the panel to hide for the quit, when the desktop surface exists.
    virtual void hide_panel() = 0;
    // Asks the event loop to end with `code` (any thread).
    virtual void exit_event_loop(int code) = 0;
};

// What every suite action performed on the app goes through: the shared state while it
// lives, else "Rure is shutting down".
template <class State>
rerud::base::expected<std::shared_ptr<State>, std::string> action_app(const std::weak_ptr<State>& state) {
    if (auto held = state.lock()) return held;
    return rerud::base::unexpected(std::string("Rure is shutting down"));
}

// Runs the service stop as the timed step "orchestrator".
void stop_services_timed(const ServiceStops& stops);

// The single entry of a requested quit (quit command, tray, session-end signal). A repeated
// request logs "quit already in progress" and returns. The windows know of a claimed quit
// (begin_quit) before this returns, whatever thread the quit then runs on.
void quit_app(const std::shared_ptr<QuitHost>& host, QuitState& state = QuitState::process(),
              const DetachedStarter& start = runtime::spawn_detached);

// The quit thread's body: "page work", "hide panel" and "orchestrator" (only with the shared
// state), then the waiters are released and the event loop is asked to end with code 0.
void run_quit(QuitHost& host, QuitState& state = QuitState::process());

// The quit thread's body when the event loop ended without a quit: the stop, then the waiters.
void session_end_quit(QuitHost& host, QuitState& state = QuitState::process());

// The exit hook's body, on the main thread while the event loop ends; returns once the
// services are stopped or kExitWait has passed.
void shutdown_on_exit(const std::shared_ptr<QuitHost>& host, QuitState& state = QuitState::process(),
                      const DetachedStarter& start = runtime::spawn_detached,
                      std::chrono::milliseconds wait = kExitWait);

// The hook to hand the application for its Exit event (registered while the application is
// built, so it runs before the surface's own exit steps).
std::function<void(int)> exit_hook(std::shared_ptr<QuitHost> host);

// The stop before an update restart: claims the quit and, when it wins, lets the pages finish
// their work, stops the services and releases the waiters; true when the caller may restart
// (false: a quit already runs).
bool stop_for_update_restart(QuitHost& host, QuitState& state = QuitState::process());

}  // namespace rure::app::orchestrator::quit
