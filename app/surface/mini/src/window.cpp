#include "rure/app/surface/mini/window.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include <gtk/gtk.h>

#include <rerud/base/log.hpp>
#include <rure/app/ipc/args.hpp>
#include <rure/app/ipc/writer.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/state/managed.hpp>
#include <rure/app/surface/jobs.hpp>
#include <rure/app/surface/mini/layer.hpp>
#include <rure/app/surface/mini/model.hpp>
#include <rure/app/surface/panel_window.hpp>
#include <rure/app/surface/surface.hpp>
#include <rure/app/surface/text.hpp>

namespace rure::app::surface::mini {

namespace {

using ipc::MiniBackend;
using namespace std::chrono_literals;

auto mini_log() { return rerud::base::log::get("rure_app::surface::mini"); }

std::string_view mini_backend_name(MiniBackend b) {
    switch (b) {
        case MiniBackend::floating: return "Floating";
        case MiniBackend::layerShell: return "LayerShell";
        case MiniBackend::none: break;
    }
    return "None";
}



bool mini_overlap(const PanelRect& a, const MiniRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}



}  // namespace

WmMove learn_wm_move(MiniState& s, double x, double y, Instant now) {
    if (s.window_state != WindowState::Created || s.backend != MiniBackend::floating || s.drag) return WmMove::Ignored;
    ++s.move_generation;
    s.adoption_pending = false;
    const bool recent = s.placed_at && (now < *s.placed_at || now - *s.placed_at <= 500ms);
    if (s.applied_position) {
        const auto [ax, ay] = *s.applied_position;
        if (std::abs(x - (ax + s.wm_offset.first)) <= 2 && std::abs(y - (ay + s.wm_offset.second)) <= 2) return WmMove::Echo;
        if (std::abs(x - ax) <= 64 && std::abs(y - ay) <= 64 && recent) {
            s.wm_offset = {x - ax, y - ay};
            return WmMove::OffsetLearned;
        }
    }
    if (s.rect) {
        s.rect->x = x - s.wm_offset.first;
        s.rect->y = y - s.wm_offset.second;
    }
    if (s.shown_at && now - *s.shown_at < 1s) return WmMove::Moved;
    if (s.visible && (!s.suppress_until || now >= *s.suppress_until)) {
        s.adoption_pending = true;
        return WmMove::AdoptLater;
    }
    return WmMove::Moved;
}

MiniTimer::MiniTimer(webview::Application& app, MiniHost host)
    : app_(app), main_(app.handle()), alive_(app.weak()), host_(std::move(host)) {}

void MiniTimer::on_main(std::function<void()> fn) {
    if (main_.on_main_thread()) {
        if (alive_.lock()) fn();
    } else {
        post_main(std::move(fn));
    }
}

void MiniTimer::post_main(std::function<void()> fn) {
    webview::Application::post_to_main_loop([alive = alive_, fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

// ---- window life

ipc::MiniTimerShellState MiniTimer::availability() {
    const auto [available, backend] = decide_availability(Surface::get_or_init(app_)->profile());
    const bool visible = with_state([](MiniState& s) { return s.visible; });
    return ipc::MiniTimerShellState{available, backend, false, visible};
}

void MiniTimer::ensure_window() {
    const auto surface = Surface::get_or_init(app_);
    const auto snapshot = surface->snapshot();
    const auto [available, backend] = decide_availability(surface->profile());
    const bool enabled = snapshot && snapshot->settings.mini_timer.enabled;
    enum class Next { Nothing, Destroy, Create } next = Next::Nothing;
    std::uint64_t generation = 0;
    with_state([&](MiniState& s) {
        if (available != ipc::MiniAvailability::available || !enabled || s.released) {
            if (s.window_state == WindowState::Created) next = Next::Destroy;
        } else if (s.window_state == WindowState::None) {
            s.window_state = WindowState::Creating;
            generation = ++s.generation;
            s.backend = backend;
            next = Next::Create;
        }
    });
    if (next == Next::Destroy) destroy_window();
    if (next == Next::Create) {
        auto started = runtime::spawn_detached("rure-mini-create", [self = shared_from_this(), generation, backend] {
            self->create_window(generation, backend);
        });
        if (!started) {
            mini_log()->warn("mini timer: {}", started.error());
            with_state([](MiniState& s) { s.window_state = WindowState::None; });
        }
    }
    emit_state();
}

void MiniTimer::create_window(std::uint64_t generation, MiniBackend backend) {
    // This thread reaches the surface without the application, which may be going at the quit.
    const auto surface = Surface::get();
    if (!surface) {
        with_state([](MiniState& s) { s.window_state = WindowState::None; });
        return;
    }
    const bool composited = surface->profile().composited;
    std::promise<std::optional<std::string>> built;
    auto outcome = built.get_future();
    // The framework builds windows on the main thread; this thread waits without blocking it
    // (and gives up at once when the application is gone: nothing would answer).
    // The window is marked created in the same main-loop turn that builds it: the page's ready
    // and size reports reach the main thread once the window exists, and a state set afterwards
    // by this thread (late on a busy machine) would drop them and leave the window unshown.
    const auto created = [this] {
        with_state([](MiniState& s) {
            s.window_state = WindowState::Created;
            s.page_ready = s.size_known = s.visible = s.layer_initialised = false;
            s.last_state.reset();
            s.rect.reset();
            s.monitor.reset();
        });
    };
    // Work handed over before the application began to end still runs as it ends: a window
    // built then would outlive the windows and the web context it belongs to.
    bool ending = false;
    const bool posted = main_.post([this, &built, &ending, backend, composited, created] {
        if (!alive_.lock()) {
            ending = true;
            built.set_value(std::nullopt);
            return;
        }
        if (app_.window(kWindowLabel) != nullptr) {
            created();
            built.set_value(std::nullopt);
            return;
        }
        webview::WindowOptions o;
        o.label = std::string(kWindowLabel);
        o.process_group = std::string(kSurfaceProcessGroup);
        o.url = "index.html";
        o.title = "Rure";
        o.width = static_cast<int>(kMinSide);
        o.height = static_cast<int>(kMinSide);
        o.resizable = false;
        o.visible = false;
        o.decorations = false;
        o.always_on_top = true;
        o.focus_on_map = false;
        o.accept_focus = false;
        o.sticky = true;
        o.skip_taskbar = true;
        if (backend != MiniBackend::layerShell) {
            o.utility = true;
            o.skip_pager = true;
        }
        // The dark colour also where transparency was asked for but the screen does not
        // composite (the profile is a probe of the past), instead of the engine's white.
        o.transparent = composited;
        o.background = webview::Rgba{22 / 255.0, 21 / 255.0, 19 / 255.0, 1.0};
        o.init_script = std::string("window.__RURE_MINI_FRAME__ = \"") + (composited ? "rounded" : "square") + "\";";
        auto window = app_.create_window(o);
        if (window) {
            (*window)->set_fixed_size(o.width, o.height);
            created();
        }
        built.set_value(window ? std::nullopt : std::optional<std::string>(window.error()));
    });
    if (!posted) {
        with_state([](MiniState& s) { s.window_state = WindowState::None; });
        return;
    }
    const auto failed = outcome.get();
    if (failed || ending) {
        if (failed) mini_log()->error("mini timer window unavailable: {}", *failed);
        with_state([](MiniState& s) { s.window_state = WindowState::None; });
        return;
    }
    mini_log()->info("mini timer window created ({})", mini_backend_name(backend));
    post_main([self = shared_from_this()] { self->place(); });
    // On the main thread, where the application ends: this thread may outlive it.
    post_main([self = shared_from_this()] { self->ensure_window(); });
    std::this_thread::sleep_for(ready_fallback);
    const bool fallback = with_state([&](MiniState& s) {
        if (s.window_state != WindowState::Created || s.generation != generation || (s.page_ready && s.size_known)) {
            return false;
        }
        s.page_ready = s.size_known = true;
        return true;
    });
    if (!fallback) return;
    mini_log()->warn("mini timer page did not report ready/size — presenting anyway");
    on_main([self = shared_from_this()] { self->sync_visibility(); });
}

void MiniTimer::sync_visibility() {
    const auto surface = Surface::get_or_init(app_);
    const auto snapshot = surface->snapshot();
    const auto [available, backend_choice] = decide_availability(surface->profile());
    (void)backend_choice;
    enum class Act { Nothing, Hide, Show } act = Act::Nothing;
    bool layer_request = false;
    MiniBackend backend = MiniBackend::none;
    with_state([&](MiniState& s) {
        if (s.window_state != WindowState::Created || !s.page_ready || !s.size_known) return;
        backend = s.backend;
        const bool covered = s.panel_shown && (s.backend == MiniBackend::layerShell ||
                                               (s.panel_rect && s.rect && mini_overlap(*s.panel_rect, *s.rect)));
        const bool running = snapshot && !snapshot->timers.empty();
        const bool hide = available != ipc::MiniAvailability::available || !snapshot ||
                          !snapshot->settings.mini_timer.enabled || !snapshot->onboarding.completed ||
                          (snapshot->settings.mini_timer.hide_when_idle && !running) || covered || s.released;
        if (hide) {
            if (!s.visible) return;
            s.visible = false;
            act = Act::Hide;
        } else {
            if (s.visible) return;
            s.visible = true;
            s.shown_at = host_.now();
            if (s.backend == MiniBackend::layerShell && !s.layer_initialised) {
                s.layer_initialised = true;
                layer_request = true;
            }
            act = Act::Show;
        }
    });
    if (act == Act::Nothing) return;
    auto* window = app_.window(kWindowLabel);
    if (window == nullptr) return;
    if (act == Act::Hide) {
        window->hide();
    } else {
        if (layer_request) {
            const MiniPlacement saved = saved_placement().value_or(default_placement());
            GdkMonitor* monitor = saved.monitor ? find_monitor(*saved.monitor) : nullptr;
            if (!layer::init_window(GTK_WINDOW(window->gtk_window()), layer_shown_placement(saved, monitor), monitor)) {
                mini_log()->warn("mini timer: gtk-layer-shell init failed");
                on_layer_shell_failed();
                return;
            }
        }
        window->show();
    }
    // A nudge window below the mini timer moves up again once it hides.
    const auto peers = surface->peers();
    if (peers.nudge.restack) peers.nudge.restack();
    mini_log()->info("mini timer {} ({})", act == Act::Show ? "shown" : "hidden", mini_backend_name(backend));
}

MiniPlacement MiniTimer::layer_shown_placement(const MiniPlacement& saved, GdkMonitor* monitor) {
    // A placement saved on a larger monitor, or on one since unplugged, keeps its corner but
    // comes no further from it than the bar's monitor allows: margins that push a layer surface
    // off its output are refused, and sway drops the program's connection for them. Without the
    // saved monitor the compositor picks the output, so the smallest one bounds the distances.
    std::optional<std::pair<double, double>> room = layer_room(monitor);
    if (monitor == nullptr) {
        GdkDisplay* display = gdk_display_get_default();
        for (int i = 0, n = display != nullptr ? gdk_display_get_n_monitors(display) : 0; i < n; ++i) {
            const auto there = layer_room(gdk_display_get_monitor(display, i));
            if (!there) continue;
            room = room ? std::pair(std::min(room->first, there->first), std::min(room->second, there->second)) : there;
        }
    }
    return room ? layer_drag_step(saved, 0, 0, *room) : saved;
}

void MiniTimer::on_layer_shell_failed() {
    mini_log()->warn("mini timer: layer-shell init failed — reporting the bar as unavailable");
    with_state([](MiniState& s) {
        s.visible = false;
        s.layer_initialised = false;
        s.shown_at.reset();
    });
    Surface::get_or_init(app_)->update_profile([](SurfaceProfile& p) { p.layer_shell = false; });
    surface::jobs::spawn_mini_unavailable();
}

ipc::MiniTimerState MiniTimer::build_state() {
    const auto snapshot = Surface::get_or_init(app_)->snapshot();
    ipc::MiniTimerState st;
    if (snapshot) {
        st = mini_timer_state(snapshot->timers, core::time::UtcDateTime::now(), snapshot->settings.tray_label,
                              text::ui_language(snapshot->settings), candidates(*snapshot));
    }
    const auto [backend, opens_down] = with_state([](MiniState& s) { return std::pair(s.backend, s.opens_down); });
    if (backend == MiniBackend::layerShell) {
        const auto saved = saved_placement();
        st.opens_down = saved && !is_bottom(saved->corner);
    } else {
        st.opens_down = opens_down;
    }
    return st;
}

ipc::MiniTimerState MiniTimer::on_ready() {
    ipc::MiniTimerState st = build_state();
    with_state([&](MiniState& s) {
        s.page_ready = true;
        s.last_state = st;
    });
    on_main([self = shared_from_this()] { self->sync_visibility(); });
    return st;
}

void MiniTimer::report_size(double width, double height) {
    if (!std::isfinite(width) || width <= 0) return;
    const double h = std::isfinite(height) ? std::clamp(height, kMinSide, kMaxHeight) : kMinSide;
    // Under a desktop text scale the page is zoomed: its pixels are larger than the window's.
    const double zoom = app_.page_zoom(kWindowLabel);
    bool first = false;
    bool dragging = false;
    MiniBackend backend = MiniBackend::none;
    std::optional<MiniRect> rect;
    std::optional<MiniMonitor> monitor;
    std::optional<std::string> name;
    const bool changed = with_state([&](MiniState& s) {
        if (s.size_known && std::abs(width - s.reported_width) <= 0.5 && std::abs(h - s.reported_height) <= 0.5 &&
            zoom == s.page_zoom) {
            return false;
        }
        s.reported_width = width;
        s.reported_height = h;
        s.page_zoom = zoom;
        first = !s.size_known;
        s.size_known = true;
        backend = s.backend;
        dragging = s.drag.has_value();
        rect = s.rect;
        monitor = s.monitor;
        name = s.monitor_name;
        return true;
    });
    if (!changed) return;
    mini_log()->debug("mini timer width {}", width);
    if (backend == MiniBackend::layerShell) {
        set_window_size(clamp_width(width) * zoom, h * zoom);
    } else if (!dragging) {
        on_main([self = shared_from_this()] { self->place(); });
    } else if (rect && monitor) {
        const MiniRect next = resize_in_place(*rect, *monitor, width, h, zoom);
        on_main([self = shared_from_this(), next, m = *monitor, name] { self->apply_rect(next, m, name); });
    }
    if (first) on_main([self = shared_from_this()] { self->sync_visibility(); });
}

void MiniTimer::page_zoom_changed() {
    const auto last = with_state([](MiniState& s) {
        return s.size_known ? std::optional(std::pair(s.reported_width, s.reported_height)) : std::nullopt;
    });
    if (last) report_size(last->first, last->second);
}

void MiniTimer::emit_state() {
    if (with_state([](MiniState& s) { return s.window_state != WindowState::Created; })) return;
    const ipc::MiniTimerState st = build_state();
    const auto seq = with_state([&](MiniState& s) -> std::optional<std::uint64_t> {
        if (s.window_state != WindowState::Created || !s.page_ready || (s.last_state && *s.last_state == st)) {
            return std::nullopt;
        }
        s.last_state = st;
        return ++s.emit_seq;
    });
    if (seq) {
        mini_log()->debug("mini://state #{}: {} {} {} dot(s)", *seq,
                          st.task ? std::to_string(g_utf8_strlen(st.task->c_str(), -1)) : "none",
                          st.time ? *st.time : "none", st.dot_colors.size());
        main_.emit_json_to(std::string(kWindowLabel), "mini://state", ipc::to_json_text(st));
    }
    on_main([self = shared_from_this()] { self->sync_visibility(); });
}

void MiniTimer::destroy_window() {
    with_state([](MiniState& s) {
        s.window_state = WindowState::None;
        s.page_ready = s.size_known = s.visible = s.layer_initialised = s.adoption_pending = false;
        s.last_state.reset();
        s.rect.reset();
        s.monitor.reset();
        s.applied_position.reset();
        s.drag.reset();
        s.placed_at.reset();
        s.wm_offset = {0, 0};
    });
    on_main([self = shared_from_this()] {
        if (auto* window = self->app_.window(kWindowLabel)) window->destroy();
        mini_log()->info("mini timer window destroyed");
    });
}

void MiniTimer::release() {
    with_state([](MiniState& s) { s.released = true; });
    destroy_window();
}

void MiniTimer::toggle_setting() {
    const std::lock_guard serial(toggle_mutex_);
    const auto state = state::managed();
    if (!state || !host_.apply_settings) return;
    core::settings::MiniTimerSettings settings = state->settings().mini_timer;
    mini_log()->info("mini timer {} from the tray menu", settings.enabled ? "off" : "on");
    settings.enabled = !settings.enabled;
    if (auto applied = host_.apply_settings(settings); !applied) mini_log()->warn("mini timer setting: {}", applied.error());
}

void MiniTimer::close_requested() {
    const auto state = state::managed();
    if (!state || !state->settings().mini_timer.enabled) return;
    // A surface closed within a second of its show is not made again at once, so that a
    // compositor closing every new one does not have a web view built after each close; the
    // next snapshot or change of the monitors makes it.
    enum class Closed { ByUser, ByCompositor, ByCompositorAtOnce } closed = Closed::ByUser;
    with_state([&](MiniState& s) {
        if (s.window_state != WindowState::Created || s.backend != MiniBackend::layerShell) return;
        closed = s.shown_at && host_.now() - *s.shown_at < 1s ? Closed::ByCompositorAtOnce : Closed::ByCompositor;
    });
    if (closed == Closed::ByUser) {
        toggle_setting();
        return;
    }
    mini_log()->info("mini timer: the compositor closed its layer surface — making the window again");
    // Not inside the window's own close request: the window goes once that has returned.
    post_main([self = shared_from_this(), closed] {
        self->destroy_window();
        GdkDisplay* display = gdk_display_get_default();
        if (closed == Closed::ByCompositor && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
            self->ensure_window();
        }
    });
}

void MiniTimer::set_panel_state(bool shown, std::optional<PanelRect> rect) {
    with_state([&](MiniState& s) {
        s.panel_shown = shown;
        s.panel_rect = shown ? rect : std::nullopt;
    });
    on_main([self = shared_from_this()] { self->sync_visibility(); });
}

std::optional<PanelRect> MiniTimer::floating_rect(bool only_visible) {
    return with_state([&](MiniState& s) -> std::optional<PanelRect> {
        if (s.backend != MiniBackend::floating || !s.rect || s.rect->width <= 0 || s.rect->height <= 0) return std::nullopt;
        if (s.window_state != WindowState::Created || (only_visible && !s.visible)) return std::nullopt;
        return PanelRect{s.rect->x, s.rect->y, s.rect->width, s.rect->height};
    });
}

}  // namespace rure::app::surface::mini
