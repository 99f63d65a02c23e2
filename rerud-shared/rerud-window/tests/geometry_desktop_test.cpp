// The main window's sizes on a managed desktop: a private X server with openbox and a dock
// that reserves a strip at the bottom, so the window has decorations and the work area is
// smaller than the screen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include <rerud/window/geometry.hpp>

#include "support/gtk_ready.hpp"

namespace rerud::window {
namespace {

namespace fs = std::filesystem;

// Starts `args` with DISPLAY set to `display` (when given), standard input from /dev/null and its
// output into `output` (/dev/null when empty); of the other descriptors only `keep_fd` stays open.
pid_t desktop_spawn(const std::vector<std::string>& args, const std::string& display, int keep_fd = -1,
                    const std::string& output = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
        const int null = ::open("/dev/null", O_RDWR);
        const int out = output.empty() ? null : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        for (int fd = 3; fd < 256; ++fd)
            if (fd != keep_fd) ::close(fd);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// A started peer, reaped once it has ended: its exit status, or nothing while it runs. `pid` is
// cleared once the peer has ended, so that nothing signals a reused process id.
std::optional<std::string> desktop_peer_ended(pid_t& pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
    pid = -1;
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

// The last `count` lines of a text file.
std::string desktop_tail(const fs::path& file, std::size_t count = 15) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string out;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        out += "\n  " + lines[i];
    return out.empty() ? " (nothing)" : out;
}

void desktop_stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

template <class Pred>
bool desktop_pump_until(Pred done, std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

class ManagedDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (DISPLAY unset): run under xvfb-run";
        for (const char* tool : {"Xvfb", "openbox", "xprop"})
            if (std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0)
                GTEST_SKIP() << tool << " is not installed";
        if (!testing::gtk_ready()) GTEST_SKIP() << "GTK cannot open the X display";

        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // -noreset: by default the server resets once its last client has gone, and a client that
        // connects during the reset is turned away. The probe below is such a client, so openbox,
        // connecting while the first probe ends, would find no display and give up.
        xvfb_ = desktop_spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset", "-screen",
                               "0", "1600x1000x24"},
                              "", fds[1]);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display_name_ = ":" + number;
        char logs[] = "/tmp/rerud-window-peers-XXXXXX";
        ASSERT_NE(::mkdtemp(logs), nullptr);
        logs_ = logs;
        wm_ = desktop_spawn({"openbox", "--sm-disable"}, display_name_, -1, logs_ / "openbox.log");
        // Openbox names the hints it supports as soon as it takes the screen, before it sets up its
        // desktops and looks at the windows already there; a window mapped in between may never be
        // managed (the dock's strut then never reaches the work area, and the probe window is never
        // framed). The client list is the last of its start-up's root properties.
        const std::string probe = "DISPLAY=" + display_name_ + " xprop -root _NET_CLIENT_LIST 2>" +
                                  (logs_ / "xprop.log").string() + " | grep -q '_NET_CLIENT_LIST(WINDOW)'";
        // By the clock, not by a count of probes: on a loaded machine each probe (a shell, xprop,
        // grep) takes long, and openbox itself starts slowly. An openbox that has ended will not
        // manage the screen any more.
        bool managed = false;
        std::optional<std::string> wm_ended;
        const auto started = std::chrono::steady_clock::now();
        const auto give_up = started + std::chrono::seconds(45);
        while (!managed && !wm_ended && std::chrono::steady_clock::now() < give_up) {
            managed = std::system(probe.c_str()) == 0;
            if (!managed) wm_ended = desktop_peer_ended(wm_);
            if (!managed && !wm_ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        ASSERT_TRUE(managed) << "openbox did not manage the screen " << display_name_ << " in " << waited.count()
                             << " ms; openbox " << wm_ended.value_or("still runs") << ", Xvfb "
                             << desktop_peer_ended(xvfb_).value_or("still runs")
                             << "\nopenbox said:" << desktop_tail(logs_ / "openbox.log")
                             << "\nthe last probe said:" << desktop_tail(logs_ / "xprop.log");
        display_ = gdk_display_open(display_name_.c_str());
        ASSERT_NE(display_, nullptr);

        char tmpl[] = "/tmp/rerud-window-desktop-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        state_ = make_state();
    }

    void TearDown() override {
        for (GtkWidget* w : widgets_) gtk_widget_destroy(w);
        desktop_pump_until([] { return false; }, std::chrono::milliseconds(20));
        // GTK 3 does not close a second display cleanly, so the connection stays open and the
        // servers stop when the test process ends.
        desktop_servers().push_back(wm_);
        desktop_servers().push_back(xvfb_);
        if (!dir_.empty()) fs::remove_all(dir_);
        if (!logs_.empty()) fs::remove_all(logs_);
    }

    // Servers to stop at process exit, window manager first.
    static std::vector<pid_t>& desktop_servers() {
        struct Servers {
            std::vector<pid_t> pids;
            ~Servers() {
                for (pid_t pid : pids) desktop_stop(pid);
            }
        };
        static Servers servers;
        return servers.pids;
    }

    std::shared_ptr<GeometryState> make_state() const {
        GeometryConfig config;
        config.config_folder = [dir = dir_] { return std::optional<fs::path>(dir); };
        return std::make_shared<GeometryState>(std::move(config));
    }

    GtkWindow* window_on_desktop() {
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_screen(GTK_WINDOW(w), gdk_display_get_default_screen(display_));
        widgets_.push_back(w);
        return GTK_WINDOW(w);
    }

    // A dock along the bottom edge that reserves `height` pixels.
    void add_dock(int height) {
        GtkWindow* dock = window_on_desktop();
        gtk_window_set_type_hint(dock, GDK_WINDOW_TYPE_HINT_DOCK);
        gtk_window_set_default_size(dock, 1600, height);
        gtk_window_move(dock, 0, 1000 - height);
        gtk_widget_realize(GTK_WIDGET(dock));
        const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, 1599};
        gdk_property_change(gtk_widget_get_window(GTK_WIDGET(dock)), gdk_atom_intern("_NET_WM_STRUT_PARTIAL", FALSE),
                            gdk_atom_intern("CARDINAL", FALSE), 32, GDK_PROP_MODE_REPLACE,
                            reinterpret_cast<const guchar*>(strut), 12);
        gtk_widget_show(GTK_WIDGET(dock));
    }

