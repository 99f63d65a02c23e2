#include "change_watch.hpp"

#include "file_util.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include <rerud/base/log.hpp>
#include <rerud/graph/error.hpp>

namespace rerud::graph::detail {

namespace fs = std::filesystem;

namespace {

auto watch_log() { return rerud::base::log::get("rerud_graph::change_bus"); }

// The file itself while it is there, so that the other files of its folder (the databases, their
// journals, the lock files every writer of the suite opens) never wake the watcher: written in
// place (closed after writing), or replaced, removed or moved away (its link count drops, or it
// goes). Writes that keep the file open are left to the safety check.
constexpr std::uint32_t kFileMask = IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kFileGone = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// Its folder: going away; and while the file is missing, the file made or moved in.
constexpr std::uint32_t kFolderSelfMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kFolderMask = IN_MOVED_TO | IN_CREATE | kFolderSelfMask;
// While the folder is missing: the next folder on the way down appearing, or this one going.
constexpr std::uint32_t kAboveMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kWatchGone = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
// Folders made or removed while the watch is set up again: tries before the next safety check.
constexpr int kArmAttempts = 8;

// Said once per process: a process without notices says so at its first subscription, not at
// every one (rerud-mcp subscribes once per action it waits for).
std::atomic<bool> no_notices_logged{false};

struct WatchRegistry {
    std::mutex mutex;
    std::map<fs::path, std::weak_ptr<ChangeWatch>> watches;
};

// Never destroyed: a subscription ended by a static destructor still finds it.
WatchRegistry& watch_registry() {
    static auto* registry = new WatchRegistry;
    return *registry;
}

int poll_timeout_ms(ChangeClock::duration left) {
    if (left <= ChangeClock::duration::zero()) return 0;
    // Rounded up: a wake-up just before the deadline would only wait again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

// The change file as the watcher reads it, at the price of one stat while nothing changed: the
// file is read again only when its identity, size or times moved since the last read. File
// times are kept in coarse ticks (up to seconds on some file systems), so two writes within one
// tick can leave the same stat behind; a read is trusted only when the file's last change lies
// more than a settle time before it, and later checks read again until one is.
class ChangeFileWatch {
public:
    explicit ChangeFileWatch(fs::path path) : path_(std::move(path)) {}

    // `force`: read whatever the stat says (the kernel just reported a write).
    const std::optional<std::string>& content(bool force) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) {
            trusted_.reset();
            content_ = errno == ENOENT ? std::nullopt : read_whole_file(path_);
            return content_;
        }
        const Stamp stamp = Stamp::of(st);
        if (!force && trusted_ && *trusted_ == stamp) return content_;
        content_ = read_whole_file(path_);
        trusted_.reset();
        if (settled(st.st_ctim, now)) trusted_ = stamp;
        return content_;
    }

private:
    static constexpr long kSettleSeconds = 2;

    static std::int64_t ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

    struct Stamp {
        dev_t dev;
        ino_t ino;
        off_t size;
        std::int64_t mtime_ns;
        std::int64_t ctime_ns;
        static Stamp of(const struct stat& st) {
            return Stamp{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
        }
        bool operator==(const Stamp&) const = default;
    };

    // Whether a change at `changed` is far enough before `now` that any later write gets
    // another change time. A change time ahead of the clock is never settled.
    static bool settled(const timespec& changed, const timespec& now) {
        return ns(changed) + kSettleSeconds * 1'000'000'000 < ns(now);
    }

