// The toggle shortcut as an X11 grab on the test's X display (xvfb-run): a real key press
// through xdotool toggles the panel; a grab another client holds is refused.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include <rerud/base/log.hpp>
#include <rure/app/surface/panel_window.hpp>
#include <rure/app/surface/shortcut/plugin.hpp>
#include <rure/app/surface/shortcut/portal.hpp>

#include "support/bus_peers.hpp"

namespace {

using namespace rure::app::surface::shortcut;
namespace ipc = rure::app::ipc;
namespace surface = rure::app::surface;
namespace peers = rerud::desktop::testing;
using Status = ipc::HotkeyStatus;

bool desktop_pump_until(const std::function<bool()>& done, int timeout_ms = 5000) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
    while (!done() && g_get_monotonic_time() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(2000);
    }
    return done();
}

class ShortcutDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: run under xvfb-run";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK cannot open the display";
        surface_ = surface::Surface::create(nullptr, nullptr);
        surface::SurfaceProfile profile;
        profile.session = ipc::SessionKind::x11;
        surface_->set_profile(profile);
    }
    void TearDown() override {
        if (surface_) plugin::unregister_toggle_shortcut(*surface_);
    }
    bool shown() const {
        return surface_->with_panel([](const surface::PanelMachine& m) { return m.shown(); });
    }
    static void press(const std::string& keys) {
        ASSERT_EQ(std::system(("xdotool key --clearmodifiers " + keys).c_str()), 0) << keys;
    }

    std::shared_ptr<surface::Surface> surface_;
};

TEST_F(ShortcutDesktop, TheGrabbedKeyTogglesThePanel) {
    const HotkeyOutcome outcome = apply_toggle_shortcut(*surface_, "super+ctrl+t");
    EXPECT_EQ(outcome.state.status, Status::active);
    EXPECT_EQ(outcome.state.accelerator, "super+ctrl+t");
    EXPECT_EQ(plugin::registered_accelerator(), "Ctrl+Super+T");
    EXPECT_EQ(surface_->hotkey_view().status, Status::active);

    ASSERT_FALSE(shown());
    press("ctrl+super+t");
    EXPECT_TRUE(desktop_pump_until([&] { return shown(); })) << "the press showed the panel";
    surface::panel::dispatch(*surface_, surface::panel_input::Focus{true});  // as the shown window takes it
    press("ctrl+super+t");
    EXPECT_TRUE(desktop_pump_until([&] { return !shown(); })) << "the second press hid it";

    // The same accelerator again leaves the grab alone.
    rerud::base::log::set_level("debug");
    {
        rerud::base::log::Capture capture;
        EXPECT_EQ(register_toggle_shortcut(*surface_, "Ctrl+Super+T").state.status, Status::active);
        const auto lines = capture.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "debug rure_app::surface::shortcut::plugin: toggle shortcut unchanged: Ctrl+Super+T"),
                  lines.end());
    }
    rerud::base::log::set_level("info");
    EXPECT_EQ(plugin::registered_accelerator(), "Ctrl+Super+T") << "the grab is still held";
    press("ctrl+super+t");
    EXPECT_TRUE(desktop_pump_until([&] { return shown(); })) << "the kept grab still shows the panel";
    surface::panel::dispatch(*surface_, surface::panel_input::Focus{true});
    press("ctrl+super+t");
    ASSERT_TRUE(desktop_pump_until([&] { return !shown(); }));

    // Switched off, or replaced by a text that is no shortcut: no grab is left, a press does nothing.
    const std::pair<const char*, Status> offs[] = {{"", Status::disabled}, {"Ctrl+Super", Status::rejected}};
    for (const auto& [next, status] : offs) {
        SCOPED_TRACE(next);
        ASSERT_EQ(register_toggle_shortcut(*surface_, "Ctrl+Super+T").state.status, Status::active);
        EXPECT_EQ(register_toggle_shortcut(*surface_, next).state.status, status);
        EXPECT_FALSE(plugin::registered_accelerator());
        press("ctrl+super+t");
        EXPECT_FALSE(desktop_pump_until([&] { return shown(); }, 300));
    }
}

