// The main window in a real application under the test's display, over the stand-in web UI.
#include <cstdlib>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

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
    EXPECT_EQ(app_->window("main"), nullptr);
    EXPECT_FALSE(windows::has_unsaved_changes("main"));
    EXPECT_EQ(windows::dialog_parent(*app_, false), nullptr);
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