    // Shows the window and waits until the window manager has framed and placed it.
    void show_managed(GtkWindow* window) {
        gtk_window_set_default_size(window, 400, 300);
        gtk_widget_show(GTK_WIDGET(window));
        ASSERT_TRUE(desktop_pump_until([&] { return decoration_size(window).height > 0; }));
        desktop_pump_until([] { return false; }, std::chrono::milliseconds(300));
    }

    bool settled() {
        std::lock_guard lock(state_->lock());
        return state_->tracker().phase() == GeometryPhase::Settled && state_->tracker().baseline().has_value();
    }

    std::string describe(GtkWindow* window) {
        const auto frame = frame_size(window);
        const Size decoration = decoration_size(window);
        std::lock_guard lock(state_->lock());
        return "frame " + (frame ? std::to_string(frame->width) + "x" + std::to_string(frame->height) : "none") +
               ", decoration " + std::to_string(decoration.width) + "x" + std::to_string(decoration.height) +
               ", phase " + std::to_string(int(state_->tracker().phase()));
    }

    std::string file_text() const {
        std::ifstream in(dir_ / kSizesFileName);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    std::string display_name_;
    GdkDisplay* display_ = nullptr;
    std::vector<GtkWidget*> widgets_;
    fs::path dir_;
    fs::path logs_;
    std::shared_ptr<GeometryState> state_;
};

TEST_F(ManagedDesktop, DecoratedWindowStaysInTheWorkAreaAndRemembersItsOuterSize) {
    add_dock(40);
    GtkWindow* window = window_on_desktop();
    show_managed(window);
    ASSERT_TRUE(desktop_pump_until([&] {
        const auto m = current_monitor(window);
        return m && m->work_height == 960;
    })) << "the dock's strut did not shrink the work area";

    place_and_front(window, state_, std::nullopt, true);
    ASSERT_TRUE(desktop_pump_until([&] { return settled(); })) << describe(window);
    const auto placed = frame_size(window);
    ASSERT_TRUE(placed.has_value());
    EXPECT_TRUE(size_fits(*placed, Size{1600, 960})) << describe(window);
    // The frame's extents and the window's own size arrive apart: while the placement's resize is
    // under way their difference is not the decoration (it once read 1198 wide). Openbox's title
    // bar and borders are a few pixels, so only a small difference is taken.
    const auto plausible = [](const Size& d) { return d.height > 0 && d.height < 100 && d.width < 100; };
    Size decoration{};
    ASSERT_TRUE(desktop_pump_until([&] {
        decoration = decoration_size(window);
        return plausible(decoration);
    })) << "openbox draws a title bar; "
        << describe(window);

    // The user drags the frame to 1180 × 760: the outer size is what is remembered. A busy
    // window manager may answer the placement's request after this one, so the drag is asked
    // again (straight to the server: GTK repeats no request) until it holds.
    const int drag_width = int(1180 - decoration.width), drag_height = int(760 - decoration.height);
    gtk_window_resize(window, drag_width, drag_height);
    ASSERT_TRUE(desktop_pump_until([&] {
        if (desktop_pump_until([&] { return frame_size(window) == Size{1180, 760}; }, std::chrono::milliseconds(500)))
            return true;
        gdk_window_resize(gtk_widget_get_window(GTK_WIDGET(window)), drag_width, drag_height);
        return false;
    })) << describe(window);
    on_window_event(window, state_, GeometryEvent::Resized);
    on_window_event(window, state_, GeometryEvent::CloseRequested);
    const MonitorArea monitor = *current_monitor(window);
    EXPECT_EQ(file_text(), "{\"" + monitor.key + "\":{\"width\":1180.0,\"height\":760.0}}");

    // Opened again, the frame gets that size, centred in the work area above the dock.
    state_ = make_state();
    GtkWindow* again = window_on_desktop();
    show_managed(again);
    place_and_front(again, state_, std::nullopt, true);
    ASSERT_TRUE(desktop_pump_until([&] { return settled() && frame_size(again) == Size{1180, 760}; }))
        << describe(again);
    GdkRectangle frame{};
    ASSERT_TRUE(desktop_pump_until([&] {
        gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(again)), &frame);
        return frame.x == 210 && frame.y == 100;
    })) << "frame at " << frame.x << "," << frame.y;
}

TEST_F(ManagedDesktop, NewWindowGetsItsSavedSizeWhileTheManagerMapsIt) {
    add_dock(40);
    GtkWindow* probe = window_on_desktop();
    show_managed(probe);
    ASSERT_TRUE(desktop_pump_until([&] {
        const auto m = current_monitor(probe);
        return m && m->work_height == 960;
    }));
    const MonitorArea monitor = *current_monitor(probe);
    {
        std::ofstream out(dir_ / kSizesFileName);
        out << "{\"" << monitor.key << "\":{\"width\":1180.0,\"height\":760.0}}";
    }

    // Created and fronted at once, as the main window is: the manager is still placing the
    // window it has just mapped when the size is asked, which must not end at the minimum.
    GtkWindow* window = window_on_desktop();
    gtk_window_set_default_size(window, 400, 300);
    place_and_front(window, state_, monitor, true);
    ASSERT_TRUE(desktop_pump_until([&] { return settled() && frame_size(window) == Size{1180, 760}; }))
        << describe(window);
    desktop_pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(frame_size(window), (Size{1180, 760})) << describe(window);
}

}  // namespace
}  // namespace rerud::window
