// The AI coding tool commands over a temporary HOME and container: each tool's status for the
// agents pane, switching tracking on and off (hook, runtime switch, status line), malformed
// configurations left untouched, and the test build's refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include <rerud/ai/tool_config.hpp>
#include <rure/agents/tools.hpp>
#include <rure/app/commands/agent_tools.hpp>
#include <rure/app/services/integrations.hpp>

#include "read_past_fifo.hpp"
#include "support.hpp"

namespace rure::app::commands {
namespace {

namespace fs = std::filesystem;
using ipc::AgentTool;

std::string agent_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void agent_write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Holds the first step `operation` taken on another thread than the test's (the status-line
// thread of a switch-on) until release().
class HeldStep {
public:
    explicit HeldStep(std::string_view operation) : operation_(operation) {
        set_test_build_guard([this](std::string_view step) -> std::optional<std::string> {
            if (step != operation_ || std::this_thread::get_id() == test_thread_) return std::nullopt;
            std::unique_lock held(mutex_);
            if (arrived_) return std::nullopt;
            arrived_ = true;
            changed_.notify_all();
            changed_.wait(held, [this] { return go_on_; });
            return std::nullopt;
        });
    }
    ~HeldStep() { set_test_build_guard(nullptr); }
    HeldStep(const HeldStep&) = delete;
    HeldStep& operator=(const HeldStep&) = delete;

    void wait_arrived() {
        std::unique_lock held(mutex_);
        changed_.wait(held, [this] { return arrived_; });
    }
    void release() {
        const std::lock_guard held(mutex_);
        go_on_ = true;
        changed_.notify_all();
    }

private:
    std::string operation_;
    const std::thread::id test_thread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool go_on_ = false;
};

// The UI texts of the English table.
std::string agent_english(std::string_view, std::string_view key) {
    static const nlohmann::json texts = [] {
        std::ifstream in(fs::path(RURE_TEST_SOURCE_DIR) / "../../texts/en.json");
        return nlohmann::json::parse(in);
    }();
    const auto found = texts.find(std::string(key));
    return found == texts.end() ? std::string(key) : found->get<std::string>();
}

// Sets one environment variable for the test and restores it afterwards.
class AgentEnvVar {
public:
    AgentEnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~AgentEnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    AgentEnvVar(const AgentEnvVar&) = delete;
    AgentEnvVar& operator=(const AgentEnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class AgentToolCommands : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = testing::make_command_state(dir_.path(), agent_english);
        ASSERT_TRUE(state_);
        state_->lock()->settings.agents.statusline_enabled = false;
        state_->lock()->settings.agents.idle_minutes = {20, 25, 30};
        requests_ = *state_->take_request_receiver();
    }
    void TearDown() override { set_test_build_guard(nullptr); }

    fs::path home() const { return dir_.path() / "home"; }
    fs::path claude_settings() const { return home() / ".claude/settings.json"; }
    core::settings::AgentTrackingFlags flags() const { return state_->runtime().agent_tracking_enabled; }
    // The snapshot requests since the last call (their data-changed flags).
    std::vector<bool> snapshot_requests() { return testing::take_snapshot_requests(requests_); }
    bool installed(::rerud::ai::AgentTool tool) const {
        return ::rerud::ai::hook_installed(tool, agent_tools::HostEnv::detect()->tool_env());
    }

