// One drain at a time: event files written like the hook script writes them, a recording host
// and a settable clock.
#include <gtest/gtest.h>

#include <thread>

#include <rerud/base/log.hpp>
#include <rure/agents/runner.hpp>

#include "agents_test_support.hpp"

namespace rure::agents::runner {
namespace {

using namespace testing;
using coordinator::Coordinator;

class DrainTest : public ::testing::Test {
protected:
    DrainTest()
        : host(std::make_shared<RecordingHost>()),
          clock(std::make_shared<FakeClock>(at(10, 0))),
          c(host, dir / "ai-sessions/_live", nullptr, clock),
          watcher(dir / "ai-sessions", dir / "ai-sessions/.offsets.json") {
        host->projects["shop"] = ProjectRef{"p1", "Shop"};
        host->stop_result = StoppedEntry{"e1", "c1", "p1", "Shop", at(10, 0), at(10, 10)};
        host->settings.project_mapping["/w/site"] = "shop";
    }
    void event(const std::string& session, const char* kind, UtcDateTime t, const char* tool = "claude") {
        append_line(dir / "ai-sessions" / (std::string(tool) + "-" + session + ".jsonl"),
                    event_line(tool, session, "/w/site", kind, t));
    }
    bool run_drain() { return drain(c, watcher); }

    TempDir dir;
    std::shared_ptr<RecordingHost> host;
    std::shared_ptr<FakeClock> clock;
    Coordinator c;
    watcher::Watcher watcher;
};

// With no session open or remembered, a tick would find nothing: the runner drains once at its
// start and then waits for a hook to write an event file, which it drains at its next tick.
TEST_F(DrainTest, AtRestTheRunnerWaitsForAnEventFileRatherThanDrainingEveryTick) {
    using namespace std::chrono_literals;
    fs::create_directories(dir / "ai-sessions");
    auto cell = std::make_shared<coordinator::CoordinatorCell>(Coordinator(host, dir / "ai-sessions/_live", nullptr, clock));
    RunnerThread runner(watcher::Watcher(dir / "ai-sessions", dir / "ai-sessions/.offsets.json"), cell,
                        RunnerOptions{20ms, 1000ms});
    ASSERT_TRUE(eventually([&] { return host->count("tracking_allowed") == 1; }));
    // Fifteen periods in which a ticking runner would have asked fifteen times more.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host->count("tracking_allowed"), 1);
    write_file(dir / "ai-sessions/.offsets.json", "{}");  // not an event file
    event("s1", "start", at(10, 0));
    ASSERT_TRUE(eventually([&] { return host->count("start_timer") == 1; }));
    EXPECT_EQ(host->started, (std::vector<std::pair<std::string, std::string>>{{"p1", "site"}}));
    EXPECT_TRUE(runner.stop(3s));
}

// The runner takes over the sessions of the last run before it drains; while an update is
// installed it neither drains nor ends idle sessions, and afterwards the restored session,
// silent since 9:00, idles out at 9:15.
TEST_F(DrainTest, TheRunnerRestoresSessionsAndLeavesThemAloneWhileAnUpdateIsInstalled) {
    using namespace std::chrono_literals;
    coordinator::AISessionLiveStatus status;
    status.entry_id = "e1";
    status.session_id = "s";
    status.project = "Shop";
    status.started_at = at(8, 30);
    status.last_activity_at = at(9, 0);
    status.updated_at = at(9, 0);
    ASSERT_TRUE(coordinator::write_status_file(dir / "agent-sessions", status));
    host->allowed = false;
    Coordinator restarted(host, dir / "ai-sessions/_live", nullptr, clock);
    restarted.set_restore_folder(dir / "agent-sessions");
    auto cell = std::make_shared<coordinator::CoordinatorCell>(std::move(restarted));
    RunnerThread runner(watcher::Watcher(dir / "ai-sessions", dir / "ai-sessions/.offsets.json"), cell,
                        RunnerOptions{20ms, 1000ms});
    ASSERT_TRUE(eventually([&] { return host->count("tracking_allowed") >= 3; }));
    EXPECT_EQ(host->count("stop_timer"), 0);
    EXPECT_EQ(host->count("request_snapshot"), 1);
    host->allowed = true;
    ASSERT_TRUE(eventually([&] { return host->count("stop_timer") == 1; }));
    EXPECT_TRUE(runner.stop(3s));
    EXPECT_EQ(host->stopped, (std::vector<std::pair<std::string, std::optional<UtcDateTime>>>{{"e1", at(9, 15)}}));
}

TEST_F(DrainTest, WithoutEventsOnlyTheSettingsGate) {
    EXPECT_TRUE(run_drain());
    EXPECT_EQ(host->calls, (std::vector<std::string>{"tracking_allowed"}));
    EXPECT_FALSE(fs::exists(dir / "ai-sessions/.offsets.json"));
}

TEST_F(DrainTest, AFirstEventStartsTheEntryLabelledWithTheFolderAndWritesStatusFiles) {
    event("s", "start", at(10, 0));
    EXPECT_TRUE(run_drain());
    EXPECT_EQ(host->started, (std::vector<std::pair<std::string, std::string>>{{"p1", "site"}}));
    EXPECT_TRUE(c.is_open("s"));
    EXPECT_EQ(c.running_entry("s"), std::optional<std::string>("e1"));
    EXPECT_TRUE(fs::exists(dir / "ai-sessions/_live/s.json"));

    // A second start counts as activity.
    clock->set(at(10, 2));
    event("s", "start", at(10, 2));
    run_drain();
    EXPECT_EQ(host->started.size(), 1u);
    EXPECT_EQ(c.event_times("s").size(), 2u);
}

TEST_F(DrainTest, ASessionThatStartsAndEndsWithinOneDrainIsNotTracked) {
    rerud::base::log::Capture capture;
    clock->set(at(10, 3));
    event("s", "start", at(10, 0));
    event("s", "activity", at(10, 1));
    event("s", "activity", at(10, 2));
    event("s", "end", at(10, 3));
    run_drain();
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "debug rure_agents::coordinator: agent session s started and ended within one drain \u2014 not tracked"}));
    EXPECT_TRUE(host->started.empty());
    EXPECT_FALSE(c.is_open("s"));
    EXPECT_FALSE(fs::exists(dir / "ai-sessions/_live"));
}

