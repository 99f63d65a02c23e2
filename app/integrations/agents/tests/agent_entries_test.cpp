// Agent sessions' entries beside the user's own timers: the wake's recovery after a sleep and the
// double-start check, over the real coordinator, the application's host and a real store.
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rure/agents/coordinator.hpp>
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
    void fresh_coordinator() {
        coordinator_ = std::make_unique<coordinator::Coordinator>(std::make_shared<AppAgentHost>(state_), std::nullopt,
                                                                  nullptr, agent_clock_);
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

}  // namespace
}  // namespace rure::app::integrations::agents
