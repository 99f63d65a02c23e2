#include "rure/app/surface/surface.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <rure/app/snapshot/build.hpp>
#include <rure/app/snapshot/read_back.hpp>
#include <rure/app/snapshot/facts.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/state/managed.hpp>
#include <rure/webview/plugins/autostart.hpp>

#include "rure/app/surface/panel_window.hpp"
#include "rure/app/surface/text.hpp"

namespace rure::app::surface {

namespace {

std::mutex g_surface_mutex;
std::shared_ptr<Surface> g_surface;

SnapshotPtr record_initial_snapshot() {
    if (const auto state = state::managed()) return std::make_shared<const ipc::AppSnapshot>(state->current_snapshot());
    return std::make_shared<const ipc::AppSnapshot>(snapshot::placeholder());
}

}  // namespace

std::string toggle_command() {
    const auto executable = rerud::graph::AppRegistry::launch_executable();
    if (!executable) return std::string(snapshot::kPreSurfaceToggleCommand);
    const char* path = std::getenv("PATH");
    return snapshot::toggle_command(*executable, path != nullptr ? std::optional<std::string>(path) : std::nullopt);
}

SurfaceProfile fallback_profile() {
    SurfaceProfile profile;
    profile.session = ipc::SessionKind::unknown;
    profile.composited = true;
    profile.theme = TrayTheme::Dark;
    profile.notif_actions = NotifActions::Unknown;
    return profile;
}

std::vector<TrayRoute> tray_routes(const SurfaceProfile& profile) {
    std::vector<TrayRoute> routes;
    if (!profile.tray_host) return routes;
    if (profile.sni) routes.push_back(TrayRoute::StatusNotifierItem);
    if (profile.tray_lib) routes.push_back(TrayRoute::AppIndicator);
    return routes;
}

bool window_presentation_for(core::settings::PanelModeSetting mode, const SurfaceProfile& profile) {
    switch (mode) {
        case core::settings::PanelModeSetting::popover: return false;
        case core::settings::PanelModeSetting::window: return true;
        case core::settings::PanelModeSetting::auto_: break;
    }
    return profile.tray_missing || tray_routes(profile).empty();
}

PanelPeriod normalise_panel_period(ipc::Period period, std::optional<core::time::Date> custom_start,
                                   std::optional<core::time::Date> custom_end) {
    PanelPeriod out;
    if (period != ipc::Period::custom) {
        out.period = period;
        return out;
    }
    if (!custom_start) return out;  // this month
    out.period = ipc::Period::custom;
    out.custom_start = custom_start;
    out.custom_end = custom_end && *custom_end >= *custom_start ? custom_end : custom_start;
    return out;
}

// ---- the record

Surface::Surface(webview::Application* app, SnapshotPtr initial, std::shared_ptr<SurfaceHost> host)
    : app_(app != nullptr ? app->weak() : std::weak_ptr<webview::Application>()),
      app_identifier_(app != nullptr ? app->config().identifier : std::string()),
      main_(app != nullptr ? std::optional(app->handle()) : std::nullopt),
      created_at_(std::chrono::steady_clock::now()), profile_(fallback_profile()), host_(std::move(host)),
      snapshot_(std::move(initial)) {
    if (!snapshot_) snapshot_ = std::make_shared<const ipc::AppSnapshot>(snapshot::placeholder());
    is_window_ = window_presentation_for(snapshot_->settings.panel_mode, profile_);
    panel_ = PanelMachine(is_window_);
    hotkey_.accelerator = snapshot_->settings.toggle_shortcut;
    hotkey_.status = ipc::HotkeyStatus::disabled;
    if (!host_) {
        host_ = std::make_shared<DetachedHost>([] {
            if (const auto state = state::managed()) state->request_snapshot(false);
        });
    }
}

Surface::~Surface() { release_presence(); }

void Surface::on_main(std::function<void()> fn) const {
    if (!main_) return;
    if (main_->on_main_thread()) {
        fn();
    } else {
        main_->post(std::move(fn));
    }
}

std::shared_ptr<Surface> Surface::create(webview::Application* app, SnapshotPtr initial,
                                         std::shared_ptr<SurfaceHost> host) {
    return std::shared_ptr<Surface>(new Surface(app, std::move(initial), std::move(host)));
}

std::shared_ptr<Surface> Surface::get_or_init(webview::Application& app) {
    {
        const std::lock_guard lock(g_surface_mutex);
        if (g_surface) return g_surface;
    }
    // Built outside the lock (the snapshot build takes the state's locks); the first one
    // stored wins.
    auto built = create(&app, record_initial_snapshot());
    const std::lock_guard lock(g_surface_mutex);
    if (!g_surface) g_surface = std::move(built);
    return g_surface;
}

std::shared_ptr<Surface> Surface::get() {
    const std::lock_guard lock(g_surface_mutex);
    return g_surface;
}

std::uint64_t Surface::now_ms() const {
    const auto elapsed = std::chrono::steady_clock::now() - created_at_;
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void Surface::set_host(std::shared_ptr<SurfaceHost> host) {
    std::shared_ptr<SurfaceHost> old;
    {
        const std::unique_lock lock(host_mutex_);
        old = std::exchange(host_, std::move(host));
    }
}

std::shared_ptr<SurfaceHost> Surface::host() const {
    const std::shared_lock lock(host_mutex_);
    return host_;
}

void Surface::set_peers(SurfacePeers peers) {
    const std::unique_lock lock(peers_mutex_);
    peers_ = std::move(peers);
}

SurfacePeers Surface::peers() const {
    const std::shared_lock lock(peers_mutex_);
    return peers_;
}

SurfaceProfile Surface::profile() const {
    const std::shared_lock lock(profile_mutex_);
    return profile_;
}

void Surface::set_profile(SurfaceProfile profile) {
    const std::unique_lock lock(profile_mutex_);
    profile_ = std::move(profile);
}

void Surface::update_profile(const std::function<void(SurfaceProfile&)>& change) {
    const std::unique_lock lock(profile_mutex_);
    change(profile_);
}

SnapshotPtr Surface::snapshot() const {
    const std::shared_lock lock(snapshot_mutex_);
    return snapshot_;
}

SnapshotPtr Surface::replace_snapshot(SnapshotPtr next) {
    const std::unique_lock lock(snapshot_mutex_);
    return std::exchange(snapshot_, std::move(next));
}

PanelEffects Surface::step_panel(const PanelInput& input) {
    const std::uint64_t now = now_ms();
    const std::lock_guard lock(panel_mutex_);
    return panel_.step(input, now);
}

bool Surface::is_window() const {
    const std::shared_lock lock(is_window_mutex_);
    return is_window_;
}

void Surface::set_is_window(bool window) {
    const std::unique_lock lock(is_window_mutex_);
    is_window_ = window;
}

bool Surface::panel_ready() const {
    const std::lock_guard lock(ready_mutex_);
    return panel_ready_;
}

void Surface::set_panel_ready() {
    const std::lock_guard lock(ready_mutex_);
    panel_ready_ = true;
}

void Surface::clear_panel_ready() {
    const std::lock_guard lock(ready_mutex_);
    panel_ready_ = false;
}

bool Surface::queue_overlay_unless_ready(const ipc::PanelOverlayRequest& request) {
    if (panel_ready()) return false;
    const std::lock_guard lock(overlays_mutex_);
    pending_overlays_.push_back(request);
    return true;
}

std::vector<ipc::PanelOverlayRequest> Surface::take_pending_overlays() {
    const std::lock_guard lock(overlays_mutex_);
    return std::exchange(pending_overlays_, {});
}

std::optional<std::uint64_t> Surface::own_window_focused_at() const {
    const std::lock_guard lock(focused_mutex_);
    return own_window_focused_at_;
}

void Surface::note_own_window_focused() {
    const std::uint64_t now = now_ms();
    const std::lock_guard lock(focused_mutex_);
    own_window_focused_at_ = now;
}

void Surface::hold_presence(std::shared_ptr<rerud::graph::AppPresence> presence) {
    std::shared_ptr<rerud::graph::AppPresence> old;
    {
        const std::lock_guard lock(presence_mutex_);
        old = std::exchange(presence_, std::move(presence));
    }
}

std::shared_ptr<rerud::graph::AppPresence> Surface::held_presence() const {
    const std::lock_guard lock(presence_mutex_);
    return presence_;
}

bool Surface::release_presence() {
    const std::lock_guard lock(presence_mutex_);
    if (!presence_) return false;
    presence_.reset();  // unlocks and closes the lock file
    return true;
}

void Surface::set_tray_tick(std::optional<runtime::Sender<bool>> sender) {
    const std::lock_guard lock(tray_tick_mutex_);
    tray_tick_ = std::move(sender);
}

void Surface::wake_tray_tick() const {
    const std::lock_guard lock(tray_tick_mutex_);
    if (tray_tick_) (void)tray_tick_->send(true);
}

ipc::HotkeyState Surface::hotkey_view() const {
    ipc::HotkeyState view;
    std::optional<std::string> reason;
    {
        const std::lock_guard lock(hotkey_mutex_);
        view = hotkey_;
        reason = hotkey_reason_;
    }
    // A key the table of the UI language lacks gives no message rather than another language's.
    if (reason) view.message = text::localized(text::current_language(), *reason);
    view.configurable = view.status == ipc::HotkeyStatus::activePortal && global_shortcuts_version.load() > 1;
    return view;
}

void Surface::set_hotkey(ipc::HotkeyState state, std::optional<std::string> reason_key) {
    const std::lock_guard lock(hotkey_mutex_);
    hotkey_ = std::move(state);
    hotkey_reason_ = std::move(reason_key);
}

bool Surface::update_hotkey(const std::function<std::optional<ipc::HotkeyState>(const ipc::HotkeyState&)>& change) {
    const std::lock_guard lock(hotkey_mutex_);
    auto next = change(hotkey_);
    if (!next) return false;
    hotkey_ = std::move(*next);
    hotkey_reason_.reset();
    return true;
}

PanelPeriod Surface::panel_period() const {
    const std::lock_guard lock(period_mutex_);
    return panel_period_;
}

void Surface::set_panel_period(PanelPeriod period) {
    const std::lock_guard lock(period_mutex_);
    panel_period_ = period;
}

bool Surface::reset_panel_period() {
    const std::lock_guard lock(period_mutex_);
    const bool changed = panel_period_.period != ipc::Period::thisMonth || panel_period_.custom_start.has_value();
    panel_period_.period = ipc::Period::thisMonth;
    panel_period_.custom_start.reset();
    return changed;
}

bool Surface::note_timer_start(std::string_view entry_id) {
    // Both ways of hearing of a start follow it closely, so a short memory is enough.
    constexpr std::size_t kKept = 32;
    const std::lock_guard lock(starts_mutex_);
    if (std::find(heard_starts_.begin(), heard_starts_.end(), entry_id) != heard_starts_.end()) return false;
    heard_starts_.emplace_back(entry_id);
    if (heard_starts_.size() > kKept) heard_starts_.pop_front();
    return true;
}

// ---- snapshot application

std::vector<std::string> timers_started(const ipc::AppSnapshot& old_snapshot, const ipc::AppSnapshot& new_snapshot) {
    const auto& first_play = old_snapshot.panel.first_play_project_id;
    std::vector<std::string> started;
    for (const auto& timer : new_snapshot.timers) {
        bool known = false;
        for (const auto& before : old_snapshot.timers) known = known || before.entry_id == timer.entry_id;
        // A start of the project the panel offered to play first is the panel's own doing.
        const bool on_first_play = first_play && timer.project_id == first_play;
        if (!known && !on_first_play) started.push_back(timer.entry_id);
    }
    return started;
}

void announce_timer_start(Surface& surface, std::string_view entry_id) {
    if (surface.note_timer_start(entry_id)) panel::dispatch(surface, panel_input::TimerStarted{});
}

std::vector<core::time::UtcDateTime> minute_keys(const ipc::AppSnapshot& snapshot) {
    std::vector<core::time::UtcDateTime> keys;
    keys.reserve(snapshot.timers.size() + snapshot.today.running.size());
    for (const auto& timer : snapshot.timers) keys.push_back(timer.started_at);
    for (const auto& part : snapshot.today.running) keys.push_back(part.started_at);
    return keys;
}

void snapshot_listener(Surface& surface, std::string_view payload_json) {
    auto decoded = snapshot::read_snapshot_event(payload_json);
    if (!decoded) return;
    apply_snapshot(surface, std::make_shared<const ipc::AppSnapshot>(std::move(*decoded)));
}

void apply_snapshot(Surface& surface, SnapshotPtr next) {
    SnapshotPtr old = surface.replace_snapshot(std::move(next));
    const SnapshotPtr current = surface.snapshot();
    if (!old) old = std::make_shared<const ipc::AppSnapshot>();

    // Once per snapshot at most, and not for a start the panel heard of from its command.
    bool unheard = false;
    for (const auto& entry_id : timers_started(*old, *current)) unheard = surface.note_timer_start(entry_id) || unheard;
    if (unheard) panel::dispatch(surface, panel_input::TimerStarted{});
    if (old->settings.panel_mode != current->settings.panel_mode) update_panel_behaviour(surface);

    const SurfacePeers peers = surface.peers();
    if (peers.tray.schedule_update) peers.tray.schedule_update();
    if (peers.nudge.apply) peers.nudge.apply(current->nudge);
    if (peers.mini.ensure_window) peers.mini.ensure_window();

    if (minute_keys(*old) != minute_keys(*current)) surface.wake_tray_tick();
}

void on_exit(Surface& surface, const TeardownStep& step) {
    const SurfacePeers peers = surface.peers();
    step("tray", [&] {
        if (peers.tray.teardown) peers.tray.teardown();
    });
    step("mini timer", [&] {
        if (peers.mini.destroy) peers.mini.destroy();
    });
    step("rerud presence release", [&] { surface.release_presence(); });
}

ipc::NudgeSurface nudge_surface_for(const SurfaceProfile& profile) {
    if (profile.session == ipc::SessionKind::x11 && !profile.tray_missing && !tray_routes(profile).empty()) {
        return ipc::NudgeSurface::window;
    }
    return profile.notif_actions == NotifActions::Yes ? ipc::NudgeSurface::notification : ipc::NudgeSurface::panelCard;
}

snapshot::SurfaceFacts shell_facts(Surface& surface) {
    const SurfaceProfile profile = surface.profile();
    const SurfacePeers peers = surface.peers();
    const bool installed = peers.tray.installed && peers.tray.installed();
    const bool shown = surface.with_panel([](const PanelMachine& machine) { return machine.shown(); });
    const bool is_window = surface.is_window();
    const bool has_routes = !tray_routes(profile).empty();

    snapshot::SurfaceFacts facts;
    facts.period = surface.panel_period();
    facts.toggle_command = toggle_command();
    facts.panel_mode = is_window ? ipc::PanelPresentation::window : ipc::PanelPresentation::popover;
    facts.panel_visible = shown;
    facts.tray_available = installed && !profile.tray_missing && has_routes;
    facts.show_tray_hint = false;
    facts.app_learning_available = profile.session == ipc::SessionKind::x11 && !profile.wayland_compositor;
    facts.autostart_active = false;
    // Built on the snapshot's thread: the application itself is not touched here.
    if (!surface.app_identifier().empty() && !surface.probe_build()) {
        facts.autostart_active = webview::autostart::is_enabled(surface.app_identifier());
    }
    facts.nudge_surface = nudge_surface_for(profile);
    if (const auto peers = surface.peers(); peers.mini.availability) facts.mini_timer = peers.mini.availability();
    facts.session = profile.session;
    facts.hotkey = surface.hotkey_view();
    facts.composited = profile.composited;
    return facts;
}

}  // namespace rure::app::surface
