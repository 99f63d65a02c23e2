// The X11 idle source and the selection on X11 and headless sessions, against Xvfb servers of
// our own (with and without MIT-SCREEN-SAVER) and xprintidle.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <rerud/base/log.hpp>

#include "rure/platform/idle/select.hpp"
#include "rure/platform/idle/x11.hpp"
#include "support/peers.hpp"

namespace rure::platform::idle {
namespace {

using namespace std::chrono_literals;
using testing::has_line;
using testing::XServer;

TEST(X11IdleSource, AgreesWithXprintidle) {
    testing::SavedEnvironment saved_env;
    std::string why;
    auto x = XServer::start({}, &why);
    if (!x) GTEST_SKIP() << why;
    if (!testing::have_program("xprintidle")) GTEST_SKIP() << "xprintidle is not installed";
    auto source = X11IdleSource::create();
    ASSERT_TRUE(source) << source.error().text();
    std::this_thread::sleep_for(300ms);
    // Nothing touches this server's input: its idle time only grows, so xprintidle's reading lies
    // between one of ours taken before it and one taken after it, however long it took to run.
    const auto before = (*source)->idle_seconds();
    std::string out;
    ASSERT_EQ(testing::run_command("xprintidle", &out), 0);
    const auto after = (*source)->idle_seconds();
    ASSERT_TRUE(before);
    ASSERT_TRUE(after);
    const double theirs = std::atof(out.c_str()) / 1000.0;
    EXPECT_GE(theirs, *before - 0.002);  // xprintidle prints whole milliseconds
    EXPECT_LE(theirs, *after + 0.002);
    EXPECT_GE(*before, 0.3);
    EXPECT_EQ((*source)->capability(), (IdleCapability{IdleBackend::X11ScreenSaver, true, std::nullopt}));
}

TEST(X11IdleSource, ServerWithoutTheExtensionIsUnsupported) {
    testing::SavedEnvironment saved_env;
    std::string why;
    auto x = XServer::start({"-extension", "MIT-SCREEN-SAVER"}, &why);
    if (!x) GTEST_SKIP() << why;
    auto source = X11IdleSource::create();
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), PlatformError::unsupported("X server lacks MIT-SCREEN-SAVER"));
}

TEST(X11IdleSource, NoServerIsNoDisplay) {
    testing::SavedEnvironment saved_env;
    ::setenv("DISPLAY", ":4711", 1);
    auto source = X11IdleSource::create();
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().kind(), PlatformError::Kind::NoDisplay);
    EXPECT_NE(source.error().text().find("\":4711\""), std::string::npos) << source.error().text();
}

TEST(X11IdleSource, AScreenTheServerLacksIsNoSuchScreen) {
    testing::SavedEnvironment saved_env;
    std::string why;
    auto x = XServer::start({}, &why);
    if (!x) GTEST_SKIP() << why;
    ::setenv("DISPLAY", (x->display() + ".3").c_str(), 1);
    auto source = X11IdleSource::create();
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), PlatformError::x11("no such screen")) << source.error().text();
}

TEST(X11IdleSource, ServerGoingAwayAndComingBack) {
    testing::SavedEnvironment saved_env;
    // The server comes back on its own display number, so that number must stay ours while it is
    // down: servers of other tests take the lowest free numbers, this one sits far above them.
    std::string why;
    std::optional<XServer> x;
    for (int attempt = 0; attempt < 8 && !x; ++attempt)
        x = XServer::start({":" + std::to_string(5000 + (::getpid() * 8 + attempt) % 4000)}, &why);
    if (!x) GTEST_SKIP() << why;
    auto source = X11IdleSource::create();
    ASSERT_TRUE(source) << source.error().text();
    rerud::base::log::Capture capture;
    x->process().terminate();
    EXPECT_EQ((*source)->idle_seconds(), std::nullopt);
    const auto lines = capture.lines();
    EXPECT_TRUE(has_line(lines, "debug rure_platform::idle::x11: X11 idle query failed: X11: ")) << lines.size();
    EXPECT_TRUE(has_line(lines, "attempt=0"));
    EXPECT_FALSE(has_line(lines, "attempt=1"));  // the reconnect failed, so no second query
    const auto cap = (*source)->capability();
    EXPECT_FALSE(cap.available);
    ASSERT_TRUE(cap.detail);
    EXPECT_TRUE(cap.detail->starts_with("no display session available: cannot open display")) << *cap.detail;

    // The server is back on the same display: the next read reconnects.
    ASSERT_TRUE(x->restart());
    EXPECT_TRUE((*source)->idle_seconds().has_value()) << (*source)->capability().detail.value_or("");
    EXPECT_TRUE((*source)->capability().available);
}

