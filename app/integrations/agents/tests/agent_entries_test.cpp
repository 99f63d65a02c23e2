// Agent sessions' entries beside the user's own timers: the wake's recovery after a sleep, the
// double-start check, the user's stops and edits of a session's entry and a restart during
// sessions, over the real coordinator and drain, the application's host and a real store.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rure/agents/coordinator.hpp>
#include <rure/agents/runner.hpp>
#include <rure/agents/watcher.hpp>
#include <rure/app/integrations/agents/host.hpp>

#include "agents_app_support.hpp"

namespace rure::app::integrations::agents {
namespace {

using namespace testing;
namespace coordinator = rure::agents::coordinator;

// The coordinator's clock, moved with the timer operations' one.
class StepClock final : public rure::agents::CoordinatorClock {
public:
    UtcDateTime now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(UtcDateTime at) {
        std::lock_guard lock(mutex_);
        now_ = at;
    }

private:
    std::mutex mutex_;
    UtcDateTime now_ = utc(2026, 3, 2, 10, 0);
};

class AgentEntriesTest : public AgentAppTest {
protected:
    void SetUp() override {
        AgentAppTest::SetUp();
        shop_ = project("Shop");
        fresh_coordinator();
    }

    // A coordinator of its own over the application's host; the state reads its agent entries
    // as the program's tracking has it do.
    void fresh_coordinator(std::optional<fs::path> live = std::nullopt, std::optional<fs::path> restore = std::nullopt) {
        coordinator_ = std::make_unique<coordinator::Coordinator>(std::make_shared<AppAgentHost>(state_), std::move(live),
                                                                  nullptr, agent_clock_);
        coordinator_->set_restore_folder(std::move(restore));
        state_->set_agent_entry_ids_source([ids = coordinator_->agent_entry_ids_handle()] {
            const auto listed = ids->list();
            return std::set<std::string>(listed.begin(), listed.end());
        });
    }
    // Both wall clocks at `now`; the monotonic clock moves on by as much.
    void at(UtcDateTime now) {
        const auto moved = now.unix_millis() - agent_clock_->now().unix_millis();
        if (moved > 0) clock_.advance(std::chrono::milliseconds(moved));
        set_now(now);
        agent_clock_->set(now);
    }
    // A hook event of the session as the drain applies it: the first one opens the session and
    // starts its entry.
    void agent_event(const std::string& session, UtcDateTime stamped) {
        const bool opens = !coordinator_->is_open(session);
        coordinator_->record_activity(session, stamped, ::rerud::ai::AgentTool::claude);
        if (!opens) return;
        coordinator_->open_session(session);
        coordinator::start_session_timer(*coordinator_, session, "Shop", std::string("shop"));
    }
    // A hook event of the session appended to its event file in the watcher's folder and
    // drained at its own time, as the runner's next tick does.
    void drained(rure::agents::watcher::Watcher& watcher, const std::string& session, const char* kind, UtcDateTime t) {
        at(t);
        fs::create_directories(watcher.sessions_folder());
        std::ofstream(watcher.sessions_folder() / ("claude-" + session + ".jsonl"), std::ios::app)
            << R"({"tool": "claude", "sessionId": ")" << session
            << R"(", "cwd": "/w/shop", "project": "Shop", "kind": ")" << kind << R"(", "timestamp": ")"
            << core::time::format_rfc3339(t) << "\"}\n";
        ASSERT_TRUE(rure::agents::runner::drain(*coordinator_, watcher));
    }
    std::string user_start(ipc::StartSource source) {
        orchestrator::timers::TimerStartRequest request;
        request.project_id = shop_;
        request.description = "Invoice run";
        request.mode = ipc::StartMode::parallel;
        request.source = source;
        return orchestrator::timers::start_timer(state_, request).value();
    }
    std::vector<std::string> running_ids() const {
        const auto running = store().running_entries().value();
        std::vector<std::string> ids;
        for (const auto& e : running) ids.push_back(e.id);
        return ids;
    }

