// The monotonic clock the app's workers wait on. Waiting goes through the clock so that a
// test can hand in a manual clock and move time by hand: the coalescing window of the
// snapshot publisher, the periods of the workers and the timers all read it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace rure::app::runtime {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Waits on `cv` (with `lock` held by the caller) until it is notified or `deadline` has
    // passed on this clock. Spurious returns are allowed: callers check their condition.
    virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            time_point deadline) const = 0;
    // Sleeps for `d` on this clock; an interrupted sleep continues for the rest.
    virtual void sleep_for(duration d) const = 0;

    // The process's steady clock.
    static const Clock& steady();
};

// A clock that moves only when told to (tests). Waits on it poll in short real slices, so a
// waiter notices `advance` within about a millisecond.
class ManualClock final : public Clock {
public:
    explicit ManualClock(time_point start = time_point{} + std::chrono::hours(1)) : now_(start) {}
    time_point now() const override;
    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    time_point deadline) const override;
    void sleep_for(duration d) const override;
    void advance(duration d);

private:
    mutable std::mutex mutex_;
    time_point now_;
};

}  // namespace rure::app::runtime
