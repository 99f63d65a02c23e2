#include "file_util.hpp"
#include <rerud/graph/change_bus.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include <rerud/base/fd_io.hpp>
#include <rerud/base/log.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/uuid.hpp>

namespace rerud::graph {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

auto bus_log() { return rerud::base::log::get("rerud_graph::change_bus"); }

std::uint64_t random_u64() {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
        value = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
    }
    return value;
}

}  // namespace

ChangeBus::ChangeBus(const fs::path& container)
    : path_(container / std::string(container_files::kChangeFile)),
      lock_(MigrationLock::writer(RerudContainer::lock_path(container, container_files::kChangeBusLock))) {}

std::optional<std::uint64_t> ChangeBus::read_value() const {
    auto bytes = detail::read_whole_file(path_);
    if (!bytes) return std::nullopt;
    std::string_view s = *bytes;
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void ChangeBus::write_value(std::uint64_t value) const {
    fs::path dir = path_.parent_path();
    if (!dir.empty()) (void)container_io::create_private_dirs(dir);
    const std::string content = std::to_string(value) + "\n";

    std::string tmp_name(".graph.changed.");
    tmp_name.append(std::to_string(::getpid())).append(".").append(new_uuid_simple()).append(".tmp");
    const fs::path tmp = dir.empty() ? fs::path(tmp_name) : dir / tmp_name;
    bool written = false;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        written = ::rerud::base::fd_io::write_all(fd, content) == 0;
        if (::close(fd) != 0) written = false;
        if (!written) ::unlink(tmp.c_str());
    }
    if (written) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (::rename(tmp.c_str(), path_.c_str()) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::unlink(tmp.c_str());
    }
    // Fallback: write in place.
    int direct = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = 0;
    if (direct >= 0) {
        err = ::rerud::base::fd_io::write_all(direct, content);
        bool ok = err == 0;
        if (::close(direct) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (ok) return;
    } else {
        err = errno;
    }
    bus_log()->warn("ChangeBus: could not post change: {}", IoError::from_errno(err).to_string());
}

void ChangeBus::post() const {
    if (auto held = lock_.acquire(kChangeBusDeadline)) {
        auto current = read_value();
        write_value(current ? *current + 1 : 1);
        held.value().release();
        return;
    }
    // Without the lock: a random step keeps two unlocked posters from writing the same value.
    std::uint64_t current = read_value().value_or(0);
    std::uint64_t r = random_u64() >> 56;
    write_value(current + 1 + r);
}

// ---- subscription ----

namespace {

// The change file as a subscription sees it, at the price of one stat per poll while nothing
// changes: the file is read again only when its identity, size or times moved since the last
// read. File times are kept in coarse ticks (up to seconds on some file systems), so two writes
// within one tick can leave the same stat behind; a read is trusted only when the file's last
// change lies more than a settle time before it, and polls read again until one is.
class ChangeFileWatch {
public:
    explicit ChangeFileWatch(fs::path path) : path_(std::move(path)) {}

    const std::optional<std::string>& content() {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) {
            trusted_.reset();
            content_ = errno == ENOENT ? std::nullopt : detail::read_whole_file(path_);
            return content_;
        }
        const Stamp stamp = Stamp::of(st);
        if (trusted_ && *trusted_ == stamp) return content_;
        content_ = detail::read_whole_file(path_);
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

struct ChangeBusSubscription::State {
    explicit State(const fs::path& file) : watch(file), last(watch.content()) {}

    ChangeFileWatch watch;
    std::optional<std::string> last;
    std::chrono::nanoseconds poll{};
    std::chrono::nanoseconds quiet{};
    std::optional<std::chrono::nanoseconds> periodic;
    std::function<void()> handler;

    std::mutex mutex;
    std::condition_variable wake;
    bool stop_requested = false;  // the stop channel
    std::atomic<bool> stop_flag{false};
    std::thread thread;
    std::thread::id thread_id;

    bool wait_for_stop(std::chrono::nanoseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, timeout, [&] { return stop_requested; });
        return stop_requested || stop_flag.load();
    }

    void run() {
        pthread_setname_np(pthread_self(), "rerud-changebus");
        if (stop_flag.load()) return;
        const auto max_delay = quiet * 5;
        auto last_call = Clock::now();
        bool pending = false;
        Clock::time_point quiet_deadline{};
        Clock::time_point max_deadline{};
        for (;;) {
            if (wait_for_stop(poll)) return;
            const auto& current = watch.content();
            auto now = Clock::now();
            if (current != last) {
                last = current;
                quiet_deadline = now + quiet;
                if (!pending) max_deadline = now + max_delay;
                pending = true;
            }
            bool due = pending && (now >= quiet_deadline || now >= max_deadline);
            if (!due && periodic) {
                auto since = now >= last_call ? now - last_call : Clock::duration::zero();
                due = since >= *periodic;
            }
            if (due) {
                try {
                    handler();
                } catch (...) {
                    bus_log()->error("ChangeBus: subscription handler panicked; the subscription keeps running");
                }
                last_call = Clock::now();
                pending = false;
            }
            if (stop_flag.load()) return;
        }
    }
};

ChangeBusSubscription ChangeBus::subscribe(std::chrono::nanoseconds poll_interval, std::chrono::nanoseconds quiet_period,
                                           std::optional<std::chrono::nanoseconds> periodic_interval,
                                           std::function<void()> handler) const {
    auto state = std::make_shared<ChangeBusSubscription::State>(path_);
    state->poll = poll_interval;
    state->quiet = quiet_period;
    state->periodic = periodic_interval;
    state->handler = std::move(handler);
    try {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->thread = std::thread([state]() { state->run(); });
        state->thread_id = state->thread.get_id();
    } catch (const std::exception& e) {
        bus_log()->error("ChangeBus: could not start subscription thread: {}", e.what());
        return ChangeBusSubscription();
    }
    return ChangeBusSubscription(std::move(state));
}

ChangeBusSubscription::ChangeBusSubscription(ChangeBusSubscription&& other) noexcept : state_(std::move(other.state_)) {}

ChangeBusSubscription& ChangeBusSubscription::operator=(ChangeBusSubscription&& other) noexcept {
    if (this != &other) {
        stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

ChangeBusSubscription::~ChangeBusSubscription() { stop(); }

void ChangeBusSubscription::stop() {
    if (!state_) return;
    auto state = std::move(state_);
    state->stop_flag.store(true);
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->stop_requested = true;
        thread = std::move(state->thread);
    }
    state->wake.notify_all();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

}  // namespace rerud::graph
