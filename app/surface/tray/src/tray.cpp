#include "rure/app/surface/tray/tray.hpp"

#include <memory>
#include <mutex>
#include <thread>

#include <rerud/base/log.hpp>
#include <rure/app/surface/activation.hpp>
#include <rure/app/surface/activation_bus.hpp>
#include <rure/app/surface/events.hpp>
#include <rure/app/surface/panel_placement.hpp>
#include <rure/app/surface/panel_window.hpp>
#include <rure/app/surface/spawn.hpp>

#include "rure/app/surface/tray/appindicator.hpp"
#include "rure/app/surface/tray/sni.hpp"

namespace rure::app::surface::tray {

namespace {

const std::shared_ptr<spdlog::logger>& tray_log() {
    static const auto logger = rerud::base::log::get("rure_app::surface::tray");
    return logger;
}
const std::shared_ptr<spdlog::logger>& tray_sni_log() {
    static const auto logger = rerud::base::log::get("rure_app::surface::tray::sni");
    return logger;
}

std::shared_ptr<const TrayModel> tray_current_model(Surface& surface, ModelCache& cache) {
    return cache.get(surface.snapshot(), UtcDateTime::now(), surface.profile().theme);
}

sni::Glue tray_glue(webview::Application& app) {
    sni::Glue glue;
    // The item's bus thread may outlive the application.
    glue.post = [main = app.handle()](std::function<void()> task) -> std::optional<std::string> {
        if (!main.post(std::move(task))) return std::string("the application is gone");
        return std::nullopt;
    };
    glue.on_outcome = [&app](SniOutcome outcome) { controller(app).on_sni_outcome(outcome); };
    glue.on_event = [main = app.handle()](std::uint64_t attempt, rerud::desktop::sni::SniEvent event) {
        handle_event(main, attempt, event);
    };
    return glue;
}

void tray_hide_panel(const webview::Application::Handle& main) {
    main.post_to_app([](webview::Application& app) {
        panel::dispatch(*Surface::get_or_init(app), panel_input::Hide{PanelHideReason::trayMenu});
    });
}

TrayEffects tray_effects(webview::Application& app) {
    TrayEffects fx;
    fx.profile = [&app] { return Surface::get_or_init(app)->profile(); };
    fx.model = [&app, cache = std::make_shared<ModelCache>()] {
        return tray_current_model(*Surface::get_or_init(app), *cache);
    };
    fx.sync_title = [&app](const std::string& title) { panel::sync_title(*Surface::get_or_init(app), title); };
    fx.on_installed = [&app](bool installed) { on_tray_installed(*Surface::get_or_init(app), installed); };
    fx.sni_start = [&app](const TrayModel& model) { return sni::start(tray_glue(app), model); };
    // On the event loop the item is told to stop and not waited for; the exit teardown waits.
    fx.sni_stop = [] { sni::stop_detached(); };
    fx.sni_publish = [](const TrayModel& model) { sni::refresh(model); };
    fx.sni_set_menu = [](const TrayModel& model) { sni::set_menu(model); };
    fx.sni_set_status = [](const std::optional<TrayIconSpec>& icon, const std::optional<std::string>& tooltip,
                           const std::optional<std::string>& label) { sni::set_status(icon, tooltip, label); };
    fx.ai_install = [&app](const TrayModel& model) { return appindicator::install(model, appindicator_callbacks(app)); };
    fx.ai_remove = [] { appindicator::remove(); };
    fx.ai_set_menu = [](const TrayModel& model) { appindicator::set_menu(model); };
    fx.ai_update_texts = [](const std::vector<TrayMenuItem>& installed, const TrayModel& model) {
        appindicator::update_texts(installed, model);
    };
    fx.ai_set_icon = [](const TrayIconSpec& icon) { appindicator::set_icon(icon); };
    fx.ai_set_title = [](const std::string& label) { appindicator::set_title(label); };
    fx.ai_sync_check_states = [](const std::vector<TrayMenuItem>& menu) { appindicator::sync_check_states(menu); };
    return fx;
}

void tray_consume_token(webview::Application& app, activation::TokenTarget target) {
    const bool wayland = Surface::get_or_init(app)->profile().session == ipc::SessionKind::wayland;
    activation::consume_token(target, wayland, [&app](const std::string& token, bool on_wayland) {
        activation::linux::apply_token(app, token, on_wayland);
    });
}

}  // namespace

appindicator::Callbacks appindicator_callbacks(webview::Application& app) {
    appindicator::Callbacks callbacks;
    callbacks.on_menu = [&app](const std::string& id) { on_menu_event(app, id); };
    // GDBus's thread may outlive the application.
    callbacks.post_activation = [main = app.handle()](std::int32_t x, std::int32_t y) {
        main.post_to_app([x, y](webview::Application& on) { on_activate(on, x, y); });
    };
    return callbacks;
}

TrayController& controller(webview::Application& app) {
    static std::once_flag once;
    static std::unique_ptr<TrayController> the_controller;
    std::call_once(once, [&app] { the_controller = std::make_unique<TrayController>(tray_effects(app)); });
    return *the_controller;
}

TrayPeer peer(webview::Application& app) {
    TrayPeer p;
    p.install = [](webview::Application& on) { (void)controller(on).install(); };
    // Called from the tray's tick thread, which may outlive the application.
    p.schedule_update = [main = app.handle()] {
        main.post_to_app([](webview::Application& on) { controller(on).apply_model(); });
    };
    p.teardown = [&app] {
        // The exit teardown waits for the item to leave the bus (at most 1 s).
        sni::stop();
        controller(app).teardown([](std::string_view label, const std::function<void()>& body) {
            const auto started = std::chrono::steady_clock::now();
            body();
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            tray_log()->debug("shutdown: {} {} ms", label, ms.count());
        });
    };
    p.installed = [&app] { return controller(app).installed(); };
    p.next_minute_boundary =
        [](const ipc::AppSnapshot& snapshot) -> std::optional<std::chrono::system_clock::time_point> {
        const UtcDateTime now = UtcDateTime::now();
        const auto next_whole_minute = UtcDateTime::from_unix((now.unix_seconds() / 60 + 1) * 60);
        if (!next_whole_minute) return std::nullopt;
        std::vector<UtcDateTime> starts;
        for (const auto& t : snapshot.timers) starts.push_back(t.started_at);
        for (const auto& part : snapshot.today.running) starts.push_back(part.started_at);
        const UtcDateTime boundary = next_minute_boundary(starts, *next_whole_minute, now);
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(boundary.to_sys().time_since_epoch()));
    };
    p.on_menu_event = [](webview::Application& on, const std::string& id) { on_menu_event(on, id); };
    return p;
}

