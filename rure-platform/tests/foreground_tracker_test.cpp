// The foreground tracker's accounting, with a clock the test moves.
#include <gtest/gtest.h>

#include <mutex>

#include <rerud/base/log.hpp>

#include "rure/platform/foreground/tracker.hpp"
#include "support/manual_clock.hpp"

namespace rure::platform::foreground {
namespace {

using testing::ManualClock;

const ObservedApp kEditor{"x11:quill", "Quill"};
const ObservedApp kBrowser{"x11:firefox", "Firefox"};

class Tracker : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    ForegroundTracker tracker_{clock_};

    // Observes, then lets `seconds` pass.
    void in_front(const ForegroundObservation& o, double seconds) {
        tracker_.observe(o);
        clock_->advance(seconds);
    }
};

TEST_F(Tracker, FirstObservationOnlyStartsTheClock) {
    tracker_.observe(kEditor);
    EXPECT_EQ(tracker_.take_dominant(), DominantApp{});
    EXPECT_EQ(tracker_.current()->platform_key, "x11:quill");
}

TEST_F(Tracker, OwnWindowTimeGoesToTheAppTheUserCameFrom) {
    in_front(kEditor, 10);
    const UtcDateTime own_at = clock_->now();
    in_front(OwnApp{}, 20);
    EXPECT_EQ(tracker_.current()->at, own_at);  // last seen when our window came up
    EXPECT_EQ(tracker_.take_dominant(), (DominantApp{DominantApp::Kind::App, "x11:quill", "Quill", 30}));
    in_front(kEditor, 1);
    EXPECT_EQ(tracker_.current()->at, clock_->now());
}

// An unidentified window followed by our own: from then on the time is the app's again.
TEST_F(Tracker, OwnOrShellWindowAfterAnUnidentifiedOneCreditsTheApp) {
    for (const ForegroundObservation& after : {ForegroundObservation{OwnApp{}}, ForegroundObservation{ShellWindow{}}}) {
        (void)tracker_.take_dominant();
        in_front(kEditor, 10);
        const UtcDateTime lost_at = clock_->now();
        in_front(UnidentifiedWindow{}, 5);
        in_front(after, 20);
        EXPECT_FALSE(tracker_.is_unidentified());
        EXPECT_EQ(tracker_.take_dominant(), (DominantApp{DominantApp::Kind::App, "x11:quill", "Quill", 30}));
        // Last seen when the first other window came up, not when the latest did.
        EXPECT_EQ(tracker_.current()->at, lost_at);
    }
}

TEST_F(Tracker, DominanceBetweenAppsAndUnidentifiedTime) {
    struct Case {
        const char* name;
        double app_seconds, unidentified_seconds;
        DominantApp::Kind expected;
    } cases[] = {
        {"unidentified longer", 5, 8, DominantApp::Kind::Unidentified},
        {"a tie goes to the app", 8, 8, DominantApp::Kind::App},
        {"app longer", 9, 8, DominantApp::Kind::App},
    };
    for (const auto& c : cases) {
        (void)tracker_.take_dominant();
        in_front(kEditor, c.app_seconds);
        in_front(UnidentifiedWindow{}, c.unidentified_seconds);
        in_front(kEditor, 0);
        EXPECT_EQ(tracker_.take_dominant().kind, c.expected) << c.name;
    }
}

TEST_F(Tracker, EqualSecondsGoToTheSmallerKey) {
    in_front(kEditor, 5);
    in_front(kBrowser, 5);
    in_front(kEditor, 0);
    EXPECT_EQ(tracker_.take_dominant().platform_key, "x11:firefox");
}

TEST_F(Tracker, NoActiveWindowChangesNothing) {
    in_front(UnidentifiedWindow{}, 4);
    in_front(NoActiveWindow{}, 4);
    EXPECT_TRUE(tracker_.is_unidentified());
    EXPECT_EQ(tracker_.take_dominant().kind, DominantApp::Kind::Unidentified);
}

TEST_F(Tracker, RenamedAppKeepsItsStartAndLogsTheChange) {
    in_front(kEditor, 3);
    const UtcDateTime since = *clock_->now().plus(-3);
    rerud::base::log::Capture capture;
    in_front(ObservedApp{"x11:quill", "Quill Writer"}, 0);
    tracker_.observe(ObservedApp{"x11:quill", "Quill Writer"});  // no change: no line
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], "debug rure_platform::foreground: foreground app changed app=Some(\"x11:quill\")");
    in_front(OwnApp{}, 0);
    EXPECT_EQ(tracker_.current()->at, clock_->now());
    EXPECT_EQ(tracker_.current()->display_name, "Quill Writer");
    EXPECT_GE(tracker_.current()->at, since);
    // The interval's time is credited under the newer name too.
    EXPECT_EQ(tracker_.take_dominant(), (DominantApp{DominantApp::Kind::App, "x11:quill", "Quill Writer", 3}));
}

