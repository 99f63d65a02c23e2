#include "rure/platform/error.hpp"

#include <cstring>

#include <fmt/format.h>

#include "rure/platform/clock.hpp"

namespace rure::platform {

PlatformError PlatformError::thread_spawn(int error_number) {
    return {Kind::ThreadSpawn, std::strerror(error_number)};
}

std::string PlatformError::text() const {
    switch (kind_) {
        case Kind::NoDisplay: return fmt::format("no display session available: {}", text_);
        case Kind::X11: return fmt::format("X11: {}", text_);
        case Kind::DBus: return fmt::format("D-Bus: {}", text_);
        case Kind::Wayland: return fmt::format("Wayland: {}", text_);
        case Kind::ThreadSpawn: return fmt::format("thread spawn failed: {}", text_);
        case Kind::Unsupported: return fmt::format("unsupported: {}", text_);
    }
    return text_;
}

std::shared_ptr<Clock> SystemClock::shared() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace rure::platform