// What a drain leaves untracked (a part of a session that starts and ends within it, an end
// that only follows an idle gap) leaves no event times behind, and another session's end hides
// nothing: the part of "s" that is tracked holds its own events only.
TEST_F(DrainTest, WhatIsNotTrackedLeavesNoEventTimesBehind) {
    struct Event {
        const char* session;
        const char* kind;
        UtcDateTime stamp;
    };
    struct Drain {
        UtcDateTime now;
        std::vector<Event> events;
    };
    const struct {
        const char* name;
        std::vector<Drain> drains;
        std::size_t started;
        std::vector<UtcDateTime> times;
    } cases[] = {
        {"another session ends in the same drain", {{at(10, 1), {{"s", "start", at(10, 0)}, {"t", "end", at(10, 1)}}}}, 1,
         {at(10, 0)}},
        {"a part started and ended within the drain comes first",
         {{at(10, 2), {{"s", "start", at(10, 0)}, {"s", "end", at(10, 1)}, {"s", "start", at(10, 2)}}}}, 1, {at(10, 2)}},
        {"an end that follows an idle gap",
         {{at(10, 0), {{"s", "start", at(10, 0)}}}, {at(10, 31), {{"s", "end", at(10, 30)}, {"s", "start", at(10, 31)}}}},
         2, {at(10, 31)}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir own;
        host->started.clear();
        Coordinator fresh(host, own / "ai-sessions/_live", nullptr, clock);
        watcher::Watcher w(own / "ai-sessions", own / "ai-sessions/.offsets.json");
        for (const Drain& d : k.drains) {
            clock->set(d.now);
            for (const Event& e : d.events) {
                append_line(own / "ai-sessions" / (std::string("claude-") + e.session + ".jsonl"),
                            event_line("claude", e.session, "/w/site", e.kind, e.stamp));
            }
            drain(fresh, w);
        }
        EXPECT_EQ(host->started.size(), k.started);
        EXPECT_TRUE(fresh.running_entry("s"));
        EXPECT_EQ(fresh.event_times("s"), k.times);
    }
}

TEST_F(DrainTest, OverTwoDrainsTheEntryStopsAtTheEndEventsTime) {
    event("s", "start", at(10, 0));
    run_drain();
    clock->set(at(10, 10));
    event("s", "activity", at(10, 5));
    event("s", "end", at(10, 9, 30));
    run_drain();
    EXPECT_EQ(host->stopped, (std::vector<std::pair<std::string, std::optional<UtcDateTime>>>{{"e1", at(10, 9, 30)}}));
    EXPECT_FALSE(c.is_open("s"));
    EXPECT_FALSE(fs::exists(dir / "ai-sessions/_live/s.json"));
}

// A drain told to stop between two events ends there and leaves the events it did not reach in
// their files: the next drain, and a watcher of the next start, read exactly those (a line
// holding a rejected text before them is read again and rejected again).
TEST_F(DrainTest, ADrainStoppedBetweenEventsLeavesTheRestForTheNextDrainAndTheNextStart) {
    const auto line = [&](const std::string& session, const char* kind, UtcDateTime t) {
        append_line(dir / "ai-sessions" / ("claude-" + session + ".jsonl"), event_line("claude", session, "/w/site", kind, t));
    };
    // In time order: a@10:00 b@10:01 a@10:02 b@10:03 a@10:04.
    line("a", "start", at(10, 0));
    line("b", "start", at(10, 1));
    line("a", "activity", at(10, 2));
    append_line(dir / "ai-sessions/claude-b.jsonl", "not an event\n");
    line("b", "activity", at(10, 3));
    line("a", "activity", at(10, 4));
    clock->set(at(10, 5));
    using Seen = std::vector<std::pair<std::string, UtcDateTime>>;
    const Seen all{{"a", at(10, 0)}, {"b", at(10, 1)}, {"a", at(10, 2)}, {"b", at(10, 3)}, {"a", at(10, 4)}};
    const auto seen = [](const std::vector<AgentSessionEvent>& events) {
        Seen out;
        for (const AgentSessionEvent& e : events) out.emplace_back(e.session_id, e.timestamp);
        return out;
    };
    const fs::path offsets = dir / "ai-sessions/.offsets.json";
    for (std::size_t handled : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{5}}) {
        SCOPED_TRACE(handled);
        fs::remove(offsets);
        watcher::Watcher first(dir / "ai-sessions", offsets);
        Coordinator drained(host, dir / "ai-sessions/_live", nullptr, clock);
        std::size_t asked = 0;
        EXPECT_TRUE(drain(drained, first, [&] { return asked++ >= handled; }));
        const Seen rest(all.begin() + static_cast<std::ptrdiff_t>(handled), all.end());
        EXPECT_EQ(drained.event_times("a").size() + drained.event_times("b").size(), handled);
        EXPECT_EQ(seen(watcher::Watcher(dir / "ai-sessions", offsets).poll()), rest);
        EXPECT_EQ(seen(first.poll()), rest);
        EXPECT_EQ(seen(first.poll()), Seen{});
    }
}

