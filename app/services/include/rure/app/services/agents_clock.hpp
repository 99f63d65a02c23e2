// The wall-clock time of an instant as the user's desktop shows it, for short notices about
// agent sessions (an overlap toast names the time an entry ends).
#pragma once

#include <string>

#include <rure/core/time.hpp>

namespace rure::app::services {

// "%H:%M" (00:00 to 23:59) of the instant in the system's local time zone (TZ when set).
std::string local_clock_time(core::time::UtcDateTime instant);

}  // namespace rure::app::services
