// The real program, started with private folders under the test's display and its own session
// bus: a fresh start, a later start handed to it, a presence held by another process, and a data
// folder it cannot use (with the words of its failure dialog).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <rure/app/run.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/storage/error.hpp>

#include "support/managed_display.hpp"
#include "support/rure_process.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace desktop = rure::app::surface::testing;
using namespace std::chrono_literals;
using rerud::support::testing::TempDir;
using rure::app::testing::RureProcess;
using rure::app::testing::run_read;

// flock(1) takes the lock of `lock` (waiting while another holds it) and keeps it for a minute,
// in a process group of its own, to be killed as a whole.
pid_t hold_with_flock(const fs::path& lock) {
    const pid_t holder = fork();
    if (holder == 0) {
        setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("flock", "flock", "-x", lock.c_str(), "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    return holder;
}

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    std::map<std::string, std::string> env(const fs::path& data) const {
        return {{"RURE_DATA_DIR", data.string()},
                {"RURE_CONFIG_DIR", (dir_.path() / "config").string()},
                {"RERUD_CONTAINER_DIR", (dir_.path() / "rerud").string()},
                {"RURE_SECRET_STORE", "memory"},
                {"RURE_LOG", "debug"},
                {"NO_COLOR", "1"}};
    }
    fs::path data() const { return dir_.path() / "data"; }
    // The environment of a start on demo data, seeded into an empty store.
    std::map<std::string, std::string> demo_env() const {
        auto demo = env(data());
        demo["RURE_DEMO"] = "1";
        return demo;
    }
    // A later start of `rure` with `args` on the running program's session bus, without a
    // display, its output in `output`: its exit status, or -1 when it did not end within a
    // minute (it is killed then).
    int later_start(const RureProcess& rure, const std::vector<std::string>& args, const fs::path& output) const {
        return rure.later_start(env(data()), args, output);
    }
    std::string sqlite(const std::string& sql) const { return sqlite_at(data() / "rure.sqlite", sql); }
    static std::string sqlite_at(const fs::path& file, const std::string& sql) {
        const std::string command = "sqlite3 '" + file.string() + "' '" + sql + "'";
        FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        char buffer[256];
        while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
        if (pipe) pclose(pipe);
        return out;
    }
    TempDir dir_{"rure-run-test"};
};

TEST_F(RunTest, AFreshStartOpensTheStoreAndLoadsTheWebShellFromTheAssetScheme) {
    RureProcess rure(dir_.path() / "out.txt", env(data()));
    // The panel's web shell, the surface's first window.
    ASSERT_TRUE(rure.wait_for_output("window panel: page loaded (rure-ui://localhost/index.html)")) << rure.output();
    const std::string out = rure.output();
    EXPECT_NE(out.find("Rure 0.19.4 starting (data: " + data().string() + ")"), std::string::npos);
    EXPECT_NE(out.find("rerud presence announced"), std::string::npos);
    EXPECT_NE(out.find("Webhook retry processor started (interval 30s)"), std::string::npos);
    // Agent tracking reads the sessions folder of the container.
    EXPECT_NE(out.find("agent tracking started (" + (dir_.path() / "rerud" / "ai-sessions").string() + ")"),
              std::string::npos)
        << out;
    // The backup worker's first tick writes the backup the fresh installation's default asks for.
    EXPECT_TRUE(rure.wait_for_output("auto backup written: ")) << rure.output();
    rure.stop();

    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM grdb_migrations"), "5\n");
    EXPECT_EQ(sqlite("SELECT id FROM client"), "RURE-INTERNAL\n");
    const auto state = nlohmann::json::parse(run_read(data() / "state.json"));
    EXPECT_EQ(state.at("autoBackupDefaultApplied"), true);
    // The one-time backfill ran (nothing to freeze in a fresh store) and is not run again.
    EXPECT_EQ(state.at("didBackfillFrozenEarnings"), true);
    // The desktop monitors start with the services: on this X display the screen-saver
    // extension tells the idle time; the tracker says what it follows (without a window manager
    // no active window is published, and it says so).
    EXPECT_TRUE(out.find("foreground tracker: Active { backend: X11ActiveWindow }") != std::string::npos ||
                out.find("foreground tracker: Unavailable { reason: NoActiveWindowSupport") != std::string::npos)
        << out;
    EXPECT_NE(out.find("idle source: IdleCapability { backend: X11ScreenSaver, available: true, detail: None }"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("rerud sync started ("), std::string::npos) << out;
    for (const char* step : {"frozen-earnings backfill", "store change listener", "foreground tracker", "idle source",
                             "activity capture", "rerud sync"}) {
        EXPECT_EQ(out.find(std::string(step) + ": not started"), std::string::npos) << step;
    }
    EXPECT_TRUE(fs::exists(dir_.path() / "config" / "settings.json"));
    // The named data and configuration folders this start made are the user's alone.
    for (const fs::path& made : {data(), dir_.path() / "config", data() / "logs"}) {
        EXPECT_EQ(fs::status(made).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
            << made;
    }
    const std::string log = run_read(data() / "logs" / "rure.log");
    EXPECT_NE(log.find("rure_app: Rure 0.19.4 starting (data: "), std::string::npos);
}

// A later start hands its arguments to the running instance over the session bus and ends
// before anything needs a display: without DISPLAY it still ends with 0, having started nothing
// of the program, and the running instance carries the arguments out.
TEST_F(RunTest, ALaterStartHandsItsArgumentsToTheRunningInstanceWithoutADisplay) {
    RureProcess rure(dir_.path() / "out.txt", env(data()));
    ASSERT_TRUE(rure.wait_for_output("window panel: page loaded (rure-ui://localhost/index.html)")) << rure.output();
    const fs::path later_output = dir_.path() / "later.txt";
    EXPECT_EQ(later_start(rure, {"--toggle", "--hidden"}, later_output), 0) << run_read(later_output);
    EXPECT_EQ(run_read(later_output).find("starting"), std::string::npos) << run_read(later_output);
    EXPECT_TRUE(rure.wait_for_output("second instance: 2 argument(s)")) << rure.output();
    EXPECT_TRUE(rure.wait_for_output("panel Toggle")) << rure.output();
    rure.stop();
}

// A running instance that owns the single-instance name but does not answer (its main loop is
// stuck) may still carry out a start handed to it: the later start ends with an error, without
// handing itself over once more and without running a second program on the same data.
TEST_F(RunTest, ALaterStartThatTheRunningInstanceDoesNotAnswerEndsWithAnErrorAndLeavesTheDataAlone) {
    if (std::system("/usr/bin/python3 -c 'import dbus' 2>/dev/null") != 0) GTEST_SKIP() << "python3-dbus is missing";
    const std::string silent =
        "/usr/bin/python3 -c 'import dbus, time; b = dbus.SessionBus(); "
        "b.request_name(\"app.ziduve.rure.SingleInstance\"); time.sleep(120)' & "
        "until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
        "org.freedesktop.DBus.NameHasOwner app.ziduve.rure.SingleInstance 2>/dev/null | grep -q true; "
        "do sleep 0.05; done; true";
    RureProcess rure(dir_.path() / "out.txt", env(data()), silent);
    const int code = rure.wait_exit();
    EXPECT_EQ(code, 1) << rure.output();
    EXPECT_NE(rure.output().find("Rure is running but did not take this start"), std::string::npos) << rure.output();
    EXPECT_EQ(rure.output().find("starting"), std::string::npos) << rure.output();
    EXPECT_FALSE(fs::exists(data() / "rure.sqlite"));
}

TEST_F(RunTest, SigtermQuitsInOrderWithExitZeroAndAnEmptyWriteAheadLog) {
    RureProcess rure(dir_.path() / "out.txt", env(data()));
    ASSERT_TRUE(rure.wait_for_output("listening for SIGTERM, SIGINT, SIGHUP")) << rure.output();
    const pid_t program = rure.program_pid();
    ASSERT_GT(program, 0) << "no rure process under the session bus runner";
    ASSERT_EQ(kill(program, SIGTERM), 0);
    EXPECT_EQ(rure.wait_exit(), 0) << rure.output();
    const std::string out = rure.output();
    EXPECT_NE(out.find("shutdown: SIGTERM received — quitting"), std::string::npos) << out;
    EXPECT_NE(out.find("shutting down"), std::string::npos) << out;
    EXPECT_EQ(out.find("not finished 4000 ms after the session-end signal"), std::string::npos) << out;
    const fs::path wal = data() / "rure.sqlite-wal";
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << fs::file_size(wal) << " bytes left in the WAL";
    EXPECT_EQ(sqlite("SELECT id FROM client"), "RURE-INTERNAL\n");
}

TEST_F(RunTest, DemoModeSeedsAnEmptyStoreOnceAndLeavesItAloneOnTheNextStart) {
    auto demo = env(data());
    demo["RURE_DEMO"] = "1";
    {
        RureProcess rure(dir_.path() / "first.txt", demo);
        ASSERT_TRUE(rure.wait_for_output("demo data seeded: ")) << rure.output();
        const std::string out = rure.output();
        const auto line = out.substr(out.find("demo data seeded: "));
        EXPECT_EQ(line.rfind("demo data seeded: 4 clients, 4 projects, ", 0), 0u) << line;
        EXPECT_NE(line.find(" entries, 3 running, "), std::string::npos) << line;
        EXPECT_LT(line.find(" frozen"), line.find('\n')) << line;
        ASSERT_TRUE(rure.wait_for_output("listening for SIGTERM")) << rure.output();

        // The suite graph gets the seeded history: a node per finished entry, each tied to its
        // project's engagement, and an organisation per demo client.
        const fs::path projection = dir_.path() / "rerud" / "rure.projection.sqlite";
        const fs::path core = dir_.path() / "rerud" / "core.sqlite";
        const std::string nodes = "SELECT urn FROM nodes WHERE type = '\\''timeentry'\\'' ORDER BY urn";
        const std::string finished =
            sqlite("SELECT '\\''rerud:rure/timeentry/'\\'' || id FROM time_entry WHERE is_running = 0 ORDER BY 1");
        // The nodes (in the projection) and their edges (in core.sqlite) are two files, written one
        // after the other: both are waited for. The engagement each edge leads to is the one suite
        // sync gives the entry's project in the store, which it writes back after the seeding: it
        // is read again at each look.
        const std::string edges = "SELECT fromUrn || '\\''>'\\'' || toUrn FROM edges WHERE type = '\\''for'\\'' ORDER BY 1";
        const auto tied_now = [&] {
            return sqlite("SELECT '\\''rerud:rure/timeentry/'\\'' || e.id || '\\''>rerud:core/engagement/'\\'' || "
                          "p.kg_engagement_id FROM time_entry e JOIN project p ON p.id = e.project_id "
                          "WHERE e.is_running = 0 ORDER BY 1");
        };
        std::string tied = tied_now();
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until &&
               (sqlite_at(projection, nodes) != finished || sqlite_at(core, edges) != tied)) {
            std::this_thread::sleep_for(100ms);
            tied = tied_now();
        }
        EXPECT_EQ(std::count(finished.begin(), finished.end(), '\n'), 25) << finished;
        EXPECT_EQ(sqlite_at(projection, nodes), finished) << rure.output();
        EXPECT_EQ(sqlite_at(core, edges), tied) << rure.output();
        EXPECT_EQ(sqlite_at(core, "SELECT name FROM organizations ORDER BY name"),
                  "Atelier Moosgrund GbR\nQuellwerk Labs\nTannberg GmbH\nVestkyst AS\n");
        kill(rure.program_pid(), SIGTERM);
        EXPECT_EQ(rure.wait_exit(), 0) << rure.output();
    }
    const std::string entries = sqlite("SELECT COUNT(*) FROM time_entry");
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM time_entry WHERE end_time IS NULL"), "3\n");

    RureProcess again(dir_.path() / "second.txt", demo);
    ASSERT_TRUE(again.wait_for_output("demo mode: store not empty, nothing seeded")) << again.output();
    again.stop();
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM time_entry"), entries);
}

// Demo mode never writes its seed into the user's real folders: a demo start whose data folder
// is the app's own folder under the XDG data folder ends before the store with the refusal line.
TEST_F(RunTest, DemoModeRefusesFoldersInsideTheRealDataAndWritesNothing) {
    const fs::path real = dir_.path() / "home" / ".local" / "share";
    auto demo = env(real / "rure");
    demo["HOME"] = (dir_.path() / "home").string();
    demo["XDG_DATA_HOME"] = real.string();
    demo["XDG_CONFIG_HOME"] = (dir_.path() / "home" / ".config").string();
    demo["RURE_DEMO"] = "1";
    RureProcess rure(dir_.path() / "out.txt", demo);
    EXPECT_EQ(rure.wait_exit(), 1) << rure.output();
    EXPECT_NE(rure.output().find("Rure: demo mode refused: demo paths must be absolute, without '..', and outside "
                                 "real Rure/rerud directories — not starting"),
              std::string::npos)
        << rure.output();
    EXPECT_FALSE(fs::exists(real / "rure" / "rure.sqlite"));
}

TEST_F(RunTest, TheQuitGivesEveryRunningTimerAHeartbeat) {
    auto demo = env(data());
    demo["RURE_DEMO"] = "1";
    RureProcess rure(dir_.path() / "out.txt", demo);
    ASSERT_TRUE(rure.wait_for_output("listening for SIGTERM")) << rure.output();
    // The heartbeat worker's next pass is 30 s away: a heartbeat after this instant is the quit's.
    const std::string before = sqlite("SELECT strftime('\\''%Y-%m-%d %H:%M:%f'\\'', '\\''now'\\'')");
    ASSERT_EQ(before.size(), 24u) << before;
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(kill(rure.program_pid(), SIGTERM), 0);
    ASSERT_EQ(rure.wait_exit(), 0) << rure.output();
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM time_entry WHERE end_time IS NULL AND last_heartbeat > '\\''" +
                     before.substr(0, 23) + "'\\''"),
              "3\n")
        << sqlite("SELECT last_heartbeat FROM time_entry WHERE end_time IS NULL") << " not after " << before;
}

