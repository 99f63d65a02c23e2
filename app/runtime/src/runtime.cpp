#include "rure/app/runtime/runtime.hpp"

#include <deque>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <rerud/base/log.hpp>

#include "rure/app/runtime/thread.hpp"

namespace rure::app::runtime {

namespace {
const std::shared_ptr<spdlog::logger>& runtime_log() {
    static const auto logger = rerud::base::log::get("rure_app::runtime");
    return logger;
}

struct RuntimeJob {
    std::shared_ptr<TaskHandle> handle;
    Runtime::Work work;
    // For a timer's run: the timer's own handle, ended by the run, or by the drop of a run
    // that never started.
    std::shared_ptr<TaskHandle> timer = nullptr;
};

struct RuntimeTimer {
    std::shared_ptr<TaskHandle> handle;
    Runtime::Work work;
    Clock::duration period{};  // zero: once
};

// Waits for threads that have left their loops to end; none of them waits for the caller.
void join_all(std::vector<std::thread>& threads) {
    for (auto& thread : threads) {
        if (!thread.joinable()) continue;
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    threads.clear();
}

// Runs one job unless it was cancelled before it started; marks it finished either way.
void run_job(RuntimeJob& job) {
    if (!job.handle->cancelled()) {
        try {
            job.work(job.handle->token());
        } catch (const std::exception& e) {
            runtime_log()->error("task failed: {}", e.what());
        } catch (...) {
            runtime_log()->error("task failed: unknown exception");
        }
    }
    job.handle->finish();
}
}  // namespace

void TaskHandle::wait() {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return done_; });
}

bool TaskHandle::wait_for(std::chrono::steady_clock::duration budget) {
    std::unique_lock lock(mutex_);
    return done_cv_.wait_for(lock, budget, [&] { return done_; });
}

bool TaskHandle::finished() const {
    const std::lock_guard lock(mutex_);
    return done_;
}

void TaskHandle::finish() {
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    done_cv_.notify_all();
}

struct Runtime::Core : std::enable_shared_from_this<Runtime::Core> {
    RuntimeOptions options;
    const Clock* clock = nullptr;

    std::mutex mutex;
    std::condition_variable work_cv;      // short work queued, or shutdown
    std::condition_variable blocking_cv;  // blocking work queued, or shutdown
    std::condition_variable timer_cv;     // timers changed, or shutdown
    std::condition_variable ended_cv;     // a thread ended
    std::deque<RuntimeJob> short_queue;
    std::deque<RuntimeJob> blocking_queue;
    std::multimap<Clock::time_point, RuntimeTimer> timers;
    std::set<std::shared_ptr<TaskHandle>> running;        // cancelled by shutdown
    std::set<std::shared_ptr<TaskHandle>> timer_handles;  // until the timer's last run
    std::size_t workers_alive = 0;
    std::size_t blocking_threads = 0;
    std::size_t blocking_idle = 0;
    std::size_t blocking_kept_idle = 0;  // idle ones waiting without an end (options.blocking_kept)
    std::size_t blocking_serial = 0;
    bool timer_thread = false;
    bool stopping = false;
    // Every thread of the runtime, joined once its loop has ended: a thread that has left its
    // loop still runs its thread-local clean-ups (OpenSSL frees its per-thread random generator
    // there), and a process that exits meanwhile loses them.
    std::map<std::thread::id, std::thread> threads;
    std::vector<std::thread> ended;  // left their loops, not yet joined

    ~Core() {
        // The last owner can be one of these threads itself; none is waited for here.
        for (auto& [id, thread] : threads) thread.detach();
        for (auto& thread : ended) thread.detach();
    }

    std::size_t threads_alive() const { return workers_alive + blocking_threads + (timer_thread ? 1 : 0); }

    void thread_ended() {
        // The caller holds the mutex.
        const auto own = threads.find(std::this_thread::get_id());
        if (own != threads.end()) {
            ended.push_back(std::move(own->second));
            threads.erase(own);
        }
        ended_cv.notify_all();
    }

    // Starts one of the runtime's threads. The caller holds the mutex, so the thread, which
    // takes it first, cannot end before it is recorded.
    rerud::base::expected<void, std::string> start_thread(std::string name, std::function<void()> body) {
        auto started = spawn_thread(std::move(name), std::move(body));
        if (!started) return rerud::base::unexpected(started.error());
        const auto id = started->get_id();
        threads.emplace(id, std::move(*started));
        return {};
    }

    // The threads that have left their loops, for joining once the mutex is released.
    std::vector<std::thread> take_ended() { return std::exchange(ended, {}); }

