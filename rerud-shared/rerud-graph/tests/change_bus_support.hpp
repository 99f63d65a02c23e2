// Helpers of the change-bus tests: the handler calls a subscription made, with a wait for the
// next ones, and the threads the bus runs in this process.
#pragma once

#include <sys/ioctl.h>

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

// Calls `visit` with the /proc folder of each thread of this process named "rerud-changebus"
// (the watchers and the subscriptions).
template <class Visit>
void for_each_bus_thread(Visit visit) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "rerud-changebus") visit(task.path());
    }
}

inline int bus_threads() {
    int count = 0;
    for_each_bus_thread([&](const std::filesystem::path&) { ++count; });
    return count;
}

// The context switches of those threads so far: each wake-up is one.
inline long bus_thread_switches() {
    long total = 0;
    for_each_bus_thread([&](const std::filesystem::path& task) {
        std::ifstream status(task / "status");
        for (std::string line; std::getline(status, line);) {
            const auto colon = line.find(':');
            if (colon != std::string::npos && line.find("ctxt_switches") != std::string::npos) {
                total += std::stol(line.substr(colon + 1));
            }
        }
    });
    return total;
}

// Waits until the process's inotify instances hold no unread event (a watcher that was told of
// something has read it); false when one still did after the limit.
inline bool wait_for_notices_read(std::chrono::milliseconds limit = std::chrono::milliseconds(30'000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int unread = 0;
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            std::error_code link_ec;
            if (std::filesystem::read_symlink(fd.path(), link_ec).string() != "anon_inode:inotify") continue;
            int pending = 0;
            if (::ioctl(std::stoi(fd.path().filename().string()), FIONREAD, &pending) == 0) unread += pending;
        }
        if (unread == 0) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
