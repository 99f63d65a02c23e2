// The login manager's sleep announcements. The listener runs on `rure-logind`, hears
// PrepareForSleep on the system bus (only from the owner of "org.freedesktop.login1"; the same
// signal from anyone else is ignored), and turns it into the detector's will-sleep and did-wake
// notifications. It holds a sleep-delay inhibitor ("sleep", "Rure", "Save the running timer
// before the system sleeps", "delay") and closes it only after the sink has handled WillSleep,
// so the login manager suspends only once the running timer is saved; after each wake, and
// whenever a login manager takes the name (late, or restarted), it takes the lock again. Every
// bus call is given up after about a second; `stop` also interrupts an outstanding Inhibit and
// the wait for signals.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "rure/platform/power/detector.hpp"
#include "rure/platform/power/events.hpp"

namespace rure::platform::power::logind {

enum class Bus { System, Session, None };

struct ListenerState;

class LogindListener {
public:
    // Stops the listener and waits for its thread; failures inside it are swallowed. Idempotent.
    void stop();
    // Dropping the handle without `stop` lets the thread run on, detached.
    ~LogindListener();

    LogindListener(std::shared_ptr<ListenerState> state, std::thread thread);
    LogindListener(const LogindListener&) = delete;
    LogindListener& operator=(const LogindListener&) = delete;

private:
    std::shared_ptr<ListenerState> state_;
    std::thread thread_;
};

// What starting the listener gave: its handle and source, or why it does not run.
struct LogindStart {
    std::unique_ptr<LogindListener> handle;
    std::optional<PowerEventSource> source;
    // "D-Bus: …" or "thread spawn failed: …"; none when it runs or no bus was chosen.
    std::optional<std::string> detail;
};

// Connects to the bus, subscribes to PrepareForSleep (a signal sent after this returns is
// queued for the listener) and starts `rure-logind`. The monitor passes the system bus.
LogindStart spawn_listener(Bus bus, std::shared_ptr<ClockGapDetector> detector);

}  // namespace rure::platform::power::logind