// The program killed without warning (SIGKILL, as a power loss ends it) at random moments of
// its start and its first seconds, then started again: wherever the kill lands, the files it
// left read back whole, the store is sound with the demo seeded at most once, every entry is
// either running or stopped, the next start scans exactly the timers left running, and the
// temporary files of killed writes do not pile up. The seed is printed, so a failing run can
// be replayed with RURE_KILL_SEED.
TEST_F(RunTest, AProgramKilledAtAnyMomentStartsAgainWithItsFilesWholeAndItsDataSound) {
    const char* given = std::getenv("RURE_KILL_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
    SCOPED_TRACE("RURE_KILL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    auto demo = env(data());
    demo["RURE_DEMO"] = "1";
    const auto json_files_whole = [&] {
        for (const fs::path& path : {dir_.path() / "config" / "settings.json", data() / "state.json"}) {
            EXPECT_TRUE(!fs::exists(path) || nlohmann::json::accept(run_read(path))) << run_read(path);
        }
    };
    // Temporary files by the file they were written for: a writer that names them with a
    // random part leaves one per kill unless something removes them.
    const auto temporary_files_per_target = [&] {
        const std::regex random_part(R"(\.[0-9a-f]{32}\.tmp$)");
        std::map<std::string, std::vector<std::string>> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
            if (entry.path().extension() != ".tmp") continue;
            found[std::regex_replace(entry.path().string(), random_part, ".tmp")].push_back(entry.path().string());
        }
        return found;
    };
    // A store killed before its tables were made holds no running timer either.
    const auto running_in_store = [&] {
        const std::string count = sqlite("SELECT COUNT(*) FROM time_entry WHERE is_running = 1");
        return count.empty() ? std::string("0\n") : count;
    };
    for (int round = 0; round < 6; ++round) {
        const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 6000)(random));
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(delay.count()) + " ms");
        const std::string running_before = fs::exists(data() / "rure.sqlite") ? running_in_store() : "0\n";
        {
            RureProcess rure(dir_.path() / ("killed-" + std::to_string(round) + ".txt"), demo);
            std::this_thread::sleep_for(delay);
            const std::string out = rure.output();
            if (const auto scan = out.find("running timers at start: ");
                scan != std::string::npos && out.find('\n', scan) != std::string::npos) {
                std::istringstream counts(out.substr(scan + 25));
                int healthy = -1;
                std::string word;
                int orphaned = -1;
                counts >> healthy >> word >> orphaned;
                // A store the demo seed has not reached yet holds none; one it has, its three.
                if (running_before != "0\n") {
                    EXPECT_EQ(std::to_string(healthy + orphaned) + "\n", running_before) << out.substr(scan);
                }
            }
        }  // the whole process group gets SIGKILL here
        json_files_whole();
    }
    RureProcess rure(dir_.path() / "last.txt", demo);
    ASSERT_TRUE(rure.wait_for_output("listening for SIGTERM")) << rure.output();
    kill(rure.program_pid(), SIGTERM);
    ASSERT_EQ(rure.wait_exit(), 0) << rure.output();
    EXPECT_EQ(sqlite("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(sqlite("SELECT COUNT(*) <= 4 FROM client WHERE id != '\\''RURE-INTERNAL'\\''"), "1\n");
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM time_entry WHERE (is_running = 1) != (end_time IS NULL)"), "0\n");
    json_files_whole();
    for (const auto& [target, files] : temporary_files_per_target()) {
        EXPECT_EQ(files.size(), 1u) << target;
    }
}

TEST_F(RunTest, ARunningEntryWithAStaleHeartbeatIsStoppedAtStartAndItsRecoveryPromptShown) {
    {
        RureProcess first(dir_.path() / "first.txt", env(data()));
        ASSERT_TRUE(first.wait_for_output("listening for SIGTERM")) << first.output();
        kill(first.program_pid(), SIGTERM);
        ASSERT_EQ(first.wait_exit(), 0) << first.output();
    }
    // A timer left running by a process that ended two minutes ago without a quit (each quote
    // closes and reopens the shell's quoting of the statement).
    sqlite("PRAGMA busy_timeout = 10000; INSERT INTO project (id, client_id, name) VALUES ('\\''p'\\'', '\\''RURE-INTERNAL'\\'', '\\''Site'\\''); "
           "INSERT INTO time_entry (id, client_id, project_id, start_time, is_running, last_heartbeat) VALUES "
           "('\\''e'\\'', '\\''RURE-INTERNAL'\\'', '\\''p'\\'', "
           "strftime('\\''%Y-%m-%d %H:%M:%f'\\'', '\\''now'\\'', '\\''-1 hour'\\''), 1, "
           "strftime('\\''%Y-%m-%d %H:%M:%f'\\'', '\\''now'\\'', '\\''-2 minutes'\\''))");
    ASSERT_EQ(sqlite("SELECT COUNT(*) FROM time_entry WHERE is_running = 1"), "1\n");

    RureProcess rure(dir_.path() / "out.txt", env(data()));
    ASSERT_TRUE(rure.wait_for_output("timer recovery needed: 1 orphan(s)")) << rure.output();
    // The pending prompt reaches the user once the surface is up.
    EXPECT_TRUE(rure.wait_for_output(" (1 orphan(s))")) << rure.output();
    ASSERT_TRUE(rure.wait_for_output("listening for SIGTERM")) << rure.output();
    kill(rure.program_pid(), SIGTERM);
    ASSERT_EQ(rure.wait_exit(), 0) << rure.output();
    EXPECT_EQ(sqlite("SELECT is_running, end_time IS NOT NULL FROM time_entry"), "0|1\n");
}

TEST_F(RunTest, TheRunningProgramImportsASuiteMeetingOnceAndStopsSuiteSyncBeforeItsActionWorker) {
    RureProcess rure(dir_.path() / "out.txt", env(data()));
    ASSERT_TRUE(rure.wait_for_output("rerud sync started (")) << rure.output();
    ASSERT_TRUE(rure.wait_for_output("listening for SIGTERM")) << rure.output();

    // The meetings app appends its event under the core writer lock and posts the change.
    const fs::path container = dir_.path() / "rerud";
    const std::string event =
        "INSERT INTO event_log(type,urn,payloadJSON,app,ts) VALUES ('meeting.completed','rerud:riri/meeting/m1',"
        "'{\"title\":\"Kickoff\",\"start\":\"2025-03-01T09:00:00+01:00\",\"durationSeconds\":5400}','riri',"
        "'2025-03-01 10:00:00.000');";
    std::ofstream(dir_.path() / "event.sql") << event << event;
    const std::string post = "flock -x '" + (container / "core.oslock").string() + "' sqlite3 -cmd '.timeout 10000' '" +
                             (container / "core.sqlite").string() + "' < '" + (dir_.path() / "event.sql").string() +
                             "' && echo 99 > '" + (container / "graph.changed").string() + "'";
    ASSERT_EQ(std::system(post.c_str()), 0);
    const auto until = std::chrono::steady_clock::now() + 30s;
    std::string imported;
    while (std::chrono::steady_clock::now() < until && imported.empty()) {
        std::this_thread::sleep_for(100ms);
        imported = sqlite("SELECT id, start_time, end_time FROM time_entry WHERE id LIKE "
                          "'\\''riri-%'\\''");
    }
    EXPECT_EQ(imported, "riri-m1|2025-03-01 08:00:00.000|2025-03-01 09:30:00.000\n") << rure.output();

    kill(rure.program_pid(), SIGTERM);
    EXPECT_EQ(rure.wait_exit(), 0) << rure.output();
    const std::string out = rure.output();
    const auto sync_step = out.find("shutdown: rerud sync ");
    const auto worker_step = out.find("shutdown: rerud action worker ");
    ASSERT_NE(sync_step, std::string::npos) << out;
    ASSERT_NE(worker_step, std::string::npos) << out;
    EXPECT_LT(sync_step, worker_step);
}

// What the sanitizer build reports on standard error: memory errors, undefined behaviour and the
// leak check made at the end of the process, none of which changes the exit status by itself.
std::vector<std::string> sanitizer_reports(const std::string& out) {
    std::vector<std::string> found;
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
        if (out.find(mark) != std::string::npos) found.emplace_back(mark);
    }
    return found;
}

