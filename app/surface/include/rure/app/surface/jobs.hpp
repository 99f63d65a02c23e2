// Short jobs that run on a thread of their own so that waiting never blocks the thread that
// asked for them: the expiry of an entry highlight a "rure://timeentry" link set, the mini
// timer's re-placement after a scale change, and the snapshot asked for when the mini timer
// turned out to be unavailable. Each owns what it needs and ends by itself; none is joined.
// A job whose thread cannot start (the system's thread limit) is logged and dropped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <rure/app/state/app_state.hpp>
#include <rure/webview/application.hpp>

namespace rure::app::surface::jobs {

// A highlight lives 3 s after its link; its job looks 4 s after it was set.
inline constexpr std::chrono::milliseconds kHighlightExpiryWait{4000};
// The toolkit takes in a new scale before the mini timer is placed again.
inline constexpr std::chrono::milliseconds kMiniScaleSettle{100};

// Removes the stored highlight when its time is up (not later than now) and asks for a
// snapshot; a newer highlight still ahead is left for its own job. True when one was removed.
bool expire_highlight(state::AppState& state);
// Waits `wait` on the monotonic clock, then `expire_highlight` while the state still exists.
void spawn_highlight_expiry(std::weak_ptr<state::AppState> state, std::chrono::milliseconds wait = kHighlightExpiryWait);

// Waits `settle`, then posts `step` to the main loop; it is dropped once the application is gone.
void spawn_mini_scale_change(webview::Application& app, std::function<void()> step,
                             std::chrono::milliseconds settle = kMiniScaleSettle);

// Asks the managed state for a snapshot (the data unchanged); nothing without one.
void spawn_mini_unavailable();

}  // namespace rure::app::surface::jobs
