// What the tray, the mini timer and the nudge presentation do for the rest of the surface.
// Those parts are built apart and plug in here; an empty function means the part is not in
// this build: the surface then skips the call (set-up logs the part as not started once).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <rure/app/ipc/views/prompts.hpp>
#include <rure/app/ipc/views/shell.hpp>
#include <rure/app/ipc/views/snapshot.hpp>
#include <rure/webview/application.hpp>

#include "rure/app/surface/panel_placement.hpp"

namespace rure::app::surface {

struct TrayPeer {
    // Puts a tray backend in place (main thread); reports through `on_tray_installed`.
    std::function<void(webview::Application&)> install;
    // Recomputes title, tooltip, menu and icon from the last snapshot (any thread).
    std::function<void()> schedule_update;
    // Takes the backend down at the end of the event loop.
    std::function<void()> teardown;
    // Whether a backend is in place now.
    std::function<bool()> installed;
    // The next instant at which a minute the tray shows changes; none when it cannot be said.
    std::function<std::optional<std::chrono::system_clock::time_point>(const ipc::AppSnapshot&)> next_minute_boundary;
    // The global menu's events (main thread).
    std::function<void(webview::Application&, const std::string& item_id)> on_menu_event;
};

struct MiniPeer {
    // Creates, shows or hides the mini timer after the settings and the snapshot.
    std::function<void()> ensure_window;
    // Destroys the mini window at the end of the event loop.
    std::function<void()> destroy;
    // The panel was shown (with the rectangle it was placed at, physical pixels) or hidden.
    std::function<void(bool shown, std::optional<PopoverRect> placed)> set_panel_state;
    // The mini timer's rectangle when it is a floating window of known positive size.
    std::function<std::optional<PanelRect>()> floating_rect;
    // The same while the mini timer is shown (the nudge window moves below it).
    std::function<std::optional<PanelRect>()> visible_floating_rect;
    // Window events of "mini" (a move in physical pixels).
    std::function<void(double x, double y)> learn_wm_origin_offset;
    std::function<void()> toggle_setting;
    // The window "mini" was asked to close.
    std::function<void()> close_requested;
    std::function<void()> spawn_replace;
    // The desktop's text scale changed the page's zoom.
    std::function<void()> page_zoom_changed;
    // Screen changes and the tray tick.
    std::function<void()> suppress_adoption;
    std::function<void()> replace_after_display_change;
    std::function<void()> emit_state;
    std::function<void()> check_display_geometry;
    // What the snapshot's shell state reports of the mini timer.
    std::function<ipc::MiniTimerShellState()> availability;
};

struct NudgePeer {
    // Presents the snapshot's nudge, or hides a shown one with none.
    std::function<void(const std::optional<ipc::NudgeRequest>&)> apply;
    // Takes the nudge id waiting to be shown as a panel card.
    std::function<std::optional<std::string>()> take_pending_card;
    // The nudge window was asked to close.
    std::function<void()> on_close_requested;
    // The mini timer was shown, hidden or moved: the nudge window follows it.
    std::function<void()> restack;
    // The desktop's text scale changed the page's zoom.
    std::function<void()> page_zoom_changed;
    // Posts the decision-needed notification.
    std::function<void()> notify_decision_needed;
};

// The toggle shortcut's display form ("Ctrl+Super+T" as the desktop shows it).
using AcceleratorDisplay = std::function<std::string(const std::string& accelerator)>;

struct SurfacePeers {
    TrayPeer tray;
    MiniPeer mini;
    NudgePeer nudge;
    AcceleratorDisplay display_accelerator;
};

}  // namespace rure::app::surface
