// The panel window of a real application (Xvfb): the machine's effects become a shown or
// hidden "panel" window and the events the panel page hears ("panel://shown",
// "panel://hidden", "panel://open-overlay"), overlay requests wait for the page, a page that
// loads again after its web process ended leaves no dialog, composition or drag of the page
// before behind, and the delayed blur check leaves the panel up when another window of the
// application took the focus;
// the window takes each height its page reports, smaller as well as larger, as the X server sees it;
// the mini timer hears its window's moves in physical pixels.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <rerud/base/log.hpp>
#include <rure/app/surface/events.hpp>
#include <rure/app/surface/panel_commands.hpp>
#include <rure/app/surface/panel_window.hpp>
#include <rure/app/surface/surface.hpp>

#include "support/peers.hpp"
#include "support/screen.hpp"

namespace rure::app::surface {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class PanelWindowHost final : public SurfaceHost {
public:
    void set_panel_visible(bool visible) override {
        const std::lock_guard lock(mutex_);
        visible_.push_back(visible);
    }
    std::optional<snapshot::ForegroundApp> capture_foreground() override { return std::nullopt; }
    void handle_deep_link(const std::string&) override {}
    void request_snapshot() override {}
    std::vector<bool> visible() {
        const std::lock_guard lock(mutex_);
        return visible_;
    }

private:
    std::mutex mutex_;
    std::vector<bool> visible_;
};

class PanelWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        webview::AppConfig config;
        config.identifier = "app.ziduve.rure.paneltest";
        config.access.allow("panel_set_modal", std::string(kPanelWindowLabel));
        config.access.allow("panel_set_hold", std::string(kPanelWindowLabel));
        auto created = webview::Application::create(std::move(config));
        if (!created) GTEST_SKIP() << created.error();
        app_ = std::move(*created);
        ipc::AppSnapshot first;
        first.settings.panel_mode = core::settings::PanelModeSetting::popover;
        surface_ = Surface::create(app_.get(), std::make_shared<const ipc::AppSnapshot>(std::move(first)), host_);
        SurfacePeers peers;
        peers.nudge.take_pending_card = [this]() -> std::optional<std::string> {
            const std::lock_guard lock(mutex_);
            return std::exchange(pending_card_, std::nullopt);
        };
        surface_->set_peers(std::move(peers));
        for (const char* event : {"panel://shown", "panel://hidden", "panel://open-overlay"}) {
            app_->listen_text(event, [this](const std::string& name, std::string_view text) {
                const std::lock_guard lock(mutex_);
                heard_.push_back({{"event", name}, {"payload", json::parse(text)}});
            });
        }
    }
    void TearDown() override {
        surface_.reset();
        app_.reset();
    }

    // Runs the main loop until `done` or the limit.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        return testing::pump_main_loop(done, limit);
    }
    // The events heard so far, once `count` have arrived; the heard ones when fewer came.
    json heard(std::size_t count) {
        pump([&] {
            const std::lock_guard lock(mutex_);
            return heard_.size() >= count;
        });
        const std::lock_guard lock(mutex_);
        return json(heard_);
    }
    void forget_heard() {
        pump([] { return false; }, 100ms);
        const std::lock_guard lock(mutex_);
        heard_.clear();
    }
    // The process's surface, on which the page's commands act, and its modal count.
    std::int32_t process_modal_count() const {
        return Surface::get_or_init(*app_)->with_panel([](const PanelMachine& m) { return m.modal_count(); });
    }
    // A call of the panel page (its commands registered); whether it was answered with success.
    bool page_call(const std::string& command, const json& args) {
        std::optional<bool> ok;
        app_->invoke(std::string(kPanelWindowLabel), command, args, [&ok](bool answered, const json&) { ok = answered; });
        pump([&ok] { return ok.has_value(); });
        return ok == std::optional<bool>(true);
    }
    // The panel page's modal call; the modal count after it.
    std::int32_t page_modal(int delta) {
        EXPECT_TRUE(page_call("panel_set_modal", json{{"delta", delta}})) << delta;
        return process_modal_count();
    }
    static json event(const char* name, const char* payload) {
        return json{{"event", name}, {"payload", json::parse(payload)}};
    }
    // The panel window's X id, or empty while it has no X window.
    std::string x_id() const {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(panel()->gtk_window()));
        return gdk != nullptr ? testing::x_window_id(gdk) : std::string();
    }
    // The panel window's size bounds as the window manager reads them (xprop).
    std::string size_hints() const {
        return testing::size_bounds(testing::run_command("xprop -id " + x_id() + " WM_NORMAL_HINTS"));
    }
    // The panel window's inner size as the X server holds it (xwininfo), or (-1, -1).
    std::pair<int, int> x_size() const {
        const std::string id = x_id();
        if (id.empty()) return {-1, -1};
        std::pair<int, int> size{-1, -1};
        std::istringstream lines(testing::run_command("xwininfo -id " + id));
        std::string line;
        while (std::getline(lines, line)) {
            const auto value = [&] { return std::stoi(line.substr(line.find(':') + 1)); };
            if (line.find("  Width:") != std::string::npos) size.first = value();
            if (line.find("  Height:") != std::string::npos) size.second = value();
        }
        return size;
    }
    // Reports `height` as the panel page does, then waits for the X server's window to come to 380
    // wide and that high in the page's zoom `zoom`, within a pixel, and for the page's viewport to
    // come to that window; what the server held last.
    std::pair<int, int> report_and_settle(int height, double zoom = 1) {
        panel::report_height(*surface_, height);
        return settle_at(height, zoom);
    }
    std::pair<int, int> settle_at(int height, double zoom) {
        const int window_height = int(std::lround(height * zoom));
        std::pair<int, int> seen;
        pump([&] {
            seen = x_size();
            return std::abs(seen.first - 380) <= 1 && std::abs(seen.second - window_height) <= 1;
        });
        // The page lays itself out at the new size before its next report, as the panel page does.
        testing::page_sees(panel()->web_view(), int(std::lround(seen.first / zoom)), int(std::lround(seen.second / zoom)));
        return seen;
    }
    bool shown() const { return surface_->with_panel([](const PanelMachine& m) { return m.shown(); }); }
    webview::Window* panel() const { return app_->window(std::string(kPanelWindowLabel)); }
    void window_event(const std::string& label, webview::WindowEvent::Kind kind) {
        webview::Window* window = app_->window(label);
        ASSERT_NE(window, nullptr) << label;
        webview::WindowEvent e{kind};
        on_window_event(*surface_, *window, e);
    }
    // The panel took the focus and lost it again, as a click elsewhere leaves it.
    void panel_focused_then_blurred() {
        window_event("panel", webview::WindowEvent::Kind::Focused);
        window_event("panel", webview::WindowEvent::Kind::Blurred);
    }

    // Follows the panel's pages: a page is there once it committed and then loaded (the window's
    // first blank page finishes loading without a commit, and so does a reload that the ended
    // process cut short). The panel's events, but the display's focus changes, reach the test's
    // surface; each new page is told to the process's surface too, on which the commands act.
    void follow_pages(std::shared_ptr<Surface> process_surface) {
        app_->on_window_event([this, process_surface](webview::Window& window, webview::WindowEvent& e) {
            if (window.label() != kPanelWindowLabel) return;
            if (e.kind == webview::WindowEvent::Kind::PageCommitted) {
                ++commits_;
                loaded_ = false;
            }
            if (e.kind == webview::WindowEvent::Kind::PageLoaded && commits_ > 0) loaded_ = true;
            if (e.kind != webview::WindowEvent::Kind::Focused && e.kind != webview::WindowEvent::Kind::Blurred) {
                on_window_event(*surface_, window, e);
            }
            if (e.kind == webview::WindowEvent::Kind::PageCommitted) on_window_event(*process_surface, window, e);
        });
    }
    // Shows the panel and waits for its first page.
    bool show_page() {
        panel::dispatch(*surface_, panel_input::Ensure{OpenReason::menu});
        heard(1);
        return pump([this] { return commits_ > 0 && loaded_; });
    }
    // Ends the page's web process and waits for the page that loads in its place.
    bool reload_page() {
        const int before = commits_;
        webkit_web_view_terminate_web_process(panel()->web_view());
        return pump([this, before] { return commits_ > before && loaded_; });
    }

    std::unique_ptr<webview::Application> app_;
    std::shared_ptr<PanelWindowHost> host_ = std::make_shared<PanelWindowHost>();
    std::shared_ptr<Surface> surface_;
    std::mutex mutex_;
    std::vector<json> heard_;
    std::optional<std::string> pending_card_;
    int commits_ = 0;
    bool loaded_ = false;
};

