#include <rerud/window/geometry.hpp>

#include <cmath>

#include <gtk/gtk.h>

#include <rerud/base/log.hpp>
#include <rerud/support/fit_rect.hpp>
#include <rerud/support/size_map.hpp>
#include <rerud/window/front.hpp>

namespace rerud::window {

namespace {

constexpr double kGeometryEdgeMargin = 16.0;
// Frames a raised minimum size waits for the window to grow to it.
constexpr int kGeometryMinHintFrames = 240;

std::shared_ptr<spdlog::logger> geometry_log() { return rerud::base::log::get("rure_app::window_geometry"); }

int geometry_px(double v) { return static_cast<int>(std::lround(v)); }

void geometry_set_min_size(GtkWindow* window, const Size& min) {
    GdkGeometry hints{};
    hints.min_width = geometry_px(min.width);
    hints.min_height = geometry_px(min.height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

// What a queued main-loop callback needs: the window (kept alive by a reference) and the state.
struct GeometryCallback {
    GtkWindow* window;
    std::shared_ptr<GeometryState> state;
    std::optional<MonitorArea> requested;
    bool created = false;
    std::uint64_t generation = 0;
    std::optional<std::int64_t> first_frame;
    std::optional<Size> min_hint;  // the minimum to hold once the placed size is granted
    int min_hint_frames = 0;
    bool settled = false;
    gulong handler = 0;

    GeometryCallback(GtkWindow* w, std::shared_ptr<GeometryState> s) : window(w), state(std::move(s)) {
        g_object_ref(window);
    }
    ~GeometryCallback() { g_object_unref(window); }
    GeometryCallback(const GeometryCallback&) = delete;
    GeometryCallback& operator=(const GeometryCallback&) = delete;

    static void release(gpointer data) { delete static_cast<GeometryCallback*>(data); }
    bool window_gone() const { return gtk_widget_in_destruction(GTK_WIDGET(window)); }
};

void after_first_show(GtkWindow* window, const std::shared_ptr<GeometryState>& state, bool from_map_event) {
    const std::optional<WindowMeasure> measured = measure(window);
    std::optional<MonitorArea> again;
    {
        std::lock_guard lock(state->lock());
        again = state->tracker().first_show(measured, from_map_event);
    }
    if (again) place_work_window(window, state, again, true);
}

// Non-X11 displays: waits until the frame after the first one has been presented.
gboolean geometry_first_frame_tick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
    auto* cb = static_cast<GeometryCallback*>(data);
    if (!cb->first_frame) {
        cb->first_frame = gdk_frame_clock_get_frame_counter(clock);
        return G_SOURCE_CONTINUE;
    }
    GdkFrameTimings* timings = gdk_frame_clock_get_timings(clock, *cb->first_frame);
    if (timings != nullptr && !gdk_frame_timings_get_complete(timings)) return G_SOURCE_CONTINUE;
    after_first_show(cb->window, cb->state, false);
    return G_SOURCE_REMOVE;
}

gboolean geometry_on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* cb = static_cast<GeometryCallback*>(data);
    GtkWindow* window = cb->window;
    std::shared_ptr<GeometryState> state = cb->state;
    g_object_ref(window);
    g_signal_handler_disconnect(window, cb->handler);  // frees cb
    after_first_show(window, state, true);
    g_object_unref(window);
    return FALSE;
}

void arm_first_show(GtkWindow* window, const std::shared_ptr<GeometryState>& state) {
    auto* cb = new GeometryCallback(window, state);
    if (is_x11(window)) {
        cb->handler = g_signal_connect_data(window, "map-event", G_CALLBACK(geometry_on_map), cb,
                                            [](gpointer data, GClosure*) { GeometryCallback::release(data); },
                                            GConnectFlags(0));
        return;
    }
    gtk_widget_add_tick_callback(GTK_WIDGET(window), geometry_first_frame_tick, cb, GeometryCallback::release);
}

gboolean geometry_settle_tick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
    auto* cb = static_cast<GeometryCallback*>(data);
    if (!cb->first_frame) {
        cb->first_frame = gdk_frame_clock_get_frame_counter(clock);
        return G_SOURCE_CONTINUE;
    }
    if (!is_x11(cb->window)) {
        GdkFrameTimings* timings = gdk_frame_clock_get_timings(clock, *cb->first_frame);
        if (timings != nullptr && !gdk_frame_timings_get_complete(timings)) return G_SOURCE_CONTINUE;
    }
    if (!cb->settled) {
        const std::optional<WindowMeasure> measured = measure(cb->window);
        std::lock_guard lock(cb->state->lock());
        cb->state->tracker().granted(cb->generation, measured);
        cb->settled = true;
    }
    if (!cb->min_hint) return G_SOURCE_REMOVE;
    // The raised minimum waits until the window has grown to it (a few seconds at most).
    int width = 0, height = 0;
    gtk_window_get_size(cb->window, &width, &height);
    const bool grown = width >= geometry_px(cb->min_hint->width) && height >= geometry_px(cb->min_hint->height);
    if (!grown && ++cb->min_hint_frames < kGeometryMinHintFrames) return G_SOURCE_CONTINUE;
    geometry_set_min_size(cb->window, *cb->min_hint);
    return G_SOURCE_REMOVE;
}

void await_settled_size(GtkWindow* window, const std::shared_ptr<GeometryState>& state, std::uint64_t generation,
                        const std::optional<Size>& min_hint) {
    {
        std::lock_guard lock(state->lock());
        if (state->tracker().phase() != GeometryPhase::AwaitingGrantedSize) {
            if (min_hint) geometry_set_min_size(window, *min_hint);
            return;
        }
    }
    auto* cb = new GeometryCallback(window, state);
    cb->generation = generation;
    cb->min_hint = min_hint;
    gtk_widget_add_tick_callback(GTK_WIDGET(window), geometry_settle_tick, cb, GeometryCallback::release);
    gtk_widget_queue_draw(GTK_WIDGET(window));
}

std::optional<Size> apply_outer_size(GtkWindow* window, const MonitorArea& target, const Size& outer,
                                     const Size& min_inner, const Size& decoration) {
    const Size inner{std::max(outer.width - decoration.width, 1.0), std::max(outer.height - decoration.height, 1.0)};
    const Size min{std::min(min_inner.width, inner.width), std::min(min_inner.height, inner.height)};
    std::optional<Size> later;
    Size now = min;
    if (gtk_widget_get_mapped(GTK_WIDGET(window))) {
        // A window manager grows a mapped window that is smaller than a new minimum at once,
        // and that answer can arrive after the resize below and undo it: the minimum is
        // raised above the current size only once the new size is granted.
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        now = Size{std::min(min.width, double(width)), std::min(min.height, double(height))};
        if (now.width != min.width || now.height != min.height) later = min;
    }
    geometry_set_min_size(window, now);
    if (is_x11(window)) {
        gtk_window_move(window, geometry_px((target.work_width - outer.width) * 0.5 + target.work_x),
                        geometry_px((target.work_height - outer.height) * 0.5 + target.work_y));
    }
    gtk_window_resize(window, geometry_px(inner.width), geometry_px(inner.height));
    return later;
}

void keep_in_work_area(GtkWindow* window, const MonitorArea& target) {
    if (!is_x11(window)) return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk == nullptr) return;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    const std::optional<Size> framed = frame_size(window);
    int outer_w = 0, outer_h = 0;
    gtk_window_get_size(window, &outer_w, &outer_h);
    const Size size = framed.value_or(Size{double(outer_w), double(outer_h)});
    const rerud::support::Rect rect{double(frame.x), double(frame.y), size.width, size.height};
    const rerud::support::Rect area{target.work_x, target.work_y, target.work_width, target.work_height};
    const std::optional<rerud::support::Rect> fitted = rerud::support::fit_rect(rect, area, kGeometryEdgeMargin);
    if (!fitted) return;
    gtk_window_move(window, geometry_px(fitted->x), geometry_px(fitted->y));
    if (size.width > fitted->width || size.height > fitted->height) {
        const Size decoration = decoration_size(window);
        gtk_window_resize(window, geometry_px(std::max(fitted->width - decoration.width, 1.0)),
                          geometry_px(std::max(fitted->height - decoration.height, 1.0)));
    }
}

