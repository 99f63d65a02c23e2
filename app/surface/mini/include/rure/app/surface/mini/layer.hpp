// The mini timer as a layer-shell surface on Wayland: gtk-layer-shell loaded at run time
// ("libgtk-layer-shell.so.0"; RURE_NO_LAYER_SHELL set to anything turns it off), the window
// set up once as a surface of the top layer named "rure-mini-timer" that reserves no space and
// takes no keyboard, anchored to the two edges of its corner with the distances as margins.
// Main thread only, after the toolkit was initialised.
#pragma once

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include <rure/app/surface/mini/placement.hpp>

namespace rure::app::surface::mini::layer {

inline constexpr const char* kNamespace = "rure-mini-timer";
inline constexpr int kLayerTop = 2;
inline constexpr int kEdgeLeft = 0, kEdgeRight = 1, kEdgeTop = 2, kEdgeBottom = 3;

// The library's functions, resolved once; optional ones may be null.
struct LayerShell {
    void (*init_for_window)(GtkWindow*) = nullptr;
    void (*set_layer)(GtkWindow*, int) = nullptr;
    void (*set_namespace)(GtkWindow*, const char*) = nullptr;
    void (*set_anchor)(GtkWindow*, int, gboolean) = nullptr;
    void (*set_margin)(GtkWindow*, int, int) = nullptr;
    void (*set_exclusive_zone)(GtkWindow*, int) = nullptr;
    gboolean (*is_supported)() = nullptr;
    guint (*get_major_version)() = nullptr;
    guint (*get_minor_version)() = nullptr;
    void (*set_keyboard_mode)(GtkWindow*, int) = nullptr;
    void (*set_keyboard_interactivity)(GtkWindow*, gboolean) = nullptr;
    void (*set_monitor)(GtkWindow*, GdkMonitor*) = nullptr;
    gboolean (*is_layer_window)(GtkWindow*) = nullptr;

    // Opens the library named `file` (tests give their own); none when switched off, missing
    // or lacking a required function.
    static std::optional<LayerShell> load(const char* file = "libgtk-layer-shell.so.0");
};

// The process's table, loaded at the first call.
const std::optional<LayerShell>& table();

// Whether the mini timer can be a layer surface; logs "gtk-layer-shell {}.{} available".
bool log_availability();
// Sets the window up as the mini timer's layer surface (before it is realised) on `monitor`
// when given; false when the library is missing or refused.
bool init_window(GtkWindow* window, const MiniPlacement& placement, GdkMonitor* monitor);
// Anchors and margins for the placement.
void apply_position(GtkWindow* window, const MiniPlacement& placement);

}  // namespace rure::app::surface::mini::layer

namespace rure::app::surface::mini {

// The manufacturer and model joined by a blank, trimmed.
std::string monitor_name(GdkMonitor* monitor);
// The first monitor of the default display with that name.
GdkMonitor* find_monitor(const std::string& name);
// The monitor showing the window, else the primary.
GdkMonitor* monitor_of_window(GtkWindow* window);

}  // namespace rure::app::surface::mini
