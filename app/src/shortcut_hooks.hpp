// The toggle shortcut's part of the program: the probe build's settings at start, the
// registration once the surface is set up, and the desktop's shortcut dialog for the commands.
#pragma once

#include <functional>

#include <rerud/base/expected.hpp>
#include <rure/app/commands/install.hpp>
#include <rure/app/orchestrator/start.hpp>
#include <rure/core/settings.hpp>
#include <rure/webview/application.hpp>

namespace rure::app {

// After the surface set-up (main thread): a probe build's settings adjusted (and saved when
// that changed them), then the toggle shortcut registered in the background.
void shortcut_start(webview::Application& app, const orchestrator::StatePtr& state);

// The probe build's settings rules (launch at login, automatic backups, its own trigger).
void shortcut_probe_rules(core::settings::AppSettings& settings);

// The accelerator as people read it, in the UI language of the moment.
std::string shortcut_display(const std::string& accelerator);

// Opens the desktop's dialog for the bound portal session and waits for the portal's answer:
// never on the event loop's thread; safe once the application is gone.
rerud::base::expected<void, commands::ShortcutDialogFailure> shortcut_dialog();

}  // namespace rure::app