// The tray tests' peers: a watcher with a host on the program's bus, and a dbusmenu host.
bool tray_host_tools() {
    return std::system("/usr/bin/python3 -c 'import dbus, gi; gi.require_version(\"Dbusmenu\", \"0.4\")' 2>/dev/null") == 0;
}

// The bus peer of a tray test: writes the bus's address to `address` and runs the watcher, which
// logs each registration to `registered`.
std::string tray_host_peer(const fs::path& address, const fs::path& registered) {
    return "echo \"$DBUS_SESSION_BUS_ADDRESS\" > '" + address.string() + "'; /usr/bin/python3 '" + RURE_TEST_SOURCE_DIR +
           "/tests/peers/tray_watcher.py' '" + registered.string() + "'";
}

// The connection of the tray item as the watcher saw it register first; empty when no item
// registered within a minute.
std::string registered_tray_item(const fs::path& registered) {
    for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(100ms)) {
        std::istringstream lines(run_read(registered));
        std::string word, service, item;
        if (lines >> word >> service >> item && word == "REGISTER") return item;
    }
    return {};
}

// The shell command of a dbusmenu host that prints the tray menu of the item `item` on the bus
// whose address is in the file `address`; a label after it clicks that entry.
std::string tray_menu_command(const fs::path& address, const std::string& item) {
    return "DBUS_SESSION_BUS_ADDRESS=\"$(cat '" + address.string() + "')\" /usr/bin/python3 '" + RURE_TEST_SOURCE_DIR +
           "/../rerud-shared/rerud-desktop/tests/peers/menu_client.py' " + item;
}

