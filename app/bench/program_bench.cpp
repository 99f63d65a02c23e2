// Benchmarks of the whole program on an X display (run under xvfb-run and dbus-run-session, as
// scripts/bench.sh does):
// - the time from process start to the first paint of the panel's web shell, beside its
//   baseline: a bare GTK + WebKitGTK window painting a one-line page (this program started
//   again in its child role). Both are seen the same way from outside: the window that belongs
//   to the started process is read back from the X server until it shows more than its fill
//   (the page's text);
// - the program left alone for a minute in four states (the panel shown as a window with and
//   without a running timer, the main window on its Today page and the tray with the panel
//   hidden, each with a running timer but the second), beside a bare GTK + WebKitGTK window
//   showing a static page: the CPU share of the whole process tree (the program and its web
//   and network processes) and of each part, the wake-ups of the program's threads and of the
//   rest, the memory of the tree (PSS) and each thread's share on standard error;
// - the memory of the whole tree (the program and its web and network processes, the sum of
//   their proportional set sizes) with the panel hidden in the tray, with the mini timer shown,
//   with the main window open and after it was closed again;
// - a second start with "--toggle" against a running instance, from exec to exit, beside
//   /bin/true started and waited for.
// RURE_BENCH_PROGRAM=<path> starts another build of the program instead of the one built beside
// this benchmark (two builds measured in turn in one session: their noise is alike).
// RURE_BENCH_TRACE=1 prints the program's log lines of the last start with their offsets from
// the process start, to see where the time goes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "process_tree.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::int64_t bench_monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t bench_realtime_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string bench_read(const fs::path& path) { return rure::app::bench::read_text(path); }

// ---- the baseline's child: one window, one web view, one line of text

// The ticking baseline's page: one label whose text changes just after each whole second, drawn
// as the windows draw a running time (in a positioned, contained box over a hidden text of its
// shape, so a change is laid out and repainted in that box alone), and nothing else.
constexpr const char* kTickingPage =
    "<!doctype html><style>p { font: 16px sans-serif } .t { position: relative; display: inline-block;"
    " font-variant-numeric: tabular-nums } .t::before { content: '0:00:00'; visibility: hidden }"
    " .box { position: absolute; inset: 0; contain: strict }</style>"
    "<p>Rure <span class=\"t\"><span class=\"box\"><span id=\"t\">0:00:00</span></span></span></p><script>"
    "let n = 0; const label = document.getElementById('t');"
    "function tick() { n += 1; label.textContent = `0:${String(Math.floor(n / 60) % 60).padStart(2, '0')}:"
    "${String(n % 60).padStart(2, '0')}`; setTimeout(tick, 1005 - (Date.now() % 1000)); }"
    "setTimeout(tick, 1005 - (Date.now() % 1000));</script>";

int bare_window_child(bool ticking) {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 380, 600);  // the panel's size: the same pixels to read
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              ticking ? kTickingPage : "<!doctype html><p style=\"font: 16px sans-serif\">Rure</p>",
                              "about:blank");
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

// Runs before the benchmark library's main when this process is the baseline's child.
const int kBareWindowChild = [] {
    if (const char* kind = std::getenv("RURE_BENCH_BARE_WINDOW"); kind != nullptr) {
        std::_Exit(bare_window_child(std::string_view(kind) == "ticking"));
    }
    return 0;
}();

// ---- the first paint, seen on the X server