    fs::path path_;
    std::optional<Stamp> trusted_;
    std::optional<std::string> content_;
};

}  // namespace

struct ChangeWatch::Reader {
    explicit Reader(const fs::path& file) : file(file) {}
    ChangeFileWatch file;
    std::optional<std::string> last;  // the content every listener has heard of
};

rerud::base::expected<std::shared_ptr<ChangeWatch>, std::string> ChangeWatch::of(const fs::path& file) {
    std::error_code ec;
    fs::path key = fs::absolute(file, ec);
    key = (ec ? file : key).lexically_normal();
    // Declared before the lock: a watcher that failed to start ends after the lock is let go,
    // as its end takes the lock again.
    std::shared_ptr<ChangeWatch> made;
    auto& registry = watch_registry();
    std::lock_guard guard(registry.mutex);
    auto& slot = registry.watches[key];
    if (auto live = slot.lock()) return live;
    made.reset(new ChangeWatch(key));
    if (auto failure = made->start()) return rerud::base::unexpected(std::move(*failure));
    slot = made;
    return made;
}

ChangeWatch::ChangeWatch(fs::path file)
    : file_(std::move(file)),
      folder_(file_.parent_path()),
      name_(file_.filename().string()),
      reader_(std::make_unique<Reader>(file_)) {}

std::optional<std::string> ChangeWatch::start() {
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) return std::error_code(errno, std::generic_category()).message();
    // Watching before the first read: a write between the two is reported, never lost.
    arm();
    next_arm_ = ChangeClock::now() + change_bus_timings::safety_check();
    reader_->last = reader_->file.content(true);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

ChangeWatch::~ChangeWatch() {
    if (thread_.joinable()) {
        {
            std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
    }
    drop_watches();
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    auto& registry = watch_registry();
    std::lock_guard guard(registry.mutex);
    // A new watcher of the same file may have taken the place already.
    if (auto it = registry.watches.find(file_); it != registry.watches.end() && it->second.expired()) {
        registry.watches.erase(it);
    }
}

std::uint64_t ChangeWatch::add(std::chrono::nanoseconds poll_interval, Notice notice) {
    std::lock_guard guard(mutex_);
    check_file(ChangeClock::now(), true);
    const std::uint64_t id = next_id_++;
    listeners_.emplace(id, Listener{poll_interval, std::move(notice)});
    // Without notices, a shorter poll interval than the watcher's wait shortens it now.
    if (!notices_) wake();
    return id;
}

void ChangeWatch::remove(std::uint64_t id) {
    std::lock_guard guard(mutex_);
    listeners_.erase(id);
}

void ChangeWatch::wake() {
    const std::uint64_t one = 1;
    // A full counter already wakes the thread: a failed write loses nothing.
    (void)!::write(wake_fd_, &one, sizeof one);
}

void ChangeWatch::run() {
    pthread_setname_np(pthread_self(), "rerud-changebus");
    auto next_check = ChangeClock::now() + [this] {
        std::lock_guard guard(mutex_);
        return check_interval();
    }();
    for (;;) {
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
        const nfds_t count = inotify_fd_ >= 0 ? 2 : 1;
        if (::poll(fds, count, poll_timeout_ms(next_check - ChangeClock::now())) < 0 && errno != EINTR) {
            // No memory for the wait: the file is read at the next check as if the wait had ended.
            std::this_thread::sleep_until(next_check);
        }
        std::uint64_t woken = 0;
        (void)!::read(wake_fd_, &woken, sizeof woken);
        std::lock_guard guard(mutex_);
        if (stopping_) return;
        bool reported = false;
        bool rearm = false;
        // Woken by the kernel, the thread makes that wake-up its safety check: the next one is
        // due a whole interval later.
        const bool events = count == 2 && (fds[1].revents & POLLIN) != 0;
        if (events) take_events(reported, rearm);
        const auto now = ChangeClock::now();
        const bool check = events || now >= next_check;
        if (now >= next_check && !notices_ && now >= next_arm_) rearm = true;
        if (rearm) {
            arm();
            next_arm_ = now + change_bus_timings::safety_check();
        }
        if (check) {
            check_file(now, reported);
            next_check = now + check_interval();
        } else {
            // A subscription added without notices may want the file read sooner.
            next_check = std::min(next_check, now + check_interval());
        }
    }
}

void ChangeWatch::take_events(bool& reported, bool& rearm) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
        if (n <= 0) return;  // EAGAIN: all read
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                // Events were lost: the folder may have gone with them.
                reported = rearm = true;
            } else if (event->wd == file_wd_) {
                reported = true;
                // Replaced or gone: the watch follows the name to the file now there.
                if ((event->mask & kFileGone) != 0) rearm = true;
            } else if (event->wd == folder_wd_) {
                if ((event->mask & kWatchGone) != 0) reported = rearm = true;
                else if (name == name_) reported = rearm = true;  // the file is there: watch it instead
            } else if (event->wd == above_wd_) {
                if ((event->mask & kWatchGone) != 0 || name == above_step_) reported = rearm = true;
            }
        }
    }
}