TEST_F(Tracker, ClockGoingBackwardsCreditsNothing) {
    in_front(kEditor, -30);
    EXPECT_EQ(tracker_.take_dominant(), DominantApp{});
}

TEST_F(Tracker, EachStepCreditsItsOwnWholeMilliseconds) {
    // Steps of 0.6 ms that straddle millisecond marks: each credits nothing.
    clock_->advance(0.0007);
    in_front(kEditor, 0.0006);
    in_front(kEditor, 0.0006);
    in_front(kEditor, 0);
    EXPECT_EQ(tracker_.take_dominant(), DominantApp{});
    // A step of 2.5 ms credits 2 ms.
    in_front(kEditor, 0.0025);
    EXPECT_EQ(tracker_.take_dominant(), (DominantApp{DominantApp::Kind::App, "x11:quill", "Quill", 0.002}));
}

TEST_F(Tracker, NewTrackerIsUnsupportedOsAndHasNoTitles) {
    EXPECT_EQ(tracker_.status(), ForegroundStatus::unavailable(UnavailableReason::UnsupportedOs));
    EXPECT_EQ(tracker_.title_for("x11:quill"), std::nullopt);
    EXPECT_EQ(tracker_.current(), std::nullopt);
    tracker_.stop();  // no backend: the status stays
    EXPECT_EQ(tracker_.status().reason, UnavailableReason::UnsupportedOs);
}

TEST(ForegroundStart, WaylandAndHeadlessSayWhy) {
    struct Case {
        DisplaySession session;
        ForegroundStatus expected;
        std::string line;
    } cases[] = {
        {DisplaySession::Wayland,
         ForegroundStatus::unavailable(UnavailableReason::Wayland, std::string("Wayland exposes no foreground app")),
         "info rure_platform::foreground: foreground tracking unavailable reason=Wayland "
         "detail=Some(\"Wayland exposes no foreground app\")"},
        {DisplaySession::Headless, ForegroundStatus::unavailable(UnavailableReason::NoDisplay),
         "info rure_platform::foreground: foreground tracking unavailable reason=NoDisplay detail=None"},
    };
    for (const auto& c : cases) {
        rerud::base::log::Capture capture;
        auto options = ForegroundOptions::current_process();
        options.session = c.session;
        auto tracker = start(options);
        EXPECT_EQ(tracker.status(), c.expected);
        EXPECT_EQ(tracker.current(), std::nullopt);
        EXPECT_EQ(tracker.take_dominant(), DominantApp{});
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(capture.lines()[0], c.line);
    }
    EXPECT_EQ(ForegroundStatus::unavailable(UnavailableReason::Wayland, std::string("Wayland exposes no foreground app"))
                  .text(),
              "Unavailable { reason: Wayland, detail: Some(\"Wayland exposes no foreground app\") }");
}

TEST(ForegroundOptionsOfThisProcess, NameThisProgram) {
    const auto o = ForegroundOptions::current_process();
    EXPECT_EQ(o.ignored_apps, std::vector<std::string>{"rure"});
    EXPECT_EQ(o.pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(o.clock);
}

}  // namespace
}  // namespace rure::platform::foreground
