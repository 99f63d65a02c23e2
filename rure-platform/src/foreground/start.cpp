#include <rerud/base/log.hpp>

#include "detail/log_form.hpp"
#include "detail/threads.hpp"
#include "rure/platform/foreground/tracker.hpp"
#include "rure/platform/foreground/x11.hpp"

namespace rure::platform::foreground {

ForegroundTracker start(const ForegroundOptions& options) {
    detail::assert_may_block("foreground::start");
    ForegroundTracker tracker(options.clock ? options.clock : SystemClock::shared());
    switch (options.session) {
        case DisplaySession::X11: {
            auto watcher = X11ForegroundWatcher::start(tracker, options.pid, options.ignored_apps);
            if (watcher) {
                tracker.set_backend(std::move(watcher).value());
            } else {
                tracker.set_status(ForegroundStatus::unavailable(UnavailableReason::BackendFailed, watcher.error().text()));
            }
            break;
        }
        case DisplaySession::Wayland:
            tracker.set_status(
                ForegroundStatus::unavailable(UnavailableReason::Wayland, std::string("Wayland exposes no foreground app")));
            break;
        case DisplaySession::Headless:
            tracker.set_status(ForegroundStatus::unavailable(UnavailableReason::NoDisplay));
            break;
    }
    const auto status = tracker.status();
    if (!status.active)
        rerud::base::log::get("rure_platform::foreground")
            ->info("foreground tracking unavailable reason={} detail={}", unavailable_reason_name(status.reason),
                   detail::optional_text(status.detail));
    return tracker;
}

}  // namespace rure::platform::foreground
