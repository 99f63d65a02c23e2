// The X11 active-window watcher: how windows are classified and named, and live under Xvfb with
// openbox, python3-xlib windows and desktop-entry fixtures.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <rerud/base/log.hpp>

#include "rure/platform/foreground/x11.hpp"
#include "support/peers.hpp"

namespace rure::platform::foreground {
namespace {

using Type = WindowFacts::WindowType;

WindowFacts facts(std::optional<std::string> cls, std::optional<std::string> instance = {},
                  std::optional<std::string> exe = {}, std::optional<std::uint32_t> pid = {},
                  std::vector<Type> types = {}) {
    WindowFacts f;
    f.wm_class = std::move(cls);
    f.instance = std::move(instance);
    f.executable_path = std::move(exe);
    f.pid_known = pid.has_value();
    f.pid = pid.value_or(0);
    f.window_types = std::move(types);
    return f;
}

TEST(ClassifyWindow, TellsOwnShellAppsAndUnidentified) {
    const std::vector<std::string> ignored = {"rure"};
    struct Case {
        const char* name;
        WindowFacts facts;
        ForegroundObservation expected;
    } cases[] = {
        {"own pid wins over everything", facts("Firefox", "Navigator", {}, 4242), OwnApp{}},
        {"own name", facts("Rure", "rure"), OwnApp{}},
        {"dock type", facts("Firefox", {}, {}, {}, {Type::Other, Type::Dock}), ShellWindow{}},
        {"desktop type", facts({}, {}, {}, {}, {Type::Desktop}), ShellWindow{}},
        {"shell class", facts("Gnome-shell", "gnome-shell"), ShellWindow{}},
        {"shell instance", facts("Plasma", "plasmashell"), ShellWindow{}},
        {"class names the app", facts("Firefox", "Navigator"), ObservedApp{"x11:firefox", "Firefox"}},
        {"a normal window type", facts("Firefox", {}, {}, {}, {Type::Other}), ObservedApp{"x11:firefox", "Firefox"}},
        {"instance without class, tidied", facts({}, "quill"), ObservedApp{"x11:quill", "Quill"}},
        {"executable when no WM_CLASS", facts({}, {}, "/usr/bin/foo", 77), ObservedApp{"x11:foo", "Foo"}},
        {"nothing to name it by", facts({}, {}, {}, {}), UnidentifiedWindow{}},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_window(c.facts, 4242, ignored, nullptr), c.expected) << c.name;

    testing::TempDir dir;
    testing::write_file(dir / "apps/firefox-esr.desktop",
                        "[Desktop Entry]\nName=Firefox ESR\nStartupWMClass=firefox\n");
    const auto index = DesktopEntryIndex::build({dir / "apps"}, {});
    EXPECT_EQ(classify_window(facts("Firefox", "Navigator"), 1, ignored, &index),
              (ForegroundObservation{ObservedApp{"x11:firefox", "Firefox ESR"}}));
}

TEST(PrettifyAppName, CapitalisesOnlyAllLowerNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"quill", "Quill"}, {"GIMP", "GIMP"}, {"libreOffice", "libreOffice"}, {"ßtudio", "SStudio"},
        {"  éclair ", "Éclair"}, {"", ""}, {"   ", ""}, {"émile", "Émile"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(prettify_app_name(in), out) << in;
}

TEST(ReadExecutable, FollowsTheProcessLink) {
    const auto exe = read_executable(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->ends_with("rure-platform-tests")) << *exe;
    EXPECT_EQ(executable_file_name(exe), "rure-platform-tests");
    EXPECT_EQ(read_executable(0), std::nullopt);

    // A program whose file was replaced while it runs (an update) keeps its name.
    testing::TempDir dir;
    const auto copy = dir / "quill";
    std::filesystem::copy_file("/bin/sleep", copy);
    testing::Child child({copy.string(), "30"});
    ASSERT_GT(child.pid(), 0);
    const auto pid = static_cast<std::uint32_t>(child.pid());
    ASSERT_TRUE(testing::wait_until([&] { return read_executable(pid) == copy.string(); }));
    std::filesystem::remove(copy);
    EXPECT_EQ(read_executable(pid), copy.string());
}

// Xvfb with openbox, desktop entries in a private data folder, python3-xlib windows.
class LiveForeground : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto x = testing::XServer::start_desktop(&why);
        if (!x) GTEST_SKIP() << why;
        x_.emplace(std::move(*x));
        // An X11 session, whatever the runner's session or an earlier test left.
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("XDG_SESSION_TYPE");
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir_ / "none").c_str(), 1);
        ::setenv("HOME", dir_.path().c_str(), 1);
        ::setenv("LANG", "de_DE.UTF-8", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        testing::write_file(dir_ / "data/applications/org.example.Quill.desktop",
                            "[Desktop Entry]\nType=Application\nName=Quill\nName[de]=Federkiel\n"
                            "StartupWMClass=quill\nExec=quill %F\n");
    }

    testing::SavedEnvironment saved_env_;
    testing::TempDir dir_;
    std::optional<testing::XServer> x_;
};

