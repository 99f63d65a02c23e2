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
    static const SteadyClock clock;
    return clock;
}

ManualClock::time_point ManualClock::now() const {
    const std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             time_point deadline) const {
    if (now() >= deadline) return;
    cv.wait_for(lock, kManualClockSlice);
}

void ManualClock::sleep_for(duration d) const {
    const time_point until = now() + d;
    while (now() < until) std::this_thread::sleep_for(kManualClockSlice);
}

void ManualClock::advance(duration d) {
    const std::lock_guard lock(mutex_);
    now_ += d;
}

}  // namespace rure::app::runtime