    // Runs the first job of `queue` with the lock let go meanwhile, joining the threads that
    // ended before it.
    void run_first(std::unique_lock<std::mutex>& lock, std::deque<RuntimeJob>& queue) {
        RuntimeJob job = std::move(queue.front());
        queue.pop_front();
        running.insert(job.handle);
        auto reap = take_ended();
        lock.unlock();
        join_all(reap);
        run_job(job);
        job.work = nullptr;  // let go of outside the lock: what its end does may ask the runtime
        lock.lock();
        running.erase(job.handle);
    }

    void worker_loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            work_cv.wait(lock, [&] { return stopping || !short_queue.empty(); });
            if (stopping) break;
            run_first(lock, short_queue);
        }
        --workers_alive;
        thread_ended();
    }

    void blocking_loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopping) break;
            if (blocking_queue.empty()) {
                const auto work_or_stop = [&] { return stopping || !blocking_queue.empty(); };
                // The first idle threads wait for work however long it takes: a pool whose last
                // thread ended after each periodic run would start one for the next, and both
                // the end and the start are wake-ups of their own.
                const bool kept = blocking_kept_idle < options.blocking_kept;
                ++blocking_idle;
                bool woke = true;
                if (kept) {
                    ++blocking_kept_idle;
                    blocking_cv.wait(lock, work_or_stop);
                    --blocking_kept_idle;
                } else {
                    woke = blocking_cv.wait_for(lock, options.blocking_idle, work_or_stop);
                }
                --blocking_idle;
                if (!woke) break;  // idle too long
                continue;
            }
            run_first(lock, blocking_queue);
        }
        --blocking_threads;
        thread_ended();
    }

    // Queues blocking work and starts a thread for it when none is idle and the limit allows.
    // The caller holds the mutex.
    void queue_blocking(RuntimeJob job) {
        blocking_queue.push_back(std::move(job));
        if (blocking_idle > 0 || blocking_threads >= options.blocking_max) {
            blocking_cv.notify_one();
            return;
        }
        ++blocking_threads;
        auto self = shared_from_this();
        auto started = start_thread(fmt::format("{}-b{}", options.name, ++blocking_serial),
                                    [self] { self->blocking_loop(); });
        if (!started) {
            --blocking_threads;
            runtime_log()->warn("blocking thread not started: {}", started.error());
            if (blocking_threads == 0) {
                // Nothing will ever take the work: run it on the caller's thread instead.
                RuntimeJob orphan = std::move(blocking_queue.back());
                blocking_queue.pop_back();
                mutex.unlock();
                run_job(orphan);
                orphan.work = nullptr;
                mutex.lock();
            }
        }
    }

    void ensure_timer_thread() {
        if (timer_thread) {
            timer_cv.notify_all();
            return;
        }
        timer_thread = true;
        auto self = shared_from_this();
        auto started = start_thread(fmt::format("{}-timer", options.name), [self] { self->timer_loop(); });
        if (!started) {
            timer_thread = false;
            runtime_log()->error("timer thread not started: {}", started.error());
        }
    }

    void timer_loop() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (timers.empty()) {
                timer_cv.wait(lock);
                continue;
            }
            const auto first = timers.begin();
            if (first->second.handle->cancelled()) {
                timer_handles.erase(first->second.handle);
                first->second.handle->finish();
                timers.erase(first);
                continue;
            }
            if (clock->now() < first->first) {
                clock->wait_until(timer_cv, lock, first->first);
                continue;
            }
            RuntimeTimer timer = std::move(first->second);
            timers.erase(first);
            const auto timer_handle = timer.handle;
            auto self = weak_from_this();
            // The run goes to the blocking pool under a job handle of its own; a repeating
            // timer is put back once the run has returned.
            auto run = std::make_shared<TaskHandle>();
            queue_blocking(RuntimeJob{run, [self, timer = std::move(timer)](std::stop_token) mutable {
                                          if (!timer.handle->cancelled()) timer.work(timer.handle->token());
                                          auto core = self.lock();
                                          if (!core) {
                                              timer.handle->finish();
                                              return;
                                          }
                                          const std::lock_guard relock(core->mutex);
                                          if (timer.period == Clock::duration::zero() || core->stopping ||
                                              timer.handle->cancelled()) {
                                              core->timer_handles.erase(timer.handle);
                                              timer.handle->finish();
                                              return;
                                          }
                                          const auto next = core->clock->now() + timer.period;
                                          core->timers.emplace(next, std::move(timer));
                                          core->timer_cv.notify_all();
                                      },
                                      timer_handle});
        }
        for (auto& [at, timer] : timers) timer.handle->finish();
        timers.clear();
        timer_handles.clear();
        timer_thread = false;
        thread_ended();
    }
};

