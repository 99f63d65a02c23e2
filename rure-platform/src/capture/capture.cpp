#include "rure/platform/capture/capture.hpp"

#include <condition_variable>
#include <thread>

#include <rerud/base/log.hpp>

#include "detail/threads.hpp"
#include "rure/platform/capture/audio.hpp"

namespace rure::platform::capture {
namespace {
auto capture_log() { return rerud::base::log::get("rure_platform::capture"); }
}  // namespace

struct CaptureWorker {
    struct Channel {
        std::mutex mutex;
        std::condition_variable cv;
        bool stop = false;
    };
    std::shared_ptr<Channel> channel = std::make_shared<Channel>();
    std::thread thread;

    void stop() {
        {
            std::lock_guard lock(channel->mutex);
            channel->stop = true;
        }
        channel->cv.notify_all();
        detail::join_or_detach(thread);
    }
};

ActivityCapture::ActivityCapture(std::shared_ptr<ActivitySampleSink> sink, idle::SharedIdleSource idle,
                                 std::shared_ptr<foreground::ForegroundSource> foreground,
                                 std::shared_ptr<Clock> clock, std::chrono::milliseconds threshold,
                                 std::uint32_t pid)
    : sink_(std::move(sink)),
      idle_(std::move(idle)),
      foreground_(std::move(foreground)),
      clock_(std::move(clock)),
      threshold_(threshold),
      pid_(pid) {}

ActivityCapture::~ActivityCapture() { stop(); }

void ActivityCapture::set_probe(std::shared_ptr<ActivityProbe> probe) {
    std::lock_guard lock(probe_mutex_);
    probe_ = probe ? std::move(probe) : std::make_shared<NullActivityProbe>();
}

void ActivityCapture::prune(UtcDateTime now) {
    {
        std::lock_guard lock(prune_mutex_);
        last_prune_ = now;
    }
    const auto cutoff = now.plus(-kRetention.count()).value_or(UtcDateTime::min());
    if (auto r = sink_->prune_before(cutoff); !r) capture_log()->error("ActivitySample prune failed: {}", r.error());
}

PlatformResult<void> ActivityCapture::start() {
    detail::assert_may_block("ActivityCapture::start");
    // A stop that comes while this start runs waits for it, and then stops what it started.
    std::lock_guard lifecycle(lifecycle_mutex_);
    // Time in front while no capture ran belongs to no sample: the start's own tick covers
    // only what is in front now. A restart keeps the running interval.
    if (!stop_worker()) foreground_->take_dominant();
    prune(clock_->now());
    tick();
    auto worker = std::make_unique<CaptureWorker>();
    auto channel = worker->channel;
    auto thread = detail::spawn_named("rure-activity-capture", [this, channel] {
        std::unique_lock lock(channel->mutex);
        for (;;) {
            if (channel->cv.wait_for(lock, threshold_, [&] { return channel->stop; })) return;
            lock.unlock();
            tick();
            lock.lock();
        }
    });
    if (!thread) return rerud::base::unexpected(std::move(thread).error());
    worker->thread = std::move(thread).value();
    std::lock_guard lock(worker_mutex_);
    if (worker_) worker_->stop();  // a concurrent start got here first
    worker_ = std::move(worker);
    return {};
}

void ActivityCapture::stop() {
    std::lock_guard lifecycle(lifecycle_mutex_);
    stop_worker();
}

bool ActivityCapture::stop_worker() {
    std::unique_ptr<CaptureWorker> worker;
    {
        std::lock_guard lock(worker_mutex_);
        worker = std::move(worker_);
    }
    if (!worker) return false;
    worker->stop();
    return true;
}

void ActivityCapture::tick() {
    detail::assert_may_block("ActivityCapture::tick");
    std::shared_ptr<ActivityProbe> probe;
    {
        std::lock_guard lock(probe_mutex_);
        probe = probe_;
    }
    const double limit = std::chrono::duration<double>(threshold_).count();
    const auto idle = idle_->idle_seconds();
    bool present = idle && *idle < limit;
    if (!present) present = probe->audio_capture_active();
    // The interval is consumed in every tick, so time spent away never reaches a sample.
    const auto dominant = foreground_->take_dominant();
    if (!present) return;
    const UtcDateTime now = clock_->now();
    {
        // Retention holds also for a capture that runs for weeks without a restart.
        std::unique_lock lock(prune_mutex_);
        const bool due = !last_prune_ || now < *last_prune_ ||
                         now.unix_seconds() - last_prune_->unix_seconds() >
                             std::chrono::duration_cast<std::chrono::seconds>(kPruneEvery).count();
        lock.unlock();
        if (due) prune(now);
    }
    ActivitySample sample;
    sample.timestamp = now;
    using Kind = foreground::DominantApp::Kind;
    if (dominant.kind == Kind::App) {
        sample.app_bundle_id = dominant.platform_key;
        sample.app_name = dominant.display_name;
    } else if (dominant.kind == Kind::Nothing && !foreground_->is_unidentified()) {
        if (const auto current = foreground_->current()) {
            sample.app_bundle_id = current->platform_key;
            sample.app_name = current->display_name;
        }
    }
    if (capture_titles_.load()) sample.window_title = probe->active_window_title(pid_);
    if (auto r = sink_->save(sample); !r) capture_log()->error("ActivitySample save failed: {}", r.error());
}

bool SystemActivityProbe::audio_capture_active() { return capture::audio_capture_active(); }

std::optional<std::string> SystemActivityProbe::active_window_title(std::uint32_t exclude_pid) {
    return capture::active_window_title(exclude_pid);
}

}  // namespace rure::platform::capture