// An event line of a claude session as its hook writes it, stamped `at` to the second.
std::string agent_event_line(const std::string& session, const std::string& cwd, const std::string& project,
                             const char* kind, std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return nlohmann::json{{"tool", "claude"}, {"sessionId", session}, {"cwd", cwd}, {"project", project},
                          {"kind", kind},     {"timestamp", stamp}}
               .dump() +
           "\n";
}

// A quit while the first uplift of a large store into the suite still runs cuts the uplift short:
// the store and the suite's databases stay whole, and the next start projects every entry, none
// left out as if the cut-short uplift had been complete.
TEST_F(RunTest, AQuitDuringTheFirstUpliftOfALargeStoreLeavesTheSuiteWholeAndTheNextStartProjectsEveryEntry) {
    const fs::path container = dir_.path() / "rerud";
    const auto demo = demo_env();
    {
        RureProcess seeding(dir_.path() / "seeding.txt", demo);
        ASSERT_TRUE(seeding.wait_for_output("listening for SIGTERM")) << seeding.output();
        kill(seeding.program_pid(), SIGTERM);
        ASSERT_EQ(seeding.wait_exit(), 0) << seeding.output();
    }
    // Fifty thousand finished entries more, written while the program is away: the next start
    // has them all to uplift.
    std::ofstream(dir_.path() / "many.sql")
        << "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
           "INSERT INTO time_entry (id, client_id, project_id, entry_description, start_time, end_time, duration, "
           "is_running, billable, created_at, updated_at) "
           "SELECT printf('many-%05d', i), p.client_id, p.id, 'work ' || i, datetime('2020-01-01', '+' || i || ' hours'), "
           "datetime('2020-01-01', '+' || i || ' hours', '+30 minutes'), 1800, 0, 1, datetime('now'), datetime('now') "
           "FROM n, (SELECT id, client_id FROM project ORDER BY id LIMIT 1) p;";
    ASSERT_EQ(std::system(("sqlite3 '" + (data() / "rure.sqlite").string() + "' < '" + (dir_.path() / "many.sql").string() +
                           "'")
                              .c_str()),
              0);
    // Finished entries are what the suite sees of the store's time.
    const std::string entries = sqlite("SELECT COUNT(*) FROM time_entry WHERE is_running = 0");
    ASSERT_EQ(entries.substr(0, 2), "50") << entries;
    const auto projected = [&] {
        return sqlite_at(container / "rure.projection.sqlite", "SELECT COUNT(*) FROM nodes WHERE type = '\\''timeentry'\\''");
    };
    const std::string before = projected();
    {
        RureProcess cut(dir_.path() / "cut.txt", demo);
        ASSERT_TRUE(cut.wait_for_output("listening for SIGTERM")) << cut.output();
        // The quit comes as soon as the uplift has written its first part.
        for (const auto until = std::chrono::steady_clock::now() + 60s;
             std::chrono::steady_clock::now() < until && projected() == before;) {
            std::this_thread::sleep_for(10ms);
        }
        kill(cut.program_pid(), SIGTERM);
        EXPECT_EQ(cut.wait_exit(), 0) << cut.output();
        EXPECT_EQ(sanitizer_reports(cut.output()), std::vector<std::string>{}) << cut.output();
    }
    EXPECT_EQ(sqlite("PRAGMA integrity_check"), "ok\n");
    for (const char* database : {"core.sqlite", "rure.projection.sqlite"}) {
        EXPECT_EQ(sqlite_at(container / database, "PRAGMA integrity_check"), "ok\n") << database;
    }
    RureProcess next(dir_.path() / "next.txt", demo);
    ASSERT_TRUE(next.wait_for_output("listening for SIGTERM")) << next.output();
    for (const auto until = std::chrono::steady_clock::now() + 180s;
         std::chrono::steady_clock::now() < until && projected() != entries;) {
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(projected(), entries) << next.output();
    kill(next.program_pid(), SIGTERM);
    EXPECT_EQ(next.wait_exit(), 0) << next.output();
}

// The tray's Quit while agent tracking drains a large backlog of event lines: the drain stops at
// the quit's stop of agent tracking, between two events. The program ends with 0 and nothing for
// the sanitizer to report, and the store stays whole.
TEST_F(RunTest, TheTraysQuitWhileAgentTrackingDrainsALargeBacklogEndsWithZeroAndNothingReported) {
    if (!tray_host_tools()) GTEST_SKIP() << "python3-dbus or the Dbusmenu client (gir1.2-dbusmenu-glib-0.4) is missing";
    // Three hundred sessions of the last five minutes, three hundred lines each, on a demo project.
    const fs::path sessions = dir_.path() / "rerud" / "ai-sessions";
    fs::create_directories(sessions);
    const auto now = std::chrono::system_clock::now();
    for (int session = 0; session < 300; ++session) {
        std::ofstream file(sessions / ("claude-s" + std::to_string(session) + ".jsonl"));
        for (int line = 0; line < 300; ++line) {
            file << agent_event_line("s" + std::to_string(session), "/tmp/w" + std::to_string(session),
                                     "Website Relaunch", line == 0 ? "start" : "activity",
                                     now - std::chrono::seconds(300 - line));
        }
    }
    const fs::path address = dir_.path() / "bus-address";
    const fs::path registered = dir_.path() / "watcher.log";
    const auto demo = demo_env();
    RureProcess rure(dir_.path() / "out.txt", demo, tray_host_peer(address, registered));
    ASSERT_TRUE(rure.wait_for_output("agent tracking started")) << rure.output();
    const std::string item = registered_tray_item(registered);
    ASSERT_FALSE(item.empty()) << rure.output();
    ASSERT_TRUE(rure.wait_for_output("listening for SIGTERM")) << rure.output();
    // A host that finds no menu within its few seconds (a loaded machine) clicks nothing: it asks again.
    int code = -1;
    for (int attempt = 0; attempt < 3 && code == -1; ++attempt) {
        ASSERT_EQ(std::system((tray_menu_command(address, item) + " Quit >/dev/null 2>&1").c_str()), 0);
        code = rure.wait_exit();
    }
    EXPECT_EQ(code, 0) << rure.output();
    const std::string out = rure.output();
    EXPECT_NE(out.find("shutdown: services stopped after "), std::string::npos) << out;
    EXPECT_EQ(sanitizer_reports(out), std::vector<std::string>{}) << out;
    EXPECT_EQ(sqlite("PRAGMA integrity_check"), "ok\n");
}

// The end of the session (SIGTERM) while agent tracking drains a large backlog: the drain stops
// at the next event, so the program ends with 0 before its watchdog, and the events it did not
// reach stay in their files. The next start books them, each session one entry, none twice.
TEST_F(RunTest, ASessionEndDuringALargeAgentBacklogEndsWithZeroAndTheNextStartBooksTheRestOnce) {
    // Three sessions on three demo projects, one after the other in time, the middle one long.
    const fs::path sessions = dir_.path() / "rerud" / "ai-sessions";
    fs::create_directories(sessions);
    const auto now = std::chrono::system_clock::now();
    const std::vector<std::tuple<std::string, std::string, int>> backlog{
        {"a", "Website Relaunch", 500}, {"b", "Mobile App", 20000}, {"c", "AI Prototype", 100}};
    for (std::size_t n = 0; n < backlog.size(); ++n) {
        const auto& [session, project, lines] = backlog[n];
        std::ofstream file(sessions / ("claude-" + session + ".jsonl"));
        const auto at = now - std::chrono::minutes(6 - static_cast<int>(n));
        for (int line = 0; line < lines; ++line) {
            file << agent_event_line(session, "/tmp/agent-" + session, project, line == 0 ? "start" : "activity", at);
        }
    }
    const auto entries_of = [&](const std::string& session) {
        return sqlite("SELECT COUNT(*) FROM time_entry WHERE entry_description = '\\''agent-" + session + "'\\''");
    };
    const auto demo = demo_env();
    {
        RureProcess rure(dir_.path() / "first.txt", demo);
        ASSERT_TRUE(rure.wait_for_output("listening for SIGTERM")) << rure.output();
        // The end comes once the drain has reached the long session.
        for (const auto until = std::chrono::steady_clock::now() + 120s;
             std::chrono::steady_clock::now() < until && entries_of("b") != "1\n";) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(entries_of("b"), "1\n") << rure.output();
        kill(rure.program_pid(), SIGTERM);
        EXPECT_EQ(rure.wait_exit(), 0) << rure.output();
        const std::string out = rure.output();
        EXPECT_EQ(out.find("agent tracking did not stop within"), std::string::npos) << out;
        EXPECT_NE(out.find("shutting down"), std::string::npos) << out;
    }
    // Cut short: the last session is not booked yet, and the offsets say what is left to read.
    ASSERT_EQ(entries_of("c"), "0\n");
    const auto offsets = nlohmann::json::parse(run_read(sessions / ".offsets.json"), nullptr, false);
    ASSERT_TRUE(offsets.is_object()) << run_read(sessions / ".offsets.json");
    EXPECT_LT(offsets.value("claude-b.jsonl", std::uint64_t{0}), fs::file_size(sessions / "claude-b.jsonl"));
    EXPECT_EQ(offsets.value("claude-c.jsonl", std::uint64_t{1}), 0u);

    // The rest of the long session takes the next start as long as the machine makes it: a
    // minute on two idle cores of a sanitizer build, over two on two loaded ones. The wait ends
    // when the last session is booked and leaves the test's own time limit room for the end.
    RureProcess next(dir_.path() / "next.txt", demo);
    ASSERT_TRUE(next.wait_for_output("listening for SIGTERM")) << next.output();
    for (const auto until = std::chrono::steady_clock::now() + 400s;
         std::chrono::steady_clock::now() < until && entries_of("c") != "1\n";) {
        std::this_thread::sleep_for(100ms);
    }
    for (const auto& [session, project, lines] : backlog) EXPECT_EQ(entries_of(session), "1\n") << session;
    kill(next.program_pid(), SIGTERM);
    EXPECT_EQ(next.wait_exit(), 0) << next.output();
}

// A quit while the tray's watcher goes away and comes back again and again, the tray item
// registering anew each time: the program ends with 0 and nothing for the sanitizer to report.
TEST_F(RunTest, AQuitWhileTheTrayWatcherKeepsRestartingEndsWithZeroAndNothingReported) {
    if (std::system("/usr/bin/python3 -c 'import dbus' 2>/dev/null") != 0) GTEST_SKIP() << "python3-dbus is missing";
    const fs::path registered = dir_.path() / "watcher.log";
    const auto demo = demo_env();
    // Each watcher lives 1.5 s; the loop ends with the bus it asks.
    const std::string restarts =
        "while dbus-send --session --dest=org.freedesktop.DBus --type=method_call / org.freedesktop.DBus.GetId "
        ">/dev/null 2>&1; do /usr/bin/python3 '" + std::string(RURE_TEST_SOURCE_DIR) + "/tests/peers/tray_watcher.py' '" +
        registered.string() + "' & w=$!; sleep 1.5; kill $w; wait $w; sleep 0.1; done";
    RureProcess rure(dir_.path() / "out.txt", demo, "( " + restarts + " ) >/dev/null 2>&1");
    ASSERT_TRUE(rure.wait_for_output("listening for SIGTERM")) << rure.output();
    const auto registrations = [&] {
        std::istringstream lines(run_read(registered));
        int count = 0;
        for (std::string line; std::getline(lines, line);) count += line.rfind("REGISTER ", 0) == 0 ? 1 : 0;
        return count;
    };
    for (const auto until = std::chrono::steady_clock::now() + 90s;
         std::chrono::steady_clock::now() < until && registrations() < 3;) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(registrations(), 3) << rure.output();
    kill(rure.program_pid(), SIGTERM);
    EXPECT_EQ(rure.wait_exit(), 0) << rure.output();
    EXPECT_EQ(sanitizer_reports(rure.output()), std::vector<std::string>{}) << rure.output();
}

// The tray item the program serves itself, seen by a host on the program's bus: a click on a
// running timer's stop entry in its menu ends exactly that entry in rure.sqlite.
TEST_F(RunTest, ATrayMenuStopClickEndsThatRunningEntryInTheStore) {
    if (!tray_host_tools()) GTEST_SKIP() << "python3-dbus or the Dbusmenu client (gir1.2-dbusmenu-glib-0.4) is missing";
    const fs::path address = dir_.path() / "bus-address";
    const fs::path registered = dir_.path() / "watcher.log";
    const auto demo = demo_env();
    RureProcess rure(dir_.path() / "out.txt", demo, tray_host_peer(address, registered));
    ASSERT_TRUE(rure.wait_for_output("demo data seeded: ")) << rure.output();
    const auto until = [](const std::function<bool()>& done, std::chrono::seconds limit) {
        for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(100ms)) {
            if (done()) return true;
        }
        return done();
    };
    const std::string item = registered_tray_item(registered);
    ASSERT_FALSE(item.empty()) << rure.output();

    // The menu as a dbusmenu host reads it; its stop entries, one per running timer.
    const std::string client = tray_menu_command(address, item);
    const auto stop_entries = [&](const std::string& click = {}) {
        std::string command = client;
        if (!click.empty()) {
            command += " '";
            for (char c : click) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
            command += "'";
        }
        FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
        std::string out;
        char buffer[4096];
        while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
        if (pipe) pclose(pipe);
        std::vector<std::string> labels;
        const auto walk = [&](const auto& self, const nlohmann::json& node) -> void {
            if (node.contains("label") && node["label"].is_string()) {
                const std::string label = node["label"];
                if (label.rfind("■ Stop – ", 0) == 0) labels.push_back(label);
            }
            for (const auto& child : node.value("children", nlohmann::json::array())) self(self, child);
        };
        const auto json = nlohmann::json::parse(out, nullptr, false);
        if (!json.is_discarded()) walk(walk, json);
        return labels;
    };
    std::vector<std::string> labels;
    ASSERT_TRUE(until([&] { return (labels = stop_entries()).size() == 3; }, 30s)) << labels.size() << " stop entries";
    const std::string running = sqlite("SELECT id FROM time_entry WHERE end_time IS NULL ORDER BY id");

    // A label names the minutes run, so a click at a minute's turn may miss; it is tried again.
    std::string left;
    for (int attempt = 0; attempt < 3 && left != "2\n"; ++attempt) {
        if (attempt > 0) labels = stop_entries();
        ASSERT_FALSE(labels.empty());
        stop_entries(labels.front());
        until([&] { return (left = sqlite("SELECT COUNT(*) FROM time_entry WHERE end_time IS NULL")) == "2\n"; }, 15s);
    }
    ASSERT_EQ(left, "2\n") << rure.output();
    // The one entry that stopped is the clicked one, whose label names its description (its
    // project's name when it has none).
    std::istringstream before(running);
    std::string stopped;
    for (std::string id; std::getline(before, id);) {
        if (sqlite("SELECT end_time IS NOT NULL FROM time_entry WHERE id = '\\''" + id + "'\\''") == "1\n") stopped = id;
    }
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(sqlite("SELECT is_running FROM time_entry WHERE id = '\\''" + stopped + "'\\''"), "0\n");
    std::string name = sqlite("SELECT CASE WHEN length(e.entry_description) > 0 THEN e.entry_description ELSE p.name END "
                              "FROM time_entry e "
                              "LEFT JOIN project p ON p.id = e.project_id WHERE e.id = '\\''" + stopped + "'\\''");
    name = name.substr(0, name.find('\n'));
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(labels.front().rfind("■ Stop – " + name + " · ", 0), 0u) << labels.front() << " stopped " << name;
    // The menu follows: two stop entries left.
    EXPECT_TRUE(until([&] { return stop_entries().size() == 2; }, 30s));

    kill(rure.program_pid(), SIGTERM);
    EXPECT_EQ(rure.wait_exit(), 0) << rure.output();
}

