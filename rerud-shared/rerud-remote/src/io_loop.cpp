#include <rerud/remote/io_loop.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <limits>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <rerud/base/log.hpp>

namespace rerud::remote {
namespace {

thread_local IoLoop* t_current = nullptr;

// The epoll tag of the loop's own wake-up descriptor.
char g_wake_tag;

class CurrentLoop {
public:
    explicit CurrentLoop(IoLoop* loop) : previous_(t_current) { t_current = loop; }
    ~CurrentLoop() { t_current = previous_; }

private:
    IoLoop* previous_;
};

}  // namespace

namespace detail {

Waiter::~Waiter() { withdraw(); }

void Waiter::withdraw() {
    if (loop != nullptr) loop->unlink(*this);
}

PostBox::~PostBox() { close(); }

bool PostBox::post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (closed_) return false;
        queue_.push_back(std::move(fn));
    }
    wake();
    return true;
}

std::vector<std::function<void()>> PostBox::take() {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<std::function<void()>> out;
    out.swap(queue_);
    return out;
}

void PostBox::wake() {
    std::lock_guard<std::mutex> g(mutex_);
    if (closed_) return;
    const std::uint64_t one = 1;
    ssize_t n = ::write(event_fd_, &one, sizeof one);
    (void)n;  // a full counter already wakes the loop
}

void PostBox::drain() {
    std::lock_guard<std::mutex> g(mutex_);
    if (closed_) return;
    std::uint64_t count = 0;
    ssize_t n = ::read(event_fd_, &count, sizeof count);
    (void)n;  // nothing to read is fine: the counter was already drained
}

void PostBox::close() {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (closed_) return;
        closed_ = true;
        dropped.swap(queue_);
        ::close(event_fd_);
    }
}

void log_task_failure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        base::log::get("rerud_remote::io")->error("task failed: {}", e.what());
    } catch (...) {
        base::log::get("rerud_remote::io")->error("task failed");
    }
}

}  // namespace detail

// ---- TaskScope ----

struct TaskScope::Root {
    struct promise_type {
        TaskScope* scope = nullptr;
        detail::Waiter start;

        Root get_return_object() { return Root{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        auto final_suspend() const noexcept {
            struct Finish {
                bool await_ready() const noexcept { return false; }
                void await_suspend(std::coroutine_handle<promise_type> h) const noexcept {
                    h.promise().scope->roots_.erase(h.address());
                    h.destroy();
                }
                void await_resume() const noexcept {}
            };
            return Finish{};
        }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept { detail::log_task_failure(std::current_exception()); }
    };
    std::coroutine_handle<promise_type> handle;
};

namespace {
TaskScope::Root run_root(Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        detail::log_task_failure(std::current_exception());
    }
}
}  // namespace

TaskScope::~TaskScope() {
    // Destroying a root may end tasks of nested scopes; each erases nothing from this set.
    auto roots = std::move(roots_);
    roots_.clear();
    for (void* address : roots) std::coroutine_handle<Root::promise_type>::from_address(address).destroy();
}

void TaskScope::spawn(Task<void> task) {
    Root root = run_root(std::move(task));
    auto& promise = root.handle.promise();
    promise.scope = this;
    promise.start.handle = root.handle;
    roots_.insert(root.handle.address());
    loop_->schedule(promise.start);
}

// ---- IoLoop ----

IoLoop::IoLoop() {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    const int event_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_fd_ < 0 || event_fd < 0) {
        base::log::get("rerud_remote::io")->critical("the I/O loop cannot start: {}", errno);
        std::abort();
    }
    post_box_ = std::make_shared<detail::PostBox>(event_fd);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &g_wake_tag;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, event_fd, &ev);
    detached_ = std::make_unique<TaskScope>(*this);
}

IoLoop::~IoLoop() {
    {
        CurrentLoop current(this);
        detached_.reset();
    }
    post_box_->close();
    ::close(epoll_fd_);
}

IoLoop* IoLoop::current() { return t_current; }

bool IoLoop::in_loop_thread() const { return t_current == this; }

void IoLoop::run() {
    CurrentLoop current(this);
    while (!stop_) run_once(true);
    stop_ = false;
}

