// The worker threads, started once the desktop surface is set up: the prompts and the notice
// left from the start, activity capture, the sleep and wake monitor, the periodic workers
// ("rure-heartbeat" 30 s, "rure-nudge" 60 s at once, "rure-idle" 60 s, "rure-backup" 1800 s
// at once), "rure-minute" (a plain snapshot 150 ms after each full minute) and
// "rure-reminder". Every worker holds the state weakly and ends at its first tick after the
// state is gone; none is joined.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <rure/app/orchestrator/start.hpp>
#include <rure/app/runtime/clock.hpp>
#include <rure/app/state/services.hpp>

namespace rure::app::orchestrator {

using Tick = std::function<void(const StatePtr&)>;

// The hooks of the services the workers drive; each may be empty (that worker is not started
// and says so once).
struct WorkerHooks {
    Tick show_pending_recovery;
    Tick show_idle_prompt;
    // Shows a notice (title key, message key, arguments) in the UI language.
    std::function<void(const StatePtr&, std::string title_key, std::string message_key,
                       std::vector<std::string> args)>
        show_notice;
    // Sets activity capture's window-title switch, and starts the capture.
    std::function<void(const StatePtr&, bool titles)> set_capture_titles;
    std::function<ServiceResult(const StatePtr&)> start_activity_capture;
    std::function<ServiceResult(const std::weak_ptr<state::AppState>&)> start_sleep_wake;
    Tick heartbeat;
    Tick nudge;
    Tick check_idle;
    Tick auto_backup;
    // The reminder loop ("rure-reminder" body), holding the state weakly.
    std::function<void(std::weak_ptr<state::AppState>)> reminder_loop;
};

struct PeriodicWorker {
    std::string name;
    std::chrono::seconds period;
    bool run_at_once;
};

// The four periodic workers, in their start order.
const std::vector<PeriodicWorker>& periodic_workers();

// How long "rure-minute" waits from `now`: until 150 ms after the next full minute (a leap
// second counts as the minute's last millisecond).
std::chrono::milliseconds minute_refresh_delay(UtcDateTime now);

// One pass of "rure-minute": follows a change of the system's zone (`state::follow_time_zone`) and
// asks for a snapshot. A new zone counts as changed data: the lists, reports and days the windows
// loaded by command were cut into the old zone's days, and load again under the new one.
void minute_refresh(state::AppState& state, state::ZoneWatch& zone);

void start_workers(const StatePtr& state, const WorkerHooks& hooks,
                   const runtime::Clock& clock = runtime::Clock::steady());

}  // namespace rure::app::orchestrator