TEST_F(ShortcutDesktop, AnotherSpellingOfTheRegisteredKeyTakesOverItsGrab) {
    // The key names differ, the X grab is the same: only the program itself holds it.
    struct Case {
        const char* registered;
        const char* next;
        const char* canonical;
        const char* press;
    };
    const Case cases[] = {
        {"Ctrl+Alt+Return", "ctrl+alt+enter", "Ctrl+Alt+enter", "ctrl+alt+Return"},
        {"Ctrl+Alt+Escape", "Ctrl+Alt+Esc", "Ctrl+Alt+Esc", "ctrl+alt+Escape"},
        {"Ctrl+Alt+space", "Ctrl+Alt+Space", "Ctrl+Alt+Space", "ctrl+alt+space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        ASSERT_EQ(register_toggle_shortcut(*surface_, c.registered).state.status, Status::active);
        const HotkeyOutcome next = apply_toggle_shortcut(*surface_, c.next);
        EXPECT_EQ(next.state.status, Status::active);
        EXPECT_EQ(surface_->hotkey_view().message, std::nullopt);
        EXPECT_EQ(plugin::registered_accelerator(), std::string(c.canonical));

        ASSERT_FALSE(shown());
        press(c.press);
        EXPECT_TRUE(desktop_pump_until([&] { return shown(); })) << "the press showed the panel";
        surface::panel::dispatch(*surface_, surface::panel_input::Focus{true});
        press(c.press);
        EXPECT_TRUE(desktop_pump_until([&] { return !shown(); })) << "the second press hid it";
        plugin::unregister_toggle_shortcut(*surface_);
    }
}

TEST_F(ShortcutDesktop, RefusedAndUnreachableKeys) {
    ASSERT_EQ(register_toggle_shortcut(*surface_, "Ctrl+Alt+F9").state.status, Status::active);

    // Another client holds Ctrl+Alt+Y and Ctrl+Alt+Home (with Lock and NumLock, as shortcut
    // daemons grab).
    peers::TempDir scratch;
    const auto ready = scratch.path() / "ready";
    auto holder = peers::Child::spawn(
        {"/usr/bin/python3", "-c",
         "import sys, time\n"
         "from Xlib import display, X, XK\n"
         "d = display.Display(); root = d.screen().root\n"
         "for name in ('y', 'Home'):\n"
         "    code = d.keysym_to_keycode(XK.string_to_keysym(name))\n"
         "    for extra in (0, X.LockMask, X.Mod2Mask, X.LockMask | X.Mod2Mask):\n"
         "        root.grab_key(code, X.ControlMask | X.Mod1Mask | extra, True, X.GrabModeAsync, X.GrabModeAsync)\n"
         "d.sync(); open(sys.argv[1], 'w').close()\n"
         "time.sleep(60)\n",
         ready.string()});
    ASSERT_TRUE(holder);
    // Python's start takes as long as the machine's load makes it: the wait ends with the grab
    // made or the holder gone, the limit only bounds a start that hangs.
    (void)peers::wait_until([&] { return std::filesystem::exists(ready) || !holder->running(); }, std::chrono::seconds(120));
    if (!std::filesystem::exists(ready)) GTEST_SKIP() << "python3-xlib could not hold the grab";

    const HotkeyOutcome taken = apply_toggle_shortcut(*surface_, "ctrl+alt+y");
    EXPECT_EQ(taken.state.status, Status::rejected);
    EXPECT_EQ(surface_->hotkey_view().message, "Already used by another application");
    EXPECT_FALSE(plugin::registered_accelerator()) << "the earlier grab is gone as well";
    EXPECT_EQ(plugin::probe_x_server("Ctrl+Alt+Y").kind, plugin::GrabProbe::Kind::Taken);
    // A key the probe has no name for is found taken by the grab itself.
    const HotkeyOutcome home = apply_toggle_shortcut(*surface_, "ctrl+alt+home");
    EXPECT_EQ(home.state.status, Status::rejected);
    EXPECT_EQ(surface_->hotkey_view().message, "Already used by another application");
    holder->terminate();
    EXPECT_TRUE(peers::wait_until([] { return plugin::probe_x_server("Ctrl+Alt+Y").kind == plugin::GrabProbe::Kind::Free; }));

    const HotkeyOutcome invalid = apply_toggle_shortcut(*surface_, "Ctrl+Alt");
    EXPECT_EQ(invalid.state.status, Status::rejected);
    EXPECT_EQ(surface_->hotkey_view().message, "Not a valid shortcut");

    // No X server behind DISPLAY.
    const std::string display = std::getenv("DISPLAY");
    ::setenv("DISPLAY", ":4711", 1);
    const plugin::GrabProbe lost = plugin::probe_x_server("Ctrl+Alt+Y");
    const HotkeyOutcome unreachable = register_toggle_shortcut(*surface_, "Ctrl+Alt+U");
    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(lost.kind, plugin::GrabProbe::Kind::Failed);
    EXPECT_EQ(lost.error, "no X server: connection failed");
    EXPECT_EQ(unreachable.state.status, Status::unavailable);
    EXPECT_EQ(unreachable.note, ShortcutNote::reason("settings.general.shortcut.reason.noServer"));
}

}  // namespace
