// The building blocks of the shutdown: a named step whose duration is logged ("shutdown:
// {label} {ms} ms" at debug level, target rure_app::teardown), the process-wide hurry signal
// through which a late quit request (the end of the event loop, a session-end signal)
// shortens a wait that is still running, and the bounded wait for a task that was asked to
// stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>

#include <spdlog/spdlog.h>

#include <rerud/base/log.hpp>
#include <rure/app/runtime/runtime.hpp>

namespace rure::app::teardown {

using Clock = std::chrono::steady_clock;

// Limit of a wait once it has been hurried: 1.5 s.
inline constexpr std::chrono::nanoseconds kHurriedLimit = std::chrono::milliseconds(1500);

// Whole milliseconds from `start` to `end` (truncated); 0 when `end` reads earlier.
std::int64_t elapsed_ms(Clock::time_point start, Clock::time_point end) noexcept;

// Logs "shutdown: {} {} ms" for a finished step, when debug lines of rure_app::teardown are on.
void log_step(std::string_view label, Clock::time_point start);

// Runs `step`, logs its duration under `label` and hands back the step's own result. Adds no
// error handling and no time limit.
template <class Step>
decltype(auto) timed(std::string_view label, Step&& step) {
    const auto start = Clock::now();
    if constexpr (std::is_void_v<std::invoke_result_t<Step&>>) {
        step();
        log_step(label, start);
    } else {
        decltype(auto) result = step();
        log_step(label, start);
        return result;
    }
}

class HurrySignal;

// An observer of a hurry signal: sees every request made after it was taken, none before.
class HurrySubscription {
public:
    // True once for the requests that came since the last call (or since subscribing).
    bool take_request();

private:
    friend class HurrySignal;
    struct Shared;
    HurrySubscription(std::shared_ptr<Shared> shared, std::uint64_t seen) : shared_(std::move(shared)), seen_(seen) {}
    std::shared_ptr<Shared> shared_;
    std::uint64_t seen_;
};

// A boolean change signal that only ever goes to true; every request counts as a change,
// also a repeated one.
class HurrySignal {
public:
    HurrySignal();
    void request();
    bool requested() const;
    HurrySubscription subscribe() const;

private:
    std::shared_ptr<HurrySubscription::Shared> shared_;
};

// The process-wide hurry signal (created on first use, never removed).
HurrySignal& hurry();
// Asks every running shutdown wait of the process to hurry.
void request_hurry();

// Waits until the task ended or the instant passed; true when it ended (however it ended).
using TaskWait = std::function<bool(Clock::time_point)>;
// The wait of a task of the app's runtime.
TaskWait task_wait(std::shared_ptr<runtime::TaskHandle> task);

// Waits for the task at most `budget`; the first hurry request seen cuts what is left to at
// most `hurried_limit` (logged as "shutdown: hurried — waiting at most {} ms more"). True
// when the task ended in time; a task that outlives the wait is left running.
bool finish_within(const TaskWait& task, std::chrono::nanoseconds budget, HurrySubscription& hurry_requests,
                   std::chrono::nanoseconds hurried_limit = kHurriedLimit);

}  // namespace rure::app::teardown
