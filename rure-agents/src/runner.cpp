#include <rure/agents/runner.hpp>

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

// later − earlier > minutes.
bool longer_than(UtcDateTime earlier, UtcDateTime later, std::int64_t minutes) {
    const auto limit = earlier.plus(minutes * 60);
    return limit && later > *limit;
}

}  // namespace

// ---- shutdown flag ---------------------------------------------------------------------------------

void ShutdownFlag::set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    cv_.notify_all();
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

bool drain(Coordinator& c, watcher::Watcher& watcher) {
    CoordinatorHost& host = c.host();
    if (!host.tracking_allowed()) return false;
    const std::vector<AgentSessionEvent> events = watcher.poll();
    if (events.empty()) return true;
    const core::settings::AgentIdleMinutes idle = host.agent_settings().idle_minutes;
    std::map<std::string, std::size_t> not_tracked;  // session → position of its end event

    for (std::size_t i = 0; i < events.size(); ++i) {
        const AgentSessionEvent& e = events[i];
        const std::string& s = e.session_id;
        if (auto skip = not_tracked.find(s); skip != not_tracked.end() && i <= skip->second) continue;

        const UtcDateTime now = c.now();
        const UtcDateTime t = std::min(e.timestamp, now);
        const bool opens = e.kind != AgentEventKind::end;

        // An idle gap ends the open session before this event counts.
        if (c.is_open(s)) {
            if (const auto latest = c.latest_event_time(s)) {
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
                e.project ? *e.project : core::calc::agent::project_for_workspace(e.cwd, host.agent_settings().project_mapping);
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
    cell->with_lock([&](Coordinator& c) {
        c.restore();
        drain(c, watcher);
    });

    Clock::time_point next_tick = Clock::now() + options.tick_period;
    while (!shutdown->wait_until(next_tick)) {
        cell->with_lock([&](Coordinator& c) {
            if (drain(c, watcher)) c.close_idle_sessions(c.now(), c.host().agent_settings().idle_minutes);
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
