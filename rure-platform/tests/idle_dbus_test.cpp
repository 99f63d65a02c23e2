// The session-bus idle sources against python3-dbusmock services on a private session bus.
#include <gtest/gtest.h>

#include <thread>

#include <rerud/base/log.hpp>

#include "rure/platform/idle/dbus.hpp"
#include "rure/platform/idle/select.hpp"
#include "support/peers.hpp"

namespace rure::platform::idle {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::PrivateBus;

constexpr const char* kMock = "org.freedesktop.DBus.Mock";

class DbusIdle : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto bus = PrivateBus::start("DBUS_SESSION_BUS_ADDRESS", &why);
        if (!bus) GTEST_SKIP() << why;
        bus_.emplace(std::move(*bus));
        if (!testing::have_program("gdbus")) GTEST_SKIP() << "gdbus is not installed";
        if (testing::run_command("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-dbusmock is not installed";
    }

    // A dbusmock service whose method answers with `code` (Python, "ret = …").
    void serve(const std::string& name, const std::string& path, const std::string& method,
               const std::string& out_signature, const std::string& code) {
        std::string why;
        auto child = bus_->mock({"--session", name, path, name}, name, &why);
        ASSERT_TRUE(child) << why;
        mocks_.push_back(std::move(*child));
        set_method(name, path, method, out_signature, code);
    }
    void set_method(const std::string& name, const std::string& path, const std::string& method,
                    const std::string& out_signature, const std::string& code) {
        std::string out;
        ASSERT_EQ(bus_->gdbus_call(name, path, std::string(kMock) + ".AddMethod",
                                   "'' " + method + " '' " + out_signature + " \"" + code + "\"", &out),
                  0)
            << out;
    }

    testing::SavedEnvironment saved_env_;
    std::optional<PrivateBus> bus_;
    std::vector<Child> mocks_;
};

TEST_F(DbusIdle, MutterMillisecondsBecomeSeconds) {
    serve("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "GetIdletime", "t", "ret = 1234");
    std::vector<std::string> notes;
    auto source = DbusIdleSource::open(notes);
    ASSERT_TRUE(source) << (notes.empty() ? "" : notes.back());
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(source->kind(), DbusIdleKind::Mutter);
    EXPECT_DOUBLE_EQ(source->idle_seconds().value_or(-1), 1.234);
    EXPECT_EQ(source->capability(), (IdleCapability{IdleBackend::MutterIdleMonitor, true, std::nullopt}));
}

TEST_F(DbusIdle, ScreenSaverOnlyAtTheShortPathIsFoundThere) {
    serve("org.freedesktop.ScreenSaver", "/ScreenSaver", "GetSessionIdleTime", "u", "ret = 61500");
    std::vector<std::string> notes;
    auto source = DbusIdleSource::open(notes);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->kind(), DbusIdleKind::FreedesktopScreenSaver);
    EXPECT_EQ(source->path(), "/ScreenSaver");
    EXPECT_DOUBLE_EQ(source->idle_seconds().value_or(-1), 61.5);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("mutter: D-Bus: ")) << notes[0];
}

