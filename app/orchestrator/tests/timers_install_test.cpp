// The guards around an update installation: who may begin one, what a start and a stop do
// meanwhile, and the catch-up after a failed one.
#include <gtest/gtest.h>

#include "timers_test_support.hpp"

namespace rure::app::orchestrator {
namespace {

using namespace orchestrator::testing;

const std::string kInstallRunning = "Rure is installing an update. Try again after it restarts.";
const std::string kFinishRecovery = "Finish timer recovery before installing the update.";

class TimerInstall : public TimerTest {};

TEST_F(TimerInstall, OneInstallationAtATimeAndNoneWhileAPromptWaits) {
    ASSERT_TRUE(timers::install_blocker(state_));
    const auto second = timers::install_blocker(state_);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kInstallRunning);
    timers::end_install(state_, timers::InstallToken{});

    for (const bool idle : {false, true}) {
        {
            auto locked = state_->lock();
            locked->work.pending_recovery.reset();
            locked->work.pending_idle_recovery.reset();
            if (idle) {
                locked->work.pending_idle_recovery = snapshot::PendingIdleRecovery{"p", utc(2026, 3, 2, 9, 0), {}};
            } else {
                locked->work.pending_recovery = snapshot::PendingRecovery{"p", {}};
            }
        }
        const auto refused = timers::install_blocker(state_);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), kFinishRecovery);
        EXPECT_FALSE(timers::lock_guard()->install_running);
    }
}

TEST_F(TimerInstall, DuringAnInstallationStartsAreRefusedAndStopsStillWork) {
    const auto id = project();
    const auto timer = running(id, utc(2026, 3, 2, 9, 0));
    ASSERT_TRUE(timers::install_blocker(state_));
    timers::TimerStartRequest request;
    request.project_id = id;
    const auto started = timers::start_timer(state_, request);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), kInstallRunning);
    EXPECT_EQ(entry_count(), 1u);
    ASSERT_TRUE(timers::stop_timer(state_, timer));
    EXPECT_FALSE(entry(timer).is_running);
}

TEST_F(TimerInstall, AFailedInstallationWithoutASleepOnlyClearsTheFlag) {
    const auto timer = running(project(), utc(2026, 3, 2, 9, 0));
    ASSERT_TRUE(timers::install_blocker(state_));
    requests();
    timers::end_install(state_, timers::InstallToken{});
    EXPECT_FALSE(timers::lock_guard()->install_running);
    EXPECT_TRUE(entry(timer).is_running);
    EXPECT_FALSE(state_->lock()->work.pending_recovery);
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(calls().empty());
}

TEST_F(TimerInstall, AFailedInstallationCarriesOutTheDeferredIdleRecovery) {
    const auto timer = running(project(), utc(2026, 3, 2, 9, 0));
    ASSERT_TRUE(timers::install_blocker(state_));
    state_->lock()->settings.idle.detection_enabled = true;
    set_idle(1800);
    timers::check_idle(state_);
    EXPECT_TRUE(entry(timer).is_running);
    requests();
    timers::end_install(state_, timers::InstallToken{});
    EXPECT_FALSE(entry(timer).is_running);
    EXPECT_EQ(entry(timer).end_time, utc(2026, 3, 2, 9, 30));
    EXPECT_EQ(requests(), (std::vector<bool>{true}));  // the windows show the stop
    EXPECT_TRUE(state_->lock()->work.pending_idle_recovery);
    EXPECT_FALSE(state_->runtime().deferred_idle_recovery);
    EXPECT_EQ(calls().back(), "show idle");
}

}  // namespace
}  // namespace rure::app::orchestrator