// The offsets are saved when the events are read: a program killed in the middle of a drain
// resumes from the restore status, written after each event it handled, and the next start
// stops the entry at the last of those events plus the idle minutes.
TEST_F(DrainTest, AProgramKilledDuringADrainResumesWithTheStatusOfTheLastEventItHandled) {
    const std::vector<UtcDateTime> times{at(10, 0), at(10, 1), at(10, 2), at(10, 4), at(10, 6)};
    const std::vector<std::int64_t> minutes{0, 1, 2, 4, 6};  // after each event
    clock->set(at(10, 6));
    for (std::size_t killed_at : {std::size_t{0}, std::size_t{1}, std::size_t{3}, times.size()}) {
        SCOPED_TRACE(killed_at);
        const fs::path run = dir / ("killed-at-" + std::to_string(killed_at));
        for (std::size_t n = 0; n < times.size(); ++n) {
            append_line(run / "ai-sessions/claude-s.jsonl",
                        event_line("claude", "s", "/w/site", n == 0 ? "start" : "activity", times[n]));
        }
        const auto first_host = std::make_shared<RecordingHost>();
        first_host->projects["shop"] = ProjectRef{"p1", "Shop"};
        first_host->settings.project_mapping["/w/site"] = "shop";
        Coordinator first(first_host, run / "ai-sessions/_live", nullptr, clock);
        first.set_restore_folder(run / "agent-sessions");
        watcher::Watcher events(run / "ai-sessions", run / "ai-sessions/.offsets.json");
        // What the kill leaves on disk: the status files and offsets as they are before event
        // `killed_at`.
        const auto left_behind = [&] {
            fs::create_directories(run / "left/ai-sessions");
            fs::copy_file(run / "ai-sessions/.offsets.json", run / "left/ai-sessions/.offsets.json");
            for (const char* folder : {"agent-sessions", "ai-sessions/_live"}) {
                if (fs::exists(run / folder)) fs::copy(run / folder, run / "left" / folder, fs::copy_options::recursive);
            }
        };
        std::size_t asked = 0;
        EXPECT_TRUE(drain(first, events, [&] {
            if (asked++ == killed_at) left_behind();
            return false;
        }));
        if (killed_at == times.size()) left_behind();

        const auto next_host = std::make_shared<RecordingHost>();
        next_host->stop_result = StoppedEntry{"e1", "c1", "p1", "Shop", at(10, 0), at(10, 20)};
        Coordinator next(next_host, run / "left/ai-sessions/_live", nullptr, clock);
        next.set_restore_folder(run / "left/agent-sessions");
        next.restore();
        EXPECT_TRUE(watcher::Watcher(run / "ai-sessions", run / "left/ai-sessions/.offsets.json").poll().empty());
        if (killed_at == 0) {
            EXPECT_FALSE(next.is_open("s"));
            continue;
        }
        const UtcDateTime last = times[killed_at - 1];
        EXPECT_EQ(next.running_entry("s"), std::optional<std::string>("e1"));
        EXPECT_EQ(next.latest_event_time("s"), last);
        EXPECT_EQ(next.active_minutes("s"), minutes[killed_at - 1]);
        const auto live = coordinator::read_status_folder(run / "left/ai-sessions/_live");
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].active_minutes, minutes[killed_at - 1]);
        EXPECT_EQ(live[0].started_at, at(10, 0));
        next.close_idle_sessions(at(10, 30), next_host->settings.idle_minutes);
        EXPECT_EQ(next_host->stopped, (std::vector<std::pair<std::string, std::optional<UtcDateTime>>>{
                                          {"e1", *last.plus(15 * 60)}}));
    }
}

