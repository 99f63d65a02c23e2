// The main window's placement and remembered sizes on real GTK windows on the X display
// (xvfb-run in CI): filling the work area on a first start, remembering a user resize in
// "window-sizes.json", reopening at that size, and ignoring jitter and damaged files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtk/gtk.h>

#include <rerud/window/front.hpp>
#include <rerud/window/geometry.hpp>

#include "support/gtk_ready.hpp"

namespace rerud::window {
namespace {

namespace fs = std::filesystem;

class GeometryWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (DISPLAY unset): run under xvfb-run";
        if (!testing::gtk_ready()) GTEST_SKIP() << "GTK cannot open the X display";
        char tmpl[] = "/tmp/rerud-window-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        state_ = make_state();
    }
    void TearDown() override {
        if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
        pump_for(std::chrono::milliseconds(20));
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::shared_ptr<GeometryState> make_state() const {
        GeometryConfig config;
        config.config_folder = [dir = dir_] { return std::optional<fs::path>(dir); };
        return std::make_shared<GeometryState>(std::move(config));
    }

    GtkWindow* new_window() {
        if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_default_size(window_, 400, 300);
        return window_;
    }

    static void pump_for(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    template <class Pred>
    static bool pump_until(Pred done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    // Opens the window as the application does and waits until its placement settled.
    void open(bool created) {
        place_and_front(window_, state_, std::nullopt, created);
        ASSERT_TRUE(pump_until([&] {
            std::lock_guard lock(state_->lock());
            return state_->tracker().phase() == GeometryPhase::Settled && state_->tracker().baseline().has_value();
        })) << "placement did not settle";
    }

    // Resizes as the user would and lets the geometry hear of it.
    void user_resize(int width, int height) {
        gtk_window_resize(window_, width, height);
        ASSERT_TRUE(pump_until([&] {
            const auto frame = frame_size(window_);
            return frame && frame->width == width && frame->height == height;
        })) << "window did not reach " << width << "x" << height;
        on_window_event(window_, state_, GeometryEvent::Resized);
    }

    MonitorArea monitor() const {
        auto m = current_monitor(window_);
        EXPECT_TRUE(m.has_value());
        return m.value_or(MonitorArea{});
    }
    fs::path sizes_file() const { return dir_ / kSizesFileName; }
    std::string file_text() const {
        std::ifstream in(sizes_file());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    std::shared_ptr<GeometryState> state_;
    GtkWindow* window_ = nullptr;
};

TEST_F(GeometryWindow, FirstStartFillsTheWorkAreaAndWritesNothing) {
    new_window();
    open(true);
    const MonitorArea m = monitor();
    const auto frame = frame_size(window_);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(*frame, m.work_size());
    int x = -1, y = -1;
    gtk_window_get_position(window_, &x, &y);
    EXPECT_EQ(x, int(m.work_x));
    EXPECT_EQ(y, int(m.work_y));

    on_window_event(window_, state_, GeometryEvent::CloseRequested);
    EXPECT_FALSE(fs::exists(sizes_file()));
}

TEST_F(GeometryWindow, ResizeIsRememberedPerMonitorAndUsedWhenReopened) {
    new_window();
    open(true);
    const MonitorArea m = monitor();
    user_resize(1180, 760);
    on_window_event(window_, state_, GeometryEvent::CloseRequested);
    EXPECT_EQ(file_text(), "{\"" + m.key + "\":{\"width\":1180.0,\"height\":760.0}}");
    struct stat st {};
    ASSERT_EQ(::stat(sizes_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string check = "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                              "sys.exit(0 if d[sys.argv[2]] == {\"width\": 1180.0, \"height\": 760.0} else 1)' " +
                              sizes_file().string() + " '" + m.key + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);

    // A change of 2 pixels is jitter; one of 3 is a resize.
    user_resize(1182, 758);
    save_sizes(window_, *state_);
    EXPECT_EQ(file_text(), "{\"" + m.key + "\":{\"width\":1180.0,\"height\":760.0}}");
    user_resize(1183, 760);
    save_sizes(window_, *state_);
    EXPECT_EQ(file_text(), "{\"" + m.key + "\":{\"width\":1183.0,\"height\":760.0}}");

    // A new window (a new run) opens at the saved size, centred in the work area.
    state_ = make_state();
    new_window();
    open(true);
    const auto frame = frame_size(window_);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(*frame, (Size{1183, 760}));
    int x = -1, y = -1;
    gtk_window_get_position(window_, &x, &y);
    EXPECT_EQ(x, int(std::lround((m.work_width - 1183) / 2 + m.work_x)));
    EXPECT_EQ(y, int(std::lround((m.work_height - 760) / 2 + m.work_y)));
}

TEST_F(GeometryWindow, SmallSavedSizeIsRaisedToTheMinimum) {
    new_window();
    open(true);
    const MonitorArea m = monitor();
    std::ofstream(sizes_file()) << "{\"" << m.key << "\":{\"width\":500.0,\"height\":400.0}}";
    state_ = make_state();
    new_window();
    open(true);
    EXPECT_EQ(frame_size(window_), (Size{940, 600}));
}

TEST_F(GeometryWindow, DamagedFileIsNeitherUsedNorOverwritten) {
    const char* const damaged[] = {
        "{\"main\":",
        "{\"main\":{\"width\":1e999,\"height\":680}}",  // beyond the range of a double
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        std::ofstream(sizes_file()) << text;
        state_ = make_state();
        new_window();
        open(true);
        const MonitorArea m = monitor();
        EXPECT_EQ(frame_size(window_), m.work_size());
        user_resize(1180, 760);
        save_sizes(window_, *state_);
        EXPECT_EQ(file_text(), text);
        EXPECT_TRUE(state_->tracker().pending().empty());
    }
}

// Shown again while it is visible, the window stays where the user put it when it lies within
// 16 pixels of the work area; one dragged further out is pulled back, and one whose centre left
// the work area (its monitor was unplugged, say) is centred in it.
TEST_F(GeometryWindow, ReshownWindowStaysOrComesBackIntoTheWorkArea) {
    new_window();
    open(true);
    user_resize(1180, 760);
    const MonitorArea m = monitor();
    const int left = int(m.work_x), top = int(m.work_y);
    const int right = int(m.work_x + m.work_width), bottom = int(m.work_y + m.work_height);
    const int centred_x = int(std::lround((m.work_width - 1180) / 2 + m.work_x));
    const int centred_y = int(std::lround((m.work_height - 760) / 2 + m.work_y));
    struct Case {
        const char* what;
        int x, y;
        int placed_x, placed_y;
    };
    const Case cases[] = {
        {"inside: left where it is", left + 100, top + 90, left + 100, top + 90},
        {"16 px over the left edge: left where it is", left - 16, top + 90, left - 16, top + 90},
        {"pokes out on the right: pulled back", right - 1000, top + 90, right - 1180, top + 90},
        {"pokes out at the bottom: pulled back", left + 100, bottom - 600, left + 100, bottom - 760},
        {"centre beyond the work area: centred", right + 3000, bottom + 2000, centred_x, centred_y},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gtk_window_move(window_, c.x, c.y);
        ASSERT_TRUE(pump_until([&] {
            int x = 0, y = 0;
            gtk_window_get_position(window_, &x, &y);
            return x == c.x && y == c.y;
        }));
        place_and_front(window_, state_, std::nullopt, false);
        pump_for(std::chrono::milliseconds(100));
        int x = -1, y = -1;
        pump_until([&] {
            gtk_window_get_position(window_, &x, &y);
            return x == c.placed_x && y == c.placed_y;
        }, std::chrono::milliseconds(1000));
        EXPECT_EQ(x, c.placed_x);
        EXPECT_EQ(y, c.placed_y);
        EXPECT_EQ(frame_size(window_), (Size{1180, 760}));
    }
    // The re-show saved the user's size first.
    EXPECT_TRUE(fs::exists(sizes_file()));
}

TEST(WindowFront, FrontsTheNamedWindows) {
    const WindowFront front;
    EXPECT_TRUE(front.fronts("main"));
    EXPECT_FALSE(front.fronts("panel"));
}

}  // namespace
}  // namespace rerud::window