TEST_F(PanelWindowTest, ATrayReleaseCreatesTheWindowAnnouncesTheShowThenThePendingCardAndTheNextReleaseHidesIt) {
    ASSERT_EQ(panel(), nullptr);
    panel::on_ready(*surface_);
    pending_card_ = "nudge-1";

    panel::dispatch(*surface_, panel_input::TrayUp{});
    EXPECT_EQ(heard(2), json::array({
                            event("panel://shown", R"({"openId":1,"reason":"tray","mode":"popover","foreground":null})"),
                            event("panel://open-overlay", R"({"kind":"nudgeCard","entryId":null})"),
                        }));
    ASSERT_NE(panel(), nullptr);
    EXPECT_TRUE(panel()->is_visible());
    GtkWindow* gtk = GTK_WINDOW(panel()->gtk_window());
    EXPECT_EQ(gtk_window_get_type_hint(gtk), GDK_WINDOW_TYPE_HINT_UTILITY);
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(gtk));
    EXPECT_TRUE(gtk_window_get_skip_pager_hint(gtk));
    EXPECT_FALSE(gtk_window_get_decorated(gtk));

    forget_heard();
    panel::dispatch(*surface_, panel_input::TrayUp{});
    EXPECT_EQ(heard(1), json::array({event("panel://hidden", R"({"openId":1,"reason":"toggle"})")}));
    EXPECT_TRUE(pump([&] { return !panel()->is_visible(); }));
    EXPECT_EQ(host_->visible(), (std::vector<bool>{true, false}));
}

