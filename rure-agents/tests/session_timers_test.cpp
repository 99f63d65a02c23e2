// Starting, joining, sharing and stopping the entries of agent sessions.
#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/agents/coordinator.hpp>

#include "agents_test_support.hpp"

namespace rure::agents::coordinator {
namespace {

using namespace testing;

class SessionTimersTest : public ::testing::Test {
protected:
    SessionTimersTest()
        : host(std::make_shared<RecordingHost>()),
          clock(std::make_shared<FakeClock>(at(10, 12))),
          c(host, std::nullopt, nullptr, clock) {
        c.set_restore_folder(dir / "agent-sessions");
        host->projects["shop"] = ProjectRef{"p1", "Shop"};
    }
    void stopped_entry(UtcDateTime start, UtcDateTime end, std::optional<std::string> name = "Shop") {
        host->stop_result = StoppedEntry{"e1", "c1", "p1", std::move(name), start, end};
    }

    TempDir dir;
    std::shared_ptr<RecordingHost> host;
    std::shared_ptr<FakeClock> clock;
    Coordinator c;
    rerud::base::log::Capture capture;
};

TEST_F(SessionTimersTest, AnUnresolvedProjectStartsNothing) {
    start_session_timer(c, "s", "unknown", std::nullopt);
    EXPECT_EQ(host->calls, (std::vector<std::string>{"resolve_project"}));
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"error rure_agents::coordinator: rure://timer/start: project not resolved \u2014 no tracking."}));
    EXPECT_EQ(c.running_entry("s"), std::nullopt);
}

TEST_F(SessionTimersTest, ASecondSessionOfTheProjectJoinsTheFirstOnesEntry) {
    start_session_timer(c, "a", "shop", std::nullopt);
    host->running = {RunningEntryRef{"e1", "p1"}};
    start_session_timer(c, "b", "shop", std::string("api"));
    EXPECT_EQ(host->started, (std::vector<std::pair<std::string, std::string>>{{"p1", "Claude Code"}}));
    EXPECT_EQ(host->count("request_snapshot"), 1);
    EXPECT_EQ(c.running_entry("a"), std::optional<std::string>("e1"));
    EXPECT_EQ(c.running_entry("b"), std::optional<std::string>("e1"));
    EXPECT_EQ(c.project("b"), std::optional<std::string>("Shop"));
    EXPECT_EQ(c.agent_entry_ids(), (std::vector<std::string>{"e1"}));
}

// A session runs one entry: a second start, for another project or the same one, keeps it, so
// the session's stop stops it and nothing is left running. Once that entry was stopped
// elsewhere, a start gives the session a new one.
TEST_F(SessionTimersTest, ASecondStartOfASessionKeepsTheEntryItRuns) {
    host->projects["site"] = ProjectRef{"p2", "Site"};
    for (const char* second : {"site", "shop"}) {
        SCOPED_TRACE(second);
        host->started.clear();
        host->stopped.clear();
        start_session_timer(c, "s", "shop", std::nullopt);
        const auto first = c.running_entry("s");
        ASSERT_TRUE(first);
        host->running = {RunningEntryRef{*first, "p1"}};
        start_session_timer(c, "s", second, std::string("again"));
        EXPECT_EQ(host->started.size(), 1u);
        EXPECT_EQ(c.running_entry("s"), first);
        EXPECT_EQ(c.project("s"), std::optional<std::string>("Shop"));
        EXPECT_EQ(capture.lines().back(),
                  "info rure_agents::coordinator: rure://timer/start: session s already runs entry " + *first +
                      " \u2014 kept");

        stopped_entry(at(10, 0), at(10, 12));
        stop_session_timer(c, "s", std::nullopt, AgentTool::claude, std::nullopt);
        EXPECT_EQ(host->stopped, (std::vector<std::pair<std::string, std::optional<UtcDateTime>>>{{*first, std::nullopt}}));
        EXPECT_TRUE(c.agent_entry_ids().empty());
        host->running.clear();
    }

    start_session_timer(c, "s", "shop", std::nullopt);
    host->running.clear();  // stopped in the main window
    start_session_timer(c, "s", "site", std::nullopt);
    EXPECT_EQ(host->started.back(), (std::pair<std::string, std::string>{"p2", "Claude Code"}));
    EXPECT_EQ(c.running_entry("s"), "e" + std::to_string(host->started.size()));
    EXPECT_EQ(c.project("s"), std::optional<std::string>("Site"));
}

TEST_F(SessionTimersTest, ATimerTheUserStartedIsNotJoined) {
    host->running = {RunningEntryRef{"manual", "p1"}, RunningEntryRef{"other", std::nullopt}};
    start_session_timer(c, "s", "shop", std::string("site"));
    EXPECT_EQ(host->started, (std::vector<std::pair<std::string, std::string>>{{"p1", "site"}}));
    EXPECT_EQ(c.running_entry("s"), std::optional<std::string>("e1"));
}

