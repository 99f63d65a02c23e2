#include "rure/app/surface/setup.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>

#include <rerud/base/log.hpp>
#include <rerud/graph/container.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/snapshot/build.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/state/managed.hpp>
#include <rure/webview/plugins/deep_link.hpp>

#include "rure/app/surface/activation.hpp"
#include "rure/app/surface/activation_bus.hpp"
#include "rure/app/surface/events.hpp"
#include "rure/app/surface/panel_window.hpp"
#include "rure/app/surface/profile_watch.hpp"

namespace rure::app::surface {

namespace {

std::shared_ptr<spdlog::logger> setup_log() { return rerud::base::log::get("rure_app::surface"); }

std::mutex g_setup_mutex;
std::optional<std::thread::id> g_main_thread;
// The later starts and, once set up, the launch host they are carried out on.
LaterStarts g_later_starts;
// The desktop watchers live as long as the process.
std::unique_ptr<profile::TrayHostWatcher> g_tray_watcher;
std::unique_ptr<profile::ColourSchemeWatcher> g_theme_watcher;

OpenReason setup_open_reason(LaunchReason reason) {
    switch (reason) {
        case LaunchReason::Cli: return OpenReason::cli;
        case LaunchReason::Relaunch: return OpenReason::relaunch;
        case LaunchReason::DeepLink: return OpenReason::deepLink;
    }
    return OpenReason::cli;
}

void setup_screen_signal(GdkScreen*, gpointer data) {
    if (auto surface = Surface::get()) on_screen_changed(*surface);
    (void)data;
}

// Waits on the wake channel until 150 ms after the next minute the tray shows changes.
void setup_tray_tick_loop(std::shared_ptr<Surface> surface, runtime::Receiver<bool> wake) {
    using namespace std::chrono;
    for (;;) {
        const auto peers = surface->peers();
        const auto boundary = peers.tray.next_minute_boundary(*surface->snapshot());
        auto deadline = runtime::Clock::time_point::max();
        if (boundary) {
            const auto wait = *boundary - system_clock::now() + milliseconds(150);
            deadline = steady_clock::now() + (wait > milliseconds(0) ? duration_cast<steady_clock::duration>(wait)
                                                                     : duration_cast<steady_clock::duration>(
                                                                           milliseconds(150)));
        }
        const auto got = wake.recv_until(deadline);
        if (got.status == runtime::RecvStatus::closed) return;
        if (got.status == runtime::RecvStatus::value) continue;
        if (peers.tray.schedule_update) peers.tray.schedule_update();
        panel::check_display_change(*surface);
        if (peers.mini.emit_state) peers.mini.emit_state();
        if (peers.mini.check_display_geometry) peers.mini.check_display_geometry();
    }
}

void setup_open_onboarding_later(std::weak_ptr<webview::Application> app) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const auto state = state::managed();
    if (!state || state->current_snapshot().onboarding.completed) return;
    webview::Application::post_to_main_loop([app = std::move(app)] {
        const auto held = app.lock();
        if (!held || held->window("main") != nullptr) return;
        if (auto surface = Surface::get()) panel::dispatch(*surface, panel_input::Ensure{OpenReason::onboarding});
    });
}

void setup_not_started(const SetupOptions& options, std::string_view what) {
    if (options.not_started) options.not_started(what);
}

// Steps 6 to 25: everything after the desktop profile is known (main thread).
void setup_continue(webview::Application& app, const SetupOptions& options, SurfaceProfile profile,
                    const SetupDone& done) {
    profile::gdk_facts(profile, [&options] { return options.layer_shell_available && options.layer_shell_available(); });
    setup_log()->info("{}", profile::describe(profile));

    const auto state = state::managed();
    const SnapshotPtr start = std::make_shared<const ipc::AppSnapshot>(state ? state->current_snapshot()
                                                                              : snapshot::placeholder());
    const auto surface = Surface::get_or_init(app);
    surface->set_probe_build(options.probe_build);
    surface->set_profile(profile);
    surface->replace_snapshot(start);

    const bool is_window = window_presentation_for(start->settings.panel_mode, profile);
    surface->set_is_window(is_window);
    (void)surface->step_panel(
        panel_input::SetPolicy{is_window ? PanelPresentation::window : PanelPresentation::popover});
    setup_log()->info("panel behaviour: {}", is_window ? "Window" : "Popover");

    const bool prepared = app.window(kPanelWindowLabel) != nullptr;
    if (auto created = panel::ensure_window(*surface); !created) {
        done(rerud::base::unexpected(created.error()));
        return;
    }
    // A window made at the start guessed its presentation.
    if (prepared) panel::apply_policy(*surface, is_window);

    const SurfacePeers peers = surface->peers();
    if (!peers.tray.install) {
        setup_not_started(options, "tray");
    } else if (!profile.tray_missing && !tray_routes(profile).empty()) {
        peers.tray.install(app);
    }

    app.on_exit([surface, step = options.teardown_step](int) {
        on_exit(*surface, step ? step : TeardownStep([](std::string_view, const std::function<void()>& body) {
            body();
        }));
    });

    if (GdkScreen* screen = gdk_screen_get_default()) {
        g_signal_connect(screen, "monitors-changed", G_CALLBACK(setup_screen_signal), nullptr);
        g_signal_connect(screen, "size-changed", G_CALLBACK(setup_screen_signal), nullptr);
    }

    app.listen_text(std::string(state::kSnapshotEvent), [surface](const std::string&, std::string_view payload) {
        snapshot_listener(*surface, payload);
    });

    if (peers.tray.next_minute_boundary) {
        auto [sender, receiver] = runtime::channel<bool>();
        surface->set_tray_tick(std::move(sender));
        auto spawned = runtime::spawn_detached(
            "rure-tray-tick", [surface, wake = std::make_shared<runtime::Receiver<bool>>(std::move(receiver))]() mutable {
                setup_tray_tick_loop(surface, std::move(*wake));
            });
        if (!spawned) setup_log()->warn("tray tick: {}", spawned.error());
    } else {
        setup_not_started(options, "tray tick");
    }

    // The service lives as long as the process, the application only until the loop ends.
    const std::weak_ptr<webview::Application> target = app.weak();
    const bool wayland = profile.session == ipc::SessionKind::wayland;
    activation::linux::spawn_service(activation::linux::ActivationService{
        [target](std::function<void()> task) {
            if (target.expired()) return false;
            webview::Application::post_to_main_loop(std::move(task));
            return true;
        },
        [target, wayland](const std::vector<std::string>& argv) {
            if (target.expired()) return;
            activation::consume_token(activation::TokenTarget::Panel, wayland,
                                      [target](const std::string& token, bool on_wayland) {
                                          if (const auto held = target.lock()) {
                                              activation::linux::apply_token(*held, token, on_wayland);
                                          }
                                      });
            later_start(argv, {});
        },
        options.later_starts_accepted});

    // Their first probes wait on the session bus: the watchers start off the main thread.
    const auto watching = profile::start_watchers_in_background(
        profile.tray_host, [surface](bool registered) { on_tray_host_changed(*surface, registered); },
        [surface](std::optional<std::uint32_t> scheme) { apply_tray_theme(*surface, scheme); },
        // A watcher fails only for want of a session bus: then there is nothing to watch, and
        // nothing worth a log line.
        [](profile::Watchers watchers) {
            const std::lock_guard lock(g_setup_mutex);
            if (watchers.tray_host) g_tray_watcher = std::move(*watchers.tray_host);
            if (watchers.colour_scheme) g_theme_watcher = std::move(*watchers.colour_scheme);
        });
    if (!watching) {
        setup_log()->warn("profile: watcher thread failed: {}", watching.error());
        setup_log()->warn("profile: theme watcher thread failed: {}", watching.error());
    }

    if (std::getenv("APPIMAGE") != nullptr && !options.deep_link_schemes.empty()) {
        std::error_code ec;
        webview::deep_link::Handler handler;
        handler.identifier = app.config().identifier;
        handler.name = "Rure";
        handler.program = std::getenv("APPIMAGE");
        handler.schemes = options.deep_link_schemes;
        if (auto registered = webview::deep_link::register_schemes(handler); !registered) {
            setup_log()->warn("rure:// scheme registration failed: {}", registered.error());
        }
    }

    g_later_starts.attach(
        std::make_shared<SurfaceLaunchHost>(surface, options.stop_all_timers, options.startup_failed), options.argv);

    if (!start->onboarding.completed) {
        auto later = runtime::spawn_detached("rure-onboarding", [weak = app.weak()] { setup_open_onboarding_later(weak); });
        if (!later) setup_log()->warn("onboarding window not opened: no thread ({})", later.error());
    }

    if (peers.nudge.apply) {
        peers.nudge.apply(start->nudge);
    } else {
        setup_not_started(options, "nudge presentation");
    }
    if (peers.mini.ensure_window) {
        peers.mini.ensure_window();
    } else {
        setup_not_started(options, "mini timer");
    }
    done({});
}

}  // namespace

