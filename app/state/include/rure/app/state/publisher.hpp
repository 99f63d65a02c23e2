// The snapshot publisher, thread "rure-publish": it waits for the first snapshot request,
// gathers further requests for 30 ms from it (later requests do not move the window), then
// raises the data revision once when any request of the batch carried a data change and
// emits one snapshot. It holds the state only weakly and ends when the state is gone or
// every sender of the channel is gone (a batch cut short by a closed channel is not emitted).
// A batch whose snapshot throws is logged as an error; the next request is published again.
// The quit closes the publisher's gate: no batch is emitted after that, and the one being
// emitted is waited for, so that nothing builds a snapshot while the process exits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <rure/app/runtime/channel.hpp>
#include <rure/app/runtime/clock.hpp>
#include <rure/app/runtime/thread.hpp>

namespace rure::app::state {

class AppState;

inline constexpr std::chrono::milliseconds kPublishWindow{30};

// Whether snapshots may still be emitted, and whether one is being emitted now.
class PublishGate {
public:
    // Begins one emission; false once the gate is closed (the batch is dropped).
    bool enter();
    // Ends the emission `enter` began.
    void leave();
    // Lets no emission begin from now on and waits at most `budget` (real time) for the one
    // being emitted; true when none is left.
    bool close(std::chrono::nanoseconds budget);
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable left_;
    bool closed_ = false;
    bool emitting_ = false;
};

// The loop's body. `Target` offers raise_data_revision() and emit_snapshot() (AppState does).
// With a gate, a batch is emitted only through it, and the loop ends once the gate is closed.
template <class Target>
void publisher_loop(runtime::Receiver<bool> requests, std::weak_ptr<Target> target,
                    const runtime::Clock& clock = runtime::Clock::steady(),
                    runtime::Clock::duration window = kPublishWindow,
                    std::shared_ptr<PublishGate> gate = nullptr) {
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
        if (gate && !gate->enter()) return;
        // The state is held strongly only inside, so that it is let go before the gate is left.
        const bool state_kept = [&] {
            auto strong = target.lock();
            if (!strong) return false;
            (void)runtime::run_caught("rure-publish", [&] {
                if (data_changed) strong->raise_data_revision();
                strong->emit_snapshot();
            });
            return true;
        }();
        if (gate) gate->leave();
        if (!state_kept) return;
    }
}

// Takes the request receiver out of the state (at most once) and starts "rure-publish" with
// it and the gate of the state's services; when the thread cannot start, logs "publisher
// thread: {}" at error level and the requests are lost from then on.
void start_publisher(const std::shared_ptr<AppState>& state, const runtime::Clock& clock = runtime::Clock::steady());

}  // namespace rure::app::state
