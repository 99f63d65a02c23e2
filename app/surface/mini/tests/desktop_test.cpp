// The floating mini timer on a real X server managed by openbox: a private Xvfb per test (the
// screen and the scale are the test's), the window built by the mini timer itself, looked at
// with xprop and xwininfo, moved with xdotool, and the saved placement read back from
// state.json with python3's json.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <tuple>

#include <rure/app/surface/events.hpp>

#include "support/managed_display.hpp"
#include "support/mini_harness.hpp"
#include "support/peers.hpp"
#include "support/screen.hpp"

namespace rure::app::surface::mini {
namespace {
namespace mini_desktop_tests {

namespace t = surface::testing;
using namespace std::chrono_literals;

using Geometry = t::WindowGeometry;
using t::Rgb;
using t::screen_pixel;

// One process per test: the display, the scale and the managed state are the process's.
class MiniDesktop : public ::testing::Test {
protected:
    // A desktop of `screen` at `scale`; with `dock`, a dock along the bottom edge reserves that
    // many pixels of the work area. `composited` is what the surface's profile believes.
    void start(const std::string& screen, int scale, std::optional<core::settings::MiniPlacement> saved, int dock = 0,
               bool composited = false) {
        if (const auto tool = t::missing_desktop_tool()) GTEST_SKIP() << *tool << " is not installed";
        if (const auto why = t::display_already_open()) GTEST_SKIP() << *why;
        if (dock > 0 && std::system("/usr/bin/python3 -c 'import Xlib' 2>/dev/null") != 0) {
            GTEST_SKIP() << "python3-xlib is not installed";
        }
        const auto failed_display = desktop_.start(screen);
        ASSERT_FALSE(failed_display) << *failed_display;
        if (dock > 0) {
            // The program's own desktop tests keep the dock.
            const std::string peer = std::string(RURE_TEST_SOURCE_DIR) + "/../../tests/peers/panel_desktop.py";
            desktop_.spawn({"/usr/bin/python3", peer, "dock", std::to_string(dock)});
            const std::string size = screen.substr(0, screen.rfind('x'));
            const std::string area = "0, 0, " + size.substr(0, size.find('x')) + ", " +
                                     std::to_string(std::stoi(size.substr(size.find('x') + 1)) - dock);
            ASSERT_TRUE(t::wait_until([&] { return x("xprop -root _NET_WORKAREA").find(area) != std::string::npos; },
                                      20s))
                << x("xprop -root _NET_WORKAREA");
        }
        setenv("DISPLAY", desktop_.display().c_str(), 1);
        setenv("GDK_SCALE", std::to_string(scale).c_str(), 1);
        setenv("GDK_DPI_SCALE", dpi_scale_.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");

        harness_ = std::make_unique<testing::MiniHarness>("desktop");
        const auto failed = harness_->open(saved);
        ASSERT_FALSE(failed) << *failed;
        harness_->surface->update_profile([composited](SurfaceProfile& p) {
            p.session = ipc::SessionKind::x11;
            p.composited = composited;
        });
        app_ = harness_->app.get();
        mini_ = harness_->mini;
        mini_->adoption_quiet = 400ms;
        app_->on_window_event([this](webview::Window& window, webview::WindowEvent& event) {
            if (program_wiring_) {
                on_window_event(*harness_->surface, window, event);
                return;
            }
            if (window.label() != kWindowLabel || event.kind != webview::WindowEvent::Kind::Moved) return;
            const double s = window.scale_factor() > 0 ? window.scale_factor() : 1;
            mini_->learn_wm_origin_offset(event.x * s, event.y * s);
        });
    }

    // The program's own wiring instead of the test's: the process's mini timer, reached through
    // its peer, hears its window's events through the surface.
    void wire_as_the_program() {
        mini_ = program(*app_, MiniHost{});
        mini_->ready_fallback = 30s;
        mini_->adoption_quiet = 400ms;
        harness_->mini = mini_;
        SurfacePeers peers = harness_->surface->peers();
        peers.mini = peer(*app_, MiniHost{});
        harness_->surface->set_peers(std::move(peers));
        program_wiring_ = true;
    }

    void TearDown() override {
        mini_.reset();
        harness_.reset();
        desktop_.stop();
    }

    std::string x(const std::string& command) const { return desktop_.x(command); }

    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        return harness_->pump(done, limit);
    }

