#include "rure/app/surface/panel_window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <rerud/base/log.hpp>
#include <rure/app/ipc/writer.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/state/managed.hpp>

#include "rure/app/surface/events.hpp"
#include "rure/app/surface/profile.hpp"

namespace rure::app::surface {

namespace {

std::shared_ptr<spdlog::logger> panel_log() { return rerud::base::log::get("rure_app::surface::panel"); }

// The debug name of an enumeration value: its wire name, capitalised.
template <class E>
std::string panel_debug_name(E value) {
    std::string name(core::record::name_of(value));
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

std::string panel_effect_text(const PanelEffect& effect) {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, panel_effect::Show>) {
                return fmt::format("Show {{ open_id: {}, reason: {} }}", e.open_id, panel_debug_name(e.reason));
            } else if constexpr (std::is_same_v<T, panel_effect::Focus>) {
                return "Focus";
            } else if constexpr (std::is_same_v<T, panel_effect::Hide>) {
                return fmt::format("Hide {{ open_id: {}, reason: {} }}", e.open_id, panel_debug_name(e.reason));
            } else if constexpr (std::is_same_v<T, panel_effect::ScheduleBlurCheck>) {
                return fmt::format("ScheduleBlurCheck {{ generation: {} }}", e.generation);
            } else {
                return fmt::format("SetViewVisible({})", e.visible);
            }
        },
        effect);
}

// An input as the debug log prints it: its name, then its payload ("Toggle(Hotkey)",
// "BlurCheck { generation: 2, own_window_focused: false }").
std::string panel_input_text(const PanelInput& input) {
    const std::string_view name = panel_input_name(input);
    return std::visit(
        [name](const auto& i) -> std::string {
            using T = std::decay_t<decltype(i)>;
            if constexpr (std::is_same_v<T, panel_input::Toggle> || std::is_same_v<T, panel_input::Ensure> ||
                          std::is_same_v<T, panel_input::Hide>) {
                return fmt::format("{}({})", name, panel_debug_name(i.reason));
            } else if constexpr (std::is_same_v<T, panel_input::Focus>) {
                return fmt::format("{}({})", name, i.focused);
            } else if constexpr (std::is_same_v<T, panel_input::BlurCheck>) {
                return fmt::format("{} {{ generation: {}, own_window_focused: {} }}", name, i.generation,
                                   i.own_window_focused);
            } else if constexpr (std::is_same_v<T, panel_input::Modal>) {
                return fmt::format("{}({})", name, i.delta);
            } else if constexpr (std::is_same_v<T, panel_input::Hold>) {
                return fmt::format("{}({}, {})", name, panel_debug_name(i.reason), i.active);
            } else if constexpr (std::is_same_v<T, panel_input::SetPolicy>) {
                return fmt::format("{}({})", name, panel_debug_name(i.presentation));
            } else {
                return std::string(name);
            }
        },
        input);
}

std::string panel_effects_text(const PanelEffects& effects) {
    std::string out = "[";
    for (std::size_t i = 0; i < effects.size(); ++i) {
        if (i > 0) out += ", ";
        out += panel_effect_text(effects[i]);
    }
    return out + "]";
}

webview::Window* panel_window_of(const Surface& surface) {
    return surface.app() != nullptr ? surface.app()->window(kPanelWindowLabel) : nullptr;
}

void panel_emit(Surface& surface, const std::string& event, std::string payload_json) {
    if (const auto& main = surface.app_handle()) {
        main->emit_json_to(std::string(kPanelWindowLabel), event, std::move(payload_json));
    }
}

void panel_tell_mini(Surface& surface, bool shown, std::optional<PopoverRect> placed) {
    const auto peers = surface.peers();
    if (peers.mini.set_panel_state) peers.mini.set_panel_state(shown, placed);
}

ipc::PanelShown panel_shown_payload(const panel_effect::Show& show, bool is_window,
                                    const std::optional<snapshot::ForegroundApp>& foreground) {
    ipc::PanelShown shown;
    shown.open_id = show.open_id;
    shown.reason = show.reason;
    shown.mode = is_window ? ipc::PanelPresentation::window : ipc::PanelPresentation::popover;
    if (foreground) shown.foreground = ipc::ForegroundAppPayload{foreground->platform_key, foreground->display_name,
                                                                 foreground->at};
    return shown;
}

