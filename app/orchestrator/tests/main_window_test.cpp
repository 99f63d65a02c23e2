// The main window in a real application under the test's display, over the stand-in web UI.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <rerud/base/log.hpp>

#include "rure/app/orchestrator/window.hpp"
#include "rure/webview/testing/test_assets.hpp"

namespace {

namespace windows = rure::app::orchestrator::windows;
using rure::app::ipc::MainNavigation;
using rure::app::ipc::MainPage;
using rure::webview::Json;

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        rure::webview::AppConfig config;
        config.identifier = "app.ziduve.rure.test";
        config.assets = &rure::webview::testing::test_assets();
        // What the page calls when it sends what it still owes.
        config.access.allow("owed", "main");
        // The stand-in page of a main window that tells what it hears.
        for (const char* command : {"painted", "heard", "plugin:event|listen"}) config.access.allow(command, "main");
        auto created = rure::webview::Application::create(std::move(config));
        if (!created) GTEST_SKIP() << created.error();
        app_ = std::move(*created);
    }
    // Runs `step` on the main loop, then the loop for a moment so that events arrive.
    void on_loop(std::function<void()> step) {
        app_->post(std::move(step));
        g_timeout_add(
            300, [](gpointer app) -> gboolean {
                static_cast<rure::webview::Application*>(app)->quit(0);
                return G_SOURCE_REMOVE;
            },
            app_.get());
        app_->run();
    }
    // Runs the main loop until `done` holds (looked at every 20 ms) or `limit` has passed; whether
    // it held.
    bool run_until(std::function<bool()> done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        struct Wait {
            rure::webview::Application* app;
            std::function<bool()> done;
        } wait{app_.get(), std::move(done)};
        const guint look = g_timeout_add(
            20, [](gpointer data) -> gboolean {
                auto* w = static_cast<Wait*>(data);
                if (w->done()) w->app->quit(0);
                return G_SOURCE_CONTINUE;
            },
            &wait);
        const guint end = g_timeout_add(
            static_cast<guint>(limit.count()), [](gpointer app) -> gboolean {
                static_cast<rure::webview::Application*>(app)->quit(0);
                return G_SOURCE_REMOVE;
            },
            app_.get());
        if (!wait.done()) app_->run();
        g_source_remove(look);
        if (GSource* source = g_main_context_find_source_by_id(nullptr, end)) g_source_destroy(source);
        return wait.done();
    }
    // Opens the main window and gives its page `owes` as what it must still send before it goes.
    void open_with_page_work(const std::string& owes) {
        on_loop([&] {
            ASSERT_TRUE(windows::open_main_window(*app_, rure::core::settings::Appearance::light, MainNavigation{},
                                                  nullptr, {}));
        });
        ASSERT_NE(app_->window("main"), nullptr);
        const std::string arm = "if (!location.href.includes('page=heute') || document.readyState !== 'complete') "
                                "throw new Error('not loaded'); globalThis.__RURE_BEFORE_QUIT__ = " +
                                owes + ";";
        // Asked again until the page is there; an answer after the wait ended finds its state.
        struct Arming {
            bool asked = false;
            bool armed = false;
        };
        const auto arming = std::make_shared<Arming>();
        ASSERT_TRUE(run_until([&] {
            if (!arming->asked && !arming->armed) {
                arming->asked = true;
                app_->window("main")->run_async(arm, [arming](bool finished) {
                    arming->armed = finished;
                    arming->asked = false;
                });
            }
            return arming->armed;
        })) << "the page did not load";
    }
    std::unique_ptr<rure::webview::Application> app_;
};

