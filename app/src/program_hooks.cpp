#include "program_hooks.hpp"

#include <gtk/gtk.h>

#include <rerud/base/log.hpp>
#include <rure/app/commands/agent_tools.hpp>
#include <rure/app/commands/conventions.hpp>
#include <rure/app/commands/install.hpp>
#include <rure/app/commands/suite_sync_hooks.hpp>
#include <rure/app/orchestrator/alerts.hpp>
#include <rure/app/orchestrator/change_listener.hpp>
#include <rure/app/orchestrator/deeplink.hpp>
#include <rure/app/orchestrator/nudge.hpp>
#include <rure/app/orchestrator/reminder.hpp>
#include <rure/app/orchestrator/sleep_wake.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/app/orchestrator/window.hpp>
#include <rure/app/orchestrator/frozen_backfill.hpp>
#include <rure/app/orchestrator/host.hpp>
#include <rure/app/orchestrator/quit.hpp>
#include <rure/app/orchestrator/service_stop.hpp>
#include <rure/app/orchestrator/session_end.hpp>
#include <rure/app/orchestrator/state_hosts.hpp>
#include <rure/app/orchestrator/suite_sync.hpp>
#include <rure/app/integrations/agents/tracking.hpp>
#include <rure/app/state/managed.hpp>
#include <rure/app/surface/events.hpp>
#include <rure/app/surface/gdk_log.hpp>
#include <rure/app/surface/panel_commands.hpp>
#include <rure/app/surface/panel_window.hpp>
#include <rure/app/surface/setup.hpp>
#include <rure/app/surface/spawn.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/app/surface/tray/tray.hpp>
#include <rure/app/surface/mini/layer.hpp>
#include <rure/app/surface/mini/window.hpp>
#include <rure/app/surface/nudge/nudge.hpp>
#include <rure/app/teardown.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/window/geometry.hpp>

#include "rure/app/demo.hpp"
#include "rure/app/monitors.hpp"
#include "rure/app/variant.hpp"
#include "companion_hooks.hpp"
#include "shortcut_hooks.hpp"
#include "updater_hooks.hpp"
#include "webhook_hooks.hpp"

namespace rure::app {

namespace {
namespace quit = orchestrator::quit;

// What the quit needs of this process: the services of the managed state, the event loop.
class ProgramQuitHost final : public quit::QuitHost {
public:
    // The quit thread may end the loop after the application is gone (the loop ended first).
    explicit ProgramQuitHost(webview::Application& app) : app_(app.handle()) {}

    std::optional<orchestrator::ServiceStops> service_stops() override {
        const auto state = state::managed();
        if (!state) return std::nullopt;
        // Running timers get a heartbeat before the services stop and again after them; agent
        // tracking's runner is awaited within its limit, shorter once the quit is hurried.
        auto stops = orchestrator::stops_of(state->services(), [state] { orchestrator::timers::heartbeat(state); },
                                            integrations::agents::quit_stop(*state),
                                            orchestrator::suite::action_worker_stop(state->services()));
        stops.runtime_state = [state] { state->flush_runtime_for_exit(); };
        return stops;
    }
    void begin_quit() override { app_.begin_quit(); }
    void finish_page_work(std::chrono::milliseconds limit) override {
        // Each window's UI registers what it must still send before the program ends
        // (ui/src/core/bridge.ts, beforeQuit); a page without any finishes at once.
        if (!app_.run_in_pages(std::string(orchestrator::windows::kFinishPageWork), limit)) {
            rerud::base::log::get("rure_app::orchestrator::quit")
                ->warn("shutdown: the windows' pending work did not finish within {} ms", limit.count());
        }
    }
    void hide_panel() override {
        if (const auto surface = surface::Surface::get()) {
            surface::panel::dispatch(*surface, surface::panel_input::Hide{ipc::PanelHideReason::quit});
        }
    }
    void exit_event_loop(int code) override { app_.quit(code); }

private:
    webview::Application::Handle app_;
};

// The one quit host of the process, made when the application is built.
std::shared_ptr<quit::QuitHost>& program_quit_host() {
    static std::shared_ptr<quit::QuitHost> host;
    return host;
}
// The main window's size per monitor, kept in the configuration folder of the managed state.
const std::shared_ptr<::rerud::window::GeometryState>& main_geometry() {
    static const auto geometry = std::make_shared<::rerud::window::GeometryState>(::rerud::window::GeometryConfig{
        "main", {940, 600}, []() -> std::optional<std::filesystem::path> {
            const auto state = state::managed();
            if (!state) return std::nullopt;
            return state->dirs().config_dir;
        }});
    return geometry;
}

std::optional<::rerud::window::GeometryEvent> geometry_event_of(webview::WindowEvent::Kind kind) {
    using Kind = webview::WindowEvent::Kind;
    using ::rerud::window::GeometryEvent;
    switch (kind) {
        case Kind::Resized: return GeometryEvent::Resized;
        case Kind::Focused: return GeometryEvent::Focused;
        case Kind::Blurred: return GeometryEvent::Blurred;
        case Kind::Moved: return GeometryEvent::Moved;
        case Kind::Destroyed: return GeometryEvent::Destroyed;
        case Kind::CloseRequested: return GeometryEvent::CloseRequested;
        case Kind::ScaleFactorChanged: return GeometryEvent::ScaleFactorChanged;
        case Kind::PageLoaded:
        case Kind::PageCommitted:
        case Kind::PageGone:
        case Kind::PageZoomChanged:
        case Kind::ContextMenuShown:
        case Kind::ContextMenuDismissed: break;
    }
    return std::nullopt;
}

GtkWindow* program_gtk_window(webview::Window& window) { return GTK_WINDOW(window.gtk_window()); }

// The desktop surface as the prompts and alerts reach it.
class ProgramSurfacePort final : public orchestrator::alerts::SurfacePort {
public:
    explicit ProgramSurfacePort(std::shared_ptr<surface::Surface> surface) : surface_(std::move(surface)) {}

