// Reading the window system: monitors, frame extents and window states of GTK 3 on X11 and
// Wayland. GDK 3 reports geometry in logical (application) pixels; physical values are
// those times the monitor's scale factor.
#include <rerud/window/geometry.hpp>

#include <cmath>
#include <cstring>

#include <gtk/gtk.h>

namespace rerud::window {

namespace {

MonitorArea monitor_area_of(GdkMonitor* monitor) {
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const char* model = gdk_monitor_get_model(monitor);
    MonitorArea area;
    area.key = monitor_key(model ? model : "", double(geometry.width) * scale, double(geometry.height) * scale,
                           std::int64_t{geometry.x} * scale, std::int64_t{geometry.y} * scale, scale);
    area.work_width = work.width;
    area.work_height = work.height;
    area.work_x = work.x;
    area.work_y = work.y;
    area.scale = scale;
    return area;
}

GdkWindow* gdk_window_of(GtkWindow* window) { return gtk_widget_get_window(GTK_WIDGET(window)); }

std::optional<MonitorArea> primary_monitor_of(GdkDisplay* display) {
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    if (primary == nullptr) return std::nullopt;
    return monitor_area_of(primary);
}

}  // namespace

bool is_x11(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    return display != nullptr && std::strcmp(G_OBJECT_TYPE_NAME(display), "GdkX11Display") == 0;
}

bool is_normal_state(GtkWindow* window) {
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) return false;
    GdkWindow* gdk = gdk_window_of(window);
    if (gdk == nullptr) return false;
    const GdkWindowState state = gdk_window_get_state(gdk);
    return (state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
}

std::optional<Size> frame_size(GtkWindow* window) {
    GdkWindow* gdk = gdk_window_of(window);
    if (gdk == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) return std::nullopt;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return Size{double(frame.width), double(frame.height)};
}

Size decoration_size(GtkWindow* window) {
    const std::optional<Size> frame = frame_size(window);
    if (!frame) return Size{0, 0};
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return Size{std::max(0.0, frame->width - width), std::max(0.0, frame->height - height)};
}

std::optional<MonitorArea> current_monitor(GtkWindow* window) {
    GdkWindow* gdk = gdk_window_of(window);
    if (gdk == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (monitor == nullptr) return std::nullopt;
    return monitor_area_of(monitor);
}

std::optional<MonitorArea> pointer_monitor(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (display == nullptr) return std::nullopt;
    if (is_x11(window)) {
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer != nullptr) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) return monitor_area_of(monitor);
        }
        return primary_monitor_of(display);
    }
    if (auto current = current_monitor(window)) return current;
    return primary_monitor_of(display);
}

std::optional<WindowMeasure> measure(GtkWindow* window) {
    if (!is_normal_state(window)) return std::nullopt;
    auto monitor = current_monitor(window);
    if (!monitor) return std::nullopt;
    auto frame = frame_size(window);
    if (!frame || !frame->is_valid()) return std::nullopt;
    return WindowMeasure{std::move(*monitor), *frame, double(std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))))};
}

}  // namespace rerud::window