TEST_F(SessionTimersTest, FailedAndEmptyStartsLeaveNoEntry) {
    host->start_results = {std::string(""), rerud::base::unexpected(std::string("Client or project not found"))};
    start_session_timer(c, "s", "shop", std::nullopt);
    EXPECT_TRUE(capture.lines().empty());
    start_session_timer(c, "s", "shop", std::nullopt);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"error rure_agents::coordinator: rure://timer/start failed: Client or project not found"}));
    EXPECT_EQ(c.running_entry("s"), std::nullopt);
    EXPECT_EQ(host->count("request_snapshot"), 0);
    EXPECT_TRUE(c.agent_entry_ids().empty());
}

TEST_F(SessionTimersTest, ASharedEntryStopsAtTheLatestReleaseOfItsSessions) {
    start_session_timer(c, "a", "shop", std::nullopt);
    host->running = {RunningEntryRef{"e1", "p1"}};
    start_session_timer(c, "b", "shop", std::nullopt);
    c.record_activity("b", at(9, 50), AgentTool::claude);

    stop_session_timer(c, "a", 5, AgentTool::claude, at(10, 10));  // now is 10:12
    EXPECT_EQ(c.shared_release("e1"), at(10, 10));
    EXPECT_EQ(host->count("stop_timer"), 0);
    const auto b_status = read_status_folder(dir / "agent-sessions");
    ASSERT_EQ(b_status.size(), 1u);
    EXPECT_EQ(b_status[0].session_id, "b");
    EXPECT_EQ(b_status[0].shared_release_at, at(10, 10));

    stopped_entry(at(9, 50), at(10, 10));
    stop_session_timer(c, "b", 3, AgentTool::claude, at(10, 5));  // an idle end before the release
    EXPECT_EQ(host->stopped, (std::vector<std::pair<std::string, std::optional<UtcDateTime>>>{{"e1", at(10, 10)}}));
    EXPECT_EQ(c.shared_release("e1"), std::nullopt);
    EXPECT_TRUE(c.agent_entry_ids().empty());
}

// Sessions a, b and c share one entry and end in that order (now is 10:12): each end moves the
// release forward, never back and never past now, and the last one stops the entry at the later
// of its end and the release.
TEST_F(SessionTimersTest, TheReleaseOfASharedEntryOnlyMovesForwardUpToNow) {
    const struct {
        const char* name;
        std::optional<UtcDateTime> a_end, b_end, c_end;
        UtcDateTime stopped_at;
    } cases[] = {
        {"a later session ends earlier", at(10, 10), at(10, 5), at(10, 3), at(10, 10)},
        {"an end ahead of the clock", at(10, 30), at(10, 5), at(10, 11), at(10, 12)},
        {"the last end is the latest", at(10, 1), at(10, 2), at(10, 11), at(10, 11)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        host->running.clear();
        host->stopped.clear();
        start_session_timer(c, "a", "shop", std::nullopt);
        host->running = {RunningEntryRef{*c.running_entry("a"), "p1"}};
        start_session_timer(c, "b", "shop", std::nullopt);
        start_session_timer(c, "c", "shop", std::nullopt);
        stop_session_timer(c, "a", 1, AgentTool::claude, k.a_end);
        stop_session_timer(c, "b", 1, AgentTool::claude, k.b_end);
        EXPECT_TRUE(host->stopped.empty());
        stopped_entry(at(9, 50), at(10, 12));
        stop_session_timer(c, "c", 1, AgentTool::claude, k.c_end);
        ASSERT_EQ(host->stopped.size(), 1u);
        EXPECT_EQ(host->stopped[0].second, k.stopped_at);
    }
}

TEST_F(SessionTimersTest, ALinkStopOnASharedEntryReleasesItNowAndALastLinkStopDropsTheRelease) {
    start_session_timer(c, "a", "shop", std::nullopt);
    host->running = {RunningEntryRef{"e1", "p1"}};
    start_session_timer(c, "b", "shop", std::nullopt);
    stop_session_timer(c, "a", std::nullopt, AgentTool::claude, std::nullopt);
    EXPECT_EQ(c.shared_release("e1"), at(10, 12));
    stopped_entry(at(9, 50), at(10, 12));
    stop_session_timer(c, "b", std::nullopt, AgentTool::claude, std::nullopt);
    ASSERT_EQ(host->stopped.size(), 1u);
    EXPECT_EQ(host->stopped[0].second, std::nullopt);
    EXPECT_EQ(host->count("active_minutes"), 1);  // a link stop asks for the recorded activity
}

TEST_F(SessionTimersTest, ReviewsCarryWallclockAndCappedActiveMinutes) {
    const struct {
        std::int64_t ms;
        std::optional<std::int64_t> active;
        std::int64_t wallclock;
        std::int64_t reviewed_active;
    } cases[] = {
        {1'000, 0, 1, 0}, {59'000, 0, 1, 0}, {119'000, 0, 1, 0}, {120'000, 1, 2, 1}, {3 * 3600'000, 90, 180, 90}, {30 * 60'000, 45, 30, 30},
    };
    for (const auto& k : cases) {
        host->reviews.clear();
        start_session_timer(c, "s", "shop", std::nullopt);
        stopped_entry(at(9, 0), plus_ms(at(9, 0), k.ms));
        stop_session_timer(c, "s", k.active, AgentTool::claude, at(10, 0));
        ASSERT_EQ(host->reviews.size(), 1u) << k.ms;
        EXPECT_EQ(host->reviews[0].wallclock_minutes, k.wallclock) << k.ms;
        EXPECT_EQ(host->reviews[0].active_minutes, k.reviewed_active) << k.ms;
    }
    EXPECT_EQ(host->count("active_minutes"), 0);  // end-session stops bring their own minutes
    EXPECT_TRUE(host->reviews[0].choice_available() == false);
}

TEST_F(SessionTimersTest, AZeroLengthEntryIsKeptWithoutReviewOrSummary) {
    start_session_timer(c, "s", "shop", std::nullopt);
    c.set_transcript_path("s", "/t.jsonl");
    stopped_entry(at(9, 0), plus_ms(at(9, 0), 600));
    capture.clear();
    stop_session_timer(c, "s", 0, AgentTool::claude, at(9, 0));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "warning rure_agents::coordinator: agent session s: zero-length entry e1 kept (no review)"}));
    EXPECT_TRUE(host->reviews.empty());
    EXPECT_EQ(host->count("data_changed"), 1);
    EXPECT_EQ(c.transcript_path("s"), std::nullopt);
}

