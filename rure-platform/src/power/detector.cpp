#include "rure/platform/power/detector.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>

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
    if (!sink_) return;
    // The sink is the application's. A failure in it ends here, on the observer's thread: the
    // listener still lets the machine sleep after a WillSleep, and both observers go on.
    try {
        sink_(*event);
    } catch (const std::exception& e) {
        detector_log()->error("power event sink failed: {}", e.what());
    } catch (...) {
        detector_log()->error("power event sink failed: unknown exception");
    }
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

// The stop signal as an eventfd, so that the thread waits on it and on the clock's notice at
// once; and a timer on the wall clock that is cancelled whenever that clock is set (and, on
// kernels that do so, when the computer wakes): the notice to look at the clocks at once.
struct ClockGapPoller::Channel {
    int stop_fd = -1;
    int clock_fd = -1;

    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel() {
        if (stop_fd >= 0) ::close(stop_fd);
        if (clock_fd >= 0) ::close(clock_fd);
    }

    // Sets the wall-clock timer a year ahead, to be cancelled by a set of the clock; without it
    // (no timerfd) the safety check alone sees the gaps.
    void arm_clock() {
        if (clock_fd < 0) return;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        itimerspec spec{};
        spec.it_value.tv_sec = now.tv_sec + 365 * 24 * 3600;
        if (::timerfd_settime(clock_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) != 0) {
            ::close(clock_fd);
            clock_fd = -1;
        }
    }

    // Waits until the stop, a notice of the wall clock or the end of `interval`; true on the stop.
    bool wait(std::chrono::milliseconds interval) {
        const auto deadline = std::chrono::steady_clock::now() + interval;
        for (;;) {
            pollfd fds[2] = {{stop_fd, POLLIN, 0}, {clock_fd, POLLIN, 0}};
            const nfds_t count = clock_fd >= 0 ? 2 : 1;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const int ready = ::poll(fds, count, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (ready < 0 && errno == EINTR) continue;
            if ((fds[0].revents & POLLIN) != 0) return true;
            if (count == 2 && (fds[1].revents & POLLIN) != 0) {
                std::uint64_t expired = 0;
                // ECANCELED: the clock was set; either way the timer is set again.
                (void)!::read(clock_fd, &expired, sizeof expired);
                arm_clock();
                return false;
            }
            if (ready <= 0) return false;
        }
    }
};

ClockGapPoller::ClockGapPoller(std::shared_ptr<Channel> channel, std::thread thread)
    : channel_(std::move(channel)), thread_(std::move(thread)) {}

PlatformResult<std::unique_ptr<ClockGapPoller>> ClockGapPoller::start(std::shared_ptr<ClockGapDetector> detector,
                                                                      std::chrono::milliseconds interval) {
    auto channel = std::make_shared<Channel>();
    channel->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (channel->stop_fd < 0) return rerud::base::unexpected(PlatformError::thread_spawn(errno));
    channel->clock_fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    channel->arm_clock();
    auto thread = RERUD_TRY(detail::spawn_named("rure-clock-gap", [channel, detector, interval] {
        while (!channel->wait(interval)) detector->poll();
    }));
    return std::unique_ptr<ClockGapPoller>(new ClockGapPoller(channel, std::move(thread)));
}

void ClockGapPoller::stop() {
    const std::uint64_t one = 1;
    // A full counter already wakes the thread: a failed write loses nothing.
    (void)!::write(channel_->stop_fd, &one, sizeof one);
    detail::join_or_detach(thread_);
}

ClockGapPoller::~ClockGapPoller() { stop(); }

}  // namespace rure::platform::power
