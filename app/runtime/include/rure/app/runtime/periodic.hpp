// The periodic worker: a detached, named thread that runs a tick every period on the
// monotonic clock (first at once when asked), holding the state only weakly: it upgrades the
// reference for each tick and ends at the first tick after the state is gone. A slow tick
// delays only its own worker; the next wait starts after it returned. A tick that throws is
// logged and the worker goes on with its next tick.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <rerud/base/expected.hpp>
#include <rure/app/runtime/clock.hpp>
#include <rure/app/runtime/thread.hpp>

namespace rure::app::runtime {

struct PeriodicSpec {
    std::string name;
    Clock::duration period{};
    bool run_at_once = false;
};

// The worker's loop on the calling thread (tests run it directly).
template <class State>
void run_periodic(const PeriodicSpec& spec, const std::weak_ptr<State>& state,
                  const std::function<void(const std::shared_ptr<State>&)>& tick, const Clock& clock) {
    if (spec.run_at_once) {
        auto strong = state.lock();
        if (!strong) return;
        run_caught(spec.name, [&] { tick(strong); });
    }
    for (;;) {
        clock.sleep_for(spec.period);
        auto strong = state.lock();
        if (!strong) return;
        run_caught(spec.name, [&] { tick(strong); });
    }
}

// Starts the worker; the system's reason when its thread could not start.
template <class State>
rerud::base::expected<void, std::string> start_periodic(PeriodicSpec spec, std::weak_ptr<State> state,
                                                        std::function<void(const std::shared_ptr<State>&)> tick,
                                                        const Clock& clock = Clock::steady()) {
    std::string name = spec.name;
    return spawn_detached(std::move(name), [spec = std::move(spec), state = std::move(state),
                                            tick = std::move(tick), &clock] { run_periodic(spec, state, tick, clock); });
}

}  // namespace rure::app::runtime