TEST_F(LiveForeground, FollowsTheActiveWindowWithLocalizedNames) {
    auto options = ForegroundOptions::current_process();
    ASSERT_EQ(options.session, DisplaySession::X11);
    auto tracker = start(options);
    EXPECT_EQ(tracker.status(), ForegroundStatus::active_with(ForegroundBackend::X11ActiveWindow));

    x_->open_window({"--instance", "quill", "--class", "Quill", "--pid", "1", "--title", "Entwurf"});
    ASSERT_TRUE(testing::wait_until([&] { return tracker.current().has_value(); }));
    EXPECT_EQ(tracker.current()->platform_key, "x11:quill");
    EXPECT_EQ(tracker.current()->display_name, "Federkiel");

    x_->open_window({"--instance", "gnome-shell", "--class", "Gnome-shell"});
    // The shell is not an app: the current app stays, and is no longer seen in front.
    ASSERT_TRUE(testing::wait_until([&] { return tracker.current()->at < options.clock->now(); }));
    EXPECT_EQ(tracker.current()->platform_key, "x11:quill");
    EXPECT_FALSE(tracker.is_unidentified());

    x_->open_window({"--instance", "editor", "--class", "Editor", "--pid", std::to_string(::getpid())});
    x_->open_window({"--no-class"});
    ASSERT_TRUE(testing::wait_until([&] { return tracker.is_unidentified(); }));
    EXPECT_EQ(tracker.current()->platform_key, "x11:quill");

    // WM_CLASS holds the instance first and the class second; the class names the app.
    x_->open_window({"--instance", "navigator", "--class", "Firefox", "--pid", "1"});
    ASSERT_TRUE(testing::wait_until([&] { return tracker.current()->platform_key != "x11:quill"; }));
    EXPECT_EQ(tracker.current()->platform_key, "x11:firefox");
    EXPECT_EQ(tracker.current()->display_name, "Firefox");

    tracker.stop();
    EXPECT_EQ(tracker.status(), ForegroundStatus::unavailable(UnavailableReason::Stopped));
    tracker.stop();
    EXPECT_EQ(tracker.status(), ForegroundStatus::unavailable(UnavailableReason::Stopped));
}

TEST_F(LiveForeground, LosingTheServerEndsTheWatcherWithOneWarning) {
    auto tracker = start(ForegroundOptions::current_process());
    ASSERT_TRUE(tracker.status().active);
    rerud::base::log::Capture capture;
    x_->process().terminate();
    ASSERT_TRUE(testing::wait_until([&] { return tracker.status().reason == UnavailableReason::BackendFailed; }));
    int warnings = 0;
    for (const auto& l : capture.lines())
        warnings += l.starts_with(
            "warning rure_platform::foreground::x11: X11 foreground tracker lost its connection: ");
    EXPECT_EQ(warnings, 1);
    tracker.stop();  // returns promptly after the thread ended on its own
    EXPECT_EQ(tracker.status(), ForegroundStatus::unavailable(UnavailableReason::Stopped));
}

TEST_F(LiveForeground, DroppingTheLastHandleStopsTheWatcher) {
    std::weak_ptr<TrackerShared> weak;
    {
        auto tracker = start(ForegroundOptions::current_process());
        weak = tracker.weak();
        ASSERT_TRUE(tracker.status().active);
    }
    // The watcher may be handling an event with the state in hand as the handle goes; it lets go
    // when that ends.
    EXPECT_TRUE(testing::wait_until([&] { return weak.expired(); }));
    // The watcher ended with it: new activity reaches nobody and nothing crashes.
    EXPECT_FALSE(x_->open_window({"--instance", "quill", "--class", "Quill"}).empty());
}

