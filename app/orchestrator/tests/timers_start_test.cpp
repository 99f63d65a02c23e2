// Timer starts through the real store: double starts, refusals, the start instant with
// backdating (also in Europe/Berlin on the day clocks go forward), titles, and what a start
// changes in the application state.
#include <algorithm>
#include <cctype>

#include <date/tz.h>

#include <gtest/gtest.h>

#include <rure/core/record.hpp>

#include "timers_test_support.hpp"

namespace rure::app::orchestrator {
namespace {

using namespace std::chrono_literals;
using namespace orchestrator::testing;
using timers::StartMode;
using timers::StartSource;
using timers::TimerStartRequest;

class TimerStart : public TimerTest {
protected:
    TimerStartRequest request(const std::string& project_id, StartMode mode = StartMode::replace) {
        TimerStartRequest r;
        r.project_id = project_id;
        r.mode = mode;
        r.default_title = true;
        return r;
    }
    std::string start(const TimerStartRequest& r) {
        auto started = timers::start_timer(state_, r);
        EXPECT_TRUE(started) << started.error();
        return started ? *started : std::string();
    }
};

TEST_F(TimerStart, TwoIdenticalStartsWithinASecondAndAHalfMakeOneEntry) {
    const auto id = project();
    const auto first = start(request(id));
    clock_.advance(400ms);
    const auto second = start(request(id));
    EXPECT_EQ(second, first);
    EXPECT_EQ(entry_count(), 1u);
    EXPECT_EQ(logged("timer start deduplicated (" + id + ")").size(), 1u);
}

// What happens between two starts of one project; whether the second is a real start.
struct RepeatCase {
    const char* name;
    std::chrono::milliseconds gap;
    StartMode second_mode;
    bool upper_case_id;
    bool stop_first;
    bool second_is_new;
};

class TimerStartRepeat : public TimerStart, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(TimerStartRepeat, ASecondStartIsNewUnlessItRepeatsARunningStartWithinTheWindow) {
    const auto& c = GetParam();
    const auto id = project();
    const auto first = start(request(id, StartMode::parallel));
    if (c.stop_first) {
        ASSERT_TRUE(timers::stop_timer(state_, first));
    }
    clock_.advance(c.gap);
    std::string again = id;
    if (c.upper_case_id) std::transform(again.begin(), again.end(), again.begin(), ::toupper);
    const auto second = start(request(again, c.second_mode));
    EXPECT_EQ(second != first, c.second_is_new);
    EXPECT_EQ(logged("timer start deduplicated").empty(), c.second_is_new);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimerStartRepeat,
                         ::testing::Values(RepeatCase{"OtherMode", 400ms, StartMode::replace, false, false, true},
                                           RepeatCase{"After1600ms", 1600ms, StartMode::parallel, false, false, true},
                                           RepeatCase{"JustInside", 1499ms, StartMode::parallel, false, false, false},
                                           RepeatCase{"AtTheWindow", 1500ms, StartMode::parallel, false, false, true},
                                           RepeatCase{"FirstStopped", 400ms, StartMode::parallel, false, true, true},
                                           RepeatCase{"IdInOtherCase", 400ms, StartMode::parallel, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerStart, RefusalsLeaveTheStoreAndTheStateAsTheyWere) {
    const auto id = project();
    state_->lock()->work.working_since = utc(2026, 3, 2, 9, 0);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> undo;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"install", [] { timers::lock_guard()->install_running = true; },
         [] { timers::lock_guard()->install_running = false; },
         "Rure is installing an update. Try again after it restarts."},
        {"inactive project", [&] { sqlite("UPDATE project SET is_active = 0"); },
         [&] { sqlite("UPDATE project SET is_active = 1"); }, "Client or project not found"},
        {"inactive client", [&] { sqlite("UPDATE client SET is_active = 0"); },
         [&] { sqlite("UPDATE client SET is_active = 1"); }, "Client or project not found"},
        {"project without client", [&] { sqlite("PRAGMA foreign_keys = OFF; UPDATE project SET client_id = NULL"); },
         [] {}, "Client or project not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        auto started = timers::start_timer(state_, request(id));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.text);
        EXPECT_EQ(entry_count(), 0u);
        EXPECT_TRUE(state_->lock()->work.working_since);
        c.undo();
    }
    auto missing = timers::start_timer(state_, request("00000000-0000-4000-8000-000000000000"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Client or project not found");
}

// The start instant: now, a requested start (never in the future), or the untracked phase.
struct StartAtCase {
    const char* name;
    std::optional<UtcDateTime> start_at;
    bool backdate;
    std::optional<UtcDateTime> working_since;
    std::optional<UtcDateTime> earlier_end;  // an entry of today ending then
    bool another_running;
    UtcDateTime expected;
};

class TimerStartAt : public TimerStart, public ::testing::WithParamInterface<StartAtCase> {};

TEST_P(TimerStartAt, TheEntryStartsWhereTheRequestAndTheUntrackedPhaseSay) {
    const auto& c = GetParam();
    const auto id = project();
    const auto other = project("Support");
    if (c.earlier_end) {
        const auto earlier = running(other, utc(2026, 3, 2, 8, 0));
        ASSERT_TRUE(store().stop_timer(earlier, *c.earlier_end, *c.earlier_end));
    }
    if (c.another_running) running(other, utc(2026, 3, 2, 9, 55));
    state_->lock()->work.working_since = c.working_since;
    auto r = request(id, StartMode::parallel);
    r.start_at = c.start_at;
    r.backdate_to_untracked = c.backdate;
    const auto started = start(r);
    EXPECT_EQ(entry(started).start_time, c.expected);
    EXPECT_FALSE(state_->lock()->work.working_since);
}

const UtcDateTime kNow = utc(2026, 3, 2, 10, 0);
INSTANTIATE_TEST_SUITE_P(
    Cases, TimerStartAt,
    ::testing::Values(
        StartAtCase{"Now", std::nullopt, false, std::nullopt, std::nullopt, false, kNow},
        StartAtCase{"RequestedEarlier", utc(2026, 3, 2, 9, 30), false, std::nullopt, std::nullopt, false,
                    utc(2026, 3, 2, 9, 30)},
        StartAtCase{"FutureIsNow", utc(2026, 3, 2, 11, 0), false, std::nullopt, std::nullopt, false, kNow},
        StartAtCase{"BackdatedToTheLatestEnd", std::nullopt, true, utc(2026, 3, 2, 9, 10), utc(2026, 3, 2, 9, 40), false,
                    utc(2026, 3, 2, 9, 40)},
        StartAtCase{"BackdatedToWorkingSince", std::nullopt, true, utc(2026, 3, 2, 9, 10), std::nullopt, false,
                    utc(2026, 3, 2, 9, 10)},
        StartAtCase{"WorkingSinceAfterTheLatestEnd", std::nullopt, true, utc(2026, 3, 2, 9, 50), utc(2026, 3, 2, 9, 40),
                    false, utc(2026, 3, 2, 9, 50)},
        StartAtCase{"NoWorkingPhase", std::nullopt, true, std::nullopt, utc(2026, 3, 2, 9, 40), false, kNow},
        StartAtCase{"NotWhileAnotherRuns", std::nullopt, true, utc(2026, 3, 2, 9, 10), std::nullopt, true, kNow}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerStart, TodayIsTheLocalDayInTheUsersZoneAcrossTheSpringChange) {
    // 29 March 2026: Berlin goes from +01:00 to +02:00; local midnight is 23:00 UTC the day before.
    TearDown();
    SetUpIn(date::locate_zone("Europe/Berlin"));
    const auto id = project();
    set_now(utc(2026, 3, 29, 8, 0));  // 10:00 local
    const auto before_midnight = running(id, utc(2026, 3, 28, 22, 30));  // 23:30 local, the day before
    ASSERT_TRUE(store().stop_timer(before_midnight, utc(2026, 3, 29, 7, 0), utc(2026, 3, 29, 7, 0)));
    EXPECT_EQ(timers::latest_end_today(*state_, utc(2026, 3, 29, 8, 0)), utc(2026, 3, 28, 23, 0));

    const auto after_midnight = running(id, utc(2026, 3, 28, 23, 15));  // 00:15 local
    ASSERT_TRUE(store().stop_timer(after_midnight, utc(2026, 3, 29, 6, 20), utc(2026, 3, 29, 6, 20)));
    EXPECT_EQ(timers::latest_end_today(*state_, utc(2026, 3, 29, 8, 0)), utc(2026, 3, 29, 6, 20));

    state_->lock()->work.working_since = utc(2026, 3, 29, 6, 0);
    auto r = request(id);
    r.backdate_to_untracked = true;
    EXPECT_EQ(entry(start(r)).start_time, utc(2026, 3, 29, 6, 20));
}

TEST_F(TimerStart, TheTitleIsTheTrimmedDescriptionOrTheWorkingOnTitle) {
    const auto id = project("  Website  ");
    struct Case {
        std::optional<std::string> description;
        bool default_title;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"  Fix login  ", true, "Fix login"},
        {"   ", true, "Working on Website"},
        {std::nullopt, true, "Working on Website"},
        {"   ", false, "   "},
        {std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description.value_or("(none)"));
        auto r = request(id);
        r.description = c.description;
        r.default_title = c.default_title;
        EXPECT_EQ(entry(start(r)).entry_description.value_or(""), c.title);
        clock_.advance(2s);
    }
}

// Only a deep link's start leaves the nudge up, and only an AI session's nudge.
TEST_F(TimerStart, AStartClearsTheNudgeUnlessADeepLinkStartsWhileAnAISessionNudgeShows) {
    const auto id = project();
    const struct {
        StartSource source;
        ipc::NudgeKind kind;
        bool kept;
    } cases[] = {
        {StartSource::deepLink, ipc::NudgeKind::aiSession, true},
        {StartSource::deepLink, ipc::NudgeKind::forgotToStart, false},
        {StartSource::panel, ipc::NudgeKind::aiSession, false},
        {StartSource::mcp, ipc::NudgeKind::aiSession, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(core::record::name_of(c.source)) + " over " +
                     std::string(core::record::name_of(c.kind)));
        state_->lock()->work.active_nudge = ipc::NudgeRequest{};
        state_->lock()->work.active_nudge->kind = c.kind;
        auto r = request(id);
        r.source = c.source;
        start(r);
        EXPECT_EQ(state_->lock()->work.active_nudge.has_value(), c.kept);
        clock_.advance(2s);
    }
}

// The application in front when the user starts a timer is learned for the project: the one
// the panel remembered when it opened, else the tracker's current one; nothing without the
// setting, without a running tracker, or for a start the user did not pick.
class TimerStartForeground final : public state::ForegroundSource {
public:
    void stop() override {}
    std::string describe() const override { return "scripted"; }
    bool available() const override { return tracking; }
    std::optional<snapshot::ForegroundApp> current() const override { return app; }
    std::optional<std::string> title_for(std::string_view) const override { return std::nullopt; }

    bool tracking = true;
    std::optional<snapshot::ForegroundApp> app = snapshot::ForegroundApp{"org.current", "Current", {}};
};

TEST_F(TimerStart, AStartTheUserPickedLearnsTheApplicationInFront) {
    const auto id = project();
    auto foreground = std::make_shared<TimerStartForeground>();
    ASSERT_FALSE(state_->services().foreground.offer(foreground));
    const struct {
        const char* name;
        bool learn;
        bool tracking;
        bool remembered;
        StartSource source;
        std::optional<std::string> learned;
    } cases[] = {
        {"remembered", true, true, true, StartSource::tray, "org.remembered"},
        {"current", true, true, false, StartSource::panel, "org.current"},
        {"setting off", false, true, true, StartSource::panel, std::nullopt},
        {"tracker not running", true, false, true, StartSource::panel, std::nullopt},
        {"agent tool", true, true, true, StartSource::mcp, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_->update_runtime([](auto& r) { r.app_project_associations.clear(); });
        foreground->tracking = c.tracking;
        {
            auto locked = state_->lock();
            locked->settings.nudge.learn_app_projects = c.learn;
            locked->work.remembered_foreground.reset();
            if (c.remembered) {
                locked->work.remembered_foreground = snapshot::ForegroundApp{"org.remembered", "Remembered", {}};
            }
        }
        auto r = request(id);
        r.source = c.source;
        start(r);
        const auto learned = state_->runtime().app_project_associations;
        if (c.learned) {
            ASSERT_EQ(learned.size(), 1u);
            EXPECT_EQ(learned.begin()->first, *c.learned);
            EXPECT_EQ(learned.begin()->second.at(id), 1);
        } else {
            EXPECT_TRUE(learned.empty());
        }
        clock_.advance(2s);
    }
}

TEST_F(TimerStart, AStartUpdatesTheRuntimeTheNudgeThePanelAndAsksForASnapshot) {
    const auto id = project();
    const auto other = project("Support");
    {
        auto locked = state_->lock();
        locked->work.active_nudge = ipc::NudgeRequest{};
        locked->work.active_nudge->kind = ipc::NudgeKind::aiSession;
        locked->work.onboarding_project = other;
    }
    // A deep-link start of the onboarding's project keeps an AI-session nudge, is not a recent
    // project and sends nothing to the panel.
    auto link = request(other);
    link.source = StartSource::deepLink;
    start(link);
    EXPECT_TRUE(state_->lock()->work.active_nudge);
    EXPECT_TRUE(state_->runtime().recent_project_ids.empty());
    EXPECT_FALSE(state_->lock()->work.onboarding_project);
    EXPECT_EQ(calls(), (std::vector<std::string>{"webhooks 1"}));
    EXPECT_EQ(requests(), (std::vector<bool>{true}));

    // The next start from the panel: the nudge goes, the project is recent, the panel hears.
    clock_.advance(2s);
    start(request(id));
    EXPECT_FALSE(state_->lock()->work.active_nudge);
    EXPECT_EQ(state_->runtime().recent_project_ids, (std::vector<std::string>{id}));
    state_->flush_runtime();
    EXPECT_EQ(core::settings::load_runtime(dir_ / "data" / "state.json").recent_project_ids,
              (std::vector<std::string>{id}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"webhooks 1", "webhooks 1", "panel TimerStarted"}));
    EXPECT_EQ(logged("(replace, deepLink, 0 stopped)").size(), 1u);
    EXPECT_EQ(logged("(replace, panel, 1 stopped)").size(), 1u);
}

}  // namespace
}  // namespace rure::app::orchestrator
