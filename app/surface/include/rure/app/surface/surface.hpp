// The desktop surface's shared state, one per process: the desktop profile, the panel's
// machine and window state, the orchestrator host, the last applied UI snapshot, the suite
// presence, the tray tick's wake channel, the panel presentation and period, and the time
// another own window was focused. Every field has its own lock, held only to read or write
// that field; no code holds two of them at once. The snapshot is replaced whole and shared
// immutably, so readers keep a reference and never copy it.
//
// Each published "rure://snapshot" passes through `apply_snapshot`, which brings the panel,
// the presentation, the tray, the nudge, the mini timer and the tray tick in line with it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/graph/app_registry.hpp>
#include <rure/app/ipc/views/snapshot.hpp>
#include <rure/app/ipc/views/window.hpp>
#include <rure/app/runtime/channel.hpp>
#include <rure/app/snapshot/sources.hpp>
#include <rure/webview/application.hpp>

#include "rure/app/surface/host.hpp"
#include "rure/app/surface/panel_placement.hpp"
#include "rure/app/surface/panel_state.hpp"
#include "rure/app/surface/peers.hpp"
#include "rure/app/surface/profile.hpp"

namespace rure::app::surface {

using SnapshotPtr = std::shared_ptr<const ipc::AppSnapshot>;

// The profile the surface starts with, before the set-up has probed the desktop.
SurfaceProfile fallback_profile();

// The tray backends the panel can drop from, in the order the tray tries them.
enum class TrayRoute : std::uint8_t { StatusNotifierItem, AppIndicator };
std::vector<TrayRoute> tray_routes(const SurfaceProfile& profile);

// How a nudge is presented on a desktop: the window on X11 with a tray that can be reached,
// else a notification with buttons where the server offers actions, else the panel's card.
ipc::NudgeSurface nudge_surface_for(const SurfaceProfile& profile);

// The presentation a `panelMode` asks for on a desktop: true = window.
bool window_presentation_for(core::settings::PanelModeSetting mode, const SurfaceProfile& profile);

// The "panel" window's anchors, placement and announcements.
struct PanelWindowState {
    std::optional<PanelRect> tray_anchor;
    std::optional<PanelPoint> cursor_anchor;
    std::optional<PanelMonitor> popover_monitor;
    std::optional<PopoverRect> placed_rect;
    PanelAnchor anchor;
    std::string title = "Rure";
    std::optional<ipc::PanelShown> last_shown;
    double height = 600.0;
    bool placed = false;
    // The page's dialogs open now, as its modal calls counted them (at most the calls that opened).
    std::int32_t page_modal = 0;
};

// The period of the panel's overview; `custom` keeps its start and end.
using PanelPeriod = snapshot::PeriodSelection;
// `custom` without a start becomes this month; a custom end before its start becomes the start.
PanelPeriod normalise_panel_period(ipc::Period period, std::optional<core::time::Date> custom_start,
                                   std::optional<core::time::Date> custom_end);

class Surface : public std::enable_shared_from_this<Surface> {
public:
    // The process's surface, built on first use around `app` (the first caller's application
    // counts; later ones share it). The initial snapshot is built from the managed
    // application state when there is one, else it is the empty snapshot.
    static std::shared_ptr<Surface> get_or_init(webview::Application& app);
    // The process's surface if one was built.
    static std::shared_ptr<Surface> get();
    // A surface of its own (tests, benchmarks): `app` may be null (no window work).
    static std::shared_ptr<Surface> create(webview::Application* app, SnapshotPtr initial,
                                           std::shared_ptr<SurfaceHost> host = {});

    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // The application while it exists; null once it is gone (or for a surface without one).
    // Main thread only: the application is destroyed there at the quit, so another thread
    // reaches it through on_main() or app_handle(), and reads what it needs of it from the
    // surface (app_identifier()).
    webview::Application* app() const noexcept { return app_.lock().get(); }
    // The application's identifier, kept from its creation; empty for a surface without one.
    const std::string& app_identifier() const noexcept { return app_identifier_; }
    // The application as other threads reach it; nothing for a surface without one.
    const std::optional<webview::Application::Handle>& app_handle() const noexcept { return main_; }
    // Runs `fn` on the event loop's thread: at once on that thread, else posted (dropped once
    // the application is gone, and for a surface without one).
    void on_main(std::function<void()> fn) const;