TEST(X11IdleSource, StalledServerIsAFailedReadAfterAboutASecond) {
    testing::SavedEnvironment saved_env;
    std::string why;
    auto x = XServer::start({}, &why);
    if (!x) GTEST_SKIP() << why;
    auto source = X11IdleSource::create();
    ASSERT_TRUE(source) << source.error().text();
    rerud::base::log::Capture capture;
    x->process().signal(SIGSTOP);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ((*source)->idle_seconds(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);  // one reply and one connection, a second each
    EXPECT_TRUE(has_line(capture.lines(), "X11 idle query failed: X11: no reply from the X server within 1s attempt=0"));
    const auto cap = (*source)->capability();
    ASSERT_TRUE(cap.detail);
    EXPECT_NE(cap.detail->find("no answer from the X server within 1s"), std::string::npos) << *cap.detail;
    x->process().signal(SIGCONT);
    // Only the failed read is timed. A resumed server first works through the connections that
    // queued up while it stood still, which on a loaded machine can take several seconds.
    ASSERT_TRUE(testing::wait_until([&] { return (*source)->idle_seconds().has_value(); }, 30s));
}

TEST(IdleSelection, HeadlessIsUnavailableWithoutContactingAnything) {
    rerud::base::log::Capture capture;
    const auto source = select_source(DisplaySession::Headless);
    EXPECT_EQ(source->idle_seconds(), std::nullopt);
    EXPECT_EQ(source->capability(), (IdleCapability{IdleBackend::None, false, "no display session"}));
    EXPECT_TRUE(has_line(capture.lines(),
                         "info rure_platform::idle: idle source backend=None available=false "
                         "detail=Some(\"no display session\")"));
}

TEST(IdleSelection, X11ServerWithoutExtensionAndWithoutBusListsBothReasons) {
    testing::SavedEnvironment saved_env;
    std::string why;
    auto x = XServer::start({"-extension", "MIT-SCREEN-SAVER"}, &why);
    if (!x) GTEST_SKIP() << why;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/rure-platform-bus", 1);
    rerud::base::log::Capture capture;
    const auto source = select_source(DisplaySession::X11);
    const auto cap = source->capability();
    EXPECT_EQ(cap.backend, IdleBackend::None);
    ASSERT_TRUE(cap.detail);
    EXPECT_TRUE(cap.detail->starts_with("x11: unsupported: X server lacks MIT-SCREEN-SAVER; session bus: D-Bus: "))
        << *cap.detail;
    EXPECT_TRUE(has_line(capture.lines(), "idle source backend=None available=false detail=Some(\"x11: unsupported: "
                                          "X server lacks MIT-SCREEN-SAVER; session bus: D-Bus: "));
}

TEST(IdleSelection, X11ServerThatWorksNeverAsksTheBus) {
    testing::SavedEnvironment saved_env;
    std::string why;
    auto x = XServer::start({}, &why);
    if (!x) GTEST_SKIP() << why;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/rure-platform-bus", 1);
    const auto source = select_source(DisplaySession::X11);
    EXPECT_EQ(source->capability(), (IdleCapability{IdleBackend::X11ScreenSaver, true, std::nullopt}));
}

}  // namespace
}  // namespace rure::platform::idle
