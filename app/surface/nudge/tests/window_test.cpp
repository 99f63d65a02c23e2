#include <gtest/gtest.h>

#include <rure/app/surface/nudge/window.hpp>

namespace rure::app::surface::nudge {
namespace {
namespace nudge_window_tests {

NudgeMonitor monitor(std::optional<std::string> name, double x, double y, double w, double h, double scale = 1) {
    return NudgeMonitor{std::move(name), PanelMonitor{x, y, w, h, x, y, w, h, scale}};
}

TEST(NudgeWindowPlan, TopRightOfTheWorkAreaAndBelowAFloatingMini) {
    const auto scaled = monitor("DEL U2720Q", 0, 0, 1000, 600, 2);
    struct Case {
        const char* what;
        std::optional<NudgeMonitor> monitor;
        double height;
        std::optional<PanelRect> mini;
        std::optional<NudgeWindowPlan> plan;
    };
    const Case cases[] = {
        {"scale 2", scaled, 76, std::nullopt, NudgeWindowPlan{300, 76, std::pair(376, 24)}},
        {"below the mini", scaled, 76, PanelRect{700, 10, 200, 60}, NudgeWindowPlan{300, 76, std::pair(376, 82)}},
        {"a mini elsewhere", scaled, 76, PanelRect{10, 500, 200, 60}, NudgeWindowPlan{300, 76, std::pair(376, 24)}},
        {"a mini of no size", scaled, 76, PanelRect{700, 10, 0, 60}, NudgeWindowPlan{300, 76, std::pair(376, 24)}},
        // The window spans x 376 … 976 and y 24 … 176: a mini that only touches it stays beside it.
        {"a mini touching its left edge", scaled, 76, PanelRect{176, 10, 200, 60}, NudgeWindowPlan{300, 76, std::pair(376, 24)}},
        {"a mini touching its right edge", scaled, 76, PanelRect{976, 10, 20, 60}, NudgeWindowPlan{300, 76, std::pair(376, 24)}},
        {"a mini touching its bottom edge", scaled, 76, PanelRect{700, 176, 200, 60}, NudgeWindowPlan{300, 76, std::pair(376, 24)}},
        {"a mini one pixel into it", scaled, 76, PanelRect{177, 10, 200, 60}, NudgeWindowPlan{300, 76, std::pair(376, 82)}},
        {"a mini low on the screen keeps the window inside", scaled, 76, PanelRect{700, 10, 200, 560},
         NudgeWindowPlan{300, 76, std::pair(376, 424)}},
        {"narrow work area", monitor({}, 0, 0, 200, 600), 76, std::nullopt, NudgeWindowPlan{176, 76, std::pair(12, 12)}},
        {"tiny work area", monitor({}, 0, 0, 10, 10), 76, std::nullopt, NudgeWindowPlan{1, 1, std::pair(-3, 12)}},
        {"taller page", monitor({}, 1920, 0, 1920, 1080), 120.4, std::nullopt, NudgeWindowPlan{300, 120, std::pair(3528, 12)}},
        {"no monitor: only the size", std::nullopt, 121, PanelRect{700, 10, 200, 60}, NudgeWindowPlan{300, 121, std::nullopt}},
        {"empty work area", monitor({}, 0, 0, 0, 600), 76, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(plan_window(c.monitor, c.height, c.mini), c.plan) << c.what;
}

TEST(NudgeWindowMonitor, RememberedThenPointerThenPrimaryThenFirst) {
    const auto left = monitor("A", 0, 0, 1920, 1080);
    const auto right = monitor("B", 1920, 0, 1920, 1080);
    const auto moved_right = monitor("B", 1920, 0, 2560, 1440);
    const auto nameless = monitor({}, 0, 0, 1920, 1080);
    const std::pair<double, double> on_left{100, 100};
    struct Case {
        const char* what;
        std::optional<NudgeMonitor> remembered;
        std::vector<NudgeMonitor> monitors;
        std::optional<std::pair<double, double>> pointer;
        std::optional<NudgeMonitor> primary;
        std::optional<NudgeMonitor> chosen;
    };
    const Case cases[] = {
        {"remembered found again", right, {left, right}, on_left, left, right},
        {"remembered name, new geometry", right, {left, moved_right}, on_left, left, moved_right},
        {"name borne twice", right, {left, moved_right, monitor("B", 0, 1080, 800, 600)}, on_left, std::nullopt, left},
        {"nameless remembered matches a nameless monitor", nameless, {right, nameless}, std::nullopt, right, nameless},
        {"unplugged: the pointer's monitor", right, {left}, on_left, std::nullopt, left},
        {"pointer on the right edge belongs to the right monitor", std::nullopt, {left, right},
         std::pair<double, double>{1920, 5}, left, right},
        {"pointer outside every monitor: the primary", std::nullopt, {left, right}, std::pair<double, double>{-5, 5}, right, right},
        {"no primary: the first", std::nullopt, {right, left}, std::nullopt, std::nullopt, right},
        {"nothing", std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_monitor(c.remembered, c.monitors, c.pointer, c.primary), c.chosen) << c.what;
}

}  // namespace nudge_window_tests
}  // namespace
}  // namespace rure::app::surface::nudge
