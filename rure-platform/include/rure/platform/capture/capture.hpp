// Activity capture: once per minute while the user is present, one `ActivitySample` with the
// application that was in front longest during that minute (and, when switched on, the active
// window's title). The user counts as present when the idle source reports less than the
// threshold (60 s), or otherwise while a sound card records. Samples older than 30 days are
// pruned at every start and again whenever the last prune is over 24 hours old.
//
// The orchestrator creates the capture, installs the system probe, flips the title switch from
// `activityCaptureTitles` and starts or stops it with `activityCaptureEnabled`; quit stops it.
// Start, stop and tick block on the store and the X server: call them off the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <rerud/base/expected.hpp>
#include <rure/core/model.hpp>
#include <rure/storage/app_local_types.hpp>

#include "rure/platform/clock.hpp"
#include "rure/platform/error.hpp"
#include "rure/platform/foreground/tracker.hpp"
#include "rure/platform/idle/source.hpp"

namespace rure::platform::capture {

using core::ActivitySample;

// Where samples go: the services' adapter over the app store (store_sink.hpp).
class ActivitySampleSink {
public:
    virtual ~ActivitySampleSink() = default;
    // Stores one sample (its id is ignored); an error comes back as its text.
    virtual rerud::base::expected<void, std::string> save(const ActivitySample& sample) = 0;
    // Deletes every sample older than `cutoff`.
    virtual rerud::base::expected<void, std::string> prune_before(UtcDateTime cutoff) = 0;
};

// What the capture asks the system.
class ActivityProbe {
public:
    virtual ~ActivityProbe() = default;
    virtual bool audio_capture_active() = 0;
    // The active window's title, none for windows of process `exclude_pid`.
    virtual std::optional<std::string> active_window_title(std::uint32_t exclude_pid) = 0;
};

class NullActivityProbe final : public ActivityProbe {
public:
    bool audio_capture_active() override { return false; }
    std::optional<std::string> active_window_title(std::uint32_t) override { return std::nullopt; }
};

// The title of the active X11 window read over a short-lived connection of its own (so the
// watcher's connection stays free): _NET_WM_NAME, else WM_NAME; none off X11, for windows of
// `exclude_pid`, and on any failure.
std::optional<std::string> active_window_title(std::uint32_t exclude_pid);

// /proc/asound and the X11 title reader.
class SystemActivityProbe final : public ActivityProbe {
public:
    bool audio_capture_active() override;
    std::optional<std::string> active_window_title(std::uint32_t exclude_pid) override;
};

struct CaptureWorker;

class ActivityCapture {
public:
    static constexpr std::chrono::seconds kThreshold{60};
    static constexpr std::chrono::seconds kRetention{storage::kActivityRetentionSeconds};  // 30 days
    static constexpr std::chrono::hours kPruneEvery{24};

    // Starts nothing. `pid` is this program's (its windows' titles are never recorded).
    ActivityCapture(std::shared_ptr<ActivitySampleSink> sink, idle::SharedIdleSource idle,
                    std::shared_ptr<foreground::ForegroundSource> foreground, std::shared_ptr<Clock> clock,
                    std::chrono::milliseconds threshold = kThreshold, std::uint32_t pid = 0);
    ~ActivityCapture();
    ActivityCapture(const ActivityCapture&) = delete;
    ActivityCapture& operator=(const ActivityCapture&) = delete;

    void set_probe(std::shared_ptr<ActivityProbe> probe);
    // The title switch; the next tick uses the new value. Returns the previous one.
    bool set_capture_titles(bool on) { return capture_titles_.exchange(on); }

    // Stops a running worker (or, when none ran, drops the foreground time since the last
    // tick), prunes, ticks once on this thread and starts
    // `rure-activity-capture`, whose first tick comes one threshold later.
    PlatformResult<void> start();
    // Harmless when nothing runs; on the capture thread itself it detaches. During a start it
    // waits for the start to end and then stops its worker.
    void stop();
    // One capture step.
    void tick();

private:
    void prune(UtcDateTime now);
    // Whether a worker was running.
    bool stop_worker();

    std::shared_ptr<ActivitySampleSink> sink_;
    idle::SharedIdleSource idle_;
    std::shared_ptr<foreground::ForegroundSource> foreground_;
    std::shared_ptr<Clock> clock_;
    std::chrono::milliseconds threshold_;
    std::uint32_t pid_;
    std::mutex probe_mutex_;
    std::shared_ptr<ActivityProbe> probe_ = std::make_shared<NullActivityProbe>();
    std::atomic<bool> capture_titles_{false};
    std::mutex prune_mutex_;
    std::optional<UtcDateTime> last_prune_;
    std::mutex lifecycle_mutex_;  // one start or stop at a time; taken before worker_mutex_
    std::mutex worker_mutex_;
    std::unique_ptr<CaptureWorker> worker_;
};

}  // namespace rure::platform::capture
