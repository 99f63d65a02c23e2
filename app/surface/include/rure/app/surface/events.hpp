// The surface's reactions to what the desktop reports: window events of the panel, the mini
// timer and the nudge window (and focus of any other own window), tray icon presses, the tray
// backend's outcome, a StatusNotifier host appearing or going, the colour scheme, the one-time
// hint shown when the panel window is closed, and launching at login.
#pragma once

#include <cstdint>
#include <optional>

#include <rure/webview/application.hpp>

#include "rure/app/surface/surface.hpp"

namespace rure::app::surface {

// A tray icon event as the tray backend reports it; the rectangle as it comes, unscaled.
struct TrayIconEvent {
    enum class Kind : std::uint8_t { Click, DoubleClick, Other };
    enum class Button : std::uint8_t { Left, Right, Middle };
    enum class State : std::uint8_t { Pressed, Released, None };
    Kind kind = Kind::Other;
    Button button = Button::Left;
    State state = State::None;
    PanelRect rect;
};

// Every window event of every own window, before the orchestrator's handler sees it.
void on_window_event(Surface& surface, webview::Window& window, webview::WindowEvent& event);
void on_tray_icon_event(Surface& surface, const TrayIconEvent& event);
// A tray backend was put in place (true) or none could be (false).
void on_tray_installed(Surface& surface, bool installed);
// Hides the closed panel; in the window presentation the first close also writes
// `windowCloseHintShown` and shows "Rure keeps running".
void hide_panel_with_hint(Surface& surface);
void on_tray_host_changed(Surface& surface, bool registered);
void apply_tray_theme(Surface& surface, std::optional<std::uint32_t> scheme);
// Turns launching at login on or off; whether it is on afterwards (false in a probe build).
bool apply_launch_at_login(Surface& surface, bool enable);

// The window hint's title and body in `language` ("de" or "en").
struct WindowHintText {
    std::string title;
    std::string body;
};
WindowHintText window_hint_text(std::string_view language, const ipc::HotkeyState& hotkey,
                                const AcceleratorDisplay& display);
// Shows the hint through the notification server from a thread of its own (the server may be
// slow to answer); a failure is only logged.
void show_window_hint(WindowHintText hint);

}  // namespace rure::app::surface