void IoLoop::drive(const bool& done) {
    CurrentLoop current(this);
    while (!done) run_once(true);
}

void IoLoop::stop() {
    post([this] { stop_ = true; });
}

void IoLoop::post(std::function<void()> fn) { post_box_->post(std::move(fn)); }

void IoLoop::spawn(Task<void> task) { detached_->spawn(std::move(task)); }

void IoLoop::schedule(detail::Waiter& w) {
    if (w.queued) return;
    w.loop = this;
    w.queued = true;
    w.prev = ready_tail_;
    w.next = nullptr;
    if (ready_tail_ != nullptr) {
        ready_tail_->next = &w;
    } else {
        ready_head_ = &w;
    }
    ready_tail_ = &w;
}

void IoLoop::arm_timer(detail::Waiter& w, TimePoint deadline) {
    w.loop = this;
    if (w.has_timer) timers_.erase(w.timer);
    w.timer = timers_.emplace(deadline, &w);
    w.has_timer = true;
}

void IoLoop::unlink(detail::Waiter& w) {
    if (w.queued) {
        if (w.prev != nullptr) {
            w.prev->next = w.next;
        } else {
            ready_head_ = w.next;
        }
        if (w.next != nullptr) {
            w.next->prev = w.prev;
        } else {
            ready_tail_ = w.prev;
        }
        w.prev = w.next = nullptr;
        w.queued = false;
    }
    if (w.has_timer) {
        timers_.erase(w.timer);
        w.has_timer = false;
    }
}

void IoLoop::watch_fd(int fd, std::uint32_t events, void* owner, bool first) {
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.ptr = owner;
    ::epoll_ctl(epoll_fd_, first ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
}

void IoLoop::unwatch_fd(int fd) { ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr); }

void IoLoop::run_once(bool block) {
    int timeout = 0;
    if (block && ready_head_ == nullptr) {
        timeout = -1;
        if (!timers_.empty()) {
            auto wait = timers_.begin()->first - Clock::now();
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
            // Asleep until the first timer, however far: a shorter cap would only wake the
            // loop to find nothing due.
            timeout = static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max()));
        }
    }
    epoll_event events[64];
    const int n = ::epoll_wait(epoll_fd_, events, 64, timeout);
    // First only note who is ready: no task runs while the event list is read, so every
    // watch it names is still alive.
    bool woken = false;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.ptr == &g_wake_tag) {
            woken = true;
            continue;
        }
        static_cast<FdWatch*>(events[i].data.ptr)->on_ready();
    }
    if (woken) {
        post_box_->drain();
        for (auto& fn : post_box_->take()) fn();
    }
    const TimePoint now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        detail::Waiter* w = timers_.begin()->second;
        timers_.erase(timers_.begin());
        w->has_timer = false;
        w->timed_out = true;
        schedule(*w);
    }
    // Resume one at a time: a resumed task may destroy others that wait in the list, and
    // their waiters then leave it.
    while (ready_head_ != nullptr) {
        detail::Waiter* w = ready_head_;
        unlink(*w);
        w->handle.resume();
    }
}

// ---- awaiters ----

void SleepUntil::await_suspend(std::coroutine_handle<> h) {
    waiter_.handle = h;
    IoLoop::current()->arm_timer(waiter_, deadline_);
}

FdWatch::~FdWatch() {
    if (current_ != nullptr) current_->watch_ = nullptr;
    if (registered_) loop_->unwatch_fd(fd_);
}

void FdWatch::on_ready() {
    if (current_ == nullptr) return;
    Wait* w = current_;
    current_ = nullptr;
    w->waiter_.withdraw();
    w->waiter_.timed_out = false;
    loop_->schedule(w->waiter_);
}

void FdWatch::Wait::await_suspend(std::coroutine_handle<> h) {
    waiter_.handle = h;
    waiter_.loop = watch_->loop_;
    watch_->current_ = this;
    watch_->loop_->watch_fd(watch_->fd_, events_, watch_, !watch_->registered_);
    watch_->registered_ = true;
    if (deadline_ != kNoDeadline) watch_->loop_->arm_timer(waiter_, deadline_);
}

FdWatch::Wait::~Wait() {
    if (watch_ != nullptr && watch_->current_ == this) watch_->current_ = nullptr;
}

