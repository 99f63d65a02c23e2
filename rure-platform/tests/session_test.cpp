// Session detection, the error texts and the self-descriptions that reach the logs.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "rure/platform/error.hpp"
#include "rure/platform/idle/source.hpp"
#include "rure/platform/session.hpp"
#include "rure/platform/threads.hpp"
#include "support/peers.hpp"
#include "thread_faults.hpp"

namespace rure::platform {
namespace {

struct SessionCase {
    std::optional<const char*> session_type;
    std::optional<const char*> wayland_display;
    std::optional<const char*> display;
    DisplaySession expected;
};

void set(const char* name, const std::optional<const char*>& value) {
    if (value) ::setenv(name, *value, 1);
    else ::unsetenv(name);
}

TEST(DisplaySessionDetect, FollowsTheEnvironment) {
    testing::SavedEnvironment saved_env;
    const SessionCase cases[] = {
        {std::nullopt, "  ", ":0", DisplaySession::X11},            // blank Wayland display falls through
        {"Wayland", std::nullopt, std::nullopt, DisplaySession::Wayland},
        {"WAYLAND", std::nullopt, ":0", DisplaySession::Wayland},
        {"wayland ", std::nullopt, ":1", DisplaySession::X11},      // not trimmed: not equal
        {"wayland ", std::nullopt, std::nullopt, DisplaySession::Headless},
        {"x11", std::nullopt, std::nullopt, DisplaySession::Headless},
        {std::nullopt, "wayland-0", ":0", DisplaySession::Wayland},
        {std::nullopt, "wayland-0", std::nullopt, DisplaySession::Wayland},
        {std::nullopt, std::nullopt, " \t", DisplaySession::Headless},
        {std::nullopt, "\xff\xfe", ":0", DisplaySession::X11},      // invalid UTF-8 counts as unset
        {"\xffwayland", std::nullopt, std::nullopt, DisplaySession::Headless},
    };
    for (const auto& c : cases) {
        set("XDG_SESSION_TYPE", c.session_type);
        set("WAYLAND_DISPLAY", c.wayland_display);
        set("DISPLAY", c.display);
        EXPECT_EQ(detect_display_session(), c.expected)
            << c.session_type.value_or("-") << " | " << c.wayland_display.value_or("-") << " | "
            << c.display.value_or("-");
    }
}

TEST(PlatformErrorText, HasTheFixedDisplayForms) {
    EXPECT_EQ(PlatformError::no_display("x").text(), "no display session available: x");
    EXPECT_EQ(PlatformError::x11("no such screen").text(), "X11: no such screen");
    EXPECT_EQ(PlatformError::dbus("gone").text(), "D-Bus: gone");
    EXPECT_EQ(PlatformError::wayland("stopped").text(), "Wayland: stopped");
    EXPECT_EQ(PlatformError::thread_spawn(EAGAIN).text(), "thread spawn failed: Resource temporarily unavailable");
    EXPECT_EQ(PlatformError::unsupported("X server lacks MIT-SCREEN-SAVER").text(),
              "unsupported: X server lacks MIT-SCREEN-SAVER");
}

TEST(IdleCapabilityLogForm, NamesBackendAndQuotesDetail) {
    EXPECT_EQ((idle::IdleCapability{idle::IdleBackend::X11ScreenSaver, true, std::nullopt}.log_form()),
              "IdleCapability { backend: X11ScreenSaver, available: true, detail: None }");
    EXPECT_EQ((idle::IdleCapability{idle::IdleBackend::None, false, "say \"hi\""}.log_form()),
              "IdleCapability { backend: None, available: false, detail: Some(\"say \\\"hi\\\"\") }");
}

TEST(UnavailableIdleSource, AlwaysAnswersNoneAndGivesItsReasons) {
    idle::UnavailableIdleSource source("no display session");
    EXPECT_EQ(source.idle_seconds(), std::nullopt);
    EXPECT_EQ(source.capability(), (idle::IdleCapability{idle::IdleBackend::None, false, "no display session"}));
}

TEST(MainLoopThread, IsTheOwnerOfTheDefaultContext) {
    EXPECT_FALSE(on_main_loop_thread());
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    EXPECT_TRUE(on_main_loop_thread());
    g_main_context_release(g_main_context_default());
    EXPECT_FALSE(on_main_loop_thread());
}

// On the main loop's thread the work runs on a thread of its own; without one (the system's
// thread limit) it runs right there rather than not at all or ending the program.
TEST(MainLoopThread, WorkOffTheLoopRunsOnTheLoopWhenNoThreadStarts) {
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    const auto here = std::this_thread::get_id();
    EXPECT_NE(off_main_loop([] { return std::this_thread::get_id(); }), here);
    {
        ::rerud::support::testing::FailingThreads no_threads;
        EXPECT_EQ(off_main_loop([] { return std::this_thread::get_id(); }), here);
        bool ran = false;
        off_main_loop_void([&] { ran = true; });
        EXPECT_TRUE(ran);
        EXPECT_EQ(no_threads.refused(), 2);
    }
    g_main_context_release(g_main_context_default());
}

}  // namespace
}  // namespace rure::platform
