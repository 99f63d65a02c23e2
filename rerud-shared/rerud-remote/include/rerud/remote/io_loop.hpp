// The companion's one non-blocking I/O loop: an epoll reactor on one thread that runs
// coroutine tasks (task.hpp), wakes them when a socket is ready or a deadline passes, and hands
// blocking work (files, the credential store, the app's handlers) to a pool the caller owns, so
// the loop's thread never blocks. The pool is an interface: the app passes its task runtime's
// blocking pool; tests pass a few threads of their own.
//
// Everything here but IoLoop::post, IoLoop::stop and IoLoop::block_on runs on the loop's
// thread. A waiting coroutine may be destroyed at any time (its task dropped): each awaiter
// withdraws itself from the loop when it goes, and a pool job that finishes for a destroyed
// waiter is dropped. The pool's jobs may outlive the loop; they hold only what they capture.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <rerud/remote/task.hpp>

namespace rerud::remote {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
inline constexpr TimePoint kNoDeadline = TimePoint::max();

class IoLoop;

// Runs blocking jobs away from the loop's thread. submit may be called from any thread; a
// job runs once, on some thread of the pool.
class BlockingPool {
public:
    virtual ~BlockingPool() = default;
    virtual void submit(std::function<void()> job) = 0;
};

namespace detail {

// One suspended coroutine as the loop knows it: on the ready list, under a deadline, or both.
struct Waiter {
    Waiter() = default;
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter();

    // Takes the waiter off the ready list and its deadline.
    void withdraw();

    std::coroutine_handle<> handle;
    IoLoop* loop = nullptr;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    bool queued = false;
    bool has_timer = false;
    bool timed_out = false;
    std::multimap<TimePoint, Waiter*>::iterator timer;
};

// What the pool's jobs post back with: outlives the loop, drops posts once the loop is gone.
class PostBox;

}  // namespace detail

class IoLoop {
public:
    IoLoop();
    ~IoLoop();
    IoLoop(const IoLoop&) = delete;
    IoLoop& operator=(const IoLoop&) = delete;

    // The loop running on this thread, or null.
    static IoLoop* current();
    bool in_loop_thread() const;

    // Runs until stop(); on the calling thread, which becomes the loop's thread.
    void run();
    // Asks run() to return; from any thread.
    void stop();
    // Runs fn on the loop's thread; from any thread. Dropped once the loop is gone.
    void post(std::function<void()> fn);

    // Runs the loop on this thread until the task ends; gives its result (rethrows its exception).
    template <class T>
    T run_until_complete(Task<T> task);
    // Runs the task on the loop (running on another thread) and waits for it: its result (true
    // for a task without one), or nothing when the loop went first or the task threw.
    template <class T>
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> block_on(Task<T> task);

    // Starts a detached task, owned by the loop until it ends or the loop goes.
    void spawn(Task<void> task);

    TimePoint now() const { return Clock::now(); }

    // --- for awaiters ---
    void schedule(detail::Waiter& w);
    void arm_timer(detail::Waiter& w, TimePoint deadline);
    void watch_fd(int fd, std::uint32_t events, void* owner, bool first);
    void unwatch_fd(int fd);
    std::shared_ptr<detail::PostBox> post_box() const { return post_box_; }

private:
    friend struct detail::Waiter;
    friend class TaskScope;
    void run_once(bool block);
    void drive(const bool& done);
    void unlink(detail::Waiter& w);

    int epoll_fd_ = -1;
    std::shared_ptr<detail::PostBox> post_box_;
    std::multimap<TimePoint, detail::Waiter*> timers_;
    detail::Waiter* ready_head_ = nullptr;
    detail::Waiter* ready_tail_ = nullptr;
    bool stop_ = false;
    std::unique_ptr<class TaskScope> detached_;
};

// The tasks one owner runs: spawned here, destroyed with the scope wherever they wait.
class TaskScope {
public:
    explicit TaskScope(IoLoop& loop) : loop_(&loop) {}
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    void spawn(Task<void> task);
    std::size_t size() const { return roots_.size(); }
    IoLoop& loop() const { return *loop_; }

