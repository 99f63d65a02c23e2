// A piece of work on a thread of its own that can be awaited with a deadline and aborted: one
// transcript summary. Aborting cancels the task's token (which kills a running AI tool) and
// waits for the thread; dropping the handle aborts as well.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <rerud/ai/cancel.hpp>

namespace rure::agents {

class BackgroundTask {
public:
    using Body = std::function<void(const ::rerud::ai::CancelToken&)>;

    static BackgroundTask spawn(Body body);

    BackgroundTask(BackgroundTask&&) noexcept;
    BackgroundTask& operator=(BackgroundTask&&) noexcept;
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
    ~BackgroundTask();

    bool finished() const;
    // True when the task finished by the deadline (its thread is then joined).
    bool wait_until(std::chrono::steady_clock::time_point deadline);
    // Cancels the task and waits for its thread.
    void abort();

private:
    struct State;
    explicit BackgroundTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace rure::agents
