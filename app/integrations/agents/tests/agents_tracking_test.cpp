// Agent tracking as the program starts and stops it: the orchestrator's start over a temporary
// container and HOME, hook event lines written by the embedded hook script, the application's
// host over a real store, a fake claude on PATH, the timer links, and the quit's stop.
#include <gtest/gtest.h>

#include <rerud/ai/hook_script.hpp>
#include <rerud/ai/tool_config.hpp>
#include <rerud/mcp/setup/host_env.hpp>
#include <rure/agents/summarizer.hpp>
#include <rure/app/integrations/agents/tracking.hpp>
#include <rure/app/orchestrator/deeplink.hpp>
#include <rure/app/orchestrator/service_stop.hpp>
#include <rure/app/orchestrator/start.hpp>
#include <rure/app/teardown.hpp>

#include "agents_app_support.hpp"

namespace rure::app::integrations::agents {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using namespace ::rerud::ai::testing;

// The coordinator reads the same hand-moved clock as the timer operations.
class FixtureClock final : public rure::agents::CoordinatorClock {
public:
    explicit FixtureClock(std::function<UtcDateTime()> now) : now_(std::move(now)) {}
    UtcDateTime now() override { return now_(); }

private:
    std::function<UtcDateTime()> now_;
};

class AgentTrackingTest : public AgentAppTest {
protected:
    void SetUp() override {
        AgentAppTest::SetUp();
        env_ = std::make_unique<ToolRunEnv>(root());
        fs::create_directories(root() / "home/.claude");
        write_file(script(), std::string(::rerud::ai::hook_script_text()), 0755);
    }
    void TearDown() override {
        if (const auto service = state_ ? state_->services().agent_tracking.get() : std::nullopt; service && *service) {
            (*service)->stop();
        }
        env_.reset();
        AgentAppTest::TearDown();
    }

    fs::path root() const { return dir_; }
    fs::path container() const { return root() / "container"; }
    fs::path sessions() const { return container() / "ai-sessions"; }
    fs::path script() const { return root() / "home/.claude/rure-agent-hook.sh"; }
    fs::path transcript() const { return root() / "home/.claude/projects/shop/t.jsonl"; }

    // The orchestrator's start with agent tracking as the program installs it, over the
    // temporary container; the runner ticks every 20 ms.
    void start(std::chrono::milliseconds flush_grace = 2000ms) {
        orchestrator::StartHooks hooks;
        auto clock = std::make_shared<FixtureClock>([this] { return clock_now(); });
        hooks.agent_tracking = [clock, flush_grace](const orchestrator::StatePtr& state, const fs::path& folder) {
            TrackingOptions options;
            options.clock = clock;
            options.runner = rure::agents::runner::RunnerOptions{20ms, flush_grace};
            return start_tracking(state, folder, std::move(options));
        };
        orchestrator::start(state_, nullptr, hooks,
                            [this]() -> ::rerud::graph::Result<fs::path> { return container(); });
    }
    UtcDateTime clock_now() {
        std::lock_guard lock(clock_mutex_);
        return clock_now_;
    }
    void move_to(UtcDateTime now) {
        {
            std::lock_guard lock(clock_mutex_);
            clock_now_ = now;
        }
        set_now(now);
    }

    // Runs the hook script as the tool would, with `payload` on standard input; the timestamp
    // the script gave the line it appended (the current time, in whole seconds).
    UtcDateTime hook(const std::string& action, const std::string& session, const std::string& payload) {
        const auto r = run_command("RERUD_CONTAINER_DIR=" + shell_quoted(container().string()) + " sh " +
                                       shell_quoted(script().string()) + " --tool claude " + action,
                                   payload);
        EXPECT_EQ(r.status, 0) << r.err;
        std::ifstream in(sessions() / ("claude-" + session + ".jsonl"));
        std::string line, last;
        while (std::getline(in, line)) last = line;
        const auto event = nlohmann::json::parse(last, nullptr, false);
        EXPECT_TRUE(event.is_object()) << last;
        if (!event.is_object()) return UtcDateTime::now();
        EXPECT_EQ(event.value("kind", ""), action);
        return core::time::parse_rfc3339(event.value("timestamp", "")).value();
    }
    // The hand-moved clocks `seconds` away from the current time.
    void move_by(std::int64_t seconds) {
        const UtcDateTime moved = *UtcDateTime::now().plus(seconds, 0);
        move_to(*UtcDateTime::from_date_time(moved.date(), moved.seconds_of_day()));  // the store keeps milliseconds
    }
    std::string payload(const std::string& session, const std::string& cwd, bool with_transcript = false) {
        std::string p = R"({"session_id":")" + session + R"(","cwd":")" + cwd + "\"";
        if (with_transcript) p += R"(,"transcript_path":")" + transcript().string() + "\"";
        return p + "}";
    }

    // Tracking started with the runner's grace `flush_grace` and one ended session whose summary
    // tool hangs; the process group of that tool run, or -1.
    int start_a_summary_that_hangs(std::chrono::milliseconds flush_grace) {
        project("shop");
        write_file(transcript(), R"({"type":"user","message":{"role":"user","content":"please hang"}})" "\n");
        write_fake_tool(root() / "bin", "claude", root() / "log", "sleep 30");
        start(flush_grace);
        move_by(-600);
        hook("start", "s1", payload("s1", "/work/shop", true));
        if (!eventually([&] { return entries().size() == 1; })) {
            ADD_FAILURE() << "the session's entry did not appear";
            return -1;
        }
        move_by(30);
        hook("end", "s1", payload("s1", "/work/shop"));
        return recorded_pid(root() / "log");
    }

    std::shared_ptr<rure::agents::coordinator::CoordinatorCell> coordinator() { return running_coordinator(*state_); }

    std::unique_ptr<ToolRunEnv> env_;

