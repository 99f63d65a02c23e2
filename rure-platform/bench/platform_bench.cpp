// Process CPU time of the monitors' periodic work: an X11 and a D-Bus idle read (beside a raw
// xcb and a raw GDBus round trip), a clock-gap poll, a look at the active window, a capture
// tick into a real store, the desktop-entry scan over 1,000 entries, the folder list from
// thousands of data folders, and the descriptors left after 100 X connections. Peers missing
// (no DISPLAY, no dbusmock) skip with a message.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gio/gio.h>
#include <xcb/screensaver.h>

#include <filesystem>

#include <rure/storage/store.hpp>

#include "rure/platform/capture/capture.hpp"
#include "rure/platform/capture/store_sink.hpp"
#include "rure/platform/foreground/desktop_entries.hpp"
#include "rure/platform/foreground/x11.hpp"
#include "rure/platform/idle/dbus.hpp"
#include "rure/platform/idle/x11.hpp"
#include "rure/platform/power/detector.hpp"
#include "support/peers.hpp"

namespace {

using namespace rure::platform;
namespace fs = std::filesystem;

int open_descriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
    return n;
}

// Another client stays connected for the whole run, as on any desktop: with none, Xvfb resets
// between our connections and refuses them meanwhile.
void keep_x_server() {
    static xcb_connection_t* keeper = xcb_connect(nullptr, nullptr);
    benchmark::DoNotOptimize(keeper);
}

void BM_RawXcbQueryInfo(benchmark::State& state) {
    keep_x_server();
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        state.SkipWithError("no X display");
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (auto _ : state) {
        auto* r = xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, root), nullptr);
        benchmark::DoNotOptimize(r);
        std::free(r);
    }
    xcb_disconnect(c);
}
BENCHMARK(BM_RawXcbQueryInfo)->MeasureProcessCPUTime()->UseRealTime();

// Baseline of the title reader: one bare connection opened and closed.
void BM_RawXcbConnect(benchmark::State& state) {
    keep_x_server();
    for (auto _ : state) xcb_disconnect(xcb_connect(nullptr, nullptr));
}
BENCHMARK(BM_RawXcbConnect)->MeasureProcessCPUTime()->UseRealTime();

void BM_ActiveWindowTitle(benchmark::State& state) {
    keep_x_server();
    for (auto _ : state) benchmark::DoNotOptimize(capture::active_window_title(0));
}
BENCHMARK(BM_ActiveWindowTitle)->MeasureProcessCPUTime()->UseRealTime();