// The nudge's notification clicked while the panel is up but not focused (a window, or a
// popover the user left): the panel comes forward with the card, as it does when it shows.
TEST_F(PanelWindowTest, APanelAlreadyShownThatIsBroughtForwardShowsThePendingCard) {
    panel::on_ready(*surface_);
    panel::dispatch(*surface_, panel_input::Ensure{OpenReason::menu});
    heard(1);
    forget_heard();
    pending_card_ = "nudge-2";
    panel::dispatch(*surface_, panel_input::Ensure{OpenReason::notification});
    EXPECT_EQ(heard(1), json::array({event("panel://open-overlay", R"({"kind":"nudgeCard","entryId":null})")}));
    EXPECT_FALSE(pending_card_);
    EXPECT_TRUE(shown());
}

// "--new-entry" before the page is ready: the panel shows, the request waits, and the ready
// page hears the show again and then the queued requests in their order.
TEST_F(PanelWindowTest, OverlaysWaitForThePageWhichHearsTheShowAgainWhenReady) {
    panel::open_overlay(*surface_, ipc::PanelOverlay::manualEntry, std::nullopt, OpenReason::cli);
    const json announced = event("panel://shown", R"({"openId":1,"reason":"cli","mode":"popover","foreground":null})");
    EXPECT_EQ(heard(1), json::array({announced}));
    forget_heard();
    EXPECT_EQ(heard(0), json::array());

    panel::on_ready(*surface_);
    EXPECT_EQ(heard(2), json::array({announced, event("panel://open-overlay", R"({"kind":"manualEntry","entryId":null})")}));

    // Once ready, a request goes out at once.
    forget_heard();
    panel::open_overlay(*surface_, ipc::PanelOverlay::editEntry, "entry-7", OpenReason::menu);
    EXPECT_EQ(heard(1), json::array({event("panel://open-overlay", R"({"kind":"editEntry","entryId":"entry-7"})")}));
    EXPECT_TRUE(shown());
}

