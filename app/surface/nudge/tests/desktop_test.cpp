// The nudge window on a real X server managed by openbox: a private Xvfb per test, the window
// built by the nudge window code itself, its size and place read back with xwininfo and its
// colours read from the screen.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <rure/app/surface/nudge/window.hpp>

#include "support/managed_display.hpp"
#include "support/peers.hpp"
#include "support/screen.hpp"

namespace rure::app::surface::nudge {
namespace {
namespace nudge_desktop_tests {

namespace t = surface::testing;
using namespace std::chrono_literals;

using Geometry = t::WindowGeometry;
using t::Rgb;
using t::screen_pixel;

// The desktop as the window code sees it: an X11 session whose profile is the test's.
class TestDesktop final : public NudgeDesktop {
public:
    SurfaceProfile current_profile;

    SurfaceProfile profile() override { return current_profile; }
    std::string language() override { return "en"; }
    UtcDateTime now() override { return *UtcDateTime::from_unix(1'800'000'000); }
    void emit_hide(const std::string&) override {}
    void show_window(const ipc::NudgeRequest& nudge) override {
        if (const auto w = window.lock()) w->show_window(nudge);
    }
    void hide_window() override {
        if (const auto w = window.lock()) w->hide_window();
    }
    rerud::base::expected<std::uint32_t, std::string> notify(const webview::notification::Notification&) override {
        return rerud::base::unexpected(std::string("no notifications here"));
    }
    void await_signal(std::uint32_t, std::function<void(const NotificationSignal&)>) override {}
    void close_notification(std::uint32_t) override {}
    rerud::base::expected<void, std::string> start_thread(const std::string&, std::function<void()> body) override {
        std::thread(std::move(body)).detach();
        return {};
    }
    void run_answer(const std::string& id, ipc::NudgeAction action) override { answers.emplace_back(id, action); }
    void ensure_panel(ipc::OpenReason) override {}

    std::vector<std::pair<std::string, ipc::NudgeAction>> answers;
    // The window the presentation shows and hides, as the program's desktop reaches it.
    std::weak_ptr<NudgeWindow> window;
};

// One process per test: the display and the application are the process's.
class NudgeWindowDesktop : public ::testing::Test {
protected:
    // A 1600 × 1000 screen without a compositor, and a profile that still believes in one (it
    // was probed before the compositor went away).
    void SetUp() override {
        if (const auto tool = t::missing_desktop_tool()) GTEST_SKIP() << *tool << " is not installed";
        if (const auto why = t::display_already_open()) GTEST_SKIP() << *why;
        const auto failed_display = desktop_.start(screen_);
        ASSERT_FALSE(failed_display) << *failed_display;
        setenv("DISPLAY", desktop_.display().c_str(), 1);
        setenv("GDK_SCALE", scale_, 1);
        setenv("GDK_DPI_SCALE", dpi_scale_, 1);
        unsetenv("WAYLAND_DISPLAY");
        webview::AppConfig config;
        config.identifier = "app.ziduve.rure.nudgetest";
        auto created = webview::Application::create(std::move(config));
        ASSERT_TRUE(created) << created.error();
        app_ = std::move(*created);
        desktop_facts_ = std::make_shared<TestDesktop>();
        desktop_facts_->current_profile.session = ipc::SessionKind::x11;
        desktop_facts_->current_profile.composited = true;
        nudges_ = std::make_shared<Nudges>(desktop_facts_);
        window_ = std::make_shared<NudgeWindow>(*app_, nudges_);
        desktop_facts_->window = window_;
        window_->ready_wait = 30s;  // the test says when the page is ready
    }

    void TearDown() override {
        window_.reset();
        nudges_.reset();
        desktop_facts_.reset();
        app_.reset();
        desktop_.stop();
    }

    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        return t::pump_main_loop(done, limit);
    }

    // Records `id` as the nudge presented in the window, as the presentation does, and shows it.
    void show(const std::string& id) {
        ipc::NudgeRequest nudge;
        nudge.id = id;
        nudge.kind = ipc::NudgeKind::forgotToStart;
        nudges_->with_state([&](NudgeState& s) {
            s.current = nudge;
            s.presented_on = ipc::NudgeSurface::window;
            s.content_height = kInitialContentHeight;
            s.placed_monitor.reset();
        });
        window_->show_window(nudge);
    }

    // Presents `id` in the window, its page ready; the window's X id, or empty.
    std::string present(const std::string& id) {
        show(id);
        if (!pump([&] { return app_->window(kWindowLabel) != nullptr; })) return {};
        if (!t::load_transparent_page(app_->window(kWindowLabel)->web_view())) return {};
        window_->on_ready();
        webview::Window* shown = nullptr;
        if (!pump([&] { return (shown = app_->window(kWindowLabel)) != nullptr && shown->is_visible(); })) return {};
        GdkWindow* gdk = nullptr;
        pump([&] { return (gdk = gtk_widget_get_window(shown->gtk_window())) != nullptr; });
        return gdk != nullptr ? t::x_window_id(gdk) : std::string();
    }

    Geometry geometry(const std::string& id) const { return desktop_.geometry(id); }
    std::string x(const std::string& command) const { return desktop_.x(command); }
    // The window the window manager gave the focus to, as a decimal X id; empty when none.
    std::string active_window() const {
        const std::string line = x("xprop -root _NET_ACTIVE_WINDOW");
        const auto hex = line.find("0x");
        return hex == std::string::npos ? std::string() : std::to_string(std::stoul(line.substr(hex), nullptr, 16));
    }

    // The screen, the display's scale and the desktop's text scale, which the web engine zooms
    // every page by.
    const char* screen_ = "1600x1000x24";
    const char* scale_ = "1";
    const char* dpi_scale_ = "1";
    t::ManagedDisplay desktop_;
    std::unique_ptr<webview::Application> app_;
    std::shared_ptr<TestDesktop> desktop_facts_;
    std::shared_ptr<Nudges> nudges_;
    std::shared_ptr<NudgeWindow> window_;
};

TEST_F(NudgeWindowDesktop, TheWindowTakesTheHeightItsPageReportsBothWaysAndIsDarkWithoutACompositor) {
    if (IsSkipped()) return;
    const std::string id = present("n1");
    ASSERT_FALSE(id.empty()) << "the nudge window was not shown, or the test page not loaded in it";
    Geometry g;
    // Top-right corner of the work area, 12 px from both edges.
    EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{1288, 12, 300, 76}; })) << g;