    void modal(std::int32_t delta) override {
        surface::panel::dispatch(*surface_, surface::panel_input::Modal{delta});
    }
    void ensure_panel(ipc::OpenReason reason) override {
        surface::panel::dispatch(*surface_, surface::panel_input::Ensure{reason});
    }
    bool panel_page_ready() const override { return surface_->panel_ready(); }
    bool panel_engaged() const override {
        const auto now = surface_->now_ms();
        return surface_->with_panel([now](const auto& panel) { return panel.is_engaged(now); });
    }
    bool wayland_session() const override { return surface_->profile().wayland_compositor; }
    void notify_decision_needed() override {
        const auto peers = surface_->peers();
        if (peers.nudge.notify_decision_needed) peers.nudge.notify_decision_needed();
    }

private:
    std::shared_ptr<surface::Surface> surface_;
};

// The desktop monitors made with the services; empty until the setup step made them.
state::SetOnce<std::shared_ptr<monitors::DesktopMonitors>>& program_monitors() {
    static state::SetOnce<std::shared_ptr<monitors::DesktopMonitors>> monitors;
    return monitors;
}

std::shared_ptr<monitors::DesktopMonitors> program_monitors_now() {
    return program_monitors().get().value_or(nullptr);
}

// The idle source the state holds; none while it is not set up or cannot tell.
std::optional<double> program_idle_seconds(const orchestrator::StatePtr& state) {
    if (!state) return std::nullopt;
    const auto idle = state->services().idle.get();
    if (!idle || !*idle) return std::nullopt;
    return (*idle)->idle_seconds();
}

void program_set_capture_titles(bool titles) {
    if (const auto monitors = program_monitors_now()) monitors->set_capture_titles(titles);
}

// Starts activity capture; its stop for the quit sequence.
orchestrator::ServiceResult program_start_capture() {
    const auto monitors = program_monitors_now();
    if (!monitors) return rerud::base::unexpected(std::string("activity capture is not set up"));
    return monitors->start_capture_service();
}

// The settings' effects on activity capture; a capture started here is stopped at quit too.
void program_capture_effects(orchestrator::SettingsEffects& effects, const orchestrator::StatePtr& state) {
    effects.set_capture_titles = program_set_capture_titles;
    effects.start_activity_capture = [weak = std::weak_ptr<state::AppState>(state)]()
        -> rerud::base::expected<void, std::string> {
        auto service = RERUD_TRY(program_start_capture());
        if (const auto held = weak.lock()) held->services().activity_capture.offer(std::move(service));
        return {};
    };
    effects.stop_activity_capture = [] {
        if (const auto monitors = program_monitors_now()) monitors->stop_capture();
    };
}

// The settings application with its effects on this process.
std::shared_ptr<orchestrator::settings::SettingsHost> program_settings_host(webview::Application& app,
                                                                          const orchestrator::StatePtr& state) {
    orchestrator::SettingsEffects effects;
    effects.sync_claude_statusline = [weak = std::weak_ptr<state::AppState>(state)](
                                         const std::optional<std::filesystem::path>& folder, std::string_view,
                                         bool enabled) -> rerud::base::expected<void, std::string> {
        const auto held = weak.lock();
        if (!held) return {};
        if (auto failed = commands::agent_tools::sync_claude_statusline(*held, enabled,
                                                                        ::rerud::mcp::setup::HostEnv::detect(), folder)) {
            return rerud::base::unexpected(std::move(*failed));
        }
        return {};
    };
    program_capture_effects(effects, state);
    // The desktop's autostart entry follows the setting; the setting follows what it really did.
    effects.launch_at_login = [&app](bool enabled) {
        return surface::apply_launch_at_login(*surface::Surface::get_or_init(app), enabled);
    };
    effects.locate_suite_container = []() -> std::optional<std::filesystem::path> {
        auto located = ::rerud::graph::RerudContainer::locate();
        if (!located) return std::nullopt;
        return std::move(*located);
    };
    effects.probe_rules = shortcut_probe_rules;
    effects.apply_theme = [&app](core::settings::Appearance appearance) {
        app.post([&app, appearance] { orchestrator::windows::apply_window_theme(app, appearance); });
    };
    return orchestrator::settings_host(state, variant::is_probe_build(), std::move(effects));
}

// The mini timer switches its own setting group (tray menu, close button).
surface::mini::MiniHost program_mini_host(webview::Application& app) {
    surface::mini::MiniHost host;
    host.apply_settings = [&app](core::settings::MiniTimerSettings mini) -> rerud::base::expected<void, std::string> {
        const auto state = state::managed();
        if (!state) return rerud::base::unexpected(std::string("the application state is not ready"));
        core::settings::SettingsPatch patch;
        patch.mini_timer = mini;
        return orchestrator::settings::apply_settings(program_settings_host(app, state), patch);
    };
    return host;
}

// The timer operations, nudges and prompts reach the surface, the alerts and the webhook pass
// through these hooks; installed once, before any worker runs.
void program_install_timer_hooks(const orchestrator::windows::WindowHooks& windows) {
    namespace timers = orchestrator::timers;
    namespace alerts = orchestrator::alerts;
    namespace nudge = orchestrator::nudge;
    using orchestrator::StatePtr;
    auto webhooks = [](const StatePtr& state, std::vector<storage::WebhookTrigger> events) {
        commands::after_write(*state, events);
    };

    timers::TimerHooks timer_hooks;
    timer_hooks.trigger_webhooks = webhooks;
    timer_hooks.surface_exists = [](const StatePtr&) { return surface::Surface::get() != nullptr; };
    timer_hooks.panel_timer_started = [](const StatePtr&, const std::string& entry_id) {
        if (const auto surface = surface::Surface::get()) surface::announce_timer_start(*surface, entry_id);
    };
    // The prompt dialogs lower the panel's modal count themselves, on every path.
    timer_hooks.show_timer_error = [](const StatePtr& state, const std::string& key, const std::string& detail) {
        alerts::show_timer_error(state, key, detail);
    };
    timer_hooks.show_recovery_prompt = [](const StatePtr& state) { alerts::show_recovery_prompt(state); };
    timer_hooks.show_idle_prompt = [](const StatePtr& state) { alerts::show_idle_prompt(state); };
    timer_hooks.drop_prompt_alerts = [](const StatePtr&, const std::string& id) { alerts::drop_prompt_alerts(id); };
    timer_hooks.idle_seconds = [](const StatePtr& state) { return program_idle_seconds(state); };
    timer_hooks.day_start_nudge = [](const StatePtr& state, core::time::UtcDateTime wake) {
        nudge::day_start_at(state, wake);
    };
    timers::install_hooks(std::move(timer_hooks));

    alerts::set_prompt_resolvers(alerts::PromptResolvers{
        [](const StatePtr& state, const std::string& id, storage::RecoveryChoice choice) {
            timers::on_recovery_answer(state, id, choice);
        },
        [](const StatePtr& state, const std::string& id, storage::IdleRecoveryChoice choice) {
            timers::on_idle_answer(state, id, choice);
        }});

    nudge::NudgeHooks nudge_hooks;
    nudge_hooks.latest_end_since = [](const StatePtr& state, core::time::UtcDateTime from,
                                      core::time::UtcDateTime now) { return timers::latest_end_since(*state, from, now); };
    nudge_hooks.start_timer = [](const StatePtr& state,
                                 const nudge::NudgeTimerStart& start) -> rerud::base::expected<void, std::string> {
        timers::TimerStartRequest request;
        request.project_id = start.project_id;
        request.description = start.description;
        request.start_at = start.start_at;
        request.mode = timers::StartMode::replace;
        request.default_title = true;
        request.source = timers::StartSource::nudge;
        auto started = timers::start_timer(state, request);
        if (!started) return rerud::base::unexpected(std::move(started.error()));
        return {};
    };
    nudge_hooks.report_failure = [](const StatePtr& state, const std::string& key, const std::string& detail) {
        timers::report_failure(state, key, detail);
    };
    nudge_hooks.open_main_window = [windows](const StatePtr& state, const ipc::MainNavigation& navigation) {
        return orchestrator::deeplink::app_link_hooks(state, windows).open_main_window(navigation);
    };
    nudge_hooks.trigger_webhooks = webhooks;
    nudge_hooks.idle_seconds = [] { return program_idle_seconds(state::managed()); };
    nudge::install_hooks(std::move(nudge_hooks));
}

// The surface's parts that other work provides and this build lacks are logged as not
// started by `surface::setup`.
void program_surface_setup(webview::Application& app, const orchestrator::StatePtr& state,
                           std::function<void(rerud::base::expected<void, std::string>)> done,
                           const std::vector<std::string>& args) {
    surface::SetupOptions options;
    options.argv = args;
    options.version = std::string(kProductVersion);
    options.deep_link_schemes = {"rure"};
    options.probe_build = variant::is_probe_build();
    options.startup_failed = [] { return startup_failed(); };
    options.later_starts_accepted = [] { return later_starts_accepted(); };
    options.teardown_step = [](std::string_view label, const std::function<void()>& body) {
        teardown::timed(label, body);
    };
    options.not_started = [](std::string_view what) { orchestrator::log_not_started(what); };
    options.layer_shell_available = [] { return surface::mini::layer::log_availability(); };
    // "--stop-all" runs the command layer's stop of every timer in the background.
    options.stop_all_timers = [&app] { surface::spawn_on_runtime(app, surface::task::StopAllTimers{}); };
    // Each snapshot carries the surface's desktop facts once the surface exists.
    state->set_surface_facts([]() -> std::optional<snapshot::SurfaceFacts> {
        const auto surface = surface::Surface::get();
        if (!surface) return std::nullopt;
        return surface::shell_facts(*surface);
    });
    // The tray shows the snapshot and runs its menu through the surface's background tasks.
    {
        const auto surface = surface::Surface::get_or_init(app);
        surface::SurfacePeers peers = surface->peers();
        peers.tray = surface::tray::peer(app);
        peers.nudge = surface::nudge::peer(app);
        peers.mini = surface::mini::peer(app, program_mini_host(app));
        peers.display_accelerator = shortcut_display;
        surface->set_peers(std::move(peers));
    }
    // Once the surface is set up, the prompts and alerts reach its panel.
    auto with_port = [&app, state, done = std::move(done)](rerud::base::expected<void, std::string> outcome) {
        if (outcome) orchestrator::alerts::install_surface(std::make_shared<ProgramSurfacePort>(surface::Surface::get_or_init(app)));
        if (outcome) shortcut_start(app, state);
        done(std::move(outcome));
    };
    surface::setup(app, std::move(options), std::move(with_port));
}
}  // namespace

RunHooks program_hooks(const std::vector<std::string>& args) {
    RunHooks hooks;
    hooks.texts = [](std::string_view language, std::string_view key) { return surface::text::text(language, key); };
    // The build variant is decided first; its refusal texts come from the same tables.
    hooks.init_variant = [](std::string_view identifier) {
        variant::set_text_lookup(
            [](std::string_view key) { return surface::text::text(surface::text::current_language(), key); });
        return variant::init_probe_build(identifier);
    };
    hooks.is_probe_build = [] { return variant::is_probe_build(); };
    hooks.apply_demo_dirs = [] { return demo::apply_demo_dirs(); };
    hooks.demo_mode = [] {
        const auto kind = demo::setting().kind;
        return kind == demo::DemoDirs::Kind::Root || kind == demo::DemoDirs::Kind::FromEnvironment;
    };
    hooks.install_gdk_log = [] { surface::gdk_log::install(); };
    hooks.surface_window_event = [](webview::Window& window, webview::WindowEvent& event) {
        if (window.label() == orchestrator::windows::kMainLabel) {
            if (const auto geometry_event = geometry_event_of(event.kind)) {
                ::rerud::window::on_window_event(program_gtk_window(window), main_geometry(), *geometry_event);
            }
        }
        surface::on_window_event(*surface::Surface::get_or_init(window.application()), window, event);
    };
    hooks.on_second_instance = [](webview::Application&, const std::vector<std::string>& later,
                                  const std::string& folder) {
        surface::later_start(later, folder);
    };
    hooks.surface_setup = [args](webview::Application& app, const orchestrator::StatePtr& state,
                                 std::function<void(rerud::base::expected<void, std::string>)> done) {
        program_surface_setup(app, state, std::move(done), args);
    };
    hooks.prepare_panel = [](webview::Application& app) {
        if (auto prepared = surface::panel::prepare_window(app); !prepared) {
            ::rerud::base::log::get("rure_app")->warn("panel window not prepared early: {}", prepared.error());
        }
    };
    hooks.windows.hide_panel = [](ipc::PanelHideReason reason) {
        if (const auto surface = surface::Surface::get()) {
            surface::panel::dispatch(*surface, surface::panel_input::Hide{reason});
        }
    };
    hooks.windows.place_and_front = [](webview::Window& window, webview::Window* requested_from,
                                       bool is_new) -> rerud::base::expected<void, std::string> {
        std::optional<::rerud::window::MonitorArea> requested;
        if (requested_from != nullptr) requested = ::rerud::window::current_monitor(program_gtk_window(*requested_from));
        ::rerud::window::place_and_front(program_gtk_window(window), main_geometry(), requested, is_new);
        return {};
    };
    hooks.windows.save_sizes = [] {
        const auto state = state::managed();
        auto* app = state ? state->application() : nullptr;
        webview::Window* main = app != nullptr ? app->window(orchestrator::windows::kMainLabel) : nullptr;
        if (main != nullptr) ::rerud::window::save_sizes(program_gtk_window(*main), *main_geometry());
    };
    // The surface reaches the state and the deep-link router through the orchestrator's host.
    hooks.set_host = [windows = hooks.windows](const orchestrator::StatePtr& state) {
        auto* app = state->application();
        if (app == nullptr) return;
        const std::weak_ptr<state::AppState> weak = state;
        auto link_hooks = orchestrator::deeplink::app_link_hooks(weak, windows);
        link_hooks.coordinator = [weak] {
            const auto held = weak.lock();
            return held ? integrations::agents::running_coordinator(*held) : nullptr;
        };
        auto links = std::make_shared<orchestrator::deeplink::Links>(weak, std::move(link_hooks));
        surface::Surface::get_or_init(*app)->set_host(std::make_shared<orchestrator::host::OrchestratorHost>(
            weak, orchestrator::deeplink::link_router(std::move(links))));
    };
    hooks.install_quit = [](webview::Application& app) {
        program_quit_host() = std::make_shared<ProgramQuitHost>(app);
        app.on_exit(quit::exit_hook(program_quit_host()));
        app.on_exit([&app](int) {
            if (auto* main = app.window(orchestrator::windows::kMainLabel)) {
                ::rerud::window::on_window_event(program_gtk_window(*main), main_geometry(),
                                               ::rerud::window::GeometryEvent::AppExit);
            }
        });
    };
    hooks.listen_session_end = [](webview::Application&, const orchestrator::StatePtr&) {
        if (const auto& host = program_quit_host()) quit::listen_session_end(host);
    };

    hooks.start.frozen_backfill = [](const storage::Store& store, const core::settings::PersistedRuntime& runtime,
                                     core::time::UtcDateTime now) -> rerud::base::expected<bool, std::string> {
        // The start runs with the state managed; its billing defaults price the entries.
        const auto state = state::managed();
        const auto billing = state ? state->billing() : snapshot::BillingDefaults{};
        return orchestrator::frozen::backfill_once(store, runtime, now, billing).done;
    };
    hooks.start.register_change_listener = [](const orchestrator::StatePtr& state) {
        // Suite sync gets the writes once it runs in the state's suite slot.
        state->services().store.subscribe(orchestrator::store_change_listener(
            std::weak_ptr<state::AppState>(state),
            [](const state::AppState& held) { return orchestrator::suite::suite_sync_of(held); }));
    };
    hooks.start.suite_sync = [](const orchestrator::StatePtr& state, const std::filesystem::path& container,
                                const rerud::graph::AppPresence&) {
        orchestrator::suite::SuiteSyncOptions options;
        options.trigger = [](const orchestrator::StatePtr& held, std::vector<storage::WebhookTrigger> events) {
            commands::after_write(*held, events);
        };
        return orchestrator::suite::start_suite_sync(state, container, options);
    };
    hooks.start.agent_tracking = [](const orchestrator::StatePtr& state, const std::filesystem::path& sessions) {
        return integrations::agents::start_tracking(state, sessions);
    };
    hooks.start.seed_demo_data = [](const orchestrator::StatePtr& state) {
        // The seeded invoiced entries are frozen at once, whatever an earlier start recorded.
        auto backfill = [billing = state->billing()](const storage::Store& store, core::time::UtcDateTime now) {
            const auto outcome = orchestrator::frozen::backfill_once(store, {}, now, billing);
            return outcome.done ? std::optional<std::int64_t>(outcome.frozen) : std::nullopt;
        };
        orchestrator::demo::seed_demo_data(*orchestrator::demo_host(state, std::move(backfill)));
    };

    hooks.start_monitors = [](const orchestrator::StatePtr& state) {
        program_monitors().offer(monitors::DesktopMonitors::start(state));
    };
    hooks.workers.set_capture_titles = [](const orchestrator::StatePtr&, bool titles) {
        program_set_capture_titles(titles);
    };
    hooks.workers.start_activity_capture = [](const orchestrator::StatePtr&) { return program_start_capture(); };
    hooks.start.scan_running_timers = [](const orchestrator::StatePtr& state) { orchestrator::timers::scan_at_start(state); };
    hooks.workers.heartbeat = [](const orchestrator::StatePtr& state) { orchestrator::timers::heartbeat(state); };
    hooks.workers.check_idle = [](const orchestrator::StatePtr& state) { orchestrator::timers::check_idle(state); };
    hooks.workers.show_pending_recovery = [](const orchestrator::StatePtr& state) {
        orchestrator::timers::show_pending_recovery(state);
    };
    hooks.workers.show_idle_prompt = [](const orchestrator::StatePtr& state) {
        orchestrator::alerts::show_idle_prompt(state);
    };
    hooks.workers.show_notice = [](const orchestrator::StatePtr& state, std::string title_key, std::string message_key,
                                   std::vector<std::string> args) {
        orchestrator::alerts::show_notice(state, title_key, message_key, std::move(args));
    };
    hooks.workers.start_sleep_wake = [](const std::weak_ptr<state::AppState>& state) {
        return orchestrator::start_sleep_wake(state);
    };
    hooks.workers.nudge = [](const orchestrator::StatePtr& state) { orchestrator::nudge::tick(state); };
    hooks.workers.reminder_loop = [](std::weak_ptr<state::AppState> state) {
        orchestrator::reminder::reminder_loop(std::move(state));
    };
    program_install_timer_hooks(hooks.windows);

    install_webhook_hooks(hooks);
    install_companion_hooks(hooks);
    install_updater_hooks(hooks);

    hooks.workers.auto_backup = [](const orchestrator::StatePtr& state) {
        orchestrator::backup::run_auto_backup(*orchestrator::backup_host(state, variant::is_probe_build()));
    };

    // Last, so that the commands open the main window with the window hooks set above.
    hooks.install_commands = [windows = hooks.windows](webview::Application& app) {
        auto host = std::make_shared<commands::CommandHost>();
        host->windows = windows;
        host->quit = program_quit_host();
        host->configure_toggle_shortcut = [] { return shortcut_dialog(); };
        host->settings = [&app](const orchestrator::StatePtr& state) { return program_settings_host(app, state); };
        commands::set_test_build_guard([](std::string_view operation) { return variant::refuse_in_test_build(operation); });
        commands::install_commands(app, std::move(host));
        commands::install_suite_sync_hooks();
        // The panel's own commands replace the table's refusals of the same names.
        surface::register_panel_commands(app);
        surface::nudge::register_commands(app);
        surface::mini::register_commands(app);
    };
    return hooks;
}

}  // namespace rure::app