void ChangeWatch::arm() {
    drop_watches();
    int err = 0;
    if (inotify_fd_ < 0) {
        inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_fd_ < 0) err = errno;
    }
    // Tried again while the way down changes meanwhile, then given up as without notices.
    for (int attempt = 0; inotify_fd_ >= 0 && attempt < kArmAttempts; ++attempt) {
        err = arm_once() ? 0 : errno;
        if (err != EAGAIN) break;
    }
    notices_ = err == 0;
    if (notices_) return;
    drop_watches();
    if (!no_notices_logged.exchange(true)) {
        watch_log()->warn("ChangeBus: no change notices for {}: {}; the file is read at the subscriptions' poll interval",
                          folder_.string(), IoError::from_errno(err).to_string());
    }
}

// Watches the folder, or while it is missing the nearest folder above it. False with errno set
// when that fails, EAGAIN when the way down changed meanwhile.
bool ChangeWatch::arm_once() {
    const int file_wd = ::inotify_add_watch(inotify_fd_, file_.c_str(), kFileMask);
    if (file_wd >= 0) {
        file_wd_ = file_wd;
        const int wd = ::inotify_add_watch(inotify_fd_, folder_.c_str(), kFolderSelfMask);
        if (wd < 0) {
            // The folder went meanwhile, and the file with it (whose watch the kernel may have
            // dropped already, so that dropping it fails and sets errno of its own).
            const int failed = errno;
            drop_watches();
            errno = failed == ENOENT || failed == ENOTDIR ? EAGAIN : failed;
            return false;
        }
        folder_wd_ = wd;
        return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    const int wd = ::inotify_add_watch(inotify_fd_, folder_.c_str(), kFolderMask);
    if (wd >= 0) {
        folder_wd_ = wd;
        // The file may have been made between the failed watch of it and this one.
        if (::access(file_.c_str(), F_OK) == 0) {
            drop_watches();
            errno = EAGAIN;
            return false;
        }
        return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    fs::path step = folder_;
    for (;;) {
        const fs::path above = step.parent_path();
        if (above.empty() || above == step) {
            errno = ENOENT;
            return false;
        }
        const int above_wd = ::inotify_add_watch(inotify_fd_, above.c_str(), kAboveMask);
        if (above_wd >= 0) {
            above_wd_ = above_wd;
            above_step_ = step.filename().string();
            break;
        }
        if (errno != ENOENT && errno != ENOTDIR) return false;
        step = above;
    }
    // The next folder may have been made between the failed watch and this one.
    struct stat st {};
    if (::stat(step.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        drop_watches();
        errno = EAGAIN;
        return false;
    }
    return true;
}

void ChangeWatch::drop_watches() {
    for (int* wd : {&file_wd_, &folder_wd_, &above_wd_}) {
        if (*wd >= 0) ::inotify_rm_watch(inotify_fd_, *wd);  // gone with its folder: EINVAL, nothing to do
        *wd = -1;
    }
    above_step_.clear();
}

void ChangeWatch::check_file(ChangeClock::time_point now, bool force) {
    const auto& current = reader_->file.content(force);
    if (current == reader_->last) return;
    reader_->last = current;
    for (auto& [id, listener] : listeners_) listener.notice(now);
}

std::chrono::nanoseconds ChangeWatch::check_interval() const {
    std::chrono::nanoseconds interval = change_bus_timings::safety_check();
    if (notices_) return interval;
    for (const auto& [id, listener] : listeners_) interval = std::min(interval, listener.poll);
    return std::max<std::chrono::nanoseconds>(interval, std::chrono::milliseconds(1));
}

}  // namespace rerud::graph::detail

namespace rerud::graph::change_bus_timings {

namespace {
std::atomic<std::int64_t> g_safety_check_ns{std::chrono::nanoseconds(kSafetyCheck).count()};
}  // namespace

std::chrono::nanoseconds safety_check() { return std::chrono::nanoseconds(g_safety_check_ns.load(std::memory_order_relaxed)); }

void set_safety_check(std::chrono::nanoseconds interval) {
    g_safety_check_ns.store(interval.count(), std::memory_order_relaxed);
}

}  // namespace rerud::graph::change_bus_timings