    // Shows the mini timer at the page's size; its X window id, or empty.
    std::string show(double width, double height) {
        GdkWindow* gdk = harness_->show(width, height);
        return gdk != nullptr ? t::x_window_id(gdk) : std::string();
    }

    // A drag as the page reports it: pressed `press` into the bar (the page's pixels), the
    // pointer taken to `to` on the screen, and the page's movement `moved` on the way.
    void drag(std::pair<int, int> press, std::pair<int, int> to, std::pair<double, double> moved) {
        mini_->on_pointer(ipc::MiniPointerPhase::down, press.first, press.second);
        mini_->on_pointer(ipc::MiniPointerPhase::dragStart, 0, 0);
        x("xdotool mousemove " + std::to_string(to.first) + " " + std::to_string(to.second));
        mini_->on_pointer(ipc::MiniPointerPhase::dragMove, moved.first, moved.second);
        mini_->on_pointer(ipc::MiniPointerPhase::dragEnd, 0, 0);
    }

    WebKitWebView* view() const { return app_->window(kWindowLabel)->web_view(); }

    // One size the page reports: the window `id` takes `window`, and the page lays itself out in
    // `page` (width and height in its own pixels) before it reports the next one.
    void follow(const std::string& id, std::pair<double, double> reported, const Geometry& window, std::pair<int, int> page) {
        mini_->report_size(reported.first, reported.second);
        Geometry g;
        EXPECT_TRUE(pump([&] { return (g = geometry(id)) == window; }))
            << "after " << reported.first << " x " << reported.second << ": " << g;
        EXPECT_TRUE(t::page_sees(view(), page.first, page.second))
            << "after " << reported.first << " x " << reported.second << " the page sees " << t::page_title(view());
    }
    Geometry geometry(const std::string& id) const { return desktop_.geometry(id); }
    // The window's size bounds as the window manager reads them.
    std::string size_hints(const std::string& id) const {
        return t::size_bounds(x("xprop -id " + id + " WM_NORMAL_HINTS"));
    }
    // The saved placement as python3's json reads state.json.
    std::string saved() const {
        return t::run_command("/usr/bin/python3 -c \"import json,sys; p=json.load(open(sys.argv[1]))['miniTimer']['placement']; "
                              "print(p['corner'], float(p['dx']), float(p['dy'])) if p else print('none')\" " +
                              t::shell_quote(harness_->state_json().string()));
    }

    // The desktop's text scale, which the web engine zooms every page by.
    std::string dpi_scale_ = "1";
    t::ManagedDisplay desktop_;
    std::unique_ptr<testing::MiniHarness> harness_;
    webview::Application* app_ = nullptr;
    std::shared_ptr<MiniTimer> mini_;
    bool program_wiring_ = false;
};

TEST_F(MiniDesktop, SavedTopRightCornerAtScaleTwoAndTheWindowHints) {
    start("3840x2160x24", 2, core::settings::MiniPlacement{MiniCorner::topRight, 20, 10, std::nullopt, false});
    if (IsSkipped()) return;
    const std::string id = show(200, 40);
    ASSERT_FALSE(id.empty()) << "the mini timer was not shown";
    Geometry g;
    EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{3400, 20, 400, 80}; })) << g;
    EXPECT_TRUE(mini_->on_ready().opens_down);
    const std::string props = x("xprop -id " + id + " _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_DESKTOP");
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
    // openbox does not know the sticky state: it puts a sticky window on every desktop.
    if (x("xprop -root _NET_SUPPORTED").find("_NET_WM_STATE_STICKY") != std::string::npos) {
        EXPECT_NE(props.find("_NET_WM_STATE_STICKY"), std::string::npos) << props;
    } else {
        EXPECT_NE(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << props;
    }
}

// A desktop text scale of 1.5 (GDK_DPI_SCALE here, Xft.dpi 144 elsewhere) zooms the page by 1.5:
// the window is as large as the page's reported size in those larger pixels, up to 320 × 480 of
// them, so the page lays itself out in the size it reported, and a press 10 of them into the bar
// holds the bar 15 window pixels left of and above the pointer while it is dragged.
TEST_F(MiniDesktop, UnderATextScaleTheWindowHoldsThePageAndADragKeepsThePressedSpot) {
    dpi_scale_ = "1.5";
    start("1600x1000x24", 1, std::nullopt);
    if (IsSkipped()) return;
    const std::string id = show(120, 40);
    ASSERT_FALSE(id.empty()) << "the mini timer was not shown";
    ASSERT_TRUE(t::load_transparent_page(view())) << t::page_title(view());
    struct Step {
        std::pair<double, double> reported;
        Geometry window;
        std::pair<int, int> page;
    };
    // Bottom-right, 8 px from the right and bottom edges.
    for (const Step& step : {Step{{120, 40}, {1412, 932, 180, 60}, {120, 40}},  // the bar
                             Step{{280, 211}, {1172, 675, 420, 317}, {280, 211}},  // the list unfolded above it
                             Step{{120, 40}, {1412, 932, 180, 60}, {120, 40}}}) {
        follow(id, step.reported, step.window, step.page);
    }

    drag({10, 10}, {215, 315}, {-1212, -632});
    Geometry g;
    EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{200, 300, 180, 60}; })) << g;
    EXPECT_EQ(saved(), "topLeft 200.0 300.0\n");

    // At most 320 × 480 of the page's pixels, its top edge kept as far up as the work area lets it.
    follow(id, {400, 900}, {200, 280, 480, 720}, {320, 480});
}

