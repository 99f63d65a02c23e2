// The mini timer on a Wayland session: headless sway, whose wlr layer shell makes the window a
// layer surface through the real gtk-layer-shell (read back from the client's WAYLAND_DEBUG
// trace), and headless weston, which has no layer shell. Each compositor runs in a private
// XDG_RUNTIME_DIR; this process is its only client.
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/app/surface/events.hpp>
#include <rure/app/surface/mini/layer.hpp>
#include <rure/app/surface/profile.hpp>

#include "support/compositor.hpp"
#include "support/mini_harness.hpp"
#include "support/peers.hpp"

namespace rure::app::surface::mini {
namespace {
namespace mini_wayland_tests {

namespace t = surface::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One compositor and one client process per test.
class MiniWayland : public ::testing::Test {
protected:
    // Starts `compositor` headless ("sway" or "weston") and makes this process its client on
    // GDK's Wayland backend; with `trace` every request and event goes into the trace file.
    void start(const std::string& compositor, bool trace) {
        if (const auto why = t::HeadlessCompositor::missing(compositor)) GTEST_SKIP() << *why;
        if (const auto why = t::display_already_open()) GTEST_SKIP() << *why;
        runtime_ = fs::temp_directory_path() / ("rure-mini-compositor-" + std::to_string(::getpid()));
        if (const auto failed = compositor_.start(compositor, runtime_)) FAIL() << *failed;
        const std::string socket = compositor_.socket();

        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
        setenv("GDK_BACKEND", "wayland", 1);
        unsetenv("DISPLAY");
        unsetenv("GDK_SCALE");
        if (trace) {
            // The client library writes its trace to standard error from the connection on.
            setenv("WAYLAND_DEBUG", "client", 1);
            trace_path_ = runtime_ / "client.trace";
            saved_stderr_ = ::dup(STDERR_FILENO);
            const int file = ::open(trace_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(file, STDERR_FILENO);
            ::close(file);
        }
    }

    // The profile as the program's set-up completes it from the open display.
    void open(std::optional<core::settings::MiniPlacement> saved) {
        harness_ = std::make_unique<testing::MiniHarness>("wayland");
        const auto failed = harness_->open(saved);
        ASSERT_FALSE(failed) << *failed;
        SurfaceProfile profile;
        profile::gdk_facts(profile, [] { return layer::log_availability(); });
        harness_->surface->set_profile(profile);
    }

    // Shows the bar at 200 × 40 and waits until the compositor has configured the surface and
    // the client has answered; `area` is the geometry of the first output.
    void show_bar(GdkRectangle& area) {
        ASSERT_TRUE(layer::table()) << "libgtk-layer-shell.so.0 did not load";
        ASSERT_NE(harness_->show(200, 40), nullptr) << "the mini timer was not shown";
        harness_->pump([] { return false; }, 300ms);
        GdkMonitor* output = gdk_display_get_monitor(gdk_display_get_default(), 0);
        ASSERT_NE(output, nullptr);
        gdk_monitor_get_geometry(output, &area);
    }

    // The trace so far; standard error goes back to the test's own.
    std::string trace() {
        if (saved_stderr_ >= 0) {
            if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
            ::dup2(saved_stderr_, STDERR_FILENO);
            ::close(saved_stderr_);
            saved_stderr_ = -1;
        }
        return read_file(trace_path_);
    }

    void TearDown() override {
        if (saved_stderr_ >= 0) trace();
        harness_.reset();
        compositor_.stop();
    }

    fs::path runtime_;
    fs::path trace_path_;
    int saved_stderr_ = -1;
    t::HeadlessCompositor compositor_;
    std::unique_ptr<testing::MiniHarness> harness_;
};

// The request `name` on the layer surface object with `id`, as the trace shows its arguments.
std::vector<std::string> layer_requests(const std::string& trace, const std::string& id, const std::string& name) {
    std::vector<std::string> found;
    const std::regex line("-> zwlr_layer_surface_v1@" + id + "\\." + name + "\\(([^)]*)\\)");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), line); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

TEST_F(MiniWayland, UnderSwayTheMiniTimerIsALayerSurfaceInTheRememberedCorner) {
    start("sway", true);
    if (IsSkipped() || HasFatalFailure()) return;
    rerud::base::log::Capture capture;
    open(core::settings::MiniPlacement{MiniCorner::bottomRight, 12.5, 40.2, std::nullopt, false});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(layer::table()) << "libgtk-layer-shell.so.0 did not load";
    const auto lines = capture.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return std::regex_match(l, std::regex(R"(info rure_app::surface::mini: gtk-layer-shell \d+\.\d+ available)"));
    }));
    const auto shell = harness_->mini->availability();
    EXPECT_EQ(shell.availability, ipc::MiniAvailability::available);
    EXPECT_EQ(shell.backend, ipc::MiniBackend::layerShell);

