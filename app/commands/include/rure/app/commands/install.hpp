// Registers the command table with the web-view application: every command by its exact
// name, the main-thread ones to run on the event loop's thread, the others on the
// application's worker threads. The web-view layer answers names that are not registered
// ("Command {} not found") and calls the calling window is not granted ("Command {} not
// allowed by ACL") before any argument is read; the grants are app/context's.
//
// What the commands need of the rest of the program comes in as `CommandHost`; an empty
// member is a part that is not in this build, and the commands that need it say so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/app/orchestrator/quit.hpp>
#include <rure/app/orchestrator/settings.hpp>
#include <rure/app/orchestrator/window.hpp>
#include <rure/webview/application.hpp>

namespace rure::app::state {
class AppState;
}

namespace rure::app::commands {

using StatePtr = std::shared_ptr<state::AppState>;

// Why the desktop's shortcut dialog did not open.
struct ShortcutDialogFailure {
    enum class Kind : std::uint8_t { busy, no_session, failed };
    Kind kind = Kind::failed;
    std::string detail;  // the underlying error, for the log
};

struct CommandHost {
    // The shared state once the setup step has registered it; empty: state::managed().
    std::function<StatePtr()> state;
    // What the main window needs of the desktop surface.
    orchestrator::windows::WindowHooks windows;
    // The process's quit (quit_app and the tray's quit item).
    std::shared_ptr<orchestrator::quit::QuitHost> quit;
    // The settings application over a state (update_settings).
    std::function<std::shared_ptr<orchestrator::settings::SettingsHost>(const StatePtr&)> settings;
    // Opens the desktop's dialog for the toggle shortcut in the bound portal session and waits
    // for the portal's answer, on a thread of the command's own that may outlive the
    // application; empty: no portal session is bound in this build.
    std::function<rerud::base::expected<void, ShortcutDialogFailure>()> configure_toggle_shortcut;

    StatePtr current_state() const;
};

// Registers all commands with `app` (before any window exists) and installs the surface's
// task operations. The host lives as long as the registrations.
void install_commands(webview::Application& app, std::shared_ptr<const CommandHost> host);

// The refusal of a command that takes the state before the setup step has registered it:
// names the argument `state` and the command.
std::string state_not_managed(std::string_view command);

// The differences between the command table and the windows' grants of the generated
// context: names only one of them lists. Empty when they agree.
std::vector<std::string> grant_mismatches();

}  // namespace rure::app::commands
