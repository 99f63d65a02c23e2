// The change bus: the container file graph.changed, rewritten by every writer after a committed
// graph change. One watcher per process waits for the kernel's notice of a rewrite and wakes the
// subscriptions, each on its own thread named "rerud-changebus"; nothing polls while the file
// stays unchanged but a safety check every few seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <rerud/graph/migration_lock.hpp>

namespace rerud::graph {

class ChangeBusSubscription;

// Poll interval (used only without change notices), quiet period and periodic interval of the
// suite's subscribers.
namespace change_bus_timings {
struct Timings {
    std::chrono::milliseconds poll;
    std::chrono::milliseconds quiet;
    std::optional<std::chrono::milliseconds> periodic;
};
inline constexpr Timings kActionWorker{std::chrono::milliseconds(100), std::chrono::milliseconds(200),
                                       std::chrono::milliseconds(60'000)};
inline constexpr Timings kGraphChangeHandler{std::chrono::milliseconds(100), std::chrono::milliseconds(200),
                                             std::chrono::milliseconds(300'000)};
inline constexpr Timings kSuiteSync{std::chrono::milliseconds(100), std::chrono::milliseconds(200),
                                    std::chrono::milliseconds(300'000)};
// MCP setup and rerud-mcp while waiting for an action's outcome.
inline constexpr Timings kActionOutcomeWait{std::chrono::milliseconds(50), std::chrono::milliseconds(20), std::nullopt};
// How often the watcher reads the file while the kernel reports its rewrites: for writes that
// give no notice (a writer that keeps the file open, a network file system), which the suite's
// own writers never make (they replace the file). The app's idle cost is this check plus its
// subscriptions' periodic calls (one a minute, two every five minutes): 0.033 + 0.023 wake-ups
// a second; such a write is still seen within half a minute.
inline constexpr std::chrono::seconds kSafetyCheck{30};
// The safety check's interval in this process: kSafetyCheck, unless a test that waits for it set
// a shorter one (watchers take it at their next check).
std::chrono::nanoseconds safety_check();
void set_safety_check(std::chrono::nanoseconds interval);
}  // namespace change_bus_timings

class ChangeBus {
public:
    // No I/O: the file and its folder are created by the first post.
    explicit ChangeBus(const std::filesystem::path& container);

    const std::filesystem::path& path() const noexcept { return path_; }
    const MigrationLock& lock() const noexcept { return lock_; }

    // Under changebus.oslock (2 s): value + 1, or 1 without a value. Without the lock: value + 1 + r,
    // r in 0..255. Never fails to the caller.
    void post() const;
    // The stored counter; none for a missing file or any content that is not an unsigned number.
    std::optional<std::uint64_t> read_value() const;
    // Replaces the file with "{value}\n"; failures are logged.
    void write_value(std::uint64_t value) const;

    // Starts a subscription thread. The handler runs on that thread, debounced by the quiet period
    // (at most 5 quiet periods after the first change of a burst) and, when given, at least once
    // per periodic interval. The poll interval is how often the file is read where the system
    // gives no notice of its rewrites.
    ChangeBusSubscription subscribe(std::chrono::nanoseconds poll_interval, std::chrono::nanoseconds quiet_period,
                                    std::optional<std::chrono::nanoseconds> periodic_interval,
                                    std::function<void()> handler) const;

private:
    std::filesystem::path path_;
    MigrationLock lock_;
};

// Stops its thread on destruction (or stop()). Stopping from inside the handler detaches instead
// of joining. The last subscription of the process to a container ends the container's watcher.
class ChangeBusSubscription {
public:
    ChangeBusSubscription() = default;
    ChangeBusSubscription(ChangeBusSubscription&&) noexcept;
    ChangeBusSubscription& operator=(ChangeBusSubscription&&) noexcept;
    ChangeBusSubscription(const ChangeBusSubscription&) = delete;
    ChangeBusSubscription& operator=(const ChangeBusSubscription&) = delete;
    ~ChangeBusSubscription();

    bool active() const noexcept { return state_ != nullptr; }
    void stop();

    struct State;

private:
    friend class ChangeBus;
    explicit ChangeBusSubscription(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace rerud::graph