TEST_F(SessionTimersTest, StopFailuresAreLoggedAndTheMappingIsGone) {
    start_session_timer(c, "s", "shop", std::nullopt);
    capture.clear();
    stop_session_timer(c, "s", 1, AgentTool::claude, at(10, 0));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "error rure_agents::coordinator: rure://timer/stop: entry e1 not running or finalize failed"}));
    stop_session_timer(c, "s", 1, AgentTool::claude, at(10, 0));  // nothing left to stop
    EXPECT_EQ(host->count("stop_timer"), 1);
    EXPECT_EQ(host->count("data_changed"), 0);

    start_session_timer(c, "t", "shop", std::nullopt);
    host->stop_result = StoppedEntry{"e2", std::nullopt, "p1", "Shop", at(9, 0), at(10, 0)};
    capture.clear();
    stop_session_timer(c, "t", 1, AgentTool::claude, at(10, 0));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "error rure_agents::coordinator: rure://timer/stop: entry e2 has no project/client"}));
    EXPECT_TRUE(host->reviews.empty());
    EXPECT_EQ(host->count("data_changed"), 1);  // the entry did stop
}

// However a stop link's stop went, it takes the session's entry, transcript path and git branch
// and leaves its project name, which stays with the session until the coordinator ends it.
TEST_F(SessionTimersTest, AStopLinkTakesTheEntryTranscriptAndBranchAndLeavesTheProject) {
    const struct {
        const char* name;
        bool shared;                           // another session runs on in the entry
        std::optional<StoppedEntry> stopped;   // what the host's stop gives
    } cases[] = {
        {"reviewed", false, StoppedEntry{"e1", "c1", "p1", "Shop", at(9, 0), at(9, 30)}},
        {"left to another session", true, std::nullopt},
        {"not stopped", false, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Coordinator fresh(host, std::nullopt, nullptr, clock);
        host->running.clear();
        start_session_timer(fresh, "s", "shop", std::nullopt);
        if (k.shared) {
            host->running = {RunningEntryRef{"e1", "p1"}};
            start_session_timer(fresh, "t", "shop", std::nullopt);
        }
        fresh.set_transcript_path("s", "/t.jsonl");
        fresh.set_git_branch("s", "main");
        ASSERT_EQ(fresh.project("s"), std::optional<std::string>("Shop"));
        host->stop_result = k.stopped;
        stop_session_timer(fresh, "s", std::nullopt, AgentTool::claude, std::nullopt);
        EXPECT_EQ(fresh.running_entry("s"), std::nullopt);
        EXPECT_EQ(fresh.project("s"), std::optional<std::string>("Shop"));
        EXPECT_EQ(fresh.transcript_path("s"), std::nullopt);
        EXPECT_EQ(fresh.git_branch("s"), std::nullopt);
        if (k.shared) {
            EXPECT_EQ(fresh.project("t"), std::optional<std::string>("Shop"));
        }
    }
}

TEST_F(SessionTimersTest, ANamelessProjectIsReviewedAsClaudeCode) {
    start_session_timer(c, "s", "shop", std::nullopt);
    stopped_entry(at(9, 0), at(9, 30), std::nullopt);
    stop_session_timer(c, "s", 10, AgentTool::claude, at(9, 30));
    ASSERT_EQ(host->reviews.size(), 1u);
    EXPECT_EQ(host->reviews[0], (SessionReview{"e1", "c1", "p1", "Claude Code", 30, 10, at(9, 0), at(9, 30)}));
    EXPECT_TRUE(host->reviews[0].choice_available());
}

}  // namespace
}  // namespace rure::agents::coordinator
