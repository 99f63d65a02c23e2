// The desktop program's run after the entry (which has already handed a later start to the
// running instance when one took it): the generated context (on a thread with an 8 MiB stack),
// the build variant and demo mode, the early suite presence, folders, logging and the start
// line, the application with its single instance and window handling, and the event loop. The setup step runs once the loop has
// started: a presence held elsewhere ends the start (exit 0); otherwise the shared state is
// loaded (a failure shows "startup.failed.title" and exits 1 when closed), managed, and the
// orchestrator, the surface, the workers, the update check and the session-end listener start.
//
// The parts other code provides come in through `RunHooks`; an empty hook means that part is
// not in this build (it is logged as not started, never faked).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/app/orchestrator/start.hpp>
#include <rure/app/orchestrator/window.hpp>
#include <rure/app/orchestrator/workers.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/surface/setup.hpp>
#include <rure/webview/application.hpp>
#include <rure/webview/plugins/dialog.hpp>

namespace rure::app {

inline constexpr std::string_view kProductVersion = "0.19.4";

// What the early presence announcement found.
using PresenceOutcome = surface::PresenceOutcome;

struct RunHooks {
    // UI texts of the desktop surface's tables (language, key → template).
    state::TextSource texts;
    // Build variant: the probe build's start-up notice, if any; refuses (exits 1) by itself.
    std::function<std::optional<std::string>(std::string_view identifier)> init_variant;
    std::function<bool()> is_probe_build;
    // Demo mode applied to the environment: its start-up notice, if any; refuses by itself.
    std::function<std::optional<std::string>()> apply_demo_dirs;
    std::function<bool()> demo_mode;
    // The toolkit log handler that drops known monitor warnings.
    std::function<void()> install_gdk_log;
    // Installs the quit handling on the application (the "rure-quit" hook).
    std::function<void(webview::Application&)> install_quit;
    // Installs the in-app updater (only called when configured and not a probe build).
    std::function<void(webview::Application&)> install_updater;
    // The command handler of the web UI.
    std::function<void(webview::Application&)> install_commands;
    // Creates the panel's window early (hidden), so that its web process starts while the
    // store opens; only for a start that keeps running.
    std::function<void(webview::Application&)> prepare_panel;
    // Window events: the surface sees each first.
    webview::WindowEventHandler surface_window_event;
    // A later start's arguments and working folder (after the deep-link pass).
    std::function<void(webview::Application&, const std::vector<std::string>&, const std::string&)> on_second_instance;
    // Setup: the desktop monitors made with the services (foreground tracker, idle source,
    // activity capture), put into the state's slots.
    std::function<void(const orchestrator::StatePtr&)> start_monitors;
    // Setup: the test-build settings rule (true when it changed the settings).
    std::function<bool(core::settings::AppSettings&)> test_build_settings;
    // Setup: the surface's orchestrator host, the surface itself, the periodic update check
    // and the session-end signal listener.
    std::function<void(const orchestrator::StatePtr&)> set_host;
    // The surface's set-up goes on after the desktop probes; `done` receives its outcome on the
    // main thread (never called when the start ends as a duplicate).
    std::function<void(webview::Application&, const orchestrator::StatePtr&,
                       std::function<void(rerud::base::expected<void, std::string>)> done)>
        surface_setup;
    std::function<void(const orchestrator::StatePtr&)> spawn_update_check;
    std::function<void(webview::Application&, const orchestrator::StatePtr&)> listen_session_end;
    orchestrator::StartHooks start;
    orchestrator::WorkerHooks workers;
    orchestrator::windows::WindowHooks windows;
};

// The program's run; returns the exit code.
int run(const std::vector<std::string>& args, const RunHooks& hooks);

// The setup step (on the main thread, once the loop runs).
void setup(webview::Application& app, const core::paths::AppDirs& dirs, const RunHooks& hooks);

// Whether a failed setup marked the start as failed (later starts are then ignored).
bool startup_failed() noexcept;

// Whether a later start handed over now is still carried out: false once the quit has begun,
// when it is refused rather than lost (any thread).
bool later_starts_accepted() noexcept;

// The dialog of a start whose shared state could not be loaded, in `language`: the detail is a
// store error's user text (else the error's display text), followed by the log folder when it exists.
webview::dialog::MessageOptions startup_failure_dialog(const state::LoadError& error, const core::paths::AppDirs& dirs,
                                                       std::string_view language, const state::TextSource& texts);

// The early presence, stored by run and taken (once) by the setup step.
void store_presence_outcome(PresenceOutcome outcome);
std::optional<PresenceOutcome> take_presence_outcome();

// Moves "rure.log" aside to "rure.log.1" when it is larger than 5 MiB (one old generation).
void rotate_log_file(const std::filesystem::path& log_file);

// The test-build guard: in a probe build, makes the settings and the agent tracking harmless.
void guard_test_settings(state::AppState& state, const RunHooks& hooks);

}  // namespace rure::app