std::shared_ptr<Runtime> Runtime::create(RuntimeOptions options) {
    auto core = std::make_shared<Core>();
    core->clock = options.clock ? options.clock : &Clock::steady();
    core->options = std::move(options);
    const std::lock_guard lock(core->mutex);
    for (std::size_t i = 0; i < core->options.workers; ++i) {
        ++core->workers_alive;
        auto started = core->start_thread(fmt::format("{}-w{}", core->options.name, i + 1), [core] { core->worker_loop(); });
        if (!started) {
            --core->workers_alive;
            runtime_log()->warn("runtime worker not started: {}", started.error());
        }
    }
    return std::shared_ptr<Runtime>(new Runtime(std::move(core)));
}

Runtime::Runtime(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// The last handle may go away on one of the runtime's own threads, which cannot wait for
// itself: the threads end on their own once they see the stop.
Runtime::~Runtime() { shutdown(Duration::zero()); }

namespace {
std::shared_ptr<TaskHandle> runtime_refused_handle() {
    auto handle = std::make_shared<TaskHandle>();
    handle->cancel();
    handle->finish();
    return handle;
}
}  // namespace

std::shared_ptr<TaskHandle> Runtime::spawn(Work work) {
    auto handle = std::make_shared<TaskHandle>();
    std::unique_lock lock(core_->mutex);
    if (core_->stopping) return runtime_refused_handle();
    if (core_->workers_alive == 0) {
        core_->queue_blocking(RuntimeJob{handle, std::move(work)});
        return handle;
    }
    core_->short_queue.push_back(RuntimeJob{handle, std::move(work)});
    lock.unlock();
    core_->work_cv.notify_one();
    return handle;
}

std::shared_ptr<TaskHandle> Runtime::spawn_blocking(Work work) {
    auto handle = std::make_shared<TaskHandle>();
    const std::lock_guard lock(core_->mutex);
    if (core_->stopping) return runtime_refused_handle();
    core_->queue_blocking(RuntimeJob{handle, std::move(work)});
    return handle;
}

std::shared_ptr<TaskHandle> Runtime::after(Duration delay, Work work) {
    auto handle = std::make_shared<TaskHandle>();
    const std::lock_guard lock(core_->mutex);
    if (core_->stopping) return runtime_refused_handle();
    core_->timer_handles.insert(handle);
    core_->timers.emplace(core_->clock->now() + delay, RuntimeTimer{handle, std::move(work), Duration::zero()});
    core_->ensure_timer_thread();
    return handle;
}

std::shared_ptr<TaskHandle> Runtime::every(Duration period, bool run_at_once, Work work) {
    auto handle = std::make_shared<TaskHandle>();
    const std::lock_guard lock(core_->mutex);
    if (core_->stopping) return runtime_refused_handle();
    // A zero period would run back to back; the smallest period is one tick of the clock.
    if (period <= Duration::zero()) period = Duration(1);
    const auto first = core_->clock->now() + (run_at_once ? Duration::zero() : period);
    core_->timer_handles.insert(handle);
    core_->timers.emplace(first, RuntimeTimer{handle, std::move(work), period});
    core_->ensure_timer_thread();
    return handle;
}

bool Runtime::shutting_down() const {
    const std::lock_guard lock(core_->mutex);
    return core_->stopping;
}

bool Runtime::shutdown(Duration budget) {
    // The dropped work is let go of once the lock is released: letting go of a piece of work may
    // ask the runtime for more (which it then refuses), and the lock is not taken twice.
    std::deque<RuntimeJob> dropped_short;
    std::deque<RuntimeJob> dropped_blocking;
    std::unique_lock lock(core_->mutex);
    if (!core_->stopping) {
        core_->stopping = true;
        for (auto& job : core_->short_queue) job.handle->cancel(), job.handle->finish();
        for (auto& job : core_->blocking_queue) {
            job.handle->cancel(), job.handle->finish();
            // A timer whose run never gets a thread now ends here: nothing else would end it.
            if (job.timer) {
                job.timer->cancel(), job.timer->finish();
                core_->timer_handles.erase(job.timer);
            }
        }
        dropped_short.swap(core_->short_queue);
        dropped_blocking.swap(core_->blocking_queue);
        for (auto& [at, timer] : core_->timers) timer.handle->cancel();
        for (const auto& handle : core_->running) handle->cancel();
        for (const auto& handle : core_->timer_handles) handle->cancel();
    }
    core_->work_cv.notify_all();
    core_->blocking_cv.notify_all();
    core_->timer_cv.notify_all();
    lock.unlock();
    dropped_short.clear();
    dropped_blocking.clear();
    lock.lock();
    // A thread of the runtime that shuts it down cannot wait for itself.
    const auto deadline = std::chrono::steady_clock::now() + budget;
    const bool all_ended = core_->ended_cv.wait_until(lock, deadline, [&] { return core_->threads_alive() == 0; });
    // Those that have left their loops are waited for to the end, so that a process exiting
    // after shutdown finds none of them still running its thread clean-ups.
    auto reap = core_->take_ended();
    lock.unlock();
    join_all(reap);
    return all_ended;
}

}  // namespace rure::app::runtime