    // The detached coroutine that owns one spawned task (internal).
    struct Root;

private:
    friend struct Root;
    IoLoop* loop_;
    std::unordered_set<void*> roots_;
};

// Suspends until the deadline.
class SleepUntil {
public:
    explicit SleepUntil(TimePoint deadline) : deadline_(deadline) {}
    bool await_ready() const { return Clock::now() >= deadline_; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const noexcept {}

private:
    TimePoint deadline_;
    detail::Waiter waiter_;
};
inline SleepUntil sleep_until(TimePoint deadline) { return SleepUntil(deadline); }
inline SleepUntil sleep_for(Clock::duration d) { return SleepUntil(Clock::now() + d); }

// A file descriptor registered with the loop; one coroutine waits on it at a time.
class FdWatch {
public:
    FdWatch(IoLoop& loop, int fd) : loop_(&loop), fd_(fd) {}
    ~FdWatch();
    FdWatch(const FdWatch&) = delete;
    FdWatch& operator=(const FdWatch&) = delete;

    class Wait {
    public:
        Wait(FdWatch& watch, std::uint32_t events, TimePoint deadline)
            : watch_(&watch), events_(events), deadline_(deadline) {}
        ~Wait();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h);
        // True when the descriptor is ready, false when the deadline passed first.
        bool await_resume() const noexcept { return !waiter_.timed_out; }

    private:
        friend class FdWatch;
        FdWatch* watch_;
        std::uint32_t events_;
        TimePoint deadline_;
        detail::Waiter waiter_;
    };

    // Waits until the descriptor has one of `events` (EPOLLIN, EPOLLOUT) or the deadline passes.
    Wait wait(std::uint32_t events, TimePoint deadline = kNoDeadline) { return Wait(*this, events, deadline); }
    int fd() const { return fd_; }
    IoLoop& loop() const { return *loop_; }
    // Called by the loop when the descriptor reports readiness.
    void on_ready();

private:
    IoLoop* loop_;
    int fd_;
    bool registered_ = false;
    Wait* current_ = nullptr;
};

// A mutex for tasks of one loop: a task waits for it without blocking the thread.
class AsyncMutex {
public:
    class Guard {
    public:
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (m_ != nullptr) m_->unlock();
        }

    private:
        AsyncMutex* m_;
    };

    class Lock {
    public:
        explicit Lock(AsyncMutex& m) : m_(&m) {}
        ~Lock();
        bool await_ready();
        void await_suspend(std::coroutine_handle<> h);
        Guard await_resume();

    private:
        friend class AsyncMutex;
        AsyncMutex* m_;
        detail::Waiter waiter_;
        bool waiting_ = false;
        bool granted_ = false;
    };

    Lock lock() { return Lock(*this); }
    bool locked() const { return locked_; }

private:
    void unlock();
    bool locked_ = false;
    std::vector<Lock*> queue_;
};

namespace detail {

class PostBox {
public:
    explicit PostBox(int event_fd) : event_fd_(event_fd) {}
    ~PostBox();
    // Queues fn for the loop; false when the loop is gone.
    bool post(std::function<void()> fn);
    std::vector<std::function<void()>> take();
    void close();
    void wake();
    void drain();

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> queue_;
    int event_fd_;
    bool closed_ = false;
};

template <class R>
struct BlockingJob {
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
    std::exception_ptr exception;
    Waiter* waiter = nullptr;  // touched on the loop's thread only
};

}  // namespace detail

// Runs op on the pool and resumes the awaiting task with its result, unchanged. op and what it
// captures live until op has run, also when the awaiting task is dropped meanwhile.
template <class F>
class RunBlocking {
public:
    using R = std::invoke_result_t<F&>;