// The desktop's text scale changed while the program runs (its settings' font scaling, the
// toolkit's "gtk-xft-dpi"): the engine zooms the page at once and its CSS size stays, so the page
// reports nothing new; the window takes the page's last size in the new zoom, both ways.
TEST_F(MiniDesktop, ATextScaleChangedWhileShownResizesTheWindowWithoutANewReport) {
    start("1600x1000x24", 1, std::nullopt);
    if (IsSkipped()) return;
    wire_as_the_program();
    const std::string id = show(120, 40);
    ASSERT_FALSE(id.empty()) << "the mini timer was not shown";
    ASSERT_TRUE(t::load_transparent_page(view())) << t::page_title(view());
    follow(id, {120, 40}, {1472, 952, 120, 40}, {120, 40});
    struct Step {
        int dpi;
        Geometry window;
    };
    // Bottom-right, 8 px from the right and bottom edges.
    for (const Step& step : {Step{144, {1412, 932, 180, 60}}, Step{96, {1472, 952, 120, 40}}}) {
        g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", step.dpi * 1024, nullptr);
        Geometry g;
        EXPECT_TRUE(pump([&] { return (g = geometry(id)) == step.window; })) << "at " << step.dpi << " dpi: " << g;
        EXPECT_TRUE(t::page_sees(view(), 120, 40)) << "at " << step.dpi << " dpi the page sees " << t::page_title(view());
    }
}

// A placement saved on a monitor that is not connected: the window sits where the default rule
// puts it, and the saved placement waits for that monitor unchanged.
TEST_F(MiniDesktop, APlacementOfAnUnpluggedMonitorLeavesTheDefaultAndStaysSaved) {
    const core::settings::MiniPlacement elsewhere{MiniCorner::topLeft, 100, 100, "HDMI-9", false};
    start("1600x1000x24", 1, elsewhere);
    if (IsSkipped()) return;
    const std::string id = show(120, 40);
    ASSERT_FALSE(id.empty()) << "the mini timer was not shown";
    Geometry g;
    EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{1472, 952, 120, 40}; })) << g;
    pump([] { return false; }, 1600ms);
    EXPECT_EQ(harness_->state->runtime().mini_timer.placement, elsewhere);
}

TEST_F(MiniDesktop, ADragSnapsToTheEdgeAndAWindowManagerMoveIsAdoptedOnce) {
    start("1600x1000x24", 1, std::nullopt);
    if (IsSkipped()) return;
    const std::string id = show(120, 40);
    ASSERT_FALSE(id.empty()) << "the mini timer was not shown";
    Geometry g;
    EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{1472, 952, 120, 40}; })) << g;

    // Pressed 10 px into the window, dragged until its left edge is 10 px from the screen's.
    drag({10, 10}, {20, 310}, {-1452, -650});
    EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{8, 300, 120, 40}; })) << g;
    EXPECT_EQ(saved(), "topLeft 8.0 300.0\n");

    // Two moves by the window manager in quick succession, after the drag's quiet time: one
    // adoption, of the last position, 400 ms after it; the window keeps its height. One xdotool
    // makes both moves, so a slow start of a second one cannot stretch the gap past the quiet time.
    pump([] { return false; }, 1600ms);
    x("xdotool windowmove " + id + " 700 500 sleep 0.1 windowmove " + id + " 1000 600");
    pump([] { return false; }, 200ms);
    EXPECT_EQ(saved(), "topLeft 8.0 300.0\n") << "nothing adopted before the moves stop";
    EXPECT_TRUE(pump([&] { return saved() == "bottomRight 480.0 360.0\n"; }, 3s)) << saved();
    EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{1000, 600, 120, 40}; })) << g;
}

