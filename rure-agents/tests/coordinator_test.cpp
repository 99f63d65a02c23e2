// The coordinator's own operations against a recording host and a settable clock.
#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/agents/coordinator.hpp>

#include "agents_test_support.hpp"

namespace rure::agents::coordinator {
namespace {

using namespace testing;

class CoordinatorTest : public ::testing::Test {
protected:
    CoordinatorTest()
        : host(std::make_shared<RecordingHost>()),
          clock(std::make_shared<FakeClock>(at(10, 30))),
          c(host, dir / "ai-sessions/_live", nullptr, clock) {
        c.set_restore_folder(dir / "agent-sessions");
        host->projects["shop"] = ProjectRef{"p1", "Shop"};
        host->stop_result = StoppedEntry{"e1", "c1", "p1", "Shop", at(10, 0), at(10, 20)};
    }

    // A session with a running entry and the given event times.
    void running(const std::string& session, const std::string& entry, std::vector<UtcDateTime> times) {
        c.open_session(session);
        host->start_results = {entry};
        start_session_timer(c, session, "shop", std::nullopt);
        for (auto t : times) c.record_activity(session, t, AgentTool::claude);
    }

    TempDir dir;
    std::shared_ptr<RecordingHost> host;
    std::shared_ptr<FakeClock> clock;
    Coordinator c;
};

TEST_F(CoordinatorTest, StatusFilesCarryTheActiveMinutesOfTheEventTimes) {
    const struct {
        std::vector<UtcDateTime> times;
        std::int64_t active;
    } cases[] = {
        {{at(10, 0)}, 0},
        {{at(10, 0), at(10, 4), at(10, 20)}, 4},
        {{at(10, 2, 30), at(10, 0)}, 3},
    };
    for (const auto& k : cases) {
        running("s", "e1", k.times);
        c.write_status("s", true);
        const auto restore = read_status_folder(dir / "agent-sessions");
        const auto live = read_status_folder(dir / "ai-sessions/_live");
        ASSERT_EQ(restore.size(), 1u);
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(restore[0].active_minutes, k.active);
        EXPECT_EQ(live[0].active_minutes, k.active);
        EXPECT_EQ(restore[0].started_at, *std::min_element(k.times.begin(), k.times.end()));
        EXPECT_EQ(restore[0].updated_at, at(10, 30));
        c.end_session("s", at(10, 30));
        EXPECT_TRUE(read_status_folder(dir / "agent-sessions").empty());
        EXPECT_TRUE(read_status_folder(dir / "ai-sessions/_live").empty());
    }
}

// The status is written after every event: its start and minutes must follow each new time,
// whether it comes in order, repeats one, comes before the latest or before the first.
TEST_F(CoordinatorTest, EveryStatusWrittenCarriesTheStartAndActiveMinutesOfAllEventTimesSoFar) {
    const struct {
        std::string name;
        std::optional<std::int64_t> carried;  // taken over from the last run, from 10:07 to 10:10
        std::vector<UtcDateTime> times;
    } cases[] = {
        {"in-order", std::nullopt, {at(10, 0), at(10, 0), at(10, 4, 30), at(10, 20), at(10, 24, 59), at(10, 25)}},
        {"before-the-latest", std::nullopt, {at(10, 0), at(10, 4), at(10, 2), at(10, 3), at(10, 9), at(10, 12)}},
        {"before-the-first", std::nullopt, {at(10, 0), at(10, 3), at(9, 58), at(9, 50), at(10, 5)}},
        {"taken-over", 7, {at(10, 12), at(10, 5), at(10, 14), at(10, 11), at(10, 30)}},
    };
    for (const auto& k : cases) {
        running(k.name, "e1", {});
        std::vector<UtcDateTime> all;
        if (k.carried) {
            c.restore_activity(k.name, at(10, 7), at(10, 10), k.carried);
            all = {at(10, 7), at(10, 10)};
        }
        for (const UtcDateTime t : k.times) {
            c.record_activity(k.name, t, AgentTool::claude);
            all.push_back(t);
            c.write_status(k.name, true);
            std::vector<UtcDateTime> counted;
            std::copy_if(all.begin(), all.end(), std::back_inserter(counted),
                         [&](UtcDateTime u) { return !k.carried || u >= at(10, 10); });
            const std::int64_t active =
                k.carried.value_or(0) + core::calc::agent::active_time(counted, core::calc::agent::kAgentIdleLimitSeconds);
            const auto restore = read_status_folder(dir / "agent-sessions");
            const auto live = read_status_folder(dir / "ai-sessions/_live");
            ASSERT_EQ(restore.size(), 1u) << k.name;
            ASSERT_EQ(live.size(), 1u) << k.name;
            EXPECT_EQ(restore[0].started_at, *std::min_element(all.begin(), all.end())) << k.name << " " << all.size();
            EXPECT_EQ(restore[0].active_minutes, active) << k.name << " " << all.size();
            EXPECT_EQ(live[0].active_minutes, active) << k.name << " " << all.size();
            EXPECT_EQ(c.active_minutes(k.name), active) << k.name << " " << all.size();
        }
        c.end_session(k.name, at(10, 30));
    }
}

// Minutes taken over after the session's own events were counted: only its times since those
// minutes count from then on, the earlier ones no longer, and the start is the earliest of all.
TEST_F(CoordinatorTest, MinutesTakenOverAfterEventsWereCountedReplaceTheMinutesOfTheEarlierEvents) {
    running("s", "e1", {at(10, 0), at(10, 4)});
    c.write_status("s", true);
    EXPECT_EQ(c.active_minutes("s"), 4);

    c.restore_activity("s", at(9, 50), at(10, 10), 7);
    EXPECT_EQ(c.active_minutes("s"), 7);  // 10:00 and 10:04 come before 10:10
    c.record_activity("s", at(10, 13), AgentTool::claude);
    c.write_status("s", true);
    EXPECT_EQ(c.active_minutes("s"), 10);
    const auto restore = read_status_folder(dir / "agent-sessions");
    ASSERT_EQ(restore.size(), 1u);
    EXPECT_EQ(restore[0].started_at, at(9, 50));
    EXPECT_EQ(restore[0].active_minutes, 10);
}

TEST_F(CoordinatorTest, TheRestoreStatusHasEightKeysAndTheLiveStatusSix) {
    running("s", "e1", {at(10, 0), at(10, 4)});
    c.write_status("s", true);
    EXPECT_EQ(read_file(dir / "agent-sessions/s.json"),
              R"({"activeMinutes":4,"entryId":"e1","lastActivityAt":"2025-03-04T10:04:00Z","project":"Shop",)"
              R"("sessionId":"s","startedAt":"2025-03-04T10:00:00Z","tool":"claude","updatedAt":"2025-03-04T10:30:00Z"})");
    EXPECT_EQ(read_file(dir / "ai-sessions/_live/s.json"),
              R"({"activeMinutes":4,"entryId":"e1","project":"Shop","sessionId":"s",)"
              R"("startedAt":"2025-03-04T10:00:00Z","updatedAt":"2025-03-04T10:30:00Z"})");
}

TEST_F(CoordinatorTest, WithoutTheStatusLineOnlyTheRestoreStatusIsWritten) {
    host->settings.statusline_enabled = false;
    running("s", "e1", {at(10, 0)});
    c.write_status("s", true);
    EXPECT_TRUE(fs::exists(dir / "agent-sessions/s.json"));
    EXPECT_FALSE(fs::exists(dir / "ai-sessions"));

    // No running entry or no event times: nothing at all.
    c.open_session("t");
    c.record_activity("t", at(10, 0), AgentTool::codex);
    c.write_status("t", true);
    EXPECT_FALSE(fs::exists(dir / "agent-sessions/t.json"));
}

TEST_F(CoordinatorTest, UnsafeSessionIdsGetNoFilesAndLogWhy) {
    rerud::base::log::Capture capture;
    running("../a", "e1", {at(10, 0)});
    c.write_status("../a", true);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "debug rure_agents::coordinator: restore status not written: unsafe session id for a file name: ../a",
                  "debug rure_agents::coordinator: live status not written: unsafe session id for a file name: ../a"}));
    EXPECT_TRUE(read_status_folder(dir / "agent-sessions").empty());
}