class PaintWatch {
public:
    PaintWatch() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        pid_atom_ = atom("_NET_WM_PID");
        protocols_atom_ = atom("WM_PROTOCOLS");
        delete_atom_ = atom("WM_DELETE_WINDOW");
    }
    ~PaintWatch() { xcb_disconnect(connection_); }
    PaintWatch(const PaintWatch&) = delete;
    PaintWatch& operator=(const PaintWatch&) = delete;
    bool ok() const { return xcb_connection_has_error(connection_) == 0 && pid_atom_ != XCB_NONE; }

    // Asks every viewable top-level window of `pid` at least `min_width` wide to close, as a
    // window manager's close button does; how many were asked.
    int close_windows(pid_t pid, int min_width) {
        int asked = 0;
        for (const xcb_window_t window : windows_of(pid, min_width)) {
            xcb_client_message_event_t close{};
            close.response_type = XCB_CLIENT_MESSAGE;
            close.format = 32;
            close.window = window;
            close.type = protocols_atom_;
            close.data.data32[0] = delete_atom_;
            close.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
            ++asked;
        }
        xcb_flush(connection_);
        return asked;
    }
    bool has_window(pid_t pid, int min_width) { return !windows_of(pid, min_width).empty(); }

    // Waits until a viewable top-level window of `pid` at least `min_width` wide shows at least
    // four different pixel values (a window's fill is one; text drawn with smoothing gives
    // many); the monotonic time.
    std::optional<std::int64_t> first_paint(pid_t pid, std::chrono::seconds limit, int min_width = 0) {
        const std::int64_t from = bench_monotonic_ns();
        const std::int64_t end = from + std::chrono::nanoseconds(limit).count();
        bool mapped = false;
        while (bench_monotonic_ns() < end) {
            const auto window = window_of(pid, min_width);
            if (window && !mapped && std::getenv("RURE_BENCH_TRACE") != nullptr) {
                std::fprintf(stderr, "window of %d viewable after %lld ms\n", static_cast<int>(pid),
                             static_cast<long long>((bench_monotonic_ns() - from) / 1000000));
            }
            mapped = mapped || window.has_value();
            if (window && painted(*window)) return bench_monotonic_ns();
            // Each look reads the whole window back; more often would load the X server that
            // both the program and the baseline paint through.
            std::this_thread::sleep_for(16ms);
        }
        return std::nullopt;
    }

    // A viewable top-level window of `pid` at least `min_width` wide.
    std::optional<xcb_window_t> window_of(pid_t pid, int min_width = 0) {
        const auto all = windows_of(pid, min_width);
        if (all.empty()) return std::nullopt;
        return all.front();
    }

    // The width and height of `window` (zero when it is gone).
    std::pair<int, int> size_of(xcb_window_t window) {
        auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        const std::pair<int, int> size = geometry != nullptr ? std::pair<int, int>(geometry->width, geometry->height)
                                                             : std::pair<int, int>(0, 0);
        free(geometry);
        return size;
    }

private:
    xcb_atom_t atom(std::string_view name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
        const xcb_atom_t found = reply != nullptr ? reply->atom : XCB_NONE;
        free(reply);
        return found;
    }

    // The viewable top-level windows of `pid` at least `min_width` wide.
    std::vector<xcb_window_t> windows_of(pid_t pid, int min_width) {
        std::vector<xcb_window_t> found;
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (tree == nullptr) return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* attributes =
                xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
            const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (!viewable) continue;
            auto* property = xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, children[i], pid_atom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            const bool own = property != nullptr && xcb_get_property_value_length(property) == 4 &&
                             *static_cast<const std::uint32_t*>(xcb_get_property_value(property)) ==
                                 static_cast<std::uint32_t>(pid);
            free(property);
            if (own && size_of(children[i]).first >= min_width) found.push_back(children[i]);
        }
        free(tree);
        return found;
    }

    bool painted(xcb_window_t window) {
        const auto [width, height] = size_of(window);
        if (width == 0) return false;
        auto* image = xcb_get_image_reply(
            connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<std::uint16_t>(width),
                                       static_cast<std::uint16_t>(height), ~0u), nullptr);
        if (image == nullptr) return false;
        const int length = xcb_get_image_data_length(image);
        const auto* data = xcb_get_image_data(image);
        std::set<std::uint32_t> seen;
        for (int i = 0; i + 3 < length && seen.size() < 4; i += 4) {
            seen.insert(static_cast<std::uint32_t>(data[i]) | static_cast<std::uint32_t>(data[i + 1]) << 8 |
                        static_cast<std::uint32_t>(data[i + 2]) << 16);
        }
        free(image);
        return seen.size() >= 4;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t pid_atom_ = XCB_NONE;
    xcb_atom_t protocols_atom_ = XCB_NONE;
    xcb_atom_t delete_atom_ = XCB_NONE;
};

// One connection for the process: a server started by xvfb-run resets when its last client
// goes, and a connection made during the reset fails.
PaintWatch& paint_watch() {
    static PaintWatch watch;
    return watch;
}

