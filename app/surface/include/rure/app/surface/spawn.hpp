// The work the desktop surface starts without a web view: a tray item stops or starts a
// timer, stops all timers, opens the settings or reports page or quits; "--stop-all" (of
// this or a second start) stops all timers; a nudge window button answers a nudge. The
// surface handles these on the main thread, where nothing may wait, so each becomes a task
// on the application's worker threads, labelled with the command it stands for. It runs the
// same operation the web UI's command runs and, since nobody waits for it, logs a failure as
// the warning "{label}: {error}" (target rure_app::surface) instead of returning it.
//
// The operations themselves belong to the command layer, which installs them once with
// `set_task_runner` when it registers its commands.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/inputs.hpp>
#include <rure/webview/application.hpp>

namespace rure::app::surface {

namespace task {
struct StopTimer {  // tray item "stop:" + entry id
    std::string entry_id;
};
struct StartTimer {  // tray item "p:" + project id
    ipc::StartTimerRequest request;
};
struct StopAllTimers {};  // tray item "stop-all", launch argument "--stop-all"
struct OpenSettings {};   // tray item "settings": page "einstellungen"
struct OpenReports {};    // tray item "reports": page "berichte"
struct Quit {};           // tray item "quit"
struct NudgeAct {         // a nudge window button
    std::string nudge_id;
    ipc::NudgeAction action;
};
}  // namespace task

using SurfaceTask = std::variant<task::StopTimer, task::StartTimer, task::StopAllTimers, task::OpenSettings,
                                 task::OpenReports, task::Quit, task::NudgeAct>;

// The command name a task stands for: "stop_timer", "start_timer", "stop_all_timers",
// "open_settings_window", "open_reports_window", "quit_app", "nudge_act".
std::string_view task_label(const SurfaceTask& task);

// Called once the operation has finished: nothing, or its error text.
using TaskDone = std::function<void(std::optional<std::string> error)>;
// Runs one task's operation (on the worker thread that runs the task) and calls `done` once,
// possibly later from another thread. Installed by the command layer.
using TaskRunner = std::function<void(webview::Application& app, const SurfaceTask& task, TaskDone done)>;

// Installs the operations for the tasks of `app` (the last one installed wins). They hold
// parts of that application's command layer: another application's tasks find none, and
// they are dropped once `app` is gone.
void set_task_runner(webview::Application& app, TaskRunner runner);

// Starts the task on the application's worker threads and returns at once; nobody awaits,
// cancels or joins it. Before the command layer installed its operations for `app` the task logs the
// warning "{label}: Command {label} is not available yet". The quit task logs nothing,
// whatever the quit does.
void spawn_on_runtime(webview::Application& app, SurfaceTask task);

}  // namespace rure::app::surface
