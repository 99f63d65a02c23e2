// The running-timer reminder over a real store: when it comes, whom it names, that it comes
// once per set of running timers, and the notification on a real notification service.
#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include <rerud/base/log.hpp>

#include <rure/app/orchestrator/reminder.hpp>

#include "../../surface/tests/support/peers.hpp"
#include "dialogs_test_support.hpp"

namespace rure::app::orchestrator::testing {
namespace {

const UtcDateTime kStart = berlin_at(2026, 12, 14, 8);

class ReminderTest : public PromptsStateTest {
public:
    void SetUp() override {
        PromptsStateTest::SetUp();
        settings_.reminder.enabled = true;
    }
    reminder::PostNotification recorder() {
        return [this](const std::string& title, const std::string& body) -> rerud::base::expected<void, std::string> {
            posted_.push_back(title + " | " + body);
            return {};
        };
    }
    std::vector<std::string> posted_;
};

TEST_F(ReminderTest, RemindsOnceWhenTheSameTimersRanForTheLimit) {
    // The hours are named whole, a single one in the singular.
    const struct {
        double after_hours;
        double limit_seconds;
        const char* language;
        const char* body;
    } cases[] = {
        {1.5, 5400, "en", "Timer still running | Your timer has been running for 1 hour on Website."},
        {1.0, 3600, "de", "Timer läuft noch | Dein Timer läuft seit 1 Stunde auf Website."},
        {2.0, 7200, "de", "Timer läuft noch | Dein Timer läuft seit 2 Stunden auf Website."},
        {0.0, 4 * 3600, "en", "Timer still running | Your timer has been running for 4 hours on Website."},
        {-2.0, 4 * 3600, "en", "Timer still running | Your timer has been running for 4 hours on Website."},
    };
    make_state();
    entry("running", kStart, std::nullopt, project("Website"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after_hours);
        state_->lock()->settings.reminder.after_hours = c.after_hours;
        state_->lock()->settings.language = c.language;
        posted_.clear();
        reminder::ReminderWatch watch(kStart, recorder());
        watch.cycle(*state_, kStart);  // the set is new: counting starts
        watch.cycle(*state_, plus_seconds(kStart, c.limit_seconds - 0.5));
        EXPECT_TRUE(posted_.empty());
        watch.cycle(*state_, plus_seconds(kStart, c.limit_seconds));
        watch.cycle(*state_, plus_seconds(kStart, c.limit_seconds + 15));
        EXPECT_EQ(posted_, std::vector<std::string>{c.body});
    }
}

TEST_F(ReminderTest, EveryNewSetOfRunningTimersCountsAfreshAndNamesTheNewestTimer) {
    make_state();
    reminder::ReminderWatch watch(kStart, recorder());
    entry("first", kStart, std::nullopt, project("Website"));
    watch.cycle(*state_, kStart);
    const UtcDateTime second = plus_seconds(kStart, 3 * 3600.0);
    entry("second", second, std::nullopt);
    watch.cycle(*state_, second);
    watch.cycle(*state_, plus_seconds(second, 4 * 3600.0 - 1));
    EXPECT_TRUE(posted_.empty()) << "counted from the second start";
    watch.cycle(*state_, plus_seconds(second, 4 * 3600.0));
    EXPECT_EQ(posted_, std::vector<std::string>{
                           "Timer still running | Your timer has been running for 4 hours on Unknown Project."});

    // Stopped and started again: a new entry, a new count; even a tiny limit waits a cycle.
    state_->lock()->settings.reminder.after_hours = 0.0001;
    ASSERT_TRUE(store().delete_entry("second", true));
    entry("third", plus_seconds(second, 5 * 3600.0), std::nullopt);
    watch.cycle(*state_, plus_seconds(second, 5 * 3600.0));
    EXPECT_EQ(posted_.size(), 1u);
    watch.cycle(*state_, plus_seconds(second, 5 * 3600.0 + 15));
    EXPECT_EQ(posted_.size(), 2u);
}

// Another suite app or an older store may hold a project whose name is blank: the reminder names
// it as every other place does, never as an empty word.
TEST_F(ReminderTest, NamesAProjectByItsTrimmedNameAndABlankOneAsTheUnknownProject) {
    if (!have_program("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
    const struct {
        const char* stored;
        const char* language;
        const char* body;
    } cases[] = {
        {" \t ", "en", "Timer still running | Your timer has been running for 4 hours on Unknown Project."},
        {"", "de", "Timer läuft noch | Dein Timer läuft seit 4 Stunden auf Unbekanntes Projekt."},
        {"  Site ", "en", "Timer still running | Your timer has been running for 4 hours on Site."},
    };
    make_state();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.body);
        state_->lock()->settings.language = c.language;
        const std::string id = project("Website " + std::to_string(i));
        sqlite_shell(dir_ / "rure.sqlite", "UPDATE project SET name = '" + std::string(c.stored) + "' WHERE id = '" + id + "';");
        entry("running", kStart, std::nullopt, id);
        posted_.clear();
        reminder::ReminderWatch watch(kStart, recorder());
        watch.cycle(*state_, kStart);
        watch.cycle(*state_, plus_seconds(kStart, 4 * 3600.0));
        EXPECT_EQ(posted_, std::vector<std::string>{c.body});
        ASSERT_TRUE(store().delete_entry("running", true));
    }
}

TEST_F(ReminderTest, ASwitchedOffReminderComesAtTheNextCycleOnceSwitchedOn) {
    settings_.reminder.enabled = false;
    make_state();
    entry("running", kStart, std::nullopt);
    reminder::ReminderWatch watch(kStart, recorder());
    watch.cycle(*state_, kStart);
    watch.cycle(*state_, plus_seconds(kStart, 5 * 3600.0));
    EXPECT_TRUE(posted_.empty());
    state_->lock()->settings.reminder.enabled = true;
    watch.cycle(*state_, plus_seconds(kStart, 5 * 3600.0 + 15));
    EXPECT_EQ(posted_.size(), 1u);
}

// The limit is read at every cycle: lowered while a set runs, the reminder comes at the next
// cycle and names the new limit; once it came, neither a higher limit nor a night's sleep of
// the machine brings it again for the same timers.
TEST_F(ReminderTest, AnEditedLimitHoldsFromTheNextCycleAndTheReminderStaysOne) {
    make_state();
    entry("running", kStart, std::nullopt, project("Website"));
    reminder::ReminderWatch watch(kStart, recorder());
    watch.cycle(*state_, kStart);
    watch.cycle(*state_, plus_seconds(kStart, 3 * 3600.0));
    EXPECT_TRUE(posted_.empty());
    state_->lock()->settings.reminder.after_hours = 2.0;
    watch.cycle(*state_, plus_seconds(kStart, 3 * 3600.0 + 15));
    EXPECT_EQ(posted_, std::vector<std::string>{
                           "Timer still running | Your timer has been running for 2 hours on Website."});
    state_->lock()->settings.reminder.after_hours = 8.0;
    watch.cycle(*state_, plus_seconds(kStart, 3 * 3600.0 + 30));
    watch.cycle(*state_, plus_seconds(kStart, 14 * 3600.0));  // woken after a night's sleep
    watch.cycle(*state_, plus_seconds(kStart, 14 * 3600.0 + 15));
    EXPECT_EQ(posted_.size(), 1u);
}

// The system clock set back while a timer runs: the hours already counted stay counted, and the
// reminder comes after the limit of real running, not that much later again.
TEST_F(ReminderTest, AClockSetBackKeepsTheTimeAlreadyCounted) {
    make_state();
    entry("running", kStart, std::nullopt, project("Website"));
    reminder::ReminderWatch watch(kStart, recorder());
    watch.cycle(*state_, kStart);
    watch.cycle(*state_, plus_seconds(kStart, 3 * 3600.0));
    const UtcDateTime set_back = plus_seconds(kStart, -3 * 3600.0);  // three hours back
    watch.cycle(*state_, set_back);
    watch.cycle(*state_, plus_seconds(set_back, 3600.0 - 15));
    EXPECT_TRUE(posted_.empty()) << "3 h 59 min 45 s of running";
    watch.cycle(*state_, plus_seconds(set_back, 3600.0));
    EXPECT_EQ(posted_, std::vector<std::string>{
                           "Timer still running | Your timer has been running for 4 hours on Website."});
}

TEST_F(ReminderTest, TheLoopSleepsOnItsClockAndEndsOnceTheStateIsGone) {
    settings_.reminder.after_hours = 1.5;
    make_state();
    entry("running", kStart, std::nullopt);
    runtime::ManualClock clock;
    std::atomic<int> cycles{0};
    std::atomic<bool> ended{false};
    UtcDateTime wall = kStart;
    std::mutex wall_mutex;
    std::thread loop([&, weak = std::weak_ptr<state::AppState>(state_)] {
        reminder::reminder_loop(
            weak, clock,
            [&] {
                const std::lock_guard lock(wall_mutex);
                ++cycles;
                return wall;
            },
            recorder());
        ended = true;
    });
    const auto step = [&](double wall_seconds) {
        ASSERT_TRUE(surface::testing::wait_until([&] { return clock.waiting() == 1; }));
        {
            const std::lock_guard lock(wall_mutex);
            wall = plus_seconds(wall, wall_seconds);
        }
        const int before = cycles;
        clock.advance(reminder::kReminderPeriod);
        ASSERT_TRUE(surface::testing::wait_until([&] { return cycles > before || ended; }));
    };
    step(15);     // sees the set
    step(5400);   // 90 minutes later
    ASSERT_TRUE(surface::testing::wait_until([&] { return clock.waiting() == 1; }));
    EXPECT_EQ(posted_.size(), 1u);
    state_.reset();
    clock.advance(reminder::kReminderPeriod);
    loop.join();
    EXPECT_TRUE(ended);
}

// A cycle that throws (the notification library runs out of memory) is logged; the loop
// goes on with its next cycle instead of ending the app.
TEST_F(ReminderTest, ACycleThatThrowsIsLoggedAndTheLoopGoesOn) {
    settings_.reminder.after_hours = 1.5;
    make_state();
    entry("running", kStart, std::nullopt);
    rerud::base::log::Capture log;
    runtime::ManualClock clock;
    std::atomic<int> cycles{0};
    std::atomic<bool> ended{false};
    std::thread loop([&, weak = std::weak_ptr<state::AppState>(state_)] {
        reminder::reminder_loop(
            weak, clock,
            [&] {
                ++cycles;
                return plus_seconds(kStart, cycles * 5400.0);
            },
            [](const std::string&, const std::string&) -> rerud::base::expected<void, std::string> {
                throw std::bad_alloc();
            });
        ended = true;
    });
    const auto step = [&] {
        ASSERT_TRUE(surface::testing::wait_until([&] { return clock.waiting() == 1 || ended; }));
        const int before = cycles;
        clock.advance(reminder::kReminderPeriod);
        ASSERT_TRUE(surface::testing::wait_until([&] { return cycles > before || ended; }));
    };
    step();  // sees the set
    step();  // 90 minutes later: the reminder is due and posting it throws
    step();  // the next cycle still comes
    ASSERT_TRUE(surface::testing::wait_until([&] { return clock.waiting() == 1 || ended; }));
    EXPECT_FALSE(ended);
    std::vector<std::string> errors;
    for (const std::string& line : log.lines()) {
        if (line.starts_with("error ")) errors.push_back(line);
    }
    EXPECT_EQ(errors, std::vector<std::string>{std::string("error rure_app::runtime: rure-reminder failed: ") +
                                               std::bad_alloc().what()});
    state_.reset();
    clock.advance(reminder::kReminderPeriod);
    loop.join();
    EXPECT_TRUE(ended);
}

TEST_F(ReminderTest, TheReminderReachesTheDesktopNotificationService) {
    if (!surface::testing::have_session_bus()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    if (!surface::testing::have_dbusmock()) GTEST_SKIP() << "python3-dbusmock is not installed";
    surface::testing::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon could not be started";
    const fs::path log = dir_ / "notifications.log";
    surface::testing::Child daemon({"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon", "-l",
                                    log.string()});
    ASSERT_TRUE(surface::testing::wait_for_bus_name("org.freedesktop.Notifications", daemon));

    settings_.reminder.after_hours = 1.5;
    make_state();
    entry("running", kStart, std::nullopt, project("Website"));
    reminder::ReminderWatch watch(kStart, reminder::post_desktop_notification);
    watch.cycle(*state_, kStart);
    watch.cycle(*state_, plus_seconds(kStart, 5400));
    ASSERT_TRUE(surface::testing::wait_until([&] { return read_file(log).find("Notify") != std::string::npos; }));
    const std::string calls = read_file(log);
    EXPECT_NE(calls.find("\"Timer still running\""), std::string::npos) << calls;
    EXPECT_NE(calls.find("\"Your timer has been running for 1 hour on Website.\""), std::string::npos) << calls;
}

}  // namespace
}  // namespace rure::app::orchestrator::testing