TEST_F(MainWindowTest, OpensOnceThenNavigatesAndClosesOnlyWhenNothingIsUnsaved) {
    std::vector<rure::app::ipc::PanelHideReason> hidden;
    windows::WindowHooks hooks;
    hooks.hide_panel = [&](rure::app::ipc::PanelHideReason reason) { hidden.push_back(reason); };
    std::vector<Json> navigations;
    int close_requests = 0;
    app_->listen("main://navigate", [&](const std::string&, const Json& payload) { navigations.push_back(payload); });
    app_->listen("main://close-requested", [&](const std::string&, const Json&) { ++close_requests; });

    on_loop([&] {
        ASSERT_TRUE(windows::open_main_window(*app_, rure::core::settings::Appearance::light, MainNavigation{}, nullptr,
                                              hooks));
        ASSERT_TRUE(windows::open_main_window(*app_, rure::core::settings::Appearance::light,
                                              MainNavigation{MainPage::kunden, std::nullopt, "client-1"}, nullptr,
                                              hooks));
    });
    ASSERT_NE(app_->window("main"), nullptr);
    EXPECT_NE(app_->window("main")->current_url().find("index.html?page=heute"), std::string::npos);
    ASSERT_EQ(navigations.size(), 1u);
    EXPECT_EQ(navigations[0], (Json{{"page", "kunden"}, {"pane", nullptr}, {"section", "client-1"}}));
    EXPECT_EQ(hidden.size(), 2u);
    EXPECT_EQ(windows::dialog_parent(*app_, true), app_->window("main"));  // no panel

    windows::set_unsaved_changes("main", true);
    on_loop([&] { windows::request_main_close(*app_, false, hooks); });
    EXPECT_EQ(close_requests, 1);
    EXPECT_NE(app_->window("main"), nullptr);
    on_loop([&] { windows::request_main_close(*app_, true, hooks); });
    // The window goes once its page has answered, which a busy machine may take longer for.
    EXPECT_TRUE(run_until([&] { return app_->window("main") == nullptr; })) << "the main window stayed";
    EXPECT_FALSE(windows::has_unsaved_changes("main"));
    EXPECT_EQ(windows::dialog_parent(*app_, false), nullptr);
}

// The panel makes way with the reason of the requested page; the new window is placed as new and
// the open one as open (a second start must not move it back to its saved place), and a placement
// that fails is logged while the request still counts as done.
TEST_F(MainWindowTest, EachOpeningHidesThePanelForItsPageAndPlacesTheWindowAsNewOrOpen) {
    std::vector<rure::app::ipc::PanelHideReason> hidden;
    std::vector<bool> placed_as_new;
    windows::WindowHooks hooks;
    hooks.hide_panel = [&](rure::app::ipc::PanelHideReason reason) { hidden.push_back(reason); };
    hooks.place_and_front = [&](rure::webview::Window& window, rure::webview::Window*,
                                bool is_new) -> rerud::base::expected<void, std::string> {
        placed_as_new.push_back(is_new);
        window.show();
        if (is_new) return rerud::base::unexpected(std::string("no monitor"));
        return {};
    };
    rerud::base::log::Capture log;
    on_loop([&] {
        EXPECT_TRUE(windows::open_main_window(*app_, rure::core::settings::Appearance::light,
                                              MainNavigation{MainPage::berichte, std::nullopt, std::nullopt}, nullptr,
                                              hooks));
        EXPECT_TRUE(windows::open_main_window(*app_, rure::core::settings::Appearance::light,
                                              MainNavigation{MainPage::einstellungen, std::nullopt, std::nullopt},
                                              nullptr, hooks));
    });
    EXPECT_EQ(hidden, (std::vector<rure::app::ipc::PanelHideReason>{rure::app::ipc::PanelHideReason::openReports,
                                                                    rure::app::ipc::PanelHideReason::openSettings}));
    EXPECT_EQ(placed_as_new, (std::vector<bool>{true, false}));
    ASSERT_NE(app_->window("main"), nullptr);
    EXPECT_TRUE(app_->window("main")->is_visible());
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "warning rure_app::orchestrator::windows: main window not shown: no monitor"),
              1);
}

// A window that goes however it went takes its unsaved-changes flag with it, so that the next
// window of that label closes without asking its page.
TEST_F(MainWindowTest, AWindowThatGoesTakesItsUnsavedChangesFlagWithIt) {
    app_->on_window_event([](rure::webview::Window& window, rure::webview::WindowEvent& event) {
        windows::on_window_event(window, event);
    });
    for (const char* label : {"main", "panel"}) {
        SCOPED_TRACE(label);
        rure::webview::WindowOptions options;
        options.label = label;
        options.url = "index.html";
        ASSERT_TRUE(app_->create_window(options).has_value());
        windows::set_unsaved_changes(label, true);
        on_loop([&] { app_->window(label)->destroy(); });
        EXPECT_EQ(app_->window(label), nullptr);
        EXPECT_FALSE(windows::has_unsaved_changes(label));
        windows::set_unsaved_changes(label, false);  // a failure above leaves later tests clean
    }
}