std::optional<std::thread::id> main_thread() {
    const std::lock_guard lock(g_setup_mutex);
    return g_main_thread;
}

void later_start(const std::vector<std::string>& argv, const std::string& cwd) { g_later_starts.deliver(argv, cwd); }

PresenceOutcome announce_presence(const std::optional<std::filesystem::path>& folder, std::string_view version,
                                  std::shared_ptr<rerud::graph::AppPresence> held) {
    std::filesystem::path container;
    if (folder) {
        container = *folder;
    } else {
        auto located = rerud::graph::RerudContainer::locate();
        if (!located) return PresenceOutcome{PresenceOutcome::Kind::no_container, located.error().to_string(), nullptr};
        container = *located;
    }
    auto executable = rerud::graph::AppRegistry::launch_executable();
    if (!executable) {
        return PresenceOutcome{PresenceOutcome::Kind::no_executable, executable.error().to_string(), nullptr};
    }
    if (held && held->held()) {
        if (auto renewed = rerud::graph::AppRegistry::renew_registration(container, *held, *executable, version);
            !renewed) {
            return PresenceOutcome{PresenceOutcome::Kind::not_announced, renewed.error().to_string(), nullptr};
        }
        return PresenceOutcome{PresenceOutcome::Kind::announced, executable->string(), std::move(held)};
    }
    auto registered = rerud::graph::AppRegistry::register_app(container, rerud::graph::SuiteApp::rure, *executable,
                                                              std::string(version));
    if (!registered) {
        if (registered.error().is(rerud::graph::GraphError::Kind::LockTimeout)) {
            return PresenceOutcome{PresenceOutcome::Kind::held_elsewhere, {}, nullptr};
        }
        return PresenceOutcome{PresenceOutcome::Kind::not_announced, registered.error().to_string(), nullptr};
    }
    return PresenceOutcome{PresenceOutcome::Kind::announced, executable->string(),
                           std::make_shared<rerud::graph::AppPresence>(std::move(*registered))};
}