    // The page's background is transparent; where the screen does not composite, the window
    // shows the card's dark colour there, never the engine's white.
    const Rgb dark{22, 21, 19};
    Rgb below;
    EXPECT_TRUE(pump([&] { return (below = screen_pixel(1288 + 150, 12 + 70)) == dark; }, 5s)) << below;

    // A report from the page of another nudge is not this one's height, nor is a height of no size.
    window_->report_height("n0", 200);
    for (const double nothing : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        window_->report_height("n1", nothing);
    }
    EXPECT_EQ(nudges_->with_state([](NudgeState& s) { return s.content_height; }), 76);

    struct Step {
        double reported;
        int height;
    };
    const Step steps[] = {{90.4, 91}, {200, 200}, {60, 60}, {90.0, 90}};
    for (const Step& step : steps) {
        window_->report_height("n1", step.reported);
        EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{1288, 12, 300, step.height}; }))
            << "after a report of " << step.reported << ": " << g;
        // The page lays itself out at that height before it reports the next one.
        WebKitWebView* view = app_->window(kWindowLabel)->web_view();
        EXPECT_TRUE(t::page_sees(view, 300, step.height))
            << "after a report of " << step.reported << " the page sees " << t::page_title(view) << " at "
            << (webkit_web_view_get_uri(view) != nullptr ? webkit_web_view_get_uri(view) : "no address");
    }
    EXPECT_TRUE(pump([&] { return (below = screen_pixel(1288 + 150, 12 + 88)) == dark; }, 5s)) << below;
}

// At scale 2 the window is 300 logical pixels wide, as tall as its page reports and 12 logical
// pixels from the work area's top and right edges: twice that in the screen's pixels.
class NudgeWindowAtScaleTwo : public NudgeWindowDesktop {
protected:
    NudgeWindowAtScaleTwo() {
        screen_ = "2560x1600x24";
        scale_ = "2";
    }
};

TEST_F(NudgeWindowAtScaleTwo, TheWindowSitsInTheTopRightCornerAtTwiceItsLogicalSize) {
    if (IsSkipped()) return;
    const std::string id = present("n1");
    ASSERT_FALSE(id.empty()) << "the nudge window was not shown, or the test page not loaded in it";
    Geometry g;
    EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{1936, 24, 600, 152}; })) << g;
    window_->report_height("n1", 120);
    EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{1936, 24, 600, 240}; })) << g;
    WebKitWebView* view = app_->window(kWindowLabel)->web_view();
    EXPECT_TRUE(t::page_sees(view, 300, 120)) << t::page_title(view);
}

// A desktop text scale of 1.5 (GDK_DPI_SCALE here, Xft.dpi 144 elsewhere) zooms the page by 1.5:
// the window stays 300 pixels wide and is as tall as the height the page reports in its larger
// pixels, so the page lays itself out in that height and its card shows whole.
class NudgeWindowAtTextScale : public NudgeWindowDesktop {
protected:
    NudgeWindowAtTextScale() { dpi_scale_ = "1.5"; }
};

