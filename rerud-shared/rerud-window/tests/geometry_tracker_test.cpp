// The bookkeeping of the main window's sizes: outer sizes of a placement, baselines, user
// resizes, settling placements and which sizes a save writes.
#include <gtest/gtest.h>

#include <rerud/window/geometry_tracker.hpp>

namespace rerud::window {
namespace {

using rerud::support::SizeMap;

const MonitorArea kLaptop{"eDP-1:1920x1080@0,0", 1920, 1048, 0, 32, 1};
const MonitorArea kExternal{"DP-1:2560x1440@1920,0", 2560, 1400, 1920, 0, 1};

WindowMeasure on(const MonitorArea& m, double w, double h, double scale = 1) { return {m, {w, h}, scale}; }

TEST(GeometryTracker, MonitorKeysAndSizeRules) {
    EXPECT_EQ(monitor_key("DP-1", 3840, 2160, 0, 0, 2), "DP-1:1920x1080@0,0");
    EXPECT_EQ(monitor_key("", 2561, 1441, 3840, -10, 2), ":1281x721@3840,-10");
    EXPECT_EQ(monitor_key("HDMI-1", 1920, 1080, 0, 0, 0), "HDMI-1:1920x1080@0,0");

    EXPECT_TRUE(sizes_match({1180, 760}, {1182, 758}));
    EXPECT_FALSE(sizes_match({1180, 760}, {1183, 760}));
    EXPECT_TRUE(size_fits({1922, 1050}, {1920, 1048}));
    EXPECT_FALSE(size_fits({1923, 100}, {1920, 1048}));

    const Size min{940, 600};
    const Size deco{0, 37};
    const Size work{1920, 1048};
    struct Case {
        const char* what;
        std::optional<Size> saved;
        Size work, outer;
    };
    const Case cases[] = {
        {"no saved size: fills the work area", std::nullopt, work, {1920, 1048}},
        {"saved size", Size{1180, 760}, work, {1180, 760}},
        {"too small: raised to the minimum plus decorations", Size{800, 500}, work, {940, 637}},
        {"too large: cut to the work area", Size{3000, 2000}, work, {1920, 1048}},
        {"work area below the minimum wins", Size{1180, 760}, Size{900, 580}, {900, 580}},
        {"invalid saved size counts as none", Size{-1, 500}, work, {1920, 1048}},
    };
    for (const Case& c : cases) EXPECT_EQ(outer_size_for(c.saved, min, deco, c.work), c.outer) << c.what;
}

TEST(GeometryTracker, ResizesMarkTheBaselineDirtyOnlyBeyondJitter) {
    GeometryTracker t;
    t.record(on(kLaptop, 1920, 1048), false);  // first measurement: clean baseline
    ASSERT_TRUE(t.baseline().has_value());
    EXPECT_FALSE(t.dirty());

    struct Case {
        const char* what;
        Size size;
        bool resize;
        bool dirty;
    };
    const Case cases[] = {
        {"focus gain changes nothing", {1180, 760}, false, false},
        {"user resize", {1180, 760}, true, true},
        {"back to within 2 of the baseline", {1918, 1046}, true, false},
        {"resize again", {1300, 800}, true, true},
        {"larger than the work area is no resize", {2000, 1100}, true, false},
    };
    for (const Case& c : cases) {
        t.record(on(kLaptop, c.size.width, c.size.height), c.resize);
        EXPECT_EQ(t.dirty(), c.dirty) << c.what;
    }
    EXPECT_TRUE(t.pending().empty());

    // Another monitor starts a new baseline; the first monitor's size is pending only when
    // it was changed there.
    t.record(on(kLaptop, 1300, 800), true);
    t.record(on(kExternal, 1300, 800), false);
    ASSERT_EQ(t.pending().size(), 1u);
    EXPECT_EQ(t.pending().at(kLaptop.key).second, (Size{1300, 800}));
    EXPECT_EQ(t.baseline()->monitor, kExternal);
    EXPECT_FALSE(t.dirty());

    // A scale change on the same monitor is a new baseline, not a resize.
    t.record(on(kExternal, 1500, 900, 2), true);
    EXPECT_FALSE(t.dirty());
    EXPECT_EQ(t.baseline()->scale, 2);
}

TEST(GeometryTracker, PlacementsSettleOnTheirGrantedSize) {
    GeometryTracker t;
    const std::uint64_t first = t.apply_placement(kLaptop, {1180, 760});
    EXPECT_EQ(t.phase(), GeometryPhase::AwaitingGrantedSize);
    t.record(on(kLaptop, 1000, 700), true);  // not the granted size yet
    EXPECT_EQ(t.phase(), GeometryPhase::AwaitingGrantedSize);
    const std::uint64_t second = t.apply_placement(kLaptop, {1200, 800});
    EXPECT_FALSE(t.granted(first, on(kLaptop, 1180, 760)));  // an older placement's callback
    EXPECT_TRUE(t.granted(second, on(kLaptop, 1201, 799)));
    EXPECT_EQ(t.phase(), GeometryPhase::Settled);
    EXPECT_FALSE(t.granted(second, on(kLaptop, 1, 1)));

    GeometryTracker by_event;
    by_event.apply_placement(kLaptop, {1180, 760});
    by_event.record(on(kExternal, 1180, 760), false);  // the asked size, but on another monitor
    EXPECT_EQ(by_event.phase(), GeometryPhase::AwaitingGrantedSize);
    by_event.record(on(kLaptop, 1181, 761), false);
    EXPECT_EQ(by_event.phase(), GeometryPhase::Settled);
    EXPECT_EQ(by_event.baseline()->outer, (Size{1181, 761}));

    EXPECT_TRUE(t.fits_last_placement(kLaptop, {1200, 800}));
    EXPECT_TRUE(t.fits_last_placement(kExternal, {1201, 801}));   // matches the applied size
    EXPECT_FALSE(t.fits_last_placement(kExternal, {1500, 900}));  // another monitor, another size
    EXPECT_FALSE(t.fits_last_placement(kLaptop, {1930, 900}));    // pokes out of the work area
    EXPECT_FALSE(t.fits_last_placement(kLaptop, {0, 900}));
    EXPECT_TRUE(GeometryTracker().fits_last_placement(kExternal, {1500, 900}));

    // A placement asked for while the window is hidden still waits for its first show.
    GeometryTracker hidden;
    hidden.set_phase(GeometryPhase::AwaitingFirstShow);
    hidden.apply_placement(kLaptop, {1180, 760});
    EXPECT_EQ(hidden.phase(), GeometryPhase::AwaitingFirstShow);
    EXPECT_EQ(hidden.first_show(on(kExternal, 1180, 760), true), kLaptop);
}

TEST(GeometryTracker, FirstShowPlacesAgainWhereTheWindowDidNotLand) {
    struct Case {
        const char* what;
        bool placed;
        std::optional<WindowMeasure> measured;
        bool from_map;
        std::optional<MonitorArea> again;
    };
    const Case cases[] = {
        {"no measurement", true, std::nullopt, true, std::nullopt},
        {"nothing applied yet", false, on(kLaptop, 1180, 760), true, kLaptop},
        {"landed as asked", true, on(kLaptop, 1181, 759), true, std::nullopt},
        {"same monitor, other size", true, on(kLaptop, 1000, 700), true, kLaptop},
        {"X11 put it on another monitor: back to the asked one", true, on(kExternal, 1180, 760), true, kLaptop},
        {"elsewhere on another display: stays there", true, on(kExternal, 1180, 760), false, kExternal},
    };
    for (const Case& c : cases) {
        GeometryTracker t;
        if (c.placed) t.apply_placement(kLaptop, {1180, 760});
        t.set_phase(GeometryPhase::AwaitingFirstShow);
        EXPECT_EQ(t.first_show(c.measured, c.from_map), c.again) << c.what;
        EXPECT_EQ(t.phase(), GeometryPhase::Settled) << c.what;
        EXPECT_EQ(t.baseline(), c.measured) << c.what;
    }
    GeometryTracker settled;
    EXPECT_EQ(settled.first_show(on(kLaptop, 1, 1), true), std::nullopt);
    EXPECT_FALSE(settled.baseline().has_value());
}

TEST(GeometryTracker, SavingSkipsWindowsThatFillTheWorkArea) {
    GeometryTracker t;
    t.record(on(kLaptop, 1180, 760), false);
    t.record(on(kLaptop, 1919, 1047), true);  // the user made it fill the work area
    t.record(on(kExternal, 1180, 760), false);
    t.record(on(kExternal, 1500, 900), true);
    t.flush_dirty();
    ASSERT_EQ(t.pending().size(), 2u);

    SizeMap file;
    EXPECT_TRUE(t.merge_pending(file));
    EXPECT_EQ(file, (SizeMap{{kExternal.key, Size{1500, 900}}}));
    EXPECT_TRUE(t.pending().empty());

    // With a stored size, filling the work area is remembered too.
    GeometryTracker again;
    again.record(on(kLaptop, 1180, 760), false);
    again.record(on(kLaptop, 1919, 1047), true);
    again.flush_dirty();
    SizeMap known{{kLaptop.key, Size{1180, 760}}};
    EXPECT_TRUE(again.merge_pending(known));
    EXPECT_EQ(known.at(kLaptop.key), (Size{1919, 1047}));
}

}  // namespace
}  // namespace rerud::window