// The close button of a main window with unsaved changes asks the page and leaves the window;
// once nothing is unsaved the same button closes it.
TEST_F(MainWindowTest, TheCloseButtonAsksThePageWhileChangesAreUnsaved) {
    app_->on_window_event([](rure::webview::Window& window, rure::webview::WindowEvent& event) {
        windows::on_window_event(window, event);
    });
    int close_requests = 0;
    app_->listen("main://close-requested", [&](const std::string&, const Json&) { ++close_requests; });
    on_loop([&] {
        ASSERT_TRUE(windows::open_main_window(*app_, rure::core::settings::Appearance::light, MainNavigation{}, nullptr,
                                              {}));
    });
    ASSERT_NE(app_->window("main"), nullptr);
    windows::set_unsaved_changes("main", true);
    on_loop([&] { app_->window("main")->close(); });
    EXPECT_EQ(close_requests, 1);
    ASSERT_NE(app_->window("main"), nullptr) << "the window went with its unsaved changes";
    EXPECT_TRUE(app_->window("main")->is_visible());

    windows::set_unsaved_changes("main", false);
    on_loop([&] { app_->window("main")->close(); });
    EXPECT_TRUE(run_until([&] { return app_->window("main") == nullptr; })) << "the main window stayed";
    EXPECT_EQ(close_requests, 1);
}

// A native dialog goes over the window the user works in: the focused one of main window and
// panel, else the visible main window, else the visible panel; asked to prefer the panel, over a
// visible panel.
TEST_F(MainWindowTest, TheDialogParentIsTheFocusedWindowThenTheMainWindowThenThePanel) {
    for (const char* label : {"main", "panel", "nudge"}) {
        rure::webview::WindowOptions options;
        options.label = label;
        options.url = "index.html";
        ASSERT_TRUE(app_->create_window(options).has_value()) << label;
    }
    rure::webview::Window* main = app_->window("main");
    rure::webview::Window* panel = app_->window("panel");
    rure::webview::Window* other = app_->window("nudge");
    const auto focus = [&](rure::webview::Window* window) {
        on_loop([window] { window->focus(); });
        return run_until([window] { return window->is_focused(); }, std::chrono::seconds(5));
    };
    if (!focus(main)) GTEST_SKIP() << "the display gives no window the focus";
    EXPECT_EQ(windows::dialog_parent(*app_, false), main);
    EXPECT_EQ(windows::dialog_parent(*app_, true), panel);

    ASSERT_TRUE(focus(panel));
    ASSERT_FALSE(main->is_focused());
    EXPECT_EQ(windows::dialog_parent(*app_, false), panel) << "the focused panel before the visible main window";

    ASSERT_TRUE(focus(other));
    ASSERT_FALSE(main->is_focused() || panel->is_focused());
    EXPECT_EQ(windows::dialog_parent(*app_, false), main) << "neither focused: the main window before the panel";

    on_loop([&] { main->hide(); });
    EXPECT_EQ(windows::dialog_parent(*app_, false), panel) << "only the panel shows";
    on_loop([&] { panel->hide(); });
    EXPECT_EQ(windows::dialog_parent(*app_, true), nullptr) << "a hidden panel is no parent";
    EXPECT_EQ(windows::dialog_parent(*app_, false), nullptr);
}

// A desktop that prefers the dark theme: the application takes that choice at its creation.
class MainWindowOnADarkDesktopTest : public MainWindowTest {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display";
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
        MainWindowTest::SetUp();
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        if (GtkSettings* settings = gtk_settings_get_default()) {
            g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
        }
    }
};