    RunBlocking(BlockingPool& pool, F op) : pool_(&pool), op_(std::move(op)) {}
    ~RunBlocking() {
        if (job_) job_->waiter = nullptr;
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        IoLoop* loop = IoLoop::current();
        waiter_.handle = h;
        waiter_.loop = loop;
        job_ = std::make_shared<detail::BlockingJob<R>>();
        job_->waiter = &waiter_;
        pool_->submit([job = job_, op = std::make_shared<F>(std::move(op_)), box = loop->post_box(), loop]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    (*op)();
                    job->result.emplace(true);
                } else {
                    job->result.emplace((*op)());
                }
            } catch (...) {
                job->exception = std::current_exception();
            }
            op.reset();
            box->post([job, loop] {
                if (job->waiter != nullptr) loop->schedule(*job->waiter);
            });
        });
    }
    R await_resume() {
        job_->waiter = nullptr;
        if (job_->exception) std::rethrow_exception(job_->exception);
        if constexpr (!std::is_void_v<R>) return std::move(*job_->result);
    }

private:
    BlockingPool* pool_;
    F op_;
    std::shared_ptr<detail::BlockingJob<R>> job_;
    detail::Waiter waiter_;
};

// GCC 12 destroys twice an object made by aggregate initialization inside a co_await operand,
// and a lambda expression is one: name the job first and move it in,
//     auto job = [host] { ... };
//     auto r = co_await run_blocking(pool, std::move(job));
template <class F>
RunBlocking<F> run_blocking(BlockingPool& pool, F op) {
    return RunBlocking<F>(pool, std::move(op));
}

// Runs blocking operations one after another on the pool, in the order they were pushed,
// without the pushing task waiting for each: a transfer receives the next chunk while the
// previous one is written. The operations outlive a dropped owner and still run, in order.
class SerialJobs {
public:
    SerialJobs(IoLoop& loop, BlockingPool& pool);
    ~SerialJobs();
    SerialJobs(const SerialJobs&) = delete;
    SerialJobs& operator=(const SerialJobs&) = delete;

    // Queues an operation; from the loop's thread.
    void push(std::function<void()> op);
    // Operations queued or running.
    std::size_t pending() const;

    // Resumes once at most `n` operations are pending.
    struct State;

    class Settled {
    public:
        Settled(std::shared_ptr<State> state, std::size_t n) : state_(std::move(state)), n_(n) {}
        ~Settled();
        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> h);
        void await_resume() const noexcept {}
        // Called by the queue on the loop's thread once enough operations are done.
        void wake(IoLoop& loop) { loop.schedule(waiter_); }

    private:
        std::shared_ptr<State> state_;
        std::size_t n_;
        detail::Waiter waiter_;
    };
    Settled settled(std::size_t n) { return Settled(state_, n); }

private:
    std::shared_ptr<State> state_;
};

// ---- templates of IoLoop ----

namespace detail {
template <class T>
Task<void> complete_into(Task<T> task, std::optional<T>& out, std::exception_ptr& error, bool& done) {
    try {
        out.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}
inline Task<void> complete_into(Task<void> task, std::optional<bool>& out, std::exception_ptr& error, bool& done) {
    try {
        co_await std::move(task);
        out.emplace(true);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}
// Logs what a task threw; tasks report failures as values, so this is a programming error.
void log_task_failure(std::exception_ptr error);

template <class T, class Slot>
Task<void> fulfil(Task<T> task, std::shared_ptr<std::promise<std::optional<Slot>>> promise) {
    std::optional<Slot> out;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out.emplace(true);
        } else {
            out.emplace(co_await std::move(task));
        }
    } catch (...) {
        log_task_failure(std::current_exception());
    }
    promise->set_value(std::move(out));
}
}  // namespace detail

template <class T>
T IoLoop::run_until_complete(Task<T> task) {
    using Slot = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Slot> out;
    std::exception_ptr error;
    bool done = false;
    spawn(detail::complete_into(std::move(task), out, error, done));
    drive(done);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*out);
}

template <class T>
std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> IoLoop::block_on(Task<T> task) {
    using Slot = std::conditional_t<std::is_void_v<T>, bool, T>;
    auto promise = std::make_shared<std::promise<std::optional<Slot>>>();
    auto future = promise->get_future();
    auto shared = std::make_shared<Task<T>>(std::move(task));
    post([this, shared, promise] { spawn(detail::fulfil<T, Slot>(std::move(*shared), promise)); });
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::nullopt;  // the loop went before the task ran
    }
}

}  // namespace rerud::remote
