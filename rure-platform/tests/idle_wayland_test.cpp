// The Wayland idle source against the test compositor (notifier version 1 or 2, idled and
// resumed on command, stalled, killed and restarted), cross-checked with swayidle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <rerud/base/log.hpp>

#include "rure/platform/idle/select.hpp"
#include "rure/platform/idle/wayland.hpp"
#include "support/peers.hpp"
#include "support/test_compositor.hpp"

namespace rure::platform::idle {
namespace {

using namespace std::chrono_literals;
using testing::has_line;
using testing::TestCompositor;

constexpr const char* kSocket = "rure-test-wayland";

class WaylandIdle : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", kSocket, 1);
    }
    // Short waits between reconnection attempts; the product's other limits stay.
    static WaylandIdleOptions quick() {
        WaylandIdleOptions o;
        o.first_retry = 50ms;
        o.max_retry = 200ms;
        return o;
    }
    testing::SavedEnvironment saved_env_;
    testing::TempDir dir_;
};

TEST(WaylandSocketPath, JoinsTheRuntimeFolderUnlessAbsolute) {
    testing::SavedEnvironment saved_env;
    struct Case {
        const char* display;
        const char* runtime;
        std::string expected;  // a path, or the error text
    } cases[] = {
        {"wayland-1", "/run/user/1000", "/run/user/1000/wayland-1"},
        {"/tmp/sock", nullptr, "/tmp/sock"},
        {"wayland-1", "run/user", "no display session available: XDG_RUNTIME_DIR not set (or relative)"},
        {"wayland-1", nullptr, "no display session available: XDG_RUNTIME_DIR not set (or relative)"},
        {"   ", "/run/user/1000", "no display session available: WAYLAND_DISPLAY not set"},
        {nullptr, "/run/user/1000", "no display session available: WAYLAND_DISPLAY not set"},
    };
    for (const auto& c : cases) {
        if (c.display) ::setenv("WAYLAND_DISPLAY", c.display, 1);
        else ::unsetenv("WAYLAND_DISPLAY");
        if (c.runtime) ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        const auto path = wayland_socket_path();
        EXPECT_EQ(path ? *path : path.error().text(), c.expected) << (c.display ? c.display : "(unset)");
    }
}

TEST_F(WaylandIdle, Version2CreatesAnInputIdleNotificationAndCountsFromTheAnnouncement) {
    TestCompositor compositor(kSocket, 2);
    rerud::base::log::Capture capture;
    auto source = WaylandIdleSource::start(quick());
    ASSERT_TRUE(source) << source.error().text();
    EXPECT_TRUE(has_line(capture.lines(), "info rure_platform::idle::wayland: idle source: ext-idle-notify "
                                          "notification created kind=InputIdle timeout_ms=5000"));
    EXPECT_EQ(compositor.requests(), std::vector<std::string>{"get_input_idle_notification 5000"});
    EXPECT_EQ((*source)->idle_seconds(), 0.0);
    EXPECT_EQ((*source)->capability(), (IdleCapability{IdleBackend::ExtIdleNotify, true, std::nullopt}));

    // The source notes the announcement once it reads it, never before it was sent: the count
    // lies between the sleeps below and the time since the send, however slowly the machine runs.
    const auto announced = std::chrono::steady_clock::now();
    compositor.idled();
    ASSERT_TRUE(testing::wait_until([&] { return (*source)->idle_seconds().value_or(0) > 0; }));
    std::this_thread::sleep_for(300ms);
    compositor.idled();  // a second announcement keeps the first instant
    std::this_thread::sleep_for(100ms);
    const double idle = (*source)->idle_seconds().value_or(0);
    const double since_announced = std::chrono::duration<double>(std::chrono::steady_clock::now() - announced).count();
    EXPECT_GE(idle, 5.4);  // the 5 s time-out plus the time since the first announcement
    EXPECT_LE(idle, 5.0 + since_announced);

    compositor.resumed();
    ASSERT_TRUE(testing::wait_until([&] { return (*source)->idle_seconds() == 0.0; }));
}

TEST_F(WaylandIdle, Version1UsesThePlainIdleNotification) {
    TestCompositor compositor(kSocket, 1);
    rerud::base::log::Capture capture;
    auto source = WaylandIdleSource::start(quick());
    ASSERT_TRUE(source) << source.error().text();
    EXPECT_TRUE(has_line(capture.lines(), "notification created kind=Idle timeout_ms=5000"));
    EXPECT_EQ(compositor.requests(), std::vector<std::string>{"get_idle_notification 5000"});
}

