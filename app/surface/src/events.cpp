#include "rure/app/surface/events.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include <rerud/base/log.hpp>
#include <rerud/graph/app_registry.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/state/managed.hpp>
#include <rure/webview/plugins/autostart.hpp>
#include <rure/webview/plugins/notification.hpp>

#include "rure/app/surface/panel_window.hpp"
#include "rure/app/surface/text.hpp"

namespace rure::app::surface {

namespace {

std::shared_ptr<spdlog::logger> events_log() { return rerud::base::log::get("rure_app::surface"); }

std::optional<std::string> events_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void events_post_hint(const WindowHintText& hint) {
    auto notifier = webview::notification::Notifier::connect();
    if (!notifier) {
        events_log()->debug("window hint notification: {}", notifier.error());
        return;
    }
    webview::notification::Notification note;
    note.title = hint.title;
    note.body = hint.body;
    if (auto shown = (*notifier)->show(note); !shown) events_log()->debug("window hint notification: {}", shown.error());
}

}  // namespace

void show_window_hint(WindowHintText hint) {
    try {
        std::thread([hint = std::move(hint)] { events_post_hint(hint); }).detach();
    } catch (const std::system_error& e) {
        events_log()->debug("window hint notification: {}", e.what());
    }
}

WindowHintText window_hint_text(std::string_view language, const ipc::HotkeyState& hotkey,
                                const AcceleratorDisplay& display) {
    WindowHintText out;
    out.title = text::text(language, "panel.windowHint.title");
    const bool works = hotkey.status == ipc::HotkeyStatus::active || hotkey.status == ipc::HotkeyStatus::activePortal;
    if (works) {
        const std::string shortcut = display ? display(hotkey.accelerator) : hotkey.accelerator;
        const std::vector<std::string> args{shortcut};
        out.body = text::text_args(language, "panel.windowHint.body", args);
    } else {
        out.body = text::text(language, "panel.windowHint.bodyNoShortcut");
    }
    return out;
}

void on_window_event(Surface& surface, webview::Window& window, webview::WindowEvent& event) {
    using Kind = webview::WindowEvent::Kind;
    const std::string& label = window.label();
    const SurfacePeers peers = surface.peers();
    switch (event.kind) {
        case Kind::Moved:
            if (label == "mini" && peers.mini.learn_wm_origin_offset) {
                // The toolkit reports the move in logical pixels; the mini timer places itself in
                // physical ones.
                const double s = event.scale_factor > 0 ? event.scale_factor : 1;
                peers.mini.learn_wm_origin_offset(event.x * s, event.y * s);
            }
            break;
        case Kind::CloseRequested:
            if (label == "mini") {
                event.prevent_close = true;
                if (peers.mini.close_requested) peers.mini.close_requested();
            } else if (label == kPanelWindowLabel) {
                event.prevent_close = true;
                hide_panel_with_hint(surface);
            } else if (label == "nudge") {
                event.prevent_close = true;
                if (peers.nudge.on_close_requested) peers.nudge.on_close_requested();
            }
            break;
        case Kind::Focused:
        case Kind::Blurred: {
            const bool gained = event.kind == Kind::Focused;
            if (label == kPanelWindowLabel) {
                panel::dispatch(surface, panel_input::Focus{gained});
            } else if (gained) {
                surface.note_own_window_focused();
            }
            break;
        }
        case Kind::PageGone:
        case Kind::PageCommitted:
            if (label == kPanelWindowLabel) {
                // A page that went with its web process hears nothing until the one loaded in
                // its place says it is ready.
                surface.clear_panel_ready();
                // The page before never closes the dialogs it had open: they no longer keep the
                // panel from hiding. A native dialog's count stays.
                const std::int32_t left =
                    surface.with_panel_window([](PanelWindowState& state) { return std::exchange(state.page_modal, 0); });
                if (left > 0) panel::dispatch(surface, panel_input::Modal{-left});
                // Nor does it end a composition or a drag it had begun.
                panel::dispatch(surface, panel_input::Hold{PanelHoldReason::ime, false});
                panel::dispatch(surface, panel_input::Hold{PanelHoldReason::drag, false});
            }
            break;
        case Kind::ContextMenuShown:
        case Kind::ContextMenuDismissed:
            // The engine's menu of a field takes the keyboard while it is up, as a dialog does:
            // the blur it brings does not hide the panel.
            if (label == kPanelWindowLabel) {
                panel::dispatch(surface, panel_input::Modal{event.kind == Kind::ContextMenuShown ? 1 : -1});
            }
            break;
        case Kind::PageZoomChanged:
            if (label == "mini" && peers.mini.page_zoom_changed) {
                peers.mini.page_zoom_changed();
            } else if (label == "nudge" && peers.nudge.page_zoom_changed) {
                peers.nudge.page_zoom_changed();
            } else if (label == kPanelWindowLabel) {
                panel::place_again(surface);
            }
            break;
        case Kind::ScaleFactorChanged:
            if (label == "mini" && peers.mini.spawn_replace) {
                peers.mini.spawn_replace();
            } else if (label == kPanelWindowLabel) {
                panel::reposition(surface);
            }
            break;
        default: break;
    }
}

void on_tray_icon_event(Surface& surface, const TrayIconEvent& event) {
    using Kind = TrayIconEvent::Kind;
    using Button = TrayIconEvent::Button;
    using State = TrayIconEvent::State;
    if (event.kind == Kind::Click && event.button == Button::Left && event.state == State::Pressed) {
        panel::set_tray_anchor(surface, event.rect);
        panel::dispatch(surface, panel_input::TrayDown{});
    } else if (event.kind == Kind::Click && event.button == Button::Left && event.state == State::Released) {
        panel::set_tray_anchor(surface, event.rect);
        panel::dispatch(surface, panel_input::TrayUp{});
    } else if (event.kind == Kind::Click && event.button == Button::Right && event.state == State::Pressed) {
        panel::dispatch(surface, panel_input::Hide{PanelHideReason::trayMenu});
    } else if (event.kind == Kind::DoubleClick && event.button == Button::Left) {
        panel::set_tray_anchor(surface, event.rect);
        panel::dispatch(surface, panel_input::TrayDouble{});
    }
}

void on_tray_installed(Surface& surface, bool installed) {
    surface.update_profile([&](SurfaceProfile& profile) { profile.tray_missing = !installed; });
    const bool changed = update_panel_behaviour(surface);
    if (!changed) {
        surface.host()->request_snapshot();
        return;
    }
    if (!installed && surface.is_window()) panel::dispatch(surface, panel_input::Ensure{OpenReason::relaunch});
}

void hide_panel_with_hint(Surface& surface) {
    panel::dispatch(surface, panel_input::Hide{PanelHideReason::close});
    if (!surface.is_window()) return;
    const auto state = state::managed();
    if (!state) return;
    bool first = false;
    if (!state->runtime().window_close_hint_shown) {
        state->update_runtime([&](core::settings::PersistedRuntime& runtime) {
            first = !runtime.window_close_hint_shown;
            runtime.window_close_hint_shown = true;
        });
    }
    if (!first) return;
    const std::string language = text::ui_language(surface.snapshot()->settings);
    show_window_hint(window_hint_text(language, surface.hotkey_view(), surface.peers().display_accelerator));
}

void on_tray_host_changed(Surface& surface, bool registered) {
    surface.update_profile([&](SurfaceProfile& profile) {
        profile.tray_host = registered;
        if (registered) profile.tray_missing = false;
    });
    if (registered) {
        const SurfaceProfile profile = surface.profile();
        const auto peers = surface.peers();
        if (!profile.tray_missing && !tray_routes(profile).empty() && peers.tray.install && surface.app_handle()) {
            surface.app_handle()->post_to_app([install = peers.tray.install](webview::Application& app) { install(app); });
        }
        update_panel_behaviour(surface);
        return;
    }
    update_panel_behaviour(surface);
    if (surface.is_window()) panel::dispatch(surface, panel_input::Ensure{OpenReason::relaunch});
}

void apply_tray_theme(Surface& surface, std::optional<std::uint32_t> scheme) {
    bool changed = false;
    surface.update_profile(
        [&](SurfaceProfile& profile) { changed = profile::apply_tray_theme(profile, scheme, events_env); });
    if (!changed) return;
    const auto peers = surface.peers();
    if (peers.tray.schedule_update) peers.tray.schedule_update();
}

bool apply_launch_at_login(Surface& surface, bool enable) {
    if (surface.probe_build() || surface.app_identifier().empty()) return false;
    const std::string& identifier = surface.app_identifier();
    rerud::base::expected<void, std::string> done;
    if (enable) {
        // The file the desktop can start at the next login: an AppImage itself, not the
        // program inside its mount, which is gone by then.
        auto program = rerud::graph::AppRegistry::launch_executable();
        if (program) {
            webview::autostart::Entry entry;
            entry.name = "Rure";
            entry.program = std::move(*program);
            entry.args = {"--background"};
            done = webview::autostart::enable(identifier, entry);
        } else {
            done = rerud::base::unexpected("no program path: " + program.error().to_string());
        }
    } else {
        done = webview::autostart::disable(identifier);
    }
    if (!done) events_log()->warn("launch at login ({}): {}", enable ? "true" : "false", done.error());
    return webview::autostart::is_enabled(identifier);
}

}  // namespace rure::app::surface
