#include "rure/platform/power/monitor.hpp"

#include <fmt/format.h>

#include <rerud/base/log.hpp>

#include "detail/log_form.hpp"
#include "detail/threads.hpp"

namespace rure::platform::power {
namespace {
auto monitor_log() { return rerud::base::log::get("rure_platform::power"); }
}  // namespace

std::string PowerCapability::log_form() const {
    return fmt::format(
        "PowerCapability {{ signal_source: {}, signal_detail: {}, gap_detection: {}, suspend_clock: {} }}",
        detail::optional_with(signal_source, power_event_source_name), detail::optional_text(signal_detail),
        gap_detection, suspend_clock);
}

std::unique_ptr<SleepWakeMonitor> SleepWakeMonitor::start(PowerEventSink sink, SleepWakeOptions options) {
    detail::assert_may_block("SleepWakeMonitor::start");
    std::unique_ptr<SleepWakeMonitor> m(new SleepWakeMonitor());
    m->detector_ = std::make_shared<ClockGapDetector>(std::move(sink), options.clock, options.reader);
    m->capability_.suspend_clock = m->detector_->sample_now().suspended.has_value();
    m->detector_->poll();
    auto poller = ClockGapPoller::start(m->detector_, options.interval);
    if (poller) {
        m->gap_thread_ = std::move(poller).value();
        m->capability_.gap_detection = true;
    } else {
        monitor_log()->warn("clock-gap detector not started: {}", poller.error().detail());
    }
    auto listener = logind::spawn_listener(options.bus, m->detector_);
    m->listener_ = std::move(listener.handle);
    m->capability_.signal_source = listener.source;
    m->capability_.signal_detail = listener.detail;
    monitor_log()->info("sleep/wake monitor started capability={}", m->capability_.log_form());
    return m;
}

void SleepWakeMonitor::stop() {
    detector_->stop();
    std::unique_ptr<ClockGapPoller> poller;
    {
        std::lock_guard lock(gap_mutex_);
        poller = std::move(gap_thread_);
    }
    if (poller) poller->stop();
    std::unique_ptr<logind::LogindListener> listener;
    {
        std::lock_guard lock(listener_mutex_);
        listener = std::move(listener_);
    }
    if (listener) listener->stop();
}

SleepWakeMonitor::~SleepWakeMonitor() { stop(); }

}  // namespace rure::platform::power