// The panel's web process ends and the page loads again: the new page listens only once it made
// its own ready call, so a request meanwhile, also one before the new page loaded, waits for that
// call as on the first load.
TEST_F(PanelWindowTest, AfterThePanelPageLoadsAgainOverlaysWaitForItsNextReadyCall) {
    // Loads of the panel's own page (the window's first blank page finishes loading without a commit).
    int commits = 0;
    int loads = 0;
    app_->on_window_event([this, &commits, &loads](webview::Window& window, webview::WindowEvent& e) {
        if (window.label() != kPanelWindowLabel) return;
        if (e.kind == webview::WindowEvent::Kind::PageCommitted) ++commits;
        if (e.kind == webview::WindowEvent::Kind::PageLoaded && commits > 0) ++loads;
        // The display's focus changes are not part of this case.
        if (e.kind != webview::WindowEvent::Kind::Focused && e.kind != webview::WindowEvent::Kind::Blurred) {
            on_window_event(*surface_, window, e);
        }
    });
    panel::dispatch(*surface_, panel_input::Ensure{OpenReason::menu});
    const json announced = event("panel://shown", R"({"openId":1,"reason":"menu","mode":"popover","foreground":null})");
    EXPECT_EQ(heard(1), json::array({announced}));
    ASSERT_TRUE(pump([&] { return loads > 0; }));
    panel::on_ready(*surface_);
    forget_heard();

    const int before = loads;
    bool gone = false;
    g_signal_connect_after(panel()->web_view(), "web-process-terminated",
                           G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer flag) {
                               *static_cast<bool*>(flag) = true;
                           }),
                           &gone);
    webkit_web_view_terminate_web_process(panel()->web_view());
    ASSERT_TRUE(pump([&] { return gone; }));
    g_signal_handlers_disconnect_by_data(panel()->web_view(), &gone);
    // Asked for while no page is there, then once the new page loaded.
    const ipc::PanelOverlayRequest meanwhile{ipc::PanelOverlay::editEntry, "entry-7"};
    EXPECT_TRUE(surface_->queue_overlay_unless_ready(meanwhile)) << "the page went with its process";
    ASSERT_TRUE(pump([&] { return loads > before; }));
    forget_heard();
    const ipc::PanelOverlayRequest request{ipc::PanelOverlay::manualEntry, std::nullopt};
    EXPECT_TRUE(surface_->queue_overlay_unless_ready(request)) << "the new page is not listening yet";
    EXPECT_EQ(heard(0), json::array());

    panel::on_ready(*surface_);
    EXPECT_EQ(heard(3), json::array({announced, event("panel://open-overlay", R"({"kind":"editEntry","entryId":"entry-7"})"),
                                     event("panel://open-overlay", R"({"kind":"manualEntry","entryId":null})")}));
}

TEST_F(PanelWindowTest, ThePagesHideGoesThroughTheCloseHintForCloseAndStraightOtherwise) {
    struct Case {
        PanelHideReason reason;
        const char* hidden;
    };
    const Case cases[] = {
        {PanelHideReason::close, R"({"openId":1,"reason":"close"})"},
        {PanelHideReason::esc, R"({"openId":2,"reason":"esc"})"},
        {PanelHideReason::openSettings, R"({"openId":3,"reason":"openSettings"})"},
    };
    for (const Case& c : cases) {
        panel::dispatch(*surface_, panel_input::Ensure{OpenReason::menu});
        heard(1);
        forget_heard();
        panel::hide_requested(*surface_, c.reason);
        EXPECT_EQ(heard(1), json::array({event("panel://hidden", c.hidden)})) << c.hidden;
        EXPECT_FALSE(shown());
        forget_heard();
    }
    // A close of the hidden panel announces nothing.
    panel::hide_requested(*surface_, PanelHideReason::close);
    EXPECT_EQ(heard(0), json::array());
}

