// The agent tests' fixture: the timer tests' real store and state with the English UI texts and a
// hand-moved clock, plus what agent tests read of it.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ai_test_support.hpp"
#include "state_over_store.hpp"
#include "timers_test_support.hpp"

namespace rure::app::integrations::agents::testing {

namespace fs = std::filesystem;
using core::time::UtcDateTime;
using orchestrator::testing::lines_with;
using orchestrator::testing::utc;

// Polls `done` every 10 ms for up to 10 s.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class AgentAppTest : public orchestrator::testing::TimerTest {
protected:
    std::vector<storage::TimeEntry> entries() const { return store().list_entries().value(); }

    void set_capture(bool on) { state_->lock()->settings.activity_capture_enabled = on; }

    // How many webhook hand-overs the timer hooks recorded.
    std::size_t webhook_calls() {
        std::size_t n = 0;
        for (const auto& call : calls()) n += call.rfind("webhooks ", 0) == 0 ? 1 : 0;
        return n;
    }

    // A state of its own over another store file, already released again.
    std::weak_ptr<state::AppState> released_state() {
        auto parts = state::testing::state_parts_over_file(dir_ / "released");
        if (!parts) return {};
        std::weak_ptr<state::AppState> weak = state::AppState::create(std::move(*parts));
        EXPECT_TRUE(weak.expired());
        return weak;
    }
};

}  // namespace rure::app::integrations::agents::testing
