// The app's one task runtime: a few worker threads for short work and timers, a blocking
// pool that grows on demand for work that waits on files, the network or a lock, and timers
// (once after a delay, or every period). Every service of the app spawns here instead of
// starting threads of its own; long-lived named loops (the publisher, the periodic workers)
// use spawn_thread/start_periodic instead.
//
// Work takes a stop token: shutdown() (or cancel() on its handle) triggers it; work that has
// not started by then never runs. Shutdown waits for running work up to a budget and leaves
// threads that do not end to the process exit (they are detached, never killed).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include <rure/app/runtime/clock.hpp>

namespace rure::app::runtime {

// One piece of spawned work, or one timer: it can be waited for and asked to stop.
class TaskHandle {
public:
    void cancel() noexcept { stop_.request_stop(); }
    bool cancelled() const noexcept { return stop_.stop_requested(); }
    std::stop_token token() const noexcept { return stop_.get_token(); }
    // Until the work has ended (or was dropped without running).
    void wait();
    // Whether it ended within `budget` (on the real steady clock).
    bool wait_for(std::chrono::steady_clock::duration budget);
    bool finished() const;
    // For the runtime: marks the end.
    void finish();

private:
    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
};

struct RuntimeOptions {
    std::string name = "rure-rt";       // thread names: "<name>-w<N>", "<name>-b<N>"
    std::size_t workers = 2;            // threads for short work and timers
    std::size_t blocking_max = 32;      // blocking pool limit; work beyond it waits its turn
    std::chrono::seconds blocking_idle{10};  // an idle blocking thread ends after this long,
    std::size_t blocking_kept = 1;           // but for this many, which wait for work without end
    const Clock* clock = nullptr;       // timers' clock; nullptr: Clock::steady()
};

class Runtime : public std::enable_shared_from_this<Runtime> {
public:
    using Work = std::function<void(std::stop_token)>;
    using Duration = Clock::duration;

    // Starts the worker threads. A worker that cannot start is logged; with none at all the
    // runtime runs short work on the blocking pool.
    static std::shared_ptr<Runtime> create(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Short work that does not block, on a worker thread.
    std::shared_ptr<TaskHandle> spawn(Work work);
    // Work that may block, on the blocking pool (a thread of its own while one is free).
    std::shared_ptr<TaskHandle> spawn_blocking(Work work);
    // Runs `work` once on the blocking pool after `delay`; cancelling the handle before that
    // drops it.
    std::shared_ptr<TaskHandle> after(Duration delay, Work work);
    // Runs `work` on the blocking pool every `period` (the next wait starts after a run has
    // returned, so runs never overlap); first at once when `run_at_once`. Until cancelled or
    // shutdown.
    std::shared_ptr<TaskHandle> every(Duration period, bool run_at_once, Work work);

    // Whether shutdown() has begun; spawning afterwards hands back a handle that is already
    // cancelled and finished.
    bool shutting_down() const;
    // Cancels every task and timer, drops queued work, and waits up to `budget` for running
    // work to end; the threads that ended are waited for until they are gone, their thread
    // clean-ups run. True when every thread ended in time.
    bool shutdown(Duration budget);

    struct Core;

private:
    explicit Runtime(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

}  // namespace rure::app::runtime
