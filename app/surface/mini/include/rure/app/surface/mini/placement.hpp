// Where the mini timer sits: a corner of a monitor's work area and the distances from its two
// edges (logical pixels, saved in state.json), the rectangle that gives on a monitor
// (physical pixels), the snap to the edges after a drag or a window-manager move, the
// placement a rectangle stands for, the drag steps of a layer surface, and which desktops can
// host the window at all. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <rure/app/ipc/enums.hpp>
#include <rure/app/surface/panel_placement.hpp>
#include <rure/app/surface/profile.hpp>
#include <rure/core/state.hpp>

namespace rure::app::surface::mini {

using core::settings::MiniCorner;
using core::settings::MiniPlacement;

// Logical pixels: the window's size limits (in the page's own pixels, which a desktop text scale
// zooms), the snap distance and the gap it snaps to.
inline constexpr double kMinSide = 32.0;
inline constexpr double kMaxWidth = 320.0;
inline constexpr double kMaxHeight = 480.0;
inline constexpr double kSnapThreshold = 16.0;
inline constexpr double kSnapGap = 8.0;

bool is_right(MiniCorner corner);
bool is_bottom(MiniCorner corner);
MiniCorner corner_of(bool right, bool bottom);

// A rectangle in physical pixels.
struct MiniRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const MiniRect&) const = default;
};

// bottomRight 8/8, no monitor.
MiniPlacement default_placement();
// The default for a monitor: bottomLeft when its widest panel strip is on the left.
MiniPlacement default_placement_for(const MiniMonitor& monitor);

// `available` with `floating` on X11, with `layerShell` on Wayland with the layer shell;
// without it `unsupportedDesktop` on GNOME and `needsLayerShell` elsewhere; else `noDisplay`.
std::pair<ipc::MiniAvailability, ipc::MiniBackend> decide_availability(const SurfaceProfile& profile);

// The width clamped to 32 … 320 (32 when not finite), the height to 32 … 480.
double clamp_width(double reported);
double clamp_height(double reported);
// Nearest whole number, halves away from zero.
double round_half_away(double v);
// Scale not above 0 counts as 1.
double scale_of(const PanelMonitor& m);

// The floating window's rectangle for placement `p` on monitor `m` with the page's size, in the
// page's pixels, which the web engine zooms by `zoom` (logical pixels per page pixel).
MiniRect place_rect(const MiniMonitor& m, const MiniPlacement& p, double reported_width, double reported_height,
                    double zoom = 1);
// Keeps the edges nearest to the work area's sides, clamps and snaps to 8 logical pixels
// from an edge closer than 16 (the height counts 32 logical pixels).
MiniRect snap_rect(const MiniRect& rect, const MiniMonitor& m, double reported_width, double zoom = 1);
// The placement a snapped rectangle stands for (its corner from its centre).
MiniPlacement placement_of(const MiniRect& snapped, const MiniMonitor& m);

// A size report during a drag: the rectangle keeps the edges nearest to the work area's sides.
MiniRect resize_in_place(const MiniRect& rect, const MiniMonitor& m, double reported_width, double reported_height,
                         double zoom = 1);

// The drag of a layer surface: one step by the page's movement (dx, dy), and the end, where a
// distance past half the range flips the corner and one below 16 snaps to 8.
MiniPlacement layer_drag_step(const MiniPlacement& p, double dx, double dy, std::pair<double, double> range);
MiniPlacement layer_drag_end(const MiniPlacement& p, std::pair<double, double> range,
                             const std::optional<std::string>& monitor_name);

// The pointer offsets of a drag.
struct MiniDrag {
    std::optional<std::pair<double, double>> press;  // logical pixels
    std::optional<std::pair<double, double>> grab;   // physical pixels
    std::optional<MiniPlacement> placement;          // layer surfaces only
};
// Where the window goes for the pointer at `pointer` (physical pixels): none at (0, 0) or
// without an offset. `pointer_scale` is the scale of the monitor holding the pointer.
std::optional<std::pair<double, double>> drag_position_from_cursor(std::pair<double, double> pointer, const MiniDrag& drag,
                                                                   double scale, std::optional<double> pointer_scale);

// A layer surface's anchors and margins for a placement.
struct LayerPosition {
    bool left = false, right = false, top = false, bottom = false;
    int margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;
    bool operator==(const LayerPosition&) const = default;
};
LayerPosition layer_position(MiniCorner corner, double dx, double dy);

}  // namespace rure::app::surface::mini