// The blur check runs 100 ms after the panel lost the focus: a window of the application that
// took the focus meanwhile keeps the panel up; without one the popover hides.
TEST_F(PanelWindowTest, TheBlurCheckKeepsThePanelWhenAnotherWindowOfTheApplicationTookTheFocus) {
    webview::WindowOptions main;
    main.label = "main";
    main.visible = false;
    ASSERT_TRUE(app_->create_window(main));
    panel::dispatch(*surface_, panel_input::TrayUp{});
    heard(1);
    forget_heard();

    panel_focused_then_blurred();
    window_event("main", webview::WindowEvent::Kind::Focused);
    pump([] { return false; }, 400ms);
    EXPECT_TRUE(shown());
    EXPECT_EQ(heard(0), json::array());

    panel_focused_then_blurred();
    EXPECT_EQ(heard(1), json::array({event("panel://hidden", R"({"openId":1,"reason":"blur"})")}));
    EXPECT_FALSE(shown());
    forget_heard();

    // Another window of the application that loses the focus meanwhile keeps nothing up.
    panel::dispatch(*surface_, panel_input::Ensure{OpenReason::menu});
    heard(1);
    forget_heard();
    panel_focused_then_blurred();
    window_event("main", webview::WindowEvent::Kind::Blurred);
    EXPECT_EQ(heard(1), json::array({event("panel://hidden", R"({"openId":2,"reason":"blur"})")}));
    EXPECT_FALSE(shown());
}

// The engine's menu of a field (right click: cut, copy, paste) takes the keyboard from the panel
// while it is up: the blur it brings keeps the panel, as a dialog's does, so the menu's Paste has
// a field to paste into; once the menu is gone a blur hides the panel again.
TEST_F(PanelWindowTest, TheEnginesMenuOfAFieldKeepsThePanelUpWhileItIsOpen) {
    panel::dispatch(*surface_, panel_input::TrayUp{});
    heard(1);
    forget_heard();

    window_event("panel", webview::WindowEvent::Kind::Focused);
    window_event("panel", webview::WindowEvent::Kind::ContextMenuShown);
    window_event("panel", webview::WindowEvent::Kind::Blurred);
    pump([] { return false; }, 400ms);
    EXPECT_TRUE(shown());
    EXPECT_EQ(heard(0), json::array());

    window_event("panel", webview::WindowEvent::Kind::ContextMenuDismissed);
    panel_focused_then_blurred();
    EXPECT_EQ(heard(1), json::array({event("panel://hidden", R"({"openId":1,"reason":"blur"})")}));
    EXPECT_FALSE(shown());
}

// Closing the panel, the mini timer or the nudge window keeps the window: the panel hides and the
// nudge hears of it; the application's other windows close as asked.
TEST_F(PanelWindowTest, AClosedPanelMiniTimerOrNudgeWindowIsKeptWhileOtherWindowsClose) {
    for (const char* label : {"main", "mini", "nudge"}) {
        webview::WindowOptions options;
        options.label = label;
        options.visible = false;
        ASSERT_TRUE(app_->create_window(options)) << label;
    }
    int nudge_closes = 0;
    SurfacePeers peers = surface_->peers();
    peers.nudge.on_close_requested = [&nudge_closes] { ++nudge_closes; };
    surface_->set_peers(std::move(peers));
    panel::dispatch(*surface_, panel_input::Ensure{OpenReason::menu});
    heard(1);
    ASSERT_TRUE(shown());

    struct Case {
        const char* label;
        bool kept;
    };
    const Case cases[] = {{"panel", true}, {"mini", true}, {"nudge", true}, {"main", false}};
    for (const Case& c : cases) {
        webview::WindowEvent e{webview::WindowEvent::Kind::CloseRequested};
        on_window_event(*surface_, *app_->window(c.label), e);
        EXPECT_EQ(e.prevent_close, c.kept) << c.label;
    }
    EXPECT_FALSE(shown());
    EXPECT_EQ(nudge_closes, 1);
}

