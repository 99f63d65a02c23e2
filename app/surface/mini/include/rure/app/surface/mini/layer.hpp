// The mini timer as a layer-shell surface on Wayland: gtk-layer-shell loaded at run time
// ("libgtk-layer-shell.so.0"; RURE_NO_LAYER_SHELL set to anything turns it off), the window
// set up once as a surface of the top layer named "rure-mini-timer" that reserves no space and
// takes no keyboard, anchored to the two edges of its corner with the distances as margins.
// Main thread only, after the toolkit was initialised.
#pragma once

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include <rerud/base/shared_library.hpp>
#include <rure/app/surface/mini/placement.hpp>

namespace rure::app::surface::mini::layer {

inline constexpr const char* kNamespace = "rure-mini-timer";
inline constexpr int kLayerTop = 2;
inline constexpr int kEdgeLeft = 0, kEdgeRight = 1, kEdgeTop = 2, kEdgeBottom = 3;

// The library's functions, typed as its header declares them (the header is not needed to
// build): X(field, symbol, result, parameters...). Without a required one there is no table;
// an optional one (older versions lack some) stays null.
#define RURE_MINI_LAYER_SHELL_REQUIRED(X)                                      \
    X(init_for_window, gtk_layer_init_for_window, void, GtkWindow*)            \
    X(set_layer, gtk_layer_set_layer, void, GtkWindow*, int)                   \
    X(set_namespace, gtk_layer_set_namespace, void, GtkWindow*, const char*)   \
    X(set_anchor, gtk_layer_set_anchor, void, GtkWindow*, int, gboolean)       \
    X(set_margin, gtk_layer_set_margin, void, GtkWindow*, int, int)            \
    X(set_exclusive_zone, gtk_layer_set_exclusive_zone, void, GtkWindow*, int)
#define RURE_MINI_LAYER_SHELL_OPTIONAL(X)                                                           \
    X(is_supported, gtk_layer_is_supported, gboolean)                                               \
    X(get_major_version, gtk_layer_get_major_version, guint)                                        \
    X(get_minor_version, gtk_layer_get_minor_version, guint)                                        \
    X(set_keyboard_mode, gtk_layer_set_keyboard_mode, void, GtkWindow*, int)                        \
    X(set_keyboard_interactivity, gtk_layer_set_keyboard_interactivity, void, GtkWindow*, gboolean) \
    X(set_monitor, gtk_layer_set_monitor, void, GtkWindow*, GdkMonitor*)                            \
    X(is_layer_window, gtk_layer_is_layer_window, gboolean, GtkWindow*)

// The library's functions, resolved once; optional ones may be null.
struct LayerShell {
    RURE_MINI_LAYER_SHELL_REQUIRED(RERUD_LIBRARY_TYPED_FIELD)
    RURE_MINI_LAYER_SHELL_OPTIONAL(RERUD_LIBRARY_TYPED_FIELD)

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