TEST_F(NudgeWindowAtTextScale, TheWindowIsAsTallAsThePagesHeightInItsZoomedPixels) {
    if (IsSkipped()) return;
    const std::string id = present("n1");
    ASSERT_FALSE(id.empty()) << "the nudge window was not shown, or the test page not loaded in it";
    Geometry g;
    EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{1288, 12, 300, 76}; })) << g;
    for (const double reported : {80.0, 150.0}) {
        window_->report_height("n1", reported);
        const int height = int(reported * 1.5);
        EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{1288, 12, 300, height}; }))
            << "after a report of " << reported << ": " << g;
        WebKitWebView* view = app_->window(kWindowLabel)->web_view();
        EXPECT_TRUE(t::page_sees(view, 200, int(reported))) << "after a report of " << reported << " the page sees "
                                                             << t::page_title(view);
    }
}

// The desktop's text scale changed while a nudge is shown (the toolkit's "gtk-xft-dpi"): the page
// keeps its CSS height and reports nothing new; the window takes that height in the new zoom.
TEST_F(NudgeWindowDesktop, ATextScaleChangedWhileShownResizesTheWindowWithoutANewReport) {
    if (IsSkipped()) return;
    app_->on_window_event([this](webview::Window& window, webview::WindowEvent& event) {
        if (window.label() == kWindowLabel && event.kind == webview::WindowEvent::Kind::PageZoomChanged) {
            window_->page_zoom_changed();
        }
    });
    const std::string id = present("n1");
    ASSERT_FALSE(id.empty()) << "the nudge window was not shown, or the test page not loaded in it";
    window_->report_height("n1", 120);
    Geometry g;
    EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{1288, 12, 300, 120}; })) << g;
    for (const auto& [dpi, height] : {std::pair(144, 180), std::pair(96, 120)}) {
        g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", dpi * 1024, nullptr);
        EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{1288, 12, 300, height}; })) << "at " << dpi << " dpi: " << g;
    }
}

// The nudge comes up beside the user's work: it takes the focus from the window the user works
// in neither when it maps nor at a click, it stays above the other windows, and it is a small
// tool window that the taskbar does not list.
TEST_F(NudgeWindowDesktop, TheWindowLeavesTheFocusWhereItIsAndStaysAbove) {
    if (IsSkipped()) return;
    GtkWidget* work = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(work), 400, 300);
    gtk_window_present(GTK_WINDOW(work));
    std::string work_id;
    ASSERT_TRUE(pump([&] {
        GdkWindow* gdk = gtk_widget_get_window(work);
        if (gdk == nullptr) return false;
        work_id = t::x_window_id(gdk);
        return active_window() == work_id;
    })) << "the window manager did not focus the work window: " << x("xprop -root _NET_ACTIVE_WINDOW");

    const std::string id = present("n1");
    ASSERT_FALSE(id.empty()) << "the nudge window was not shown, or the test page not loaded in it";
    Geometry g;
    EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{1288, 12, 300, 76}; })) << g;
    pump([] { return false; }, 500ms);
    EXPECT_EQ(active_window(), work_id) << "the nudge window took the focus";
    const std::string hints = x("xprop -id " + id + " WM_HINTS");
    EXPECT_NE(hints.find("Client accepts input or input focus: False"), std::string::npos) << hints;
    const std::string props = x("xprop -id " + id + " _NET_WM_STATE _NET_WM_WINDOW_TYPE");
    EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos) << props;
    gtk_widget_destroy(work);
}

// Closing the window (from the window manager or a key) is the user's answer "close" to the nudge
// shown, and the window goes at once, before the orchestrator withdraws the nudge.
TEST_F(NudgeWindowDesktop, ACloseRequestAnswersCloseAndHidesTheWindow) {
    if (IsSkipped()) return;
    const std::string id = present("n1");
    ASSERT_FALSE(id.empty()) << "the nudge window was not shown, or the test page not loaded in it";
    window_->on_close_requested();
    EXPECT_TRUE(pump([&] { return !app_->window(kWindowLabel)->is_visible(); })) << "the window stays shown";
    const std::vector<std::pair<std::string, ipc::NudgeAction>> answered = {{"n1", ipc::NudgeAction::close}};
    EXPECT_EQ(desktop_facts_->answers, answered);
}

// The window is built once and kept: the next nudge, after the window was hidden, is shown in
// it again at once, its page already loaded.
TEST_F(NudgeWindowDesktop, TheNextNudgeShowsTheHiddenWindowAgain) {
    if (IsSkipped()) return;
    const std::string id = present("n1");
    ASSERT_FALSE(id.empty()) << "the nudge window was not shown, or the test page not loaded in it";
    window_->hide_window();
    ASSERT_TRUE(pump([&] { return !app_->window(kWindowLabel)->is_visible(); }));

    show("n2");
    EXPECT_TRUE(pump([&] { return app_->window(kWindowLabel)->is_visible(); })) << "the next nudge is not shown";
    Geometry g;
    EXPECT_TRUE(pump([&] { return (g = geometry(id)) == Geometry{1288, 12, 300, 76}; })) << g;
}