void schedule_update(const webview::Application::Handle& main) {
    main.post_to_app([](webview::Application& app) { controller(app).apply_model(); });
}

activation::TokenTarget token_target(std::string_view menu_id) {
    const auto parsed = parse_menu_id(menu_id);
    if (!parsed) return activation::TokenTarget::Nothing;
    if (std::holds_alternative<action::Open>(*parsed) || std::holds_alternative<action::ShowRunning>(*parsed) ||
        std::holds_alternative<action::AssignMeetings>(*parsed) || std::holds_alternative<action::TimeEntry>(*parsed)) {
        return activation::TokenTarget::Panel;
    }
    if (std::holds_alternative<action::Reports>(*parsed) || std::holds_alternative<action::Settings>(*parsed)) {
        return activation::TokenTarget::OtherWindow;
    }
    return activation::TokenTarget::Nothing;
}

void run_action(webview::Application& app, const TrayAction& chosen) {
    const auto surface = Surface::get_or_init(app);
    struct Visitor {
        webview::Application& app;
        Surface& surface;
        void operator()(const action::Open&) const { panel::dispatch(surface, panel_input::Toggle{OpenReason::menu}); }
        void operator()(const action::ShowRunning&) const { panel::dispatch(surface, panel_input::Ensure{OpenReason::menu}); }
        void operator()(const action::Stop& a) const { spawn_on_runtime(app, task::StopTimer{a.entry_id}); }
        void operator()(const action::StopAll&) const { spawn_on_runtime(app, task::StopAllTimers{}); }
        void operator()(const action::Start& a) const {
            ipc::StartTimerRequest request;
            request.project_id = a.project_id;
            request.mode = a.mode;
            request.backdate_to_untracked = a.backdate;
            request.source = ipc::StartSource::tray;
            spawn_on_runtime(app, task::StartTimer{std::move(request)});
        }
        void operator()(const action::AssignMeetings&) const {
            panel::open_overlay(surface, ipc::PanelOverlay::assignMeetings, std::nullopt, OpenReason::menu);
        }
        void operator()(const action::TimeEntry&) const {
            panel::open_overlay(surface, ipc::PanelOverlay::manualEntry, std::nullopt, OpenReason::menu);
        }
        void operator()(const action::Reports&) const {
            panel::dispatch(surface, panel_input::Hide{PanelHideReason::openReports});
            spawn_on_runtime(app, task::OpenReports{});
        }
        void operator()(const action::Settings&) const {
            panel::dispatch(surface, panel_input::Hide{PanelHideReason::openSettings});
            spawn_on_runtime(app, task::OpenSettings{});
        }
        void operator()(const action::Quit&) const {
            panel::dispatch(surface, panel_input::Hide{PanelHideReason::quit});
            spawn_on_runtime(app, task::Quit{});
        }
        void operator()(const action::ToggleMiniTimer&) const {
            auto toggle = surface.peers().mini.toggle_setting;
            if (!toggle) {
                tray_log()->warn("tray: the mini timer is not in this build");
                return;
            }
            try {
                std::thread(std::move(toggle)).detach();
            } catch (const std::system_error& e) {
                tray_log()->warn("tray: mini timer switch not started: {}", e.what());
            }
        }
    };
    std::visit(Visitor{app, *surface}, chosen);
}

