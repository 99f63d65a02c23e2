#include <rure/agents/runner.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <system_error>

#include <pthread.h>

#include <rerud/base/log.hpp>
#include <rure/agents/tools.hpp>
#include <rure/core/calc/agent.hpp>

namespace rure::agents::runner {

using Clock = std::chrono::steady_clock;
using coordinator::Coordinator;
using coordinator::idle_threshold_minutes;

namespace {

auto runner_log() { return rerud::base::log::get("rure_agents::runner"); }
auto coordinator_log() { return rerud::base::log::get("rure_agents::coordinator"); }

// The project a session's marker names: its first line without a byte order mark, which an
// editor may save before the name.
std::string marker_project(std::string_view line) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (line.starts_with(bom)) line.remove_prefix(bom.size());
    return std::string(line);
}

// later − earlier > minutes.
bool longer_than(UtcDateTime earlier, UtcDateTime later, std::int64_t minutes) {
    const auto limit = earlier.plus(minutes * 60);
    return limit && later > *limit;
}

// The kernel's notices of the sessions folder: an event file written, made or moved in. Other
// files of the folder (the offsets the watcher writes) are passed over. Without the folder (not
// made yet, or gone) there are none, and the runner ticks.
class FolderNotices {
public:
    explicit FolderNotices(std::filesystem::path folder) : folder_(std::move(folder)) { arm(); }
    ~FolderNotices() { disarm(); }
    FolderNotices(const FolderNotices&) = delete;
    FolderNotices& operator=(const FolderNotices&) = delete;

    int fd() const noexcept { return fd_; }
    // Watches the folder unless it does already.
    void arm() {
        if (fd_ >= 0) return;
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        constexpr std::uint32_t mask = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR;
        if (fd_ >= 0 && ::inotify_add_watch(fd_, folder_.c_str(), mask) < 0) disarm();
    }
    // Reads every notice given so far; true when one concerns an event file, when some were
    // lost, or when the folder went (the watch is then given up until the next `arm`).
    bool take() {
        bool event_file = false;
        alignas(inotify_event) char buffer[4096];
        while (fd_ >= 0) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            bool gone = false;
            for (ssize_t at = 0; at < n;) {
                const auto* notice = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + notice->len);
                if ((notice->mask & IN_Q_OVERFLOW) != 0) event_file = true;
                if ((notice->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) gone = true;
                if (notice->len > 0 && std::string_view(notice->name).ends_with(".jsonl")) event_file = true;
            }
            if (gone) {
                disarm();
                event_file = true;
            }
        }
        return event_file;
    }

private:
    void disarm() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::filesystem::path folder_;
    int fd_ = -1;
};

}  // namespace

// ---- shutdown flag ---------------------------------------------------------------------------------

ShutdownFlag::ShutdownFlag() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ShutdownFlag::~ShutdownFlag() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void ShutdownFlag::set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    cv_.notify_all();
    const std::uint64_t one = 1;
    // A full counter already wakes the waiter: a failed write loses nothing.
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

bool ShutdownFlag::wait_until(Clock::time_point deadline, int fd) {
    if (wake_fd_ < 0 || fd < 0) return wait_until(deadline);
    for (;;) {
        if (is_set()) return true;
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            timeout = static_cast<int>(std::min<std::int64_t>(left, 24 * 3600 * 1000));
        }
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) return wait_until(deadline);
        if ((fds[0].revents & POLLIN) != 0) return is_set();
        if ((fds[1].revents & POLLIN) != 0) return false;
    }
}

bool ShutdownFlag::wait_until(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_until(lock, deadline, [&] { return set_; });
}

