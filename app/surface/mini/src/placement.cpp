#include "rure/app/surface/mini/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rure::app::surface::mini {

namespace {

double mini_round2(double v) { return std::round(v * 100.0) / 100.0; }

// The physical width and height the window takes on a monitor of scale `s` for a page zoomed by `zoom`.
std::pair<double, double> mini_physical_size(double reported_width, double reported_height, double s, double zoom) {
    return {round_half_away(clamp_width(reported_width) * zoom * s), round_half_away(clamp_height(reported_height) * zoom * s)};
}

double mini_clamp(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

bool is_right(MiniCorner corner) { return corner == MiniCorner::topRight || corner == MiniCorner::bottomRight; }
bool is_bottom(MiniCorner corner) { return corner == MiniCorner::bottomLeft || corner == MiniCorner::bottomRight; }
MiniCorner corner_of(bool right, bool bottom) {
    if (bottom) return right ? MiniCorner::bottomRight : MiniCorner::bottomLeft;
    return right ? MiniCorner::topRight : MiniCorner::topLeft;
}

MiniPlacement default_placement() { return MiniPlacement{MiniCorner::bottomRight, kSnapGap, kSnapGap, std::nullopt, false}; }

MiniPlacement default_placement_for(const MiniMonitor& monitor) {
    MiniPlacement p = default_placement();
    if (widest_strip_edge(monitor.area) == PanelEdge::Left) p.corner = MiniCorner::bottomLeft;
    return p;
}

std::pair<ipc::MiniAvailability, ipc::MiniBackend> decide_availability(const SurfaceProfile& profile) {
    using A = ipc::MiniAvailability;
    using B = ipc::MiniBackend;
    if (profile.session == ipc::SessionKind::x11) return {A::available, B::floating};
    if (profile.session == ipc::SessionKind::wayland) {
        if (profile.layer_shell) return {A::available, B::layerShell};
        return {profile::desktop_list_names(profile.desktop, "gnome") ? A::unsupportedDesktop : A::needsLayerShell, B::none};
    }
    return {A::noDisplay, B::none};
}

double clamp_width(double reported) { return std::isfinite(reported) ? mini_clamp(reported, kMinSide, kMaxWidth) : kMinSide; }
double clamp_height(double reported) { return std::isfinite(reported) ? mini_clamp(reported, kMinSide, kMaxHeight) : kMinSide; }
double round_half_away(double v) { return std::round(v); }
double scale_of(const PanelMonitor& m) { return m.scale > 0 ? m.scale : 1.0; }

MiniRect place_rect(const MiniMonitor& monitor, const MiniPlacement& p, double reported_width, double reported_height,
                    double zoom) {
    const PanelMonitor& m = monitor.area;
    const double s = scale_of(m);
    const auto [w, h] = mini_physical_size(reported_width, reported_height, s, zoom);
    double x = is_right(p.corner) ? m.work_x + m.work_width - p.dx * s - w : m.work_x + p.dx * s;
    double y = is_bottom(p.corner) ? m.work_y + m.work_height - p.dy * s - h : m.work_y + p.dy * s;
    x = round_half_away(x);
    y = round_half_away(y);
    x = std::max(m.work_x, std::min(x, m.work_x + m.work_width - w));
    y = std::max(m.work_y, std::min(y, m.work_y + m.work_height - h));
    return MiniRect{x, y, w, h};
}

MiniRect snap_rect(const MiniRect& rect, const MiniMonitor& monitor, double reported_width, double zoom) {
    const PanelMonitor& m = monitor.area;
    const double s = scale_of(m);
    const double w = round_half_away(clamp_width(reported_width) * zoom * s);
    const double h = round_half_away(kMinSide * s);
    double x = rect.x;
    double y = rect.y;
    if (rect.x + rect.width / 2 > m.work_x + m.work_width / 2) x = rect.x + rect.width - w;
    if (rect.y + rect.height / 2 > m.work_y + m.work_height / 2) y = rect.y + rect.height - h;
    auto clamp_x = [&](double v) { return std::max(m.work_x, std::min(v, m.work_x + m.work_width - w)); };
    auto clamp_y = [&](double v) { return std::max(m.work_y, std::min(v, m.work_y + m.work_height - h)); };
    x = clamp_x(x);
    y = clamp_y(y);
    const double threshold = kSnapThreshold * s;
    const double gap = kSnapGap * s;
    if (x - m.work_x < threshold) {
        x = m.work_x + gap;
    } else if (m.work_x + m.work_width - (x + w) < threshold) {
        x = m.work_x + m.work_width - gap - w;
    }
    if (y - m.work_y < threshold) {
        y = m.work_y + gap;
    } else if (m.work_y + m.work_height - (y + h) < threshold) {
        y = m.work_y + m.work_height - gap - h;
    }
    return MiniRect{clamp_x(round_half_away(x)), clamp_y(round_half_away(y)), w, h};
}

MiniPlacement placement_of(const MiniRect& r, const MiniMonitor& monitor) {
    const PanelMonitor& m = monitor.area;
    const double s = scale_of(m);
    const bool right = r.x + r.width / 2 > m.work_x + m.work_width / 2;
    const bool bottom = r.y + r.height / 2 > m.work_y + m.work_height / 2;
    const double dx = right ? m.work_x + m.work_width - (r.x + r.width) : r.x - m.work_x;
    const double dy = bottom ? m.work_y + m.work_height - (r.y + r.height) : r.y - m.work_y;
    return MiniPlacement{corner_of(right, bottom), mini_round2(std::max(dx / s, 0.0)), mini_round2(std::max(dy / s, 0.0)),
                         monitor.name, false};
}

MiniRect resize_in_place(const MiniRect& rect, const MiniMonitor& monitor, double reported_width, double reported_height,
                         double zoom) {
    const PanelMonitor& m = monitor.area;
    const auto [w, h] = mini_physical_size(reported_width, reported_height, scale_of(m), zoom);
    MiniRect out{rect.x, rect.y, w, h};
    if (rect.x + rect.width / 2 > m.work_x + m.work_width / 2) out.x = rect.x + rect.width - w;
    if (rect.y + rect.height / 2 > m.work_y + m.work_height / 2) out.y = rect.y + rect.height - h;
    return out;
}

MiniPlacement layer_drag_step(const MiniPlacement& p, double dx, double dy, std::pair<double, double> range) {
    double nx = is_right(p.corner) ? p.dx - dx : p.dx + dx;
    double ny = is_bottom(p.corner) ? p.dy - dy : p.dy + dy;
    nx = mini_clamp(nx, 0.0, std::max(range.first, 0.0));
    ny = mini_clamp(ny, 0.0, std::max(range.second, 0.0));
    return MiniPlacement{p.corner, nx, ny, p.monitor, false};
}

MiniPlacement layer_drag_end(const MiniPlacement& p, std::pair<double, double> range,
                             const std::optional<std::string>& monitor_name) {
    const double rx = std::max(range.first, 0.0);
    const double ry = std::max(range.second, 0.0);
    bool right = is_right(p.corner);
    bool bottom = is_bottom(p.corner);
    double dx = p.dx;
    double dy = p.dy;
    if (dx > rx / 2) {
        dx = rx - dx;
        right = !right;
    }
    if (dy > ry / 2) {
        dy = ry - dy;
        bottom = !bottom;
    }
    auto settle = [](double d) { return d < kSnapThreshold ? kSnapGap : mini_round2(d); };
    MiniPlacement out{corner_of(right, bottom), settle(dx), settle(dy), p.monitor, false};
    if (monitor_name && !monitor_name->empty()) out.monitor = monitor_name;
    return out;
}

std::optional<std::pair<double, double>> drag_position_from_cursor(std::pair<double, double> pointer, const MiniDrag& drag,
                                                                   double scale, std::optional<double> pointer_scale) {
    if (pointer.first == 0 && pointer.second == 0) return std::nullopt;
    if (drag.press) {
        double s = pointer_scale && *pointer_scale > 0 ? *pointer_scale : scale;
        if (s <= 0) s = 1;
        return std::pair(pointer.first - drag.press->first * s, pointer.second - drag.press->second * s);
    }
    if (drag.grab) return std::pair(pointer.first - drag.grab->first, pointer.second - drag.grab->second);
    return std::nullopt;
}

LayerPosition layer_position(MiniCorner corner, double dx, double dy) {
    auto margin = [](double v) {
        if (std::isnan(v) || v < 0) return 0;
        const double r = std::round(v);
        return r >= 2147483647.0 ? 2147483647 : static_cast<int>(r);
    };
    LayerPosition out;
    out.right = is_right(corner);
    out.left = !out.right;
    out.bottom = is_bottom(corner);
    out.top = !out.bottom;
    (out.right ? out.margin_right : out.margin_left) = margin(dx);
    (out.bottom ? out.margin_bottom : out.margin_top) = margin(dy);
    return out;
}

}  // namespace rure::app::surface::mini
