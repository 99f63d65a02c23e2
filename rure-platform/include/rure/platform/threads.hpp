// Where the monitors may block. Nothing of this library waits on the GTK main thread: the
// calls that talk to a display server, a bus or the store (reads of the X11 and D-Bus idle
// sources, source selection, starting and stopping monitors, capture ticks, desktop-entry
// scans) run on worker threads, and a debug build aborts when one of them runs on the thread
// that owns GLib's default main context. Snapshot readers use only `capability`, `status`,
// `current` and `is_unidentified`, which take a lock and never wait on a peer.
#pragma once

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace rure::platform {

// True when the calling thread owns GLib's default main context, that is while it runs the
// toolkit's event loop (or has acquired that context).
bool on_main_loop_thread();

// Runs `work`, which may block, where this library allows it: on a short-lived thread of its own
// when called on the main loop's thread (which waits for it), else right here. When no thread
// can start (the system's thread limit) it runs right here too: late rather than never (a debug
// build's check for blocking calls on the main loop's thread still stops it there).
template <class Work>
auto off_main_loop(Work&& work) -> decltype(work()) {
    if (!on_main_loop_thread()) return work();
    std::optional<decltype(work())> result;
    try {
        std::thread([&] { result.emplace(work()); }).join();
    } catch (const std::system_error&) {
        if (!result) return work();
    }
    return std::move(*result);
}

template <class Work>
void off_main_loop_void(Work&& work) {
    off_main_loop([&] {
        work();
        return true;
    });
}

}  // namespace rure::platform