bool ShutdownFlag::is_set() {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

// ---- drain -------------------------------------------------------------------------------------------

bool drain(Coordinator& c, watcher::Watcher& watcher, const std::function<bool()>& stop) {
    CoordinatorHost& host = c.host();
    if (!host.tracking_allowed()) return false;
    const std::vector<AgentSessionEvent> events = watcher.poll();
    if (events.empty()) return true;
    const core::settings::AgentIdleMinutes idle = host.agent_settings().idle_minutes;
    std::map<std::string, std::size_t> not_tracked;  // session → position of its end event

    for (std::size_t i = 0; i < events.size(); ++i) {
        if (stop && stop()) {
            watcher.unread_from(i);
            break;
        }
        const AgentSessionEvent& e = events[i];
        const std::string& s = e.session_id;
        if (auto skip = not_tracked.find(s); skip != not_tracked.end() && i <= skip->second) continue;

        const UtcDateTime now = c.now();
        const UtcDateTime t = std::min(e.timestamp, now);
        const bool opens = e.kind != AgentEventKind::end;

        // An idle gap ends the open session before this event counts.
        if (c.is_open(s)) {
            if (const auto latest = c.latest_activity(s)) {
                const std::int64_t threshold = idle_threshold_minutes(idle, c.tool(s).value_or(e.tool));
                if (longer_than(*latest, t, threshold)) {
                    c.end_session(s, latest->plus(threshold * 60).value_or(*latest));
                    if (!opens) continue;
                }
            }
        }

        if (opens && !c.is_open(s) && !c.running_entry(s)) {
            if (longer_than(e.timestamp, now, idle_threshold_minutes(idle, e.tool))) continue;  // stale
            bool ends_later = false;
            for (std::size_t j = i + 1; j < events.size(); ++j) {
                if (events[j].session_id == s && events[j].kind == AgentEventKind::end) {
                    coordinator_log()->debug("agent session {} started and ended within one drain \u2014 not tracked", s);
                    not_tracked[s] = j;
                    ends_later = true;
                    break;
                }
            }
            if (ends_later) continue;
        }

        if (opens && !c.is_open(s)) c.close_idle_sessions(t, idle);
        c.record_activity(s, e.timestamp, e.tool);

        if (!opens) {
            c.end_session(s, e.timestamp);
            continue;
        }
        if (!c.is_open(s)) {
            c.open_session(s);
            const std::string project =
                e.project ? marker_project(*e.project)
                          : core::calc::agent::project_for_workspace(e.cwd, host.agent_settings().project_mapping);
            const auto branch = tools::git_branch(e.cwd);
            const std::string label = core::calc::agent::folder_name(e.cwd);
            coordinator::start_session_timer(c, s, project, label);
            if (!c.running_entry(s)) continue;
            if (branch) c.set_git_branch(s, *branch);
        }
        if (e.transcript_path) c.set_transcript_path(s, *e.transcript_path);
        c.write_status(s, true);
    }
    return true;
}

// ---- runner ------------------------------------------------------------------------------------------

void run(watcher::Watcher watcher, std::shared_ptr<coordinator::CoordinatorCell> cell,
         std::shared_ptr<ShutdownFlag> shutdown, RunnerOptions options) {
    FolderNotices notices(watcher.sessions_folder());
    const std::function<bool()> stopping = [&shutdown] { return shutdown->is_set(); };
    // At rest: the last drain ran and left no session a later tick could end or forget. The
    // notices are taken before each drain, so a write the drain missed leaves one behind.
    bool at_rest = false;
    cell->with_lock([&](Coordinator& c) {
        c.restore();
        notices.take();
        at_rest = drain(c, watcher, stopping) && !c.has_sessions();
    });

    options.tick_period = std::max(options.tick_period, std::chrono::milliseconds(1));
    Clock::time_point next_tick = Clock::now() + options.tick_period;
    for (;;) {
        if (at_rest && notices.fd() >= 0) {
            const Clock::time_point check = Clock::now() + options.rest_check;
            if (shutdown->wait_until(check, notices.fd())) break;
            if (Clock::now() < check && !notices.take()) continue;
            // The tick it would have had: the first one of the period's grid from now on.
            if (const Clock::time_point now = Clock::now(); next_tick < now) {
                next_tick += (now - next_tick) / options.tick_period * options.tick_period + options.tick_period;
            }
            at_rest = false;
        }
        if (shutdown->wait_until(next_tick)) break;
        cell->with_lock([&](Coordinator& c) {
            notices.arm();
            notices.take();
            const bool drained = drain(c, watcher, stopping);
            // A drain the shutdown cut short left later events of its sessions unread: they,
            // not the clock, tell at the next start whether a session went idle.
            if (drained && !shutdown->is_set()) c.close_idle_sessions(c.now(), c.host().agent_settings().idle_minutes);
            at_rest = drained && !c.has_sessions();
        });
        // A late tick moves the following ones, so a whole period lies between two drains.
        next_tick += options.tick_period;
        if (const Clock::time_point now = Clock::now(); now > next_tick) next_tick = now + options.tick_period;
    }

    runner_log()->debug("agent tracking: shutdown signalled, flushing summaries");
    std::vector<BackgroundTask> tasks = cell->with_lock([](Coordinator& c) { return c.take_pending_summaries(); });
    const Clock::time_point deadline = Clock::now() + options.flush_grace;
    std::size_t aborted = 0;
    for (BackgroundTask& task : tasks) {
        if (!task.wait_until(deadline)) {
            task.abort();
            ++aborted;
        }
    }
    if (aborted > 0) {
        coordinator_log()->warn("{} transcript summaries still running at shutdown \u2014 aborted", aborted);
    }
    runner_log()->debug("agent tracking: stopped ({} summaries flushed or aborted)", tasks.size());
}

struct RunnerThread::Shared {
    std::shared_ptr<ShutdownFlag> flag = std::make_shared<ShutdownFlag>();
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
};

RunnerThread::RunnerThread(watcher::Watcher watcher, std::shared_ptr<coordinator::CoordinatorCell> coordinator,
                           RunnerOptions options)
    : shared_(std::make_shared<Shared>()) {
    try {
        thread_ = std::thread([shared = shared_, watcher = std::move(watcher), coordinator = std::move(coordinator),
                               options]() mutable {
            pthread_setname_np(pthread_self(), "rure-agents");
            run(std::move(watcher), std::move(coordinator), shared->flag, options);
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->ended = true;
            shared->cv.notify_all();
        });
    } catch (const std::system_error& e) {
        // No thread (the system's thread limit): nothing is tracked this run, and a stop or a
        // wait finds the runner ended at once.
        runner_log()->error("agent tracking: runner not started: {}", e.what());
        shared_->ended = true;
    }
}

void RunnerThread::request_stop() { shared_->flag->set(); }

bool RunnerThread::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->cv.wait_until(lock, deadline, [&] { return shared_->ended; });
}

RunnerThread::~RunnerThread() { stop(RunnerOptions{}.flush_grace + std::chrono::seconds(1)); }

bool RunnerThread::stop(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return true;
    request_stop();
    if (!wait_until(std::chrono::steady_clock::now() + limit)) {
        thread_.detach();
        return false;
    }
    thread_.join();
    return true;
}

}  // namespace rure::agents::runner