// ---- SerialJobs ----

struct SerialJobs::State {
    IoLoop* loop;
    BlockingPool* pool;
    std::shared_ptr<detail::PostBox> box;
    std::mutex mutex;
    std::deque<std::function<void()>> queue;  // guarded by mutex
    bool draining = false;                    // guarded by mutex
    std::size_t pending = 0;                  // loop's thread only
    Settled* waiter = nullptr;                // loop's thread only
    std::size_t wanted = 0;
};

namespace {

void drain(const std::shared_ptr<SerialJobs::State>& state);

}  // namespace

SerialJobs::SerialJobs(IoLoop& loop, BlockingPool& pool) : state_(std::make_shared<State>()) {
    state_->loop = &loop;
    state_->pool = &pool;
    state_->box = loop.post_box();
}

SerialJobs::~SerialJobs() {
    // Queued operations still run; nobody waits for them any more.
    state_->waiter = nullptr;
}

void SerialJobs::push(std::function<void()> op) {
    ++state_->pending;
    bool start = false;
    {
        std::lock_guard<std::mutex> g(state_->mutex);
        state_->queue.push_back(std::move(op));
        start = !state_->draining;
        state_->draining = true;
    }
    if (start) state_->pool->submit([state = state_] { drain(state); });
}

std::size_t SerialJobs::pending() const { return state_->pending; }

SerialJobs::Settled::~Settled() {
    if (state_->waiter == this) state_->waiter = nullptr;
}

bool SerialJobs::Settled::await_ready() const { return state_->pending <= n_; }

void SerialJobs::Settled::await_suspend(std::coroutine_handle<> h) {
    waiter_.handle = h;
    state_->waiter = this;
    state_->wanted = n_;
}

namespace {

// Operations done before the loop hears of them, while more are queued behind them: the loop
// wakes once for an operation and the ones queued right after it (a chunk's write and the sync
// behind it), and still hears of a long run of chunk writes every few of them.
constexpr std::size_t kDoneBeforeTelling = 8;

void tell_done(const std::shared_ptr<SerialJobs::State>& state, std::size_t done) {
    state->box->post([state, done] {
        state->pending -= done;
        if (state->waiter != nullptr && state->pending <= state->wanted) {
            SerialJobs::Settled* w = state->waiter;
            state->waiter = nullptr;
            w->wake(*state->loop);
        }
    });
}

void drain(const std::shared_ptr<SerialJobs::State>& state) {
    std::size_t done = 0;
    for (;;) {
        std::function<void()> op;
        {
            std::lock_guard<std::mutex> g(state->mutex);
            if (state->queue.empty()) {
                state->draining = false;
                return;
            }
            op = std::move(state->queue.front());
            state->queue.pop_front();
        }
        try {
            op();
        } catch (...) {
            detail::log_task_failure(std::current_exception());
        }
        ++done;
        bool more = false;
        {
            std::lock_guard<std::mutex> g(state->mutex);
            more = !state->queue.empty();
        }
        if (!more || done == kDoneBeforeTelling) {
            tell_done(state, done);
            done = 0;
        }
    }
}

}  // namespace

// ---- AsyncMutex ----

AsyncMutex::Lock::~Lock() {
    if (waiting_) {
        std::erase(m_->queue_, this);
    } else if (granted_) {
        // Handed the mutex but dropped before it ran: pass it on.
        m_->unlock();
    }
}

bool AsyncMutex::Lock::await_ready() {
    if (m_->locked_) return false;
    m_->locked_ = true;
    return true;
}

void AsyncMutex::Lock::await_suspend(std::coroutine_handle<> h) {
    waiter_.handle = h;
    waiting_ = true;
    m_->queue_.push_back(this);
}

AsyncMutex::Guard AsyncMutex::Lock::await_resume() {
    granted_ = false;
    return Guard(m_);
}

void AsyncMutex::unlock() {
    if (queue_.empty()) {
        locked_ = false;
        return;
    }
    Lock* next = queue_.front();
    queue_.erase(queue_.begin());
    next->waiting_ = false;
    next->granted_ = true;
    IoLoop::current()->schedule(next->waiter_);
}

}  // namespace rerud::remote
