// The agent runner: one thread that restores the coordinator's sessions, then every tick drains
// the new hook events into the coordinator and ends idle sessions, and at shutdown gives the
// transcript summaries still running a few seconds before it aborts them. At rest (no session
// open or remembered, nothing left unread) a tick would find nothing: the runner then waits for
// the kernel's notice that a hook wrote to the sessions folder, and drains at the tick it would
// have had, so that the events of one burst still drain together; a safety tick a minute later
// reads writes that give no notice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <rure/agents/coordinator.hpp>
#include <rure/agents/watcher.hpp>

namespace rure::agents::runner {

struct RunnerOptions {
    std::chrono::milliseconds tick_period{5000};  // between two drains
    std::chrono::milliseconds flush_grace{5000};  // for the summaries still running at shutdown
    std::chrono::milliseconds rest_check{60000};  // at rest, between two ticks without a notice
};

// The shutdown flag the orchestrator sets to stop agent tracking; dropping the sender counts as
// a shutdown too.
class ShutdownFlag {
public:
    ShutdownFlag();
    ~ShutdownFlag();
    ShutdownFlag(const ShutdownFlag&) = delete;
    ShutdownFlag& operator=(const ShutdownFlag&) = delete;

    void set();
    // Waits until the flag is set or the deadline passes; true when it is set.
    bool wait_until(std::chrono::steady_clock::time_point deadline);
    // The same, and ends early (false) once `fd` is readable; without a wake-up descriptor of
    // its own (the system refused one) it waits as the one above.
    bool wait_until(std::chrono::steady_clock::time_point deadline, int fd);
    bool is_set();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
    int wake_fd_ = -1;  // an eventfd, readable once set
};

// Applies the new events to the coordinator (locked by the caller): opens, continues and ends
// sessions and starts their entries. False when it did nothing because tracking is suspended
// (an update is being installed). Before each event it asks `stop`: once that answers true the
// drain ends there and the events left are given back to the watcher's files, to be handled at
// the next drain or the next start, so a shutdown during a long backlog neither waits for the
// whole of it nor loses what it did not reach.
bool drain(coordinator::Coordinator& coordinator, watcher::Watcher& watcher,
           const std::function<bool()>& stop = {});

// The runner loop; returns once the flag is set and the summaries are flushed or aborted.
void run(watcher::Watcher watcher, std::shared_ptr<coordinator::CoordinatorCell> coordinator,
         std::shared_ptr<ShutdownFlag> shutdown, RunnerOptions options = {});

// The runner on a thread of its own ("rure-agents"), as the orchestrator starts it. When no
// thread can start, the failure is logged and the runner counts as ended.
class RunnerThread {
public:
    RunnerThread(watcher::Watcher watcher, std::shared_ptr<coordinator::CoordinatorCell> coordinator,
                 RunnerOptions options = {});
    RunnerThread(const RunnerThread&) = delete;
    RunnerThread& operator=(const RunnerThread&) = delete;
    // Stops the runner, waiting at most the default flush grace plus a second.
    ~RunnerThread();

    // Sets the shutdown flag and waits up to `limit` for the runner to end; false when it did
    // not end in time (the thread is then left to finish on its own).
    bool stop(std::chrono::milliseconds limit);
    // Sets the shutdown flag without waiting.
    void request_stop();
    // Waits until the runner has ended or `deadline` has passed; true when it ended.
    bool wait_until(std::chrono::steady_clock::time_point deadline);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace rure::agents::runner