TEST_F(WaylandIdle, LostCompositorIsReconnectedWhenItComesBack) {
    TestCompositor compositor(kSocket, 2);
    auto source = WaylandIdleSource::start(quick());
    ASSERT_TRUE(source) << source.error().text();
    compositor.idled();
    ASSERT_TRUE(testing::wait_until([&] { return (*source)->idle_seconds().value_or(0) > 0; }));
    rerud::base::log::Capture capture;
    compositor.kill();
    ASSERT_TRUE(testing::wait_until([&] { return !(*source)->capability().available; }));
    EXPECT_EQ((*source)->idle_seconds(), std::nullopt);
    const auto lost = capture.lines();
    ASSERT_TRUE(has_line(lost, "warning rure_platform::idle::wayland: idle source: Wayland connection lost ("));
    EXPECT_TRUE(has_line(lost, "); reconnecting"));
    ASSERT_TRUE(testing::wait_until([&] {
        const auto d = (*source)->capability().detail;
        return d && d->starts_with("no display session available: ");  // a failed attempt's error
    }));
    // The state is published before its log line is written: wait for the line too.
    EXPECT_TRUE(testing::wait_until([&] {
        return has_line(capture.lines(), "debug rure_platform::idle::wayland: idle source: ext-idle-notify "
                                         "reconnect failed: no display session available: ");
    }));

    compositor.restart();
    ASSERT_TRUE(testing::wait_until([&] { return (*source)->capability().available; }));
    EXPECT_TRUE(testing::wait_until([&] {
        return has_line(capture.lines(), "info rure_platform::idle::wayland: idle source: ext-idle-notify "
                                         "reconnected kind=InputIdle");
    }));
    EXPECT_EQ((*source)->idle_seconds(), 0.0);  // the earlier announcement does not carry over
}

TEST_F(WaylandIdle, ACompositorThatNeverAnswersFailsTheStartAfterTwoSeconds) {
    TestCompositor compositor(kSocket, 2);
    compositor.stall(true);
    const auto began = std::chrono::steady_clock::now();
    auto source = WaylandIdleSource::start();
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().text(), "Wayland: compositor did not answer within 2s");
    EXPECT_GE(std::chrono::steady_clock::now() - began, 2s);
}

TEST_F(WaylandIdle, DroppingTheSourceEndsTheThreadWhileItWaitsToReconnect) {
    TestCompositor compositor(kSocket, 2);
    WaylandIdleOptions slow;
    slow.first_retry = 30s;
    auto source = WaylandIdleSource::start(slow);
    ASSERT_TRUE(source) << source.error().text();
    compositor.kill();
    ASSERT_TRUE(testing::wait_until([&] { return !(*source)->capability().available; }));
    const auto began = std::chrono::steady_clock::now();
    source->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
}

TEST_F(WaylandIdle, CompositorWithoutNotifierIsUnsupportedAndSelectionSaysWhy) {
    TestCompositor compositor(kSocket, 0);  // version 0: no notifier global
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/rure-platform-bus", 1);
    const auto source = select_source(DisplaySession::Wayland);
    const auto cap = source->capability();
    EXPECT_EQ(cap.backend, IdleBackend::None);
    ASSERT_TRUE(cap.detail);
    EXPECT_NE(cap.detail->find("; ext-idle-notify: unsupported: compositor does not offer ext_idle_notifier_v1"),
              std::string::npos)
        << *cap.detail;
}

TEST_F(WaylandIdle, SelectionFallsBackToTheNotifierWhenTheBusFails) {
    TestCompositor compositor(kSocket, 2);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/rure-platform-bus", 1);
    rerud::base::log::Capture capture;
    const auto source = select_source(DisplaySession::Wayland, quick());
    EXPECT_EQ(source->capability(), (IdleCapability{IdleBackend::ExtIdleNotify, true, std::nullopt}));
    EXPECT_TRUE(has_line(capture.lines(), "debug rure_platform::idle: idle source: D-Bus skipped (session bus: D-Bus: "));
    EXPECT_TRUE(has_line(capture.lines(), "idle source backend=ExtIdleNotify available=true detail=None"));
}

TEST_F(WaylandIdle, SwayidleUnderstandsTheTestCompositor) {
    if (!testing::have_program("swayidle")) GTEST_SKIP() << "swayidle is not installed";
    TestCompositor compositor(kSocket, 1);
    const auto marks = dir_ / "marks";
    auto swayidle = testing::Child::spawn(
        {"swayidle", "timeout", "7", "echo idle >> " + marks.string(), "resume", "echo back >> " + marks.string()});
    ASSERT_TRUE(swayidle);
    ASSERT_TRUE(testing::wait_until([&] { return compositor.notifications() == 1; }));
    EXPECT_EQ(compositor.requests(), std::vector<std::string>{"get_idle_notification 7000"});
    const auto read = [&] {
        std::ifstream in(marks);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    compositor.idled();
    ASSERT_TRUE(testing::wait_until([&] { return read() == "idle\n"; }));
    compositor.resumed();
    ASSERT_TRUE(testing::wait_until([&] { return read() == "idle\nback\n"; }));
}

}  // namespace
}  // namespace rure::platform::idle
