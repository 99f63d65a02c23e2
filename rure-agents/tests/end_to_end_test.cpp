// Agent tracking as the application runs it: hook event lines in a temporary container, the
// runner thread, a host over a real store file, and a fake claude on PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <rerud/ai/cli.hpp>
#include <rerud/base/log.hpp>
#include <rure/agents/runner.hpp>
#include <rure/agents/summarizer.hpp>
#include <rure/agents/task.hpp>
#include <rure/storage/catalog_types.hpp>

#include "agents_test_support.hpp"
#include "thread_faults.hpp"

namespace rure::agents {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using coordinator::Coordinator;
using coordinator::CoordinatorCell;

class EndToEndTest : public ::testing::Test {
protected:
    EndToEndTest()
        : env(dir.path()),
          clock(std::make_shared<FakeClock>(at(10, 0))) {
        rerud::ai::cli::set_claude_workspace(dir / "data/claude-workspace");
        auto opened = storage::Store::open(dir / "data/rure.sqlite", nullptr);
        if (!opened) std::abort();
        host = std::make_shared<StoreHost>(opened->store, clock);
        storage::ClientInput acme;
        acme.name = "Acme";
        auto client = host->store().create_client(acme, at(9, 0));
        auto project = host->store().create_project(client->client.id, project_input("Shop"), at(9, 0));
        project_id = project->project.id;
        write_file(dir / "home/.claude/projects/shop/t.jsonl",
                   R"({"type":"user","message":{"role":"user","content":"Please fix the login bug"}})" "\n");
    }

    static storage::ProjectInput project_input(const char* name) {
        storage::ProjectInput input;
        input.name = name;
        return input;
    }
    fs::path events() const { return dir / "container/ai-sessions"; }
    std::string transcript() const { return (dir / "home/.claude/projects/shop/t.jsonl").string(); }
    std::shared_ptr<const summarizer::Summarizer> summarizer() const {
        return std::make_shared<const summarizer::Summarizer>(rerud::mcp::setup::HostEnv::detect(), nullptr);
    }
    std::shared_ptr<CoordinatorCell> cell(std::shared_ptr<const summarizer::Summarizer> s) {
        Coordinator c(host, events() / "_live", std::move(s), clock);
        c.set_restore_folder(dir / "container/agent-sessions");
        return std::make_shared<CoordinatorCell>(std::move(c));
    }
    std::vector<core::TimeEntry> entries() { return *host->store().list_entries(); }