// ---- processes

std::string self_path() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).string();
}

// Starts `argv` with the process's environment plus `extra`; output into `output`.
pid_t bench_spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
                  const fs::path& output) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!extra.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    for (const auto& [name, value] : extra) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool bench_wait(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// Asks `pid` to quit and reaps it (killed after 15 s).
void bench_stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Private folders for the program, kept over the runs of one benchmark.
class ProgramFolders {
public:
    std::map<std::string, std::string> env() const {
        return {{"RURE_DATA_DIR", (root_ / "data").string()},
                {"RURE_CONFIG_DIR", (root_ / "config").string()},
                {"RERUD_CONTAINER_DIR", (root_ / "rerud").string()},
                {"RURE_SECRET_STORE", "memory"},
                {"RURE_LOG", "debug"},
                {"NO_COLOR", "1"},
                {"NO_AT_BRIDGE", "1"}};
    }
    fs::path log() const { return root_ / "out.txt"; }
    fs::path store() const { return root_ / "data" / "rure.sqlite"; }
    fs::path runtime_state() const { return root_ / "data" / "state.json"; }
    fs::path settings() const { return root_ / "config" / "settings.json"; }

private:
    ::rerud::support::testing::TempDir dir_{"rure-program-bench"};
    fs::path root_ = dir_.path();
};

bool bench_has_display(benchmark::State& state) {
    if (std::getenv("DISPLAY") != nullptr) return true;
    state.SkipWithError("no X display: run under xvfb-run");
    return false;
}

// The program to start: RURE_BENCH_PROGRAM names another build of it (to set two builds side
// by side in one session), else the one built beside this benchmark.
std::string bench_program() {
    const char* other = std::getenv("RURE_BENCH_PROGRAM");
    return other != nullptr && *other != '\0' ? other : RURE_PROGRAM;
}

// One start: the time from spawning to the first paint of a window of the started process.
std::optional<double> start_to_paint(PaintWatch& watch, const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env, const fs::path& output,
                                     std::int64_t* spawned_at_ms = nullptr) {
    const std::int64_t started = bench_monotonic_ns();
    if (spawned_at_ms != nullptr) *spawned_at_ms = bench_realtime_ms();
    const pid_t pid = bench_spawn(argv, env, output);
    if (pid <= 0) return std::nullopt;
    const auto painted = watch.first_paint(pid, 60s);
    bench_stop(pid);
    if (!painted) return std::nullopt;
    return static_cast<double>(*painted - started) / 1e9;
}

// The program's log lines with their offsets from the spawn (log times are wall-clock ms).
void print_trace(const fs::path& log, std::int64_t spawned_at_ms) {
    std::istringstream lines(bench_read(log));
    for (std::string line; std::getline(lines, line);) {
        std::tm tm{};
        int ms = 0;
        if (line.size() < 23 || strptime(line.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &tm) == nullptr ||
            std::sscanf(line.c_str() + 20, "%3d", &ms) != 1) {
            continue;
        }
        const std::int64_t at = static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
        std::fprintf(stderr, "%+7lld ms  %s\n", static_cast<long long>(at - spawned_at_ms), line.substr(24, 150).c_str());
    }
}

// Marks the benchmark failed with `why`, also on standard error (a repetition that fails
// has no figures of its own).
void bench_fail(benchmark::State& state, const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    state.SkipWithError(why.c_str());
}

// Folders whose first start (store, settings, first backup) is behind them, kept for the
// process: the measured starts are ordinary ones.
const ProgramFolders* warm_folders(PaintWatch& watch) {
    static const auto folders = [&]() -> std::unique_ptr<ProgramFolders> {
        auto made = std::make_unique<ProgramFolders>();
        if (!start_to_paint(watch, {bench_program()}, made->env(), made->log())) {
            std::fprintf(stderr, "the program's first start showed no panel:\n%s\n", bench_read(made->log()).c_str());
            return nullptr;
        }
        return made;
    }();
    return folders.get();
}

// The X server's window reader; nothing (the benchmark skipped or failed with the reason)
// without a display or where the windows cannot be read.
PaintWatch* bench_paint_watch(benchmark::State& state) {
    if (!bench_has_display(state)) return nullptr;
    if (!paint_watch().ok()) {
        bench_fail(state, "cannot read windows from the X server");
        return nullptr;
    }
    return &paint_watch();
}

// The baseline's bare window as a started process: this program in its child role, its output
// into a file of its own.
struct BareWindow {
    std::vector<std::string> argv{self_path()};
    std::map<std::string, std::string> env{{"RURE_BENCH_BARE_WINDOW", "1"}, {"NO_AT_BRIDGE", "1"}};
    fs::path output = fs::temp_directory_path() / ("rure-bare-window-" + std::to_string(::getpid()) + ".txt");
    BareWindow() = default;
    // The window showing the ticking page in place of the static one, drawn as the program's web
    // views draw without a GPU render node (as on the benchmarks' virtual display): a page that
    // changes is painted by the CPU, without WebKit's compositing threads, and the memory monitor
    // is off as the program has it.
    explicit BareWindow(bool ticking) {
        if (!ticking) return;
        env["RURE_BENCH_BARE_WINDOW"] = "ticking";
        env["WEBKIT_SKIA_ENABLE_CPU_RENDERING"] = "1";
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
        env["WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"] = "1";
    }
    BareWindow(const BareWindow&) = delete;
    BareWindow& operator=(const BareWindow&) = delete;
    ~BareWindow() { fs::remove(output); }
};

// The warm folders a benchmark of the running program starts it in; nothing (the benchmark
// skipped or failed with the reason) without a display or a first start.
const ProgramFolders* program_bench_folders(benchmark::State& state) {
    if (bench_paint_watch(state) == nullptr) return nullptr;
    const ProgramFolders* folders = warm_folders(paint_watch());
    if (folders == nullptr) bench_fail(state, "the program's first start showed no panel");
    return folders;
}

// One start per repetition, so the figure is the median of the repetitions.
void BM_ProgramStartToPanelFirstPaint(benchmark::State& state) {
    const ProgramFolders* folders = program_bench_folders(state);
    if (folders == nullptr) return;
    std::int64_t spawned_at = 0;
    for (auto _ : state) {
        const auto seconds = start_to_paint(paint_watch(), {bench_program()}, folders->env(), folders->log(), &spawned_at);
        if (!seconds) return bench_fail(state, "the program showed no panel:\n" + bench_read(folders->log()));
        state.SetIterationTime(*seconds);
    }
    if (std::getenv("RURE_BENCH_TRACE") != nullptr) print_trace(folders->log(), spawned_at);
}
BENCHMARK(BM_ProgramStartToPanelFirstPaint)->UseManualTime()->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);

