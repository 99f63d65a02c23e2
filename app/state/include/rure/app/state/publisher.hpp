// The snapshot publisher, thread "rure-publish": it waits for the first snapshot request,
// gathers further requests for 30 ms from it (later requests do not move the window), then
// raises the data revision once when any request of the batch carried a data change and
// emits one snapshot. It holds the state only weakly and ends when the state is gone or
// every sender of the channel is gone (a batch cut short by a closed channel is not emitted).
// A batch whose snapshot throws is logged as an error; the next request is published again.
#pragma once

#include <chrono>
#include <memory>

#include <rure/app/runtime/channel.hpp>
#include <rure/app/runtime/clock.hpp>
#include <rure/app/runtime/thread.hpp>

namespace rure::app::state {

class AppState;

inline constexpr std::chrono::milliseconds kPublishWindow{30};

// The loop's body. `Target` offers raise_data_revision() and emit_snapshot() (AppState does).
template <class Target>
void publisher_loop(runtime::Receiver<bool> requests, std::weak_ptr<Target> target,
                    const runtime::Clock& clock = runtime::Clock::steady(),
                    runtime::Clock::duration window = kPublishWindow) {
    for (;;) {
        const auto first = requests.recv(clock);
        if (!first) return;
        bool data_changed = *first;
        const auto deadline = clock.now() + window;
        for (;;) {
            auto next = requests.recv_until(deadline, clock);
            if (next.status == runtime::RecvStatus::closed) return;
            if (next.status == runtime::RecvStatus::timeout) break;
            data_changed = data_changed || *next.value;
        }
        auto strong = target.lock();
        if (!strong) return;
        (void)runtime::run_caught("rure-publish", [&] {
            if (data_changed) strong->raise_data_revision();
            strong->emit_snapshot();
        });
    }
}

// Takes the request receiver out of the state (at most once) and starts "rure-publish" with
// it; when the thread cannot start, logs "publisher thread: {}" at error level and the
// requests are lost from then on.
void start_publisher(const std::shared_ptr<AppState>& state, const runtime::Clock& clock = runtime::Clock::steady());

}  // namespace rure::app::state