// The page's modal calls each count once, whatever delta they carry: the count follows the
// page's open dialogs, so one closing call after an opening one lets the panel hide again.
TEST_F(PanelWindowTest, ThePagesModalCallsCountOnceEachWhateverTheirDelta) {
    register_panel_commands(*app_);
    struct Step {
        int delta;
        std::int32_t count;
    };
    for (const Step step : {Step{3, 1}, Step{0, 1}, Step{-1, 0}, Step{-5, 0}, Step{2, 1}, Step{-2147483647, 0}}) {
        EXPECT_EQ(page_modal(step.delta), step.count) << step.delta;
    }
}

// The panel's web process ends while a question of the page is open: the page that loads
// again never closes that question, so its modal call goes with it; a native dialog's stays.
TEST_F(PanelWindowTest, APageThatLoadsAgainTakesBackTheModalCallsOfThePageBefore) {
    register_panel_commands(*app_);
    const auto process_surface = Surface::get_or_init(*app_);
    follow_pages(process_surface);
    ASSERT_TRUE(show_page());

    page_modal(+1);
    page_modal(+1);
    page_modal(-1);
    panel::dispatch(*process_surface, panel_input::Modal{+1});
    ASSERT_EQ(process_modal_count(), 2);

    ASSERT_TRUE(reload_page());
    EXPECT_EQ(process_modal_count(), 1) << "the native dialog is still open";

    page_modal(+1);
    EXPECT_EQ(page_modal(-1), 1);
}

// The panel's web process ends while the user composes text or drags in the page: the page that
// loads again never ends that composition or drag, so it no longer keeps the popover up when the
// panel loses the focus.
TEST_F(PanelWindowTest, APageThatLoadsAgainEndsTheCompositionAndTheDragOfThePageBefore) {
    register_panel_commands(*app_);
    const auto process_surface = Surface::get_or_init(*app_);
    follow_pages(process_surface);
    ASSERT_TRUE(show_page());
    // The process's panel as a shown popover without dialogs; its steps are taken, not carried out.
    (void)process_surface->step_panel(panel_input::SetPolicy{PanelPresentation::popover});
    (void)process_surface->step_panel(panel_input::Modal{-process_modal_count()});
    (void)process_surface->step_panel(panel_input::Ensure{OpenReason::menu});
    const auto holds = [&] {
        return process_surface->with_panel([](const PanelMachine& m) { return std::pair(m.hold_ime(), m.hold_drag()); });
    };

    for (const char* reason : {"ime", "drag"}) {
        ASSERT_TRUE(page_call("panel_set_hold", json{{"reason", reason}, {"active", true}})) << reason;
    }
    ASSERT_EQ(holds(), std::pair(true, true));

    ASSERT_TRUE(reload_page());
    EXPECT_EQ(holds(), std::pair(false, false));

    (void)process_surface->step_panel(panel_input::Focus{true});
    const PanelEffects lost = process_surface->step_panel(panel_input::Focus{false});
    ASSERT_EQ(lost.size(), 1u) << "the focus loss schedules the blur check";
    EXPECT_TRUE(std::holds_alternative<panel_effect::ScheduleBlurCheck>(lost[0]));
}