    ASSERT_NE(harness_->show(200, 40), nullptr) << "the mini timer was not shown";
    // Until the compositor has configured the surface and the client has answered.
    harness_->pump([] { return false; }, 300ms);
    const std::string text = trace();

    std::smatch made;
    ASSERT_TRUE(std::regex_search(text, made,
                                  std::regex(R"re(-> zwlr_layer_shell_v1@\d+\.get_layer_surface\(new id zwlr_layer_surface_v1@(\d+), wl_surface@\d+, [^,]+, (\d+), "([^"]*)"\))re")))
        << "no layer surface in the trace";
    const std::string id = made[1];
    EXPECT_EQ(made[2], "2") << "the top layer";
    EXPECT_EQ(made[3], "rure-mini-timer");
    // Anchors: top 1, bottom 2, left 4, right 8; margins top, right, bottom, left.
    EXPECT_EQ(layer_requests(text, id, "set_anchor"), std::vector<std::string>{"10"});
    EXPECT_EQ(layer_requests(text, id, "set_margin"), std::vector<std::string>{"0, 13, 40, 0"});
    EXPECT_EQ(layer_requests(text, id, "set_exclusive_zone"), std::vector<std::string>{"0"}) << "reserves no space";
    EXPECT_EQ(layer_requests(text, id, "set_keyboard_interactivity"), std::vector<std::string>{"0"});
    EXPECT_NE(text.find("zwlr_layer_surface_v1@" + id + ".configure("), std::string::npos)
        << "the compositor configured the surface";
    EXPECT_EQ(text.find("xdg_toplevel"), std::string::npos) << "the mini timer is no normal window";
}

TEST_F(MiniWayland, UnderSwayACornerSavedOnAMonitorSinceUnpluggedStaysOnTheMonitorThatShowsItAndDragsFromThere) {
    start("sway", true);
    if (IsSkipped() || HasFatalFailure()) return;
    // Dragged far from the corner on a large monitor that is no longer connected.
    open(core::settings::MiniPlacement{MiniCorner::bottomRight, 3000, 2000, std::string("Big Maker 8K"), false});
    if (HasFatalFailure()) return;
    GdkRectangle area{};
    show_bar(area);
    if (HasFatalFailure()) return;
    const std::string text = trace();

    std::smatch made;
    ASSERT_TRUE(std::regex_search(text, made, std::regex(R"(new id zwlr_layer_surface_v1@(\d+))"))) << "no layer surface";
    // The distances from the corner reach as far as the output lets the 200 × 40 bar go, no further.
    EXPECT_EQ(layer_requests(text, made[1], "set_anchor"), std::vector<std::string>{"10"});
    EXPECT_EQ(layer_requests(text, made[1], "set_margin"),
              std::vector<std::string>{"0, " + std::to_string(area.width - 200) + ", " + std::to_string(area.height - 40) + ", 0"})
        << "output " << area.width << " × " << area.height;

    // A drag moves the bar from where it is shown, not from the distances the smaller output
    // cannot give: 300 px to the right and down from the top left saves that spot.
    MiniTimer& mini = *harness_->mini;
    mini.on_pointer(ipc::MiniPointerPhase::down, 10, 10);
    mini.on_pointer(ipc::MiniPointerPhase::dragStart, 0, 0);
    mini.on_pointer(ipc::MiniPointerPhase::dragMove, 300, 300);
    mini.on_pointer(ipc::MiniPointerPhase::dragEnd, 0, 0);
    const auto placement = harness_->state->runtime().mini_timer.placement;
    ASSERT_TRUE(placement);
    EXPECT_EQ(std::tuple(placement->corner, placement->dx, placement->dy), std::tuple(MiniCorner::topLeft, 300.0, 300.0))
        << "output " << area.width << " × " << area.height;
}

// The page's list unfolds away from the edge the surface is anchored to, and the page hears of
// each turn: downwards once a drag has taken it from the bottom to the top, upwards again after
// a reset to the default corner.
TEST_F(MiniWayland, UnderSwayTheListUnfoldsAwayFromTheEdgeTheSurfaceWasDraggedTo) {
    start("sway", false);
    if (IsSkipped() || HasFatalFailure()) return;
    open(core::settings::MiniPlacement{MiniCorner::bottomRight, 8, 8, std::nullopt, false});
    if (HasFatalFailure()) return;
    GdkRectangle area{};
    show_bar(area);
    if (HasFatalFailure()) return;
    MiniTimer& mini = *harness_->mini;
    const auto sent_down = [&] {
        return mini.with_state([](MiniState& s) { return s.last_state && s.last_state->opens_down; });
    };
    EXPECT_FALSE(sent_down()) << "at the bottom right";

    mini.on_pointer(ipc::MiniPointerPhase::down, 10, 10);
    mini.on_pointer(ipc::MiniPointerPhase::dragStart, 0, 0);
    mini.on_pointer(ipc::MiniPointerPhase::dragMove, 0, -(area.height - 100));
    mini.on_pointer(ipc::MiniPointerPhase::dragEnd, 0, 0);
    const auto placement = harness_->state->runtime().mini_timer.placement;
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->corner, MiniCorner::topRight) << "output " << area.width << " × " << area.height;
    EXPECT_TRUE(sent_down()) << "dragged to the top right";

    mini.reset_position();
    EXPECT_FALSE(sent_down()) << "reset to the bottom right";
}

// The compositor closes a layer surface when the output that shows it goes away (a monitor
// unplugged, a laptop taken from its dock): the layer-shell library then asks the window to
// close, as the window manager does for a floating bar the user closes. That close is no
// user's: the mini timer stays switched on and is made again for the outputs left. (A headless
// sway 1.7 cannot unplug its outputs; the test makes the library's own close request.)
TEST_F(MiniWayland, UnderSwayALayerSurfaceTheCompositorClosedIsMadeAgainWithTheMiniTimerLeftOn) {
    start("sway", false);
    if (IsSkipped() || HasFatalFailure()) return;
    open(std::nullopt);
    if (HasFatalFailure()) return;
    int settings_written = 0;
    MiniHost host;
    host.apply_settings = [&](core::settings::MiniTimerSettings) -> rerud::base::expected<void, std::string> {
        ++settings_written;
        return {};
    };
    harness_->mini = std::make_shared<MiniTimer>(*harness_->app, std::move(host));
    harness_->mini->ready_fallback = 30s;
    SurfacePeers peers = harness_->surface->peers();
    peers.mini.toggle_setting = [mini = harness_->mini] { mini->toggle_setting(); };
    peers.mini.close_requested = [mini = harness_->mini] { mini->close_requested(); };
    harness_->surface->set_peers(std::move(peers));
    harness_->app->on_window_event([surface = harness_->surface](webview::Window& window, webview::WindowEvent& event) {
        on_window_event(*surface, window, event);
    });
    GdkRectangle area{};
    show_bar(area);
    if (HasFatalFailure()) return;
    // Shown for longer than a surface the compositor would close at once.
    harness_->pump([] { return false; }, 1100ms);
    MiniTimer& mini = *harness_->mini;
    const auto generation = mini.with_state([](MiniState& s) { return s.generation; });

    rerud::base::log::Capture capture;
    const auto made_again = [&] {
        const auto lines = capture.lines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("mini timer window created (LayerShell)") != std::string::npos;
        });
    };
    gtk_window_close(GTK_WINDOW(harness_->app->window(kWindowLabel)->gtk_window()));
    ASSERT_TRUE(harness_->pump(made_again)) << "the window was not made again";
    EXPECT_EQ(settings_written, 0) << "the mini timer was switched off";
    EXPECT_GT(mini.with_state([](MiniState& s) { return s.generation; }), generation);
    EXPECT_NE(harness_->app->window(kWindowLabel), nullptr);
}

TEST_F(MiniWayland, UnderWestonWithoutALayerShellTheMiniTimerIsReportedUnavailable) {
    start("weston", false);
    if (IsSkipped() || HasFatalFailure()) return;
    rerud::base::log::Capture capture;
    open(std::nullopt);
    if (HasFatalFailure()) return;
    const auto lines = capture.lines();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("gtk-layer-shell") != std::string::npos; }));
    EXPECT_EQ(harness_->surface->profile().session, ipc::SessionKind::wayland);
    EXPECT_FALSE(harness_->surface->profile().layer_shell);
    const auto shell = harness_->mini->availability();
    EXPECT_EQ(shell.availability, ipc::MiniAvailability::needsLayerShell);
    EXPECT_EQ(shell.backend, ipc::MiniBackend::none);
    EXPECT_FALSE(shell.visible);

    harness_->mini->ensure_window();
    EXPECT_FALSE(harness_->pump([&] { return harness_->app->window(kWindowLabel) != nullptr; }, 500ms))
        << "no window is made without the layer shell";
}

}  // namespace mini_wayland_tests
}  // namespace
}  // namespace rure::app::surface::mini