void BM_ProgramStartToPanelFirstPaint_Baseline(benchmark::State& state) {
    PaintWatch* watch = bench_paint_watch(state);
    if (watch == nullptr) return;
    const BareWindow bare;
    for (auto _ : state) {
        const auto seconds = start_to_paint(*watch, bare.argv, bare.env, bare.output);
        if (!seconds) return bench_fail(state, "the bare window did not paint: " + bench_read(bare.output));
        state.SetIterationTime(*seconds);
    }
}
BENCHMARK(BM_ProgramStartToPanelFirstPaint_Baseline)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->Unit(benchmark::kMillisecond);

// Changes a JSON file of the program's folders with a Python statement on `s`, the file's object
// (empty when there is no file yet).
bool bench_edit_json(const fs::path& file, const std::string& statement) {
    const std::string command = "/usr/bin/python3 -c \"import json, os, sys; p = sys.argv[1]; "
                                "s = json.load(open(p)) if os.path.exists(p) else {}; " +
                                statement + "; json.dump(s, open(p, 'w'))\" '" + file.string() + "'";
    return std::system(command.c_str()) == 0;
}

// Onboarding done: in the tray nothing opens the panel at start, and a panel shown as a window
// shows its home page rather than the first-run tour.
bool bench_complete_onboarding(const ProgramFolders& folders) {
    return bench_edit_json(folders.runtime_state(), "s['hasCompletedOnboarding'] = True");
}

