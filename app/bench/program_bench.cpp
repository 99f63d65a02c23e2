// Benchmarks of the whole program on an X display (run under xvfb-run and dbus-run-session, as
// scripts/bench.sh does):
// - the time from process start to the first paint of the panel's web shell, beside its
//   baseline: a bare GTK + WebKitGTK window painting a one-line page (this program started
//   again in its child role). Both are seen the same way from outside: the window that belongs
//   to the started process is read back from the X server until it shows more than its fill
//   (the page's text);
// - one running timer left alone for a minute, once with the panel shown as a window (no tray)
//   and once in the tray with the panel hidden: the program's own CPU share (its web processes
//   are reported apart), the wake-ups of its threads and its resident memory;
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

std::string bench_read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- the baseline's child: one window, one web view, one line of text

int bare_window_child() {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 380, 600);  // the panel's size: the same pixels to read
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p style=\"font: 16px sans-serif\">Rure</p>",
                              "about:blank");
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

// Runs before the benchmark library's main when this process is the baseline's child.
const int kBareWindowChild = [] {
    if (std::getenv("RURE_BENCH_BARE_WINDOW") != nullptr) std::_Exit(bare_window_child());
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

    // Waits until a viewable top-level window of `pid` shows at least four different pixel
    // values (a window's fill is one; text drawn with smoothing gives many); the monotonic time.
    std::optional<std::int64_t> first_paint(pid_t pid, std::chrono::seconds limit) {
        const std::int64_t from = bench_monotonic_ns();
        const std::int64_t end = from + std::chrono::nanoseconds(limit).count();
        bool mapped = false;
        while (bench_monotonic_ns() < end) {
            const auto window = window_of(pid);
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

private:
    xcb_atom_t atom(std::string_view name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
        const xcb_atom_t found = reply != nullptr ? reply->atom : XCB_NONE;
        free(reply);
        return found;
    }

    std::optional<xcb_window_t> window_of(pid_t pid) {
        const auto all = windows_of(pid, 0);
        if (all.empty()) return std::nullopt;
        return all.front();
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
            if (own && width_of(children[i]) >= min_width) found.push_back(children[i]);
        }
        free(tree);
        return found;
    }

    int width_of(xcb_window_t window) {
        auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        const int width = geometry != nullptr ? geometry->width : 0;
        free(geometry);
        return width;
    }

    bool painted(xcb_window_t window) {
        auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (geometry == nullptr) return false;
        const std::uint16_t width = geometry->width, height = geometry->height;
        free(geometry);
        auto* image = xcb_get_image_reply(
            connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u), nullptr);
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
    ProgramFolders() : root_(fs::temp_directory_path() / ("rure-program-bench-" + std::to_string(::getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~ProgramFolders() { fs::remove_all(root_); }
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
    fs::path root_;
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

// The warm folders a benchmark of the running program starts it in; nothing (the benchmark
// skipped or failed with the reason) without a display or a first start.
const ProgramFolders* program_bench_folders(benchmark::State& state) {
    if (!bench_has_display(state)) return nullptr;
    if (!paint_watch().ok()) {
        bench_fail(state, "cannot read windows from the X server");
        return nullptr;
    }
    const ProgramFolders* folders = warm_folders(paint_watch());
    if (folders == nullptr) bench_fail(state, "the program's first start showed no panel");
    return folders;
}

// One start per repetition, so the figure is the median of the repetitions.
void BM_ProgramStartToPanelFirstPaint(benchmark::State& state) {
    if (!bench_has_display(state)) return;
    PaintWatch& watch = paint_watch();
    if (!watch.ok()) return bench_fail(state, "cannot read windows from the X server");
    const ProgramFolders* folders = warm_folders(watch);
    if (folders == nullptr) return bench_fail(state, "the program's first start showed no panel");
    std::int64_t spawned_at = 0;
    for (auto _ : state) {
        const auto seconds = start_to_paint(watch, {bench_program()}, folders->env(), folders->log(), &spawned_at);
        if (!seconds) return bench_fail(state, "the program showed no panel:\n" + bench_read(folders->log()));
        state.SetIterationTime(*seconds);
    }
    if (std::getenv("RURE_BENCH_TRACE") != nullptr) print_trace(folders->log(), spawned_at);
}
BENCHMARK(BM_ProgramStartToPanelFirstPaint)->UseManualTime()->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);

void BM_ProgramStartToPanelFirstPaint_Baseline(benchmark::State& state) {
    if (!bench_has_display(state)) return;
    PaintWatch& watch = paint_watch();
    if (!watch.ok()) return bench_fail(state, "cannot read windows from the X server");
    const fs::path output = fs::temp_directory_path() / ("rure-bare-window-" + std::to_string(::getpid()) + ".txt");
    const std::map<std::string, std::string> env = {{"RURE_BENCH_BARE_WINDOW", "1"}, {"NO_AT_BRIDGE", "1"}};
    for (auto _ : state) {
        const auto seconds = start_to_paint(watch, {self_path()}, env, output);
        if (!seconds) return bench_fail(state, "the bare window did not paint: " + bench_read(output));
        state.SetIterationTime(*seconds);
    }
    fs::remove(output);
}
BENCHMARK(BM_ProgramStartToPanelFirstPaint_Baseline)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->Unit(benchmark::kMillisecond);

// ---- one running timer, idle

struct ThreadTimes {
    std::string name;
    std::uint64_t switches = 0;
    std::uint64_t ticks = 0;
};

// utime + stime in clock ticks from a /proc stat file (of a process or of one thread).
std::uint64_t stat_ticks(const fs::path& file) {
    const std::string stat = bench_read(file);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return utime + stime;
}

std::uint64_t cpu_ticks(pid_t pid) { return stat_ticks("/proc/" + std::to_string(pid) + "/stat"); }

// Voluntary and involuntary context switches per thread (a sleeping thread that wakes up
// switches in once) and its CPU time: thread id → name, count and ticks.
std::map<std::string, ThreadTimes> thread_switches(pid_t pid) {
    std::map<std::string, ThreadTimes> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        ThreadTimes t;
        std::istringstream status(bench_read(task.path() / "status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Name:\t", 0) == 0) t.name = line.substr(6);
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                t.switches += std::stoull(line.substr(line.find(':') + 1));
            }
        }
        t.ticks = stat_ticks(task.path() / "stat");
        out[task.path().filename().string()] = t;
    }
    return out;
}

double rss_mib(pid_t pid) {
    std::istringstream status(bench_read("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = bench_read(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state_char = 0;
        pid_t ppid = 0;
        rest >> state_char >> ppid;
        if (ppid == parent) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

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

// Argument 0: no tray, so the panel is shown as a window; 1: a tray host on the bus (a
// StatusNotifierWatcher peer), so the program sits in the tray with the panel hidden.
void BM_ProgramIdleWithOneRunningTimer(benchmark::State& state) {
    if (!bench_has_display(state)) return;
    const bool in_tray = state.range(0) == 1;
    PaintWatch& watch = paint_watch();
    if (!watch.ok()) return bench_fail(state, "cannot read windows from the X server");
    const ProgramFolders* warm = warm_folders(watch);
    if (warm == nullptr) return bench_fail(state, "the program's first start showed no panel");
    const ProgramFolders& folders = *warm;
    // A timer that runs, with a fresh heartbeat, so the start keeps it running.
    const std::string insert =
        "sqlite3 '" + folders.store().string() +
        "' \"INSERT OR REPLACE INTO project (id, client_id, name) VALUES ('bench', 'RURE-INTERNAL', 'Bench'); "
        "INSERT OR REPLACE INTO time_entry (id, client_id, project_id, start_time, is_running, last_heartbeat) VALUES ('bench-e', "
        "'RURE-INTERNAL', 'bench', strftime('%Y-%m-%d %H:%M:%f', 'now', '-5 minutes'), 1, "
        "strftime('%Y-%m-%d %H:%M:%f', 'now'))\"";
    if (std::system(insert.c_str()) != 0) return bench_fail(state, "sqlite3 could not add the running timer");
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (!bench_complete_onboarding(folders)) return bench_fail(state, "state.json could not be changed");
    for (auto _ : state) {
        StartedProgram program(watch, folders, in_tray);
        const pid_t pid = program.pid();
        if (!program.up()) {
            return bench_fail(state, in_tray ? "the program's tray item did not register or its panel did not hide"
                                             : "the program showed no panel");
        }
        std::this_thread::sleep_for(5s);  // start-up work settles
        const auto helpers = children_of(pid);
        std::map<pid_t, std::uint64_t> helper_ticks;
        for (pid_t helper : helpers) helper_ticks[helper] = cpu_ticks(helper);
        const std::uint64_t ticks_before = cpu_ticks(pid);
        const auto switches_before = thread_switches(pid);
        const std::int64_t from = bench_monotonic_ns();
        std::this_thread::sleep_for(60s);
        const double seconds = static_cast<double>(bench_monotonic_ns() - from) / 1e9;
        const std::uint64_t ticks = cpu_ticks(pid) - ticks_before;
        const auto switches_after = thread_switches(pid);
        std::uint64_t helpers_used = 0;
        for (pid_t helper : helpers) helpers_used += cpu_ticks(helper) - helper_ticks[helper];
        const double rss = rss_mib(pid);
        const bool running = bench_read(folders.log()).find("running timers at start: 1 healthy") != std::string::npos;
        program.stop();
        if (!running) return bench_fail(state, "the timer was not running at start");
        state.SetIterationTime(seconds);
        std::uint64_t wakeups = 0;
        std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> by_name;  // wake-ups, ticks
        for (const auto& [tid, after] : switches_after) {
            const auto before = switches_before.find(tid);
            const bool known = before != switches_before.end();
            const std::uint64_t n = after.switches - (known ? before->second.switches : 0);
            wakeups += n;
            by_name[after.name].first += n;
            by_name[after.name].second += after.ticks - (known ? before->second.ticks : 0);
        }
        state.counters["cpu_pct"] = 100.0 * static_cast<double>(ticks) / static_cast<double>(ticks_per_second) / seconds;
        state.counters["web_cpu_pct"] =
            100.0 * static_cast<double>(helpers_used) / static_cast<double>(ticks_per_second) / seconds;
        state.counters["wakeups_per_s"] = static_cast<double>(wakeups) / seconds;
        state.counters["rss_mib"] = rss;
        for (const auto& [name, counts] : by_name) {
            if (counts.first == 0 && counts.second == 0) continue;
            std::fprintf(stderr, "idle: thread %-16s %7.2f wake-ups/s %6.3f %% CPU\n", name.c_str(),
                         static_cast<double>(counts.first) / seconds,
                         100.0 * static_cast<double>(counts.second) / static_cast<double>(ticks_per_second) / seconds);
        }
    }
}
BENCHMARK(BM_ProgramIdleWithOneRunningTimer)
    ->ArgName("in_tray")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kSecond);

// ---- memory of the whole tree

// The proportional set sizes of a process tree: each shared page counts once in total, split
// among the processes that map it. `anon_mib` is the part in anonymous memory, which unlike the
// mapped files does not depend on what else runs on the machine.
struct TreeMemory {
    double pss_mib = 0;
    double anon_mib = 0;
    int web_processes = 0;
};

TreeMemory tree_memory(pid_t root) {
    TreeMemory out;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        const fs::path proc = "/proc/" + std::to_string(pid);
        std::istringstream rollup(bench_read(proc / "smaps_rollup"));
        for (std::string line; std::getline(rollup, line);) {
            if (line.rfind("Pss:", 0) == 0) out.pss_mib += std::stod(line.substr(4)) / 1024.0;
            if (line.rfind("Pss_Anon:", 0) == 0) out.anon_mib += std::stod(line.substr(9)) / 1024.0;
        }
        if (bench_read(proc / "comm").rfind("WebKitWebProces", 0) == 0) ++out.web_processes;
        for (const pid_t child : children_of(pid)) todo.push_back(child);
    }
    return out;
}

enum class MemoryState { panel_hidden, mini_timer_shown, main_window_open, main_window_closed };

// The main window is at least this wide (940 logical pixels); the panel, the mini timer and the
// nudge window are narrower.
constexpr int kMainWindowMinWidth = 900;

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
        const TreeMemory memory = tree_memory(program.pid());
        state.SetIterationTime(static_cast<double>(bench_monotonic_ns() - from) / 1e9);
        state.counters["pss_mib"] = memory.pss_mib;
        state.counters["anon_mib"] = memory.anon_mib;
        state.counters["web_processes"] = memory.web_processes;
    }
    if (mini) bench_edit_json(folders->settings(), "s['miniTimer'] = dict(s.get('miniTimer') or {}, enabled=False)");
}
BENCHMARK_CAPTURE(BM_ProgramMemory, panel_hidden, MemoryState::panel_hidden)
    ->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramMemory, mini_timer_shown, MemoryState::mini_timer_shown)
    ->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramMemory, main_window_open, MemoryState::main_window_open)
    ->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramMemory, main_window_closed, MemoryState::main_window_closed)
    ->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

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