// The review of a session that ends counts the active minutes of its own event times; the host
// is not asked for them.
TEST_F(CoordinatorTest, AnEndedSessionIsReviewedWithTheActiveMinutesOfItsEvents) {
    host->active = 17;
    running("s", "e1", {at(10, 0), at(10, 4), at(10, 20)});
    c.end_session("s", at(10, 20));
    ASSERT_EQ(host->reviews.size(), 1u);
    EXPECT_EQ(host->reviews[0].active_minutes, 4);
    EXPECT_EQ(host->count("active_minutes"), 0);
}

TEST_F(CoordinatorTest, EndingASessionThatIsNotOpenDoesNothing) {
    c.end_session("nobody", at(10, 0));
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(CoordinatorTest, IdleSessionsEndAtTheirLastEventPlusTheThresholdInIdOrder) {
    host->settings.idle_minutes.claude = 0;  // counts as one minute
    host->settings.idle_minutes.codex = 0;
    running("b-2", "e2", {at(10, 0)});
    running("a-1", "e1", {at(10, 0)});
    c.record_activity("quiet", at(10, 0), AgentTool::codex);  // has events but is not open
    c.record_activity("exact", at(10, 0, 1), AgentTool::claude);
    c.open_session("exact");
    host->stop_result.reset();
    c.close_idle_sessions(at(10, 1, 1), host->settings.idle_minutes);
    // a-1 and b-2 idle for 61 s: ended at 10:01; "exact" idle for exactly 60 s stays.
    ASSERT_EQ(host->stopped.size(), 2u);
    EXPECT_EQ(host->stopped[0], (std::pair<std::string, std::optional<UtcDateTime>>{"e1", at(10, 1)}));
    EXPECT_EQ(host->stopped[1].first, "e2");
    EXPECT_TRUE(c.is_open("exact"));
    EXPECT_FALSE(c.is_open("a-1"));
    EXPECT_TRUE(c.event_times("quiet").empty());
    EXPECT_EQ(c.tool("quiet"), std::nullopt);
}

// Each open session idles by its own tool's minutes; one without a recorded tool by claude's.
TEST_F(CoordinatorTest, EachSessionIdlesByItsToolsMinutes) {
    host->settings.idle_minutes = {5, 30, 10};  // claude, codex, antigravity
    const struct {
        const char* session;
        std::optional<AgentTool> tool;
        bool open_after_twenty_minutes;
    } cases[] = {
        {"claude", AgentTool::claude, false},
        {"codex", AgentTool::codex, true},
        {"antigravity", AgentTool::antigravity, false},
        {"unknown", std::nullopt, false},
    };
    for (const auto& k : cases) {
        c.open_session(k.session);
        c.restore_activity(k.session, at(10, 0), at(10, 0));
        if (k.tool) c.record_activity(k.session, at(10, 0), *k.tool);
    }
    c.close_idle_sessions(at(10, 20), host->settings.idle_minutes);
    for (const auto& k : cases) EXPECT_EQ(c.is_open(k.session), k.open_after_twenty_minutes) << k.session;
}

TEST_F(CoordinatorTest, IdlenessCountsEachEventNoLaterThanItWasRecorded) {
    running("ahead", "e1", {at(12, 0)});  // the clock says 10:30
    EXPECT_EQ(c.latest_event_time("ahead"), at(12, 0));
    EXPECT_EQ(c.latest_activity("ahead"), at(10, 30));
    running("set-back", "e2", {at(10, 30)});
    clock->set(at(9, 0));  // the clock is set back: the next event is the latest activity
    c.record_activity("set-back", at(9, 1), AgentTool::claude);
    EXPECT_EQ(c.latest_activity("set-back"), at(9, 0));

    host->settings.idle_minutes.claude = 5;
    c.close_idle_sessions(at(9, 6), host->settings.idle_minutes);
    EXPECT_TRUE(c.is_open("ahead"));
    EXPECT_FALSE(c.is_open("set-back"));
    c.close_idle_sessions(at(10, 36), host->settings.idle_minutes);
    EXPECT_FALSE(c.is_open("ahead"));
    ASSERT_EQ(host->stopped.size(), 2u);
    EXPECT_EQ(host->stopped[0].second, at(9, 5));
    EXPECT_EQ(host->stopped[1].second, at(10, 35));
}

TEST_F(CoordinatorTest, RestoreTakesOverSessionsFromBothFolders) {
    AISessionLiveStatus r;
    r.entry_id = "e1";
    r.session_id = "s";
    r.project = "Shop";
    r.started_at = at(9, 0);
    r.last_activity_at = at(9, 40);
    r.tool = AgentTool::codex;
    r.updated_at = at(9, 41);
    r.shared_release_at = at(10, 5);
    ASSERT_TRUE(write_status_file(dir / "agent-sessions", r));
    AISessionLiveStatus same_time = r;  // the live copy with the same update time loses
    same_time.last_activity_at.reset();
    same_time.tool.reset();
    same_time.shared_release_at.reset();
    ASSERT_TRUE(write_status_file(dir / "ai-sessions/_live", same_time));
    AISessionLiveStatus other = r;  // an older file of another session on the same entry
    other.session_id = "t";
    other.shared_release_at = at(10, 7);
    other.last_activity_at.reset();
    other.updated_at = at(9, 30);
    ASSERT_TRUE(write_status_file(dir / "agent-sessions", other));
    AISessionLiveStatus read_last = other;  // read after both: an earlier release does not win
    read_last.session_id = "u";
    read_last.shared_release_at = at(10, 6);
    ASSERT_TRUE(write_status_file(dir / "agent-sessions", read_last));

    c.restore();
    EXPECT_TRUE(c.is_open("s"));
    EXPECT_EQ(c.running_entry("s"), std::optional<std::string>("e1"));
    EXPECT_EQ(c.project("s"), std::optional<std::string>("Shop"));
    EXPECT_EQ(c.tool("s"), AgentTool::codex);
    EXPECT_EQ(c.event_times("s"), (std::vector<UtcDateTime>{at(9, 0), at(9, 40)}));
    EXPECT_EQ(c.event_times("t"), (std::vector<UtcDateTime>{at(9, 0), at(9, 30)}));  // no last activity: updatedAt
    EXPECT_EQ(c.shared_release("e1"), at(10, 7));
    EXPECT_EQ(c.agent_entry_ids(), (std::vector<std::string>{"e1"}));
    EXPECT_EQ(host->count("request_snapshot"), 1);
    EXPECT_TRUE(fs::exists(dir / "agent-sessions/s.json"));

    Coordinator empty(host, dir / "nothing", nullptr, clock);
    empty.restore();
    EXPECT_EQ(host->count("request_snapshot"), 1);
}

TEST_F(CoordinatorTest, ASessionWithAnIdTooLongForAFileNameKeepsItsEntryOverARestart) {
    const std::string id(300, 's');
    running(id, "e1", {at(10, 0), at(10, 4)});
    c.write_status(id, true);

    Coordinator restarted(host, dir / "ai-sessions/_live", nullptr, clock);
    restarted.set_restore_folder(dir / "agent-sessions");
    restarted.restore();
    EXPECT_TRUE(restarted.is_open(id));
    EXPECT_EQ(restarted.running_entry(id), std::optional<std::string>("e1"));
    EXPECT_EQ(restarted.event_times(id), (std::vector<UtcDateTime>{at(10, 0), at(10, 4)}));

    restarted.end_session(id, at(10, 5));
    EXPECT_TRUE(fs::is_empty(dir / "agent-sessions"));
    EXPECT_TRUE(fs::is_empty(dir / "ai-sessions/_live"));
}

TEST_F(CoordinatorTest, AgentEntryIdsComeBackSorted) {
    c.agent_entry_ids_handle()->insert("e2");
    c.agent_entry_ids_handle()->insert("e1");
    EXPECT_EQ(c.agent_entry_ids(), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_TRUE(c.agent_entry_ids_handle()->contains("e2"));
}

TEST_F(CoordinatorTest, WithoutASummarizerNoSummaryIsRequested) {
    c.request_summary("e1", "/t.jsonl", AgentTool::claude, std::nullopt);
    EXPECT_EQ(c.pending_summary_count(), 0u);
}

}  // namespace
}  // namespace rure::agents::coordinator