void panel_deliver_overlay(Surface& surface, const ipc::PanelOverlayRequest& request) {
    if (!surface.queue_overlay_unless_ready(request)) {
        panel_emit(surface, "panel://open-overlay", ipc::to_json_text(request));
    }
}

void panel_run_show(Surface& surface, const panel_effect::Show& show) {
    auto window = panel::ensure_window(surface);
    if (!window) {
        panel_log()->error("panel window unavailable: {}", window.error());
        return;
    }
    const auto foreground = surface.host()->capture_foreground();
    const PanelAnchor anchor = panel::anchor_for_show(surface, show.reason);
    surface.with_panel_window([&](PanelWindowState& state) { state.anchor = anchor; });
    const bool is_window = surface.is_window();
    panel::apply_window_hints(**window, is_window);
    panel::place(surface, **window);
    const auto placed = surface.with_panel_window([](PanelWindowState& state) { return state.placed_rect; });
    panel_tell_mini(surface, true, placed);
    const ipc::PanelShown payload = panel_shown_payload(show, is_window, foreground);
    surface.with_panel_window([&](PanelWindowState& state) { state.last_shown = payload; });
    panel_emit(surface, "panel://shown", ipc::to_json_text(payload));
    (*window)->show();
    (*window)->focus();
    panel::show_pending_card(surface);
}

void panel_run_hide(Surface& surface, const panel_effect::Hide& hide) {
    if (auto* window = panel_window_of(surface)) window->hide();
    panel_tell_mini(surface, false, std::nullopt);
    panel_emit(surface, "panel://hidden", ipc::to_json_text(ipc::PanelHidden{hide.open_id, hide.reason}));
    if (surface.reset_panel_period()) surface.host()->request_snapshot();
}

void panel_run_focus(Surface& surface) {
    auto* window = panel_window_of(surface);
    if (window == nullptr) return;
    gtk_window_deiconify(GTK_WINDOW(window->gtk_window()));
    window->show();
    window->focus();
    // A panel that was up already (a window, or a popover left unfocused) shows the nudge card
    // waiting for it as a show does: a click on the nudge's notification brings it here.
    panel::show_pending_card(surface);
}

void panel_schedule_blur_check(Surface& surface, std::uint64_t generation) {
    const std::uint64_t scheduled_at = surface.now_ms();
    auto shared = surface.shared_from_this();
    auto started = runtime::spawn_detached("rure-panel-blur", [shared, scheduled_at, generation] {
        std::this_thread::sleep_for(kPanelBlurCheckDelay);
        const auto focused_at = shared->own_window_focused_at();
        const bool own = focused_at && *focused_at >= scheduled_at;
        panel::dispatch(*shared, panel_input::BlurCheck{generation, own});
    });
    // Without a thread the panel stays open after losing the focus until it is hidden by hand.
    if (!started) panel_log()->warn("panel blur check not started: no thread ({})", started.error());
}

void panel_run_effect(Surface& surface, const PanelEffect& effect) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, panel_effect::Show>) {
                if (surface.app() == nullptr) return;
                surface.on_main([shared = surface.shared_from_this(), e] { panel_run_show(*shared, e); });
            } else if constexpr (std::is_same_v<T, panel_effect::Focus>) {
                if (surface.app() == nullptr) return;
                surface.on_main([shared = surface.shared_from_this()] { panel_run_focus(*shared); });
            } else if constexpr (std::is_same_v<T, panel_effect::Hide>) {
                if (surface.app() == nullptr) {
                    panel_run_hide(surface, e);
                    return;
                }
                surface.on_main([shared = surface.shared_from_this(), e] { panel_run_hide(*shared, e); });
            } else if constexpr (std::is_same_v<T, panel_effect::ScheduleBlurCheck>) {
                panel_schedule_blur_check(surface, e.generation);
            } else {
                surface.host()->set_panel_visible(e.visible);
            }
        },
        effect);
}