// Sets _NET_ACTIVE_WINDOW or _NET_SUPPORTED on the root window as a window manager would.
void set_root_property(const std::vector<std::string>& args) {
    std::string command = std::string("/usr/bin/python3 ") + RURE_TEST_SOURCE_DIR + "/tests/peers/root_property.py";
    for (const auto& a : args) command += " " + a;
    ASSERT_EQ(testing::run_command(command), 0) << command;
}

// An Xvfb without a window manager, and foreground options for an X11 session on it.
struct BareX11 {
    std::optional<testing::XServer> server;
    ForegroundOptions options;
    std::string why;
};

BareX11 bare_x11() {
    BareX11 bare;
    bare.server = testing::XServer::start({}, &bare.why);
    bare.options = ForegroundOptions::current_process();
    bare.options.session = DisplaySession::X11;
    return bare;
}

// No window manager: the root window's announcements are set by hand.
TEST(ForegroundX11Announcements, NoActiveWindowAndSupportFollowTheRootWindow) {
    testing::SavedEnvironment saved_env;
    auto bare = bare_x11();
    if (!bare.server) GTEST_SKIP() << bare.why;
    const auto unsupported = ForegroundStatus::unavailable(
        UnavailableReason::NoActiveWindowSupport, "window manager does not publish _NET_ACTIVE_WINDOW (_NET_SUPPORTED)");
    const auto active = ForegroundStatus::active_with(ForegroundBackend::X11ActiveWindow);

    auto probe = ActiveWindowProbe::open(1, {});
    ASSERT_TRUE(probe) << probe.error().text();
    EXPECT_EQ((*probe)->look(), ForegroundObservation{NoActiveWindow{}}) << "no _NET_ACTIVE_WINDOW at all";
    const struct {
        const char* value;
        ForegroundObservation seen;
    } cases[] = {
        // A window that is gone has no facts: something is in front, but nothing names it.
        {"0x3fffff", UnidentifiedWindow{}},
        {"0", NoActiveWindow{}},
    };
    for (const auto& c : cases) {
        set_root_property({"active", c.value});
        EXPECT_EQ((*probe)->look(), c.seen) << "_NET_ACTIVE_WINDOW " << c.value;
    }

    set_root_property({"supported"});
    auto tracker = start(bare.options);
    EXPECT_EQ(tracker.status(), unsupported);
    set_root_property({"supported", "_NET_WM_PID", "_NET_ACTIVE_WINDOW"});
    EXPECT_TRUE(testing::wait_until([&] { return tracker.status() == active; })) << tracker.status().text();
    set_root_property({"supported", "_NET_WM_PID"});
    EXPECT_TRUE(testing::wait_until([&] { return tracker.status() == unsupported; })) << tracker.status().text();
    // A change of the active window itself shows that it is published after all.
    set_root_property({"active", "0"});
    EXPECT_TRUE(testing::wait_until([&] { return tracker.status() == active; })) << tracker.status().text();
    EXPECT_FALSE(tracker.is_unidentified()) << "no window in front is not an unnamed one";
    tracker.stop();
}

TEST(ForegroundStartX11, NoServerIsBackendFailed) {
    testing::SavedEnvironment saved_env;
    ::setenv("DISPLAY", ":4712", 1);
    auto options = ForegroundOptions::current_process();
    options.session = DisplaySession::X11;
    auto tracker = start(options);
    const auto status = tracker.status();
    EXPECT_EQ(status.reason, UnavailableReason::BackendFailed);
    ASSERT_TRUE(status.detail);
    EXPECT_TRUE(status.detail->starts_with("no display session available: cannot open display \":4712\"")) << *status.detail;
}

TEST(ForegroundStartX11, AStalledServerFailsTheStartAfterItsWait) {
    testing::SavedEnvironment saved_env;
    auto bare = bare_x11();
    if (!bare.server) GTEST_SKIP() << bare.why;
    bare.server->process().signal(SIGSTOP);
    const auto began = std::chrono::steady_clock::now();
    auto tracker = start(bare.options);
    const auto waited = std::chrono::steady_clock::now() - began;
    bare.server->process().signal(SIGCONT);
    const auto status = tracker.status();
    EXPECT_EQ(status.reason, UnavailableReason::BackendFailed);
    ASSERT_TRUE(status.detail);
    EXPECT_NE(status.detail->find("no answer from the X server within 5s"), std::string::npos) << *status.detail;
    // It gives up: the start does not hang on a server that stands still.
    EXPECT_LT(waited, std::chrono::seconds(15));
}

}  // namespace
}  // namespace rure::platform::foreground
