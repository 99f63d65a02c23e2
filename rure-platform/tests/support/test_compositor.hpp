// A small Wayland compositor for the idle-notify tests, on libwayland-server in a thread of
// the test process: it offers wl_seat and ext_idle_notifier_v1 (version 1 or 2), sends idled
// and resumed on command, can stop answering (stalled), be killed and restarted on the same
// socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rure::platform::testing {

class TestCompositor {
public:
    // Serves the socket `name` in XDG_RUNTIME_DIR (which must be set); version 0 offers no notifier.
    TestCompositor(std::string name, std::uint32_t notifier_version);
    ~TestCompositor();

    void idled();
    void resumed();
    // While stalled the compositor reads nothing and answers nothing.
    void stall(bool on);
    // Ends every client connection and removes the socket.
    void kill();
    void restart();

    // Requests seen so far: "get_idle_notification 5000", "get_input_idle_notification 5000".
    std::vector<std::string> requests() const;
    int notifications() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace rure::platform::testing
