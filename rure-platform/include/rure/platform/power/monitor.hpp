// The object through which the application turns power observation on and off: it owns the
// shared `ClockGapDetector`, the `rure-clock-gap` poller and the logind listener, and reports
// what it managed to start as a `PowerCapability`. Starting never fails; what does not start
// shows in the capability. Stop it off the main thread and never from inside the sink.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "rure/platform/clock.hpp"
#include "rure/platform/power/detector.hpp"
#include "rure/platform/power/events.hpp"
#include "rure/platform/power/logind.hpp"

namespace rure::platform::power {

// What the monitor runs. The app layer maps these plain values to its own texts.
struct PowerCapability {
    std::optional<PowerEventSource> signal_source;  // Logind while the listener runs
    std::optional<std::string> signal_detail;        // why it does not run ("D-Bus: …")
    bool gap_detection = false;                      // the poller thread runs
    bool suspend_clock = false;                      // the suspended time was readable at start

    // "PowerCapability { signal_source: Some(Logind), signal_detail: None, gap_detection: true,
    // suspend_clock: true }".
    std::string log_form() const;
    friend bool operator==(const PowerCapability&, const PowerCapability&) = default;
};

// The product's choices; tests hand in their own clock, clocks reader, interval and bus.
struct SleepWakeOptions {
    std::shared_ptr<Clock> clock = SystemClock::shared();
    SampleReader reader;  // ClockSample::capture when empty
    std::chrono::milliseconds interval = ClockGapPoller::kInterval;
    logind::Bus bus = logind::Bus::System;
};

class SleepWakeMonitor {
public:
    // Creates the detector, takes one first sample, starts the poller and the listener and logs
    // INFO "sleep/wake monitor started" with the capability.
    static std::unique_ptr<SleepWakeMonitor> start(PowerEventSink sink, SleepWakeOptions options = {});
    // Stops the detector (waiting for a delivery in progress), then the poller, then the
    // listener. Later calls find nothing to stop.
    void stop();
    ~SleepWakeMonitor();

    const PowerCapability& capability() const noexcept { return capability_; }
    const std::shared_ptr<ClockGapDetector>& detector() const noexcept { return detector_; }

private:
    SleepWakeMonitor() = default;
    PowerCapability capability_;
    std::shared_ptr<ClockGapDetector> detector_;
    std::mutex gap_mutex_;
    std::unique_ptr<ClockGapPoller> gap_thread_;
    std::mutex listener_mutex_;
    std::unique_ptr<logind::LogindListener> listener_;
};

}  // namespace rure::platform::power