    std::string shop_;
    std::shared_ptr<StepClock> agent_clock_ = std::make_shared<StepClock>();
    std::unique_ptr<coordinator::Coordinator> coordinator_;
};

// The machine sleeps from 10:01 to 10:30 while an agent session (last event 10:00, 15 idle
// minutes) and a timer of the user run. The wake asks about the user's timer only, also when an
// update was installing and failed; the session goes idle and ends its own entry at 10:15 with
// its review, and resuming the user's timer leaves nothing running that no one will stop.
TEST_F(AgentEntriesTest, AfterASleepTheSessionEndsItsEntryAndTheWakeAsksAboutTheUsersTimersOnly) {
    struct Case {
        const char* name;
        bool installing;
    };
    unsigned day = 1;
    for (const Case& c : {Case{"a wake", false}, Case{"a wake while an update installs, which then fails", true}}) {
        SCOPED_TRACE(c.name);
        ++day;
        const auto on = [&](unsigned h, unsigned m) { return utc(2026, 3, day, h, m); };
        fresh_coordinator();
        at(on(9, 30));
        const std::string mine = user_start(ipc::StartSource::panel);
        at(on(10, 0));
        agent_event("s1", on(10, 0));
        const auto agent = coordinator_->running_entry("s1");
        ASSERT_TRUE(agent);
        at(on(10, 1));
        orchestrator::timers::heartbeat(state_);  // before the sleep

        at(on(10, 30));
        ::rerud::base::log::Capture log;
        if (c.installing) orchestrator::timers::lock_guard()->install_running = true;
        orchestrator::timers::on_power_event(state_, on(10, 30), 1740);
        if (c.installing) orchestrator::timers::end_install(state_, orchestrator::timers::InstallToken{});
        EXPECT_EQ(pending_entries(), std::vector<std::string>{mine});
        EXPECT_FALSE(entry(mine).is_running);
        EXPECT_TRUE(entry(*agent).is_running);

        coordinator_->close_idle_sessions(agent_clock_->now(), state_->settings().agents.idle_minutes);
        EXPECT_FALSE(entry(*agent).is_running);
        EXPECT_EQ(entry(*agent).end_time, on(10, 15));
        EXPECT_TRUE(lines_with(log, "not running or finalize failed").empty());
        const auto nudge = state_->lock()->work.active_nudge;
        ASSERT_TRUE(nudge && nudge->ai_session);
        EXPECT_EQ(nudge->ai_session->entry_id, *agent);
        EXPECT_EQ(nudge->ai_session->wallclock_minutes, 15);

        const auto prompt = state_->lock()->work.pending_recovery;
        ASSERT_TRUE(prompt);
        ASSERT_TRUE(orchestrator::timers::resolve_recovery(state_, prompt->id, storage::RecoveryChoice::resume));
        EXPECT_EQ(running_ids(), std::vector<std::string>{mine});
        EXPECT_EQ(entry(*agent).end_time, on(10, 15));
        ASSERT_TRUE(orchestrator::timers::stop_all(state_));
    }
}

// A repeat of the user's start within 1.5 s is a double click and gives the running entry; an
// agent session's start is no repeat of the user's, nor the user's of the session's: each gets
// an entry of its own, and a session never takes over (and later stops and retitles) the user's.
TEST_F(AgentEntriesTest, TheDoubleStartCheckNeverJoinsTheUsersStartsWithASessions) {
    struct Start {
        std::optional<ipc::StartSource> user;  // else the session's first event
    };
    struct Case {
        const char* name;
        std::vector<Start> starts;
        std::vector<int> entry_of;  // starts with the same number share their entry
    };
    const Start tray{ipc::StartSource::tray};
    const Start mcp{ipc::StartSource::mcp};
    const Start session{std::nullopt};
    const std::vector<Case> cases = {
        {"the user, then a session", {tray, session}, {0, 1}},
        {"a session, then the user", {session, mcp}, {0, 1}},
        {"the user twice", {tray, tray}, {0, 0}},
        {"the user twice around a session's start", {mcp, session, mcp}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_coordinator();
        std::vector<std::string> ids;
        int sessions = 0;
        for (const auto& start : c.starts) {
            if (start.user) {
                ids.push_back(user_start(*start.user));
                continue;
            }
            const std::string name = "s" + std::to_string(++sessions);
            agent_event(name, agent_clock_->now());
            ids.push_back(coordinator_->running_entry(name).value_or(""));
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_EQ(ids[i] == ids[j], c.entry_of[i] == c.entry_of[j]) << "starts " << j << " and " << i;
            }
        }
        const auto agents = coordinator_->agent_entry_ids();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const bool agent = std::find(agents.begin(), agents.end(), ids[i]) != agents.end();
            EXPECT_EQ(agent, !c.starts[i].user) << "start " << i;
            if (c.starts[i].user) {
                EXPECT_EQ(entry(ids[i]).entry_description, std::optional<std::string>("Invoice run"));
            }
        }
        ASSERT_TRUE(orchestrator::timers::stop_all(state_));
    }
}

