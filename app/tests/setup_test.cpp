// The setup step in this process, over a real application and a real store in a folder of its
// own: what the orchestrator's start is told about the build.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rure/app/state/app_state.hpp>
#include <rure/app/state/managed.hpp>

#include "rure/app/run.hpp"

namespace {

namespace fs = std::filesystem;
namespace app = rure::app;
using app::orchestrator::ServiceResult;
using app::orchestrator::StatePtr;

class SetupStep : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        rure::webview::AppConfig config;
        config.identifier = "app.ziduve.rure.test";
        auto created = rure::webview::Application::create(std::move(config));
        if (!created) GTEST_SKIP() << created.error();
        app_ = std::move(*created);
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("rure-setup-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        dirs_ = rure::core::paths::AppDirs{dir_ / "data", dir_ / "config"};
    }
    void TearDown() override {
        if (const auto state = app::state::managed()) state->services().tasks->shutdown(std::chrono::seconds(5));
        app::state::release_managed();
        app_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::unique_ptr<rure::webview::Application> app_;
    fs::path dir_;
    rure::core::paths::AppDirs dirs_;
};

// The program makes its hooks before the run decides the build variant, so the start's own
// flag still reads "not a probe build" then: the setup step tells the start what was decided.
TEST_F(SetupStep, AProbeBuildStartsNeitherWebhookRetriesNorAgentTrackingNorTheCompanion) {
    std::vector<std::string> started;
    app::RunHooks hooks;
    hooks.is_probe_build = [] { return true; };
    hooks.start.webhook_retry = [&started](const StatePtr&) -> ServiceResult {
        started.emplace_back("webhook retry processor");
        return rerud::base::unexpected(std::string("not in this test"));
    };
    hooks.start.agent_tracking = [&started](const StatePtr&, const fs::path&) -> ServiceResult {
        started.emplace_back("agent tracking");
        return rerud::base::unexpected(std::string("not in this test"));
    };
    hooks.start.companion = [&started](const StatePtr&, const std::optional<fs::path>&) -> ServiceResult {
        started.emplace_back("companion");
        return rerud::base::unexpected(std::string("not in this test"));
    };
    // No desktop surface here: the rest of the step waits for one that never comes.
    hooks.surface_setup = [](rure::webview::Application&, const StatePtr&,
                             std::function<void(rerud::base::expected<void, std::string>)>) {};

    app::setup(*app_, dirs_, hooks);

    ASSERT_NE(app::state::managed(), nullptr) << "the shared state was not loaded";
    EXPECT_EQ(started, std::vector<std::string>{});
}

// A start whose data cannot be loaded is marked failed as its dialog goes up: a later start of
// the program meanwhile opens nothing in this process, and no state is handed out.
TEST_F(SetupStep, AStartWhoseDataCannotBeLoadedIsMarkedFailedAndManagesNoState) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "blocker") << "a file, not a folder";
    dirs_.data_dir = dir_ / "blocker" / "data";
    ASSERT_FALSE(app::startup_failed());

    app::setup(*app_, dirs_, app::RunHooks{});

    EXPECT_TRUE(app::startup_failed());
    EXPECT_EQ(app::state::managed(), nullptr);
}

// A probe build makes its settings harmless at every start, on disk too: launch at login (here
// the stand-in for the test-build settings rule) and agent tracking for all three tools go off.
// A normal build leaves the user's choices alone.
class SetupGuard : public SetupStep, public ::testing::WithParamInterface<bool> {};

TEST_P(SetupGuard, OnlyAProbeBuildSwitchesItsSettingsAndAgentTrackingOffAndSavesThem) {
    const bool probe = GetParam();
    fs::create_directories(dirs_.config_dir);
    fs::create_directories(dirs_.data_dir);
    std::ofstream(dirs_.config_dir / "settings.json") << R"({"launchAtLogin":true})";
    std::ofstream(dirs_.data_dir / "state.json")
        << R"({"agentTrackingEnabled":{"claude":true,"codex":true,"antigravity":true}})";
    app::state::LoadOptions options;
    options.probe_build = probe;
    options.application = app_.get();
    auto loaded = app::state::AppState::load(dirs_, std::move(options));
    ASSERT_TRUE(loaded) << loaded.error().message;
    const auto state = std::move(*loaded);
    app::RunHooks hooks;
    hooks.is_probe_build = [probe] { return probe; };
    hooks.test_build_settings = [](rure::core::settings::AppSettings& settings) {
        if (!settings.launch_at_login) return false;
        settings.launch_at_login = false;
        return true;
    };

    app::guard_test_settings(*state, hooks);

    state->flush_runtime();
    const bool kept = !probe;
    const rure::core::settings::AgentTrackingFlags flags{kept, kept, kept};
    EXPECT_EQ(state->runtime().agent_tracking_enabled, flags);
    EXPECT_EQ(rure::core::settings::load_runtime(dirs_.data_dir / "state.json").agent_tracking_enabled, flags);
    EXPECT_EQ(state->settings().launch_at_login, kept);
    EXPECT_EQ(rure::core::settings::load_settings(dirs_.config_dir / "settings.json").launch_at_login, kept);
    state->services().tasks->shutdown(std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Builds, SetupGuard, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "ProbeBuild" : "NormalBuild"); });

}  // namespace