// The window theme follows the appearance: light and dark are fixed, system gives back the
// desktop's own choice.
TEST_F(MainWindowOnADarkDesktopTest, TheThemeFollowsTheAppearance) {
    const auto prefers_dark = [] {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark == TRUE;
    };
    using rure::core::settings::Appearance;
    const std::pair<Appearance, bool> cases[] = {
        {Appearance::light, false}, {Appearance::system, true}, {Appearance::dark, true},
        {Appearance::light, false}, {Appearance::dark, true},   {Appearance::system, true},
    };
    for (const auto& [appearance, dark] : cases) {
        windows::apply_window_theme(*app_, appearance);
        EXPECT_EQ(prefers_dark(), dark) << static_cast<int>(appearance);
    }
}

// A light or dark main window's document carries its theme before its page's scripts run, so
// the style sheet (dark until the page's shell sets the theme) never paints a light window dark;
// under the system's appearance the page chooses by itself.
TEST_F(MainWindowTest, AFixedThemeIsOnTheDocumentBeforeItsPageRuns) {
    std::optional<Json> heard;
    app_->add_command("heard", rure::webview::CommandThread::Main, [&](rure::webview::Invocation inv) {
        heard = inv.arg("payload");
        inv.resolve();
    });
    app_->on_window_event([](rure::webview::Window& window, rure::webview::WindowEvent& event) {
        if (window.label() != "main" || event.kind != rure::webview::WindowEvent::Kind::PageLoaded) return;
        window.evaluate(
            "window.__RURE_IPC__.invoke('heard', { payload: document.documentElement.dataset.theme ?? null })");
    });
    using rure::core::settings::Appearance;
    const std::pair<Appearance, Json> cases[] = {
        {Appearance::light, Json("light")},
        {Appearance::dark, Json("dark")},
        {Appearance::system, Json(nullptr)},
    };
    for (const auto& [appearance, theme] : cases) {
        heard.reset();
        app_->post([&, appearance = appearance] {
            EXPECT_TRUE(windows::open_main_window(*app_, appearance, MainNavigation{}, nullptr, windows::WindowHooks{}));
        });
        ASSERT_TRUE(run_until([&] { return heard.has_value(); })) << static_cast<int>(appearance);
        EXPECT_EQ(*heard, theme) << static_cast<int>(appearance);
        app_->window("main")->close();
        ASSERT_TRUE(run_until([&] { return app_->window("main") == nullptr; })) << static_cast<int>(appearance);
    }
}

// A delete whose undo the page still offers is sent before the window goes, whether it is closed
// from the web UI or with the window's close button.
TEST_F(MainWindowTest, AClosedWindowGoesOnceItsPageHasSentWhatItStillOwes) {
    app_->on_window_event([](rure::webview::Window& window, rure::webview::WindowEvent& event) {
        windows::on_window_event(window, event);
    });
    int owed = 0;
    bool shown_when_owed = true;
    app_->add_command("owed", rure::webview::CommandThread::Main, [&](rure::webview::Invocation inv) {
        ++owed;
        rure::webview::Window* main = app_->window("main");
        shown_when_owed = main == nullptr || main->is_visible();
        inv.resolve();
    });
    const std::pair<const char*, std::function<void()>> closes[] = {
        {"request", [&] { windows::request_main_close(*app_, false, {}); }},
        {"close button", [&] { app_->window("main")->close(); }},
    };
    for (const auto& [how, close] : closes) {
        SCOPED_TRACE(how);
        owed = 0;
        shown_when_owed = true;
        open_with_page_work("async () => { await window.__RURE_IPC__.invoke('owed', {}); }");
        rerud::base::log::Capture capture;
        app_->post(close);
        EXPECT_TRUE(run_until([&] { return app_->window("main") == nullptr; })) << "the window stayed";
        EXPECT_EQ(owed, 1);
        EXPECT_FALSE(shown_when_owed);
        // The window went on the page's answer: the wait, had it ended first, says so before it
        // destroys the window.
        for (const std::string& line : capture.lines()) {
            EXPECT_EQ(line.find("did not finish in time"), std::string::npos) << line;
        }
    }
}

