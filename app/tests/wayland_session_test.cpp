// The real program on a Wayland session of its own: a headless compositor (sway with the layer
// shell, weston without) in a private runtime folder, GDK's Wayland backend chosen with
// RERUD_NATIVE_WAYLAND, no X display, and its own session bus. What the program asks of the
// compositor is read back from the client library's WAYLAND_DEBUG trace in its output.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/compositor.hpp"
#include "support/rure_process.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace desktop = rure::app::surface::testing;
using namespace std::chrono_literals;
using rure::app::testing::Launch;
using rerud::support::testing::TempDir;
using rure::app::testing::RureProcess;
using rure::app::testing::run_read;

class WaylandSession : public ::testing::Test {
protected:
    // Starts `compositor` ("sway" or "weston") headless, skipping when it is not installed.
    void start_compositor(const std::string& compositor) {
        if (const auto why = desktop::HeadlessCompositor::missing(compositor)) GTEST_SKIP() << *why;
        if (const auto failed = compositor_.start(compositor, dir_.path() / "runtime")) FAIL() << *failed;
    }
    // The program's environment on that compositor, its files in the test's folder.
    std::map<std::string, std::string> env() const {
        return {{"RURE_DATA_DIR", data().string()},
                {"RURE_CONFIG_DIR", (dir_.path() / "config").string()},
                {"RERUD_CONTAINER_DIR", (dir_.path() / "rerud").string()},
                {"RURE_SECRET_STORE", "memory"},
                {"RURE_LOG", "debug"},
                {"NO_COLOR", "1"},
                {"XDG_RUNTIME_DIR", compositor_.runtime().string()},
                {"WAYLAND_DISPLAY", compositor_.socket()},
                {"RERUD_NATIVE_WAYLAND", "1"},
                {"WAYLAND_DEBUG", "client"}};
    }
    // The settings and runtime state of a user who finished the onboarding and shows the mini
    // timer; what the files leave out takes its default.
    void mini_timer_on() const {
        fs::create_directories(dir_.path() / "config");
        fs::create_directories(data());
        std::ofstream(dir_.path() / "config" / "settings.json") << R"({"miniTimer": {"enabled": true}})";
        std::ofstream(data() / "state.json") << R"({"hasCompletedOnboarding": true})";
    }
    static Launch launch(std::vector<std::string> args = {}) { return Launch{std::move(args), {"DISPLAY", "GDK_BACKEND"}}; }
    fs::path data() const { return dir_.path() / "data"; }
    std::string sqlite(const std::string& sql) const {
        return desktop::run_command("sqlite3 " + desktop::shell_quote((data() / "rure.sqlite").string()) + " " +
                                    desktop::shell_quote(sql));
    }

    TempDir dir_{"rure-run-test"};
    desktop::HeadlessCompositor compositor_;
};

// The first match of `pattern` in `text`, with its groups; empty when there is none.
std::smatch first(const std::string& text, const std::string& pattern) {
    std::smatch found;
    std::regex_search(text, found, std::regex(pattern));
    return found;
}

TEST_F(WaylandSession, UnderSwayTheMiniTimerIsALayerSurfaceInItsCornerAndALaterStartsTokenRaisesThePanel) {
    start_compositor("sway");
    if (IsSkipped() || HasFatalFailure()) return;
    mini_timer_on();
    RureProcess rure(dir_.path() / "out.txt", env(), {}, launch({"--hidden"}));
    ASSERT_TRUE(rure.wait_for_output("mini timer shown (LayerShell)")) << rure.output();
    std::string out = rure.output();
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(info  gtk-layer-shell \d+\.\d+ available)"))) << out;
    EXPECT_NE(out.find("surface profile: session=Wayland wayland_compositor=true"), std::string::npos) << out;
    EXPECT_NE(out.find("foreground tracker: Unavailable { reason: Wayland"), std::string::npos) << out;

    // The bar sits in the default corner, 8 px from the bottom and the right edge (anchors:
    // bottom 2 + right 8), above the windows, and takes no keyboard.
    const auto layer = first(out, R"re(-> zwlr_layer_shell_v1@\d+\.get_layer_surface\(new id zwlr_layer_surface_v1@(\d+), wl_surface@\d+, nil, 2, "rure-mini-timer"\))re");
    ASSERT_FALSE(layer.empty()) << out;
    const std::string surface = "zwlr_layer_surface_v1@" + layer[1].str();
    EXPECT_NE(out.find(surface + ".set_anchor(10)"), std::string::npos) << out;
    EXPECT_NE(out.find(surface + ".set_margin(0, 8, 8, 0)"), std::string::npos) << out;
    EXPECT_NE(out.find(surface + ".set_keyboard_interactivity(0)"), std::string::npos) << out;
    EXPECT_EQ(out.find("mini timer: gtk-layer-shell init failed"), std::string::npos) << out;

    // A start from a launcher hands its activation token over: the panel is shown with it, as a
    // toplevel of its own width, and the bar it covers is hidden.
    const fs::path later = dir_.path() / "later.txt";
    auto with_token = env();
    with_token["XDG_ACTIVATION_TOKEN"] = "launcher-token-1";
    EXPECT_EQ(rure.later_start(with_token, {}, later), 0) << run_read(later);
    ASSERT_TRUE(rure.wait_for_output("mini timer hidden (LayerShell)")) << rure.output();
    ASSERT_TRUE(rure.wait_for_output(".activate(\"launcher-token-1\"")) << rure.output();
    out = rure.output();
    EXPECT_NE(out.find("activation token applied (xdg-activation)"), std::string::npos) << out;
    const auto activated = first(out, R"re(-> xdg_activation_v1@\d+\.activate\("launcher-token-1", wl_surface@(\d+)\))re");
    ASSERT_FALSE(activated.empty()) << out;
    const auto toplevel = first(out, "-> xdg_wm_base@\\d+\\.get_xdg_surface\\(new id xdg_surface@(\\d+), wl_surface@" +
                                         activated[1].str() + "\\)");
    ASSERT_FALSE(toplevel.empty()) << "the activated surface is no window: " << out;
    const std::string xdg_surface = "xdg_surface@" + toplevel[1].str();
    EXPECT_NE(out.find(xdg_surface + ".get_toplevel("), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(xdg_surface + R"(\.set_window_geometry\(0, 0, 380, \d+\))"))) << out;

    // The signal goes to the program alone: sent to the whole group it also ends the session bus's
    // runner, whose exit can come before the program has written its last lines.
    const pid_t program = rure.program_pid();
    ASSERT_GT(program, 0) << "no rure process under the session bus runner";
    ASSERT_EQ(kill(program, SIGTERM), 0);
    EXPECT_EQ(rure.wait_exit(), 0) << rure.output();
    EXPECT_NE(rure.output().find("shutdown: SIGTERM received — quitting"), std::string::npos) << rure.output();
}