// A change to the window presentation while the popover is up: the window leaves the taskbar
// and pager hints of the popover, and the next show centres it on the work area.
TEST_F(PanelWindowTest, AWindowModeSettingTurnsThePopoverIntoAnOrdinaryWindow) {
    panel::dispatch(*surface_, panel_input::TrayUp{});
    heard(1);
    rerud::base::log::Capture capture;
    ipc::AppSnapshot next;
    next.settings.panel_mode = core::settings::PanelModeSetting::window;
    apply_snapshot(*surface_, std::make_shared<const ipc::AppSnapshot>(std::move(next)));
    EXPECT_TRUE(surface_->is_window());
    const auto lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "info rure_app::surface: panel behaviour: Popover \u2192 Window"),
              lines.end());
    GtkWindow* gtk = GTK_WINDOW(panel()->gtk_window());
    EXPECT_TRUE(pump([&] { return !gtk_window_get_skip_taskbar_hint(gtk); }));
    EXPECT_FALSE(gtk_window_get_skip_pager_hint(gtk));

    // The window presentation never hides on a focus loss.
    panel_focused_then_blurred();
    pump([] { return false; }, 300ms);
    EXPECT_TRUE(shown());

    forget_heard();
    panel::dispatch(*surface_, panel_input::Esc{});
    heard(1);
    EXPECT_FALSE(surface_->with_panel_window([](PanelWindowState& s) { return s.placed; }));
    panel::dispatch(*surface_, panel_input::Ensure{OpenReason::menu});
    EXPECT_EQ(heard(2).back(),
              event("panel://shown", R"({"openId":2,"reason":"menu","mode":"window","foreground":null})"));
    EXPECT_TRUE(surface_->with_panel_window([](PanelWindowState& s) { return s.placed; }));
}

