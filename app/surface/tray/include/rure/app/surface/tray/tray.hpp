// The tray inside the running program: one process-wide controller over the real backends, the
// handling of menu choices (panel inputs, or the timer, settings, reports and quit tasks started
// in the background), the own item's events (clicks, menu, tokens, watcher changes) and the peer
// the surface calls for installing, updating and taking the tray down.
#pragma once

#include <cstdint>
#include <string>

#include <rerud/desktop/sni.hpp>
#include <rure/app/surface/activation.hpp>
#include <rure/app/surface/peers.hpp>
#include <rure/app/surface/surface.hpp>
#include <rure/webview/application.hpp>

#include "rure/app/surface/tray/appindicator.hpp"
#include "rure/app/surface/tray/controller.hpp"
#include "rure/app/surface/tray/model.hpp"

namespace rure::app::surface::tray {

// The tray part of the surface's peers (the controller is made on first use).
TrayPeer peer(webview::Application& app);

// The process's controller over the real backends.
TrayController& controller(webview::Application& app);

// What the AppIndicator's menu and the host's clicks reach in the program. A click comes on
// GDBus's thread, which may outlive the application: it reaches it through its handle and is
// dropped once it is gone.
appindicator::Callbacks appindicator_callbacks(webview::Application& app);

// The target of the desktop's activation token for a menu choice.
activation::TokenTarget token_target(std::string_view menu_id);

// Main thread.
void run_action(webview::Application& app, const TrayAction& action);
void on_menu_event(webview::Application& app, const std::string& id);
void on_menu_clicked(webview::Application& app, const std::string& id);
void on_activate(webview::Application& app, std::int32_t x, std::int32_t y);
// What the app does with an event of its own item's menu: a click on an entry; the root menu
// opened (the pending token is dropped, the panel hidden) or about to be shown (the tray is
// brought up to date). Submenus opening, closing or about to be shown, and a closing root, change
// nothing.
enum class MenuStep : std::uint8_t { Ignore, Click, RootOpened, RootAboutToShow };
MenuStep menu_step(const ::rerud::desktop::dbusmenu::MenuEvent& event);

// From the item's threads, which may outlive the application: what needs it reaches it
// through `main` and is dropped once it is gone.
void handle_event(const webview::Application::Handle& main, std::uint64_t attempt,
                  const ::rerud::desktop::sni::SniEvent& event);
void schedule_update(const webview::Application::Handle& main);

}  // namespace rure::app::surface::tray
