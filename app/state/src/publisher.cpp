#include "rure/app/state/publisher.hpp"

#include <rerud/base/log.hpp>
#include <rure/app/runtime/thread.hpp>

#include "rure/app/state/app_state.hpp"

namespace rure::app::state {

void start_publisher(const std::shared_ptr<AppState>& state, const runtime::Clock& clock) {
    auto receiver = state->take_request_receiver();
    if (!receiver) return;
    std::weak_ptr<AppState> weak = state;
    auto shared_receiver = std::make_shared<runtime::Receiver<bool>>(std::move(*receiver));
    auto started = runtime::spawn_detached("rure-publish", [shared_receiver, weak, &clock] {
        publisher_loop(std::move(*shared_receiver), weak, clock);
    });
    if (!started) rerud::base::log::get("rure_app::state")->error("publisher thread: {}", started.error());
}

}  // namespace rure::app::state