    // Whole milliseconds on the monotonic clock since the surface was made.
    std::uint64_t now_ms() const;

    // ---- host
    void set_host(std::shared_ptr<SurfaceHost> host);
    std::shared_ptr<SurfaceHost> host() const;

    // ---- peers (tray, mini timer, nudge), installed before the set-up
    void set_peers(SurfacePeers peers);
    SurfacePeers peers() const;

    // ---- profile
    SurfaceProfile profile() const;
    void set_profile(SurfaceProfile profile);
    void update_profile(const std::function<void(SurfaceProfile&)>& change);

    // ---- snapshot
    SnapshotPtr snapshot() const;
    // Stores `next`; returns the snapshot it replaced.
    SnapshotPtr replace_snapshot(SnapshotPtr next);

    // ---- panel machine
    PanelEffects step_panel(const PanelInput& input);
    // Reads the machine under its lock.
    template <class Fn>
    auto with_panel(Fn&& fn) const {
        const std::lock_guard lock(panel_mutex_);
        return fn(panel_);
    }

    // ---- panel window state
    template <class Fn>
    auto with_panel_window(Fn&& fn) {
        const std::lock_guard lock(panel_window_mutex_);
        return fn(panel_window_);
    }

    // ---- presentation
    bool is_window() const;
    void set_is_window(bool window);

    // ---- panel page
    bool panel_ready() const;
    void set_panel_ready();
    // A new panel page took the old one's place: it listens once it has made its own ready call.
    void clear_panel_ready();
    // Queues an overlay request unless the page is ready; true when it was queued.
    bool queue_overlay_unless_ready(const ipc::PanelOverlayRequest& request);
    std::vector<ipc::PanelOverlayRequest> take_pending_overlays();

    // ---- focus of other own windows
    std::optional<std::uint64_t> own_window_focused_at() const;
    void note_own_window_focused();

    // ---- presence
    // Releases a presence already held and keeps `presence`.
    void hold_presence(std::shared_ptr<rerud::graph::AppPresence> presence);
    // The presence held, or none.
    std::shared_ptr<rerud::graph::AppPresence> held_presence() const;
    // Releases the held presence; false when none was held.
    bool release_presence();

    // ---- tray tick wake channel
    void set_tray_tick(std::optional<runtime::Sender<bool>> sender);
    void wake_tray_tick() const;

    // ---- toggle shortcut state
    // The state as the UI gets it: a reason key's text in the UI language of the moment as its
    // message, and `configurable` for a portal binding whose portal offers its dialog.
    ipc::HotkeyState hotkey_view() const;
    // Replaces the state; `reason_key` (a UI text key) stands for its message when given.
    void set_hotkey(ipc::HotkeyState state, std::optional<std::string> reason_key = std::nullopt);
    // Replaces the state with what `change` makes of the current one, under the state's lock;
    // nothing changes when it answers none. True when the state was replaced.
    bool update_hotkey(const std::function<std::optional<ipc::HotkeyState>(const ipc::HotkeyState&)>& change);

    // ---- build variant: a probe build leaves launching at login alone
    bool probe_build() const noexcept { return probe_build_.load(); }
    void set_probe_build(bool on) noexcept { probe_build_.store(on); }

    // ---- panel period
    PanelPeriod panel_period() const;
    void set_panel_period(PanelPeriod period);
    // Back to this month (the end stays); true when something else was stored.
    bool reset_panel_period();