// A new hidden "panel" window with the hints of the presentation (main thread).
rerud::base::expected<webview::Window*, std::string> panel_create_window(webview::Application& app, bool is_window,
                                                                         bool composited) {
    webview::WindowOptions options;
    options.label = std::string(kPanelWindowLabel);
    options.process_group = std::string(kSurfaceProcessGroup);
    options.url = "index.html";
    options.title = "Rure";
    options.width = static_cast<int>(kPanelWidth);
    options.height = 600;
    options.resizable = false;
    options.decorations = false;
    options.visible = false;
    options.focus_on_map = false;
    options.always_on_top = !is_window;
    options.skip_taskbar = !is_window;
    options.sticky = !is_window;
    options.skip_pager = !is_window;
    options.utility = !is_window;
    if (composited) {
        options.transparent = true;
    } else {
        options.background = webview::Rgba{22.0 / 255.0, 21.0 / 255.0, 19.0 / 255.0, 1.0};
    }
    auto created = app.create_window(options);
    if (!created) return rerud::base::unexpected(created.error());
    // Held at its size from the start: the page's reported height sets it, smaller or larger.
    (*created)->set_fixed_size(options.width, options.height);
    panel::apply_window_hints(**created, is_window);
    return *created;
}

}  // namespace

bool update_panel_behaviour(Surface& surface) {
    const auto snapshot = surface.snapshot();
    const bool next = window_presentation_for(snapshot->settings.panel_mode, surface.profile());
    const bool before = surface.is_window();
    surface.set_is_window(next);
    if (before == next) return false;
    const auto name = [](bool window) { return window ? "Window" : "Popover"; };
    rerud::base::log::get("rure_app::surface")->info("panel behaviour: {} → {}", name(before), name(next));
    panel::dispatch(surface, panel_input::SetPolicy{next ? PanelPresentation::window : PanelPresentation::popover});
    panel::apply_policy(surface, next);
    surface.host()->request_snapshot();
    return true;
}