void on_menu_event(webview::Application& app, const std::string& id) {
    const auto parsed = parse_menu_id(id);
    if (!parsed) return;
    if ((id.size() > 1 && id.starts_with("m:")) || id == "mini-timer") {
        app.post([&app] { controller(app).resync_check_states(); });
    }
    tray_log()->info("tray menu: {}", debug_text(*parsed));
    panel::anchor_at_cursor(*Surface::get_or_init(app));
    run_action(app, *parsed);
}

void on_menu_clicked(webview::Application& app, const std::string& id) {
    tray_consume_token(app, token_target(id));
    on_menu_event(app, id);
}

void on_activate(webview::Application& app, std::int32_t x, std::int32_t y) {
    const auto surface = Surface::get_or_init(app);
    const PanelPoint point{static_cast<double>(x), static_cast<double>(y)};
    if (surface->profile().session != ipc::SessionKind::wayland && accepts_cursor_anchor(point)) {
        surface->with_panel_window([&](PanelWindowState& state) { state.cursor_anchor = point; });
    }
    tray_consume_token(app, activation::TokenTarget::Panel);
    panel::dispatch(*surface, panel_input::TrayDown{});
    panel::dispatch(*surface, panel_input::TrayUp{});
}

MenuStep menu_step(const rerud::desktop::dbusmenu::MenuEvent& event) {
    using MenuKind = rerud::desktop::dbusmenu::MenuEvent::Kind;
    switch (event.kind) {
        case MenuKind::Clicked: return event.menu_id ? MenuStep::Click : MenuStep::Ignore;
        case MenuKind::Opened: return event.menu_id ? MenuStep::Ignore : MenuStep::RootOpened;
        case MenuKind::AboutToShowMenu: return event.menu_id ? MenuStep::Ignore : MenuStep::RootAboutToShow;
        case MenuKind::Closed: break;
    }
    return MenuStep::Ignore;
}

void handle_event(const webview::Application::Handle& main, std::uint64_t attempt,
                  const rerud::desktop::sni::SniEvent& event) {
    namespace d = rerud::desktop::sni;
    if (const auto* a = std::get_if<d::Activate>(&event)) {
        tray_sni_log()->debug("sni: activate at {},{}", a->x, a->y);
        main.post_to_app([x = a->x, y = a->y](webview::Application& app) { on_activate(app, x, y); });
    } else if (const auto* s = std::get_if<d::SecondaryActivate>(&event)) {
        tray_sni_log()->debug("sni: activate at {},{}", s->x, s->y);
        main.post_to_app([x = s->x, y = s->y](webview::Application& app) { on_activate(app, x, y); });
    } else if (std::holds_alternative<d::ContextMenu>(event)) {
        tray_hide_panel(main);
    } else if (const auto* token = std::get_if<d::ActivationToken>(&event)) {
        activation::validate_token(token->token);
    } else if (const auto* menu = std::get_if<rerud::desktop::dbusmenu::MenuEvent>(&event)) {
        switch (menu_step(*menu)) {
            case MenuStep::Click:
                main.post_to_app([id = *menu->menu_id](webview::Application& app) { on_menu_clicked(app, id); });
                break;
            case MenuStep::RootOpened:
                activation::clear_token();
                tray_hide_panel(main);
                break;
            case MenuStep::RootAboutToShow: schedule_update(main); break;
            case MenuStep::Ignore: break;
        }
    } else if (const auto* registered = std::get_if<d::WatcherRegistered>(&event)) {
        tray_sni_log()->info("sni: registered at {}", registered->owner);
    } else if (std::holds_alternative<d::WatcherLost>(event)) {
        tray_sni_log()->info("sni: watcher lost — waiting for a new one");
    } else if (const auto* rejected = std::get_if<d::WatcherRejected>(&event)) {
        tray_sni_log()->warn("sni: the new watcher did not take the item ({}) — falling back", rejected->error);
        main.post_to_app([attempt, error = rejected->error](webview::Application& app) {
            sni::post_event(tray_glue(app), attempt, outcome::Lost{error});
        });
    }
}

}  // namespace rure::app::surface::tray