TEST_F(WaylandSession, UnderWestonWithoutALayerShellNoMiniTimerIsMadeAndThePanelIsShownAsAWindow) {
    start_compositor("weston");
    if (IsSkipped() || HasFatalFailure()) return;
    mini_timer_on();
    RureProcess rure(dir_.path() / "out.txt", env(), {}, launch());
    ASSERT_TRUE(rure.wait_for_output("window panel: page loaded")) << rure.output();
    ASSERT_TRUE(rure.wait_for_output(".get_toplevel(")) << rure.output();
    const std::string out = rure.output();
    EXPECT_NE(out.find("surface profile: session=Wayland wayland_compositor=true"), std::string::npos) << out;
    EXPECT_NE(out.find("panel behaviour: Window"), std::string::npos) << out;
    EXPECT_NE(out.find("Show { open_id: 1, reason: Relaunch }"), std::string::npos) << out;
    EXPECT_EQ(out.find("gtk-layer-shell"), std::string::npos) << out;
    EXPECT_EQ(out.find("mini timer window created"), std::string::npos) << out;
    EXPECT_EQ(out.find("zwlr_layer_shell_v1"), std::string::npos) << out;
    rure.stop();
}

// A compositor that goes away (the user left sway, or it crashed) ends the program with it,
// rather than leaving it running without windows or spinning on the dead connection; the
// store keeps every write, the running timers with it, and the next session starts afresh on
// the same data.
TEST_F(WaylandSession, TheEndOfTheCompositorEndsTheProgramWithItsStoreWholeForTheNextSession) {
    start_compositor("sway");
    if (IsSkipped() || HasFatalFailure()) return;
    auto demo = env();
    demo["RURE_DEMO"] = "1";
    demo.erase("WAYLAND_DEBUG");
    {
        RureProcess rure(dir_.path() / "first.txt", demo, {}, launch());
        ASSERT_TRUE(rure.wait_for_output("window panel: page loaded")) << rure.output();
        ASSERT_TRUE(rure.wait_for_output("auto backup written: ")) << rure.output();
        compositor_.stop();
        EXPECT_NE(rure.wait_exit(), -1) << "the program outlived its compositor:\n" << rure.output();
        EXPECT_EQ(rure.output().find("runtime error:"), std::string::npos) << rure.output();
        EXPECT_EQ(rure.output().find("AddressSanitizer"), std::string::npos) << rure.output();
    }
    EXPECT_EQ(sqlite("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM time_entry WHERE is_running = 1"), "3\n");

    start_compositor("sway");
    if (HasFatalFailure()) return;
    demo["WAYLAND_DISPLAY"] = compositor_.socket();
    RureProcess again(dir_.path() / "again.txt", demo, {}, launch());
    ASSERT_TRUE(again.wait_for_output("window panel: page loaded")) << again.output();
    const std::string out = again.output();
    EXPECT_EQ(out.find("another Rure instance"), std::string::npos) << out;
    const auto scan = first(out, R"(running timers at start: (\d+) healthy, (\d+) orphaned)");
    ASSERT_FALSE(scan.empty()) << out;
    EXPECT_EQ(std::stoi(scan[1]) + std::stoi(scan[2]), 3) << out;
    again.stop();
}

}  // namespace
