// The mini timer window's placement, dragging and adoption of window-manager moves.
#include <cmath>
#include <thread>

#include <gtk/gtk.h>

#include <rerud/base/log.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/state/managed.hpp>
#include <rure/app/surface/mini/layer.hpp>
#include <rure/app/surface/mini/window.hpp>
#include <rure/app/surface/panel_window.hpp>
#include <rure/app/surface/surface.hpp>

namespace rure::app::surface::mini {

namespace {

using ipc::MiniBackend;
using namespace std::chrono_literals;

auto place_log() { return rerud::base::log::get("rure_app::surface::mini"); }



std::string place_dump(const std::optional<MiniPlacement>& p) {
    if (!p) return "None";
    return fmt::format("MiniPlacement {{ corner: {}, dx: {}, dy: {}, monitor: {}, taskbar: {} }}",
                       core::settings::to_text(p->corner), p->dx, p->dy, p->monitor ? *p->monitor : "None", p->taskbar);
}

std::string place_pair(const std::optional<std::pair<double, double>>& p) {
    return p ? fmt::format("({}, {})", p->first, p->second) : "None";
}

}  // namespace

std::vector<MiniMonitor> MiniTimer::monitors() {
    std::vector<MiniMonitor> out;
    for (const auto& area : app_.monitors()) out.push_back(panel::named_monitor(area));
    return out;
}

std::optional<MiniMonitor> MiniTimer::window_monitor() {
    if (auto* window = app_.window(kWindowLabel)) {
        if (const auto area = window->monitor()) return panel::named_monitor(*area);
    }
    const auto all = monitors();
    if (!all.empty()) return all.front();
    return std::nullopt;
}

std::optional<MiniPlacement> MiniTimer::saved_placement() {
    const auto state = state::managed();
    if (!state) return std::nullopt;
    return state->runtime().mini_timer.placement;
}

void MiniTimer::save_placement(const std::optional<MiniPlacement>& placement) {
    const auto state = state::managed();
    if (!state) return;
    if (saved_placement() == placement) return;
    place_log()->info("mini timer placement saved: {}", place_dump(placement));
    state->update_runtime([&](core::settings::PersistedRuntime& runtime) { runtime.mini_timer.placement = placement; });
}

std::optional<std::pair<MiniMonitor, MiniPlacement>> MiniTimer::resolve_target() {
    const auto saved = saved_placement();
    if (saved && !saved->monitor) {
        if (const auto m = window_monitor()) return std::pair(*m, *saved);
    }
    if (saved && saved->monitor) {
        for (const MiniMonitor& m : monitors()) {
            if (m.name && *m.name == *saved->monitor) return std::pair(m, *saved);
        }
    }
    const auto m = window_monitor();
    if (!m) return std::nullopt;
    return std::pair(*m, default_placement_for(*m));
}

void MiniTimer::place() {
    const auto [backend, dragging, width, height, zoom] = with_state([](MiniState& s) {
        return std::tuple(s.backend, s.drag.has_value(), s.reported_width, s.reported_height, s.page_zoom);
    });
    if (backend == MiniBackend::layerShell || dragging || app_.window(kWindowLabel) == nullptr) return;
    const auto target = resolve_target();
    if (!target) return;
    const auto& [monitor, placement] = *target;
    const MiniRect rect = place_rect(monitor, placement, width, height, zoom);
    set_opens_down(placement.corner);
    apply_rect(rect, monitor, placement.monitor);
}

void MiniTimer::set_opens_down(MiniCorner corner) {
    const bool changed = with_state([&](MiniState& s) {
        const bool down = !is_bottom(corner);
        const bool differs = s.opens_down != down;
        s.opens_down = down;
        return differs;
    });
    if (changed) emit_state();
}

void MiniTimer::apply_rect(const MiniRect& rect, const MiniMonitor& monitor, const std::optional<std::string>& name) {
    const bool same = with_state([&](MiniState& s) {
        if (s.rect == rect && s.monitor == monitor) return true;
        s.rect = rect;
        s.monitor = monitor;
        s.monitor_name = name;
        s.applied_position = std::pair(rect.x, rect.y);
        s.placed_at = host_.now();
        s.adoption_pending = false;
        return false;
    });
    if (same) return;
    place_log()->debug("mini timer at {},{} {}×{}", rect.x, rect.y, rect.width, rect.height);
    const double s = scale_of(monitor.area);
    set_window_size(rect.width / s, rect.height / s);
    on_main([this, self = shared_from_this(), x = rect.x, y = rect.y, s] {
        if (auto* window = app_.window(kWindowLabel)) window->set_position(panel_round_i32(x / s), panel_round_i32(y / s));
        after_move();
    });
}

void MiniTimer::after_move() {
    const auto surface = Surface::get_or_init(app_);
    const auto [panel_shown, visible] = with_state([](MiniState& s) { return std::pair(s.panel_shown, s.visible); });
    if (panel_shown) {
        panel::reposition(*surface);
    } else {
        sync_visibility();
    }
    if (visible) {
        const auto peers = surface->peers();
        if (peers.nudge.restack) peers.nudge.restack();
    }
}

void MiniTimer::set_window_size(double width, double height) {
    const int w = std::max(panel_round_i32(width), 1);
    const int h = std::max(panel_round_i32(height), 1);
    on_main([self = shared_from_this(), w, h] {
        auto* window = self->app_.window(kWindowLabel);
        if (window != nullptr) window->set_fixed_size(w, h);
    });
}

void MiniTimer::apply_layer_placement(const MiniPlacement& placement) {
    on_main([self = shared_from_this(), placement] {
        if (auto* window = self->app_.window(kWindowLabel)) layer::apply_position(GTK_WINDOW(window->gtk_window()), placement);
    });
}

std::pair<double, double> MiniTimer::layer_drag_range() {
    auto* window = app_.window(kWindowLabel);
    if (window == nullptr || window->gtk_window() == nullptr) return {0, 0};
    return layer_room(monitor_of_window(GTK_WINDOW(window->gtk_window()))).value_or(std::pair(0.0, 0.0));
}

std::optional<std::pair<double, double>> MiniTimer::layer_room(GdkMonitor* monitor) {
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    const auto [w, h, zoom] =
        with_state([](MiniState& s) { return std::tuple(s.reported_width, s.reported_height, s.page_zoom); });
    return std::pair(geometry.width - clamp_width(w) * zoom, geometry.height - std::max(h, kMinSide) * zoom);
}

void MiniTimer::on_pointer(ipc::MiniPointerPhase phase, double dx, double dy) {
    using Phase = ipc::MiniPointerPhase;
    const auto surface = Surface::get_or_init(app_);
    switch (phase) {
        case Phase::down: {
            // The offset is where the page saw the press, in its CSS pixels, which a desktop text
            // scale makes larger than the window's.
            const double zoom = app_.page_zoom(kWindowLabel);
            with_state([&](MiniState& s) {
                s.press = std::isfinite(dx) && std::isfinite(dy) ? std::optional(std::pair(dx * zoom, dy * zoom)) : std::nullopt;
            });
            panel::dispatch(*surface, panel_input::MiniDown{});
            return;
        }
        case Phase::up:
            panel::dispatch(*surface, panel_input::MiniUp{});
            return;
        case Phase::dragStart: {
            const auto [rect, backend, press] =
                with_state([](MiniState& s) { return std::tuple(s.rect, s.backend, s.press); });
            MiniDrag drag;
            if (backend == MiniBackend::layerShell) {
                // The drag starts where the bar is shown, which may be nearer its corner than saved.
                const MiniPlacement saved = saved_placement().value_or(default_placement());
                drag.placement = layer_shown_placement(saved, saved.monitor ? find_monitor(*saved.monitor) : nullptr);
            } else {
                drag.press = press;
                if (rect && !press) {
                    const auto cursor = app_.cursor_position();
                    if (cursor) {
                        const auto area = app_.monitor_at(cursor->first, cursor->second);
                        const double s = area && area->scale_factor > 0 ? area->scale_factor : 1;
                        const std::pair<double, double> pointer{cursor->first * s, cursor->second * s};
                        if (pointer.first != 0 || pointer.second != 0) {
                            drag.grab = std::pair(pointer.first - rect->x, pointer.second - rect->y);
                        }
                    }
                }
            }
            place_log()->debug("mini timer drag start press={} grab={}", place_pair(drag.press), place_pair(drag.grab));
            with_state([&](MiniState& s) { s.drag = drag; });
            return;
        }
        case Phase::dragMove: {
            const auto copy = with_state([](MiniState& s) {
                return std::tuple(s.drag, s.monitor ? scale_of(s.monitor->area) : 1.0, s.rect, s.backend);
            });
            const auto& [drag, scale, rect, backend] = copy;
            if (!drag) return;
            if (backend == MiniBackend::layerShell) {
                if (!drag->placement) return;
                const MiniPlacement next = layer_drag_step(*drag->placement, dx, dy, layer_drag_range());
                apply_layer_placement(next);
                with_state([&](MiniState& s) {
                    if (s.drag) s.drag->placement = next;
                });
                return;
            }
            auto* window = app_.window(kWindowLabel);
            if (!rect || window == nullptr) return;
            std::pair<double, double> to{rect->x + dx * scale, rect->y + dy * scale};
            double pointer_monitor_scale = scale;
            if (const auto cursor = app_.cursor_position()) {
                const auto area = app_.monitor_at(cursor->first, cursor->second);
                const double s = area && area->scale_factor > 0 ? area->scale_factor : 1;
                pointer_monitor_scale = s;
                if (const auto p = drag_position_from_cursor({cursor->first * s, cursor->second * s}, *drag, scale,
                                                             area ? std::optional<double>(s) : std::nullopt)) {
                    to = *p;
                }
            }
            to = {std::round(to.first), std::round(to.second)};
            with_state([&](MiniState& s) {
                if (s.rect) {
                    s.rect->x = to.first;
                    s.rect->y = to.second;
                }
                s.applied_position = to;
                s.placed_at = host_.now();
            });
            (void)pointer_monitor_scale;
            window->set_position(panel_round_i32(to.first / scale), panel_round_i32(to.second / scale));
            return;
        }
        case Phase::dragEnd: {
            const auto ended = with_state([&](MiniState& s) {
                s.suppress_until = host_.now() + 500ms;
                auto drag = std::move(s.drag);
                s.drag.reset();
                return std::tuple(drag, s.monitor ? scale_of(s.monitor->area) : 1.0, s.backend);
            });
            const auto& [drag, scale, backend] = ended;
            if (!drag) return;
            if (backend != MiniBackend::layerShell) {
                if (const auto cursor = app_.cursor_position()) {
                    const auto area = app_.monitor_at(cursor->first, cursor->second);
                    const double s = area && area->scale_factor > 0 ? area->scale_factor : 1;
                    if (const auto p = drag_position_from_cursor({cursor->first * s, cursor->second * s}, *drag, scale,
                                                                 area ? std::optional<double>(s) : std::nullopt)) {
                        with_state([&](MiniState& st) {
                            if (st.rect) {
                                st.rect->x = std::round(p->first);
                                st.rect->y = std::round(p->second);
                            }
                        });
                    }
                }
                adopt_position();
                return;
            }
            if (!drag->placement) return;
            std::optional<std::string> name;
            if (auto* window = app_.window(kWindowLabel); window != nullptr && window->gtk_window() != nullptr) {
                const std::string found = monitor_name(monitor_of_window(GTK_WINDOW(window->gtk_window())));
                if (!found.empty()) name = found;
            }
            const MiniPlacement next = layer_drag_end(*drag->placement, layer_drag_range(), name);
            apply_layer_placement(next);
            save_placement(next);
            // The page's list unfolds from the saved corner: a drag to the other edge turns it.
            emit_state();
            return;
        }
    }
}

void MiniTimer::adopt_position() {
    const auto [rect, width, height, zoom] = with_state([](MiniState& s) {
        s.adoption_pending = false;
        return std::tuple(s.rect, s.reported_width, s.reported_height, s.page_zoom);
    });
    if (!rect || app_.window(kWindowLabel) == nullptr) return;
    std::optional<MiniMonitor> monitor;
    const double cx = rect->x + rect->width / 2;
    const double cy = rect->y + rect->height / 2;
    for (const MiniMonitor& m : monitors()) {
        if (cx >= m.area.x && cx < m.area.x + m.area.width && cy >= m.area.y && cy < m.area.y + m.area.height) {
            monitor = m;
            break;
        }
    }
    if (!monitor) monitor = window_monitor();
    if (!monitor) return;
    // The snap counts the window 32 px tall only to find its corner and edges; the window
    // keeps the height its page reported.
    const MiniPlacement placement = placement_of(snap_rect(*rect, *monitor, width, zoom), *monitor);
    save_placement(placement);
    set_opens_down(placement.corner);
    with_state([](MiniState& s) { s.rect.reset(); });
    apply_rect(place_rect(*monitor, placement, width, height, zoom), *monitor, monitor->name);
}

void MiniTimer::reset_position() {
    save_placement(std::nullopt);
    place_log()->info("mini timer position reset");
    const MiniBackend backend = with_state([](MiniState& s) {
        s.monitor.reset();
        return s.backend;
    });
    if (backend == MiniBackend::layerShell) {
        apply_layer_placement(default_placement());
        emit_state();
    } else {
        on_main([self = shared_from_this()] { self->place(); });
    }
}

void MiniTimer::learn_wm_origin_offset(double x, double y) {
    std::uint64_t generation = 0;
    const WmMove move = with_state([&](MiniState& s) {
        const WmMove m = learn_wm_move(s, x, y, host_.now());
        generation = s.move_generation;
        if (m == WmMove::OffsetLearned) {
            place_log()->debug("mini timer: window manager reports origin offset ({}, {}) — learned", s.wm_offset.first,
                               s.wm_offset.second);
        }
        return m;
    });
    if (move != WmMove::AdoptLater) return;
    auto still = [self = shared_from_this(), generation] {
        return self->with_state([&](MiniState& s) { return s.move_generation == generation; });
    };
    auto started = runtime::spawn_detached("", [self = shared_from_this(), still, quiet = adoption_quiet] {
        std::this_thread::sleep_for(quiet);
        if (!still()) return;
        self->post_main([self, still] {
            if (!still()) return;
            place_log()->info("mini timer moved by the window manager — adopting");
            self->adopt_position();
        });
    });
    (void)started;
}

void MiniTimer::spawn_replace() {
    auto started = runtime::spawn_detached("", [self = shared_from_this()] {
        std::this_thread::sleep_for(100ms);
        self->post_main([self] {
            enum class Next { Nothing, Adopt, Replace };
            const Next next = self->with_state([](MiniState& s) {
                if (s.window_state != WindowState::Created || s.backend != MiniBackend::floating || s.drag) return Next::Nothing;
                if (s.adoption_pending) {
                    ++s.move_generation;
                    s.adoption_pending = false;
                    return Next::Adopt;
                }
                return Next::Replace;
            });
            if (next == Next::Adopt) {
                place_log()->info("mini timer moved to another DPI — adopting");
                self->adopt_position();
            } else if (next == Next::Replace) {
                self->replace_after_display_change();
            }
        });
    });
    (void)started;
}

void MiniTimer::suppress_adoption() {
    with_state([&](MiniState& s) {
        s.suppress_until = host_.now() + 1500ms;
        ++s.move_generation;
        s.adoption_pending = false;
    });
}

void MiniTimer::replace_after_display_change() {
    const bool created = with_state([&](MiniState& s) {
        s.monitor.reset();
        s.suppress_until = host_.now() + 1500ms;
        ++s.move_generation;
        s.adoption_pending = false;
        return s.window_state == WindowState::Created;
    });
    if (created) on_main([self = shared_from_this()] { self->place(); });
}

void MiniTimer::check_display_geometry() {
    on_main([self = shared_from_this()] {
        const auto [created, monitor] = self->with_state([](MiniState& s) {
            return std::pair(s.window_state == WindowState::Created && s.backend == MiniBackend::floating, s.monitor);
        });
        if (!created) return;
        const auto target = self->resolve_target();
        if (target && (!monitor || !(monitor->area == target->first.area))) {
            place_log()->debug("mini timer: display geometry changed — re-placing");
            self->replace_after_display_change();
        }
    });
}

}  // namespace rure::app::surface::mini
