#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <rerud/base/log.hpp>

#include "rure/app/runtime/clock.hpp"
#include "rure/app/state/publisher.hpp"
#include "state_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using rure::app::runtime::ManualClock;

// Counts what the publisher asks of its state.
struct CountingTarget {
    std::atomic<int> snapshots = 0;
    std::atomic<int> data_revision = 0;
    // Snapshots still to fail (a build that runs out of memory).
    std::atomic<int> failing = 0;
    void raise_data_revision() { ++data_revision; }
    void emit_snapshot() {
        if (failing > 0) {
            --failing;
            throw std::bad_alloc();
        }
        ++snapshots;
    }
};

// A flag one thread raises and others wait for.
class Flag {
public:
    void raise() {
        {
            const std::lock_guard lock(mutex_);
            raised_ = true;
        }
        raised_cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        raised_cv_.wait(lock, [&] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable raised_cv_;
    bool raised_ = false;
};

// Blocks in its snapshot until the test lets it go.
struct HeldTarget {
    Flag entered;
    Flag released;
    std::atomic<int> snapshots = 0;
    void raise_data_revision() {}
    void emit_snapshot() {
        entered.raise();
        released.wait();
        ++snapshots;
    }
};

class PublisherTest : public ::testing::Test {
protected:
    void start() {
        auto [tx, rx] = rure::app::runtime::channel<bool>();
        requests_ = std::move(tx);
        worker_ = std::thread([this, rx = std::move(rx)]() mutable {
            rure::app::state::publisher_loop<CountingTarget>(std::move(rx), target_, clock_);
            ended_ = true;
        });
    }
    void TearDown() override {
        requests_ = {};
        if (worker_.joinable()) worker_.join();
    }
    // Sends at the clock's current time, then moves the clock.
    void request(bool data_changed, std::chrono::milliseconds then = 0ms) {
        requests_.send(data_changed);
        clock_.advance(then);
    }
    bool publisher_waits() {
        return state_test::eventually([&] { return clock_.waiting() == 1; });
    }

    ManualClock clock_;
    std::shared_ptr<CountingTarget> target_ = std::make_shared<CountingTarget>();
    rure::app::runtime::Sender<bool> requests_;
    std::thread worker_;
    std::atomic<bool> ended_ = false;
};

TEST_F(PublisherTest, ThreeRequestsWithinTenMillisecondsOneWithDataGiveOneSnapshot) {
    start();
    request(false);
    ASSERT_TRUE(publisher_waits());  // the window is open
    clock_.advance(3ms);
    request(true, 4ms);
    request(false, 3ms);
    clock_.advance(20ms);  // 30 ms after the first request
    ASSERT_TRUE(state_test::eventually([&] { return target_->snapshots == 1; }));
    clock_.advance(100ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(target_->snapshots, 1);
    EXPECT_EQ(target_->data_revision, 1);
}

TEST_F(PublisherTest, RequestsFortyMillisecondsApartGiveTwoSnapshots) {
    start();
    request(false);
    ASSERT_TRUE(publisher_waits());
    clock_.advance(40ms);
    ASSERT_TRUE(state_test::eventually([&] { return target_->snapshots == 1; }));
    request(false);
    ASSERT_TRUE(publisher_waits());
    clock_.advance(40ms);
    ASSERT_TRUE(state_test::eventually([&] { return target_->snapshots == 2; }));
    EXPECT_EQ(target_->data_revision, 0);  // only presentational requests
}

TEST_F(PublisherTest, TheWindowRunsFromTheFirstRequestAndLaterRequestsDoNotMoveIt) {
    start();
    request(false);
    ASSERT_TRUE(publisher_waits());
    clock_.advance(29ms);
    request(true);  // still inside the window
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(target_->snapshots, 0);
    clock_.advance(1ms);
    ASSERT_TRUE(state_test::eventually([&] { return target_->snapshots == 1; }));
    EXPECT_EQ(target_->data_revision, 1);
}

TEST_F(PublisherTest, EndsWithoutSnapshotWhenTheStateIsGoneOrTheChannelCloses) {
    start();
    request(true);
    ASSERT_TRUE(publisher_waits());
    std::weak_ptr<CountingTarget> weak = target_;
    auto kept = target_;
    target_.reset();  // the loop holds only its own weak copy
    kept.reset();
    clock_.advance(30ms);
    ASSERT_TRUE(state_test::eventually([&] { return ended_.load(); }));
    EXPECT_TRUE(weak.expired());

    // A channel closed inside the window ends the loop without emitting.
    target_ = std::make_shared<CountingTarget>();
    ended_ = false;
    worker_.join();
    start();
    request(true);
    ASSERT_TRUE(publisher_waits());
    requests_ = {};
    ASSERT_TRUE(state_test::eventually([&] { return ended_.load(); }));
    EXPECT_EQ(target_->snapshots, 0);
}

// The quit closes the gate: it waits for the snapshot being emitted, and a batch gathered after
// it is dropped and ends the loop.
TEST(PublisherGate, ClosingWaitsForTheSnapshotBeingEmittedAndLetsNoLaterBatchThrough) {
    ManualClock clock;
    auto target = std::make_shared<HeldTarget>();
    auto gate = std::make_shared<rure::app::state::PublishGate>();
    auto [tx, rx] = rure::app::runtime::channel<bool>();
    std::atomic<bool> ended = false;
    std::thread worker([&, rx = std::move(rx)]() mutable {
        rure::app::state::publisher_loop<HeldTarget>(std::move(rx), target, clock, rure::app::state::kPublishWindow,
                                                     gate);
        ended = true;
    });
    std::thread closer;
    // Whatever fails, the threads end: the emission is let go and the channel closes.
    const std::shared_ptr<void> end_threads(nullptr, [&](void*) {
        target->released.raise();
        tx = {};
        if (closer.joinable()) closer.join();
        worker.join();
    });
    tx.send(true);
    ASSERT_TRUE(state_test::eventually([&] { return clock.waiting() == 1; }));
    clock.advance(30ms);
    target->entered.wait();

    std::atomic<int> snapshots_when_closed = -1;
    std::atomic<bool> none_left = false;
    closer = std::thread([&] {
        none_left = gate->close(std::chrono::minutes(1));
        snapshots_when_closed = target->snapshots.load();
    });
    ASSERT_TRUE(state_test::eventually([&] { return gate->closed(); }));
    EXPECT_EQ(snapshots_when_closed, -1);  // still waiting for the emission
    target->released.raise();
    closer.join();
    EXPECT_TRUE(none_left);
    EXPECT_EQ(snapshots_when_closed, 1);

    tx.send(true);
    ASSERT_TRUE(state_test::eventually([&] { return clock.waiting() == 1; }));
    clock.advance(30ms);
    EXPECT_TRUE(state_test::eventually([&] { return ended.load(); }));
    EXPECT_EQ(target->snapshots, 1);
}

// An emission that outlives the budget is left to itself: the close reports it and returns.
TEST(PublisherGate, ClosingGivesUpOnAnEmissionThatOutlivesTheBudget) {
    rure::app::state::PublishGate gate;
    ASSERT_TRUE(gate.enter());
    EXPECT_FALSE(gate.close(1ms));
    EXPECT_TRUE(gate.closed());
    gate.leave();
    EXPECT_TRUE(gate.close(0ms));
    EXPECT_FALSE(gate.enter());
}

TEST(StatePublisher, RequestsMadeBeforeThePublisherStartsAreEmittedAsOneRureSnapshot) {
    state_test::TempDir dir;
    state_test::EmittedEvents events;
    auto state = state_test::in_memory_state(dir.path(), events);
    ASSERT_TRUE(state);
    ManualClock clock;
    for (int i = 0; i < 10; ++i) state->request_snapshot(i == 4);

    rure::app::state::start_publisher(state, clock);
    ASSERT_TRUE(state_test::eventually([&] { return clock.waiting() == 1; }));
    clock.advance(30ms);
    ASSERT_TRUE(state_test::eventually([&] { return events.count() == 1; }));
    const auto [event, payload] = events.at(0);
    EXPECT_EQ(event, "rure://snapshot");
    const auto json = nlohmann::json::parse(payload);
    EXPECT_EQ(json.at("revision"), 1);
    EXPECT_EQ(json.at("dataRevision"), 1);
    EXPECT_EQ(state->revision(), 1u);

    // A second start finds no receiver and starts nothing.
    rure::app::state::start_publisher(state, clock);
    state->request_snapshot(false);
    ASSERT_TRUE(state_test::eventually([&] { return clock.waiting() == 1; }));
    clock.advance(30ms);
    ASSERT_TRUE(state_test::eventually([&] { return events.count() == 2; }));
    const auto second = nlohmann::json::parse(events.at(1).second);
    EXPECT_EQ(second.at("revision"), 2);
    EXPECT_EQ(second.at("dataRevision"), 1);
    state.reset();  // the publisher ends with the state
}

}  // namespace

namespace {

// A snapshot that throws costs that one batch: the publisher stays and the next request is
// published.
TEST_F(PublisherTest, ASnapshotThatThrowsIsLoggedAndTheNextRequestIsPublished) {
    rerud::base::log::Capture log;
    target_->failing = 1;
    start();
    request(true);
    ASSERT_TRUE(publisher_waits());
    clock_.advance(40ms);
    ASSERT_TRUE(state_test::eventually([&] { return target_->failing == 0; }));
    request(false);
    ASSERT_TRUE(publisher_waits());
    clock_.advance(40ms);
    ASSERT_TRUE(state_test::eventually([&] { return target_->snapshots == 1; }));
    EXPECT_FALSE(ended_);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error rure_app::runtime: rure-publish failed: std::bad_alloc"});
}

}  // namespace
