#include "rure/app/surface/spawn.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include <rerud/base/log.hpp>

namespace rure::app::surface {
namespace {

std::shared_ptr<spdlog::logger> spawn_log() { return rerud::base::log::get("rure_app::surface"); }

std::mutex& runner_mutex() {
    static std::mutex m;
    return m;
}

// The operations and the application they were installed for, which they hold parts of.
struct InstalledRunner {
    std::weak_ptr<webview::Application> app;
    TaskRunner runner;
};

InstalledRunner& installed_runner() {
    static InstalledRunner installed;
    return installed;
}

// The operations installed for `app`; none for another application's tasks or once the one
// they were installed for is gone (they are dropped then, with what they hold of it).
TaskRunner current_runner(const webview::Application& app) {
    std::lock_guard lock(runner_mutex());
    InstalledRunner& installed = installed_runner();
    if (installed.app.expired()) {
        installed = {};
        return {};
    }
    const std::weak_ptr<webview::Application> asking = app.weak();
    const bool same = !installed.app.owner_before(asking) && !asking.owner_before(installed.app);
    return same ? installed.runner : TaskRunner{};
}

struct SpawnLabel {
    std::string_view operator()(const task::StopTimer&) const { return "stop_timer"; }
    std::string_view operator()(const task::StartTimer&) const { return "start_timer"; }
    std::string_view operator()(const task::StopAllTimers&) const { return "stop_all_timers"; }
    std::string_view operator()(const task::OpenSettings&) const { return "open_settings_window"; }
    std::string_view operator()(const task::OpenReports&) const { return "open_reports_window"; }
    std::string_view operator()(const task::Quit&) const { return "quit_app"; }
    std::string_view operator()(const task::NudgeAct&) const { return "nudge_act"; }
};

}  // namespace

std::string_view task_label(const SurfaceTask& task) { return std::visit(SpawnLabel{}, task); }

void set_task_runner(webview::Application& app, TaskRunner runner) {
    std::lock_guard lock(runner_mutex());
    installed_runner() = {app.weak(), std::move(runner)};
}

void spawn_on_runtime(webview::Application& app, SurfaceTask task) {
    app.spawn([&app, task = std::move(task)] {
        const std::string label(task_label(task));
        const bool quiet = std::holds_alternative<task::Quit>(task);
        TaskDone done = [label, quiet](std::optional<std::string> error) {
            if (error && !quiet) spawn_log()->warn("{}: {}", label, *error);
        };
        const TaskRunner runner = current_runner(app);
        if (!runner) {
            done("Command " + label + " is not available yet");
            return;
        }
        try {
            runner(app, task, std::move(done));
        } catch (const std::exception& e) {
            // A throwing operation must not end the worker; the failure is logged like any other.
            if (!quiet) spawn_log()->warn("{}: {}", label, e.what());
        }
    });
}

}  // namespace rure::app::surface