// A window the window manager moved off every monitor comes back into reach, snapped into the
// nearest corner, and that corner is what is saved.
TEST_F(MiniDesktop, AWindowMovedOffEveryMonitorComesBackIntoTheNearestCorner) {
    start("1600x1000x24", 1, std::nullopt);
    if (IsSkipped()) return;
    const std::string id = show(120, 40);
    ASSERT_FALSE(id.empty()) << "the mini timer was not shown";
    pump([] { return false; }, 1600ms);  // past the quiet time after the show
    struct Move {
        const char* to;
        const char* saved;
        Geometry window;
    };
    const Move moves[] = {
        {"-- -500 -500", "topLeft 8.0 8.0\n", {8, 8, 120, 40}},
        {"5000 3000", "bottomRight 8.0 8.0\n", {1472, 952, 120, 40}},
    };
    for (const Move& move : moves) {
        x("xdotool windowmove " + id + " " + move.to);
        EXPECT_TRUE(pump([&] { return saved() == move.saved; }, 3s)) << move.to << ": " << saved();
        Geometry g;
        EXPECT_TRUE(pump([&] { return (g = geometry(id)) == move.window; })) << move.to << ": " << g;
    }
}

// The page's list unfolds away from the edge the window sits at, and the page hears of each
// turn: downwards once a drag has taken the window to the top, upwards again once the window
// manager has moved it to the bottom.
TEST_F(MiniDesktop, TheListUnfoldsAwayFromTheEdgeTheWindowWasMovedTo) {
    start("1600x1000x24", 1, std::nullopt);
    if (IsSkipped()) return;
    const std::string id = show(120, 40);
    ASSERT_FALSE(id.empty()) << "the mini timer was not shown";
    const auto sent_down = [&] {
        return mini_->with_state([](MiniState& s) { return s.last_state && s.last_state->opens_down; });
    };
    EXPECT_FALSE(sent_down()) << "at the bottom right";

    drag({10, 10}, {20, 310}, {-1452, -650});
    EXPECT_TRUE(pump([&] { return saved() == "topLeft 8.0 300.0\n"; }, 3s)) << saved();
    EXPECT_TRUE(sent_down()) << "dragged to the top left";

    pump([] { return false; }, 1600ms);
    x("xdotool windowmove " + id + " 1000 600");
    EXPECT_TRUE(pump([&] { return saved() == "bottomRight 480.0 360.0\n"; }, 3s)) << saved();
    EXPECT_FALSE(sent_down()) << "moved by the window manager to the bottom right";
}

// At scale 2, wired as the program wires it: the echo of the window's own placement is no move
// (the panel opens beside the window where it is), and a move by the window manager is saved
// where the window went.
TEST_F(MiniDesktop, AtScaleTwoTheProgramTakesAWindowManagerMoveWhereTheWindowWent) {
    start("3840x2160x24", 2, core::settings::MiniPlacement{MiniCorner::topLeft, 300, 200, std::nullopt, false});
    if (IsSkipped()) return;
    wire_as_the_program();
    const std::string id = show(200, 40);
    ASSERT_FALSE(id.empty()) << "the mini timer was not shown";
    Geometry g;
    EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{600, 400, 400, 80}; })) << g;

    pump([] { return false; }, 1600ms);
    EXPECT_EQ(harness_->state->runtime().mini_timer.placement,
              (core::settings::MiniPlacement{MiniCorner::topLeft, 300, 200, std::nullopt, false}))
        << "the window's own placement is not adopted";

    x("xdotool windowmove " + id + " 1000 600");
    EXPECT_TRUE(pump([&] { return saved() == "topLeft 500.0 300.0\n"; }, 3s)) << saved();
    EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{1000, 600, 400, 80}; })) << g;
    // The rectangle the panel opens beside is where the window went. (Its own placement's echo
    // may come before or after the window manager has it, or not at all on a busy machine, so the
    // rectangle is read after a move by the window manager.)
    const auto rect = mini_->floating_rect(false);
    ASSERT_TRUE(rect);
    EXPECT_EQ(std::tuple(rect->x, rect->y, rect->width, rect->height), std::tuple(1000.0, 600.0, 400.0, 80.0));
}