namespace panel {

void dispatch(Surface& surface, const PanelInput& input) {
    const PanelEffects effects = surface.step_panel(input);
    if (effects.empty()) return;
    panel_log()->debug("panel {} → {}", panel_input_text(input), panel_effects_text(effects));
    for (const auto& effect : effects) panel_run_effect(surface, effect);
}

rerud::base::expected<webview::Window*, std::string> ensure_window(Surface& surface) {
    if (surface.app() == nullptr) return rerud::base::unexpected(std::string("no application"));
    if (auto* existing = panel_window_of(surface)) return existing;
    return panel_create_window(*surface.app(), surface.is_window(), surface.profile().composited);
}

rerud::base::expected<webview::Window*, std::string> prepare_window(webview::Application& app) {
    if (auto* existing = app.window(kPanelWindowLabel)) return existing;
    SurfaceProfile facts;
    profile::gdk_facts(facts, {});
    return panel_create_window(app, true, facts.composited);
}

void apply_window_hints(webview::Window& window, bool is_window) {
    GtkWindow* gtk = GTK_WINDOW(window.gtk_window());
    if (!gtk_widget_get_visible(GTK_WIDGET(gtk))) {
        const GdkWindowTypeHint hint = is_window ? GDK_WINDOW_TYPE_HINT_NORMAL : GDK_WINDOW_TYPE_HINT_UTILITY;
        if (gtk_window_get_type_hint(gtk) != hint) gtk_window_set_type_hint(gtk, hint);
    }
    gtk_window_set_skip_pager_hint(gtk, !is_window);
}

void apply_policy(Surface& surface, bool is_window) {
    if (surface.app() == nullptr) return;
    surface.on_main([shared = surface.shared_from_this(), is_window] {
        if (auto* window = panel_window_of(*shared)) {
            window->set_skip_taskbar(!is_window);
            window->set_always_on_top(!is_window);
            GtkWindow* gtk = GTK_WINDOW(window->gtk_window());
            if (is_window) {
                gtk_window_unstick(gtk);
            } else {
                gtk_window_stick(gtk);
            }
            apply_window_hints(*window, is_window);
        }
        shared->with_panel_window([](PanelWindowState& state) { state.placed = false; });
    });
}

void open_overlay(Surface& surface, ipc::PanelOverlay kind, std::optional<std::string> entry_id, OpenReason reason) {
    dispatch(surface, panel_input::Ensure{reason});
    panel_log()->debug("panel overlay {}", panel_debug_name(kind));
    panel_deliver_overlay(surface, ipc::PanelOverlayRequest{kind, std::move(entry_id)});
}

void on_ready(Surface& surface) {
    surface.set_panel_ready();
    const bool shown = surface.with_panel([](const PanelMachine& machine) { return machine.shown(); });
    const auto last = surface.with_panel_window([](PanelWindowState& state) { return state.last_shown; });
    if (shown && last) panel_emit(surface, "panel://shown", ipc::to_json_text(*last));
    for (const auto& request : surface.take_pending_overlays()) {
        panel_emit(surface, "panel://open-overlay", ipc::to_json_text(request));
    }
}

void show_pending_card(Surface& surface) {
    const auto peers = surface.peers();
    if (!peers.nudge.take_pending_card) return;
    const auto card = peers.nudge.take_pending_card();
    if (!card) return;
    panel_log()->debug("panel overlay NudgeCard (nudge {})", *card);
    panel_deliver_overlay(surface, ipc::PanelOverlayRequest{ipc::PanelOverlay::nudgeCard, std::nullopt});
}

void sync_title(Surface& surface, const std::string& title) {
    const bool changed = surface.with_panel_window([&](PanelWindowState& state) {
        if (state.title == title) return false;
        state.title = title;
        return true;
    });
    if (!changed || surface.app() == nullptr) return;
    surface.on_main([shared = surface.shared_from_this(), title] {
        if (auto* window = panel_window_of(*shared)) window->set_title(title);
    });
}

void clear_error(Surface& surface) {
    const auto state = state::managed();
    if (!state) return;
    state->lock()->work.last_error.reset();
    state->request_snapshot(false);
    (void)surface;
}

void hide_requested(Surface& surface, PanelHideReason reason) {
    if (reason == PanelHideReason::close) {
        hide_panel_with_hint(surface);
    } else {
        dispatch(surface, panel_input::Hide{reason});
    }
}

void set_period(Surface& surface, const PanelPeriod& period) {
    surface.set_panel_period(period);
    if (const auto state = state::managed()) state->request_snapshot(false);
}

// ---- placement

void set_tray_anchor(Surface& surface, const PanelRect& rect) {
    if (!accepts_tray_anchor(rect)) return;
    surface.with_panel_window([&](PanelWindowState& state) { state.tray_anchor = rect; });
}

void anchor_at_cursor(Surface& surface) {
    if (surface.app() == nullptr || surface.profile().session == ipc::SessionKind::wayland) return;
    const auto cursor = surface.app()->cursor_position();
    if (!cursor) return;
    const auto area = surface.app()->monitor_at(cursor->first, cursor->second);
    const double s = area && area->scale_factor > 0 ? area->scale_factor : 1;
    const PanelPoint point{cursor->first * s, cursor->second * s};
    if (!accepts_cursor_anchor(point)) return;
    surface.with_panel_window([&](PanelWindowState& state) { state.cursor_anchor = point; });
}

PanelAnchor anchor_for_show(Surface& surface, OpenReason reason) {
    PanelAnchors anchors = surface.with_panel_window([](PanelWindowState& state) {
        return PanelAnchors{state.tray_anchor, state.cursor_anchor, std::nullopt};
    });
    const bool by_mini = reason == OpenReason::miniTimer;
    if (by_mini) {
        const auto peers = surface.peers();
        if (peers.mini.floating_rect) anchors.mini_floating_rect = peers.mini.floating_rect();
    }
    return surface::anchor_for_show(by_mini, anchors);
}

PanelMonitor physical_monitor(const webview::MonitorArea& area) {
    const double s = area.scale_factor > 0 ? area.scale_factor : 1;
    return PanelMonitor{area.x * s,      area.y * s,          area.width * s,       area.height * s,
                        area.work_x * s, area.work_y * s,     area.work_width * s, area.work_height * s,
                        s};
}

MiniMonitor named_monitor(const webview::MonitorArea& area) {
    return MiniMonitor{area.model.empty() ? std::nullopt : std::optional<std::string>(area.model), physical_monitor(area)};
}

std::optional<PanelMonitor> find_monitor(const webview::Application& app, std::optional<PanelPoint> point) {
    std::vector<PanelMonitor> monitors;
    for (const auto& area : app.monitors()) monitors.push_back(physical_monitor(area));
    std::optional<std::size_t> primary;
    if (const auto first = app.primary_monitor()) {
        const PanelMonitor wanted = physical_monitor(*first);
        for (std::size_t i = 0; i < monitors.size() && !primary; ++i) {
            if (monitors[i] == wanted) primary = i;
        }
    }
    return surface::find_monitor(monitors, primary, point);
}

void place(Surface& surface, webview::Window& window) {
    if (surface.app() == nullptr) return;
    const auto state = surface.with_panel_window([](PanelWindowState& s) {
        s.placed_rect.reset();
        return s;
    });
    const bool is_window = surface.is_window();
    const PanelSession session =
        surface.profile().session == ipc::SessionKind::wayland ? PanelSession::Wayland : PanelSession::Other;
    std::optional<PanelMonitor> monitor;
    if (session != PanelSession::Wayland && !(is_window && state.placed)) {
        monitor = find_monitor(*surface.app(), state.anchor.anchor_point());
    }
    // The page reports its height in its CSS pixels; under a desktop text scale the web engine
    // zooms the page, and that height takes the zoom's multiple of window pixels.
    const double height = state.height * window.page_zoom();
    const PanelPlacementPlan plan = plan_panel_placement(session, is_window, state.placed, state.anchor, monitor, height);
    surface.with_panel_window([&](PanelWindowState& s) {
        s.placed_rect = plan.placed_rect;
        if (plan.popover_monitor) s.popover_monitor = plan.popover_monitor;
        if (is_window) s.placed = plan.placed;
    });
    if (plan.resize) {
        window.set_fixed_size(std::max(panel_round_i32(plan.resize->width), 1),
                              std::max(panel_round_i32(plan.resize->height), 1));
    }
    if (plan.move) {
        // The framework places windows in logical pixels; the plan is physical.
        const double s = monitor && monitor->scale > 0 ? monitor->scale : 1;
        window.set_position(panel_round_i32(plan.move->x / s), panel_round_i32(plan.move->y / s));
    }
}

void report_height(Surface& surface, double height) {
    if (!std::isfinite(height) || height <= 0) return;
    panel_log()->debug("panel height reported: {}", height);
    const bool taken = surface.with_panel_window([&](PanelWindowState& state) {
        if (!accepts_reported_height(state.height, height)) return false;
        state.height = height;
        return true;
    });
    if (taken) place_again(surface);
}

void place_again(Surface& surface) {
    if (surface.app() == nullptr) return;
    surface.on_main([shared = surface.shared_from_this()] {
        auto* window = panel_window_of(*shared);
        if (window == nullptr) return;
        if (shared->is_window() && !window->is_visible()) return;
        place(*shared, *window);
        if (shared->with_panel([](const PanelMachine& machine) { return machine.shown(); })) {
            panel_tell_mini(*shared, true, shared->with_panel_window([](PanelWindowState& s) { return s.placed_rect; }));
        }
    });
}

void reposition(Surface& surface) {
    if (surface.app() == nullptr) return;
    const bool shown = surface.with_panel([](const PanelMachine& machine) { return machine.shown(); });
    if (!shown || surface.is_window()) return;
    const auto peers = surface.peers();
    const auto mini = peers.mini.floating_rect ? peers.mini.floating_rect() : std::nullopt;
    surface.with_panel_window([&](PanelWindowState& state) {
        if (state.anchor.kind == PanelAnchor::Kind::MiniRect && mini) state.anchor.rect = *mini;
    });
    surface.on_main([shared = surface.shared_from_this()] {
        auto* window = panel_window_of(*shared);
        if (window == nullptr) return;
        place(*shared, *window);
        panel_tell_mini(*shared, true, shared->with_panel_window([](PanelWindowState& s) { return s.placed_rect; }));
    });
}

void check_display_change(Surface& surface) {
    if (surface.app() == nullptr) return;
    const bool shown = surface.with_panel([](const PanelMachine& machine) { return machine.shown(); });
    if (!shown || surface.is_window() || surface.profile().session == ipc::SessionKind::wayland) return;
    surface.on_main([shared = surface.shared_from_this()] {
        const auto state = shared->with_panel_window([](PanelWindowState& s) { return s; });
        const auto monitor = find_monitor(*shared->app(), state.anchor.anchor_point());
        if (!monitor || !display_changed(state.popover_monitor, *monitor)) return;
        panel_log()->debug("panel: display geometry changed — re-placing");
        reposition(*shared);
    });
}

}  // namespace panel

}  // namespace rure::app::surface
