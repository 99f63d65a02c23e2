// The setup step in this process, over a real application and a real store in a folder of its
// own: what the orchestrator's start is told about the build.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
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

}  // namespace
