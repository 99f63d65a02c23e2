// The surface's labelled tasks: the tray's windows and quit through the command layer's
// operations, and what a task logs when it fails or when nothing runs its operation.
#include <atomic>

#include <rure/app/orchestrator/quit.hpp>
#include <rure/app/surface/spawn.hpp>

#include "support.hpp"

namespace rure::app::commands {
namespace {

using testing::Json;

std::vector<std::string> surface_lines(const rerud::base::log::Capture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
        if (line.find("rure_app::surface") != std::string::npos) out.push_back(line);
    }
    return out;
}

TEST(SurfaceTasks, WithoutTheCommandLayerATaskSaysItsOperationIsNotAvailable) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
    webview::AppConfig config;
    config.identifier = "app.ziduve.rure.test";
    config.assets = &webview::testing::test_assets();
    auto created = webview::Application::create(std::move(config));
    if (!created) GTEST_SKIP() << created.error();
    auto& app = **created;
    rerud::base::log::Capture log;

    EXPECT_EQ(surface::task_label(surface::task::StopAllTimers{}), "stop_all_timers");
    EXPECT_EQ(surface::task_label(surface::task::OpenSettings{}), "open_settings_window");
    surface::spawn_on_runtime(app, surface::task::Quit{});
    surface::spawn_on_runtime(app, surface::task::StopTimer{"entry-1"});
    for (int i = 0; i < 250 && surface_lines(log).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the quit task too had its turn
    EXPECT_EQ(surface_lines(log),
              std::vector<std::string>{"warning rure_app::surface: stop_timer: Command stop_timer is not available yet"});
}

// The operations belong to the application whose commands installed them, and hold its host:
// a task of an application made after that one ended finds none and says so, rather than
// reaching the host of the one before.
TEST(SurfaceTasks, TheOperationsOfAnApplicationThatEndedAreNotUsed) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
    const auto create = [] {
        webview::AppConfig config;
        config.identifier = "app.ziduve.rure.test";
        config.assets = &webview::testing::test_assets();
        return webview::Application::create(std::move(config));
    };
    auto first = create();
    if (!first) GTEST_SKIP() << first.error();
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto host = std::make_shared<CommandHost>();
    host->state = [asked]() -> StatePtr {
        ++*asked;
        return nullptr;
    };
    install_commands(**first, host);
    first->reset();

    auto second = create();
    ASSERT_TRUE(second) << second.error();
    rerud::base::log::Capture log;
    surface::spawn_on_runtime(**second, surface::task::StopTimer{"entry-1"});
    for (int i = 0; i < 250 && surface_lines(log).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(surface_lines(log),
              std::vector<std::string>{"warning rure_app::surface: stop_timer: Command stop_timer is not available yet"});
    EXPECT_EQ(asked->load(), 0);
}

class TrayTasks : public testing::CommandApp {
protected:
    void configure(CommandHost& h) override { h.quit = quit; }
    std::shared_ptr<testing::CountingQuitHost> quit = std::make_shared<testing::CountingQuitHost>();
};

TEST_F(TrayTasks, OpenThePagesAndQuitWithoutAWord) {
    use_state();
    rerud::base::log::Capture log;
    surface::spawn_on_runtime(*app, surface::task::OpenReports{});
    ASSERT_TRUE(run_loop_for(20, [&] { return app->window("main") != nullptr; }));
    EXPECT_NE(app->window("main")->current_url().find("page=berichte"), std::string::npos);

    std::vector<Json> navigations;
    app->listen("main://navigate", [&](const std::string&, const Json& p) { navigations.push_back(p); });
    surface::spawn_on_runtime(*app, surface::task::OpenSettings{});
    ASSERT_TRUE(run_loop_for(20, [&] { return !navigations.empty(); }));
    EXPECT_EQ(navigations[0], (Json{{"page", "einstellungen"}, {"pane", nullptr}, {"section", nullptr}}));

    surface::spawn_on_runtime(*app, surface::task::Quit{});
    ASSERT_TRUE(orchestrator::quit::QuitState::process().wait_done(std::chrono::seconds(30)));
    // The exit follows the finished quit on another thread, which a loaded machine can run late.
    const auto exit_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (quit->exits.load() == 0 && std::chrono::steady_clock::now() < exit_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(quit->exits.load(), 1);
    EXPECT_EQ(surface_lines(log), std::vector<std::string>{});
}

}  // namespace
}  // namespace rure::app::commands
