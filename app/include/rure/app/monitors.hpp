// The desktop monitors the services start with: foreground tracking for this process, the idle
// source of the display session and the activity capture over the store (created here, started
// by the workers or a settings change, stopped at quit). Every platform call that may wait on the
// display server, a bus or the store runs off the main loop's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <rerud/base/expected.hpp>
#include <rure/app/orchestrator/start.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/platform/foreground/tracker.hpp>
#include <rure/platform/idle/source.hpp>

namespace rure::platform::capture {
class ActivityCapture;
}

namespace rure::app::monitors {

struct MonitorParts {
    platform::foreground::ForegroundTracker tracker;
    platform::idle::SharedIdleSource idle;
};

class DesktopMonitors {
public:
    // Starts foreground tracking ("foreground tracker: {}"), chooses the idle source for the
    // session ("idle source: {}") and creates the activity capture with the store as its sample
    // store; fills the state's foreground and idle slots. `parts` replaces the first two steps
    // (tests hand in their own sources).
    static std::shared_ptr<DesktopMonitors> start(const std::shared_ptr<state::AppState>& state,
                                                  std::optional<MonitorParts> parts = std::nullopt);
    ~DesktopMonitors();

    // None when the source cannot tell; may wait about a second on the display server.
    std::optional<double> idle_seconds() const;
    void set_capture_titles(bool titles);
    // Prunes old samples and starts the capture thread; its error's text when it cannot.
    rerud::base::expected<void, std::string> start_capture();
    void stop_capture();
    // The capture as the quit sequence stops it.
    std::shared_ptr<state::RunningService> capture_service() const;
    // For the workers' start: starts the capture and hands back its stop.
    orchestrator::ServiceResult start_capture_service();

private:
    DesktopMonitors() = default;
    platform::idle::SharedIdleSource idle_;
    std::shared_ptr<platform::capture::ActivityCapture> capture_;
    std::shared_ptr<state::RunningService> capture_service_;
};

}  // namespace rure::app::monitors
