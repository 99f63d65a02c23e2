#include "rure/app/surface/nudge/window.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include <rerud/base/log.hpp>
#include <rure/app/ipc/writer.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/surface/panel_window.hpp>
#include <rure/app/surface/surface.hpp>

namespace rure::app::surface::nudge {

namespace {

auto nudge_window_log() { return rerud::base::log::get("rure_app::surface::nudge"); }


bool nudge_same_geometry(const NudgeMonitor& a, const NudgeMonitor& b) {
    return a.area.x == b.area.x && a.area.y == b.area.y && a.area.width == b.area.width &&
           a.area.height == b.area.height;
}

}  // namespace

std::optional<NudgeMonitor> choose_monitor(const std::optional<NudgeMonitor>& remembered,
                                           const std::vector<NudgeMonitor>& monitors,
                                           std::optional<std::pair<double, double>> pointer,
                                           const std::optional<NudgeMonitor>& primary) {
    if (remembered) {
        for (const NudgeMonitor& m : monitors) {
            if (m.name == remembered->name && nudge_same_geometry(m, *remembered)) return m;
        }
        if (remembered->name) {
            std::optional<NudgeMonitor> only;
            int named = 0;
            for (const NudgeMonitor& m : monitors) {
                if (m.name == remembered->name) {
                    ++named;
                    only = m;
                }
            }
            if (named == 1) return only;
        }
    }
    if (pointer) {
        const auto [px, py] = *pointer;
        for (const NudgeMonitor& m : monitors) {
            if (px >= m.area.x && px < m.area.x + m.area.width && py >= m.area.y && py < m.area.y + m.area.height) return m;
        }
    }
    if (primary) return primary;
    if (!monitors.empty()) return monitors.front();
    return std::nullopt;
}

std::optional<NudgeWindowPlan> plan_window(const std::optional<NudgeMonitor>& monitor, double content_height,
                                           const std::optional<PanelRect>& mini) {
    if (!monitor) return NudgeWindowPlan{panel_round_i32(kWindowWidth), panel_round_i32(content_height), std::nullopt};
    const PanelMonitor& m = monitor->area;
    if (m.work_width <= 0 || m.work_height <= 0) return std::nullopt;
    const double s = m.scale > 0 ? m.scale : 1;
    const double margin = kWindowMargin * s;
    const double w = std::min<double>(panel_round_i32(kWindowWidth * s), std::max(m.work_width - 2 * margin, 1.0));
    const double h = std::min<double>(panel_round_i32(content_height * s), std::max(m.work_height - 2 * margin, 1.0));
    const double x = m.work_x + m.work_width - w - margin;
    double y = m.work_y + margin;
    if (mini && mini->width > 0 && mini->height > 0 && mini->x < x + w && mini->x + mini->width > x && mini->y < y + h &&
        mini->y + mini->height > y) {
        y = std::max(std::min(mini->y + mini->height + kMiniGap * s, m.work_y + m.work_height - h - margin), m.work_y + margin);
    }
    return NudgeWindowPlan{panel_round_i32(w / s), panel_round_i32(h / s), std::pair(panel_round_i32(x), panel_round_i32(y))};
}

NudgeWindow::NudgeWindow(webview::Application& app, std::shared_ptr<Nudges> nudges)
    : app_(app), main_(app.handle()), alive_(app.weak()), nudges_(std::move(nudges)) {}

void NudgeWindow::show_window(const ipc::NudgeRequest& nudge) {
    // The framework's windows are reached on the main thread only.
    std::promise<bool> exists;
    auto found = exists.get_future();
    if (main_.on_main_thread()) {
        exists.set_value(app_.window(kWindowLabel) != nullptr);
    } else if (!main_.post([this, &exists] { exists.set_value(app_.window(kWindowLabel) != nullptr); })) {
        return;  // the application is gone: nothing would answer
    }
    if (!found.get()) {
        auto started = runtime::spawn_detached("", [self = shared_from_this(), nudge] { self->create_window(nudge); });
        if (!started) nudge_window_log()->warn("nudge window thread: {}", started.error());
        return;
    }
    if (nudges_->with_state([](NudgeState& s) { return s.page_ready; })) {
        main_.emit_json_to(std::string(kWindowLabel), "nudge://show", ipc::to_json_text(nudge));
        request_placement(nudge.id, true);
        return;
    }
    auto started = runtime::spawn_detached("", [self = shared_from_this(), id = nudge.id] { self->await_ready(id); });
    if (!started) nudge_window_log()->warn("nudge window thread: {}", started.error());
}

void NudgeWindow::hide_window() {
    main_.post([self = shared_from_this()] {
        if (auto* window = self->app_.window(kWindowLabel)) window->hide();
    });
}

void NudgeWindow::create_window(const ipc::NudgeRequest& nudge) {
    {
        const std::lock_guard creating(creation_mutex_);
        std::promise<std::optional<std::string>> built;
        auto outcome = built.get_future();
        const bool composited = nudges_->desktop().profile().composited;
        // Work handed over before the application began to end still runs as it ends: a window
        // built then would outlive the windows and the web context it belongs to.
        bool ending = false;
        const bool posted = main_.post([this, &built, &ending, composited] {
            if (!alive_.lock()) {
                ending = true;
                built.set_value(std::nullopt);
                return;
            }
            if (app_.window(kWindowLabel) != nullptr) {
                built.set_value(std::nullopt);
                return;
            }
            nudges_->with_state([](NudgeState& s) { s.page_ready = false; });
            webview::WindowOptions options;
            options.label = std::string(kWindowLabel);
            options.process_group = std::string(kSurfaceProcessGroup);
            options.url = "index.html";
            options.title = "Rure";
            options.width = static_cast<int>(kWindowWidth);
            options.height = static_cast<int>(kInitialContentHeight);
            options.resizable = false;
            options.visible = false;
            options.decorations = false;
            options.always_on_top = true;
            options.focus_on_map = false;
            options.accept_focus = false;
            options.sticky = true;
            options.skip_taskbar = true;
            options.skip_pager = true;
            options.utility = true;
            // The dark colour also where transparency was asked for but the screen does not
            // composite (the profile is a probe of the past), instead of the engine's white.
            options.transparent = composited;
            options.background = webview::Rgba{22 / 255.0, 21 / 255.0, 19 / 255.0, 1.0};
            auto window = app_.create_window(options);
            if (window) (*window)->set_fixed_size(options.width, options.height);
            built.set_value(window ? std::nullopt : std::optional<std::string>(window.error()));
        });
        if (!posted) return;  // the application is gone: nothing would answer
        if (auto failed = outcome.get()) {
            nudge_window_log()->error("nudge window unavailable: {}", *failed);
            return;
        }
        if (ending) return;
    }
    const bool still = nudges_->with_state([&](NudgeState& s) { return s.current && s.current->id == nudge.id; });
    if (still) show_window(nudge);
}

void NudgeWindow::await_ready(const std::string& nudge_id) {
    std::this_thread::sleep_for(ready_wait);
    webview::Application::post_to_main_loop([self = shared_from_this(), alive = alive_, nudge_id] {
        if (!alive.lock()) return;
        const bool waiting = self->nudges_->with_state(
            [&](NudgeState& s) { return !s.page_ready && s.current && s.current->id == nudge_id; });
        if (!waiting) return;
        nudge_window_log()->warn("nudge page did not report ready — presenting anyway");
        self->on_ready();
    });
}

void NudgeWindow::on_ready() {
    const auto shown = nudges_->with_state([](NudgeState& s) -> std::optional<ipc::NudgeRequest> {
        s.page_ready = true;
        if (s.presented_on == ipc::NudgeSurface::window && s.current) return s.current;
        return std::nullopt;
    });
    if (!shown) return;
    main_.emit_json_to(std::string(kWindowLabel), "nudge://show", ipc::to_json_text(*shown));
    request_placement(shown->id, true);
}

void NudgeWindow::report_height(const std::string& nudge_id, double css_height) {
    // Under a desktop text scale the page is zoomed: its CSS pixels are larger than the window's.
    const double height = css_height * app_.page_zoom(kWindowLabel);
    if (!std::isfinite(height) || height <= 0) return;
    const double h = std::ceil(height);
    const bool changed = nudges_->with_state([&](NudgeState& s) {
        if (s.presented_on != ipc::NudgeSurface::window || !s.current || s.current->id != nudge_id) return false;
        s.page_height = css_height;
        if (h == s.content_height) return false;
        s.content_height = h;
        return true;
    });
    if (changed) request_placement(nudge_id, false);
}

void NudgeWindow::page_zoom_changed() {
    const auto last = nudges_->with_state([](NudgeState& s) -> std::optional<std::pair<std::string, double>> {
        if (!s.current || !s.page_height) return std::nullopt;
        return std::pair(s.current->id, *s.page_height);
    });
    if (last) report_height(last->first, last->second);
}

void NudgeWindow::restack() {
    if (nudges_->desktop().profile().session == ipc::SessionKind::wayland) return;
    const auto id = nudges_->with_state([](NudgeState& s) -> std::optional<std::string> {
        if (s.presented_on != ipc::NudgeSurface::window || !s.page_ready || !s.current) return std::nullopt;
        return s.current->id;
    });
    if (!id) return;
    main_.post([self = shared_from_this(), id = *id] {
        auto* window = self->app_.window(kWindowLabel);
        if (window != nullptr && window->is_visible()) self->place_window(id, false);
    });
}

void NudgeWindow::on_close_requested() {
    const auto id = nudges_->with_state([](NudgeState& s) -> std::optional<std::string> {
        if (!s.current) return std::nullopt;
        return s.current->id;
    });
    if (id) nudges_->answer(*id, ipc::NudgeAction::close);
    hide_window();
}

void NudgeWindow::request_placement(const std::string& nudge_id, bool show) {
    main_.post([self = shared_from_this(), nudge_id, show] { self->place_window(nudge_id, show); });
}

std::vector<NudgeMonitor> NudgeWindow::monitors() const {
    std::vector<NudgeMonitor> out;
    for (const auto& area : app_.monitors()) out.push_back(panel::named_monitor(area));
    return out;
}

void NudgeWindow::place_window(const std::string& nudge_id, bool show) {
    auto* window = app_.window(kWindowLabel);
    if (window == nullptr) return;
    const auto remembered = nudges_->with_state([](NudgeState& s) { return s.placed_monitor; });
    const auto profile = nudges_->desktop().profile();
    std::optional<NudgeMonitor> monitor;
    const bool positioning = (show || remembered) && profile.session != ipc::SessionKind::wayland;
    if (positioning) {
        std::optional<std::pair<double, double>> pointer;
        if (const auto cursor = app_.cursor_position()) {
            const auto area = app_.monitor_at(cursor->first, cursor->second);
            const double s = area && area->scale_factor > 0 ? area->scale_factor : 1;
            pointer = std::pair(cursor->first * s, cursor->second * s);
        }
        std::optional<NudgeMonitor> primary;
        if (const auto p = app_.primary_monitor()) primary = panel::named_monitor(*p);
        monitor = choose_monitor(remembered, monitors(), pointer, primary);
    }
    const auto content_height = nudges_->with_state([&](NudgeState& s) -> std::optional<double> {
        if (!s.current || s.current->id != nudge_id || s.presented_on != ipc::NudgeSurface::window) return std::nullopt;
        if (monitor) s.placed_monitor = monitor;
        return s.content_height;
    });
    if (!content_height) return;
    // The mini timer's lock is taken only after the nudge lock was released.
    std::optional<PanelRect> mini;
    if (monitor) {
        if (const auto surface = Surface::get()) {
            const auto peers = surface->peers();
            if (peers.mini.visible_floating_rect) mini = peers.mini.visible_floating_rect();
        }
    }
    const auto plan = plan_window(monitor, *content_height, mini);
    if (plan) {
        window->set_fixed_size(std::max(plan->width, 1), std::max(plan->height, 1));
        if (plan->position) {
            const double s = monitor->area.scale > 0 ? monitor->area.scale : 1;
            window->set_position(panel_round_i32(plan->position->first / s), panel_round_i32(plan->position->second / s));
        }
    }
    if (show) window->show();
}

}  // namespace rure::app::surface::nudge
