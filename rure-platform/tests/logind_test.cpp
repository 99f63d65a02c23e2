// The logind listener against python3-dbusmock's logind template on a private system bus: the
// sleep-delay inhibitor (a pipe's write end the mock watches), PrepareForSleep from the owner
// and from a stranger, malformed bodies, and stopping.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <rerud/base/log.hpp>

#include "rure/platform/power/logind.hpp"
#include "rure/platform/power/monitor.hpp"
#include "support/peers.hpp"

namespace rure::platform::power {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";

class Logind : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!testing::have_program("gdbus")) GTEST_SKIP() << "gdbus is not installed";
        auto bus = PrivateBus::start("DBUS_SYSTEM_BUS_ADDRESS", &why);
        if (!bus) GTEST_SKIP() << why;
        bus_.emplace(std::move(*bus));
        auto mock = bus_->mock({"--system", "--template", "logind"}, kLogin, &why);
        if (!mock) GTEST_SKIP() << why;
        mock_ = std::move(*mock);
    }

    // The mock's open inhibitors, as gdbus prints them.
    std::string inhibitors() const {
        std::string out;
        bus_->gdbus_call(kLogin, kPath, "org.freedesktop.login1.Manager.ListInhibitors", "", &out);
        return out;
    }
    bool holds_lock() const {
        return inhibitors().find("'sleep', 'Rure', 'Save the running timer before the system sleeps', 'delay'") !=
               std::string::npos;
    }
    // PrepareForSleep sent by the owner of org.freedesktop.login1 (the mock).
    void prepare_for_sleep(const std::string& body) const {
        std::string out;
        ASSERT_EQ(bus_->gdbus_call(kLogin, kPath, "org.freedesktop.DBus.Mock.EmitSignal",
                                   "org.freedesktop.login1.Manager PrepareForSleep " + body, &out),
                  0)
            << out;
    }

    // One sleep announced and its wake, after `before` events: the lock goes before the sleep
    // and exactly one is held again after the wake.
    void sleep_and_wake(std::size_t before) {
        prepare_for_sleep("'b' '[<true>]'");
        ASSERT_TRUE(testing::wait_until([&] { return count() == before + 1; }));
        ASSERT_TRUE(testing::wait_until([&] { return !holds_lock(); })) << inhibitors();
        prepare_for_sleep("'b' '[<false>]'");
        ASSERT_TRUE(testing::wait_until([&] { return count() == before + 2; }));
        ASSERT_TRUE(testing::wait_until([&] { return holds_lock(); })) << inhibitors();
        const std::string open = inhibitors();
        EXPECT_EQ(open.find("'Rure'"), open.rfind("'Rure'")) << open;
    }

    // Events received, with the sink able to hold a WillSleep until released, or to fail on it.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<PowerEvent> events_;
    bool hold_ = false;
    bool holding_ = false;
    bool fail_will_sleep_ = false;
    PowerEventSink sink() {
        return [this](const PowerEvent& e) {
            std::unique_lock lock(mutex_);
            events_.push_back(e);
            holding_ = hold_;
            cv_.notify_all();
            cv_.wait(lock, [&] { return !hold_; });
            holding_ = false;
            if (fail_will_sleep_ && std::holds_alternative<WillSleep>(e)) throw std::runtime_error("disk full");
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    // A copy of the i-th event taken under the lock: the listener's thread may be appending.
    PowerEvent event(std::size_t i) {
        std::lock_guard lock(mutex_);
        return events_.at(i);
    }
    std::shared_ptr<ClockGapDetector> detector() {
        return std::make_shared<ClockGapDetector>(sink(), SystemClock::shared());
    }

    testing::SavedEnvironment saved_env_;
    std::optional<PrivateBus> bus_;
    testing::Child mock_;
};

TEST_F(Logind, TakesTheDelayLockAndReleasesItOnlyAfterTheSinkHandledWillSleep) {
    rerud::base::log::Capture capture;
    auto start = logind::spawn_listener(logind::Bus::System, detector());
    ASSERT_TRUE(start.handle) << start.detail.value_or("");
    EXPECT_EQ(start.source, PowerEventSource::Logind);
    EXPECT_FALSE(start.detail);
    ASSERT_TRUE(testing::wait_until([&] { return holds_lock(); })) << inhibitors();

    {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    prepare_for_sleep("'b' '[<true>]'");
    {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(cv_.wait_for(lock, 5s, [&] { return holding_; }));
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(holds_lock()) << "the lock must stay while the sink runs";
    {
        std::lock_guard lock(mutex_);
        hold_ = false;
    }
    cv_.notify_all();
    ASSERT_TRUE(testing::wait_until([&] { return !holds_lock(); })) << inhibitors();
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(std::get<WillSleep>(event(0)).source, PowerEventSource::Logind);

    // The wake gives DidWake and takes the lock again.
    prepare_for_sleep("'b' '[<false>]'");
    ASSERT_TRUE(testing::wait_until([&] { return count() == 2; }));
    EXPECT_EQ(std::get<DidWake>(event(1)).source, PowerEventSource::Logind);
    ASSERT_TRUE(testing::wait_until([&] { return holds_lock(); }));

    // A second wake in a row gives nothing and takes no further lock.
    prepare_for_sleep("'b' '[<false>]'");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(count(), 2u);
    const std::string open = inhibitors();
    EXPECT_EQ(open.find("'Rure'"), open.rfind("'Rure'")) << open;

    start.handle->stop();
    ASSERT_TRUE(testing::wait_until([&] { return !holds_lock(); }));
    bool ended = false;
    for (const auto& l : capture.lines()) ended |= l == "debug rure_platform::power::logind: logind listener ended";
    EXPECT_TRUE(ended);
}

// The application's handling of WillSleep failing is logged: the lock still goes, so the
// machine sleeps without waiting out the login manager's delay, and the listener hears the wake
// and takes the lock for the next sleep.
TEST_F(Logind, ASinkFailingOnWillSleepStillReleasesTheLockAndTheWakeFollows) {
    rerud::base::log::Capture capture;
    fail_will_sleep_ = true;
    auto start = logind::spawn_listener(logind::Bus::System, detector());
    ASSERT_TRUE(start.handle) << start.detail.value_or("");
    ASSERT_TRUE(testing::wait_until([&] { return holds_lock(); })) << inhibitors();

    prepare_for_sleep("'b' '[<true>]'");
    ASSERT_TRUE(testing::wait_until([&] { return !holds_lock(); })) << inhibitors();
    prepare_for_sleep("'b' '[<false>]'");
    ASSERT_TRUE(testing::wait_until([&] { return count() == 2; }));
    EXPECT_EQ(std::get<DidWake>(event(1)).source, PowerEventSource::Logind);
    ASSERT_TRUE(testing::wait_until([&] { return holds_lock(); })) << inhibitors();
    bool logged = false;
    for (const auto& l : capture.lines()) logged |= l == "error rure_platform::power: power event sink failed: disk full";
    EXPECT_TRUE(logged);
    start.handle->stop();
}

// Announcements out of their pairs: each sleep is told once, and however they come the
// listener ends up holding exactly one lock for the next sleep.
TEST_F(Logind, UnpairedAnnouncementsTellEachSleepOnceAndLeaveOneLock) {
    struct Case {
        const char* name;
        std::vector<bool> sleeping;
        std::vector<std::size_t> kinds;  // PowerEvent indices: 0 WillSleep, 1 DidWake
    } cases[] = {
        {"a sleep announced twice", {true, true, false}, {0, 1}},
        {"a wake never announced", {false}, {}},
        {"a stray wake, then a sleep and its wake", {false, true, false}, {0, 1}},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex_);
            events_.clear();
        }
        auto start = logind::spawn_listener(logind::Bus::System, detector());
        ASSERT_TRUE(start.handle) << c.name << ": " << start.detail.value_or("");
        ASSERT_TRUE(testing::wait_until([&] { return holds_lock(); })) << c.name << ": " << inhibitors();
        for (bool sleeping : c.sleeping) prepare_for_sleep(sleeping ? "'b' '[<true>]'" : "'b' '[<false>]'");
        ASSERT_TRUE(testing::wait_until([&] { return count() >= c.kinds.size(); })) << c.name;
        ASSERT_TRUE(testing::wait_until([&] { return holds_lock(); })) << c.name << ": " << inhibitors();
        std::this_thread::sleep_for(200ms);
        {
            std::lock_guard lock(mutex_);
            std::vector<std::size_t> kinds;
            for (const auto& e : events_) kinds.push_back(e.index());
            EXPECT_EQ(kinds, c.kinds) << c.name;
        }
        const std::string open = inhibitors();
        EXPECT_EQ(open.find("'Rure'"), open.rfind("'Rure'")) << c.name << ": " << open;
        start.handle->stop();
        ASSERT_TRUE(testing::wait_until([&] { return !holds_lock(); })) << c.name << ": " << inhibitors();
    }
}

TEST_F(Logind, SignalsFromAnyoneButTheOwnerAndMalformedBodiesAreIgnored) {
    rerud::base::log::Capture capture;
    auto start = logind::spawn_listener(logind::Bus::System, detector());
    ASSERT_TRUE(start.handle) << start.detail.value_or("");
    ASSERT_TRUE(testing::wait_until([&] { return holds_lock(); }));
    // Another connection emits the same signal on the same path.
    std::string out;
    testing::run_command("DBUS_SYSTEM_BUS_ADDRESS='" + bus_->address() + "' gdbus emit --system --object-path " +
                             kPath + " --signal org.freedesktop.login1.Manager.PrepareForSleep true 2>&1",
                         &out);
    prepare_for_sleep("'s' '[<\"soon\">]'");
    ASSERT_TRUE(testing::wait_until([&] {
        for (const auto& l : capture.lines())
            if (l.starts_with("warning rure_platform::power::logind: PrepareForSleep with unexpected body: ")) return true;
        return false;
    }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(count(), 0u);
    EXPECT_TRUE(holds_lock());
    start.handle->stop();
}

TEST_F(Logind, ARefusedLockIsTriedAgainAfterTheNextWake) {
    std::string out;
    // The stand-in refuses the first Inhibit and hands out a lock for every later one.
    ASSERT_EQ(bus_->gdbus_call(kLogin, kPath, "org.freedesktop.DBus.Mock.AddMethod",
                               "org.freedesktop.login1.Manager Inhibit ssss h "
                               "\"ret = os.pipe()[1] if getattr(self, 'refused', False) else (setattr(self, 'refused', "
                               "True), (_ for _ in ()).throw(dbus.exceptions.DBusException('denied', "
                               "name='org.freedesktop.DBus.Error.AccessDenied')))\"",
                               &out),
              0)
        << out;
    rerud::base::log::Capture capture;
    const auto logged = [&](const std::string& text) {
        std::size_t n = 0;
        for (const auto& l : capture.lines()) n += l.find(text) != std::string::npos;
        return n;
    };
    auto start = logind::spawn_listener(logind::Bus::System, detector());
    ASSERT_TRUE(start.handle);
    ASSERT_TRUE(testing::wait_until(
        [&] { return logged("logind sleep delay lock refused (announcements may arrive after the resume): ") == 1; }));
    // Announcements are still handled without a lock, and only the wake asks again.
    prepare_for_sleep("'b' '[<true>]'");
    ASSERT_TRUE(testing::wait_until([&] { return count() == 1; }));
    EXPECT_EQ(logged("logind sleep delay lock taken"), 0u);
    prepare_for_sleep("'b' '[<false>]'");
    ASSERT_TRUE(testing::wait_until([&] { return count() == 2; }));
    EXPECT_TRUE(testing::wait_until([&] { return logged("logind sleep delay lock taken") == 1; }));
    start.handle->stop();
}

// A login manager that does not answer Inhibit: the stop gives up the outstanding call rather
// than waiting for its time-out, so no refusal is logged and no lock is left behind.
TEST_F(Logind, AStopWhileInhibitIsOutstandingGivesUpTheCall) {
    rerud::base::log::Capture capture;
    mock_.signal(SIGSTOP);
    auto start = logind::spawn_listener(logind::Bus::System, detector());
    ASSERT_TRUE(start.handle) << start.detail.value_or("");
    std::this_thread::sleep_for(200ms);  // the listener has sent Inhibit and waits for its answer
    start.handle->stop();
    mock_.signal(SIGCONT);
    for (const auto& l : capture.lines())
        EXPECT_EQ(l.find("logind sleep delay lock refused"), std::string::npos) << l;
    EXPECT_TRUE(testing::wait_until([&] { return !holds_lock(); })) << inhibitors();
}

// A login manager that does not answer Inhibit at all: the call is given up after its time-out
// with the refusal, the announcements are handled without a lock, and the answer that comes
// late leaves no lock behind in this process.
TEST_F(Logind, AnInhibitNeverAnsweredIsGivenUpAndItsLateAnswerHoldsNothing) {
    rerud::base::log::Capture capture;
    mock_.signal(SIGSTOP);
    auto start = logind::spawn_listener(logind::Bus::System, detector());
    ASSERT_TRUE(start.handle) << start.detail.value_or("");
    const auto refused = [&] {
        for (const auto& l : capture.lines())
            if (l.starts_with("warning rure_platform::power::logind: logind sleep delay lock refused (announcements "
                              "may arrive after the resume): "))
                return true;
        return false;
    };
    ASSERT_TRUE(testing::wait_until(refused));
    mock_.signal(SIGCONT);
    // The stand-in answers the old call first: that lock goes with the discarded answer, and
    // the one the wake takes is the only one.
    sleep_and_wake(0);
    EXPECT_TRUE(std::holds_alternative<WillSleep>(event(0)));
    start.handle->stop();
}

// Entries of /proc/self/<what>: the process's open descriptors ("fd") or threads ("task").
std::size_t entries_of(const char* what) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(std::string("/proc/self/") + what)) ++n;
    return n;
}
// What the rest of the process (the bus library's worker, the sanitizer) may hold for a moment
// besides: a leak grows with every sleep or listener, well past this.
constexpr std::size_t kStray = 2;

// Each sleep gives up the lock before the machine sleeps and each wake takes exactly one new
// one: over many sleeps the listener holds no more descriptors or threads than after the first.
TEST_F(Logind, ManySleepsLeaveNoDescriptorOrThreadBehind) {
    auto start = logind::spawn_listener(logind::Bus::System, detector());
    ASSERT_TRUE(start.handle) << start.detail.value_or("");
    ASSERT_TRUE(testing::wait_until([&] { return holds_lock(); })) << inhibitors();
    const std::size_t fds = entries_of("fd");
    const std::size_t threads = entries_of("task");
    constexpr std::size_t kSleeps = 20;
    for (std::size_t i = 0; i < kSleeps; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NO_FATAL_FAILURE(sleep_and_wake(2 * i));
    }
    EXPECT_LE(entries_of("fd"), fds + kStray);
    EXPECT_LE(entries_of("task"), threads + kStray);
    start.handle->stop();
}

// A listener that is stopped hands back all it held: the bus connection, its context and the
// lock. Started and stopped again and again, listeners leave no descriptor and no thread.
TEST_F(Logind, ListenersStartedAndStoppedLeaveNoDescriptorOrThreadBehind) {
    const auto start_and_stop = [&](int i) {
        auto start = logind::spawn_listener(logind::Bus::System, detector());
        ASSERT_TRUE(start.handle) << start.detail.value_or("");
        ASSERT_TRUE(testing::wait_until([&] { return holds_lock(); })) << i << ": " << inhibitors();
        start.handle->stop();
        ASSERT_TRUE(testing::wait_until([&] { return !holds_lock(); })) << i << ": " << inhibitors();
    };
    // The first one also starts what the bus library keeps for the whole process (its worker).
    start_and_stop(0);
    const std::size_t fds = entries_of("fd");
    const std::size_t threads = entries_of("task");
    for (int i = 1; i <= 10; ++i) start_and_stop(i);
    EXPECT_TRUE(testing::wait_until([&] { return entries_of("fd") <= fds + kStray; }))
        << fds << " then " << entries_of("fd");
    EXPECT_TRUE(testing::wait_until([&] { return entries_of("task") <= threads + kStray; }))
        << threads << " then " << entries_of("task");
}

// A login manager that takes the name after the listener started (it came late, or it was
// restarted and forgot the locks it had given) is asked for a lock of its own at once, so the
// next sleep waits for WillSleep again; its announcements are heard, and each sleep still
// leaves one lock behind.
TEST_F(Logind, ALoginManagerThatComesOntoTheBusIsAskedForALockAtOnce) {
    const auto end_login_manager = [&] {
        mock_ = testing::Child();
        ASSERT_TRUE(testing::wait_until([&] { return !bus_->has_owner(kLogin); }));
    };
    for (const bool before_start : {true, false}) {
        SCOPED_TRACE(before_start ? "absent when the listener started" : "restarted while the listener ran");
        {
            std::lock_guard lock(mutex_);
            events_.clear();
        }
        if (before_start) end_login_manager();
        auto start = logind::spawn_listener(logind::Bus::System, detector());
        ASSERT_TRUE(start.handle) << start.detail.value_or("");
        if (!before_start) {
            ASSERT_TRUE(testing::wait_until([&] { return holds_lock(); })) << inhibitors();
            end_login_manager();
        }
        std::string why;
        auto mock = bus_->mock({"--system", "--template", "logind"}, kLogin, &why);
        ASSERT_TRUE(mock) << why;
        mock_ = std::move(*mock);
        ASSERT_TRUE(testing::wait_until([&] { return holds_lock(); })) << inhibitors();
        sleep_and_wake(0);
        start.handle->stop();
        ASSERT_TRUE(testing::wait_until([&] { return !holds_lock(); })) << inhibitors();
    }
}

TEST_F(Logind, MonitorRunsTheListenerOnTheSystemBus) {
    auto monitor = SleepWakeMonitor::start(sink());
    EXPECT_EQ(monitor->capability(), (PowerCapability{PowerEventSource::Logind, std::nullopt, true, true}));
    ASSERT_TRUE(testing::wait_until([&] { return holds_lock(); }));
    monitor.reset();  // destroying it stops and joins everything
    ASSERT_TRUE(testing::wait_until([&] { return !holds_lock(); }));
}

TEST(LogindStart, NoBusChosenAndAnUnreachableBus) {
    testing::SavedEnvironment saved_env;
    auto none = logind::spawn_listener(logind::Bus::None, nullptr);
    EXPECT_FALSE(none.handle);
    EXPECT_FALSE(none.source);
    EXPECT_FALSE(none.detail);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/rure-platform-system-bus", 1);
    auto unreachable = logind::spawn_listener(logind::Bus::System, nullptr);
    EXPECT_FALSE(unreachable.handle);
    ASSERT_TRUE(unreachable.detail);
    EXPECT_TRUE(unreachable.detail->starts_with("D-Bus: ")) << *unreachable.detail;
}

}  // namespace
}  // namespace rure::platform::power
