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

// A transcript to summarise is far larger than a pipe holds: the tool reads all of it, not just
// what the first write put into the pipe.
TEST_F(ProcessRunnerTest, AnInputLargerThanThePipeReachesTheToolWhole) {
    tool("echo read");
    std::string big;
    for (int i = 0; big.size() < (1 << 20); ++i) big += "line " + std::to_string(i) + "\n";
    auto out = runner.run("tool", {}, big);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "read\n");
    const std::string got = read_file(log() / "stdin");
    EXPECT_TRUE(got == big) << got.size() << " bytes reached the tool, not " << big.size();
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

// Bytes that are not UTF-8 reach the caller as U+FFFD, in the answer and in a failure's text.
TEST_F(ProcessRunnerTest, OutputThatIsNotUtf8IsRepairedOnBothStreams) {
    tool("printf 'a\\377b'");
    auto out = runner.run("tool", {}, std::nullopt);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "a\xef\xbf\xbd" "b");

    tool("printf 'why \\303' >&2; exit 3");
    auto failed = runner.run("tool", {}, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), AiError::server_error(3, "why \xef\xbf\xbd"));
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

    // The inherited value is replaced, not joined by a second PATH that programs reading the
    // first one would use; the tool's environment as it was started shows one.
    tool("tr '\\0' '\\n' </proc/$$/environ | grep '^PATH='");
    auto listed = runner.run("tool", {}, std::nullopt);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, "PATH=" + child_path() + "\n");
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

// A tool may start helpers that leave its process group (setsid, a daemon that forks twice).
// Each writes its process id into a FIFO the tool reads, so the run ends only after the helper
// lives; whichever way the run ends, no helper outlives it.
TEST_F(ProcessRunnerTest, HelpersThatLeaveTheGroupDieWithTheRun) {
    const std::string escape_once = "setsid sh -c 'echo $$ >f; exec sleep 30' &";
    const std::string escape_twice = "setsid sh -c \"setsid sh -c 'echo \\$\\$ >f; exec sleep 30' & exit 0\" &";
    const struct {
        const char* name;
        std::string escape;
        bool cancel;  // else the tool ends on its own once the helper's id is known
    } cases[] = {
        {"finished, setsid once", escape_once, false},
        {"finished, daemon forked twice", escape_twice, false},
        {"cancelled, setsid once", escape_once, true},
        {"cancelled, daemon forked twice", escape_twice, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path escaped = dir / "escaped";
        fs::remove(escaped);
        tool("mkfifo f; " + c.escape + " read helper <f; echo $helper >" + escaped.string() +
             (c.cancel ? "; sleep 30" : "; echo done"));
        const CancelToken cancel = CancelToken::make();
        std::thread stopper([&] {
            if (!c.cancel) return;
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (read_file(escaped).empty() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(10ms);
            }
            cancel.cancel();
        });
        fs::remove(dir / "work/f");
        auto out = runner.run("tool", {}, std::nullopt, cancel);
        stopper.join();
        const int helper = std::atoi(read_file(escaped).c_str());
        ASSERT_GT(helper, 0) << (out ? *out : out.error().to_string());
        EXPECT_FALSE(process_exists(helper)) << "helper " << helper << " outlived the run";
        EXPECT_TRUE(group_gone(recorded_pid(log())));
    }
}

// Nothing is spawned for a run cancelled before it starts: a tool leaves no trace, and a file
// that cannot be executed gives no launch error, since no start is even tried.
TEST_F(ProcessRunnerTest, ARunWhoseTokenIsAlreadyCancelledIsNotStarted) {
    tool("echo started");
    write_file(dir / "bin/broken", std::string("\x7f" "ELF not really a program\n"), 0755);
    const CancelToken cancel = CancelToken::make();
    cancel.cancel();
    for (const char* program : {"tool", "broken"}) {
        auto out = runner.run(program, {}, std::nullopt, cancel);
        ASSERT_FALSE(out) << program;
        EXPECT_EQ(out.error().kind(), AiError::Kind::Other) << program;
        EXPECT_EQ(out.error().text(), kCancelledText) << program;
    }
    EXPECT_FALSE(fs::exists(log() / "pid"));
    // Not cancelled, the broken file fails to launch.
    EXPECT_NE(runner.run("broken", {}, std::nullopt).error().to_string().find("Could not launch"), std::string::npos);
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

// A tool may answer at length before it reads its input: feeding the input must not stop the run
// from taking the output, or both sides wait on a full pipe. A tool left waiting stops writing
// after a while, so the test fails with a short answer instead of holding.
TEST_F(ProcessRunnerTest, AToolThatAnswersBeforeItReadsItsInputIsNotHeldUp) {
    write_file(dir / "bin/eager", "#!/bin/sh\ntimeout 20 head -c 300000 /dev/zero\ncat >/dev/null\necho done\n", 0755);
    auto out = runner.run("eager", {}, std::string(1 << 20, 'x'));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->size(), 300000u + 5u);
    EXPECT_EQ(out->substr(out->size() - 5), "done\n");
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
