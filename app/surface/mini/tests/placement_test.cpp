#include <gtest/gtest.h>

#include <rure/app/surface/mini/placement.hpp>
#include <rure/app/surface/mini/window.hpp>

namespace rure::app::surface::mini {
namespace {
namespace mini_placement_tests {

using A = ipc::MiniAvailability;
using B = ipc::MiniBackend;

MiniMonitor work_area(double x, double y, double w, double h, double scale = 1, std::optional<std::string> name = {}) {
    return MiniMonitor{std::move(name), PanelMonitor{x, y, w, h, x, y, w, h, scale}};
}

MiniPlacement at(MiniCorner corner, double dx, double dy, std::optional<std::string> monitor = {}) {
    return MiniPlacement{corner, dx, dy, std::move(monitor), false};
}

TEST(MiniAvailability, BySessionDesktopAndLayerShell) {
    struct Case {
        ipc::SessionKind session;
        const char* desktop;
        bool layer_shell;
        A availability;
        B backend;
    };
    const Case cases[] = {
        {ipc::SessionKind::x11, "GNOME", false, A::available, B::floating},
        {ipc::SessionKind::wayland, "sway", true, A::available, B::layerShell},
        {ipc::SessionKind::wayland, "ubuntu:GNOME", false, A::unsupportedDesktop, B::none},
        {ipc::SessionKind::wayland, "gNoMe", false, A::unsupportedDesktop, B::none},
        {ipc::SessionKind::wayland, "gnome-classic:KDE", false, A::needsLayerShell, B::none},
        {ipc::SessionKind::wayland, "", false, A::needsLayerShell, B::none},
        {ipc::SessionKind::unknown, "sway", true, A::noDisplay, B::none},
    };
    for (const Case& c : cases) {
        SurfaceProfile p;
        p.session = c.session;
        p.desktop = c.desktop;
        p.layer_shell = c.layer_shell;
        EXPECT_EQ(decide_availability(p), std::pair(c.availability, c.backend)) << c.desktop;
    }
}

TEST(MiniPlace, RectangleOnAMonitorFromTheSavedCorner) {
    struct Case {
        const char* what;
        MiniMonitor monitor;
        MiniPlacement placement;
        double width, height;
        MiniRect rect;
    };
    const Case cases[] = {
        {"top right at scale 2", work_area(0, 0, 3840, 2160, 2), at(MiniCorner::topRight, 20, 10), 200, 40, {3400, 20, 400, 80}},
        {"default bottom right", work_area(0, 0, 1600, 1000), at(MiniCorner::bottomRight, 8, 8), 120, 32, {1472, 960, 120, 32}},
        {"bottom left on a second monitor", work_area(1600, 0, 1920, 1080), at(MiniCorner::bottomLeft, 8, 8), 10, 1000,
         {1608, 592, 32, 480}},
        {"clamped inside the work area", work_area(0, 0, 800, 600), at(MiniCorner::topLeft, 5000, -50), 400, 40,
         {480, 0, 320, 40}},
        // The window keeps its top left corner on a monitor smaller than itself, one left of
        // and above the primary as well.
        {"larger than the work area", work_area(-1024, -200, 200, 100), at(MiniCorner::bottomRight, 8, 8), 400, 600,
         {-1024, -200, 320, 480}},
        {"saved distances past the double range", work_area(0, 0, 800, 600, 2), at(MiniCorner::topRight, -1e308, 1e308),
         100, 40, {600, 520, 200, 80}},
        {"not finite sizes count 32", work_area(0, 0, 800, 600), at(MiniCorner::topLeft, 8, 8), NAN, INFINITY,
         {8, 8, 32, 32}},
    };
    for (const Case& c : cases) EXPECT_EQ(place_rect(c.monitor, c.placement, c.width, c.height), c.rect) << c.what;
}

TEST(MiniPlace, DefaultCornerFollowsTheTaskbar) {
    MiniMonitor left_bar = work_area(0, 0, 1600, 1000);
    left_bar.area.work_x = 48;
    left_bar.area.work_width = 1552;
    EXPECT_EQ(default_placement_for(left_bar).corner, MiniCorner::bottomLeft);
    MiniMonitor bottom_bar = work_area(0, 0, 1600, 1000);
    bottom_bar.area.work_height = 960;
    EXPECT_EQ(default_placement_for(bottom_bar).corner, MiniCorner::bottomRight);
    EXPECT_EQ(default_placement_for(work_area(0, 0, 1600, 1000)), at(MiniCorner::bottomRight, 8, 8));
}

TEST(MiniSnap, DragEndsSnapToTheEdgesAndSaveTheNearestCorner) {
    struct Case {
        const char* what;
        MiniMonitor monitor;
        MiniRect dropped;
        double width;
        MiniRect snapped;
        MiniPlacement placement;
    };
    const auto screen = work_area(0, 0, 1600, 1000, 1, "Mon");
    const Case cases[] = {
        {"10 px from the left snaps to 8", screen, {10, 300, 120, 32}, 120, {8, 300, 120, 32},
         at(MiniCorner::topLeft, 8, 300, "Mon")},
        {"16 px from the left stays", screen, {16, 300, 120, 32}, 120, {16, 300, 120, 32},
         at(MiniCorner::topLeft, 16, 300, "Mon")},
        {"past the middle saves the right corner", screen, {1000, 700, 120, 32}, 120, {1000, 700, 120, 32},
         at(MiniCorner::bottomRight, 480, 268, "Mon")},
        {"near the bottom right", screen, {1470, 962, 120, 32}, 120, {1472, 960, 120, 32},
         at(MiniCorner::bottomRight, 8, 8, "Mon")},
        {"a tall list keeps its bottom edge, height 32", screen, {1000, 500, 120, 400}, 120, {1000, 868, 120, 32},
         at(MiniCorner::bottomRight, 480, 100, "Mon")},
        {"outside the work area", screen, {-300, -40, 120, 32}, 120, {8, 8, 120, 32}, at(MiniCorner::topLeft, 8, 8, "Mon")},
        {"scale 2", work_area(0, 0, 3840, 2160, 2), {3400, 20, 400, 80}, 200, {3400, 16, 400, 64},
         at(MiniCorner::topRight, 20, 8)},
    };
    for (const Case& c : cases) {
        const MiniRect snapped = snap_rect(c.dropped, c.monitor, c.width);
        EXPECT_EQ(snapped, c.snapped) << c.what;
        EXPECT_EQ(placement_of(snapped, c.monitor), c.placement) << c.what;
    }
}

// What a drag end saves brings the window back to the same pixel on the next start, on monitors
// left of or above the primary one as well, at each scale: nothing creeps from start to start.
TEST(MiniSnap, ASavedDropComesBackAtTheSamePlace) {
    struct Case {
        const char* what;
        MiniMonitor monitor;
        MiniRect dropped;
    };
    const Case cases[] = {
        {"left of the primary", work_area(-1920, 0, 1920, 1040), {-700, 333, 120, 32}},
        {"above the primary at scale 2", work_area(0, -2160, 3840, 2120, 2), {3001, -1201, 240, 64}},
        {"left of and above, near the bottom right", work_area(-1280, -1024, 1280, 1000), {-150, -61, 120, 32}},
        {"scale 3, odd offsets", work_area(-5760, 0, 5760, 3240, 3), {-4001, 1999, 360, 96}},
    };
    for (const Case& c : cases) {
        const double s = c.monitor.area.scale;
        const MiniRect snapped = snap_rect(c.dropped, c.monitor, c.dropped.width / s);
        const MiniPlacement saved = placement_of(snapped, c.monitor);
        MiniRect again = place_rect(c.monitor, saved, c.dropped.width / s, 32);
        EXPECT_NEAR(again.x, snapped.x, 0.5) << c.what;
        EXPECT_NEAR(again.y, snapped.y, 0.5) << c.what;
        for (int start = 0; start < 3; ++start)
            again = place_rect(c.monitor, placement_of(again, c.monitor), c.dropped.width / s, 32);
        EXPECT_NEAR(again.x, snapped.x, 0.5) << c.what << ", after more starts";
        EXPECT_NEAR(again.y, snapped.y, 0.5) << c.what << ", after more starts";
    }
}

// A size report during a drag keeps the edges nearest the work area's sides where they are.
TEST(MiniDragResize, KeepsTheNearerEdges) {
    struct Case {
        const char* what;
        MiniMonitor monitor;
        MiniRect rect;
        double width, height;
        MiniRect resized;
    };
    const auto screen = work_area(0, 0, 1600, 1000);
    const Case cases[] = {
        {"top left: left and top edges stay", screen, {100, 100, 120, 32}, 200, 100, {100, 100, 200, 100}},
        {"bottom right: right and bottom edges stay", screen, {1400, 900, 120, 32}, 200, 100, {1320, 832, 200, 100}},
        {"top right: right and top edges stay", screen, {1400, 100, 120, 32}, 60, 300, {1460, 100, 60, 300}},
        {"bottom left: left and bottom edges stay", screen, {100, 900, 120, 32}, 60, 40, {100, 892, 60, 40}},
        {"scale 2, sizes clamped", work_area(0, 0, 3840, 2160, 2), {3400, 2000, 400, 80}, 1000, 10,
         {3160, 2016, 640, 64}},
    };
    for (const Case& c : cases) EXPECT_EQ(resize_in_place(c.rect, c.monitor, c.width, c.height), c.resized) << c.what;
}

TEST(MiniLayer, MarginsAnchorsAndDrags) {
    EXPECT_EQ(layer_position(MiniCorner::bottomRight, 12.5, 40.2),
              (LayerPosition{false, true, false, true, 0, 13, 0, 40}));
    EXPECT_EQ(layer_position(MiniCorner::topLeft, -3, NAN), (LayerPosition{true, false, true, false, 0, 0, 0, 0}));
    EXPECT_EQ(layer_position(MiniCorner::topLeft, 1e12, 2.5).margin_left, 2147483647);

    const std::pair<double, double> range{1600 - 120, 1000 - 32};
    // A bottom-right surface dragged 1200 px to the left: past half the width, saved from the left.
    const MiniPlacement dragged = layer_drag_step(at(MiniCorner::bottomRight, 8, 8), -1200, 0, range);
    EXPECT_EQ(dragged, at(MiniCorner::bottomRight, 1208, 8));
    EXPECT_EQ(layer_drag_end(dragged, range, std::string("Mon")), at(MiniCorner::bottomLeft, 272, 8, "Mon"));
    EXPECT_EQ(layer_drag_end(at(MiniCorner::topLeft, 10, 300.456), range, std::nullopt), at(MiniCorner::topLeft, 8, 300.46));
    EXPECT_EQ(layer_drag_step(at(MiniCorner::topLeft, 8, 8), -50, 5000, range), at(MiniCorner::topLeft, 0, 968));

    struct End {
        const char* what;
        MiniPlacement dragged;
        MiniPlacement saved;
    };
    const End ends[] = {
        {"past half the height: saved from the bottom", at(MiniCorner::topLeft, 300, 900),
         at(MiniCorner::bottomLeft, 300, 68)},
        {"both axes past half: the opposite corner", at(MiniCorner::bottomRight, 1400, 960),
         at(MiniCorner::topLeft, 80, 8)},
        {"exactly half stays on its side", at(MiniCorner::topRight, 740, 484), at(MiniCorner::topRight, 740, 484)},
        {"16 is kept, below 16 becomes 8", at(MiniCorner::topLeft, 16, 15.99), at(MiniCorner::topLeft, 16, 8)},
    };
    for (const End& e : ends) EXPECT_EQ(layer_drag_end(e.dragged, range, std::nullopt), e.saved) << e.what;
}

TEST(MiniDragPosition, FromThePressOffsetOrTheGrab) {
    MiniDrag press{std::pair(10.0, 6.0), std::nullopt, std::nullopt};
    MiniDrag grab{std::nullopt, std::pair(30.0, 4.0), std::nullopt};
    EXPECT_EQ(drag_position_from_cursor({500, 400}, press, 1, 2.0), std::pair(480.0, 388.0));
    EXPECT_EQ(drag_position_from_cursor({500, 400}, press, 2, std::nullopt), std::pair(480.0, 388.0));
    EXPECT_EQ(drag_position_from_cursor({500, 400}, grab, 2, 1.0), std::pair(470.0, 396.0));
    EXPECT_EQ(drag_position_from_cursor({0, 0}, press, 1, 1.0), std::nullopt);
    EXPECT_EQ(drag_position_from_cursor({5, 5}, MiniDrag{}, 1, 1.0), std::nullopt);
}

TEST(MiniWmMoves, EchoesOffsetsAndAdoption) {
    const Instant t0 = std::chrono::steady_clock::now();
    auto placed = [&](std::chrono::milliseconds since_placed, std::chrono::milliseconds since_shown) {
        MiniState s;
        s.window_state = WindowState::Created;
        s.backend = ipc::MiniBackend::floating;
        s.visible = true;
        s.rect = MiniRect{100, 100, 120, 32};
        s.applied_position = std::pair(100.0, 100.0);
        s.placed_at = t0 - since_placed;
        s.shown_at = t0 - since_shown;
        return s;
    };
    using namespace std::chrono_literals;
    {
        auto s = placed(100ms, 5s);
        EXPECT_EQ(learn_wm_move(s, 101, 99, t0), WmMove::Echo);
        EXPECT_EQ(learn_wm_move(s, 128, 137, t0), WmMove::OffsetLearned);
        EXPECT_EQ(s.wm_offset, std::pair(28.0, 37.0));
        EXPECT_EQ(learn_wm_move(s, 129, 138, t0 + 2s), WmMove::Echo) << "later moves are compared with the offset";
        EXPECT_EQ(learn_wm_move(s, 428, 137, t0 + 2s), WmMove::AdoptLater);
        EXPECT_EQ(s.rect, (MiniRect{400, 100, 120, 32}));
        EXPECT_TRUE(s.adoption_pending);
    }
    {
        // Right after a placement only a difference of at most 64 px on both axes is an offset.
        const struct {
            double x, y;
            WmMove move;
        } moves[] = {
            {164, 36, WmMove::OffsetLearned},
            {165, 100, WmMove::AdoptLater},
            {110, 300, WmMove::AdoptLater},
        };
        for (const auto& m : moves) {
            auto s = placed(100ms, 5s);
            EXPECT_EQ(learn_wm_move(s, m.x, m.y, t0), m.move) << m.x << "," << m.y;
        }
    }
    {
        auto s = placed(2s, 5s);
        EXPECT_EQ(learn_wm_move(s, 128, 137, t0), WmMove::AdoptLater) << "not recent: a real move";
        const auto generation = s.move_generation;
        EXPECT_EQ(learn_wm_move(s, 140, 137, t0), WmMove::AdoptLater);
        EXPECT_NE(s.move_generation, generation) << "a further move cancels the earlier adoption";
    }
    {
        auto s = placed(2s, 500ms);
        EXPECT_EQ(learn_wm_move(s, 300, 300, t0), WmMove::Moved) << "within a second of the show";
        auto suppressed = placed(2s, 5s);
        suppressed.suppress_until = t0 + 1s;
        EXPECT_EQ(learn_wm_move(suppressed, 300, 300, t0), WmMove::Moved);
        auto dragging = placed(2s, 5s);
        dragging.drag = MiniDrag{};
        EXPECT_EQ(learn_wm_move(dragging, 300, 300, t0), WmMove::Ignored);
        auto hidden = placed(2s, 5s);
        hidden.visible = false;
        EXPECT_EQ(learn_wm_move(hidden, 300, 300, t0), WmMove::Moved) << "a hidden window is not adopted";
        EXPECT_FALSE(hidden.adoption_pending);
        auto suppression_over = placed(2s, 5s);
        suppression_over.suppress_until = t0;
        EXPECT_EQ(learn_wm_move(suppression_over, 300, 300, t0), WmMove::AdoptLater);
        auto layer = placed(2s, 5s);
        layer.backend = ipc::MiniBackend::layerShell;
        EXPECT_EQ(learn_wm_move(layer, 300, 300, t0), WmMove::Ignored);
    }
}

}  // namespace mini_placement_tests
}  // namespace
}  // namespace rure::app::surface::mini