void SurfaceLaunchHost::toggle_panel(LaunchReason reason) {
    panel::dispatch(*surface_, panel_input::Toggle{setup_open_reason(reason)});
}

void SurfaceLaunchHost::ensure_panel(LaunchReason reason) {
    panel::dispatch(*surface_, panel_input::Ensure{setup_open_reason(reason)});
}

void SurfaceLaunchHost::open_new_entry() {
    panel::open_overlay(*surface_, ipc::PanelOverlay::manualEntry, std::nullopt, OpenReason::cli);
}

void SurfaceLaunchHost::stop_all_timers() {
    if (stop_all_) stop_all_();
}

void SurfaceLaunchHost::handle_deep_link(const std::string& link) { surface_->host()->handle_deep_link(link); }

std::uint8_t SurfaceLaunchHost::profile_mode() const { return surface_->profile().mode; }

bool SurfaceLaunchHost::startup_failed() const { return startup_failed_ && startup_failed_(); }

void on_screen_changed(Surface& surface) {
    const auto peers = surface.peers();
    if (peers.mini.suppress_adoption) peers.mini.suppress_adoption();
    if (surface.app() == nullptr) return;
    auto started = runtime::spawn_detached("rure-screen", [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        webview::Application::post_to_main_loop([] {
            const auto shared = Surface::get();
            if (!shared || shared->app() == nullptr) return;
            panel::reposition(*shared);
            const auto later = shared->peers();
            if (later.mini.replace_after_display_change) later.mini.replace_after_display_change();
        });
    });
    if (!started) setup_log()->warn("re-placement after a screen change not started: no thread ({})", started.error());
}

void setup(webview::Application& app, SetupOptions options, SetupDone done) {
    {
        const std::lock_guard lock(g_setup_mutex);
        if (!g_main_thread) g_main_thread = std::this_thread::get_id();
    }

    // The presence the start took, handed on to the surface, stays held: only its registration
    // is written again.
    const auto existing = Surface::get();
    PresenceOutcome presence = announce_presence(std::nullopt, options.version,
                                                 existing ? existing->held_presence() : nullptr);
    switch (presence.kind) {
        case PresenceOutcome::Kind::no_container:
            setup_log()->warn("rerud container unavailable, presence not announced: {}", presence.text);
            break;
        case PresenceOutcome::Kind::no_executable:
            setup_log()->warn("no executable path for the app registry: {}", presence.text);
            break;
        case PresenceOutcome::Kind::held_elsewhere:
            setup_log()->warn("{}", kAnotherInstanceLine);
            app.quit(0);
            return;
        case PresenceOutcome::Kind::not_announced:
            setup_log()->warn("rerud presence not announced: {}", presence.text);
            break;
        case PresenceOutcome::Kind::announced: {
            Surface::get_or_init(app)->hold_presence(std::move(presence.presence));
            setup_log()->info("rerud presence announced ({})", presence.text);
            break;
        }
    }

    // The probes wait on the session bus; the set-up goes on on the main thread when they return.
    profile::build_in_background(
        [main = app.handle(), options = std::move(options), done = std::move(done)](SurfaceProfile profile) mutable {
            main.post_to_app([options = std::move(options), done = std::move(done),
                              profile = std::move(profile)](webview::Application& on) mutable {
                setup_continue(on, options, std::move(profile), done);
            });
        });
}

}  // namespace rure::app::surface
