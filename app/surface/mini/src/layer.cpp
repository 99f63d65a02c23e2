#include "rure/app/surface/mini/layer.hpp"

#include <cstdlib>

#include <rerud/base/log.hpp>
#include <rerud/base/shared_library.hpp>

namespace rure::app::surface::mini::layer {

namespace {

auto layer_log() { return rerud::base::log::get("rure_app::surface::mini"); }

rerud::base::expected<LayerShell, std::string> layer_open(const char* file) {
    const auto library = RERUD_TRY(rerud::base::SharedLibrary::open(file));
    LayerShell table;
    RURE_MINI_LAYER_SHELL_REQUIRED(RERUD_LIBRARY_BIND)
    RURE_MINI_LAYER_SHELL_OPTIONAL(RERUD_LIBRARY_BIND_OPTIONAL)
    return table;
}

}  // namespace

std::optional<LayerShell> LayerShell::load(const char* file) {
    if (std::getenv("RURE_NO_LAYER_SHELL") != nullptr) return std::nullopt;
    auto loaded = layer_open(file);
    if (!loaded) return std::nullopt;
    return std::move(*loaded);
}

const std::optional<LayerShell>& table() {
    static const std::optional<LayerShell> loaded = LayerShell::load();
    return loaded;
}

bool log_availability() {
    const auto& t = table();
    if (!t) return false;
    if (t->is_supported && !t->is_supported()) return false;
    const guint major = t->get_major_version ? t->get_major_version() : 0;
    const guint minor = t->get_minor_version ? t->get_minor_version() : 0;
    layer_log()->info("gtk-layer-shell {}.{} available", major, minor);
    return true;
}

bool init_window(GtkWindow* window, const MiniPlacement& placement, GdkMonitor* monitor) {
    const auto& t = table();
    if (!t || window == nullptr) return false;
    gtk_window_set_titlebar(window, nullptr);
    if (gtk_widget_get_realized(GTK_WIDGET(window))) {
        layer_log()->warn("mini timer: window already realised — unrealising before layer-shell init [ext]");
        gtk_widget_unrealize(GTK_WIDGET(window));
    }
    t->init_for_window(window);
    t->set_layer(window, kLayerTop);
    t->set_namespace(window, kNamespace);
    t->set_exclusive_zone(window, 0);
    if (t->set_keyboard_mode) {
        t->set_keyboard_mode(window, 0);
    } else if (t->set_keyboard_interactivity) {
        t->set_keyboard_interactivity(window, FALSE);
    }
    if (monitor != nullptr && t->set_monitor) t->set_monitor(window, monitor);
    if (t->is_layer_window && !t->is_layer_window(window)) return false;
    apply_position(window, placement);
    return true;
}

void apply_position(GtkWindow* window, const MiniPlacement& placement) {
    const auto& t = table();
    if (!t || window == nullptr) return;
    const LayerPosition p = layer_position(placement.corner, placement.dx, placement.dy);
    t->set_anchor(window, kEdgeLeft, p.left);
    t->set_anchor(window, kEdgeRight, p.right);
    t->set_anchor(window, kEdgeTop, p.top);
    t->set_anchor(window, kEdgeBottom, p.bottom);
    t->set_margin(window, kEdgeLeft, p.margin_left);
    t->set_margin(window, kEdgeRight, p.margin_right);
    t->set_margin(window, kEdgeTop, p.margin_top);
    t->set_margin(window, kEdgeBottom, p.margin_bottom);
}

}  // namespace rure::app::surface::mini::layer

namespace rure::app::surface::mini {

std::string monitor_name(GdkMonitor* monitor) {
    if (monitor == nullptr) return {};
    const char* maker = gdk_monitor_get_manufacturer(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    std::string name = std::string(maker != nullptr ? maker : "") + " " + (model != nullptr ? model : "");
    const auto first = name.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) return {};
    const auto last = name.find_last_not_of(" \t\n\r\f\v");
    return name.substr(first, last - first + 1);
}

GdkMonitor* find_monitor(const std::string& name) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return nullptr;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        if (monitor_name(m) == name) return m;
    }
    return nullptr;
}

GdkMonitor* monitor_of_window(GtkWindow* window) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return nullptr;
    if (window != nullptr) {
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) return gdk_display_get_monitor_at_window(display, gdk);
    }
    return gdk_display_get_primary_monitor(display);
}

}  // namespace rure::app::surface::mini
