#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rure/app/orchestrator/service_stop.hpp"
#include "rure/app/teardown.hpp"
#include "rure/storage/store.hpp"
#include "support.hpp"

namespace {
namespace teardown_tests {

using namespace std::chrono_literals;
using rure::app::orchestrator::AgentTrackingStop;
using rure::app::orchestrator::ServiceStops;
using rure::app::orchestrator::stop_services;
using rure::app::orchestrator::testing::lines_with;
using rure::app::orchestrator::testing::step_labels;
using rure::app::orchestrator::testing::step_ms;
namespace teardown = rure::app::teardown;

// A task that ends when its promise is set.
struct Task {
    std::promise<void> end;
    std::shared_future<void> ended = end.get_future().share();
    teardown::TaskWait wait() const {
        return [f = ended](teardown::Clock::time_point until) {
            return f.wait_until(until) == std::future_status::ready;
        };
    }
};

TEST(TeardownTimed, ElapsedMillisecondsTruncateAndNeverGoBelowZero) {
    const auto t = teardown::Clock::now();
    EXPECT_EQ(teardown::elapsed_ms(t, t + 1999us), 1);
    EXPECT_EQ(teardown::elapsed_ms(t, t + 2s + 999999ns), 2000);
    EXPECT_EQ(teardown::elapsed_ms(t + 5ms, t), 0);
}

TEST(TeardownTimed, ReturnsTheStepsResultAndLogsItsLabel) {
    rerud::base::log::Capture capture;
    EXPECT_EQ(teardown::timed("wait for the services", [] { return 42; }), 42);
    EXPECT_THAT(step_labels(capture), ::testing::ElementsAre("wait for the services"));
}

TEST(TeardownTimed, LogsNothingWhenDebugLinesAreOff) {
    rerud::base::log::Capture capture;
    rerud::base::log::set_level("info");
    teardown::timed("tray", [] {});
    rerud::base::log::set_level("debug");
    EXPECT_TRUE(step_labels(capture).empty());
}

TEST(TeardownHurry, ASubscriptionSeesOnlyLaterRequestsAndEachOnce) {
    teardown::HurrySignal signal;
    signal.request();
    auto sub = signal.subscribe();
    EXPECT_FALSE(sub.take_request());
    signal.request();
    signal.request();  // the same value again still counts
    EXPECT_TRUE(sub.take_request());
    EXPECT_FALSE(sub.take_request());
    EXPECT_TRUE(signal.requested());
}

TEST(TeardownFinishWithin, ATaskThatEndsInTimeIsTrue) {
    teardown::HurrySignal signal;
    auto sub = signal.subscribe();
    Task task;
    std::thread ender([&] {
        std::this_thread::sleep_for(30ms);
        task.end.set_value();
    });
    EXPECT_TRUE(teardown::finish_within(task.wait(), 5s, sub));
    ender.join();
}

TEST(TeardownFinishWithin, ATaskOfTheAppRuntimeIsAwaitedThroughItsHandle) {
    teardown::HurrySignal signal;
    auto sub = signal.subscribe();
    auto runtime = rure::app::runtime::Runtime::create();
    auto handle = runtime->spawn_blocking([](std::stop_token) { std::this_thread::sleep_for(30ms); });
    EXPECT_TRUE(teardown::finish_within(teardown::task_wait(handle), 5s, sub));
    EXPECT_TRUE(handle->finished());
    EXPECT_TRUE(runtime->shutdown(1s));
}

TEST(TeardownFinishWithin, ATaskThatOutlivesItsBudgetIsFalseAndLeftRunning) {
    teardown::HurrySignal signal;
    auto sub = signal.subscribe();
    Task task;
    const auto start = teardown::Clock::now();
    EXPECT_FALSE(teardown::finish_within(task.wait(), 80ms, sub));
    EXPECT_GE(teardown::Clock::now() - start, 80ms);
    EXPECT_NE(task.ended.wait_for(0s), std::future_status::ready);
}

// Budget, hurried limit and when the hurry comes (none: no hurry) → the logged limit.
struct HurryCase {
    const char* name;
    std::chrono::milliseconds budget;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds hurry_at;
    long logged_limit_at_most;
    long logged_limit_at_least;
    std::chrono::milliseconds ends_before;  // generous: the wait ends near hurry_at + logged limit
};

class TeardownFinishWithinHurried : public ::testing::TestWithParam<HurryCase> {};

TEST_P(TeardownFinishWithinHurried, CutsTheRemainingWaitToTheLimit) {
    const HurryCase& c = GetParam();
    rerud::base::log::Capture capture;
    teardown::HurrySignal signal;
    auto sub = signal.subscribe();
    Task task;
    // The hurry comes `hurry_at` after the wait's first look began, sent by the waiting thread
    // itself at the end of the look that reaches that moment: on a loaded machine a second thread
    // may be scheduled so late that the budget is gone before it sends anything.
    std::optional<teardown::Clock::time_point> hurry_time;
    bool hurry_sent = false;
    auto wait = [&, look = task.wait()](teardown::Clock::time_point until) {
        if (!hurry_time) hurry_time = teardown::Clock::now() + c.hurry_at;
        if (hurry_sent || until < *hurry_time) return look(until);
        if (look(*hurry_time)) return true;
        hurry_sent = true;
        signal.request();
        signal.request();  // later requests are ignored
        return false;
    };
    const auto start = teardown::Clock::now();
    EXPECT_FALSE(teardown::finish_within(wait, c.budget, sub, c.limit));
    const auto took = teardown::Clock::now() - start;
    auto hurried = lines_with(capture, "shutdown: hurried — waiting at most ");
    ASSERT_EQ(hurried.size(), 1u);
    const long ms = std::stol(hurried[0].substr(hurried[0].rfind("most ") + 5));
    EXPECT_LE(ms, c.logged_limit_at_most);
    EXPECT_GE(ms, c.logged_limit_at_least);
    EXPECT_LT(took, c.ends_before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TeardownFinishWithinHurried,
    ::testing::Values(
        // Hurried early: the limit caps what is left.
        HurryCase{"CappedAtTheLimit", 2000ms, 150ms, 50ms, 150, 150, 1000ms},
        // Hurried late: less than the limit is left, and that is what it waits.
        HurryCase{"RemainderBelowTheLimit", 1000ms, 1500ms, 250ms, 750, 1, 2000ms}),
    [](const auto& info) { return std::string(info.param.name); });

// The signal listener asks for the hurry from its own thread while the wait blocks on a task
// that keeps running: the wait looks for it as it goes, not only once its budget is spent.
TEST(TeardownFinishWithin, AHurryFromAnotherThreadIsNoticedWhileTheTaskStillRuns) {
    rerud::base::log::Capture capture;
    teardown::HurrySignal signal;
    auto sub = signal.subscribe();
    Task task;
    std::thread hurrier([&] {
        std::this_thread::sleep_for(50ms);
        signal.request();
    });
    EXPECT_FALSE(teardown::finish_within(task.wait(), 6s, sub, 100ms));
    hurrier.join();
    EXPECT_THAT(lines_with(capture, "shutdown: hurried — waiting at most "),
                ::testing::ElementsAre("debug rure_app::teardown: shutdown: hurried — waiting at most 100 ms more"));
}

TEST(TeardownFinishWithin, AHurryBeforeSubscribingDoesNotShortenTheWait) {
    rerud::base::log::Capture capture;
    teardown::HurrySignal signal;
    signal.request();
    auto sub = signal.subscribe();
    Task task;
    const auto start = teardown::Clock::now();
    EXPECT_FALSE(teardown::finish_within(task.wait(), 120ms, sub, 10ms));
    EXPECT_GE(teardown::Clock::now() - start, 120ms);
    EXPECT_TRUE(lines_with(capture, "hurried").empty());
}

// ---------------------------------------------------------------- the service stop

// Every stop given; each records its step into `order`.
struct Recorder {
    std::vector<std::string> order;
    ServiceStops all() {
        ServiceStops s;
        s.heartbeat = [this] { order.push_back("heartbeat"); };
        s.suite_sync = [this] { order.push_back("sync"); };
        s.action_worker = [this] { order.push_back("worker"); };
        s.agent_tracking = AgentTrackingStop{[] { return std::optional<teardown::TaskWait>(); },
                                             [this] { order.push_back("agent signal"); }};
        s.companion = [this] { order.push_back("companion"); };
        s.webhook_retries = [this] { order.push_back("webhooks"); };
        s.activity_capture = [this] { order.push_back("capture"); };
        s.sleep_wake_monitor = [this] { order.push_back("sleep/wake"); };
        s.foreground_tracker = [this] { order.push_back("foreground"); };
        s.runtime_state = [this] { order.push_back("runtime state"); };
        s.snapshot_publisher = [this] { order.push_back("publisher"); };
        s.store_checkpoint = [this]() -> rure::storage::StoreResult<void> {
            order.push_back("checkpoint");
            return {};
        };
        return s;
    }
};

TEST(ServiceStop, RunsEveryStepInItsOrderAndLogsEachLabel) {
    rerud::base::log::Capture capture;
    Recorder r;
    stop_services(r.all());
    EXPECT_THAT(r.order, ::testing::ElementsAre("heartbeat", "sync", "worker", "agent signal", "companion", "webhooks",
                                                "capture", "sleep/wake", "foreground", "heartbeat", "runtime state",
                                                "publisher", "checkpoint"));
    EXPECT_THAT(step_labels(capture),
                ::testing::ElementsAre("heartbeat (first)", "rerud sync", "rerud action worker", "agent tracking",
                                       "rozad azozar listener", "webhook retry processor", "activity capture",
                                       "sleep/wake monitor", "foreground tracker", "heartbeat", "runtime state",
                                       "snapshot publisher", "store checkpoint"));
    EXPECT_EQ(lines_with(capture, "info rure_app::orchestrator: shutting down").size(), 1u);
}

TEST(ServiceStop, ServicesNeverStartedAreSkippedWithoutALineAndTheCheckpointStillRunsLast) {
    rerud::base::log::Capture capture;
    Recorder r;
    ServiceStops s = r.all();
    s.suite_sync = nullptr;
    s.action_worker = nullptr;
    s.agent_tracking.reset();
    s.companion = nullptr;
    s.sleep_wake_monitor = nullptr;
    s.runtime_state = nullptr;
    s.snapshot_publisher = nullptr;
    stop_services(s);
    EXPECT_THAT(r.order,
                ::testing::ElementsAre("heartbeat", "webhooks", "capture", "foreground", "heartbeat", "checkpoint"));
    EXPECT_THAT(step_labels(capture),
                ::testing::ElementsAre("heartbeat (first)", "webhook retry processor", "activity capture",
                                       "foreground tracker", "heartbeat", "store checkpoint"));
}

TEST(ServiceStop, AFailedCheckpointIsAWarningAndTheStopEndsNormally) {
    rerud::base::log::Capture capture;
    Recorder r;
    ServiceStops s = r.all();
    s.store_checkpoint = [] {
        return rure::storage::StoreResult<void>(
            rerud::base::unexpected(rure::storage::StoreError::sqlite(5, "database is locked")));
    };
    s.foreground_tracker = [] { throw std::runtime_error("tracker gone"); };
    stop_services(s);
    EXPECT_EQ(lines_with(capture, "warning rure_app::orchestrator: store checkpoint at quit: database error").size(),
              1u);
    EXPECT_EQ(step_labels(capture).back(), "store checkpoint");
}

TEST(ServiceStop, TheLastStepLeavesTheStoresWriteAheadLogEmpty) {
    rure::app::orchestrator::testing::TempDir dir;
    auto opened = rure::storage::Store::open(dir.path() / "rure.sqlite", nullptr);
    ASSERT_TRUE(opened) << opened.error().text();
    const rure::storage::Store& store = opened->store;
    rure::storage::ClientInput input;
    input.name = "Acme";
    ASSERT_TRUE(store.create_client(input, *rure::core::time::UtcDateTime::from_unix(1772438400)));
    const auto wal = dir.path() / "rure.sqlite-wal";
    ASSERT_GT(std::filesystem::file_size(wal), 0u);
    ServiceStops s;
    s.store_checkpoint = [&] { return store.checkpoint_truncate(); };
    stop_services(s);
    EXPECT_EQ(std::filesystem::file_size(wal), 0u);
}

// A started service that records its stop.
class RecordingService : public rure::app::state::RunningService {
public:
    RecordingService(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    void stop() override { log_.push_back(name_); }
    std::string describe() const override { return name_; }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

TEST(ServiceStop, TheStopsOfTheSharedServicesFollowTheirSlots) {
    rerud::base::log::Capture capture;
    auto store = rure::storage::Store::open_in_memory(nullptr);
    ASSERT_TRUE(store);
    rure::app::state::Services services(std::move(*store));
    std::vector<std::string> stopped;
    auto running = [&](std::string name) { return std::make_shared<RecordingService>(stopped, std::move(name)); };
    (void)services.webhooks.offer(running("webhooks"));
    (void)services.activity_capture.offer(running("capture"));
    (void)services.suite_sync.offer(running("sync"));
    (void)services.agent_tracking.offer(running("agents"));
    int heartbeats = 0;
    stop_services(rure::app::orchestrator::stops_of(services, [&] { ++heartbeats; }));
    EXPECT_THAT(stopped, ::testing::ElementsAre("sync", "agents", "webhooks", "capture"));
    EXPECT_EQ(heartbeats, 2);
    // No companion, no sleep/wake monitor, no action worker of its own: their steps are left out.
    EXPECT_THAT(step_labels(capture),
                ::testing::ElementsAre("heartbeat (first)", "rerud sync", "agent tracking", "webhook retry processor",
                                       "activity capture", "foreground tracker", "heartbeat", "snapshot publisher",
                                       "store checkpoint"));
    // The snapshot publisher lets no batch through any more.
    EXPECT_TRUE(services.publishing->closed());
    EXPECT_FALSE(services.publishing->enter());
    EXPECT_TRUE(lines_with(capture, "snapshot publisher did not stop").empty());
}

// A snapshot still being emitted when its budget runs out is left behind with a warning: the
// quit goes on to the checkpoint.
TEST(ServiceStop, ASnapshotEmissionThatOutlivesItsBudgetIsAWarningAndTheStopGoesOn) {
    rerud::base::log::Capture capture;
    auto store = rure::storage::Store::open_in_memory(nullptr);
    ASSERT_TRUE(store);
    rure::app::state::Services services(std::move(*store));
    ASSERT_TRUE(services.publishing->enter());  // an emission that does not end
    stop_services(rure::app::orchestrator::stops_of(services, nullptr));
    EXPECT_EQ(lines_with(capture, "warning rure_app::orchestrator: snapshot publisher did not stop within 1s").size(),
              1u);
    EXPECT_EQ(step_labels(capture).back(), "store checkpoint");
    services.publishing->leave();
}

// A started foreground tracker that records its stop.
class RecordingForeground : public rure::app::state::ForegroundSource {
public:
    explicit RecordingForeground(std::vector<std::string>& log) : log_(log) {}
    void stop() override { log_.push_back("foreground"); }
    std::string describe() const override { return "foreground"; }
    bool available() const override { return true; }
    std::optional<rure::app::snapshot::ForegroundApp> current() const override { return std::nullopt; }
    std::optional<std::string> title_for(std::string_view) const override { return std::nullopt; }

private:
    std::vector<std::string>& log_;
};

// Every slot filled, with and without suite sync: each started service is stopped once in its
// step, the action worker only beside suite sync, and the store on disk is checkpointed last.
TEST(ServiceStop, EveryFilledSlotIsStoppedInItsStepAndTheStoreFileIsCheckpointedLast) {
    for (const bool with_suite : {true, false}) {
        SCOPED_TRACE(with_suite ? "with suite sync" : "without suite sync");
        rerud::base::log::Capture capture;
        rure::app::orchestrator::testing::TempDir dir;
        auto opened = rure::storage::Store::open(dir.path() / "rure.sqlite", nullptr);
        ASSERT_TRUE(opened) << opened.error().text();
        rure::app::state::Services services(std::move(opened->store));
        rure::storage::ClientInput input;
        input.name = "Acme";
        ASSERT_TRUE(services.store.create_client(input, *rure::core::time::UtcDateTime::from_unix(1772438400)));
        const auto wal = dir.path() / "rure.sqlite-wal";
        ASSERT_GT(std::filesystem::file_size(wal), 0u);

        std::vector<std::string> stopped;
        auto running = [&](std::string name) { return std::make_shared<RecordingService>(stopped, std::move(name)); };
        if (with_suite) (void)services.suite_sync.offer(running("sync"));
        (void)services.agent_tracking.offer(running("agents"));
        (void)services.companion.offer(running("companion"));
        (void)services.webhooks.offer(running("webhooks"));
        (void)services.activity_capture.offer(running("capture"));
        (void)services.sleep_wake.offer(running("sleep/wake"));
        (void)services.foreground.offer(std::make_shared<RecordingForeground>(stopped));
        stop_services(rure::app::orchestrator::stops_of(
            services, [&] { stopped.push_back("heartbeat"); }, std::nullopt, [&] { stopped.push_back("worker"); }));

        std::vector<std::string> order{"heartbeat"};
        if (with_suite) order.insert(order.end(), {"sync", "worker"});
        order.insert(order.end(), {"agents", "companion", "webhooks", "capture", "sleep/wake", "foreground", "heartbeat"});
        EXPECT_EQ(stopped, order);
        EXPECT_EQ(step_labels(capture).back(), "store checkpoint");
        EXPECT_EQ(std::filesystem::file_size(wal), 0u);
    }
}

TEST(ServiceStop, AnAgentTaskThatEndsSoonIsAwaitedWithoutAWarning) {
    rerud::base::log::Capture capture;
    Task task;
    std::atomic<bool> signalled{false};
    AgentTrackingStop agent{[&] { return std::optional<teardown::TaskWait>(task.wait()); },
                            [&] {
                                signalled = true;
                                std::thread([&] {
                                    std::this_thread::sleep_for(50ms);
                                    task.end.set_value();
                                }).detach();
                            }};
    ServiceStops s;
    s.agent_tracking = agent;
    stop_services(s);
    EXPECT_TRUE(signalled);
    EXPECT_GE(step_ms(capture, "agent tracking"), 50);
    EXPECT_TRUE(lines_with(capture, "did not stop").empty());
    task.ended.wait();
}

TEST(ServiceStop, AnAgentTaskThatNeverEndsIsLeftWithTheBudgetWarning) {
    rerud::base::log::Capture capture;
    Task task;
    AgentTrackingStop agent{[&] { return std::optional<teardown::TaskWait>(task.wait()); }, [] {}, 60ms};
    rure::app::orchestrator::stop_agent_tracking(agent);
    EXPECT_EQ(lines_with(capture, "warning rure_app::orchestrator: agent tracking did not stop within 60ms").size(),
              1u);
    EXPECT_EQ(lines_with(capture, "within 6s").size(), 0u);
}

// After a session-end signal the process has 4 s in all: a hurry during the agent-tracking step
// leaves its task at most 1.5 s more of its 6 s, so the heartbeat and the checkpoint after it
// still come before the watchdog.
TEST(ServiceStop, AHurryDuringTheAgentStepLeavesTheTaskAtMostOneAndAHalfSecondsMore) {
    rerud::base::log::Capture capture;
    Task task;
    bool hurried = false;
    // The hurry arrives while the step waits for the task: the session-end signal's request.
    auto wait = [&, look = task.wait()](teardown::Clock::time_point until) {
        if (!std::exchange(hurried, true)) {
            teardown::request_hurry();
            return false;
        }
        return look(until);
    };
    AgentTrackingStop agent{[&] { return std::optional<teardown::TaskWait>(wait); }, [] {}};
    rure::app::orchestrator::stop_agent_tracking(agent);
    EXPECT_THAT(lines_with(capture, "shutdown: hurried — waiting at most "),
                ::testing::ElementsAre("debug rure_app::teardown: shutdown: hurried — waiting at most 1500 ms more"));
    EXPECT_EQ(lines_with(capture, "warning rure_app::orchestrator: agent tracking did not stop within 6s").size(), 1u);
}

// A wait that fails on its teardown thread is no ended task: the stop says so and goes on.
TEST(ServiceStop, AnAgentWaitThatFailsIsLeftWithTheBudgetWarning) {
    rerud::base::log::Capture capture;
    teardown::TaskWait failing = [](teardown::Clock::time_point) -> bool { throw std::runtime_error("runtime gone"); };
    AgentTrackingStop agent{[&] { return std::optional<teardown::TaskWait>(failing); }, [] {}, 60ms};
    rure::app::orchestrator::stop_agent_tracking(agent);
    EXPECT_EQ(lines_with(capture, "warning rure_app::orchestrator: agent tracking did not stop within 60ms").size(),
              1u);
}

TEST(ServiceStop, TheAgentBudgetIsWrittenInSecondsWhenWhole) {
    EXPECT_EQ(rure::app::orchestrator::budget_text(rure::app::orchestrator::kAgentTrackingBudget), "6s");
    EXPECT_EQ(rure::app::orchestrator::budget_text(1500ms), "1500ms");
}

}  // namespace teardown_tests
}  // namespace