    // ---- timer starts the panel has heard of
    // Records that the panel heard of the start of `entry_id`; false when it had already.
    // A start reaches the surface twice, from the start command and from the first snapshot
    // that shows the timer, in either order; the panel hears it from the first of the two only.
    bool note_timer_start(std::string_view entry_id);

private:
    Surface(webview::Application* app, SnapshotPtr initial, std::shared_ptr<SurfaceHost> host);

    const std::weak_ptr<webview::Application> app_;
    const std::string app_identifier_;
    const std::optional<webview::Application::Handle> main_;
    const std::chrono::steady_clock::time_point created_at_;

    mutable std::shared_mutex profile_mutex_;
    SurfaceProfile profile_;
    mutable std::mutex panel_mutex_;
    PanelMachine panel_;
    mutable std::mutex panel_window_mutex_;
    PanelWindowState panel_window_;
    mutable std::shared_mutex host_mutex_;
    std::shared_ptr<SurfaceHost> host_;
    mutable std::shared_mutex peers_mutex_;
    SurfacePeers peers_;
    mutable std::shared_mutex snapshot_mutex_;
    SnapshotPtr snapshot_;
    mutable std::mutex ready_mutex_;
    bool panel_ready_ = false;
    mutable std::mutex overlays_mutex_;
    std::vector<ipc::PanelOverlayRequest> pending_overlays_;
    mutable std::mutex focused_mutex_;
    std::optional<std::uint64_t> own_window_focused_at_;
    mutable std::mutex presence_mutex_;
    std::shared_ptr<rerud::graph::AppPresence> presence_;
    mutable std::mutex tray_tick_mutex_;
    std::optional<runtime::Sender<bool>> tray_tick_;
    mutable std::mutex hotkey_mutex_;
    ipc::HotkeyState hotkey_;
    std::optional<std::string> hotkey_reason_;
    mutable std::shared_mutex is_window_mutex_;
    bool is_window_ = true;
    std::atomic<bool> probe_build_{false};
    mutable std::mutex period_mutex_;
    PanelPeriod panel_period_;
    mutable std::mutex starts_mutex_;
    std::deque<std::string> heard_starts_;  // the newest last, a few kept
};

// ---- snapshot application

// Decodes a "rure://snapshot" payload and applies it; an unreadable payload is logged
// ("snapshot event not readable: {}") and changes nothing.
void snapshot_listener(Surface& surface, std::string_view payload_json);
// Stores the snapshot and updates the panel, presentation, tray, nudge, mini timer and the
// tray tick from it.
void apply_snapshot(Surface& surface, SnapshotPtr next);

// The entries whose start this change of snapshot tells the panel of: the timers new in it,
// less those on the project the old snapshot's panel offered to play first (in the new
// snapshot's order).
std::vector<std::string> timers_started(const ipc::AppSnapshot& old_snapshot, const ipc::AppSnapshot& new_snapshot);
// Tells the panel `TimerStarted` for the start of `entry_id` unless it heard of it already.
void announce_timer_start(Surface& surface, std::string_view entry_id);
// The instants whose minutes the surface shows: running timers' starts, then today's running
// parts' starts.
std::vector<core::time::UtcDateTime> minute_keys(const ipc::AppSnapshot& snapshot);

// Runs one named shutdown step (the orchestrator logs its duration).
using TeardownStep = std::function<void(std::string_view label, const std::function<void()>& body)>;
// The end of the event loop: tray, mini timer, presence, each a timed teardown step.
void on_exit(Surface& surface, const TeardownStep& step);

// The command line a desktop keybinding runs to toggle the panel, for the program as it is
// launched (the AppImage when running from one) and this process's PATH; "rure --toggle" when
// the program's path cannot be told.
std::string toggle_command();

// The desktop facts each snapshot's shell state is filled from (the snapshot builder reads them).
snapshot::SurfaceFacts shell_facts(Surface& surface);

}  // namespace rure::app::surface
