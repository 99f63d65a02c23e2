#include "rure/app/state/publisher.hpp"

#include <rerud/base/log.hpp>
#include <rure/app/runtime/thread.hpp>

#include "rure/app/state/app_state.hpp"

namespace rure::app::state {

bool PublishGate::enter() {
    const std::lock_guard lock(mutex_);
    if (closed_) return false;
    emitting_ = true;
    return true;
}

void PublishGate::leave() {
    {
        const std::lock_guard lock(mutex_);
        emitting_ = false;
    }
    left_.notify_all();
}

bool PublishGate::close(std::chrono::nanoseconds budget) {
    std::unique_lock lock(mutex_);
    closed_ = true;
    return left_.wait_for(lock, budget, [&] { return !emitting_; });
}

bool PublishGate::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

void start_publisher(const std::shared_ptr<AppState>& state, const runtime::Clock& clock) {
    auto receiver = state->take_request_receiver();
    if (!receiver) return;
    std::weak_ptr<AppState> weak = state;
    auto shared_receiver = std::make_shared<runtime::Receiver<bool>>(std::move(*receiver));
    auto started = runtime::spawn_detached("rure-publish", [shared_receiver, weak, &clock,
                                                            gate = state->services().publishing] {
        publisher_loop(std::move(*shared_receiver), weak, clock, kPublishWindow, gate);
    });
    if (!started) rerud::base::log::get("rure_app::state")->error("publisher thread: {}", started.error());
}

}  // namespace rure::app::state