// The page reports its content height on every change; the window follows down as well as up
// (a window GTK keeps not resizable takes its web view's old viewport and never shrinks), in
// both presentations.
TEST_F(PanelWindowTest, TheWindowTakesEachReportedHeightSmallerAsWellAsLarger) {
    for (const char* tool : {"xwininfo", "xprop"}) {
        if (std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    panel::dispatch(*surface_, panel_input::TrayUp{});
    heard(1);
    ASSERT_NE(panel(), nullptr);
    // The window manager cannot resize it: its smallest and its largest size are the one it has.
    EXPECT_TRUE(pump([&] { return size_hints() == "minimum size: 380 by 600; maximum size: 380 by 600; "; }))
        << size_hints();
    ASSERT_TRUE(testing::load_transparent_page(panel()->web_view())) << testing::page_title(panel()->web_view());
    for (const int height : {700, 300, 520, 240}) {
        const auto [width, held] = report_and_settle(height);
        EXPECT_NEAR(width, 380, 1) << "popover, reported " << height;
        EXPECT_NEAR(held, height, 1) << "popover, reported " << height;
    }
    EXPECT_EQ(size_hints(), "minimum size: 380 by 240; maximum size: 380 by 240; ");

    ipc::AppSnapshot next;
    next.settings.panel_mode = core::settings::PanelModeSetting::window;
    apply_snapshot(*surface_, std::make_shared<const ipc::AppSnapshot>(std::move(next)));
    panel::dispatch(*surface_, panel_input::Ensure{OpenReason::menu});
    ASSERT_TRUE(pump([&] { return surface_->is_window() && panel()->is_visible(); }));
    for (const int height : {640, 260}) {
        const auto [width, held] = report_and_settle(height);
        EXPECT_NEAR(width, 380, 1) << "window, reported " << height;
        EXPECT_NEAR(held, height, 1) << "window, reported " << height;
    }
}


// A desktop text scale of 1.5 (Xft.dpi 144, the toolkit's "gtk-xft-dpi") zooms the panel's page by
// 1.5: the window stays 380 wide and is as tall as the page's reported height in its larger pixels,
// so the page's content shows whole; a scale changed while the panel is shown resizes it without
// a new report, the page's CSS height being the same.
TEST_F(PanelWindowTest, UnderATextScaleTheWindowIsAsTallAsThePagesHeightInItsZoomedPixels) {
    if (std::system("command -v xwininfo >/dev/null") != 0) GTEST_SKIP() << "xwininfo is not installed";
    GtkSettings* settings = gtk_settings_get_default();
    gint dpi_before = 0;
    g_object_get(settings, "gtk-xft-dpi", &dpi_before, nullptr);
    const auto dpi = [settings](int value) { g_object_set(settings, "gtk-xft-dpi", value * 1024, nullptr); };
    app_->on_window_event([this](webview::Window& window, webview::WindowEvent& e) {
        if (e.kind == webview::WindowEvent::Kind::PageZoomChanged) on_window_event(*surface_, window, e);
    });
    panel::dispatch(*surface_, panel_input::TrayUp{});
    heard(1);
    ASSERT_NE(panel(), nullptr);
    ASSERT_TRUE(testing::load_transparent_page(panel()->web_view())) << testing::page_title(panel()->web_view());
    dpi(144);
    ASSERT_TRUE(pump([&] { return std::abs(panel()->page_zoom() - 1.5) < 0.01; })) << panel()->page_zoom();
    for (const int height : {400, 260}) {
        const auto [width, held] = report_and_settle(height, 1.5);
        EXPECT_NEAR(width, 380, 1) << "reported " << height;
        EXPECT_NEAR(held, height * 1.5, 1) << "reported " << height;
        EXPECT_TRUE(testing::page_sees(panel()->web_view(), 253, height)) << testing::page_title(panel()->web_view());
    }
    dpi(96);
    const auto [width, held] = settle_at(260, 1);
    EXPECT_NEAR(width, 380, 1);
    EXPECT_NEAR(held, 260, 1) << "back at 96 dpi without a new report";
    g_object_set(settings, "gtk-xft-dpi", dpi_before, nullptr);
}

// The window system reports a window's moves in logical pixels; the mini timer places itself in
// physical ones, so a move reaches it multiplied by the window's scale, the echo of its own
// placement at scale 2 among them.
TEST_F(PanelWindowTest, MovesOfTheMiniTimerReachItInPhysicalPixels) {
    webview::WindowOptions mini;
    mini.label = "mini";
    mini.visible = false;
    ASSERT_TRUE(app_->create_window(mini));
    std::vector<std::pair<double, double>> learned;
    SurfacePeers peers = surface_->peers();
    peers.mini.learn_wm_origin_offset = [&learned](double x, double y) { learned.emplace_back(x, y); };
    surface_->set_peers(std::move(peers));

    struct Case {
        int x, y, scale;
        std::pair<double, double> physical;
    };
    const Case cases[] = {
        {100, 50, 1, {100, 50}},
        {1700, 1010, 2, {3400, 2020}},
        {-640, -20, 2, {-1280, -40}},
        {30, 40, 0, {30, 40}},
    };
    for (const Case& c : cases) {
        webview::WindowEvent e{webview::WindowEvent::Kind::Moved, c.x, c.y, 120, 32, c.scale};
        on_window_event(*surface_, *app_->window("mini"), e);
        ASSERT_FALSE(learned.empty());
        EXPECT_EQ(learned.back(), c.physical) << c.x << "," << c.y << " at scale " << c.scale;
    }
    EXPECT_EQ(learned.size(), std::size(cases));
}

// A new scale factor of the mini timer's monitor places the mini timer anew; one of the panel's
// does not.
TEST_F(PanelWindowTest, AScaleChangeOfTheMiniTimerReplacesIt) {
    webview::WindowOptions mini;
    mini.label = "mini";
    mini.visible = false;
    ASSERT_TRUE(app_->create_window(mini));
    panel::dispatch(*surface_, panel_input::Ensure{OpenReason::menu});
    heard(1);
    int replaced = 0;
    SurfacePeers peers = surface_->peers();
    peers.mini.spawn_replace = [&replaced] { ++replaced; };
    surface_->set_peers(std::move(peers));

    webview::WindowEvent panel_scale{webview::WindowEvent::Kind::ScaleFactorChanged};
    on_window_event(*surface_, *panel(), panel_scale);
    EXPECT_EQ(replaced, 0);
    webview::WindowEvent mini_scale{webview::WindowEvent::Kind::ScaleFactorChanged};
    on_window_event(*surface_, *app_->window("mini"), mini_scale);
    EXPECT_EQ(replaced, 1);
}

}  // namespace
}  // namespace rure::app::surface
