// The blocking-pool step: outcomes pass through unchanged, a throwing unit and a unit the
// runtime drops become failure texts, and the pool goes on serving.
#include <future>
#include <stdexcept>
#include <thread>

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

}  // namespace
}  // namespace rure::app::commands
