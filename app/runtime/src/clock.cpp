#include "rure/app/runtime/clock.hpp"

#include <thread>

namespace rure::app::runtime {

namespace {
class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    time_point deadline) const override {
        cv.wait_until(lock, deadline);
    }
    void sleep_for(duration d) const override {
        // sleep_until resumes after a signal with the rest of the time.
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + d);
    }
};

constexpr auto kManualClockSlice = std::chrono::milliseconds(1);
}  // namespace

const Clock& Clock::steady() {
    // Never destroyed: detached workers (the publisher, periodic workers) may still wait on it
    // while the process runs its exit handlers.
    static const SteadyClock* const clock = new SteadyClock;
    return *clock;
}

ManualClock::time_point ManualClock::now() const {
    const std::lock_guard lock(mutex_);
    return now_;
}

namespace {
// Counts the calling thread as waiting on the manual clock while it lives.
class ManualClockWaiter {
public:
    ManualClockWaiter(std::mutex& mutex, std::size_t& count) : mutex_(mutex), count_(count) {
        const std::lock_guard lock(mutex_);
        ++count_;
    }
    ~ManualClockWaiter() {
        const std::lock_guard lock(mutex_);
        --count_;
    }
    ManualClockWaiter(const ManualClockWaiter&) = delete;
    ManualClockWaiter& operator=(const ManualClockWaiter&) = delete;

private:
    std::mutex& mutex_;
    std::size_t& count_;
};
}  // namespace

void ManualClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             time_point deadline) const {
    if (now() >= deadline) return;
    const ManualClockWaiter waiter(mutex_, waiting_);
    cv.wait_for(lock, kManualClockSlice);
}

void ManualClock::sleep_for(duration d) const {
    const ManualClockWaiter waiter(mutex_, waiting_);
    const time_point until = now() + d;
    while (now() < until) std::this_thread::sleep_for(kManualClockSlice);
}

std::size_t ManualClock::waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_;
}

void ManualClock::advance(duration d) {
    const std::lock_guard lock(mutex_);
    now_ += d;
}

}  // namespace rure::app::runtime
