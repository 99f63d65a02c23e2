// The blocking-pool step: outcomes pass through unchanged, a throwing unit and a unit the
// runtime drops become failure texts, and the pool goes on serving.
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include <rure/app/commands/blocking.hpp>

#include "support.hpp"

namespace rure::app::commands {
namespace {

class BlockingPool : public ::testing::Test {
protected:
    void SetUp() override { state = testing::make_command_state(dir.path()); }
    void TearDown() override {
        if (state) state->services().tasks->shutdown(std::chrono::seconds(5));
    }

    template <class Work>
    auto run(Work work) {
        using Result = std::invoke_result_t<Work&, const std::shared_ptr<state::AppState>&>;
        std::promise<Result> promise;
        auto future = promise.get_future();
        run_blocking(state, std::move(work), [&promise](Result r) { promise.set_value(std::move(r)); });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }

    testing::CommandTempDir dir;
    std::shared_ptr<state::AppState> state;
};

TEST_F(BlockingPool, PassesOutcomesThroughAndTurnsThrowsIntoFailureTexts) {
    const auto caller = std::this_thread::get_id();
    std::thread::id worker;
    const auto value = run([&](const StatePtr&) -> BodyResult<std::string> {
        worker = std::this_thread::get_id();
        return std::string("entry-1");
    });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "entry-1");
    EXPECT_NE(worker, caller);

    const auto refused = run([](const StatePtr&) -> BodyResult<void> { return body_error("Client or project not found"); });
    EXPECT_EQ(refused.error(), "Client or project not found");

    rerud::base::log::Capture log;
    const auto thrown = run([](const StatePtr&) -> BodyResult<void> { throw std::runtime_error("disk \"gone\"\n"); });
    ASSERT_FALSE(thrown);
    EXPECT_TRUE(thrown.error().starts_with("task ")) << thrown.error();
    EXPECT_TRUE(thrown.error().ends_with(R"( panicked with message "disk \"gone\"\n")")) << thrown.error();
    EXPECT_FALSE(log.lines().empty());

    const auto bare = run([](const StatePtr&) -> BodyResult<int> { throw 7; });
    EXPECT_TRUE(bare.error().ends_with(" panicked")) << bare.error();

    // The pool still serves the next unit.
    EXPECT_EQ(*run([](const StatePtr&) -> BodyResult<int> { return 3; }), 3);
}

TEST_F(BlockingPool, AUnitDroppedByTheRuntimeReportsItsCancellation) {
    state->services().tasks->shutdown(std::chrono::seconds(5));
    bool ran = false;
    const auto dropped = run([&](const StatePtr&) -> BodyResult<void> {
        ran = true;
        return {};
    });
    EXPECT_FALSE(ran);
    ASSERT_FALSE(dropped);
    EXPECT_TRUE(dropped.error().starts_with("task ") && dropped.error().ends_with(" was cancelled")) << dropped.error();
}

// An accept of the day review waits behind the review's writes and the saves of each entry it
// books: an entry's save handed over after it runs after it, never before.
TEST_F(BlockingPool, AUnitOfSeveralKeysRunsAfterTheEarlierUnitsOfEachAndBeforeTheLaterOnes) {
    std::mutex mutex;
    std::vector<std::string> order;
    const auto record = [&](const char* name) {
        const std::lock_guard lock(mutex);
        order.emplace_back(name);
    };
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::promise<void> all_done;
    std::atomic<int> done{0};
    const auto finished = [&](BodyResult<void> result) {
        EXPECT_TRUE(result) << result.error();
        if (++done == 4) all_done.set_value();
    };
    run_blocking_in_order(
        state, std::string("entry:m-1"),
        [&](const StatePtr&) -> BodyResult<void> {
            released.wait();
            record("edit before");
            return {};
        },
        finished);
    const auto step = [&](const char* name) {
        return [&record, name](const StatePtr&) -> BodyResult<void> {
            record(name);
            return {};
        };
    };
    // A key named twice is one place in its line.
    run_blocking_in_order(state, std::vector<std::string>{"day-review", "entry:m-1", "day-review"}, step("accept"),
                          finished);
    run_blocking_in_order(state, std::string("entry:m-1"), step("edit after"), finished);
    run_blocking_in_order(state, std::string("day-review"), step("dismiss"), finished);
    release.set_value();
    auto all = all_done.get_future();
    ASSERT_EQ(all.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], "edit before");
    EXPECT_EQ(order[1], "accept");
    EXPECT_THAT(std::vector<std::string>(order.begin() + 2, order.end()),
                ::testing::UnorderedElementsAre("edit after", "dismiss"));
}

TEST_F(BlockingPool, AUnitOfSeveralKeysDroppedByTheRuntimeReportsItsCancellationAndFreesItsKeys) {
    state->services().tasks->shutdown(std::chrono::seconds(5));
    std::promise<BodyResult<void>> promise;
    auto future = promise.get_future();
    bool ran = false;
    run_blocking_in_order(
        state, std::vector<std::string>{"day-review", "entry:m-1"},
        [&](const StatePtr&) -> BodyResult<void> {
            ran = true;
            return {};
        },
        [&](BodyResult<void> r) { promise.set_value(std::move(r)); });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto dropped = future.get();
    EXPECT_FALSE(ran);
    ASSERT_FALSE(dropped);
    EXPECT_TRUE(dropped.error().ends_with(" was cancelled")) << dropped.error();
}

}  // namespace
}  // namespace rure::app::commands
