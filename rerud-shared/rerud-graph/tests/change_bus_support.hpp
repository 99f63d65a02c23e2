// Helpers of the change-bus tests: the handler calls a subscription made, with a wait for the
// next ones, and the threads the bus runs in this process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rerud::graph::testing {

// Records the times of handler calls.
class Calls {
public:
    using Clock = std::chrono::steady_clock;

    void hit() {
        std::lock_guard<std::mutex> g(mutex_);
        at_.push_back(Clock::now());
        changed_.notify_all();
    }
    std::size_t count() {
        std::lock_guard<std::mutex> g(mutex_);
        return at_.size();
    }
    std::vector<Clock::time_point> times() {
        std::lock_guard<std::mutex> g(mutex_);
        return at_;
    }
    // Waits until at least `n` calls came; false when they did not within the limit.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(30'000)) {
        std::unique_lock<std::mutex> g(mutex_);
        return changed_.wait_for(g, limit, [&] { return at_.size() >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> at_;
};

// The threads of this process named "rerud-changebus" (the watchers and the subscriptions).
inline int bus_threads() {
    int count = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "rerud-changebus") ++count;
    }
    return count;
}

// A joined thread leaves /proc a moment after its join returned: waits until `n` are left.
inline bool wait_for_bus_threads(int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (bus_threads() != n) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace rerud::graph::testing
