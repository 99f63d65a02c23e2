#include "rure/app/commands/install.hpp"

#include <set>

#include <rure/app/context/generated_context.hpp>
#include <rure/app/surface/spawn.hpp>

#include "frame.hpp"
#include "rure/app/commands/nudge.hpp"
#include "rure/app/commands/timers.hpp"
#include "rure/app/commands/windows.hpp"

namespace rure::app::commands {
namespace {

// The surface's tasks: the same operations the web UI's commands run.
void run_surface_task(webview::Application& app, const std::shared_ptr<const CommandHost>& host,
                      const surface::SurfaceTask& task, surface::TaskDone done) {
    const auto finished = [done](BodyResult<void> outcome) {
        done(outcome ? std::nullopt : std::optional<std::string>(outcome.error()));
    };
    if (std::holds_alternative<surface::task::Quit>(task)) {
        if (host->quit) orchestrator::quit::quit_app(host->quit);
        done(std::nullopt);
        return;
    }
    if (std::holds_alternative<surface::task::OpenSettings>(task)) {
        open_window_on_main(app, host, settings_window_navigation(std::nullopt, std::nullopt), std::nullopt, finished);
        return;
    }
    if (std::holds_alternative<surface::task::OpenReports>(task)) {
        open_window_on_main(app, host, reports_window_navigation(), std::nullopt, finished);
        return;
    }
    // The others work on the shared state, which the surface has by the time it starts them.
    const auto state = host->current_state();
    if (!state) {
        done(state_not_managed(surface::task_label(task)));
        return;
    }
    if (const auto* stop = std::get_if<surface::task::StopTimer>(&task)) {
        timers::stop_timer(state, stop->entry_id, finished);
    } else if (const auto* start = std::get_if<surface::task::StartTimer>(&task)) {
        timers::start_timer(state, start->request, [done](BodyResult<std::string> outcome) {
            done(outcome ? std::nullopt : std::optional<std::string>(outcome.error()));
        });
    } else if (std::holds_alternative<surface::task::StopAllTimers>(task)) {
        timers::stop_all_timers(state, finished);
    } else if (const auto* answer = std::get_if<surface::task::NudgeAct>(&task)) {
        nudge::nudge_act(state, answer->nudge_id, answer->action, finished);
    }
}

}  // namespace

void install_commands(webview::Application& app, std::shared_ptr<const CommandHost> host) {
    for (const CommandSpec& spec : command_table()) {
        // A blocking task's frame runs on the event loop too: it reads its arguments there and
        // hands its body straight to the blocking pool, one thread hand-over instead of one to a
        // worker and a second from there to the pool.
        const auto thread =
            spec.runs == Runs::task ? webview::CommandThread::Worker : webview::CommandThread::Main;
        app.add_command(std::string(spec.name), thread, [&spec, &app, host](webview::Invocation invocation) {
            run_call(spec, host, app, std::move(invocation));
        });
    }
    surface::set_task_runner(app, [host](webview::Application& on, const surface::SurfaceTask& task, surface::TaskDone done) {
        run_surface_task(on, host, task, std::move(done));
    });
}

std::vector<std::string> grant_mismatches() {
    std::set<std::string, std::less<>> granted;
    for (const auto& [name, windows] : context::command_grants()) granted.insert(name);
    std::vector<std::string> out;
    for (const CommandSpec& spec : command_table()) {
        if (!granted.contains(spec.name)) out.push_back("not in the grants: " + std::string(spec.name));
    }
    for (const auto& name : granted) {
        if (find_command(name) == nullptr) out.push_back("not in the command table: " + name);
    }
    return out;
}

}  // namespace rure::app::commands
