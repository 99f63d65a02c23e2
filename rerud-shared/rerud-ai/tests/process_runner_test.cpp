// AI tool runs against fake tools on PATH: output and status, input, work folder, time limit,
// cancellation, output cap, and /proc to prove that no process outlives its run.
#include <gtest/gtest.h>

#include <thread>

#include <rerud/ai/cli.hpp>

#include "ai_test_support.hpp"

namespace rerud::ai::cli {
namespace {

using namespace rerud::ai::testing;
using namespace std::chrono_literals;

class ProcessRunnerTest : public ::testing::Test {
protected:
    ProcessRunnerTest()
        : env(dir.path()) {
        fs::create_directories(dir / "work");
        runner.work_folder = WorkFolder::fixed;
        runner.fixed_dir = dir / "work";
        runner.timeout = 10s;
    }

    fs::path tool(const std::string& body, const std::string& name = "tool") {
        return write_fake_tool(dir / "bin", name, log(), body);
    }
    fs::path log() const { return dir / "log"; }

    TempDir dir;
    ToolRunEnv env;
    ProcessRunner runner;
};

TEST_F(ProcessRunnerTest, ExitZeroYieldsTheOutputUntouched) {
    tool("printf '  hi \\n'");
    auto out = runner.run("tool", {"a b", "", "--x"}, std::string("prompt"));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "  hi \n");
    EXPECT_EQ(recorded_args(log() / "argv"), (std::vector<std::string>{"a b", "", "--x"}));
    EXPECT_EQ(read_file(log() / "stdin"), "prompt");
    EXPECT_EQ(read_file(log() / "cwd"), (dir / "work").string() + "\n");
}

TEST_F(ProcessRunnerTest, FailuresCarryTheExitStatusAndTheBestText) {
    const struct {
        const char* body;
        std::int32_t status;
        const char* text;
    } cases[] = {
        {"printf ' only stdout \\n'; exit 2", 2, " only stdout \n"},
        {"echo out; echo '  why  ' >&2; exit 3", 3, "why"},
        {"echo out; kill -9 $$", -1, "out\n"},
    };
    for (const auto& c : cases) {
        tool(c.body);
        auto out = runner.run("tool", {}, std::nullopt);
        ASSERT_FALSE(out) << c.body;
        EXPECT_EQ(out.error().kind(), AiError::Kind::ServerError);
        EXPECT_EQ(out.error().status(), c.status) << c.body;
        EXPECT_EQ(out.error().text(), c.text) << c.body;
    }
}

TEST_F(ProcessRunnerTest, AMissingToolIsALaunchError) {
    auto out = runner.run("no-such-tool", {}, std::nullopt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(),
              "Server error 127: Could not launch 'no-such-tool': executable not found. Is the `claude` CLI installed "
              "and on your PATH?");
}

TEST_F(ProcessRunnerTest, WithoutInputTheToolReadsTheNullDevice) {
    tool("exit 0");
    ASSERT_TRUE(runner.run("tool", {}, std::nullopt));
    EXPECT_EQ(read_file(log() / "stdin"), "");
}

TEST_F(ProcessRunnerTest, ChildrenGetTheFixedFoldersFirstInPath) {
    tool("printf %s \"$PATH\"");
    auto out = runner.run("tool", {}, std::nullopt);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, child_path());
    EXPECT_EQ(out->rfind((dir / "home/.local/bin").string(), 0), 0u);
}

TEST_F(ProcessRunnerTest, ATimedOutRunKillsTheWholeGroupAndReapsTheChild) {
    tool("sleep 30 & sleep 30");
    runner.timeout = 300ms;
    auto out = runner.run("tool", {}, std::nullopt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), AiError::Kind::TimedOut);
    const int pid = recorded_pid(log());
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(process_exists(pid));  // reaped, not a zombie
    EXPECT_TRUE(group_gone(pid));
}

TEST_F(ProcessRunnerTest, ACancelledRunStopsAtOnce) {
    tool("sleep 30");
    const CancelToken cancel = CancelToken::make();
    int pid = 0;
    std::thread stopper([&] {
        pid = recorded_pid(log());
        cancel.cancel();
    });
    auto out = runner.run("tool", {}, std::nullopt, cancel);
    stopper.join();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), AiError::Kind::Other);
    EXPECT_EQ(out.error().text(), kCancelledText);
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(process_exists(pid));
    EXPECT_TRUE(group_gone(pid));
}

TEST_F(ProcessRunnerTest, ProcessesLeftBehindByAFinishedToolAreKilled) {
    tool("sleep 30 & echo done");
    auto out = runner.run("tool", {}, std::nullopt);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "done\n");
    EXPECT_TRUE(group_gone(recorded_pid(log())));
}

TEST_F(ProcessRunnerTest, OutputBeyondOneMebibyteStopsTheRun) {
    tool("head -c 3000000 /dev/zero; sleep 30");
    auto out = runner.run("tool", {}, std::nullopt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), AiError::Kind::MalformedOutput);
    EXPECT_TRUE(group_gone(recorded_pid(log())));

    tool("head -c 3000000 /dev/zero >&2; echo fine");
    auto quiet = runner.run("tool", {}, std::nullopt);
    ASSERT_TRUE(quiet) << quiet.error();
    EXPECT_EQ(*quiet, "fine\n");
}

TEST_F(ProcessRunnerTest, AToolThatDoesNotReadItsInputDoesNotHurtTheCaller) {
    write_file(dir / "bin/deaf", "#!/bin/sh\necho ignored\n", 0755);
    const std::string big(4 << 20, 'x');
    auto out = runner.run("deaf", {}, big);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "ignored\n");
}

TEST_F(ProcessRunnerTest, RunsStartInTheClaudeWorkspaceOrAFreshCodexFolder) {
    tool("pwd; stat -c %a .");
    ProcessRunner claude = ProcessRunner::claude();
    auto in_workspace = claude.run("tool", {}, std::nullopt);
    ASSERT_TRUE(in_workspace) << in_workspace.error();
    // Unless the application set one, the workspace lies in the private folder of AI tool runs.
    EXPECT_EQ(*in_workspace, claude_workspace()->string() + "\n700\n");

    ProcessRunner codex = ProcessRunner::codex();
    auto fresh = codex.run("tool", {}, std::nullopt);
    ASSERT_TRUE(fresh) << fresh.error();
    const fs::path folder = fresh->substr(0, fresh->find('\n'));
    EXPECT_EQ(folder.parent_path(), dir / "cache/rerud-ai");
    EXPECT_EQ(folder.filename().string().rfind("rerud-codex-", 0), 0u);
    EXPECT_NE(fresh->find("\n700\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder));

    EXPECT_EQ(*claude.timeout, 120s);
    EXPECT_EQ(*codex.timeout, 300s);
}

}  // namespace
}  // namespace rerud::ai::cli
