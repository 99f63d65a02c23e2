// The watcher of one change file, shared by every subscription of the process to it: one thread
// named "rerud-changebus" that sleeps until the kernel reports that the file was replaced or
// rewritten (inotify on the file itself, and on its folder only for the folder going away or,
// while the file is missing, for the file appearing), reads it then, and tells each
// subscription when its content changed. A slow safety check reads the file every few seconds for writes that give no notice
// (a writer that keeps the file open, a network file system). Where the system gives no notices
// at all (no inotify instance or watch left), the file is read at the shortest poll interval of
// the subscriptions instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <rerud/base/expected.hpp>
#include <rerud/graph/change_bus.hpp>

namespace rerud::graph::detail {

using ChangeClock = std::chrono::steady_clock;

class ChangeWatch {
public:
    // Called on the watcher's thread with the watcher's lock held, with the instant the change
    // was seen: it only notes the change and returns.
    using Notice = std::function<void(ChangeClock::time_point seen)>;

    // The process's watcher of `file`, made and started by the first subscription; the text of
    // the failure when its thread cannot be started.
    static rerud::base::expected<std::shared_ptr<ChangeWatch>, std::string> of(const std::filesystem::path& file);

    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;
    // Ends the thread; the last subscription's release ends the watcher.
    ~ChangeWatch();

    // Adds a subscription that hears of every change from now on. The file is read first, so a
    // change the watcher had not seen yet reaches the earlier subscriptions and not this one.
    std::uint64_t add(std::chrono::nanoseconds poll_interval, Notice notice);
    // After it returns, the subscription hears of nothing more.
    void remove(std::uint64_t id);

private:
    struct Listener {
        std::chrono::nanoseconds poll;
        Notice notice;
    };

    explicit ChangeWatch(std::filesystem::path file);
    std::optional<std::string> start();
    void run();
    // Reads the kernel's events: whether they report the file written (it is read then) and
    // whether the watch must be set up again.
    void take_events(bool& reported, bool& rearm);
    void arm();
    bool arm_once();
    void drop_watches();
    void check_file(ChangeClock::time_point now, bool force);
    std::chrono::nanoseconds check_interval() const;
    void wake();

    const std::filesystem::path file_;
    const std::filesystem::path folder_;
    const std::string name_;
    int inotify_fd_ = -1;
    int wake_fd_ = -1;
    int file_wd_ = -1;
    int folder_wd_ = -1;
    // While the folder is missing: the watch on the nearest folder above it and the name of the
    // next folder on the way down.
    int above_wd_ = -1;
    std::string above_step_;
    bool notices_ = false;
    ChangeClock::time_point next_arm_{};

    mutable std::mutex mutex_;
    struct Reader;
    std::unique_ptr<Reader> reader_;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_id_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace rerud::graph::detail