    testing::CommandTempDir dir_;
    AgentEnvVar home_{"HOME", home().string()};
    AgentEnvVar claude_dir_{"CLAUDE_CONFIG_DIR", std::nullopt};
    AgentEnvVar codex_home_{"CODEX_HOME", std::nullopt};
    AgentEnvVar container_{"RERUD_CONTAINER_DIR", (dir_.path() / "container").string()};
    std::shared_ptr<state::AppState> state_;
    runtime::Receiver<bool> requests_;
};

TEST_F(AgentToolCommands, StatusesListTheThreeToolsWithTheirSwitchesAndErrors) {
    fs::create_directories(home() / ".claude/projects");
    agent_write(home() / ".codex/hooks.json", "[1, 2]");
    agent_write(home() / ".gemini/config/hooks.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"hooks\": {}}");
    state_->update_runtime([](core::settings::PersistedRuntime& r) { r.agent_tracking_enabled = {true, true, false}; });

    const auto statuses = agent_tools::agent_tools_status(*state_);
    ASSERT_TRUE(statuses) << statuses.error();
    const std::string codex_file = (home() / ".codex/hooks.json").string();
    const std::vector<ipc::AgentToolStatus> expected{
        {AgentTool::claude, "Claude Code", true, true, 20, claude_settings().string(),
         agent_english("en", "settings.agentTools.setupFailed")},
        {AgentTool::codex, "Codex", false, true, 25, codex_file,
         codex_file + " is not valid JSON. Fix or remove the file, then try again \u2014 Rure leaves it unchanged."},
        {AgentTool::antigravity, "Antigravity", false, false, 30, (home() / ".gemini/config/hooks.json").string(),
         std::nullopt}};
    EXPECT_EQ(*statuses, expected);

    // Each tool shows its own switch.
    state_->update_runtime([](core::settings::PersistedRuntime& r) { r.agent_tracking_enabled = {false, true, true}; });
    const auto switched = agent_tools::agent_tools_status(*state_);
    ASSERT_TRUE(switched) << switched.error();
    std::vector<bool> enabled;
    for (const auto& status : *switched) enabled.push_back(status.enabled);
    EXPECT_EQ(enabled, (std::vector<bool>{false, true, true}));
}

TEST_F(AgentToolCommands, AToolStatusNeedsNoReadableOrNonBlankFile) {
    const auto env = agent_tools::HostEnv::detect();
    struct Case {
        const char* name;
        std::optional<std::string> content;
        bool enabled;
        bool with_env;
        std::optional<std::string> error;
    };
    const std::string setup_failed = agent_english("en", "settings.agentTools.setupFailed");
    for (const Case& c : {Case{"missing", std::nullopt, false, true, std::nullopt},
                          Case{"blank", std::string(" \n\t"), false, true, std::nullopt},
                          Case{"object", std::string("{}"), false, true, std::nullopt},
                          Case{"not UTF-8", std::string("{\"a\": \"\xff\"}"), false, true, std::nullopt},
                          Case{"switched on without hook", std::string("{}"), true, true, setup_failed},
                          Case{"no home folder, off", std::nullopt, false, false, std::nullopt},
                          Case{"no home folder, on", std::nullopt, true, false, setup_failed}}) {
        fs::remove_all(home());
        if (c.content) agent_write(claude_settings(), *c.content);
        const auto status = agent_tools::agent_tool_status(*state_, AgentTool::claude,
                                                           c.with_env ? env : std::nullopt, c.enabled, 15);
        EXPECT_EQ(status.error, c.error) << c.name;
        EXPECT_EQ(status.config_path.has_value(), c.with_env) << c.name;
        EXPECT_EQ(status.detected, c.with_env && c.content.has_value()) << c.name;  // settings.json marks claude
    }
    // A FIFO in the file's place is no configuration: the status does not wait for a writer.
    fs::remove_all(home());
    fs::create_directories(claude_settings().parent_path());
    const auto status = ::rerud::support::testing::read_past_fifo(claude_settings(), "[1, 2]", [&] {
        return agent_tools::agent_tool_status(*state_, AgentTool::claude, env, false, 15);
    });
    EXPECT_EQ(status.error, std::nullopt);
}

TEST_F(AgentToolCommands, SwitchingOnInstallsTheHookAndSwitchingOffRemovesIt) {
    agent_write(claude_settings(), R"({"model": "opus"})");
    const auto on = agent_tools::set_agent_tool_enabled(state_, AgentTool::claude, true);
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(*on, (ipc::AgentToolResult{true, std::nullopt}));
    EXPECT_TRUE(flags().claude);
    EXPECT_TRUE(installed(::rerud::ai::AgentTool::claude));
    EXPECT_EQ(snapshot_requests(), std::vector<bool>{false});  // the pane shows the new hook state
    EXPECT_NE(agent_file_text(claude_settings()).find("\"opus\""), std::string::npos);
    // The container is not the default one, so the hook names it.
    EXPECT_NE(agent_file_text(claude_settings()).find("RERUD_CONTAINER_DIR="), std::string::npos);

    const auto off = agent_tools::set_agent_tool_enabled(state_, AgentTool::claude, false);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(*off, (ipc::AgentToolResult{true, std::nullopt}));
    EXPECT_FALSE(flags().claude);
    EXPECT_FALSE(installed(::rerud::ai::AgentTool::claude));
    EXPECT_EQ(snapshot_requests(), std::vector<bool>{false});
    EXPECT_EQ(nlohmann::json::parse(agent_file_text(claude_settings()))["model"], "opus");
}

TEST_F(AgentToolCommands, AMalformedConfigurationIsReportedAndLeftUntouched) {
    const std::string array = "[\"not\", \"an object\"]";
    agent_write(claude_settings(), array);
    const std::string text = claude_settings().string() +
                             " is not valid JSON. Fix or remove the file, then try again \u2014 Rure leaves it unchanged.";
    ::rerud::base::log::Capture log;

    // Switching on answers ok false and leaves the switch off.
    const auto on = agent_tools::set_agent_tool_enabled(state_, AgentTool::claude, true);
    ASSERT_TRUE(on);
    EXPECT_EQ(*on, (ipc::AgentToolResult{false, text}));
    EXPECT_FALSE(flags().claude);
    EXPECT_EQ(agent_file_text(claude_settings()), array);
    EXPECT_EQ(snapshot_requests(), std::vector<bool>{false});
    EXPECT_EQ(log.lines().back(), "warning rure_app::commands::integrations: agent hook setup for Claude Code failed: " + text);

    // Switching off fails the call but records the switch as off all the same.
    state_->update_runtime([](core::settings::PersistedRuntime& r) { r.agent_tracking_enabled.claude = true; });
    const auto off = agent_tools::set_agent_tool_enabled(state_, AgentTool::claude, false);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), text);
    EXPECT_FALSE(flags().claude);
    EXPECT_EQ(snapshot_requests(), std::vector<bool>{false});
    EXPECT_EQ(agent_file_text(claude_settings()), array);
}