// The window is on screen only for the nudge presented in it: a nudge withdrawn (the user
// started a timer elsewhere) hides it, and neither a page that reports ready later (one loaded
// again after its web process ended), a height report nor a move of the mini timer brings it
// back, or hands its page, a nudge that is gone or that a notification presents (the hidden
// page would count it down and answer it unseen).
TEST_F(NudgeWindowDesktop, TheWindowShowsOnlyWhileItsNudgeIsPresentedInIt) {
    if (IsSkipped()) return;
    SurfaceProfile& profile = desktop_facts_->current_profile;
    profile.sni = true;
    profile.tray_host = true;
    profile.notif_actions = NotifActions::Yes;
    const auto request = [](const std::string& id) {
        ipc::NudgeRequest nudge;
        nudge.id = id;
        nudge.kind = ipc::NudgeKind::forgotToStart;
        return nudge;
    };
    // The ids of the nudges handed to the page; the list outlives the test body, as the
    // application may still deliver events while it ends.
    const auto handed = std::make_shared<std::vector<std::string>>();
    app_->listen_text("nudge://show", [handed](const std::string&, std::string_view payload) {
        const auto at = payload.find(R"("id":")");
        handed->emplace_back(at == std::string_view::npos ? payload : payload.substr(at + 6, 2));
    });
    const auto visible = [&] { return app_->window(kWindowLabel)->is_visible(); };
    // What the window was asked to do before now has been done.
    const auto settle = [&] {
        bool ran = false;
        app_->post([&ran] { ran = true; });
        return pump([&] { return ran; });
    };

    nudges_->apply(request("n1"));
    ASSERT_TRUE(pump([&] { return app_->window(kWindowLabel) != nullptr; })) << "the window is not built";
    ASSERT_TRUE(t::load_transparent_page(app_->window(kWindowLabel)->web_view()));
    window_->on_ready();
    ASSERT_TRUE(pump(visible)) << "the nudge is not shown";

    nudges_->apply(std::nullopt);
    EXPECT_TRUE(pump([&] { return !visible(); })) << "the window stays for a withdrawn nudge";
    window_->on_ready();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(visible()) << "a page ready again shows the withdrawn nudge";

    nudges_->apply(request("n2"));
    EXPECT_TRUE(pump(visible)) << "the next nudge is not shown";

    // The tray went: the next nudge is a notification's, and it replaces the window's.
    profile.tray_missing = true;
    nudges_->apply(request("n3"));
    EXPECT_TRUE(pump([&] { return !visible(); })) << "the window stays for a replaced nudge";
    window_->on_ready();
    window_->report_height("n3", 120);
    window_->restack();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(visible()) << "the window shows a nudge that a notification presents";
    EXPECT_EQ(*handed, (std::vector<std::string>{"n1", "n2"})) << "the page was handed a nudge not presented in it";
    EXPECT_TRUE(desktop_facts_->answers.empty());
}

// A page that never reports ready (it failed to load) does not keep the nudge from the user:
// after the ready wait the window is shown all the same.
TEST_F(NudgeWindowDesktop, APageThatNeverReportsReadyIsShownAfterTheWait) {
    if (IsSkipped()) return;
    window_->ready_wait = 0ms;
    show("n1");
    EXPECT_TRUE(pump([&] {
        const auto* window = app_->window(kWindowLabel);
        return window != nullptr && window->is_visible();
    })) << "the nudge is never shown";
    EXPECT_TRUE(nudges_->with_state([](NudgeState& s) { return s.page_ready; }));
}

// The window asked for just as the application ends: its build, handed to the main loop that
// the ending application still drains, finds the application gone and builds nothing (a build
// starts by marking the page of the new window not ready).
TEST_F(NudgeWindowDesktop, AWindowAskedForAsTheApplicationEndsIsNotBuilt) {
    if (IsSkipped()) return;
    ipc::NudgeRequest nudge;
    nudge.id = "n1";
    nudge.kind = ipc::NudgeKind::forgotToStart;
    nudges_->with_state([&](NudgeState& s) {
        s.current = nudge;
        s.presented_on = ipc::NudgeSurface::window;
        s.page_ready = true;
    });
    // Nothing else waits on the main loop: the next work it has is the build.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    window_->show_window(nudge);
    ASSERT_TRUE(t::wait_until([] { return g_main_context_pending(nullptr) == TRUE; }));
    app_.reset();
    EXPECT_TRUE(nudges_->with_state([](NudgeState& s) { return s.page_ready; }));
}

}  // namespace nudge_desktop_tests
}  // namespace
}  // namespace rure::app::surface::nudge