TEST_F(DbusIdle, ScreenSaverAtItsFullPathIsFoundThere) {
    serve("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "GetSessionIdleTime", "u", "ret = 2500");
    std::vector<std::string> notes;
    auto source = DbusIdleSource::open(notes);
    ASSERT_TRUE(source) << (notes.empty() ? "" : notes.back());
    EXPECT_EQ(source->path(), "/org/freedesktop/ScreenSaver");
    EXPECT_DOUBLE_EQ(source->idle_seconds().value_or(-1), 2.5);
    EXPECT_EQ(source->capability(), (IdleCapability{IdleBackend::FreedesktopScreenSaver, true, std::nullopt}));
}

TEST(DbusIdleProbe, AMoreTellingErrorWinsOverUnknownObject) {
    const auto unknown = PlatformError::dbus("GDBus.Error:org.freedesktop.DBus.Error.UnknownObject: No such object");
    const auto refused = PlatformError::dbus("GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: refused");
    const auto also_unknown = PlatformError::dbus("GDBus.Error:org.freedesktop.DBus.Error.UnknownObject: gone");
    EXPECT_EQ(most_telling_error({unknown, refused}), refused);
    EXPECT_EQ(most_telling_error({refused, unknown}), refused);
    EXPECT_EQ(most_telling_error({unknown, also_unknown}), unknown);
}

TEST_F(DbusIdle, AReplyOfAnotherTypeIsAFailure) {
    serve("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "GetIdletime", "s", "ret = 'soon'");
    std::vector<std::string> notes;
    EXPECT_FALSE(DbusIdleSource::open(notes));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes[0].starts_with("mutter: D-Bus: ")) << notes[0];
    EXPECT_NE(notes[0].find("returned type “(s)”, but expected “(t)”"), std::string::npos) << notes[0];
}

TEST_F(DbusIdle, AFailedReadTurnsUnavailableAndTheNextGoodOneBack) {
    serve("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "GetIdletime", "t", "ret = 5");
    std::vector<std::string> notes;
    auto source = DbusIdleSource::open(notes);
    ASSERT_TRUE(source);
    set_method("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "GetIdletime", "t",
               "raise dbus.exceptions.DBusException('no idle today', name='org.example.Broken')");
    rerud::base::log::Capture capture;
    EXPECT_EQ(source->idle_seconds(), std::nullopt);
    auto cap = source->capability();
    EXPECT_FALSE(cap.available);
    ASSERT_TRUE(cap.detail);
    EXPECT_NE(cap.detail->find("no idle today"), std::string::npos) << *cap.detail;
    const auto lines = capture.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("debug rure_platform::idle::dbus: idle query failed: D-Bus: "), std::string::npos);
    EXPECT_NE(lines[0].find("kind=Mutter"), std::string::npos);
    set_method("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "GetIdletime", "t", "ret = 7");
    EXPECT_DOUBLE_EQ(source->idle_seconds().value_or(-1), 0.007);
    EXPECT_EQ(source->capability(), (IdleCapability{IdleBackend::MutterIdleMonitor, true, std::nullopt}));
}

// The desktop's idle service restarting (its name changes owner): the source keeps asking the
// name, not the process that answered the probe, so the new owner's answers count.
TEST_F(DbusIdle, AServiceThatGoesAwayReadsNoneUntilItsNameHasAnOwnerAgain) {
    const std::string name = "org.gnome.Mutter.IdleMonitor";
    const std::string path = "/org/gnome/Mutter/IdleMonitor/Core";
    serve(name, path, "GetIdletime", "t", "ret = 1234");
    std::vector<std::string> notes;
    auto source = DbusIdleSource::open(notes);
    ASSERT_TRUE(source);
    mocks_.clear();
    ASSERT_TRUE(testing::wait_until([&] { return !source->idle_seconds(); }));
    const auto gone = source->capability();
    EXPECT_FALSE(gone.available);
    EXPECT_TRUE(gone.detail && gone.detail->starts_with("D-Bus: ")) << gone.detail.value_or("");
    serve(name, path, "GetIdletime", "t", "ret = 2500");
    EXPECT_DOUBLE_EQ(source->idle_seconds().value_or(-1), 2.5);
    EXPECT_EQ(source->capability(), (IdleCapability{IdleBackend::MutterIdleMonitor, true, std::nullopt}));
}

TEST_F(DbusIdle, AServiceThatNeverAnswersIsAFailedReadWithinAboutASecond) {
    serve("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "GetIdletime", "t", "ret = 5");
    std::vector<std::string> notes;
    auto source = DbusIdleSource::open(notes);
    ASSERT_TRUE(source);
    // The owner stops reading its socket: calls stay unanswered.
    mocks_.front().signal(SIGSTOP);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(source->idle_seconds(), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
    EXPECT_FALSE(source->capability().available);
    mocks_.front().signal(SIGCONT);
}

TEST_F(DbusIdle, WaylandSessionPrefersTheBusService) {
    serve("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "GetIdletime", "t", "ret = 1");
    const auto source = select_source(DisplaySession::Wayland);
    EXPECT_EQ(source->capability().backend, IdleBackend::MutterIdleMonitor);
}

// An X server without MIT-SCREEN-SAVER (some remote-desktop servers) still gets the desktop's
// idle time, from the bus; the X failure is not logged once a service answers.
TEST_F(DbusIdle, X11SessionWhoseServerLacksTheExtensionTakesTheBusService) {
    std::string why;
    auto x = testing::XServer::start({"-extension", "MIT-SCREEN-SAVER"}, &why);
    if (!x) GTEST_SKIP() << why;
    serve("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "GetIdletime", "t", "ret = 1500");
    rerud::base::log::Capture capture;
    const auto source = select_source(DisplaySession::X11);
    EXPECT_EQ(source->capability(), (IdleCapability{IdleBackend::MutterIdleMonitor, true, std::nullopt}));
    EXPECT_DOUBLE_EQ(source->idle_seconds().value_or(-1), 1.5);
    const auto lines = capture.lines();
    EXPECT_TRUE(testing::has_line(lines, "info rure_platform::idle: idle source backend=MutterIdleMonitor "
                                         "available=true detail=None"));
    EXPECT_FALSE(testing::has_line(lines, "x11: "));
}

TEST_F(DbusIdle, NoServiceGivesBothNotes) {
    std::vector<std::string> notes;
    EXPECT_FALSE(DbusIdleSource::open(notes));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes[0].starts_with("mutter: D-Bus: "));
    EXPECT_TRUE(notes[1].starts_with("org.freedesktop.ScreenSaver: D-Bus: "));
}

}  // namespace
}  // namespace rure::platform::idle
