// The detector's delivery frame and the sleep/wake monitor, with a clock and clock readings of
// the test's own; the faked wall clock of libfaketime in a child process.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <rerud/base/log.hpp>

#include "rure/platform/power/monitor.hpp"
#include "support/peers.hpp"

namespace rure::platform::power {
namespace {

using namespace std::chrono_literals;

// A wall clock and suspend counter the test moves by hand.
struct FakeClocks {
    mutable std::mutex mutex;
    UtcDateTime wall = *UtcDateTime::from_ymd_hms(2026, 3, 2, 9, 0, 0);
    std::chrono::nanoseconds monotonic = 100s;
    std::chrono::nanoseconds suspended = 0s;

    void pass(std::chrono::nanoseconds awake, std::chrono::nanoseconds asleep = 0s) {
        std::lock_guard lock(mutex);
        wall = *wall.plus(0, (awake + asleep).count());
        monotonic += awake;
        suspended += asleep;
    }
    SampleReader reader() {
        return [this](UtcDateTime w) {
            std::lock_guard lock(mutex);
            return ClockSample::from_readings(monotonic, monotonic + suspended, w);
        };
    }
};

class FakeWall final : public Clock {
public:
    explicit FakeWall(FakeClocks& c) : c_(c) {}
    UtcDateTime now() const override {
        std::lock_guard lock(c_.mutex);
        return c_.wall;
    }

private:
    FakeClocks& c_;
};

// Monitor options that read the clocks above and look at them every 20 ms.
SleepWakeOptions fake_options(FakeClocks& clocks) {
    SleepWakeOptions options;
    options.clock = std::make_shared<FakeWall>(clocks);
    options.reader = clocks.reader();
    options.interval = 20ms;
    return options;
}

struct Events {
    std::mutex mutex;
    std::vector<PowerEvent> list;
    PowerEventSink sink() {
        return [this](const PowerEvent& e) {
            std::lock_guard lock(mutex);
            list.push_back(e);
        };
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return list.size();
    }
};

TEST(ClockGapDetector, FirstPollYieldsNothingAndASuspendYieldsOneWake) {
    FakeClocks clocks;
    Events events;
    rerud::base::log::Capture capture;
    ClockGapDetector detector(events.sink(), std::make_shared<FakeWall>(clocks), clocks.reader());
    clocks.pass(0s, 3600s);  // whatever the clocks say, the first poll only stores
    detector.poll();
    EXPECT_EQ(events.size(), 0u);
    clocks.pass(5s, 600s);
    detector.poll();
    ASSERT_EQ(events.size(), 1u);
    const auto& wake = std::get<DidWake>(events.list[0]);
    EXPECT_NEAR(wake.slept_seconds, 600, 1e-6);
    EXPECT_EQ(wake.source, PowerEventSource::ClockGap);
    EXPECT_EQ(wake.at, clocks.wall);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("info rure_platform::power: power event ev=DidWake { at: ")) << lines[0];
}

TEST(ClockGapDetector, AfterStopNothingReachesTheSink) {
    FakeClocks clocks;
    Events events;
    ClockGapDetector detector(events.sink(), std::make_shared<FakeWall>(clocks), clocks.reader());
    detector.poll();
    detector.stop();
    EXPECT_TRUE(detector.is_stopped());
    clocks.pass(5s, 600s);
    detector.poll();
    detector.notify_will_sleep(PowerEventSource::Logind);
    detector.notify_did_wake(PowerEventSource::Logind);
    EXPECT_EQ(events.size(), 0u);
}

TEST(ClockGapDetector, StopWaitsForTheSinkAndNothingFollows) {
    FakeClocks clocks;
    std::mutex m;
    std::condition_variable cv;
    bool in_sink = false, release = false;
    std::atomic<int> delivered{0};
    auto detector = std::make_shared<ClockGapDetector>(
        [&](const PowerEvent&) {
            std::unique_lock lock(m);
            in_sink = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            ++delivered;
        },
        std::make_shared<FakeWall>(clocks), clocks.reader());
    std::thread notifier([&] { detector->notify_will_sleep(PowerEventSource::Logind); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return in_sink; });
    }
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        detector->stop();
        stopped = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(stopped.load());  // waits for the sink
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    notifier.join();
    stopper.join();
    detector->notify_did_wake(PowerEventSource::Logind);
    EXPECT_EQ(delivered.load(), 1);
}

TEST(SleepWakeMonitor, WithoutASystemBusThePollerAloneReportsWakes) {
    testing::SavedEnvironment saved_env;
    testing::TempDir dir;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    FakeClocks clocks;
    Events events;
    rerud::base::log::Capture capture;
    auto monitor = SleepWakeMonitor::start(events.sink(), fake_options(clocks));
    const auto& cap = monitor->capability();
    EXPECT_FALSE(cap.signal_source);
    ASSERT_TRUE(cap.signal_detail);
    EXPECT_TRUE(cap.signal_detail->starts_with("D-Bus: ")) << *cap.signal_detail;
    EXPECT_TRUE(cap.gap_detection);
    EXPECT_TRUE(cap.suspend_clock);
    bool logged = false;
    for (const auto& l : capture.lines())
        logged |= l.starts_with("info rure_platform::power: sleep/wake monitor started capability=PowerCapability { "
                                "signal_source: None, signal_detail: Some(\"D-Bus: ");
    EXPECT_TRUE(logged);
    clocks.pass(1s, 600s);
    ASSERT_TRUE(testing::wait_until([&] { return events.size() == 1; }));
    EXPECT_EQ(std::get<DidWake>(events.list[0]).source, PowerEventSource::ClockGap);
    monitor->stop();
    monitor->stop();  // finds nothing left
    clocks.pass(1s, 600s);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(events.size(), 1u);
}