// What the user does with a session's entry while the session runs wins over what the session
// would write, with its events drained from an event file: a stop from the panel, a timer of
// their own that replaces the running ones, a move to another project under another title, a
// deletion. The session's later events start nothing again, and its end stops nothing else and
// offers no review of an entry the user stopped or deleted.
TEST_F(AgentEntriesTest, TheUsersHandOnASessionsEntryWinsOverTheSessionsLaterEvents) {
    enum class Hand { stop, replace, move, remove };
    struct Case {
        const char* name;
        Hand hand;
    };
    unsigned day = 1;
    for (const Case& c : {Case{"stopped from the panel", Hand::stop}, Case{"replaced by the user's timer", Hand::replace},
                          Case{"moved to another project", Hand::move}, Case{"deleted", Hand::remove}}) {
        SCOPED_TRACE(c.name);
        ++day;
        const auto on = [&](unsigned h, unsigned m) { return utc(2026, 3, day, h, m); };
        fresh_coordinator();
        rure::agents::watcher::Watcher watcher(dir_ / ("ai-sessions-" + std::to_string(day)),
                                               dir_ / ("ai-sessions-" + std::to_string(day)) / ".offsets.json");
        const std::string other = project("Other " + std::to_string(day));
        drained(watcher, "s1", "start", on(10, 0));
        const auto agent = coordinator_->running_entry("s1");
        ASSERT_TRUE(agent);
        at(on(10, 5));
        std::optional<std::string> mine;
        switch (c.hand) {
            case Hand::stop:
                ASSERT_TRUE(orchestrator::timers::stop_timer(state_, *agent));
                break;
            case Hand::replace: {
                orchestrator::timers::TimerStartRequest request;
                request.project_id = other;
                request.description = "Invoice run";
                request.mode = ipc::StartMode::replace;
                request.source = ipc::StartSource::panel;
                mine = orchestrator::timers::start_timer(state_, request).value();
                break;
            }
            case Hand::move: {
                storage::RunningEntryUpdate update;
                update.project_id = other;
                update.description = "Typed by me";
                ASSERT_TRUE(orchestrator::timers::edit_running_entry(state_, *agent, update));
                break;
            }
            case Hand::remove:
                ASSERT_TRUE(store().delete_entry(*agent, false));
                break;
        }
        drained(watcher, "s1", "activity", on(10, 10));
        EXPECT_EQ(coordinator_->running_entry("s1"), agent);
        EXPECT_EQ(running_ids().size(), c.hand == Hand::stop || c.hand == Hand::remove ? 0u : 1u);
        state_->lock()->work.active_nudge.reset();
        drained(watcher, "s1", "end", on(10, 20));

        EXPECT_TRUE(coordinator_->agent_entry_ids().empty());
        EXPECT_EQ(running_ids(), mine ? std::vector<std::string>{*mine} : std::vector<std::string>{});
        const auto nudge = state_->lock()->work.active_nudge;
        const bool reviewed = nudge && nudge->ai_session && nudge->ai_session->entry_id == *agent;
        EXPECT_EQ(reviewed, c.hand == Hand::move);
        if (reviewed) {
            EXPECT_EQ(nudge->ai_session->project_id, other);
        }
        if (c.hand == Hand::remove) {
            EXPECT_FALSE(exists(*agent));
            EXPECT_EQ(entry_count(), 0u);
        } else {
            const auto e = entry(*agent);
            const bool moved = c.hand == Hand::move;
            EXPECT_EQ(e.end_time, moved ? on(10, 20) : on(10, 5));
            EXPECT_EQ(e.project_id, moved ? other : shop_);
            EXPECT_EQ(e.entry_description, std::optional<std::string>(moved ? "Typed by me" : "shop"));
        }
        ASSERT_TRUE(orchestrator::timers::stop_all(state_));
        for (const auto& e : entries()) ASSERT_TRUE(store().delete_entry(e.id, true));
    }
}

// Rure restarts while two sessions of one folder share an entry and one of them has ended. The
// restored session keeps the entry, a session started after the restart joins it rather than
// booking the same time twice, the entry stops at the last session's end, and no status file
// is left behind to take an ended session over at the next start.
TEST_F(AgentEntriesTest, ARestartDuringTwoSessionsOfOneFolderKeepsTheirOneEntryUntilTheLastEnds) {
    const auto on = [&](unsigned h, unsigned m) { return utc(2026, 3, 2, h, m); };
    const fs::path events = dir_ / "ai-sessions";
    const auto restarted = [&] {
        fresh_coordinator(events / "_live", dir_ / "agent-sessions");
        return std::make_unique<rure::agents::watcher::Watcher>(events, events / ".offsets.json");
    };
    auto watcher = restarted();
    drained(*watcher, "a", "start", on(10, 0));
    drained(*watcher, "b", "start", on(10, 1));
    drained(*watcher, "a", "activity", on(10, 4));
    drained(*watcher, "b", "activity", on(10, 5));
    drained(*watcher, "a", "end", on(10, 6));
    const auto e = coordinator_->running_entry("b");
    ASSERT_TRUE(e);
    at(on(10, 7));
    watcher = restarted();
    coordinator_->restore();
    EXPECT_EQ(coordinator_->running_entry("b"), e);
    EXPECT_FALSE(coordinator_->running_entry("a"));
    drained(*watcher, "b", "activity", on(10, 8));
    drained(*watcher, "c", "start", on(10, 9));
    EXPECT_EQ(coordinator_->running_entry("c"), e);
    drained(*watcher, "b", "end", on(10, 12));
    EXPECT_TRUE(entry(*e).is_running);
    drained(*watcher, "c", "end", on(10, 14));
    EXPECT_FALSE(entry(*e).is_running);
    EXPECT_EQ(entry(*e).end_time, on(10, 14));
    const auto nudge = state_->lock()->work.active_nudge;
    ASSERT_TRUE(nudge && nudge->ai_session);
    EXPECT_EQ(nudge->ai_session->wallclock_minutes, 14);
    EXPECT_EQ(entry_count(), 1u);
    EXPECT_TRUE(fs::is_empty(dir_ / "agent-sessions"));
    for (const auto& f : fs::directory_iterator(events / "_live")) ADD_FAILURE() << f.path();
}

}  // namespace
}  // namespace rure::app::integrations::agents
