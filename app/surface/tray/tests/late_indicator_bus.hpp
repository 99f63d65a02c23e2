// The AppIndicator library's requests for the session bus answered late, for the tray's tests:
// the test program gets its own g_bus_get in front of GIO's (exported, so that the library opened
// at run time finds it). It answers the library's requests at once with the process's session
// bus, so that its bus is in before it can hear the host's name, except the requests a test
// names, which it hands on to GIO's after a delay; every other request goes to GIO's as it is.
// Nothing of it reaches a library or program.
#pragma once

#include <chrono>
#include <set>

namespace rure::app::surface::tray::testing {

// While it lives, the AppIndicator library's requests for the session bus whose numbers are in
// `late` (its first request while this lives is 1) reach GIO `delay` later, on the main context
// each was made on: the library hears the host before its own bus, as on a loaded machine.
class LateIndicatorBus {
public:
    LateIndicatorBus(std::set<int> late, std::chrono::milliseconds delay);
    ~LateIndicatorBus();
    LateIndicatorBus(const LateIndicatorBus&) = delete;
    LateIndicatorBus& operator=(const LateIndicatorBus&) = delete;

    // The library's requests seen so far, and how many of them were held back.
    int requests() const;
    int delayed() const;
    // The held requests whose answer the library has had (its callback returned).
    int answered() const;
};

}  // namespace rure::app::surface::tray::testing
