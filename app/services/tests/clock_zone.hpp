// The local time zone of a test: TZ set while the object lives, the old value put back after.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace rure::app::services::testing {

class ClockZone {
public:
    explicit ClockZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ClockZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ClockZone(const ClockZone&) = delete;
    ClockZone& operator=(const ClockZone&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace rure::app::services::testing