// A sink that fails is logged and the clock-gap thread goes on: the next sleep is reported too.
TEST(SleepWakeMonitor, TheClockGapThreadOutlivesASinkThatFails) {
    FakeClocks clocks;
    Events events;
    rerud::base::log::Capture capture;
    SleepWakeOptions options = fake_options(clocks);
    options.bus = logind::Bus::None;
    auto record = events.sink();
    auto monitor = SleepWakeMonitor::start(
        [&](const PowerEvent& e) {
            record(e);
            throw std::runtime_error("disk full");
        },
        options);
    clocks.pass(1s, 600s);
    ASSERT_TRUE(testing::wait_until([&] { return events.size() == 1; }));
    clocks.pass(1s, 900s);
    ASSERT_TRUE(testing::wait_until([&] { return events.size() == 2; }));
    EXPECT_NEAR(std::get<DidWake>(events.list[1]).slept_seconds, 900, 1e-6);
    monitor->stop();
    bool logged = false;
    for (const auto& l : capture.lines()) logged |= l == "error rure_platform::power: power event sink failed: disk full";
    EXPECT_TRUE(logged);
}

TEST(SleepWakeMonitor, NoBusChosenLeavesNoDetail) {
    SleepWakeOptions options;
    options.bus = logind::Bus::None;
    auto monitor = SleepWakeMonitor::start({}, options);
    EXPECT_EQ(monitor->capability(), (PowerCapability{std::nullopt, std::nullopt, true, true}));
    EXPECT_EQ(monitor->capability().log_form(),
              "PowerCapability { signal_source: None, signal_detail: None, gap_detection: true, suspend_clock: true }");
}

// The bus's reason why the listener does not run may hold quotes and line breaks; the log line
// stays one line.
TEST(PowerCapabilityLogForm, EscapesTheDetailLikeEveryDiagnosticText) {
    const PowerCapability capability{PowerEventSource::Logind, "D-Bus: \"org.freedesktop\"\nrefused\tnow", true,
                                     false};
    EXPECT_EQ(capability.log_form(),
              "PowerCapability { signal_source: Some(Logind), signal_detail: "
              "Some(\"D-Bus: \\\"org.freedesktop\\\"\\nrefused\\tnow\"), gap_detection: true, suspend_clock: false }");
}

// The stop signal wakes the clock-gap thread out of its minute-long wait: shutdown does not
// wait for the rest of a period.
TEST(SleepWakeMonitor, StopEndsTheClockGapThreadWithoutWaitingOutItsPeriod) {
    SleepWakeOptions options;
    options.bus = logind::Bus::None;
    ASSERT_EQ(options.interval, std::chrono::milliseconds(60000));
    auto monitor = SleepWakeMonitor::start({}, options);
    ASSERT_TRUE(monitor->capability().gap_detection);
    std::this_thread::sleep_for(100ms);  // the thread is inside its wait
    const auto before = std::chrono::steady_clock::now();
    monitor->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms);
}

// libfaketime moves this process's wall clock (not its monotonic clocks) through a file; the
// child reports the events of two polls around each move.
TEST(ClockGapFaketime, ChildReportsWhatItSaw) {
    const char* role = std::getenv("RURE_FAKETIME_CHILD");
    if (role == nullptr) GTEST_SKIP() << "runs only inside the faketime test's child";
    const char* file = std::getenv("RURE_FAKETIME_FILE");
    ASSERT_NE(file, nullptr);
    Events events;
    ClockGapDetector detector(events.sink(), SystemClock::shared());
    detector.poll();
    testing::write_file(file, std::string(role) + "\n");
    std::this_thread::sleep_for(20ms);
    detector.poll();
    std::printf("RESULT %zu", events.size());
    if (events.size() == 1) {
        if (const auto* c = std::get_if<ClockChanged>(&events.list[0])) std::printf(" ClockChanged %.3f", c->delta_seconds);
    }
    std::printf("\n");
}

TEST(ClockGapFaketime, WallClockJumpsAreSeenThroughTheRealClocks) {
    const char* lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!std::filesystem::exists(lib)) GTEST_SKIP() << "libfaketime is not installed";
    if (std::getenv("RURE_FAKETIME_CHILD")) GTEST_SKIP() << "the child runs only its own test";
    struct Case {
        const char* offset;
        std::optional<double> delta;  // none: no event at all
    } cases[] = {{"+30", 30.0}, {"+4.9", std::nullopt}, {"-30", -30.0}};
    for (const auto& c : cases) {
        testing::TempDir dir;
        const auto file = dir / "offset";
        testing::write_file(file, "+0\n");
        std::string out;
        const std::string command =
            "LD_PRELOAD=" + std::string(lib) + " FAKETIME_TIMESTAMP_FILE=" + file.string() +
            " FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1 ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"
            " RURE_FAKETIME_CHILD='" + c.offset + "' RURE_FAKETIME_FILE=" + file.string() + " /proc/" +
            std::to_string(::getpid()) + "/exe --gtest_filter=ClockGapFaketime.ChildReportsWhatItSaw 2>&1";
        ASSERT_EQ(testing::run_command(command, &out), 0) << out;
        const auto at = out.find("RESULT");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string result = out.substr(at, out.find('\n', at) - at);
        if (!c.delta) {
            EXPECT_EQ(result, "RESULT 0") << c.offset;
            continue;
        }
        ASSERT_TRUE(result.starts_with("RESULT 1 ClockChanged ")) << c.offset << ": " << result;
        EXPECT_NEAR(std::atof(result.c_str() + 22), *c.delta, 0.1) << c.offset << ": " << result;
    }
}

}  // namespace
}  // namespace rure::platform::power
