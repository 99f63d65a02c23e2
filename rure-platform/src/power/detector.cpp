#include "rure/platform/power/detector.hpp"

#include <condition_variable>

#include <rerud/base/log.hpp>

#include "detail/threads.hpp"

namespace rure::platform::power {
namespace {
auto detector_log() { return rerud::base::log::get("rure_platform::power"); }
}  // namespace

ClockGapDetector::ClockGapDetector(PowerEventSink sink, std::shared_ptr<Clock> clock, SampleReader reader)
    : sink_(std::move(sink)), clock_(std::move(clock)), reader_(std::move(reader)) {
    if (!reader_) reader_ = &ClockSample::capture;
}

ClockSample ClockGapDetector::sample_now() const { return reader_(clock_->now()); }

template <class Decide>
void ClockGapDetector::deliver(Decide&& decide) {
    std::lock_guard delivery(delivery_mutex_);
    if (stopped_) return;
    const ClockSample sample = sample_now();
    std::optional<PowerEvent> event;
    {
        std::lock_guard state(state_mutex_);
        event = decide(state_, sample);
    }
    if (!event) return;
    detector_log()->info("power event ev={}", power_event_log_form(*event));
    if (sink_) sink_(*event);
}

void ClockGapDetector::poll() {
    deliver([](SleepWakeState& s, const ClockSample& n) { return s.gap_event(classify_gap(s, n)); });
}

void ClockGapDetector::notify_will_sleep(PowerEventSource source) {
    deliver([source](SleepWakeState& s, const ClockSample& n) { return s.will_sleep(n, source); });
}

void ClockGapDetector::notify_did_wake(PowerEventSource source) {
    deliver([source](SleepWakeState& s, const ClockSample& n) { return s.did_wake(n, source); });
}

bool ClockGapDetector::is_stopped() const {
    std::lock_guard lock(delivery_mutex_);
    return stopped_;
}

void ClockGapDetector::stop() {
    std::lock_guard lock(delivery_mutex_);
    stopped_ = true;
}

struct ClockGapPoller::Channel {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
};

ClockGapPoller::ClockGapPoller(std::shared_ptr<Channel> channel, std::thread thread)
    : channel_(std::move(channel)), thread_(std::move(thread)) {}

PlatformResult<std::unique_ptr<ClockGapPoller>> ClockGapPoller::start(std::shared_ptr<ClockGapDetector> detector,
                                                                      std::chrono::milliseconds interval) {
    auto channel = std::make_shared<Channel>();
    auto thread = RERUD_TRY(detail::spawn_named("rure-clock-gap", [channel, detector, interval] {
        std::unique_lock lock(channel->mutex);
        for (;;) {
            if (channel->cv.wait_for(lock, interval, [&] { return channel->stop; })) return;
            lock.unlock();
            detector->poll();
            lock.lock();
        }
    }));
    return std::unique_ptr<ClockGapPoller>(new ClockGapPoller(channel, std::move(thread)));
}

void ClockGapPoller::stop() {
    {
        std::lock_guard lock(channel_->mutex);
        channel_->stop = true;
    }
    channel_->cv.notify_all();
    detail::join_or_detach(thread_);
}

ClockGapPoller::~ClockGapPoller() { stop(); }

}  // namespace rure::platform::power
