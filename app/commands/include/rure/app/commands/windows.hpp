// The window commands' bodies: the main window opened on a page (also the settings and
// reports pages, from the web UI and from the tray), its close with respect for unsaved
// changes, the unsaved-changes flags, and the move of a window to physical coordinates that
// the mini timer's dragging uses. Window work runs on the main thread; the opening commands
// are tasks and post it there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <rure/app/commands/conventions.hpp>
#include <rure/app/commands/install.hpp>
#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/views/window.hpp>
#include <rure/webview/application.hpp>

namespace rure::app::commands {

// open_main_window: the page (today when none); the section only when it is exactly
// "palette" (on any page) or, on the clients page, a section token (1 to 64 ASCII letters,
// digits, "-" and "_"); never a pane.
ipc::MainNavigation main_window_navigation(std::optional<ipc::MainPage> page, const std::optional<std::string>& section);
// open_settings_window: the settings page with the tab as its pane and the section when it
// is a section token.
ipc::MainNavigation settings_window_navigation(std::optional<ipc::SettingsTab> tab,
                                               const std::optional<std::string>& section);
// open_reports_window: the reports page, no pane, no section.
ipc::MainNavigation reports_window_navigation();

// Opens the main window on the navigation (main thread): "Rure is starting" before the
// shared state exists, the framework's error text when the window cannot be built.
BodyResult<void> open_window(webview::Application& app, const CommandHost& host,
                             const ipc::MainNavigation& navigation, webview::Window* calling);

// `open_window` on the main thread, for callers on other threads; `calling_label` names the
// window that asked (none for the tray). `done` receives the outcome once, on the main thread.
void open_window_on_main(webview::Application& app, std::shared_ptr<const CommandHost> host,
                         ipc::MainNavigation navigation, std::optional<std::string> calling_label,
                         std::function<void(BodyResult<void>)> done);

// A physical coordinate as a window position: rounded half away from zero, clamped to the
// signed 32-bit range, NaN as 0.
std::int32_t window_coordinate(double value) noexcept;
// Moves the window to physical coordinates (main thread); a failed move is dropped.
void set_window_position(webview::Window& window, double x, double y);

}  // namespace rure::app::commands
