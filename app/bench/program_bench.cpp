// Benchmarks of the whole program on an X display (run under xvfb-run and dbus-run-session, as
// scripts/bench.sh does):
// - the time from process start to the first paint of the panel's web shell, beside its
//   baseline: a bare GTK + WebKitGTK window painting a one-line page (this program started
//   again in its child role). Both are seen the same way from outside: the window that belongs
//   to the started process is read back from the X server until it shows more than its fill
//   (the page's text);
// - one running timer left alone for a minute, once with the panel shown as a window (no tray)
//   and once in the tray with the panel hidden: the program's own CPU share (its web processes
//   are reported apart), the wake-ups of its threads and its resident memory.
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
        const char name[] = "_NET_WM_PID";
        auto* atom = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        if (atom != nullptr) pid_atom_ = atom->atom;
        free(atom);
    }
    ~PaintWatch() { xcb_disconnect(connection_); }
    PaintWatch(const PaintWatch&) = delete;
    PaintWatch& operator=(const PaintWatch&) = delete;
    bool ok() const { return xcb_connection_has_error(connection_) == 0 && pid_atom_ != XCB_NONE; }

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
    std::optional<xcb_window_t> window_of(pid_t pid) {
        std::optional<xcb_window_t> found;
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (tree == nullptr) return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            auto* attributes =
                xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
            const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (!viewable) continue;
            auto* property = xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, children[i], pid_atom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            if (property != nullptr && xcb_get_property_value_length(property) == 4 &&
                *static_cast<const std::uint32_t*>(xcb_get_property_value(property)) == static_cast<std::uint32_t>(pid)) {
                found = children[i];
            }
            free(property);
        }
        free(tree);
        return found;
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
    // Onboarding done: in the tray nothing opens the panel at start, and a panel shown as a
    // window shows its home page with the running timer rather than the first-run tour.
    const std::string onboarded = "/usr/bin/python3 -c \"import json, sys; p = sys.argv[1]; s = json.load(open(p)); "
                                  "s['hasCompletedOnboarding'] = True; json.dump(s, open(p, 'w'))\" '" +
                                  (folders.store().parent_path() / "state.json").string() + "'";
    if (std::system(onboarded.c_str()) != 0) return bench_fail(state, "state.json could not be changed");
    for (auto _ : state) {
        pid_t watcher = -1;
        const fs::path registered = folders.log().parent_path() / "watcher.log";
        if (in_tray) {
            fs::remove(registered);
            watcher = bench_spawn({"/usr/bin/python3", RURE_TRAY_WATCHER, registered.string()}, {},
                                  folders.log().parent_path() / "watcher.out");
        }
        const pid_t pid = bench_spawn({bench_program()}, folders.env(), folders.log());
        bool up = pid > 0 && watch.first_paint(pid, 60s).has_value();
        if (up && in_tray) {
            // The start shows the panel; a second start with "--toggle" hands over and hides it.
            up = bench_wait([&] { return bench_read(registered).find("REGISTER ") == 0; }, 60s);
            const pid_t toggle = bench_spawn({bench_program(), "--toggle"}, folders.env(), folders.log().parent_path() / "toggle.txt");
            int status = -1;
            up = up && toggle > 0 && waitpid(toggle, &status, 0) == toggle && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            up = up && bench_wait([&] { return bench_read(folders.log()).find("panel Toggle") != std::string::npos; }, 30s);
        }
        if (!up) {
            bench_stop(pid);
            bench_stop(watcher);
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
        bench_stop(pid);
        bench_stop(watcher);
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

}  // namespace