TEST_F(DrainTest, AStaleFirstEventStartsNothingButARecentOneDoes) {
    clock->set(at(10, 20));
    event("s", "start", at(10, 0));  // 20 minutes old, threshold 15
    run_drain();
    EXPECT_TRUE(host->started.empty());
    event("s", "activity", at(10, 20));
    run_drain();
    EXPECT_EQ(host->started.size(), 1u);
}

TEST_F(DrainTest, IdleMinutesOfZeroActLikeOne) {
    host->settings.idle_minutes.codex = 0;
    clock->set(at(10, 1, 30));
    event("x", "start", at(10, 0), "codex");
    run_drain();
    EXPECT_TRUE(host->started.empty());  // 90 s old against one minute
    event("x", "start", at(10, 1), "codex");
    run_drain();
    EXPECT_EQ(host->started.size(), 1u);
}

// Exactly the idle threshold (15 minutes) is not too long: a first event that old still opens
// its session, and a gap that long does not end one.
TEST_F(DrainTest, ExactlyTheThresholdIsNeitherStaleNorIdle) {
    event("a", "start", at(10, 0));
    run_drain();
    clock->set(at(10, 15));
    event("b", "start", at(10, 0));
    event("a", "activity", at(10, 15));
    run_drain();
    EXPECT_EQ(host->started.size(), 2u);
    EXPECT_TRUE(host->stopped.empty());
    EXPECT_EQ(c.event_times("a"), (std::vector<UtcDateTime>{at(10, 0), at(10, 15)}));
    EXPECT_TRUE(c.is_open("b"));
}