bool geometry_is_maximized(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

bool geometry_is_fullscreen(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// The saved size of a monitor key; a missing or unreadable file has none.
std::optional<Size> saved_size(const GeometryState& state, const std::string& key) {
    const auto file = state.sizes_file();
    if (!file) return std::nullopt;
    auto map = rerud::support::read_json_file(*file);
    if (!map || !*map) return std::nullopt;
    const auto it = (*map)->find(key);
    if (it == (*map)->end() || !it->second.is_valid()) return std::nullopt;
    return it->second;
}

gboolean geometry_run_placement(gpointer data) {
    auto* cb = static_cast<GeometryCallback*>(data);
    if (!cb->window_gone()) place_work_window(cb->window, cb->state, cb->requested, cb->created);
    return G_SOURCE_REMOVE;
}

gboolean geometry_events_cleared(gpointer data) {
    auto* cb = static_cast<GeometryCallback*>(data);
    if (!cb->window_gone()) on_window_event(cb->window, cb->state, GeometryEvent::EventsCleared);
    return G_SOURCE_REMOVE;
}

}  // namespace

Size GeometryState::min_inner() const {
    std::lock_guard lock(mutex_);
    return config_.min_inner;
}

std::optional<std::filesystem::path> GeometryState::sizes_file() const {
    if (!config_.config_folder) return std::nullopt;
    auto folder = config_.config_folder();
    if (!folder) return std::nullopt;
    return *folder / kSizesFileName;
}

void place_and_front(GtkWindow* window, const std::shared_ptr<GeometryState>& state,
                     const std::optional<MonitorArea>& requested, bool created) {
    gtk_window_deiconify(window);
    if (state && created && !gtk_widget_get_visible(GTK_WIDGET(window))) {
        // A size asked while the window manager is still placing a window it has just mapped
        // can end at the minimum size: a new window is sized while hidden, and checked again
        // once it is mapped.
        place_work_window(window, state, requested, true);
    } else if (state) {
        auto* cb = new GeometryCallback(window, state);
        cb->requested = requested;
        cb->created = created;
        g_idle_add_full(G_PRIORITY_DEFAULT, geometry_run_placement, cb, GeometryCallback::release);
    }
    unminimize_and_show(window);
    focus(window);
}

void place_work_window(GtkWindow* window, const std::shared_ptr<GeometryState>& state,
                       const std::optional<MonitorArea>& requested, bool created) {
    if (!state || geometry_is_fullscreen(window)) return;
    bool reshow = false;
    if (gtk_widget_get_visible(GTK_WIDGET(window))) {
        reshow = !created;
    } else {
        {
            std::lock_guard lock(state->lock());
            state->tracker().rebase(std::nullopt);
            state->tracker().set_phase(GeometryPhase::AwaitingFirstShow);
        }
        arm_first_show(window, state);
    }

    const std::optional<MonitorArea> current = current_monitor(window);
    std::optional<MonitorArea> target = (!reshow || is_x11(window)) ? requested : current;
    if (!target) target = pointer_monitor(window);
    if (!target) target = current;
    if (!target || !target->work_size().is_valid()) return;

    const bool maximized = geometry_is_maximized(window);
    if (reshow) {
        const bool same_monitor = current && current->key == target->key;
        if (maximized && same_monitor) return;
        save_sizes(window, *state);
        if (same_monitor) {
            if (const std::optional<Size> frame = frame_size(window)) {
                bool fits = false;
                {
                    std::lock_guard lock(state->lock());
                    fits = state->tracker().fits_last_placement(*target, *frame);
                }
                if (fits) {
                    keep_in_work_area(window, *target);
                    return;
                }
            }
        }
    }

    const Size min_inner = state->min_inner();
    const Size decoration = decoration_size(window);
    const Size outer = outer_size_for(saved_size(*state, target->key), min_inner, decoration, target->work_size());
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state->lock());
        generation = state->tracker().apply_placement(*target, outer);
    }
    if (maximized) gtk_window_unmaximize(window);
    const std::optional<Size> min_hint = apply_outer_size(window, *target, outer, min_inner, decoration);
    await_settled_size(window, state, generation, min_hint);
}