TEST_F(RunTest, APresenceHeldByAnotherProcessEndsTheStartWithExitZeroBeforeTheStore) {
    const fs::path apps = dir_.path() / "rerud" / "runtime" / "apps";
    fs::create_directories(apps);
    const pid_t holder = hold_with_flock(apps / "rure.alive");
    ASSERT_GT(holder, 0);
    const auto held = [&] {
        const int fd = ::open((apps / "rure.alive").c_str(), O_RDONLY);
        const bool busy = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        return busy;
    };
    for (int i = 0; i < 200 && !held(); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(held());

    // Every change of a bus name's owner on the start's bus, recorded from before the start on.
    const fs::path owners = dir_.path() / "owners.txt";
    const std::string monitor =
        "dbus-monitor --session \"type='signal',member='NameOwnerChanged'\" > '" + owners.string() +
        "' 2>&1 & until grep -q NameOwnerChanged '" + owners.string() +
        "'; do gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.GetId > /dev/null; sleep 0.05; done; :";
    RureProcess rure(dir_.path() / "out.txt", env(data()), monitor);
    const int code = rure.wait_exit();
    kill(-holder, SIGTERM);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(code, 0) << rure.output();
    // The setup step ends the start; the surface, which words it otherwise, never runs.
    EXPECT_NE(rure.output().find("another Rure instance is running — exiting"), std::string::npos) << rure.output();
    EXPECT_EQ(rure.output().find("(rerud presence held)"), std::string::npos) << rure.output();
    EXPECT_FALSE(fs::exists(data() / "rure.sqlite"));
    // Nor does it take the name later starts are handed to: the holder of the presence, still
    // on its way to that name, would hand its own start to this one and end with it.
    const std::string changes = run_read(owners);
    EXPECT_NE(changes.find("NameOwnerChanged"), std::string::npos) << changes;
    EXPECT_EQ(changes.find(".SingleInstance\""), std::string::npos) << changes;
}

// Two starts close together (a double click on the launcher, autostart and a click): the later
// one waits on the presence lock while the first comes up. The first keeps the lock from its
// first announcement on; were it let go in between, the waiting start would take it, hand its
// arguments over and end, and the first, finding the lock held, would end as well.
TEST_F(RunTest, AStartWaitingOnThePresenceLeavesTheFirstStartRunningToCarryOutLaterStarts) {
    const fs::path alive = dir_.path() / "rerud" / "runtime" / "apps" / "rure.alive";
    RureProcess rure(dir_.path() / "out.txt", env(data()));
    // The start's own announcement, made before its window and its store.
    ASSERT_TRUE(rure.wait_for_output("rerud presence announced\n")) << rure.output();
    // It waits for the lock and takes it the moment it is free.
    const pid_t waiter = hold_with_flock(alive);
    ASSERT_GT(waiter, 0);
    const std::string gone(rure::app::surface::kAnotherInstanceLine);
    // The surface's step says whether it holds the presence or found it taken.
    std::string out;
    for (const auto until = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < until;) {
        out = rure.output();
        if (out.find("rerud presence announced (") != std::string::npos || out.find(gone) != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    kill(-waiter, SIGKILL);
    waitpid(waiter, nullptr, 0);
    ASSERT_EQ(out.find(gone), std::string::npos) << out;
    ASSERT_NE(out.find("rerud presence announced ("), std::string::npos) << out;

    const fs::path later_output = dir_.path() / "later.txt";
    EXPECT_EQ(later_start(rure, {"--toggle", "--hidden"}, later_output), 0) << run_read(later_output);
    EXPECT_TRUE(rure.wait_for_output("panel Toggle")) << rure.output();
    EXPECT_GT(rure.program_pid(), 0) << "the first start ended\n" << rure.output();
    rure.stop();
}

TEST_F(RunTest, AnUnusableDataFolderShowsTheFailureDialogInTheUsersLanguageAndExitsOneAfterReturn) {
    const struct {
        const char* settings;
        const char* title;
    } cases[] = {
        {R"({"language":"de"})", "Rure kann nicht starten"},
        {R"({"language":"en"})", "Rure can't start"},
    };
    for (const auto& c : cases) {
        TempDir folder{"rure-run-test"};
        fs::create_directories(folder.path() / "config");
        std::ofstream(folder.path() / "config" / "settings.json") << c.settings;
        std::ofstream(folder.path() / "blocker") << "a file, not a folder";
        auto vars = env(folder.path() / "blocker" / "data");
        vars["RURE_CONFIG_DIR"] = (folder.path() / "config").string();
        RureProcess rure(folder.path() / "out.txt", vars);
        ASSERT_TRUE(rure.wait_for_output("startup failed, Rure will quit: ")) << rure.output();

        // Other tests' windows come and go on the shared X server; a search that meets one as it
        // goes fails with BadWindow, and a focus another window takes never arrives, so each press
        // has ten seconds and is tried again.
        const std::string press = "timeout 10 xdotool search --sync --name \"" + std::string(c.title) +
                                  "\" windowfocus --sync %1 key Return";
        int pressed = -1;
        for (int attempt = 0; attempt < 10 && pressed != 0; ++attempt) pressed = std::system(press.c_str());
        EXPECT_EQ(pressed, 0) << c.title;
        EXPECT_EQ(rure.wait_exit(), 1) << rure.output();
    }
}

// Started where no display can be opened (from a text console, over ssh), with its session bus
// or without one, the program says why and ends with status 1 before the store or the settings
// are made.
TEST_F(RunTest, AStartWithoutADisplayEndsWithOneAndSaysWhyBeforeTheStore) {
    const struct {
        const char* name;
        const char* before_the_program;  // run by the shell that then becomes the program
    } cases[] = {
        {"with a session bus", ""},
        {"without a session bus", "unset DBUS_SESSION_BUS_ADDRESS; :"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder{"rure-run-test"};
        auto vars = env(folder.path() / "data");
        vars["RURE_CONFIG_DIR"] = (folder.path() / "config").string();
        vars["RERUD_CONTAINER_DIR"] = (folder.path() / "rerud").string();
        vars["DISPLAY"] = "";
        RureProcess rure(folder.path() / "out.txt", vars, c.before_the_program);
        EXPECT_EQ(rure.wait_exit(), 1) << rure.output();
        EXPECT_NE(rure.output().find("error while building Rure: no display: "), std::string::npos) << rure.output();
        EXPECT_FALSE(fs::exists(folder.path() / "data" / "rure.sqlite"));
        EXPECT_FALSE(fs::exists(folder.path() / "config" / "settings.json"));
    }
}

TEST(StartupFailureDialog, NamesTheCauseInTheUsersWordsAndTheLogFolderWhereThereIsOne) {
    using rure::app::state::LoadError;
    using rure::storage::StoreError;
    TempDir folder{"rure-run-test"};
    const fs::path data = folder.path() / "data";
    fs::create_directories(data / "logs");
    const std::string logs = (data / "logs").string();
    // A file where the data folder belongs: no log folder can exist below it.
    std::ofstream(folder.path() / "blocker") << "a file, not a folder";
    const fs::path blocked = folder.path() / "blocker" / "data";
    const auto texts = [](std::string_view language, std::string_view key) {
        return rure::app::surface::text::text(language, key);
    };
    const struct {
        const char* language;
        fs::path data_dir;
        LoadError error;
        std::string message;
    } cases[] = {
        {"en", blocked, LoadError{LoadError::Kind::folders, "cannot create " + blocked.string() + ": Not a directory", {}},
         "Rure couldn't load its data and will quit. Nothing was deleted.\n\n"
         "cannot create " + blocked.string() + ": Not a directory"},
        {"de", blocked, LoadError{LoadError::Kind::folders, "cannot create " + blocked.string() + ": Not a directory", {}},
         "Rure konnte seine Daten nicht laden und wird beendet. Es wurde nichts gelöscht.\n\n"
         "cannot create " + blocked.string() + ": Not a directory"},
        // A store error that has words for the user shows them, in the user's language.
        {"de", data,
         LoadError{LoadError::Kind::store, "store written by a newer version", StoreError::newer_store("0.20.0")},
         "Rure konnte seine Daten nicht laden und wird beendet. Es wurde nichts gelöscht.\n\n"
         "Diese Daten wurden von einer neueren Rure-Version geschrieben. Aktualisiere Rure, um sie zu öffnen.\n\n"
         "Protokoll: " + logs},
        {"en", data, LoadError{LoadError::Kind::store, "ignored", StoreError::io_text("disk full")},
         "Rure couldn't load its data and will quit. Nothing was deleted.\n\nI/O error: disk full\n\nLog: " + logs},
    };
    for (const auto& c : cases) {
        const rure::core::paths::AppDirs dirs{c.data_dir, folder.path() / "config"};
        const auto dialog = rure::app::startup_failure_dialog(c.error, dirs, c.language, texts);
        EXPECT_EQ(dialog.title, std::string_view(c.language) == "de" ? "Rure kann nicht starten" : "Rure can't start");
        EXPECT_EQ(dialog.message, c.message) << c.language;
        EXPECT_EQ(dialog.buttons, std::vector<std::string>{"OK"});
        EXPECT_EQ(dialog.kind, rure::webview::dialog::Kind::Error);
    }
}

// The panel on a managed desktop: a private X server of 1600 × 1000 with openbox and a dock
// that reserves the bottom 40 pixels, so the work area is (0, 0, 1600, 960).
class PanelDesktop : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        if (IsSkipped()) return;
        if (const auto tool = desktop::missing_desktop_tool()) GTEST_SKIP() << *tool << " is not installed";
        if (std::system("/usr/bin/python3 -c 'import Xlib' 2>/dev/null") != 0) GTEST_SKIP() << "python3-xlib missing";
        const auto failed = desktop_.start("1600x1000x24");
        ASSERT_FALSE(failed) << *failed;
        desktop_.spawn({"/usr/bin/python3", std::string(RURE_TEST_SOURCE_DIR) + "/tests/peers/panel_desktop.py",
                               "dock", "40"});
        ASSERT_TRUE(until([&] { return shell("xprop -root _NET_WORKAREA").find("0, 0, 1600, 960") != std::string::npos; }))
            << shell("xprop -root _NET_WORKAREA") << desktop_.ended();
    }
    void TearDown() override { desktop_.stop(); }

    // A tool's output on the private display.
    std::string shell(const std::string& command) const { return desktop_.x(command); }
    template <class Pred>
    static bool until(Pred done, std::chrono::seconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return done();
    }
    std::map<std::string, std::string> desktop_env(const char* panel_mode) {
        fs::create_directories(dir_.path() / "config");
        std::ofstream(dir_.path() / "config" / "settings.json")
            << R"({"language":"en","panelMode":")" << panel_mode << R"("})";
        auto vars = env(data());
        vars["DISPLAY"] = desktop_.display();
        return vars;
    }
    // The shown panel's client window: its id, or empty.
    std::string panel_id() const {
        std::istringstream ids(shell("xdotool search --onlyvisible --name '^Rure$'"));
        std::string id;
        while (ids >> id) {
            if (shell("xwininfo -id " + id).find("Width: 380") != std::string::npos) return id;
        }
        return {};
    }
    using Geometry = desktop::WindowGeometry;
    Geometry geometry(const std::string& id) const { return desktop_.geometry(id); }

    desktop::ManagedDisplay desktop_;
};

TEST_F(PanelDesktop, ThePopoverDropsAboveTheDockAsAnAlwaysOnTopUtilityOnEveryWorkspace) {
    RureProcess rure(dir_.path() / "out.txt", desktop_env("popover"));
    ASSERT_TRUE(rure.wait_for_output("panel behaviour: Popover")) << rure.output();
    std::string id;
    ASSERT_TRUE(until([&] { return !(id = panel_id()).empty(); }, 60s)) << rure.output();
    // No tray icon or pointer anchor: the dock's strip is the edge; 8 pixels from the work
    // area's right and bottom edges.
    Geometry g;
    EXPECT_TRUE(until([&] {
        g = geometry(id);
        return g.x == 1212 && g.y == 352 && g.height == 600;
    })) << g.x << "," << g.y << " " << g.width << "x" << g.height;
    const std::string props = shell("xprop -id " + id + " _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_DESKTOP");
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos) << props;
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_NE(props.find(state), std::string::npos) << state << " missing: " << props;
    }
    // On every workspace: openbox does not know the sticky state and puts the window on all
    // desktops instead; a manager that knows it shows both.
    EXPECT_NE(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << props;
    if (shell("xprop -root _NET_SUPPORTED").find("_NET_WM_STATE_STICKY") != std::string::npos) {
        EXPECT_NE(props.find("_NET_WM_STATE_STICKY"), std::string::npos) << props;
    }
    rure.stop();
}

TEST_F(PanelDesktop, TheWindowIsCentredOnceAndItsFirstCloseLeavesTheHintAndSaysRureKeepsRunning) {
    const fs::path notes = dir_.path() / "notifications.log";
    // Not a first start: a first start opens the panel again for onboarding a moment after the
    // set-up, which would undo a close that came before it.
    auto vars = desktop_env("window");
    fs::create_directories(data());
    std::ofstream(data() / "state.json") << R"({"hasCompletedOnboarding":true})";
    RureProcess rure(dir_.path() / "out.txt", std::move(vars),
                     "/usr/bin/python3 -m dbusmock --template notification_daemon -l '" + notes.string() + "'");
    ASSERT_TRUE(rure.wait_for_output("panel behaviour: Window")) << rure.output();
    std::string id;
    ASSERT_TRUE(until([&] { return !(id = panel_id()).empty(); }, 60s)) << rure.output();
    Geometry g;
    EXPECT_TRUE(until([&] {
        g = geometry(id);
        return g.x == 610 && g.y == 180;
    })) << g.x << "," << g.y;
    const std::string props = shell("xprop -id " + id + " _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_DESKTOP");
    EXPECT_EQ(props.find("4294967295"), std::string::npos) << "on every desktop: " << props;
    for (const char* absent : {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY",
                               "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_EQ(props.find(absent), std::string::npos) << absent << " set: " << props;
    }

    // The toggle shortcut is registered at start; the hint names it.
    ASSERT_TRUE(rure.wait_for_output("toggle shortcut: Active")) << rure.output();
    const std::string close = "/usr/bin/python3 " + std::string(RURE_TEST_SOURCE_DIR) + "/tests/peers/panel_desktop.py close ";
    shell(close + id);
    ASSERT_TRUE(until([&] { return panel_id().empty(); })) << "the close hides the panel: " << rure.output();
    ASSERT_TRUE(until([&] { return run_read(notes).find("Rure keeps running") != std::string::npos; }))
        << run_read(notes) << rure.output();
    EXPECT_NE(run_read(notes).find("Open it again from the launcher or with Ctrl+"), std::string::npos) << run_read(notes);
    // The runtime writer saves state.json on its own thread; the notification can come first.
    EXPECT_TRUE(until([&] {
        const auto state = nlohmann::json::parse(run_read(data() / "state.json"), nullptr, false);
        return state.is_object() && state.value("windowCloseHintShown", false);
    })) << run_read(data() / "state.json");
    rure.stop();
}

TEST_F(PanelDesktop, TheToggleShortcutIsGrabbedAtStartAndAPressReachesThePanel) {
    RureProcess rure(dir_.path() / "out.txt", desktop_env("popover"));
    ASSERT_TRUE(rure.wait_for_output("toggle shortcut: Active")) << rure.output();
    // A probe build leaves Ctrl+Super+T to the installed copy.
    const bool probe = rure.output().find("toggle shortcut registered: Ctrl+Alt+Super+T") != std::string::npos;
    ASSERT_TRUE(probe || rure.output().find("toggle shortcut registered: Ctrl+Super+T") != std::string::npos)
        << rure.output();
    shell(std::string("xdotool key ") + (probe ? "ctrl+alt+super+t" : "ctrl+super+t"));
    EXPECT_TRUE(rure.wait_for_output("panel Toggle(Hotkey) \u2192")) << rure.output();
    rure.stop();
}

}  // namespace