private:
    std::mutex clock_mutex_;
    UtcDateTime clock_now_ = UtcDateTime::now();
};

TEST_F(AgentTrackingTest, ASessionRunsAnEntryThatStopsIsReviewedAndGetsItsTitle) {
    const std::string shop = project("shop");
    write_file(transcript(), R"({"type":"user","message":{"role":"user","content":"Please fix the login bug"}})" "\n");
    write_fake_tool(root() / "bin", "claude", root() / "log", "echo '\"Fix login bug.\"'");
    start();
    ASSERT_TRUE(coordinator());
    EXPECT_EQ(mode_of(state_->dirs().data_dir / "claude-workspace"), 0u);  // made at the first run only

    move_by(-600);
    const UtcDateTime started = clock_now();
    hook("start", "s1", payload("s1", "/work/shop", true));
    ASSERT_TRUE(eventually([&] { return entries().size() == 1 && entries()[0].is_running; }));
    const std::string id = entries()[0].id;
    EXPECT_EQ(entries()[0].entry_description, std::optional<std::string>("shop"));
    EXPECT_EQ(entries()[0].project_id, std::optional<std::string>(shop));
    EXPECT_EQ(entries()[0].start_time, started);
    // The snapshot and the idle check see the entry as an agent session's.
    EXPECT_TRUE(eventually([&] { return state_->live_agent_entry_ids() == std::set<std::string>{id}; }));

    move_by(30);
    const UtcDateTime ended = hook("end", "s1", payload("s1", "/work/shop"));
    ASSERT_TRUE(eventually([&] { return !entry(id).is_running; }));
    EXPECT_EQ(entry(id).end_time, ended);
    EXPECT_TRUE(state_->live_agent_entry_ids().empty());
    ASSERT_TRUE(eventually([&] { return state_->lock()->work.active_nudge.has_value(); }));
    const auto nudge = state_->lock()->work.active_nudge;
    EXPECT_EQ(nudge->kind, ipc::NudgeKind::aiSession);
    ASSERT_TRUE(nudge->ai_session);
    EXPECT_EQ(nudge->ai_session->entry_id, id);
    EXPECT_EQ(nudge->ai_session->wallclock_minutes, 10);

    ASSERT_TRUE(eventually([&] { return entry(id).entry_description == std::optional<std::string>("Fix login bug"); }));
    namespace sum = rure::agents::summarizer;
    EXPECT_EQ(recorded_args(root() / "log/argv"),
              (std::vector<std::string>{"--print", "--strict-mcp-config", "--tools", "", "--model", "haiku",
                                        "--system-prompt",
                                        std::string(sum::system_prompt(sum::PromptLanguage::english)) +
                                            "\n\nKeep your answer under approximately 48 words."}));
    EXPECT_EQ(read_file(root() / "log/cwd"), (state_->dirs().data_dir / "claude-workspace").string() + "\n");
    EXPECT_EQ(mode_of(state_->dirs().data_dir / "claude-workspace"), 0700u);
    EXPECT_EQ(mode_of(sessions()), 0700u);
    EXPECT_EQ(mode_of(sessions() / "claude-s1.jsonl"), 0600u);
    EXPECT_TRUE(eventually([] { return child_processes().empty(); }));
}

