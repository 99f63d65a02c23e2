// The MCP setup context the app builds and the user's texts of the setup's errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <rerud/graph/error.hpp>

#include "rure/app/services/integrations.hpp"

namespace rure::app::services::integrations {
namespace {

namespace fs = std::filesystem;
using Kind = McpSetupError::Kind;

// The key and its language, so the test sees which text was asked for.
std::string integration_text(std::string_view language, std::string_view key) {
    return std::string(language) + ":" + std::string(key);
}

TEST(McpErrorText, ThePanesOwnTextsForTwoVariantsTheDisplayTextOtherwise) {
    struct Case {
        McpSetupError error;
        std::string text;
    };
    const Case cases[] = {
        {Kind::Malformed, "de:settings.mcp.error.malformed"},
        {Kind::NotBundled, "de:settings.mcp.notBundled"},
        {Kind::InvalidRuntimeVersion, "invalid runtime version"},
        {Kind::LockFailed, "could not lock the MCP runtime directory"},
        {Kind::ContainerUnavailable, "rerud container unavailable"},
        {Kind::HomeUnavailable, "home directory unavailable"},
        {McpSetupError::io(::rerud::graph::IoError::from_errno(EACCES)),
         McpSetupError::io(::rerud::graph::IoError::from_errno(EACCES)).io_error().to_string()},
        {McpSetupError::io(::rerud::graph::IoError::custom(EPERM, "Im Testbuild deaktiviert.")), "Im Testbuild deaktiviert."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mcp_error_text("de", integration_text, c.error), c.text) << c.error.name();
    }
}

class McpSetupContext : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("rure-integrations-" + std::to_string(::getpid()));
        fs::create_directories(folder_ / "app");
        home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
        ::setenv("HOME", (folder_ / "home").c_str(), 1);
    }
    void TearDown() override {
        set_setup_overrides({});
        home_ ? ::setenv("HOME", home_->c_str(), 1) : ::unsetenv("HOME");
        fs::remove_all(folder_);
    }
    fs::path folder_;
    std::optional<std::string> home_;
};

TEST_F(McpSetupContext, TheGuardComesFirstThenTheEnvironmentAndTheProgramBesideTheApp) {
    const Guard refuse = [](std::string_view operation) { return std::optional<std::string>("no " + std::string(operation)); };
    const auto refused = mcp_setup(refuse);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(Kind::Io));
    EXPECT_EQ(mcp_error_text("en", integration_text, refused.error()), "no MCP setup");
    EXPECT_FALSE(agent_hooks_runtime(McpSetup{}, refuse));

    set_setup_overrides({.program_folder = folder_ / "app", .runtime_lock_wait = {}});
    auto bare = mcp_setup(nullptr);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->env.home, folder_ / "home");
    EXPECT_EQ(bare->runtime_version, "1.8.1");
    EXPECT_EQ(bare->shipped_runtime, std::nullopt);
    EXPECT_EQ(bare->runtime_lock_wait, std::chrono::seconds(10));
    EXPECT_TRUE(agent_hooks_runtime(*bare, nullptr).error().is(Kind::NotBundled));

    std::ofstream(folder_ / "shipped") << "#!/bin/sh\n";
    fs::create_symlink(folder_ / "shipped", folder_ / "app/rerud-mcp");  // links are followed
    set_setup_overrides({.program_folder = folder_ / "app", .runtime_lock_wait = std::chrono::milliseconds(5)});
    const auto shipped = mcp_setup(nullptr);
    ASSERT_TRUE(shipped);
    EXPECT_EQ(shipped->shipped_runtime, folder_ / "app/rerud-mcp");
    EXPECT_EQ(shipped->runtime_lock_wait, std::chrono::milliseconds(5));

    McpSetup without_container = *shipped;
    without_container.container_dir.reset();
    EXPECT_TRUE(agent_hooks_runtime(without_container, nullptr).error().is(Kind::ContainerUnavailable));
    EXPECT_EQ(statusline_runtime(std::nullopt, nullptr), std::nullopt);
    EXPECT_EQ(statusline_runtime(without_container, nullptr), std::nullopt);
}

}  // namespace
}  // namespace rure::app::services::integrations
