// The "panel" window: carries out the panel machine's effects (show, focus, hide, the delayed
// blur check, the view's visibility), tells the panel page through "panel://shown",
// "panel://hidden" and "panel://open-overlay", decides between the popover and the window
// presentation, and places the window next to its anchor within the work area.
//
// `dispatch` is the only entry to the machine: the machine's lock is released before the
// effects run, so an effect may dispatch again. Window work always runs on the main thread
// (posted there from other threads).
#pragma once

#include <optional>
#include <string>

#include <rerud/base/expected.hpp>
#include <rure/app/ipc/views/window.hpp>
#include <rure/webview/application.hpp>

#include "rure/app/surface/surface.hpp"

namespace rure::app::surface {

inline constexpr std::string_view kPanelWindowLabel = "panel";
// The panel, the mini timer and the nudge window show their pages in one web process: each
// costs its page, not a process of its own. The main window keeps a process of its own, which
// ends with the window, so nothing of its pages stays behind once it is closed.
inline constexpr std::string_view kSurfaceProcessGroup = "surface";
// The blur check runs this long after the panel lost focus.
inline constexpr std::chrono::milliseconds kPanelBlurCheckDelay{100};

// Recomputes the presentation from `panelMode` and the profile; true when it changed (then the
// machine hears `SetPolicy`, the window gets the new policy and a snapshot is asked for).
bool update_panel_behaviour(Surface& surface);

namespace panel {

void dispatch(Surface& surface, const PanelInput& input);

// The existing "panel" window or a new hidden one (main thread).
rerud::base::expected<webview::Window*, std::string> ensure_window(Surface& surface);
// Creates the hidden "panel" window as soon as the toolkit is up, before the store and the
// desktop profile: its web process starts and the shell loads while the rest of the program
// starts. Its presentation is a guess until the set-up applies the one it chooses (main
// thread; nothing when the window exists already).
rerud::base::expected<webview::Window*, std::string> prepare_window(webview::Application& app);
// Type hint (utility or normal, only while hidden) and the skip-pager hint (main thread).
void apply_window_hints(webview::Window& window, bool is_window);
// Taskbar, always-on-top and all-workspaces after the presentation; the next show places again.
void apply_policy(Surface& surface, bool is_window);

void open_overlay(Surface& surface, ipc::PanelOverlay kind, std::optional<std::string> entry_id, OpenReason reason);
void on_ready(Surface& surface);
void show_pending_card(Surface& surface);
void sync_title(Surface& surface, const std::string& title);
// Clears the last error held in the application state and asks for a snapshot.
void clear_error(Surface& surface);
// The page's hide: `close` goes through the window hint, every other reason hides directly.
void hide_requested(Surface& surface, PanelHideReason reason);
// Stores the normalised period and asks for a snapshot.
void set_period(Surface& surface, const PanelPeriod& period);

// ---- placement against the window system

// Keeps a tray icon rectangle of positive size (physical pixels).
void set_tray_anchor(Surface& surface, const PanelRect& rect);
// Keeps the pointer position (not on Wayland, not at exactly (0, 0)).
void anchor_at_cursor(Surface& surface);
PanelAnchor anchor_for_show(Surface& surface, OpenReason reason);
// The monitor holding `point`, else the primary, else the first (physical pixels).
std::optional<PanelMonitor> find_monitor(const webview::Application& app, std::optional<PanelPoint> point);
// A monitor the framework reports (logical pixels) in physical pixels; with its name.
PanelMonitor physical_monitor(const webview::MonitorArea& area);
MiniMonitor named_monitor(const webview::MonitorArea& area);
// Sizes and positions the window for the current anchor and presentation (main thread).
void place(Surface& surface, webview::Window& window);
// The page's height in its CSS pixels; the window takes it in the page's zoom.
void report_height(Surface& surface, double height);
// Sizes and places the window again for the last reported height, as after a report: the page's
// zoom changed (the desktop's text scale) while its CSS height stayed.
void place_again(Surface& surface);
void reposition(Surface& surface);
void check_display_change(Surface& surface);

}  // namespace panel

}  // namespace rure::app::surface