// One start of the program, whose panel shows at start: as a window, or in the tray of a
// StatusNotifierWatcher peer, where a second start with "--toggle" hides it again. Stopped
// (with the peer) when it goes.
class StartedProgram {
public:
    StartedProgram(PaintWatch& watch, const ProgramFolders& folders, bool in_tray) {
        const fs::path registered = folders.log().parent_path() / "watcher.log";
        if (in_tray) {
            fs::remove(registered);
            watcher_ = bench_spawn({"/usr/bin/python3", RURE_TRAY_WATCHER, registered.string()}, {},
                                   folders.log().parent_path() / "watcher.out");
        }
        pid_ = bench_spawn({bench_program()}, folders.env(), folders.log());
        up_ = pid_ > 0 && watch.first_paint(pid_, 60s).has_value();
        if (up_ && in_tray) {
            up_ = bench_wait([&] { return bench_read(registered).find("REGISTER ") == 0; }, 60s);
            const pid_t toggle =
                bench_spawn({bench_program(), "--toggle"}, folders.env(), folders.log().parent_path() / "toggle.txt");
            int status = -1;
            up_ = up_ && toggle > 0 && waitpid(toggle, &status, 0) == toggle && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0;
            up_ = up_ && bench_wait([&] { return bench_read(folders.log()).find("panel Toggle") != std::string::npos; }, 30s);
        }
    }
    ~StartedProgram() { stop(); }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    bool up() const { return up_; }
    pid_t pid() const { return pid_; }
    void stop() {
        bench_stop(pid_);
        bench_stop(watcher_);
        pid_ = watcher_ = -1;
    }

private:
    pid_t pid_ = -1;
    pid_t watcher_ = -1;
    bool up_ = false;
};

// ---- sitting idle

// The runs of the idle and memory benchmarks: each repetition one start, timed by hand, and
// three of them for the median.
void one_start_per_repetition(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
}

// What is on screen while the program sits idle for a minute.
enum class IdleState {
    panel_with_timer,       // no tray: the panel shown as a window on its home page, a timer running
    panel_without_timer,    // the same with no timer running
    main_today_with_timer,  // the main window on its Today page (the panel hidden), a timer running
    tray_with_timer,        // a tray host on the bus: the program in the tray, the panel hidden
};

bool idle_timer_runs(IdleState state) { return state != IdleState::panel_without_timer; }

const char* idle_state_name(IdleState state) {
    switch (state) {
        case IdleState::panel_with_timer: return "panel shown, timer running";
        case IdleState::panel_without_timer: return "panel shown, no timer";
        case IdleState::main_today_with_timer: return "main window on Today, timer running";
        case IdleState::tray_with_timer: return "tray only, timer running";
    }
    return "";
}