TEST_F(AgentToolCommands, SwitchingClaudeOnSyncsTheStatusLineWhenItsSettingIsOn) {
    state_->lock()->settings.agents.statusline_enabled = true;
    ::rerud::base::log::Capture log;
    ASSERT_TRUE(agent_tools::set_agent_tool_enabled(state_, AgentTool::codex, true));
    ASSERT_TRUE(agent_tools::set_agent_tool_enabled(state_, AgentTool::claude, true));
    // No rerud-mcp ships beside the test program: the status line cannot point at it.
    const std::string expected =
        "warning rure_app::commands::integrations: Claude Code status line not updated: "
        "The MCP server isn't bundled in this build.";
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
        for (const auto& line : log.lines()) seen |= line == expected;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen);
    std::size_t syncs = 0;
    for (const auto& line : log.lines()) syncs += line.find("status line") != std::string::npos ? 1 : 0;
    EXPECT_EQ(syncs, 2u);  // "status line runtime not installed" and the warning above, for claude only
    EXPECT_EQ(nlohmann::json::parse(agent_file_text(claude_settings())).count("statusLine"), 0u);
}

// The status line's thread of a switch-on runs after the user switched the status line off and
// that removal was done: the thread follows the setting as it then stands and installs nothing.
TEST_F(AgentToolCommands, SwitchingClaudeOnLeavesNoStatusLineWhenItsSettingWentOffBeforeItsTurn) {
    state_->lock()->settings.agents.statusline_enabled = true;
    agent_write(dir_.path() / "container/runtime/rerud-mcp", "#!/bin/sh\n");
    HeldStep turn("sync_claude_statusline");
    const long references = state_.use_count();
    ASSERT_TRUE(agent_tools::set_agent_tool_enabled(state_, AgentTool::claude, true));
    turn.wait_arrived();

    state_->lock()->settings.agents.statusline_enabled = false;
    const auto env = agent_tools::HostEnv::detect();
    ASSERT_EQ(agent_tools::sync_claude_statusline(*state_, false, env, dir_.path() / "container"), std::nullopt);
    turn.release();
    // The thread holds the state while it runs.
    for (int i = 0; i < 2000 && state_.use_count() != references; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(state_.use_count(), references);
    EXPECT_TRUE(installed(::rerud::ai::AgentTool::claude));
    EXPECT_EQ(nlohmann::json::parse(agent_file_text(claude_settings())).count("statusLine"), 0u)
        << agent_file_text(claude_settings());
}

// Claude Code's tracking switched off while the switch-on's status-line thread is writing the
// status line: the switch-off comes after that write, and neither the status line nor the hook
// is left in the settings.
TEST_F(AgentToolCommands, SwitchingClaudeOffWhileItsStatusLineIsBeingWrittenLeavesNeither) {
    state_->lock()->settings.agents.statusline_enabled = true;
    agent_write(dir_.path() / "container/runtime/rerud-mcp", "#!/bin/sh\n");
    // The status line's write is held once it has begun (its runtime looked up).
    HeldStep write(services::integrations::kMcpSetupOperation);
    const long references = state_.use_count();
    ASSERT_TRUE(agent_tools::set_agent_tool_enabled(state_, AgentTool::claude, true));
    write.wait_arrived();

    std::promise<void> switched_off;
    std::thread off([&] {
        EXPECT_TRUE(agent_tools::set_agent_tool_enabled(state_, AgentTool::claude, false));
        switched_off.set_value();
    });
    // A switch-off that does not wait for the write is done at once; one that waits is let go of
    // after a while.
    (void)switched_off.get_future().wait_for(std::chrono::milliseconds(300));
    write.release();
    off.join();
    for (int i = 0; i < 2000 && state_.use_count() != references; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(state_.use_count(), references);
    EXPECT_FALSE(state_->runtime().agent_tracking_enabled.claude);
    EXPECT_FALSE(installed(::rerud::ai::AgentTool::claude)) << agent_file_text(claude_settings());
    EXPECT_EQ(agent_file_text(claude_settings()).find("rure-statusline"), std::string::npos)
        << agent_file_text(claude_settings());
}

TEST_F(AgentToolCommands, TheStatusLineIsLeftAloneWithoutTheHookAndRemovedOnRequest) {
    const auto env = agent_tools::HostEnv::detect();
    const std::string before = R"({"statusLine": {"command": "mine", "type": "command"}})";
    agent_write(claude_settings(), before);
    EXPECT_EQ(agent_tools::sync_claude_statusline(*state_, true, env, dir_.path() / "container"), std::nullopt);
    EXPECT_EQ(agent_file_text(claude_settings()), before);
    EXPECT_EQ(agent_tools::sync_claude_statusline(*state_, true, std::nullopt, std::nullopt),
              std::optional<std::string>("home directory unavailable"));

    // The app's status line goes and the user's comes back.
    agent_write(dir_.path() / "container/runtime/rerud-mcp", "#!/bin/sh\n");
    ASSERT_TRUE(::rerud::ai::install_hook(::rerud::ai::AgentTool::claude, env->tool_env(), std::nullopt));
    ASSERT_TRUE(rure::agents::tools::install_statusline(home() / ".claude", dir_.path() / "container/runtime/rerud-mcp",
                                                        dir_.path() / "container"));
    EXPECT_NE(agent_file_text(claude_settings()).find("rure-statusline.json"), std::string::npos);
    EXPECT_EQ(agent_tools::sync_claude_statusline(*state_, false, env, std::nullopt), std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(agent_file_text(claude_settings()))["statusLine"]["command"], "mine");

    // Settings that are no JSON object cannot lose the status line: the removal says so.
    agent_write(claude_settings(), "[1]");
    EXPECT_EQ(agent_tools::sync_claude_statusline(*state_, false, env, std::nullopt),
              std::optional<std::string>(claude_settings().string() + " is not valid JSON. Fix or remove the file, "
                                                                      "then try again \u2014 Rure leaves it unchanged."));
    EXPECT_EQ(agent_file_text(claude_settings()), "[1]");
}

TEST_F(AgentToolCommands, ATestBuildRefusesEveryOperationAndEditsNothing) {
    set_test_build_guard([](std::string_view operation) { return std::optional<std::string>("refused " + std::string(operation)); });
    const auto env = agent_tools::HostEnv::detect();
    EXPECT_EQ(agent_tools::agent_tools_status(*state_).error(), "refused agent_tools_status");
    EXPECT_EQ(agent_tools::set_agent_tool_enabled(state_, AgentTool::claude, true).error(),
              "refused set_agent_tool_enabled");
    EXPECT_EQ(agent_tools::set_agent_hook(*state_, AgentTool::codex, true, env, std::nullopt),
              std::optional<std::string>("refused set_agent_hook"));
    EXPECT_EQ(agent_tools::sync_claude_statusline(*state_, false, env, std::nullopt),
              std::optional<std::string>("refused sync_claude_statusline"));
    EXPECT_FALSE(fs::exists(home()));
    EXPECT_EQ(flags(), core::settings::AgentTrackingFlags{});
}

}  // namespace
}  // namespace rure::app::commands
