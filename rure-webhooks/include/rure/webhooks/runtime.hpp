// Where webhook work runs: delivery attempts, retry passes and the retry processor are tasks
// on a runtime. The application may hand in its own (implementing Runtime over its pools) or
// use ThreadRuntime. Work blocks its thread (the HTTP request, the credential store), so a
// runtime gives each running task a thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>

namespace rure::webhooks {

// One piece of spawned work: it can be waited for and asked to stop.
class Task {
public:
    // Asks the work to stop: its stop token is triggered. Work that has not started never runs.
    void cancel() noexcept { stop_.request_stop(); }
    // Until the work has ended, or was dropped without running.
    void wait();
    bool finished() const;

    // For runtimes: the token handed to the work, and the mark that it has ended.
    std::stop_token token() const noexcept { return stop_.get_token(); }
    void finish();

private:
    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
};

class Runtime {
public:
    using Work = std::function<void(std::stop_token)>;
    virtual ~Runtime() = default;
    // Starts the work on a thread of the runtime.
    virtual std::shared_ptr<Task> spawn(Work work) = 0;

    // The runtime whose worker runs the calling thread, if any.
    static std::shared_ptr<Runtime> current();

protected:
    // Marks the calling thread as a worker of a runtime while it lives.
    class WorkerScope {
    public:
        explicit WorkerScope(std::weak_ptr<Runtime> runtime);
        ~WorkerScope();
        WorkerScope(const WorkerScope&) = delete;
        WorkerScope& operator=(const WorkerScope&) = delete;

    private:
        std::weak_ptr<Runtime> previous_;
    };
};

// Threads started on demand, up to a limit; work beyond it waits its turn, and a thread left
// without work for `idle_limit` ends, so a burst of slow deliveries does not keep its threads.
// Shutting down (or dropping the last handle) cancels what runs, drops what waits and joins
// the threads. Work for which no thread can start (the system's thread limit) waits for a
// running worker, or without one is dropped at once as at shutdown.
class ThreadRuntime final : public Runtime, public std::enable_shared_from_this<ThreadRuntime> {
public:
    static std::shared_ptr<ThreadRuntime> create(std::size_t max_threads = 64,
                                                 std::chrono::milliseconds idle_limit = std::chrono::seconds(60));
    ~ThreadRuntime() override;
    std::shared_ptr<Task> spawn(Work work) override;
    void shutdown();
    // The same within a budget: a thread whose work has not ended by then (a credential store
    // or a lock that does not let go, deaf to its stop token) is let go to end by itself, and
    // the answer is false. A thread of the runtime's own is never waited for.
    bool shutdown(std::chrono::milliseconds budget);
    // The threads it has now, working or waiting for work.
    std::size_t threads() const;

    // The queue and the threads, shared with the workers, which may outlive this object by a
    // moment when its last handle goes away on one of them.
    struct Core;

private:
    ThreadRuntime(std::size_t max_threads, std::chrono::milliseconds idle_limit);
    std::shared_ptr<Core> core_;
};

}  // namespace rure::webhooks