// The measured stretch: a minute, or RURE_BENCH_IDLE_SECONDS (for a quick look while working).
std::chrono::seconds idle_stretch() {
    const char* text = std::getenv("RURE_BENCH_IDLE_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

// Measures `pid` and every process it started over the idle stretch, after five seconds in
// which start-up work settles; reports it on `state` and on standard error under `title`. The
// iteration's time is the CPU time the whole tree used, so the table's ratio to the bare web
// view is the ratio of their CPU shares.
void measure_idle(benchmark::State& state, pid_t pid, const std::string& title) {
    std::this_thread::sleep_for(5s);
    const auto before = rure::app::bench::sample_tree(pid);
    const std::int64_t from = bench_monotonic_ns();
    std::this_thread::sleep_for(idle_stretch());
    const auto after = rure::app::bench::sample_tree(pid);
    const double seconds = static_cast<double>(bench_monotonic_ns() - from) / 1e9;
    const double pss = rure::app::bench::tree_memory(pid).pss_mib;
    const auto use = rure::app::bench::tree_use(before, after, seconds);
    state.SetIterationTime(use.tree.cpu_pct / 100.0 * seconds);
    state.counters["cpu_pct"] = use.tree.cpu_pct;
    state.counters["web_cpu_pct"] = use.helpers.cpu_pct;
    state.counters["own_cpu_pct"] = use.root.cpu_pct;
    state.counters["wakeups_per_s"] = use.root.wakeups_per_s;
    // The program's own waits apart: preemptions by other work on a loaded machine add to the
    // figure above without anything the program asked for.
    state.counters["own_voluntary_wakeups_per_s"] = use.root.voluntary_wakeups_per_s;
    state.counters["web_wakeups_per_s"] = use.helpers.wakeups_per_s;
    state.counters["pss_mib"] = pss;
    // The change bus's thread is reported apart: at rest it wakes only for its slow safety check.
    const auto bus = use.root_threads.find("rerud-changebus");
    state.counters["changebus_wakeups_per_s"] = bus == use.root_threads.end() ? 0.0 : bus->second.wakeups_per_s;
    std::fprintf(stderr,
                 "idle %s: whole tree %.3f %% CPU, own %.3f %%, helpers %.3f %%, own wake-ups %.2f/s (voluntary %.2f/s), "
                 "PSS %.1f MiB\n",
                 title.c_str(), use.tree.cpu_pct, use.root.cpu_pct, use.helpers.cpu_pct, use.root.wakeups_per_s,
                 use.root.voluntary_wakeups_per_s, pss);
    const auto print = [](const std::string& name, const rure::app::bench::Use& u) {
        if (u.cpu_pct == 0 && u.wakeups_per_s == 0) return;
        std::fprintf(stderr, "  %-48s %8.2f wake-ups/s (voluntary %6.2f) %7.3f %% CPU\n", name.c_str(), u.wakeups_per_s,
                     u.voluntary_wakeups_per_s, u.cpu_pct);
    };
    for (const auto& [name, u] : use.root_threads) print(name, u);
    for (const auto& [name, u] : use.helper_threads) print(name, u);
}

// The running timer of the idle states (with a fresh heartbeat, so the start keeps it running),
// or none.
bool set_idle_timer(const ProgramFolders& folders, bool running) {
    const std::string sql =
        running ? "INSERT OR REPLACE INTO project (id, client_id, name) VALUES ('bench', 'RURE-INTERNAL', 'Bench'); "
                  "INSERT OR REPLACE INTO time_entry (id, client_id, project_id, start_time, is_running, last_heartbeat) "
                  "VALUES ('bench-e', 'RURE-INTERNAL', 'bench', strftime('%Y-%m-%d %H:%M:%f', 'now', '-5 minutes'), 1, "
                  "strftime('%Y-%m-%d %H:%M:%f', 'now'))"
                : "INSERT OR REPLACE INTO project (id, client_id, name) VALUES ('bench', 'RURE-INTERNAL', 'Bench'); "
                  "DELETE FROM time_entry WHERE id = 'bench-e'";
    return std::system(("sqlite3 '" + folders.store().string() + "' \"" + sql + "\"").c_str()) == 0;
}

// The main window is at least this wide (940 logical pixels); the panel, the mini timer and the
// nudge window are narrower.
constexpr int kMainWindowMinWidth = 900;

// Opens the main window from the panel shown as a window, as a user does: a click on the
// second button of the panel's footer ("Open Rure"). Waits until the main window has painted.
bool open_main_from_panel(PaintWatch& watch, pid_t pid) {
    const auto panel = watch.window_of(pid);
    if (!panel) return false;
    const int height = watch.size_of(*panel).second;
    if (height < 100) return false;
    // The footer: 8 pixels of padding, then 30-pixel buttons 2 pixels apart, 6 pixels from the
    // bottom.
    const std::string click = "xdotool mousemove --window " + std::to_string(*panel) + " 55 " +
                              std::to_string(height - 21) + " click 1 mousemove 0 0 >/dev/null 2>&1";
    if (std::system(click.c_str()) != 0) return false;
    return watch.first_paint(pid, 60s, kMainWindowMinWidth).has_value();
}

void BM_ProgramIdle(benchmark::State& state, IdleState idle) {
    const ProgramFolders* folders = program_bench_folders(state);
    if (folders == nullptr) return;
    PaintWatch& watch = paint_watch();
    if (!set_idle_timer(*folders, idle_timer_runs(idle))) return bench_fail(state, "sqlite3 could not set the timer");
    if (!bench_complete_onboarding(*folders)) return bench_fail(state, "state.json could not be changed");
    for (auto _ : state) {
        StartedProgram program(watch, *folders, idle == IdleState::tray_with_timer);
        if (!program.up()) return bench_fail(state, "the program showed no panel, or its tray item did not register or hide it");
        if (idle == IdleState::main_today_with_timer) {
            // The panel's page needs a moment before its buttons answer.
            std::this_thread::sleep_for(2s);
            if (!open_main_from_panel(watch, program.pid())) {
                return bench_fail(state, "the main window did not open from the panel's footer");
            }
        }
        measure_idle(state, program.pid(), idle_state_name(idle));
        const bool as_needed = bench_read(folders->log()).find(idle_timer_runs(idle) ? "running timers at start: 1 healthy"
                                                                                      : "running timers at start: 0") !=
                               std::string::npos;
        program.stop();
        if (!as_needed) return bench_fail(state, "the timer was not as the state needs it at start");
    }
}
BENCHMARK_CAPTURE(BM_ProgramIdle, panel_with_timer, IdleState::panel_with_timer)->Apply(one_start_per_repetition);
BENCHMARK_CAPTURE(BM_ProgramIdle, panel_without_timer, IdleState::panel_without_timer)->Apply(one_start_per_repetition);
BENCHMARK_CAPTURE(BM_ProgramIdle, main_today_with_timer, IdleState::main_today_with_timer)->Apply(one_start_per_repetition);
BENCHMARK_CAPTURE(BM_ProgramIdle, tray_with_timer, IdleState::tray_with_timer)->Apply(one_start_per_repetition);

// A bare GTK + WebKitGTK window sitting idle: with a static page, or with `ticking` a page whose
// one label changes each second.
void measure_bare_idle(benchmark::State& state, bool ticking) {
    PaintWatch* watch = bench_paint_watch(state);
    if (watch == nullptr) return;
    const BareWindow bare(ticking);
    for (auto _ : state) {
        const pid_t pid = bench_spawn(bare.argv, bare.env, bare.output);
        if (pid <= 0 || !watch->first_paint(pid, 60s)) {
            bench_stop(pid);
            return bench_fail(state, "the bare window did not paint: " + bench_read(bare.output));
        }
        measure_idle(state, pid, ticking ? "bare web view, a label changing each second" : "bare web view, static page");
        bench_stop(pid);
    }
}

// The floor of every idle state: the bare window with its static page.
void BM_ProgramIdle_Baseline(benchmark::State& state) { measure_bare_idle(state, false); }
BENCHMARK(BM_ProgramIdle_Baseline)->Apply(one_start_per_repetition);

// The least a shown running time costs: the bare window whose one label changes each second,
// beside which a window showing one running timer is read. One start: it is a floor, read once.
void BM_BareWebViewIdle_TickingLabel(benchmark::State& state) { measure_bare_idle(state, true); }
BENCHMARK(BM_BareWebViewIdle_TickingLabel)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

// ---- memory of the whole tree

enum class MemoryState { panel_hidden, mini_timer_shown, main_window_open, main_window_closed };

// One start per repetition, in the tray with its panel shown once and hidden again: read with
// the mini timer switched off (panel_hidden) or on (mini_timer_shown); with the main window
// opened by a second start with a client link (main_window_open), and after the window manager
// closed it again (main_window_closed). Each state is read after the program had time to settle.
void BM_ProgramMemory(benchmark::State& state, MemoryState which) {
    const ProgramFolders* folders = program_bench_folders(state);
    if (folders == nullptr) return;
    PaintWatch& watch = paint_watch();
    const bool mini = which == MemoryState::mini_timer_shown;
    const std::string mini_setting =
        std::string("s['miniTimer'] = dict(s.get('miniTimer') or {}, enabled=") + (mini ? "True" : "False") + ")";
    if (!bench_complete_onboarding(*folders) || !bench_edit_json(folders->settings(), mini_setting)) {
        return bench_fail(state, "state.json or settings.json could not be changed");
    }
    const auto logged = [&](const char* line) {
        return bench_wait([&] { return bench_read(folders->log()).find(line) != std::string::npos; }, 60s);
    };
    for (auto _ : state) {
        const std::int64_t from = bench_monotonic_ns();
        StartedProgram program(watch, *folders, true);
        if (!program.up()) return bench_fail(state, "the program's tray item did not register or its panel did not hide");
        if (mini && !logged("mini timer shown")) return bench_fail(state, "the mini timer was not shown");
        if (which == MemoryState::main_window_open || which == MemoryState::main_window_closed) {
            const pid_t link = bench_spawn({bench_program(), "rure://client/RURE-INTERNAL"}, folders->env(),
                                           folders->log().parent_path() / "link.txt");
            if (link > 0) waitpid(link, nullptr, 0);
            if (!logged("window main: page loaded")) return bench_fail(state, "the main window did not open");
        }
        if (which == MemoryState::main_window_closed) {
            std::this_thread::sleep_for(5s);  // the page in use for a moment
            const bool closed = watch.close_windows(program.pid(), kMainWindowMinWidth) > 0 &&
                                bench_wait([&] { return !watch.has_window(program.pid(), kMainWindowMinWidth); }, 30s);
            if (!closed) return bench_fail(state, "the main window did not close");
        }
        std::this_thread::sleep_for(15s);  // start-up and page work settle
        const auto memory = rure::app::bench::tree_memory(program.pid());
        state.SetIterationTime(static_cast<double>(bench_monotonic_ns() - from) / 1e9);
        state.counters["pss_mib"] = memory.pss_mib;
        state.counters["anon_mib"] = memory.anon_mib;
        state.counters["web_processes"] = memory.web_processes;
    }
    if (mini) bench_edit_json(folders->settings(), "s['miniTimer'] = dict(s.get('miniTimer') or {}, enabled=False)");
}
BENCHMARK_CAPTURE(BM_ProgramMemory, panel_hidden, MemoryState::panel_hidden)->Apply(one_start_per_repetition);
BENCHMARK_CAPTURE(BM_ProgramMemory, mini_timer_shown, MemoryState::mini_timer_shown)->Apply(one_start_per_repetition);
BENCHMARK_CAPTURE(BM_ProgramMemory, main_window_open, MemoryState::main_window_open)->Apply(one_start_per_repetition);
BENCHMARK_CAPTURE(BM_ProgramMemory, main_window_closed, MemoryState::main_window_closed)->Apply(one_start_per_repetition);

// ---- a second start against a running instance

// Starts `argv`, waits for its exit; the seconds from the start to the exit, or nothing when
// it did not start or did not end with status 0.
std::optional<double> exec_to_exit(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                   const fs::path& output) {
    const std::int64_t from = bench_monotonic_ns();
    const pid_t pid = bench_spawn(argv, env, output);
    int status = -1;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return std::nullopt;
    const double seconds = static_cast<double>(bench_monotonic_ns() - from) / 1e9;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return seconds;
}

std::size_t bench_count(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// "rure --toggle" while the program runs with its panel as a window: each start hands its
// arguments over and ends; the next starts once the running instance has taken them.
void BM_SecondInstanceToggle(benchmark::State& state) {
    const ProgramFolders* folders = program_bench_folders(state);
    if (folders == nullptr) return;
    StartedProgram program(paint_watch(), *folders, false);
    if (!program.up()) return bench_fail(state, "the program showed no panel");
    const fs::path output = folders->log().parent_path() / "toggle.txt";
    std::size_t handed = bench_count(bench_read(folders->log()), "second instance: ");
    for (auto _ : state) {
        const auto seconds = exec_to_exit({bench_program(), "--toggle"}, folders->env(), output);
        if (!seconds) return bench_fail(state, "the second start failed:\n" + bench_read(output));
        state.SetIterationTime(*seconds);
        ++handed;
        if (!bench_wait([&] { return bench_count(bench_read(folders->log()), "second instance: ") >= handed; }, 30s)) {
            return bench_fail(state, "the running instance did not take the second start");
        }
    }
}
BENCHMARK(BM_SecondInstanceToggle)->UseManualTime()->Iterations(10)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_SecondInstanceToggle_Baseline(benchmark::State& state) {
    for (auto _ : state) {
        const auto seconds = exec_to_exit({"/bin/true"}, {}, "/dev/null");
        if (!seconds) return bench_fail(state, "/bin/true failed");
        state.SetIterationTime(*seconds);
    }
}
BENCHMARK(BM_SecondInstanceToggle_Baseline)->UseManualTime()->Iterations(10)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace
