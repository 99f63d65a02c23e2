#include <rure/webhooks/runtime.hpp>

#include <algorithm>
#include <deque>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <rerud/base/log.hpp>

namespace rure::webhooks {

namespace {
thread_local std::weak_ptr<Runtime> current_runtime;
}

void Task::wait() {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return done_; });
}

bool Task::finished() const {
    std::lock_guard lock(mutex_);
    return done_;
}

void Task::finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
    done_cv_.notify_all();
}

std::shared_ptr<Runtime> Runtime::current() { return current_runtime.lock(); }

Runtime::WorkerScope::WorkerScope(std::weak_ptr<Runtime> runtime) : previous_(std::move(current_runtime)) {
    current_runtime = std::move(runtime);
}

Runtime::WorkerScope::~WorkerScope() { current_runtime = std::move(previous_); }

struct ThreadRuntime::Core {
    struct Queued {
        std::shared_ptr<Task> task;
        Work work;
    };
    Core(std::size_t max, std::chrono::milliseconds idle) : max_threads(max), idle_limit(idle) {}
    const std::size_t max_threads;
    const std::chrono::milliseconds idle_limit;
    std::mutex mutex;
    std::condition_variable work_cv;
    std::deque<Queued> queue;
    std::vector<std::shared_ptr<Task>> running;
    std::vector<std::thread> threads;
    // Threads that have left their loop since the shutdown began, for its bounded wait.
    std::vector<std::thread::id> ended;
    std::condition_variable ended_cv;
    std::size_t idle = 0;
    bool stopping = false;
};

namespace {

void run_worker(const std::shared_ptr<ThreadRuntime::Core>& core) {
    std::unique_lock lock(core->mutex);
    for (;;) {
        ++core->idle;
        const bool woken = core->work_cv.wait_for(lock, core->idle_limit,
                                                  [&] { return core->stopping || !core->queue.empty(); });
        --core->idle;
        if (core->stopping) return;
        if (!woken) {
            // Idle too long: this thread leaves the runtime; shutdown no longer joins it.
            const auto self = std::find_if(core->threads.begin(), core->threads.end(),
                                           [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
            if (self != core->threads.end()) {
                self->detach();
                core->threads.erase(self);
            }
            return;
        }
        auto next = std::move(core->queue.front());
        core->queue.pop_front();
        core->running.push_back(next.task);
        lock.unlock();
        try {
            // Work cancelled while it waited in the queue never runs.
            if (!next.task->token().stop_requested()) next.work(next.task->token());
        } catch (const std::exception& e) {
            rerud::base::log::get("rure_webhooks")->error("webhook task failed: {}", e.what());
        } catch (...) {
            rerud::base::log::get("rure_webhooks")->error("webhook task failed");
        }
        // The work's captures may hold the last handle of the runtime: released here, before
        // the lock, which the runtime's shutdown takes.
        next.work = nullptr;
        next.task->finish();
        lock.lock();
        std::erase(core->running, next.task);
    }
}

// Tells a shutdown waiting for the threads that this one is through with the runtime.
void note_ended(ThreadRuntime::Core& core) {
    std::lock_guard lock(core.mutex);
    if (!core.stopping) return;  // left when idle: no shutdown waits for it
    core.ended.push_back(std::this_thread::get_id());
    core.ended_cv.notify_all();
}

// Cancels what runs, drops what waits, and joins the threads that end before the deadline
// (all of them without one); true when none was let go.
bool stop_core(ThreadRuntime::Core& core, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::vector<std::thread> threads;
    std::deque<ThreadRuntime::Core::Queued> dropped;
    {
        std::lock_guard lock(core.mutex);
        core.stopping = true;
        dropped.swap(core.queue);
        for (const auto& task : core.running) task->cancel();
        threads.swap(core.threads);
        core.work_cv.notify_all();
    }
    for (auto& q : dropped) {
        q.task->cancel();
        q.task->finish();
    }
    // The last handle may go away on one of our own workers: that one ends by itself.
    const auto self = std::this_thread::get_id();
    std::vector<bool> through(threads.size());
    {
        std::unique_lock lock(core.mutex);
        const auto check = [&] {
            bool all = true;
            for (std::size_t i = 0; i < threads.size(); ++i) {
                const auto id = threads[i].get_id();
                through[i] = id == self || std::ranges::find(core.ended, id) != core.ended.end();
                all = all && through[i];
            }
            return all;
        };
        if (deadline) {
            core.ended_cv.wait_until(lock, *deadline, check);
        } else {
            core.ended_cv.wait(lock, check);
        }
    }
    bool all = true;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        auto& t = threads[i];
        if (t.get_id() == self) {
            t.detach();
        } else if (through[i]) {
            t.join();
        } else {
            t.detach();  // still in its work: it ends on its own
            all = false;
        }
    }
    return all;
}

}  // namespace

ThreadRuntime::ThreadRuntime(std::size_t max_threads, std::chrono::milliseconds idle_limit)
    : core_(std::make_shared<Core>(std::max<std::size_t>(max_threads, 1), idle_limit)) {}

std::shared_ptr<ThreadRuntime> ThreadRuntime::create(std::size_t max_threads, std::chrono::milliseconds idle_limit) {
    return std::shared_ptr<ThreadRuntime>(new ThreadRuntime(max_threads, idle_limit));
}

std::size_t ThreadRuntime::threads() const {
    std::lock_guard lock(core_->mutex);
    return core_->threads.size();
}

ThreadRuntime::~ThreadRuntime() { shutdown(); }

std::shared_ptr<Task> ThreadRuntime::spawn(Work work) {
    auto task = std::make_shared<Task>();
    std::unique_lock lock(core_->mutex);
    if (core_->stopping) {
        task->cancel();
        task->finish();
        return task;
    }
    core_->queue.push_back({task, std::move(work)});
    // Each waiting thread takes one piece of the queue, also one woken for an earlier piece that
    // has not taken it yet; work beyond them gets a thread of its own.
    if (core_->queue.size() > core_->idle && core_->threads.size() < core_->max_threads) {
        std::weak_ptr<Runtime> self = weak_from_this();
        try {
            core_->threads.emplace_back([core = core_, self] {
                {
                    WorkerScope scope(self);
                    run_worker(core);
                }
                note_ended(*core);
            });
        } catch (const std::system_error& e) {
            // No new thread (the system's thread limit): a worker already running takes the
            // work once it is free. Without one it is dropped, as at shutdown, so that nobody
            // waits for it.
            if (!core_->threads.empty()) {
                rerud::base::log::get("rure_webhooks")->warn("webhook task waits for a busy thread: {}", e.what());
                return task;
            }
            rerud::base::log::get("rure_webhooks")->error("webhook task not started: {}", e.what());
            Core::Queued dropped = std::move(core_->queue.back());
            core_->queue.pop_back();
            lock.unlock();
            dropped.work = nullptr;  // its captures may hold the last handle of the runtime
            task->cancel();
            task->finish();
        }
    } else {
        core_->work_cv.notify_one();
    }
    return task;
}

void ThreadRuntime::shutdown() { stop_core(*core_, std::nullopt); }

bool ThreadRuntime::shutdown(std::chrono::milliseconds budget) {
    return stop_core(*core_, std::chrono::steady_clock::now() + budget);
}

}  // namespace rure::webhooks