// The page unfolds its list and folds it again: the window takes each size it reports, growing
// and shrinking, its bounds with it, and keeps its corner inside the work area that a dock
// leaves. The profile still believes in a compositor the screen does not have: the window is
// dark, not the engine's white.
TEST_F(MiniDesktop, TheWindowFollowsThePagesSizeBothWaysInsideTheWorkArea) {
    start("1600x1000x24", 1, std::nullopt, 40, true);
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string id = show(235, 32);
    ASSERT_FALSE(id.empty()) << "the mini timer was not shown";
    ASSERT_TRUE(t::load_transparent_page(view())) << t::page_title(view());
    struct Step {
        double width, height;
        Geometry window;
    };
    // Bottom-right, 8 px from the right edge and from the dock's top at y 960.
    const Step steps[] = {
        {235, 32, {1357, 920, 235, 32}},    // the bar
        {280, 211, {1312, 741, 280, 211}},  // the list unfolded above it
        {235, 32, {1357, 920, 235, 32}},    // folded again
        {280, 211, {1312, 741, 280, 211}},
        {120, 32, {1472, 920, 120, 32}},    // a shorter title
        {400, 900, {1272, 472, 320, 480}},  // at most 320 × 480
    };
    for (const Step& step : steps) {
        follow(id, {step.width, step.height}, step.window, {step.window.width, step.window.height});
        const Geometry& g = step.window;
        EXPECT_TRUE(g.x >= 0 && g.y >= 0 && g.x + g.width <= 1600 && g.y + g.height <= 960) << g;
        const std::string size = std::to_string(step.window.width) + " by " + std::to_string(step.window.height);
        EXPECT_EQ(size_hints(id), "minimum size: " + size + "; maximum size: " + size + "; ");
    }
    const Rgb dark{22, 21, 19};
    Rgb seen;
    EXPECT_TRUE(pump([&] { return (seen = screen_pixel(1272 + 160, 472 + 470)) == dark; }, 5s)) << seen;
    // Folded back from the largest list, the bar stands where a bar stands: the window manager
    // never sees it asked to the bottom edge still at 320 × 480, which it pulls back up.
    follow(id, {120, 32}, {1472, 920, 120, 32}, {120, 32});
}

// The nudge window sits below a floating mini timer: it is asked to follow each time the mini
// timer shows and each time it hides (the panel opened over it), so that it does not stay low
// under a mini timer no longer there.
TEST_F(MiniDesktop, TheNudgeWindowFollowsTheMiniTimerShowingAndHiding) {
    start("1600x1000x24", 1, std::nullopt);
    if (IsSkipped() || HasFatalFailure()) return;
    int restacks = 0;
    SurfacePeers peers = harness_->surface->peers();
    peers.nudge.restack = [&restacks] { ++restacks; };
    harness_->surface->set_peers(std::move(peers));
    const auto visible = [this] { return mini_->with_state([](MiniState& s) { return s.visible; }); };

    ASSERT_FALSE(show(235, 32).empty()) << "the mini timer was not shown";
    EXPECT_TRUE(pump([&] { return restacks > 0; })) << "no request after the show";
    // The placement that follows the show asks as well; what counts is what the hide adds.
    pump([] { return false; }, 500ms);
    const int shown = restacks;
    const auto rect = mini_->floating_rect(true);
    ASSERT_TRUE(rect.has_value());
    mini_->set_panel_state(true, rect);
    EXPECT_TRUE(pump([&] { return !visible() && restacks > shown; })) << restacks - shown << " after the hide";
    const int hidden = restacks;
    mini_->set_panel_state(false, std::nullopt);
    EXPECT_TRUE(pump([&] { return visible() && restacks > hidden; })) << restacks - hidden << " after showing again";
}

