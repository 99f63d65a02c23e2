#include "rure/app/services/agents_clock.hpp"

#include <ctime>

#include <fmt/format.h>

namespace rure::app::services {

std::string local_clock_time(core::time::UtcDateTime instant) {
    const std::time_t seconds = static_cast<std::time_t>(instant.unix_seconds());
    std::tm local{};
    ::tzset();
    if (::localtime_r(&seconds, &local) == nullptr) {
        // No zone information at all: the UTC wall clock is the best that can be shown.
        const std::uint32_t of_day = instant.seconds_of_day();
        return fmt::format("{:02}:{:02}", of_day / 3600, of_day / 60 % 60);
    }
    return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

}  // namespace rure::app::services