TEST_F(AgentTrackingTest, TwoSessionsOfOneProjectShareOneEntry) {
    project("shop");
    start();
    move_by(-600);
    hook("start", "a", payload("a", "/work/shop"));
    hook("start", "b", payload("b", "/home/ann/shop"));
    ASSERT_TRUE(eventually([&] {
        bool both = false;
        coordinator()->with_lock([&](auto& c) { both = c.running_entry("a") && c.running_entry("b"); });
        return both;
    }));
    ASSERT_EQ(entries().size(), 1u);
    const std::string id = entries()[0].id;

    move_by(-300);
    hook("end", "a", payload("a", "/work/shop"));
    ASSERT_TRUE(eventually([&] {
        bool gone = false;
        coordinator()->with_lock([&](auto& c) { gone = !c.running_entry("a"); });
        return gone;
    }));
    EXPECT_TRUE(entry(id).is_running);

    move_by(30);
    const UtcDateTime last_end = hook("end", "b", payload("b", "/home/ann/shop"));
    ASSERT_TRUE(eventually([&] { return !entry(id).is_running; }));
    EXPECT_EQ(entry(id).end_time, last_end);
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(AgentTrackingTest, TimerLinksReachTheRunningCoordinator) {
    project("shop");
    const auto links_of = [this] {
        orchestrator::deeplink::LinkHooks hooks;
        hooks.coordinator = [weak = std::weak_ptr<state::AppState>(state_)] {
            const auto held = weak.lock();
            return held ? running_coordinator(*held) : nullptr;
        };
        return std::make_shared<orchestrator::deeplink::Links>(state_, std::move(hooks));
    };
    ::rerud::base::log::Capture log;
    orchestrator::deeplink::handle_url(links_of(), "rure://timer/stop?session=s1");
    EXPECT_FALSE(lines_with(log, "agent tracking is not running").empty());

    start();
    move_by(-600);
    hook("start", "s1", payload("s1", "/work/shop"));
    ASSERT_TRUE(eventually([&] { return entries().size() == 1 && entries()[0].is_running; }));
    move_by(-300);
    orchestrator::deeplink::handle_url(links_of(), "rure://timer/stop?session=s1");
    EXPECT_FALSE(entries()[0].is_running);
    EXPECT_EQ(entries()[0].end_time, clock_now());
}

TEST_F(AgentTrackingTest, TheQuitStopsTrackingAndAbortsASummaryThatHangs) {
    const int pid = start_a_summary_that_hangs(300ms);
    ASSERT_GT(pid, 0);

    ::rerud::base::log::Capture log;
    orchestrator::stop_services(orchestrator::stops_of(state_->services(), nullptr));
    EXPECT_TRUE(group_gone(pid));
    EXPECT_TRUE(child_processes().empty());
    EXPECT_TRUE(lines_with(log, "did not stop within").empty());
    EXPECT_EQ(entries()[0].entry_description, std::optional<std::string>("shop"));
    // Later lines are no longer read.
    hook("start", "s2", payload("s2", "/work/shop"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(AgentTrackingTest, AHurriedQuitWaitsForTrackingAtMostAMomentMore) {
    // The runner gives a hanging summary 4.5 s; a session-end signal 1 s into the step leaves
    // the quit 1.5 s more for it, so the step ends well before the runner does.
    const int pid = start_a_summary_that_hangs(4500ms);
    ASSERT_GT(pid, 0);

    ::rerud::base::log::Capture log;
    std::thread signal([] {
        std::this_thread::sleep_for(1s);
        app::teardown::request_hurry();
    });
    const auto began = std::chrono::steady_clock::now();
    const auto stop = quit_stop(*state_);
    ASSERT_TRUE(stop.has_value());
    orchestrator::stop_services(orchestrator::stops_of(state_->services(), nullptr, stop));
    const auto took = std::chrono::steady_clock::now() - began;
    signal.join();
    // The step gave up on the runner while its summary was still running.
    const bool summary_running = !live_group_members(pid).empty();
    EXPECT_GE(took, 2400ms);
    EXPECT_TRUE(summary_running);
    EXPECT_EQ(lines_with(log, "agent tracking did not stop within 6s").size(), 1u);
    // The runner goes on and aborts the summary at the end of its own grace.
    EXPECT_TRUE(group_gone(pid));
}

TEST_F(AgentTrackingTest, ToolsSwitchedOnWithoutTheirHookAreReportedBroken) {
    core::settings::AgentTrackingFlags flags;
    EXPECT_TRUE(broken_hooks(flags).empty());
    flags.claude = true;
    flags.codex = true;
    ASSERT_TRUE(::rerud::ai::install_hook(::rerud::ai::AgentTool::claude,
                                          ::rerud::mcp::setup::HostEnv::detect()->tool_env(), std::nullopt));
    EXPECT_EQ(broken_hooks(flags), std::vector<ipc::AgentTool>{ipc::AgentTool::codex});
}

}  // namespace
}  // namespace rure::app::integrations::agents
