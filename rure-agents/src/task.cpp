#include <rure/agents/task.hpp>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <rerud/base/log.hpp>

namespace rure::agents {

struct BackgroundTask::State {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    rerud::ai::CancelToken cancel = rerud::ai::CancelToken::make();
    std::thread thread;
};

BackgroundTask BackgroundTask::spawn(Body body) {
    auto state = std::make_shared<State>();
    try {
        state->thread = std::thread([state_ptr = state.get(), body = std::move(body)] {
            try {
                body(state_ptr->cancel);
            } catch (const std::exception& e) {
                rerud::base::log::get("rure_agents::summarizer")->error("background task failed: {}", e.what());
            } catch (...) {
                rerud::base::log::get("rure_agents::summarizer")->error("background task failed");
            }
            std::lock_guard<std::mutex> lock(state_ptr->mutex);
            state_ptr->done = true;
            state_ptr->done_cv.notify_all();
        });
    } catch (const std::system_error& e) {
        // No thread (the system's thread limit): the task never runs and counts as done, so
        // nobody waits for it.
        rerud::base::log::get("rure_agents::summarizer")->error("background task not started: {}", e.what());
        state->done = true;
    }
    return BackgroundTask(std::move(state));
}

BackgroundTask::BackgroundTask(BackgroundTask&&) noexcept = default;

BackgroundTask& BackgroundTask::operator=(BackgroundTask&& other) noexcept {
    if (this != &other) {
        abort();
        state_ = std::move(other.state_);
    }
    return *this;
}

BackgroundTask::~BackgroundTask() { abort(); }

bool BackgroundTask::finished() const {
    if (!state_) return true;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->done;
}

bool BackgroundTask::wait_until(std::chrono::steady_clock::time_point deadline) {
    if (!state_) return true;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (!state_->done_cv.wait_until(lock, deadline, [&] { return state_->done; })) return false;
    }
    if (state_->thread.joinable()) state_->thread.join();
    return true;
}

void BackgroundTask::abort() {
    if (!state_) return;
    state_->cancel.cancel();
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace rure::agents
