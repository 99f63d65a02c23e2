// Fitting a window's rectangle into a monitor's work area.
#include <gtest/gtest.h>

#include <rerud/support/fit_rect.hpp>

namespace rerud::support {
namespace {

TEST(FitRect, KeepsNearlyInsideRectanglesAndPullsBackOrCentresTheRest) {
    const Rect area{0, 32, 1920, 1048};
    struct Case {
        const char* what;
        Rect rect;
        std::optional<Rect> fitted;
    };
    const Case cases[] = {
        {"inside", {100, 100, 800, 600}, std::nullopt},
        {"16 over each edge", {-16, 16, 1952, 1080}, std::nullopt},
        {"17 over the right edge", {1137, 100, 800, 600}, Rect{1120, 100, 800, 600}},
        {"above the work area", {100, 0, 800, 600}, Rect{100, 32, 800, 600}},
        {"larger than the area, centre inside", {-100, 0, 2200, 1200}, Rect{0, 32, 1920, 1048}},
        {"centre outside: centred", {3000, 2000, 800, 600}, Rect{560, 256, 800, 600}},
        {"centre outside and too tall", {-2000, 100, 800, 2000}, Rect{560, 32, 800, 1048}},
    };
    for (const Case& c : cases) EXPECT_EQ(fit_rect(c.rect, area, 16), c.fitted) << c.what;
}

}  // namespace
}  // namespace rerud::support