// A page that never finishes keeps its closed window only for the wait; opened again meanwhile,
// the window stays.
TEST_F(MainWindowTest, AClosedWindowWaitsForItsPageOnlySoLongAndStaysWhenOpenedAgain) {
    open_with_page_work("() => new Promise(() => {})");
    rure::webview::Window* main = app_->window("main");
    on_loop([&] {
        windows::request_main_close(*app_, true, {});
        EXPECT_FALSE(main->is_visible());
        ASSERT_TRUE(windows::open_main_window(*app_, rure::core::settings::Appearance::light, MainNavigation{}, nullptr,
                                              {}));
    });
    EXPECT_FALSE(run_until([&] { return app_->window("main") == nullptr; },
                           windows::kClosePageWorkWait + std::chrono::milliseconds(500)))
        << "the window opened again went with the earlier close";
    EXPECT_TRUE(main->is_visible());

    on_loop([&] { windows::request_main_close(*app_, true, {}); });
    EXPECT_TRUE(run_until([&] { return app_->window("main") == nullptr; })) << "the window waits for its page still";
}

// A quit begun while a closed window waits for its page runs the page's work there itself: the
// close's wait leaves the window to the quit.
TEST_F(MainWindowTest, AClosedWindowStaysForAQuitBegunWhileItWaits) {
    open_with_page_work("() => new Promise(() => {})");
    on_loop([&] {
        windows::request_main_close(*app_, true, {});
        app_->begin_quit();
    });
    EXPECT_FALSE(run_until([&] { return app_->window("main") == nullptr; },
                           windows::kClosePageWorkWait + std::chrono::milliseconds(500)))
        << "the close's wait destroyed the window the quit works in";
}

// A main window whose page is still loading (the web UI listens for navigations only once its
// first snapshot is there and its view is up) is asked to show another page: the page hears that
// navigation once it listens, and nothing more.
TEST_F(MainWindowTest, APageStillLoadingHearsTheNavigationOnceItListens) {
    std::vector<Json> heard;
    app_->add_command("painted", rure::webview::CommandThread::Main, [](rure::webview::Invocation inv) { inv.resolve(); });
    app_->add_command("heard", rure::webview::CommandThread::Main, [&](rure::webview::Invocation inv) {
        heard.push_back(inv.arg("payload"));
        inv.resolve();
    });
    // The page subscribes a while after it loaded, then says once it has heard everything so far.
    rure::webview::WindowOptions page;
    page.label = "main";
    page.url = "index.html?mode=paint";
    page.init_script = R"js(
      window.addEventListener('load', () => setTimeout(async () => {
        const ipc = window.__RURE_IPC__;
        const handler = ipc.transformCallback((e) => ipc.invoke('heard', { payload: e.payload }));
        await ipc.invoke('plugin:event|listen', { event: 'main://navigate', target: { kind: 'Any' }, handler });
        setTimeout(() => ipc.invoke('heard', { payload: 'settled' }), 300);
      }, 300));
    )js";
    ASSERT_TRUE(app_->create_window(page).has_value());
    app_->post([&] {
        ASSERT_TRUE(windows::open_main_window(*app_, rure::core::settings::Appearance::light,
                                              MainNavigation{MainPage::einstellungen, rure::app::ipc::SettingsTab::backup,
                                                             std::nullopt},
                                              nullptr, windows::WindowHooks{}));
    });
    // Runs the loop until the page has settled, 20 s at most.
    struct Wait {
        rure::webview::Application* app;
        const std::vector<Json>* heard;
        int turns_left = 1000;
        bool settled = false;
    } wait{app_.get(), &heard};
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Wait*>(data);
            w->settled = !w->heard->empty() && w->heard->back() == Json("settled");
            if (!w->settled && --w->turns_left > 0) return G_SOURCE_CONTINUE;
            w->app->quit(0);
            return G_SOURCE_REMOVE;
        },
        &wait);
    app_->run();
    ASSERT_TRUE(wait.settled) << "the page did not settle in time";
    EXPECT_EQ(heard, (std::vector<Json>{Json{{"page", "einstellungen"}, {"pane", "backup"}, {"section", nullptr}},
                                        Json("settled")}));
}

}  // namespace