void save_sizes(GtkWindow* window, GeometryState& state) {
    const auto file = state.sizes_file();
    if (!file) return;
    std::lock_guard lock(state.lock());
    GeometryTracker& tracker = state.tracker();
    if (window != nullptr && is_normal_state(window)) {
        if (auto measured = measure(window)) tracker.record(*measured, true);
    }
    tracker.flush_dirty();
    if (tracker.pending().empty()) return;
    auto read = rerud::support::read_json_file(*file);
    if (!read) {
        geometry_log()->debug("could not save work window size: {}", read.error().text);
        tracker.drop_pending();
        return;
    }
    rerud::support::SizeMap map = read->value_or(rerud::support::SizeMap{});
    if (!tracker.merge_pending(map)) return;
    if (auto written = rerud::support::write_json_file(*file, map); !written)
        geometry_log()->debug("could not save work window size: {}", written.error().text);
}

void on_window_event(GtkWindow* window, const std::shared_ptr<GeometryState>& state, GeometryEvent event) {
    if (!state) return;
    switch (event) {
        case GeometryEvent::AppExit:
        case GeometryEvent::ExitRequestedWithCode:
        case GeometryEvent::CloseRequested:
            save_sizes(window, *state);
            return;
        case GeometryEvent::Resized:
        case GeometryEvent::Focused: {
            if (window == nullptr || !is_normal_state(window)) return;
            const std::optional<WindowMeasure> measured = measure(window);
            if (!measured) return;
            std::lock_guard lock(state->lock());
            state->tracker().record(*measured, event == GeometryEvent::Resized);
            return;
        }
        case GeometryEvent::ScaleFactorChanged: {
            {
                std::lock_guard lock(state->lock());
                state->tracker().set_phase(GeometryPhase::ScaleChanged);
            }
            if (window != nullptr)
                g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, geometry_events_cleared, new GeometryCallback(window, state),
                                GeometryCallback::release);
            return;
        }
        case GeometryEvent::EventsCleared: {
            {
                std::lock_guard lock(state->lock());
                if (state->tracker().phase() != GeometryPhase::ScaleChanged) return;
                state->tracker().set_phase(GeometryPhase::Settled);
            }
            if (window == nullptr || !is_normal_state(window)) return;
            const std::optional<WindowMeasure> measured = measure(window);
            if (!measured) return;
            std::lock_guard lock(state->lock());
            state->tracker().rebase(measured);
            return;
        }
        case GeometryEvent::Blurred:
        case GeometryEvent::Moved:
        case GeometryEvent::Destroyed:
        case GeometryEvent::ThemeChanged:
            return;
    }
}

}  // namespace rerud::window