TEST_F(DrainTest, AnIdleGapEndsTheSessionAndTheNextEventStartsANewEntry) {
    event("s", "start", at(10, 0));
    run_drain();
    // The computer sleeps from 10:01 to 10:30; the first drain after waking sees 10:29.
    clock->set(at(10, 30));
    event("s", "activity", at(10, 29));
    run_drain();
    EXPECT_EQ(host->stopped, (std::vector<std::pair<std::string, std::optional<UtcDateTime>>>{{"e1", at(10, 15)}}));
    EXPECT_EQ(host->started.size(), 2u);
    EXPECT_EQ(c.running_entry("s"), std::optional<std::string>("e2"));
    EXPECT_EQ(c.event_times("s"), (std::vector<UtcDateTime>{at(10, 29)}));
}

TEST_F(DrainTest, EndsOfUnknownSessionsAndFutureEvents) {
    event("never", "end", at(10, 0));
    run_drain();
    EXPECT_TRUE(host->stopped.empty());

    event("f", "start", at(11, 0));  // an hour ahead: counts as now for the idle checks
    run_drain();
    EXPECT_EQ(host->started.size(), 1u);
    EXPECT_EQ(c.latest_event_time("f"), at(11, 0));
}

// A stop link's counterpart: an entry a start link gave a session before any of its events. The
// session's first events then open it on that entry, also when they start and end it within
// one drain, so its end stops the entry.
TEST_F(DrainTest, TheEventsOfASessionALinkStartedReachItsEntry) {
    coordinator::start_session_timer(c, "s", "shop", std::string("link"));
    host->running = {RunningEntryRef{"e1", "p1"}};
    clock->set(at(10, 3));
    event("s", "start", at(10, 0));
    event("s", "end", at(10, 3));
    run_drain();
    EXPECT_EQ(host->started.size(), 1u);
    EXPECT_EQ(host->stopped, (std::vector<std::pair<std::string, std::optional<UtcDateTime>>>{{"e1", at(10, 3)}}));
    EXPECT_EQ(c.running_entry("s"), std::nullopt);
}