// With "hide when idle" the window goes when no timer runs and comes back with a started one.
TEST_F(MiniDesktop, HiddenWhenIdleComesBackWithARunningTimer) {
    start("1600x1000x24", 1, std::nullopt);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(show(120, 40).empty()) << "the mini timer was not shown";
    const auto visible = [this] { return mini_->with_state([](MiniState& s) { return s.visible; }); };
    const auto apply = [this](bool running) {
        auto next = std::make_shared<ipc::AppSnapshot>(*harness_->surface->snapshot());
        next->settings.mini_timer.hide_when_idle = true;
        next->timers.clear();
        if (running) {
            ipc::RunningTimer timer;
            timer.entry_id = "e1";
            timer.started_at = next->now;
            next->timers.push_back(timer);
        }
        harness_->surface->replace_snapshot(std::move(next));
        mini_->sync_visibility();
    };
    apply(false);
    EXPECT_TRUE(pump([&] { return !visible(); })) << "still shown with no timer running";
    apply(true);
    EXPECT_TRUE(pump([&] { return visible(); })) << "not shown again with a running timer";
}

// After the ready answer the page hears the state only when it changed, one event per change.
TEST_F(MiniDesktop, TheStateIsSentOnlyWhenItChangedSinceTheReadyAnswer) {
    start("1600x1000x24", 1, std::nullopt);
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<webview::Json> heard;
    app_->listen("mini://state", [&](const std::string&, const webview::Json& payload) { heard.push_back(payload); });
    ASSERT_FALSE(show(235, 32).empty()) << "the mini timer was not shown";
    const auto apply = [this](std::optional<std::string> running) {
        auto next = std::make_shared<ipc::AppSnapshot>(*harness_->surface->snapshot());
        next->timers.clear();
        if (running) {
            ipc::RunningTimer timer;
            timer.entry_id = *running;
            // A start ahead of the clock reads 00:00 however long the test takes.
            timer.started_at = *core::time::UtcDateTime::from_unix(core::time::UtcDateTime::now().unix_seconds() + 3600);
            next->timers.push_back(timer);
        }
        harness_->surface->replace_snapshot(std::move(next));
    };
    apply(std::nullopt);
    mini_->emit_state();  // as answered by mini_timer_ready: not sent again
    apply("e1");
    mini_->emit_state();
    mini_->emit_state();  // unchanged
    apply(std::nullopt);
    mini_->emit_state();
    ASSERT_TRUE(pump([&] { return heard.size() >= 2; })) << heard.size() << " state event(s)";
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0]["entryId"], "e1");
    EXPECT_EQ(heard[0]["time"], "00:00");
    EXPECT_EQ(heard[1]["iconState"], "idle");
    EXPECT_TRUE(heard[1]["entryId"].is_null());
}

// A window in a top corner opens its list downwards: it grows and shrinks below its top edge.
TEST_F(MiniDesktop, ATopCornerKeepsItsTopEdgeAtScaleTwo) {
    start("3840x2160x24", 2, core::settings::MiniPlacement{MiniCorner::topLeft, 20, 10, std::nullopt, false});
    if (IsSkipped()) return;
    const std::string id = show(200, 40);
    ASSERT_FALSE(id.empty()) << "the mini timer was not shown";
    struct Step {
        double width, height;
        Geometry window;
    };
    ASSERT_TRUE(t::load_transparent_page(view())) << t::page_title(view());
    const Step steps[] = {
        {200, 40, {40, 20, 400, 80}},
        {280, 211, {40, 20, 560, 422}},
        {235, 32, {40, 20, 470, 64}},
    };
    for (const Step& step : steps) {
        mini_->report_size(step.width, step.height);
        Geometry g;
        EXPECT_TRUE(pump([&] { return (g = geometry(id)) == step.window; }))
            << "after " << step.width << " x " << step.height << ": " << g;
        EXPECT_TRUE(t::page_sees(view(), step.window.width / 2, step.window.height / 2))
            << step.width << " x " << step.height;
    }
}

// The window asked for just as the application ends: its build, handed to the main loop that
// the ending application still drains, finds the application gone and builds nothing.
TEST_F(MiniDesktop, AWindowAskedForAsTheApplicationEndsIsNotBuilt) {
    start("1600x1000x24", 1, std::nullopt);
    if (IsSkipped()) return;
    // Nothing else waits on the main loop: the next work it has is the build.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    mini_->ensure_window();
    ASSERT_TRUE(t::wait_until([] { return g_main_context_pending(nullptr) == TRUE; }));
    app_ = nullptr;
    harness_->app.reset();
    EXPECT_TRUE(t::wait_until(
        [&] { return mini_->with_state([](MiniState& s) { return s.window_state == WindowState::None; }); }));
}

}  // namespace mini_desktop_tests
}  // namespace
}  // namespace rure::app::surface::mini
