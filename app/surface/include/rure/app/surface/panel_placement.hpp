// Where the panel appears and how large it is. As a popover it drops next to what the user
// clicked (the tray icon's rectangle, the pointer or the mini timer) on the side of the
// screen where the desktop's panel lies, kept inside the monitor's work area; as a window it
// is centred on the work area once; on Wayland only its size is set. The panel is 380
// logical pixels wide; the page reports its height.
//
// Everything here is pure: monitor rectangles, work areas, anchors and the popover
// rectangle are physical pixels; the sizes handed to the window are logical pixels
// (physical divided by the monitor's scale). The executor that asks the window system for
// monitors and moves the window lives with the panel window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rerud/support/fit_rect.hpp>

namespace rure::app::surface {

inline constexpr double kPanelWidth = 380.0;

struct PanelPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PanelPoint&) const = default;
};

using PanelRect = ::rerud::support::Rect;

// What the popover drops from.
struct PanelAnchor {
    enum class Kind : std::uint8_t { TrayRect, Pointer, None, MiniRect };
    Kind kind = Kind::None;
    PanelRect rect;    // TrayRect, MiniRect
    PanelPoint point;  // Pointer

    static PanelAnchor tray(PanelRect r) { return {Kind::TrayRect, r, {}}; }
    static PanelAnchor pointer(PanelPoint p) { return {Kind::Pointer, {}, p}; }
    static PanelAnchor mini(PanelRect r) { return {Kind::MiniRect, r, {}}; }
    static PanelAnchor none() { return {}; }

    // The rectangle's centre, the pointer, or nothing.
    std::optional<PanelPoint> anchor_point() const;
    bool operator==(const PanelAnchor&) const = default;
};

struct PanelMonitor {
    double x = 0, y = 0, width = 0, height = 0;
    double work_x = 0, work_y = 0, work_width = 0, work_height = 0;
    double scale = 1;
    bool operator==(const PanelMonitor&) const = default;
};

// A monitor with its name, as the mini timer and the nudge window are placed on it.
struct MiniMonitor {
    std::optional<std::string> name;
    PanelMonitor area;
    bool operator==(const MiniMonitor&) const = default;
};

// The screen side where the desktop's panel (taskbar) lies.
enum class PanelEdge : std::uint8_t { Top, Bottom, Left, Right };
inline constexpr PanelEdge kPanelPreferredEdge = PanelEdge::Top;

// Edge of a tray icon rectangle: the strip holding its centre, else the widest strip, else
// the monitor side nearest to the centre.
PanelEdge edge_for_rect(const PanelMonitor& monitor, const PanelRect& rect);
// Edge of a pointer: the strip holding it, else the counted strip nearest to it, else the
// preferred edge.
PanelEdge edge_for_point(const PanelMonitor& monitor, PanelPoint point);
// The thickest strip between monitor and work area (the later one on equal thickness).
std::optional<PanelEdge> widest_strip_edge(const PanelMonitor& monitor);
// Edge with no anchor: the preferred edge's strip, else the widest, else the preferred edge.
PanelEdge default_edge(const PanelMonitor& monitor, PanelEdge preferred);

// The popover's rectangle in physical pixels, and the edge it was placed against.
struct PopoverRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PanelEdge edge = PanelEdge::Top;
    bool operator==(const PopoverRect&) const = default;
};

// `width` and `height` are logical; nothing when the work area is empty.
std::optional<PopoverRect> popover_rect(const PanelAnchor& anchor, const PanelMonitor& monitor, PanelEdge preferred,
                                        double width, double height);

// The monitor containing `point` when one does; else the primary; else the first listed.
std::optional<PanelMonitor> find_monitor(const std::vector<PanelMonitor>& monitors,
                                         std::optional<std::size_t> primary_index, std::optional<PanelPoint> point);

// The stored anchors and the mini timer's rectangle from which a show picks its anchor.
struct PanelAnchors {
    std::optional<PanelRect> tray_anchor;        // last clicked tray icon rectangle
    std::optional<PanelPoint> cursor_anchor;     // pointer when the tray menu was used
    std::optional<PanelRect> mini_floating_rect; // the mini timer's rectangle when it is a floating window
};

// A tray icon rectangle is kept only with a positive size; a pointer at exactly (0, 0) is
// taken for no position.
bool accepts_tray_anchor(const PanelRect& rect);
bool accepts_cursor_anchor(PanelPoint point);

// `MiniRect` when the mini timer opened the panel and its floating window has a known
// positive size; else the tray rectangle; else the pointer; else `None`.
PanelAnchor anchor_for_show(bool opened_by_mini_timer, const PanelAnchors& anchors);

enum class PanelSession : std::uint8_t { Wayland, Other };

// What placing the panel does to its window. `resize` is logical pixels; `move` physical.
struct PanelPlacementPlan {
    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };
    struct Position {
        std::int32_t x = 0;
        std::int32_t y = 0;
        bool operator==(const Position&) const = default;
    };
    std::optional<Size> resize;
    std::optional<Position> move;
    std::optional<PopoverRect> placed_rect;        // replaces the stored one (emptied first)
    std::optional<PanelMonitor> popover_monitor;   // stored when set
    bool placed = false;                            // the window presentation's "centred once"
};

// Plans one placement: `monitor` is the monitor of the anchor point (find_monitor), `placed`
// whether the window presentation was already centred, `height` the reported height.
PanelPlacementPlan plan_panel_placement(PanelSession session, bool window_presentation, bool placed,
                                        const PanelAnchor& anchor, const std::optional<PanelMonitor>& monitor,
                                        double height);

// A reported page height is taken when finite and above zero and more than half a pixel
// away from the current one.
bool accepts_reported_height(double current, double reported);

// The popover must be placed again when its anchor's monitor differs in any field from the
// one it was placed on.
bool display_changed(const std::optional<PanelMonitor>& popover_monitor, const PanelMonitor& current);

// Rounds half away from zero, saturating to the i32 range (NaN gives 0).
std::int32_t panel_round_i32(double v);

}  // namespace rure::app::surface