void BM_X11IdleRead(benchmark::State& state) {
    auto source = idle::X11IdleSource::create();
    if (!source) {
        state.SkipWithError(source.error().text().c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize((*source)->idle_seconds());
}
BENCHMARK(BM_X11IdleRead)->MeasureProcessCPUTime()->UseRealTime();

// A private session bus with a mocked Mutter idle monitor, kept for the D-Bus benchmarks.
struct MutterPeer {
    std::optional<testing::PrivateBus> bus;
    std::optional<testing::Child> mock;
    std::string why;
    MutterPeer() {
        auto started = testing::PrivateBus::start("DBUS_SESSION_BUS_ADDRESS", &why);
        if (!started) return;
        bus.emplace(std::move(*started));
        mock = bus->mock({"--session", "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                          "org.gnome.Mutter.IdleMonitor"},
                         "org.gnome.Mutter.IdleMonitor", &why);
        if (mock)
            bus->gdbus_call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                            "org.freedesktop.DBus.Mock.AddMethod", "'' GetIdletime '' t 'ret = 1234'");
    }
};
MutterPeer& mutter() {
    static MutterPeer peer;
    return peer;
}

void BM_RawGdbusCall(benchmark::State& state) {
    if (!mutter().mock) {
        state.SkipWithError(mutter().why.c_str());
        return;
    }
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        mutter().bus->address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    for (auto _ : state) {
        GVariant* r = g_dbus_connection_call_sync(c, "org.gnome.Mutter.IdleMonitor",
                                                  "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
                                                  "GetIdletime", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                  nullptr);
        if (r) g_variant_unref(r);
    }
    g_object_unref(c);
}
BENCHMARK(BM_RawGdbusCall)->MeasureProcessCPUTime()->UseRealTime();

void BM_DbusIdleRead(benchmark::State& state) {
    if (!mutter().mock) {
        state.SkipWithError(mutter().why.c_str());
        return;
    }
    std::vector<std::string> notes;
    auto source = idle::DbusIdleSource::open(notes);
    if (!source) {
        state.SkipWithError("the mocked service did not answer");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(source->idle_seconds());
}
BENCHMARK(BM_DbusIdleRead)->MeasureProcessCPUTime()->UseRealTime();

void BM_ClockGapPoll(benchmark::State& state) {
    power::ClockGapDetector detector([](const power::PowerEvent&) {}, SystemClock::shared());
    for (auto _ : state) detector.poll();
}
BENCHMARK(BM_ClockGapPoll)->MeasureProcessCPUTime()->UseRealTime();

void BM_ActiveWindowLook(benchmark::State& state) {
    auto probe = foreground::ActiveWindowProbe::open(0, {"rure"});
    if (!probe) {
        state.SkipWithError(probe.error().text().c_str());
        return;
    }
    (*probe)->look();  // builds the desktop-entry cache once, as the watcher does
    for (auto _ : state) benchmark::DoNotOptimize((*probe)->look());
}
BENCHMARK(BM_ActiveWindowLook)->MeasureProcessCPUTime()->UseRealTime();

class PresentIdle final : public idle::IdleSource {
public:
    std::optional<double> idle_seconds() override { return 1.0; }
    idle::IdleCapability capability() const override { return {}; }
};

void BM_CaptureTick(benchmark::State& state) {
    keep_x_server();
    testing::TempDir dir;
    auto opened = rure::storage::Store::open(dir / "rure.sqlite", nullptr);
    if (!opened) {
        state.SkipWithError("store did not open");
        return;
    }
    auto clock = SystemClock::shared();
    foreground::ForegroundTracker tracker(clock);
    tracker.observe(foreground::ObservedApp{"x11:quill", "Quill"});
    capture::ActivityCapture capture(std::make_shared<capture::StoreActivitySampleSink>(opened->store),
                                     std::make_shared<PresentIdle>(), std::make_shared<foreground::ForegroundTracker>(tracker),
                                     clock);
    capture.set_probe(std::make_shared<capture::SystemActivityProbe>());
    capture.set_capture_titles(state.range(0) != 0);
    for (auto _ : state) capture.tick();
}
// Argument: titles off (the default setting) or on (one short X connection per tick).
BENCHMARK(BM_CaptureTick)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->UseRealTime();

void BM_DesktopEntryIndexBuild(benchmark::State& state) {
    testing::TempDir dir;
    for (int i = 0; i < 1000; ++i) {
        testing::write_file(dir / ("apps/org.example.App" + std::to_string(i) + ".desktop"),
                            "[Desktop Entry]\nType=Application\nName=App " + std::to_string(i) + "\nName[de]=Programm " +
                                std::to_string(i) + "\nStartupWMClass=app" + std::to_string(i) +
                                "\nExec=env A=1 /usr/bin/app" + std::to_string(i) + " %U\nIcon=app\n");
    }
    const std::vector<fs::path> dirs = {dir / "apps"};
    const foreground::EntryLocale locale{"de_DE", "de"};
    for (auto _ : state) benchmark::DoNotOptimize(foreground::DesktopEntryIndex::build(dirs, locale));
}
BENCHMARK(BM_DesktopEntryIndexBuild)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The folder list of an index build from an XDG_DATA_DIRS of as many distinct folders as the
// argument: it grows with the list, not with its square.
void BM_ApplicationDirs(benchmark::State& state) {
    testing::SavedEnvironment saved_env;
    std::string data_dirs;
    for (std::int64_t i = 0; i < state.range(0); ++i) data_dirs += "/opt/profile" + std::to_string(i) + "/share:";
    ::setenv("XDG_DATA_DIRS", data_dirs.c_str(), 1);
    for (auto _ : state) benchmark::DoNotOptimize(foreground::application_dirs());
}
BENCHMARK(BM_ApplicationDirs)
    ->Arg(1000)
    ->Arg(20000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 100 X connections opened and closed by the idle source and the watcher: the descriptor
// count afterwards must equal the one before.
void BM_XReconnectDescriptors(benchmark::State& state) {
    keep_x_server();
    if (auto probe = idle::X11IdleSource::create(); !probe) {
        state.SkipWithError(probe.error().text().c_str());
        return;
    }
    int before = 0, after = 0;
    for (auto _ : state) {
        before = open_descriptors();
        for (int i = 0; i < 100; ++i) {
            auto source = idle::X11IdleSource::create();
            foreground::ForegroundTracker tracker(SystemClock::shared());
            auto watcher = foreground::X11ForegroundWatcher::start(tracker, 0, {});
            if (watcher) (*watcher)->stop();
            benchmark::DoNotOptimize(capture::active_window_title(0));
        }
        after = open_descriptors();
    }
    state.counters["fds_before"] = before;
    state.counters["fds_after"] = after;
}
BENCHMARK(BM_XReconnectDescriptors)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
