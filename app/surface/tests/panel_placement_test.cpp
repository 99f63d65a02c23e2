// Where the panel drops: edges from the desktop's strips, the popover rectangle for each
// anchor, the monitor choice and the placement plan for each presentation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <rure/app/surface/panel_placement.hpp>

namespace rure::app::surface {
namespace {

// 1920 × 1080 at the origin; the work area leaves strips of the given thickness.
PanelMonitor screen(double top, double bottom = 0, double left = 0, double right = 0, double scale = 1) {
    return PanelMonitor{0,   0, 1920, 1080, left, top, 1920 - left - right, 1080 - top - bottom, scale};
}

TEST(PanelPlacement, PopoverRectangles) {
    struct Case {
        const char* what;
        PanelAnchor anchor;
        PanelMonitor monitor;
        double height;
        std::optional<PopoverRect> rect;
    };
    const PanelMonitor top_bar = screen(32);
    const PanelMonitor bottom_bar = screen(0, 40);
    const PanelMonitor left_dock = screen(0, 0, 64);
    const PanelMonitor right_dock = screen(0, 0, 0, 48);
    const PanelMonitor bare = screen(0);
    const Case cases[] = {
        {"tray in the top bar", PanelAnchor::tray({1700, 0, 32, 32}), top_bar, 600,
         PopoverRect{1352, 40, 380, 600, PanelEdge::Top}},
        {"tray at the right end is kept 6 px in", PanelAnchor::tray({1900, 2, 20, 28}), top_bar, 600,
         PopoverRect{1534, 40, 380, 600, PanelEdge::Top}},
        {"scale 2: height capped by the work area", PanelAnchor::tray({3400, 0, 64, 64}),
         PanelMonitor{0, 0, 3840, 1032, 0, 32, 3840, 1000, 2}, 600,
         PopoverRect{2704, 64, 760, 968, PanelEdge::Top}},
        {"tray in a bottom bar", PanelAnchor::tray({1800, 1045, 30, 30}), bottom_bar, 500,
         PopoverRect{1450, 532, 380, 500, PanelEdge::Bottom}},
        {"tray in a left dock", PanelAnchor::tray({10, 900, 40, 40}), left_dock, 500,
         PopoverRect{72, 440, 380, 500, PanelEdge::Left}},
        {"tray in a right dock", PanelAnchor::tray({1880, 500, 32, 32}), right_dock, 300,
         PopoverRect{1484, 232, 380, 300, PanelEdge::Right}},
        {"pointer in the top bar", PanelAnchor::pointer({1000, 10}), top_bar, 600,
         PopoverRect{632, 34, 380, 600, PanelEdge::Top}},
        {"pointer below a bottom bar's side is nearest to it", PanelAnchor::pointer({500, 1000}), bottom_bar, 400,
         PopoverRect{132, 638, 380, 400, PanelEdge::Bottom}},
        {"pointer on a bare screen uses the preferred edge", PanelAnchor::pointer({500, 1000}), bare, 400,
         PopoverRect{132, 2, 380, 400, PanelEdge::Top}},
        {"no anchor, no strips: top right, 8 px in", PanelAnchor::none(), bare, 600,
         PopoverRect{1532, 8, 380, 600, PanelEdge::Top}},
        {"no anchor, scale 2", PanelAnchor::none(), screen(0, 0, 0, 0, 2), 300,
         PopoverRect{1144, 16, 760, 600, PanelEdge::Top}},
        {"a tray rectangle without size counts as none", PanelAnchor::tray({1700, 0, 0, 0}), bottom_bar, 400,
         PopoverRect{1532, 632, 380, 400, PanelEdge::Bottom}},
        {"mini timer with room below", PanelAnchor::mini({1500, 100, 200, 40}), bare, 400,
         PopoverRect{1320, 142, 380, 400, PanelEdge::Top}},
        {"mini timer at the bottom: above it, right edges aligned", PanelAnchor::mini({1500, 1000, 200, 40}), bare,
         400, PopoverRect{1320, 598, 380, 400, PanelEdge::Bottom}},
        {"mini timer with just the room below", PanelAnchor::mini({1500, 100, 200, 40}), bare, 938,
         PopoverRect{1320, 142, 380, 938, PanelEdge::Top}},
        {"mini timer one pixel short of room below", PanelAnchor::mini({1500, 100, 200, 40}), bare, 939,
         PopoverRect{1320, 0, 380, 939, PanelEdge::Bottom}},
        {"empty work area", PanelAnchor::none(), PanelMonitor{0, 0, 1920, 1080, 0, 0, 0, 1080, 1}, 400, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(popover_rect(c.anchor, c.monitor, kPanelPreferredEdge, kPanelWidth, c.height), c.rect) << c.what;
}

TEST(PanelPlacement, EdgesFromStrips) {
    // Centre outside every strip: the widest strip, the later one on a tie.
    EXPECT_EQ(edge_for_rect(screen(32, 48), {800, 500, 20, 20}), PanelEdge::Bottom);
    EXPECT_EQ(edge_for_rect(screen(32, 32), {800, 500, 20, 20}), PanelEdge::Top);
    EXPECT_EQ(widest_strip_edge(screen(0, 0, 40, 40)), PanelEdge::Left);
    EXPECT_EQ(widest_strip_edge(screen(0)), std::nullopt);
    // No strips: the nearest monitor side.
    EXPECT_EQ(edge_for_rect(screen(0), {5, 500, 10, 10}), PanelEdge::Left);
    EXPECT_EQ(edge_for_rect(screen(0), {1900, 500, 10, 10}), PanelEdge::Right);
    EXPECT_EQ(edge_for_rect(screen(0), {900, 5, 10, 10}), PanelEdge::Top);
    EXPECT_EQ(edge_for_rect(screen(0), {900, 1060, 10, 10}), PanelEdge::Bottom);
    // A strip's upper bound is outside it: a point just below a 32-px top bar is not in it.
    EXPECT_EQ(edge_for_point(screen(32, 0, 0, 40), {10, 32}), PanelEdge::Top);
    EXPECT_EQ(edge_for_point(screen(32, 0, 0, 40), {1900, 500}), PanelEdge::Right);
    // Pointer equally far from two counted sides: the earlier strip in strip order wins.
    EXPECT_EQ(edge_for_point(screen(20, 20), {500, 540}), PanelEdge::Bottom);
    EXPECT_EQ(default_edge(screen(0, 40), PanelEdge::Top), PanelEdge::Bottom);
    EXPECT_EQ(default_edge(screen(10, 40), PanelEdge::Top), PanelEdge::Top);
    EXPECT_EQ(default_edge(screen(0), PanelEdge::Top), PanelEdge::Top);
}

TEST(PanelPlacement, MonitorChoiceAndAnchors) {
    const PanelMonitor left{0, 0, 1920, 1080, 0, 0, 1920, 1080, 1};
    const PanelMonitor right{1920, 0, 2560, 1440, 1920, 0, 2560, 1400, 1};
    const std::vector<PanelMonitor> both{left, right};
    EXPECT_EQ(find_monitor(both, 0, PanelPoint{2000, 10}), right);
    EXPECT_EQ(find_monitor(both, 1, PanelPoint{-5, 10}), right);
    EXPECT_EQ(find_monitor(both, 1, std::nullopt), right);
    EXPECT_EQ(find_monitor(both, std::nullopt, PanelPoint{1920, 1080}), right);
    EXPECT_EQ(find_monitor(both, std::nullopt, std::nullopt), left);
    EXPECT_EQ(find_monitor(both, 2, std::nullopt), left) << "a primary index past the list";
    EXPECT_EQ(find_monitor({}, std::nullopt, PanelPoint{1, 1}), std::nullopt);

    EXPECT_TRUE(accepts_tray_anchor({1, 2, 3, 4}));
    EXPECT_FALSE(accepts_tray_anchor({1, 2, 0, 4}));
    EXPECT_FALSE(accepts_cursor_anchor({0, 0}));
    EXPECT_TRUE(accepts_cursor_anchor({0, 1}));

    const PanelAnchors all{PanelRect{1700, 0, 32, 32}, PanelPoint{50, 60}, PanelRect{1500, 900, 200, 40}};
    EXPECT_EQ(anchor_for_show(true, all), PanelAnchor::mini({1500, 900, 200, 40}));
    EXPECT_EQ(anchor_for_show(false, all), PanelAnchor::tray({1700, 0, 32, 32}));
    EXPECT_EQ(anchor_for_show(true, PanelAnchors{std::nullopt, PanelPoint{50, 60}, PanelRect{1500, 900, 0, 40}}),
              PanelAnchor::pointer({50, 60}));
    EXPECT_EQ(anchor_for_show(true, PanelAnchors{}), PanelAnchor::none());
    EXPECT_EQ(PanelAnchor::tray({10, 20, 30, 40}).anchor_point(), (PanelPoint{25, 40}));
    EXPECT_EQ(PanelAnchor::none().anchor_point(), std::nullopt);
}

TEST(PanelPlacement, PlansPerPresentation) {
    using Plan = PanelPlacementPlan;
    const PanelMonitor hidpi{0, 0, 3840, 2000, 0, 0, 3840, 2000, 2};
    const PanelAnchor tray = PanelAnchor::tray({3400, 0, 64, 64});

    const Plan wayland = plan_panel_placement(PanelSession::Wayland, false, false, tray, hidpi, 600.4);
    EXPECT_EQ(wayland.resize, (Plan::Size{380, 600}));
    EXPECT_EQ(wayland.move, std::nullopt);
    EXPECT_EQ(plan_panel_placement(PanelSession::Wayland, true, false, tray, hidpi, 600).move, std::nullopt);

    const Plan first = plan_panel_placement(PanelSession::Other, true, false, tray, hidpi, 600);
    EXPECT_EQ(first.resize, (Plan::Size{380, 600}));
    EXPECT_EQ(first.move, (Plan::Position{1540, 400}));
    EXPECT_TRUE(first.placed);
    const Plan again = plan_panel_placement(PanelSession::Other, true, true, tray, hidpi, 600);
    EXPECT_EQ(again.move, std::nullopt);
    const Plan no_monitor = plan_panel_placement(PanelSession::Other, true, false, tray, std::nullopt, 600);
    EXPECT_EQ(no_monitor.move, std::nullopt);
    EXPECT_TRUE(no_monitor.placed);

    const Plan popover = plan_panel_placement(PanelSession::Other, false, false, tray,
                                              PanelMonitor{0, 0, 3840, 1032, 0, 32, 3840, 1000, 2}, 600);
    ASSERT_TRUE(popover.placed_rect.has_value());
    EXPECT_EQ(popover.placed_rect->height, 968u);
    EXPECT_EQ(popover.resize, (Plan::Size{380, 484}));
    EXPECT_EQ(popover.move, (Plan::Position{2704, 64}));
    EXPECT_TRUE(popover.popover_monitor.has_value());
    const Plan lost = plan_panel_placement(PanelSession::Other, false, false, tray, std::nullopt, 600);
    EXPECT_EQ(lost.resize, (Plan::Size{380, 600}));
    EXPECT_EQ(lost.placed_rect, std::nullopt);
}

// The window presentation is centred on the work area, but one taller or wider than the work
// area keeps its top left corner inside it: its title bar and close button stay on the screen.
TEST(PanelPlacement, AWindowLargerThanTheWorkAreaKeepsItsTitleBarOnTheScreen) {
    using Plan = PanelPlacementPlan;
    const PanelAnchor none = PanelAnchor::none();
    const struct {
        const char* screen;
        PanelMonitor monitor;
        double height;
        Plan::Position move;
    } cases[] = {
        {"fits: centred", PanelMonitor{0, 0, 1920, 1080, 0, 0, 1920, 1040, 1}, 748, {770, 146}},
        {"768 high, taskbar at the bottom", PanelMonitor{0, 0, 1366, 768, 0, 0, 1366, 740, 1}, 748, {493, 0}},
        {"taskbar at the top", PanelMonitor{0, 0, 1366, 768, 0, 32, 1366, 736, 1}, 748, {493, 32}},
        {"scale 2, second monitor above", PanelMonitor{0, -1440, 2560, 1440, 0, -1440, 2560, 1380, 2}, 748,
         {900, -1440}},
        {"narrower than the panel", PanelMonitor{100, 0, 300, 900, 100, 0, 300, 900, 1}, 600, {100, 150}},
    };
    for (const auto& c : cases) {
        const Plan plan = plan_panel_placement(PanelSession::Other, true, false, none, c.monitor, c.height);
        EXPECT_EQ(plan.move, c.move) << c.screen;
        EXPECT_EQ(plan.resize, (Plan::Size{380, c.height})) << c.screen;
    }
}

TEST(PanelPlacement, ReportedHeightsAndDisplayChanges) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(accepts_reported_height(600, 600.4));
    EXPECT_TRUE(accepts_reported_height(600, 600.6));
    for (double bad : {0.0, -5.0, inf, std::nan("")}) EXPECT_FALSE(accepts_reported_height(600, bad)) << bad;

    const PanelMonitor m = screen(32);
    EXPECT_FALSE(display_changed(m, m));
    PanelMonitor scaled = m;
    scaled.scale = 2;
    EXPECT_TRUE(display_changed(m, scaled));
    EXPECT_TRUE(display_changed(std::nullopt, m));

    EXPECT_EQ(panel_round_i32(2.5), 3);
    EXPECT_EQ(panel_round_i32(-2.5), -3);
    EXPECT_EQ(panel_round_i32(std::nan("")), 0);
    EXPECT_EQ(panel_round_i32(1e12), INT32_MAX);
    EXPECT_EQ(panel_round_i32(-1e12), INT32_MIN);
}

}  // namespace
}  // namespace rure::app::surface
