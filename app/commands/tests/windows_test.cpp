// The window commands: which page, pane and section each opening asks for, the main window
// opened through the command from a real window, its close and the unsaved-changes flags,
// the quit, and the coordinates of a window move.
#include <atomic>
#include <cmath>
#include <limits>

#include <gtk/gtk.h>

#include <rure/app/commands/windows.hpp>
#include <rure/app/orchestrator/quit.hpp>
#include <rure/app/orchestrator/window.hpp>
#include <rure/app/surface/spawn.hpp>

#include "support.hpp"

namespace rure::app::commands {
namespace {

using ipc::MainNavigation;
using ipc::MainPage;
using ipc::SettingsTab;
using testing::Answer;
using testing::Json;

TEST(WindowNavigation, KeepsOnlyTheSectionsEachOpeningAllows) {
    const std::string token64(64, 'a');
    const std::string token65(65, 'a');
    struct Case {
        MainNavigation got;
        MainNavigation want;
    };
    const Case cases[] = {
        {main_window_navigation(std::nullopt, std::nullopt), {MainPage::heute, std::nullopt, std::nullopt}},
        {main_window_navigation(MainPage::berichte, "palette"), {MainPage::berichte, std::nullopt, "palette"}},
        {main_window_navigation(MainPage::berichte, "invoices"), {MainPage::berichte, std::nullopt, std::nullopt}},
        {main_window_navigation(std::nullopt, "palette"), {MainPage::heute, std::nullopt, "palette"}},
        {main_window_navigation(MainPage::kunden, "invoices"), {MainPage::kunden, std::nullopt, "invoices"}},
        {main_window_navigation(MainPage::kunden, token64), {MainPage::kunden, std::nullopt, token64}},
        {main_window_navigation(MainPage::kunden, token65), {MainPage::kunden, std::nullopt, std::nullopt}},
        {main_window_navigation(MainPage::kunden, "a b"), {MainPage::kunden, std::nullopt, std::nullopt}},
        {main_window_navigation(MainPage::kunden, "a.b"), {MainPage::kunden, std::nullopt, std::nullopt}},
        {main_window_navigation(MainPage::kunden, ""), {MainPage::kunden, std::nullopt, std::nullopt}},
        {main_window_navigation(MainPage::einstellungen, "backup"), {MainPage::einstellungen, std::nullopt, std::nullopt}},
        {settings_window_navigation(std::nullopt, std::nullopt), {MainPage::einstellungen, std::nullopt, std::nullopt}},
        {settings_window_navigation(SettingsTab::webhooks, "add-new_1"), {MainPage::einstellungen, SettingsTab::webhooks, "add-new_1"}},
        {settings_window_navigation(SettingsTab::backup, token65), {MainPage::einstellungen, SettingsTab::backup, std::nullopt}},
        {reports_window_navigation(), {MainPage::berichte, std::nullopt, std::nullopt}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(WindowNavigation, MovesToRoundedClampedCoordinates) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    const std::pair<double, std::int32_t> cases[] = {
        {10.5, 11}, {-3.5, -4}, {2.4999, 2}, {-0.4, 0}, {1e12, kMax}, {-1e12, kMin},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), kMax},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(window_coordinate(in), out) << in;
}

class WindowCommands : public testing::CommandApp {
protected:
    void configure(CommandHost& h) override {
        h.windows.hide_panel = [this](ipc::PanelHideReason reason) { hidden.push_back(reason); };
        h.quit = quit;
    }
    std::vector<ipc::PanelHideReason> hidden;
    std::shared_ptr<testing::CountingQuitHost> quit = std::make_shared<testing::CountingQuitHost>();
};

TEST_F(WindowCommands, OpeningWaitsForTheStateThenOpensTheMainWindowOnItsPage) {
    EXPECT_EQ(call("panel", "open_main_window", Json{{"page", "berichte"}}).value, Json("Rure is starting"));
    EXPECT_EQ(app->window("main"), nullptr);

    use_state();
    ASSERT_TRUE(state->change_settings([](core::settings::AppSettings& s) { s.appearance = core::settings::Appearance::dark; }));
    const Answer opened = call("panel", "open_main_window", Json{{"page", "berichte"}, {"section", "palette"}});
    EXPECT_TRUE(opened.ok) << opened.value.dump();
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_TRUE(dark) << "the new window follows the appearance setting";
    EXPECT_EQ(opened.value, nullptr);
    ASSERT_NE(app->window("main"), nullptr);
    EXPECT_NE(app->window("main")->current_url().find("page=berichte&section=palette"), std::string::npos)
        << app->window("main")->current_url();
    EXPECT_EQ(hidden, std::vector<ipc::PanelHideReason>{ipc::PanelHideReason::openReports});

    // The open window is told where to go.
    std::vector<Json> navigations;
    app->listen("main://navigate", [&](const std::string&, const Json& p) { navigations.push_back(p); });
    EXPECT_TRUE(call("panel", "open_settings_window", Json{{"tab", "backup"}, {"section", std::string(65, 'x')}}).ok);
    run_loop_for(5, [&] { return !navigations.empty(); });
    ASSERT_EQ(navigations.size(), 1u);
    EXPECT_EQ(navigations[0], (Json{{"page", "einstellungen"}, {"pane", "backup"}, {"section", nullptr}}));
}

TEST_F(WindowCommands, ClosingAsksTheWebUiFirstWhileChangesAreUnsaved) {
    use_state();
    ASSERT_TRUE(call("main", "open_main_window").ok);
    int close_requests = 0;
    app->listen("main://close-requested", [&](const std::string&, const Json&) { ++close_requests; });

    EXPECT_TRUE(call("main", "main_set_dirty", Json{{"dirty", true}}).ok);
    EXPECT_TRUE(call("panel", "main_set_dirty", Json{{"dirty", true}}).ok);
    EXPECT_TRUE(orchestrator::windows::has_unsaved_changes("main"));
    EXPECT_TRUE(orchestrator::windows::has_unsaved_changes("panel"));
    EXPECT_FALSE(call("mini", "main_set_dirty", Json{{"dirty", false}}).ok);  // not granted
    EXPECT_TRUE(orchestrator::windows::has_unsaved_changes("panel"));
    // Saved in the panel: its flag clears, the main window's stays.
    EXPECT_TRUE(call("panel", "main_set_dirty", Json{{"dirty", false}}).ok);
    EXPECT_FALSE(orchestrator::windows::has_unsaved_changes("panel"));
    EXPECT_TRUE(orchestrator::windows::has_unsaved_changes("main"));

    EXPECT_TRUE(call("main", "close_main_window", Json{{"force", false}}).ok);
    run_loop_for(2, [&] { return close_requests > 0; });
    EXPECT_EQ(close_requests, 1);
    EXPECT_NE(app->window("main"), nullptr);
    EXPECT_TRUE(call("panel", "close_main_window", Json{{"force", true}}).ok);
    // The closed window is out of sight at once and goes once its page has sent what it owes; a
    // page that answers while the call is still being handled may have taken it already.
    if (webview::Window* main = app->window("main")) {
        EXPECT_FALSE(main->is_visible());
    }
    run_loop_for(5, [&] { return app->window("main") == nullptr; });
    EXPECT_EQ(app->window("main"), nullptr);
    EXPECT_FALSE(orchestrator::windows::has_unsaved_changes("main"));
    orchestrator::windows::set_unsaved_changes("panel", false);
}

// The main window is placed by the window that asked for it (its monitor): the calling web
// view's window for a command, none for the tray.
class WindowPlacement : public WindowCommands {
protected:
    void configure(CommandHost& h) override {
        WindowCommands::configure(h);
        h.windows.place_and_front = [this](webview::Window& window, webview::Window* requested_from,
                                           bool) -> rerud::base::expected<void, std::string> {
            placed_for.push_back(requested_from ? requested_from->label() : "none");
            window.show();
            return {};
        };
    }
    std::vector<std::string> placed_for;
};

TEST_F(WindowPlacement, TheMainWindowIsPlacedByTheWindowThatAskedForIt) {
    use_state();
    ASSERT_TRUE(call("panel", "open_main_window", Json{{"page", "berichte"}}).ok);
    ASSERT_NE(app->window("main"), nullptr);
    placed_for.clear();
    ASSERT_TRUE(call("main", "open_main_window", Json{{"page", "einstellungen"}}).ok);
    surface::spawn_on_runtime(*app, surface::task::OpenReports{});
    run_loop_for(10, [&] { return placed_for.size() == 2; });
    EXPECT_EQ(placed_for, (std::vector<std::string>{"main", "none"}));
}

TEST_F(WindowCommands, QuitAnswersNullEveryTimeAndQuitsOnce) {
    rerud::base::log::Capture log;
    EXPECT_EQ(call("main", "quit_app").value, nullptr);
    EXPECT_EQ(call("nudge", "quit_app").value, nullptr);
    ASSERT_TRUE(orchestrator::quit::QuitState::process().wait_done(std::chrono::seconds(30)));
    // The exit follows the finished quit on another thread, which a loaded machine can run late.
    const auto exit_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (quit->exits.load() == 0 && std::chrono::steady_clock::now() < exit_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(quit->exits.load(), 1);
    bool repeated = false;
    for (const auto& line : log.lines()) repeated |= line.find("quit already in progress") != std::string::npos;
    EXPECT_TRUE(repeated);
}

}  // namespace
}  // namespace rure::app::commands