    TempDir dir;
    ToolRunEnv env;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<StoreHost> host;
    std::string project_id;
};

TEST_F(EndToEndTest, ASessionBecomesAnEntryThatStopsIsReviewedAndGetsItsTitle) {
    write_fake_tool(dir / "bin", "claude", dir / "log", "echo '\"Fix login bug.\"'");
    runner::RunnerThread runner(watcher::Watcher(events(), events() / ".offsets.json"), cell(summarizer()),
                                runner::RunnerOptions{20ms, 2000ms});

    append_line(events() / "claude-s1.jsonl",
                event_line("claude", "s1", "/work/shop", "start", at(10, 0), std::nullopt, transcript()));
    ASSERT_TRUE(eventually([&] { return entries().size() == 1 && entries()[0].is_running; }));
    EXPECT_EQ(entries()[0].entry_description, std::optional<std::string>("shop"));
    EXPECT_EQ(entries()[0].project_id, std::optional<std::string>(project_id));
    EXPECT_TRUE(eventually([&] { return fs::exists(events() / "_live/s1.json"); }));

    clock->set(at(10, 10, 30));
    append_line(events() / "claude-s1.jsonl", event_line("claude", "s1", "/work/shop", "end", at(10, 10)));
    ASSERT_TRUE(eventually([&] { return !entries()[0].is_running; }));
    EXPECT_EQ(entries()[0].end_time, at(10, 10));
    ASSERT_TRUE(eventually([&] { return host->reviews().size() == 1; }));
    EXPECT_EQ(host->reviews()[0].wallclock_minutes, 10);
    EXPECT_EQ(host->reviews()[0].project_name, "Shop");

    ASSERT_TRUE(eventually([&] { return entries()[0].entry_description == std::optional<std::string>("Fix login bug"); }));
    EXPECT_EQ(recorded_args(dir / "log/argv"),
              (std::vector<std::string>{"--print", "--strict-mcp-config", "--tools", "", "--model", "haiku",
                                        "--system-prompt",
                                        std::string(summarizer::system_prompt(summarizer::PromptLanguage::german)) +
                                            "\n\nKeep your answer under approximately 48 words."}));
    EXPECT_EQ(read_file(dir / "log/stdin"), "- Please fix the login bug");
    EXPECT_EQ(read_file(dir / "log/cwd"), (dir / "data/claude-workspace").string() + "\n");
    EXPECT_EQ(mode_of(dir / "data/claude-workspace"), 0700u);
    EXPECT_FALSE(fs::exists(events() / "_live/s1.json"));
    EXPECT_TRUE(runner.stop(3s));
}

// The title comes from the session's own tool, told the branch its folder was on when the
// session opened, whether its end event ends it or a stop link, which names no tool.
TEST_F(EndToEndTest, ASessionIsSummarisedByItsOwnToolWithItsBranch) {
    const fs::path work = dir / "work/shop";
    write_file(work / ".git/HEAD", "ref: refs/heads/fix/parser\n");
    const fs::path codex_transcript = dir / "home/.codex/sessions/t.jsonl";
    write_file(codex_transcript, R"({"type":"event_msg","payload":{"type":"user_message","message":"Tidy the parser"}})" "\n");
    write_fake_tool(dir / "bin", "codex", dir / "log", "echo 'Parser tidied'");
    write_fake_tool(dir / "bin", "claude", dir / "claude-log", "echo 'Wrong tool'");
    for (const bool by_link : {false, true}) {
        SCOPED_TRACE(by_link ? "a stop link" : "its end event");
        fs::remove_all(events());
        fs::remove(dir / "log/stdin");
        auto shared = cell(summarizer());
        watcher::Watcher w(events(), events() / ".offsets.json");
        clock->set(at(10, 0));
        append_line(events() / "codex-s.jsonl", event_line("codex", "s", work.string(), "start", at(10, 0), std::nullopt,
                                                           codex_transcript.string()));
        std::string entry;
        shared->with_lock([&](Coordinator& c) {
            runner::drain(c, w);
            entry = c.running_entry("s").value_or("");
        });
        clock->set(at(10, 10));
        if (by_link) {
            shared->with_lock([](Coordinator& c) {
                coordinator::stop_session_timer(c, "s", std::nullopt, AgentTool::claude, std::nullopt);
            });
        } else {
            append_line(events() / "codex-s.jsonl", event_line("codex", "s", work.string(), "end", at(10, 10)));
            shared->with_lock([&](Coordinator& c) { runner::drain(c, w); });
        }
        const auto title = [&]() -> std::optional<std::string> {
            auto stored = host->store().get_entry(entry);
            return stored && *stored ? (*stored)->entry_description : std::nullopt;
        };
        ASSERT_TRUE(eventually([&] { return title() != std::optional<std::string>("shop"); }));
        EXPECT_EQ(title(), std::optional<std::string>("Parser tidied"));
        EXPECT_EQ(recorded_args(dir / "log/argv"), rerud::ai::cli::codex_exec_args());
        EXPECT_NE(read_file(dir / "log/stdin").find("Git-Branch der Sitzung: fix/parser\n- Tidy the parser"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "claude-log/argv"));
    }
}

TEST_F(EndToEndTest, TwoSessionsShareOneEntryUntilTheLastOneLeaves) {
    auto shared = cell(nullptr);
    watcher::Watcher w(events(), events() / ".offsets.json");
    const auto tick = [&] {
        shared->with_lock([&](Coordinator& c) {
            if (runner::drain(c, w)) c.close_idle_sessions(c.now(), host->settings.idle_minutes);
        });
    };
    clock->set(at(9, 50));
    append_line(events() / "claude-a.jsonl", event_line("claude", "a", "/work/shop", "start", at(9, 50)));
    append_line(events() / "claude-b.jsonl", event_line("claude", "b", "/work/shop", "start", at(9, 50)));
    tick();
    ASSERT_EQ(entries().size(), 1u);
    clock->set(at(10, 0));
    append_line(events() / "claude-a.jsonl", event_line("claude", "a", "/work/shop", "activity", at(10, 0)));
    tick();
    // A ends at 10:10; B, silent since 9:50, idles out at 10:05: the entry stops at 10:10.
    clock->set(at(10, 11));
    append_line(events() / "claude-a.jsonl", event_line("claude", "a", "/work/shop", "end", at(10, 10)));
    tick();
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_FALSE(entries()[0].is_running);
    EXPECT_EQ(entries()[0].start_time, at(9, 50));
    EXPECT_EQ(entries()[0].end_time, at(10, 10));
    EXPECT_EQ(host->reviews().size(), 1u);
    shared->with_lock([](Coordinator& c) { EXPECT_TRUE(c.agent_entry_ids().empty()); });
}

TEST_F(EndToEndTest, ARestartTakesRunningSessionsOver) {
    {
        auto first = cell(nullptr);
        watcher::Watcher w(events(), events() / ".offsets.json");
        append_line(events() / "claude-s.jsonl", event_line("claude", "s", "/work/shop", "start", at(10, 0)));
        first->with_lock([&](Coordinator& c) { runner::drain(c, w); });
    }
    ASSERT_EQ(entries().size(), 1u);
    auto second = cell(nullptr);
    watcher::Watcher w(events(), events() / ".offsets.json");
    second->with_lock([&](Coordinator& c) {
        c.restore();
        EXPECT_TRUE(runner::drain(c, w));  // the start line was consumed before the restart
        EXPECT_EQ(c.running_entry("s"), entries()[0].id);
        EXPECT_EQ(c.agent_entry_ids(), (std::vector<std::string>{entries()[0].id}));
    });
    clock->set(at(10, 6));
    append_line(events() / "claude-s.jsonl", event_line("claude", "s", "/work/shop", "end", at(10, 5)));
    second->with_lock([&](Coordinator& c) { runner::drain(c, w); });
    EXPECT_EQ(entries()[0].end_time, at(10, 5));
}

TEST_F(EndToEndTest, SummariesStillRunningAtShutdownAreAbortedAndLeaveNoProcess) {
    fs::create_directories(dir / "log");
    write_file(dir / "bin/claude",
               "#!/bin/sh\ninput=$(cat)\ncase $input in\n  *hang*) echo $$ >" + shell_quoted((dir / "log/hang").string()) +
                   "; sleep 30 ;;\n  *) sleep 0.3; echo 'Quick fix' ;;\nesac\n",
               0755);
    write_file(dir / "home/.claude/projects/shop/hang.jsonl",
               R"({"type":"user","message":{"role":"user","content":"please hang"}})" "\n");
    const auto client = host->store().list_clients()->front().id;
    ASSERT_TRUE(host->store().create_project(client, project_input("Site"), at(9, 0)));
    rerud::base::log::Capture capture;
    {
        runner::RunnerThread runner(watcher::Watcher(events(), events() / ".offsets.json"), cell(summarizer()),
                                    runner::RunnerOptions{20ms, 1500ms});
        append_line(events() / "claude-q.jsonl",
                    event_line("claude", "q", "/work/shop", "start", at(10, 0), std::nullopt, transcript()));
        append_line(events() / "claude-h.jsonl",
                    event_line("claude", "h", "/work/site", "start", at(10, 0), std::nullopt,
                               (dir / "home/.claude/projects/shop/hang.jsonl").string()));
        ASSERT_TRUE(eventually([&] { return entries().size() == 2; }));
        clock->set(at(10, 5));
        append_line(events() / "claude-q.jsonl", event_line("claude", "q", "/work/shop", "end", at(10, 4)));
        append_line(events() / "claude-h.jsonl", event_line("claude", "h", "/work/site", "end", at(10, 4)));
        ASSERT_TRUE(eventually([&] { return !read_file(dir / "log/hang").empty(); }));
        EXPECT_TRUE(runner.stop(5s));
    }
    const int pid = std::atoi(read_file(dir / "log/hang").c_str());
    EXPECT_TRUE(group_gone(pid));
    bool warned = false, stopped = false;
    for (const auto& line : capture.lines()) {
        warned |= line == "warning rure_agents::coordinator: 1 transcript summaries still running at shutdown \u2014 aborted";
        stopped |= line == "debug rure_agents::runner: agent tracking: stopped (2 summaries flushed or aborted)";
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(stopped);
}

// No thread (the system's thread limit) for the runner or a summary: each failure is logged, the
// program goes on, and nothing waits for what never started: the runner and the task count as
// ended at once.
TEST_F(EndToEndTest, WithoutThreadsTheRunnerAndASummaryAreLoggedAndCountAsEnded) {
    rerud::base::log::Capture capture;
    std::atomic<bool> ran{false};
    {
        ::rerud::support::testing::FailingThreads no_threads;
        runner::RunnerThread runner(watcher::Watcher(events(), events() / ".offsets.json"), cell(summarizer()),
                                    runner::RunnerOptions{20ms, 2000ms});
        EXPECT_TRUE(runner.wait_until(std::chrono::steady_clock::now()));
        EXPECT_TRUE(runner.stop(0ms));

        auto task = BackgroundTask::spawn([&](const rerud::ai::CancelToken&) { ran = true; });
        EXPECT_TRUE(task.finished());
        EXPECT_TRUE(task.wait_until(std::chrono::steady_clock::now()));
        EXPECT_EQ(no_threads.refused(), 2);
    }
    EXPECT_FALSE(ran.load());
    const auto lines = capture.lines();
    for (const char* expected : {"agent tracking: runner not started", "background task not started"}) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(expected) != std::string::npos; }))
            << expected;
    }
    // Threads start again: so does the next task.
    auto task = BackgroundTask::spawn([&](const rerud::ai::CancelToken&) { ran = true; });
    EXPECT_TRUE(task.wait_until(std::chrono::steady_clock::now() + 10s));
    EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace rure::agents
