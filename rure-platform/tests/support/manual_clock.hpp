// A wall clock the test moves by hand.
#pragma once

#include <mutex>

#include "rure/platform/clock.hpp"

namespace rure::platform::testing {

class ManualClock final : public Clock {
public:
    UtcDateTime now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(double seconds) {
        std::lock_guard lock(mutex_);
        now_ = *now_.plus(0, static_cast<std::int64_t>(seconds * 1e9));
    }

private:
    mutable std::mutex mutex_;
    UtcDateTime now_ = *UtcDateTime::from_ymd_hms(2026, 3, 2, 9, 0, 0);
};

}  // namespace rure::platform::testing