// A session in a folder that names no project runs no entry, yet its events carry the
// transcript: once it ends (by its end event, or by an idle gap that another session's drain
// finds), nothing of it is kept, so a program that runs for weeks keeps no trace of each one.
TEST_F(DrainTest, ASessionWithoutAnEntryLeavesNothingBehindOnceItEnds) {
    const struct {
        const char* name;
        const char* last_kind;        // the session's last event, at 10:01
        UtcDateTime next_drain;       // when the drain that ends it runs
        const char* other_session;    // a session whose start that drain sees, if any
    } cases[] = {
        {"its end event", "end", at(10, 1), nullptr},
        {"an idle gap", "activity", at(10, 40), "t"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir own;
        clock->set(at(10, 0));
        Coordinator fresh(host, own / "ai-sessions/_live", nullptr, clock);
        watcher::Watcher w(own / "ai-sessions", own / "ai-sessions/.offsets.json");
        const auto file = own / "ai-sessions/claude-s.jsonl";
        append_line(file, event_line("claude", "s", "/w/unknown", "start", at(10, 0), std::nullopt, std::string("/t.jsonl")));
        drain(fresh, w);
        clock->set(at(10, 1));
        append_line(file, event_line("claude", "s", "/w/unknown", "activity", at(10, 1), std::nullopt, std::string("/t.jsonl")));
        drain(fresh, w);
        ASSERT_TRUE(fresh.is_open("s"));
        EXPECT_EQ(fresh.running_entry("s"), std::nullopt);

        if (std::string_view(k.last_kind) == "end") {
            append_line(file, event_line("claude", "s", "/w/unknown", "end", at(10, 1)));
        }
        clock->set(k.next_drain);
        if (k.other_session != nullptr) {
            append_line(own / "ai-sessions" / (std::string("claude-") + k.other_session + ".jsonl"),
                        event_line("claude", k.other_session, "/w/unknown", "start", k.next_drain));
        }
        drain(fresh, w);
        EXPECT_FALSE(fresh.is_open("s"));
        EXPECT_EQ(fresh.transcript_path("s"), std::nullopt);
        EXPECT_EQ(fresh.git_branch("s"), std::nullopt);
        EXPECT_EQ(fresh.project("s"), std::nullopt);
        EXPECT_EQ(fresh.tool("s"), std::nullopt);
        EXPECT_EQ(fresh.latest_event_time("s"), std::nullopt);
    }
}

TEST_F(DrainTest, WhileAnUpdateIsInstalledEventsWait) {
    event("s", "start", at(10, 0));
    host->allowed = false;
    EXPECT_FALSE(run_drain());
    EXPECT_FALSE(fs::exists(dir / "ai-sessions/.offsets.json"));
    host->allowed = true;
    EXPECT_TRUE(run_drain());
    EXPECT_EQ(host->started.size(), 1u);
}

// A backlog of two interleaved sessions: each hint is resolved once, when its session opens,
// whatever later events name; a session whose project is not found stays open without an entry
// and asks no more, in this drain or the next.
TEST_F(DrainTest, ABacklogResolvesEachSessionsProjectOnceWhenItOpens) {
    clock->set(at(10, 5));
    const auto file = [&](const char* session) {
        return dir / "ai-sessions" / (std::string("claude-") + session + ".jsonl");
    };
    for (unsigned i = 0; i < 20; ++i) {
        // The tracked session's marker changes halfway; the other names no known project.
        const std::string hint = i < 10 ? "shop" : "elsewhere";
        append_line(file("s"), event_line("claude", "s", "/w/a", "activity", at(10, 0, i * 2), hint));
        append_line(file("u"),
                    event_line("claude", "u", "/w/b", "activity", at(10, 0, i * 2 + 1), std::string("nowhere")));
    }
    EXPECT_TRUE(run_drain());
    EXPECT_EQ(host->count("resolve_project"), 2);
    EXPECT_EQ(host->started, (std::vector<std::pair<std::string, std::string>>{{"p1", "a"}}));
    EXPECT_EQ(c.event_times("s").size(), 20u);
    EXPECT_EQ(c.project("s"), std::optional<std::string>("Shop"));
    EXPECT_TRUE(c.is_open("u"));
    EXPECT_EQ(c.running_entry("u"), std::nullopt);
    EXPECT_TRUE(fs::exists(dir / "ai-sessions/_live/s.json"));
    EXPECT_FALSE(fs::exists(dir / "ai-sessions/_live/u.json"));

    append_line(file("u"), event_line("claude", "u", "/w/b", "start", at(10, 1), std::string("shop")));
    EXPECT_TRUE(run_drain());
    EXPECT_EQ(host->count("resolve_project"), 2);
    EXPECT_EQ(host->started.size(), 1u);
}

TEST_F(DrainTest, ATranscriptPathAndTheMarkersProjectAreTaken) {
    append_line(dir / "ai-sessions/claude-s.jsonl",
                event_line("claude", "s", "/w/elsewhere", "start", at(10, 0), std::string("shop"), std::string("/t.jsonl")));
    run_drain();
    EXPECT_EQ(host->started.size(), 1u);
    EXPECT_EQ(c.transcript_path("s"), std::optional<std::string>("/t.jsonl"));
    EXPECT_EQ(c.project("s"), std::optional<std::string>("Shop"));

    // A later event's path replaces it: the summary reads the transcript the session ended with.
    clock->set(at(10, 1));
    append_line(dir / "ai-sessions/claude-s.jsonl",
                event_line("claude", "s", "/w/elsewhere", "activity", at(10, 1), std::nullopt, std::string("/t2.jsonl")));
    run_drain();
    EXPECT_EQ(c.transcript_path("s"), std::optional<std::string>("/t2.jsonl"));
}

// An editor that saves the marker with a byte order mark puts it before the name on the first
// line; the session is tracked on the project the name gives, as the hook's note told the agent.
TEST_F(DrainTest, AMarkerSavedWithAByteOrderMarkNamesItsProject) {
    append_line(dir / "ai-sessions/claude-s.jsonl",
                event_line("claude", "s", "/w/elsewhere", "start", at(10, 0), std::string("\xEF\xBB\xBFshop")));
    run_drain();
    EXPECT_EQ(host->started.size(), 1u);
    EXPECT_EQ(c.project("s"), std::optional<std::string>("Shop"));
}

}  // namespace
}  // namespace rure::agents::runner
