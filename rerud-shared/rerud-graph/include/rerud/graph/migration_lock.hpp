// Cross-process writer locks (a "<name>.oslock" file held with an exclusive flock) and the
// ".migrating" marker that readers wait for while a writer creates or migrates a database.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include <rerud/base/expected.hpp>
#include <rerud/graph/error.hpp>

namespace rerud::graph {

// Deadline of every write to the core database, the catalog and the projections.
inline constexpr std::chrono::nanoseconds kGraphWriteDeadline = std::chrono::seconds(10);
// Deadline of the change-bus post.
inline constexpr std::chrono::nanoseconds kChangeBusDeadline = std::chrono::seconds(2);
// Pause between two tries of a lock file and between two looks at a marker.
inline constexpr std::chrono::milliseconds kLockRetryPause{20};
// A marker older than this is ignored.
inline constexpr std::chrono::seconds kMarkerStaleAfter{30};
// How long a reader waits for a fresh marker.
inline constexpr std::chrono::seconds kMarkerWait{5};

// An open lock file that holds the exclusive lock; unlocks and closes on destruction.
class HeldLock {
public:
    HeldLock() = default;
    explicit HeldLock(int fd) noexcept : fd_(fd) {}
    HeldLock(HeldLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HeldLock& operator=(HeldLock&& other) noexcept;
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { release(); }

    bool held() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }
    // Unlocks (a failed unlock is ignored) and closes the file.
    void release() noexcept;

private:
    int fd_ = -1;
};

struct MigrationLock {
    std::optional<std::filesystem::path> lock_path;    // the lock file; none for a reader's wait
    std::optional<std::filesystem::path> marker_path;  // database + ".migrating"; none for writers
    std::chrono::nanoseconds stale_after = kMarkerStaleAfter;

    // A writer lock on the given lock file.
    static MigrationLock writer(std::filesystem::path lock_file);
    // A reader's wait on the marker of the given database.
    static MigrationLock reader_of(const std::filesystem::path& database);

    // One non-blocking attempt: the held lock, none when another open file description holds
    // it (or the path no longer names the locked file), or the I/O error.
    static rerud::base::expected<std::optional<HeldLock>, IoError> try_lock_file(const std::filesystem::path& path);

    // True when the database may be opened (no marker, or a stale one); false when the wait
    // ended with a fresh marker still present, or ended early because `stop` was asked for.
    bool wait_for_marker(std::chrono::nanoseconds wait, const std::stop_token& stop = {}) const;

    // Takes the lock within the timeout, trying every 20 ms on the monotonic clock. Fails with
    // StoreUnavailable "MigrationLock: no writer lock configured" without a lock path, with Io
    // (the last I/O error of an attempt) or LockTimeout (the lock file's name) at the deadline.
    // A zero timeout gets exactly one try.
    Result<HeldLock> acquire(std::chrono::nanoseconds timeout) const;

    // Runs `work` (returning Result<T> or VoidResult) while holding the lock; the lock is released
    // and the file closed before returning, also when the work fails.
    template <class F>
    auto with_writer(std::chrono::nanoseconds timeout, F&& work) const -> std::invoke_result_t<F> {
        auto held = acquire(timeout);
        if (!held) return fail(std::move(held).error());
        HeldLock lock = std::move(held).value();
        auto result = std::forward<F>(work)();
        lock.release();
        return result;
    }
};

}  // namespace rerud::graph
