// The stop of one caller's reads of the graph: a caller that must be able to end its reads
// early (the app's commands when the app quits) sets a scope on its thread, and once the scope's
// stop is asked for, that thread's read-only opens of the graph files are refused and the waits
// of its reads (for another app's ".migrating" marker, for a queued action's outcome) end at
// once. A thread without a scope reads as ever: nothing else changes for any other caller.
#pragma once

#include <memory>
#include <stop_token>

namespace rerud::graph::read_stop {

namespace detail {
struct Entry;
}

// Sets `stop` as the stop of the reads of the thread that makes it while it lives, then gives
// back the one of the newest scope still alive there. Meant to end on that thread, newest
// first; one ended out of that order, or on another thread, takes only its own stop away.
class Scope {
public:
    explicit Scope(std::stop_token stop);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::shared_ptr<detail::Entry> entry_;
};

// The stop of this thread's reads; one that is never asked for without a scope.
std::stop_token current() noexcept;
// Whether this thread's reads are to end.
inline bool requested() noexcept { return current().stop_requested(); }

}  // namespace rerud::graph::read_stop
