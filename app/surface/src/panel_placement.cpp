#include <rure/app/surface/panel_placement.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace rure::app::surface {

namespace {

// The band between a monitor's edge and its work area on one side.
struct PanelStrip {
    PanelEdge edge;
    double thickness;
    PanelRect region;
};

// Strips that count (at least 1 pixel thick), always in the order bottom, top, right, left.
std::vector<PanelStrip> panel_strips(const PanelMonitor& m) {
    const double bottom = (m.y + m.height) - (m.work_y + m.work_height);
    const double top = m.work_y - m.y;
    const double right = (m.x + m.width) - (m.work_x + m.work_width);
    const double left = m.work_x - m.x;
    const std::array<PanelStrip, 4> all = {{
        {PanelEdge::Bottom, bottom, {m.x, m.work_y + m.work_height, m.width, bottom}},
        {PanelEdge::Top, top, {m.x, m.y, m.width, top}},
        {PanelEdge::Right, right, {m.work_x + m.work_width, m.y, right, m.height}},
        {PanelEdge::Left, left, {m.x, m.y, left, m.height}},
    }};
    std::vector<PanelStrip> counted;
    for (const PanelStrip& s : all)
        if (s.thickness >= 1) counted.push_back(s);
    return counted;
}

bool panel_region_holds(const PanelRect& r, PanelPoint p) {
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

std::optional<PanelEdge> panel_strip_holding(const std::vector<PanelStrip>& strips, PanelPoint p) {
    for (const PanelStrip& s : strips)
        if (panel_region_holds(s.region, p)) return s.edge;
    return std::nullopt;
}

std::optional<PanelEdge> panel_widest(const std::vector<PanelStrip>& strips) {
    const PanelStrip* best = nullptr;
    for (const PanelStrip& s : strips)
        if (best == nullptr || s.thickness >= best->thickness) best = &s;
    return best ? std::optional<PanelEdge>(best->edge) : std::nullopt;
}

std::uint32_t panel_round_u32(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    const double r = std::round(v);
    if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

double panel_scale(const PanelMonitor& m) { return m.scale > 0 ? m.scale : 1.0; }

}  // namespace

std::int32_t panel_round_i32(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

std::optional<PanelPoint> PanelAnchor::anchor_point() const {
    switch (kind) {
        case Kind::TrayRect:
        case Kind::MiniRect:
            return PanelPoint{rect.x + rect.width / 2, rect.y + rect.height / 2};
        case Kind::Pointer:
            return point;
        case Kind::None:
            break;
    }
    return std::nullopt;
}

std::optional<PanelEdge> widest_strip_edge(const PanelMonitor& monitor) { return panel_widest(panel_strips(monitor)); }

PanelEdge edge_for_rect(const PanelMonitor& m, const PanelRect& rect) {
    const std::vector<PanelStrip> strips = panel_strips(m);
    const PanelPoint c{rect.x + rect.width / 2, rect.y + rect.height / 2};
    if (auto edge = panel_strip_holding(strips, c)) return *edge;
    if (auto edge = panel_widest(strips)) return *edge;
    const double right = std::fabs(m.x + m.width - c.x);
    const double bottom = std::fabs(m.y + m.height - c.y);
    const double top = std::fabs(c.y - m.y);
    const double left = std::fabs(c.x - m.x);
    if (left < right && left < bottom && left < top) return PanelEdge::Left;
    if (right < bottom && right < top) return PanelEdge::Right;
    if (bottom > top) return PanelEdge::Top;
    return PanelEdge::Bottom;
}

PanelEdge edge_for_point(const PanelMonitor& m, PanelPoint p) {
    const std::vector<PanelStrip> strips = panel_strips(m);
    if (auto edge = panel_strip_holding(strips, p)) return *edge;
    if (strips.empty()) return kPanelPreferredEdge;
    const auto distance = [&](PanelEdge edge) {
        switch (edge) {
            case PanelEdge::Top: return std::fabs(p.y - m.y);
            case PanelEdge::Bottom: return std::fabs(m.y + m.height - p.y);
            case PanelEdge::Left: return std::fabs(p.x - m.x);
            case PanelEdge::Right: return std::fabs(m.x + m.width - p.x);
        }
        return 0.0;
    };
    const PanelStrip* nearest = &strips.front();
    for (const PanelStrip& s : strips)
        if (distance(s.edge) < distance(nearest->edge)) nearest = &s;
    return nearest->edge;
}

PanelEdge default_edge(const PanelMonitor& monitor, PanelEdge preferred) {
    const std::vector<PanelStrip> strips = panel_strips(monitor);
    for (const PanelStrip& s : strips)
        if (s.edge == preferred) return preferred;
    return panel_widest(strips).value_or(preferred);
}

std::optional<PopoverRect> popover_rect(const PanelAnchor& anchor, const PanelMonitor& m, PanelEdge preferred,
                                        double width, double height) {
    if (m.work_width <= 0 || m.work_height <= 0) return std::nullopt;
    const double s = panel_scale(m);
    const double w = std::round(width * s);
    const double h = std::round(std::min(std::round(height * s), std::max(m.work_height - 16 * s, 1.0)));
    const double wx = m.work_x, wy = m.work_y, ww = m.work_width, wh = m.work_height;

    double x = 0, y = 0, hi = 0, vi = 0;
    PanelEdge edge = preferred;
    const bool tray = anchor.kind == PanelAnchor::Kind::TrayRect && anchor.rect.width > 0 && anchor.rect.height > 0;
    if (tray) {
        const PanelRect& r = anchor.rect;
        edge = edge_for_rect(m, r);
        switch (edge) {
            case PanelEdge::Top: x = r.x + r.width - w; y = std::max(wy, r.y + r.height) + 8 * s; hi = 6 * s; break;
            case PanelEdge::Bottom: x = r.x + r.width - w; y = std::min(wy + wh, r.y) - h - 8 * s; hi = 6 * s; break;
            case PanelEdge::Left: x = std::max(wx, r.x + r.width) + 8 * s; y = r.y + r.height - h; vi = 6 * s; break;
            case PanelEdge::Right: x = std::min(wx + ww, r.x) - w - 8 * s; y = r.y + r.height - h; vi = 6 * s; break;
        }
    } else if (anchor.kind == PanelAnchor::Kind::Pointer) {
        const PanelPoint p = anchor.point;
        edge = edge_for_point(m, p);
        switch (edge) {
            case PanelEdge::Top: x = p.x + 12 * s - w; y = wy + 2 * s; hi = 6 * s; break;
            case PanelEdge::Bottom: x = p.x + 12 * s - w; y = wy + wh - h - 2 * s; hi = 6 * s; break;
            case PanelEdge::Left: x = wx + 2 * s; y = p.y + 12 * s - h; vi = 6 * s; break;
            case PanelEdge::Right: x = wx + ww - w - 2 * s; y = p.y + 12 * s - h; vi = 6 * s; break;
        }
    } else if (anchor.kind == PanelAnchor::Kind::MiniRect) {
        const PanelRect& r = anchor.rect;
        x = r.x + r.width - w;
        hi = 6 * s;
        if (r.y + r.height + 2 * s + h <= wy + wh) {
            edge = PanelEdge::Top;
            y = r.y + r.height + 2 * s;
        } else {
            edge = PanelEdge::Bottom;
            y = r.y - 2 * s - h;
        }
    } else {
        edge = default_edge(m, preferred);
        switch (edge) {
            case PanelEdge::Top: x = wx + ww - w - 8 * s; y = wy + 8 * s; hi = 6 * s; break;
            case PanelEdge::Bottom: x = wx + ww - w - 8 * s; y = wy + wh - h - 8 * s; hi = 6 * s; break;
            case PanelEdge::Left: x = wx + 8 * s; y = wy + wh - h - 8 * s; vi = 6 * s; break;
            case PanelEdge::Right: x = wx + ww - w - 8 * s; y = wy + wh - h - 8 * s; vi = 6 * s; break;
        }
    }
    // Where the panel is larger than the room, the lower bound wins.
    x = std::max(std::min(x, wx + ww - w - hi), wx + hi);
    y = std::max(std::min(y, wy + wh - h - vi), wy + vi);
    return PopoverRect{panel_round_i32(x), panel_round_i32(y), panel_round_u32(w), panel_round_u32(h), edge};
}

std::optional<PanelMonitor> find_monitor(const std::vector<PanelMonitor>& monitors,
                                         std::optional<std::size_t> primary_index, std::optional<PanelPoint> point) {
    if (point) {
        for (const PanelMonitor& m : monitors)
            if (panel_region_holds({m.x, m.y, m.width, m.height}, *point)) return m;
    }
    if (primary_index && *primary_index < monitors.size()) return monitors[*primary_index];
    if (!monitors.empty()) return monitors.front();
    return std::nullopt;
}

bool accepts_tray_anchor(const PanelRect& rect) { return rect.width > 0 && rect.height > 0; }

bool accepts_cursor_anchor(PanelPoint point) { return !(point.x == 0 && point.y == 0); }

PanelAnchor anchor_for_show(bool opened_by_mini_timer, const PanelAnchors& anchors) {
    if (opened_by_mini_timer && anchors.mini_floating_rect && anchors.mini_floating_rect->width > 0 &&
        anchors.mini_floating_rect->height > 0)
        return PanelAnchor::mini(*anchors.mini_floating_rect);
    if (anchors.tray_anchor) return PanelAnchor::tray(*anchors.tray_anchor);
    if (anchors.cursor_anchor) return PanelAnchor::pointer(*anchors.cursor_anchor);
    return PanelAnchor::none();
}

PanelPlacementPlan plan_panel_placement(PanelSession session, bool window_presentation, bool placed,
                                        const PanelAnchor& anchor, const std::optional<PanelMonitor>& monitor,
                                        double height) {
    PanelPlacementPlan plan;
    plan.placed = placed;
    const PanelPlacementPlan::Size logical{kPanelWidth, std::round(height)};
    if (session == PanelSession::Wayland) {
        plan.resize = logical;
        return plan;
    }
    if (window_presentation) {
        plan.resize = logical;
        if (!placed) {
            if (monitor) {
                const double s = panel_scale(*monitor);
                // Centred; a window larger than the work area keeps its top left corner inside
                // it, so that its title bar and close button stay on the screen.
                const double x = monitor->work_x + (monitor->work_width - kPanelWidth * s) / 2;
                const double y = monitor->work_y + (monitor->work_height - height * s) / 2;
                plan.move = PanelPlacementPlan::Position{panel_round_i32(std::max(x, monitor->work_x)),
                                                         panel_round_i32(std::max(y, monitor->work_y))};
            }
            plan.placed = true;
        }
        return plan;
    }
    if (!monitor) {
        plan.resize = logical;
        return plan;
    }
    plan.popover_monitor = monitor;
    if (auto rect = popover_rect(anchor, *monitor, kPanelPreferredEdge, kPanelWidth, height)) {
        const double s = panel_scale(*monitor);
        plan.placed_rect = rect;
        plan.resize = PanelPlacementPlan::Size{std::round(rect->width / s), std::round(rect->height / s)};
        plan.move = PanelPlacementPlan::Position{rect->x, rect->y};
    }
    return plan;
}

bool accepts_reported_height(double current, double reported) {
    if (!std::isfinite(reported) || reported <= 0) return false;
    return std::fabs(reported - current) > 0.5;
}

bool display_changed(const std::optional<PanelMonitor>& popover_monitor, const PanelMonitor& current) {
    return !popover_monitor || !(*popover_monitor == current);
}

}  // namespace rure::app::surface
