#include "change_watch.hpp"
#include "file_util.hpp"
#include <rerud/graph/change_bus.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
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

// One subscription: its own thread named "rerud-changebus", asleep until the process's watcher
// of the file reports a change or one of its deadlines comes (end of the quiet period, end of the
// burst, the periodic call). The handler runs there, so its runs never overlap, and a slow
// handler delays only its own subscription.
struct ChangeBusSubscription::State {
    std::chrono::nanoseconds quiet{};
    std::optional<std::chrono::nanoseconds> periodic;
    std::function<void()> handler;
    std::shared_ptr<detail::ChangeWatch> watch;
    std::uint64_t watch_id = 0;

    std::mutex mutex;
    std::condition_variable wake;
    bool stop_requested = false;
    // Changes the watcher reported that the loop has not taken yet: the first and the latest.
    std::optional<Clock::time_point> first_unseen;
    Clock::time_point last_unseen{};
    std::thread thread;

    void noticed(Clock::time_point seen) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!first_unseen) first_unseen = seen;
        last_unseen = seen;
        wake.notify_one();
    }

    void run() {
        pthread_setname_np(pthread_self(), "rerud-changebus");
        const auto max_delay = quiet * 5;
        auto last_call = Clock::now();
        bool pending = false;
        Clock::time_point quiet_deadline{};
        Clock::time_point max_deadline{};
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            std::optional<Clock::time_point> due_at;
            if (pending) due_at = std::min(quiet_deadline, max_deadline);
            if (periodic) due_at = std::min(due_at.value_or(Clock::time_point::max()), last_call + *periodic);
            const auto woken = [&] { return stop_requested || first_unseen.has_value(); };
            if (due_at) {
                wake.wait_until(lock, *due_at, woken);
            } else {
                wake.wait(lock, woken);
            }
            if (stop_requested) return;
            if (first_unseen) {
                // A later change moves the quiet deadline but never the end of the burst.
                quiet_deadline = last_unseen + quiet;
                if (!pending) max_deadline = *first_unseen + max_delay;
                pending = true;
                first_unseen.reset();
            }
            const auto now = Clock::now();
            bool due = pending && (now >= quiet_deadline || now >= max_deadline);
            if (!due && periodic) due = now - last_call >= *periodic;
            if (!due) continue;
            lock.unlock();
            try {
                handler();
            } catch (...) {
                bus_log()->error("ChangeBus: subscription handler panicked; the subscription keeps running");
            }
            lock.lock();
            last_call = Clock::now();
            pending = false;
            if (stop_requested) return;
        }
    }
};

ChangeBusSubscription ChangeBus::subscribe(std::chrono::nanoseconds poll_interval, std::chrono::nanoseconds quiet_period,
                                           std::optional<std::chrono::nanoseconds> periodic_interval,
                                           std::function<void()> handler) const {
    auto watch = detail::ChangeWatch::of(path_);
    if (!watch) {
        bus_log()->error("ChangeBus: could not start subscription thread: {}", watch.error());
        return ChangeBusSubscription();
    }
    auto state = std::make_shared<ChangeBusSubscription::State>();
    state->quiet = quiet_period;
    state->periodic = periodic_interval;
    state->handler = std::move(handler);
    state->watch = std::move(watch).value();
    // The watcher forgets the state before the state can go (stop() removes it first).
    state->watch_id = state->watch->add(poll_interval, [raw = state.get()](Clock::time_point seen) { raw->noticed(seen); });
    try {
        state->thread = std::thread([state]() { state->run(); });
    } catch (const std::exception& e) {
        state->watch->remove(state->watch_id);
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
    state->watch->remove(state->watch_id);
    // The last subscription of the process ends the watcher here.
    state->watch.reset();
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
