// The real program, started with private folders under the test's display and its own session
// bus: a fresh start, a presence held by another process, and a data folder it cannot use.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RunFolder {
public:
    RunFolder() {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("rure-run-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(root_);
    }
    ~RunFolder() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

std::string run_read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One start of `rure` in a session bus of its own, its output in a file.
class RureProcess {
public:
    RureProcess(const fs::path& output, std::map<std::string, std::string> env) : output_(output) {
        pid_ = fork();
        if (pid_ != 0) return;
        setpgid(0, 0);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        const std::string supp = std::string("print_stacktrace=1:halt_on_error=1:suppressions=") +
                                 RURE_TEST_SOURCE_DIR + "/tests/ubsan.supp";
        setenv("UBSAN_OPTIONS", supp.c_str(), 1);
        const std::string leaks = std::string("suppressions=") + RURE_TEST_SOURCE_DIR + "/tests/lsan.supp";
        setenv("LSAN_OPTIONS", leaks.c_str(), 1);
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        execlp("dbus-run-session", "dbus-run-session", "--", RURE_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    ~RureProcess() {
        if (pid_ > 0 && !exited_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string output() const { return run_read(output_); }
    bool wait_for_output(const std::string& text, std::chrono::seconds limit = 90s) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // The exit status, or -1 when it did not end in time (it is killed then).
    int wait_exit(std::chrono::seconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }
    void stop() {
        kill(-pid_, SIGTERM);
        wait_exit(20s);
    }
    // The program's own process (the session bus runner's child), or -1 when none is found.
    pid_t program_pid() const {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string stat = run_read(entry.path() / "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == pid_ && run_read(entry.path() / "comm").rfind("rure", 0) == 0) {
                return static_cast<pid_t>(std::stol(entry.path().filename().string()));
            }
        }
        return -1;
    }

private:
    fs::path output_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    std::map<std::string, std::string> env(const fs::path& data) const {
        return {{"RURE_DATA_DIR", data.string()},
                {"RURE_CONFIG_DIR", (dir_.root() / "config").string()},
                {"RERUD_CONTAINER_DIR", (dir_.root() / "rerud").string()},
                {"RURE_SECRET_STORE", "memory"},
                {"RURE_LOG", "debug"},
                {"NO_COLOR", "1"}};
    }
    fs::path data() const { return dir_.root() / "data"; }
    std::string sqlite(const std::string& sql) const {
        const std::string command = "sqlite3 '" + (data() / "rure.sqlite").string() + "' '" + sql + "'";
        FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        char buffer[256];
        while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
        if (pipe) pclose(pipe);
        return out;
    }
    RunFolder dir_;
};

TEST_F(RunTest, AFreshStartOpensTheStoreAndLoadsTheWebShellFromTheAssetScheme) {
    RureProcess rure(dir_.root() / "out.txt", env(data()));
    ASSERT_TRUE(rure.wait_for_output("page loaded (rure-ui://localhost/index.html?page=heute)")) << rure.output();
    const std::string out = rure.output();
    EXPECT_NE(out.find("Rure 0.19.4 starting (data: " + data().string() + ")"), std::string::npos);
    EXPECT_NE(out.find("rerud presence announced"), std::string::npos);
    // Services whose code is not in this build say so, one line each.
    for (const char* service : {"rerud sync", "agent tracking", "webhook retry processor"}) {
        EXPECT_NE(out.find(std::string(service) + ": not started (not part of this build)"), std::string::npos)
            << service;
    }
    // The backup worker's first tick writes the backup the fresh installation's default asks for.
    EXPECT_TRUE(rure.wait_for_output("auto backup written: ")) << rure.output();
    rure.stop();

    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM grdb_migrations"), "5\n");
    EXPECT_EQ(sqlite("SELECT id FROM client"), "RURE-INTERNAL\n");
    const auto state = nlohmann::json::parse(run_read(data() / "state.json"));
    EXPECT_EQ(state.at("autoBackupDefaultApplied"), true);
    // The one-time backfill ran (nothing to freeze in a fresh store) and is not run again.
    EXPECT_EQ(state.at("didBackfillFrozenEarnings"), true);
    for (const char* step : {"frozen-earnings backfill", "store change listener"}) {
        EXPECT_EQ(out.find(std::string(step) + ": not started"), std::string::npos) << step;
    }
    EXPECT_TRUE(fs::exists(dir_.root() / "config" / "settings.json"));
    const std::string log = run_read(data() / "logs" / "rure.log");
    EXPECT_NE(log.find("rure_app: Rure 0.19.4 starting (data: "), std::string::npos);
}

TEST_F(RunTest, SigtermQuitsInOrderWithExitZeroAndAnEmptyWriteAheadLog) {
    RureProcess rure(dir_.root() / "out.txt", env(data()));
    ASSERT_TRUE(rure.wait_for_output("listening for SIGTERM, SIGINT, SIGHUP")) << rure.output();
    const pid_t program = rure.program_pid();
    ASSERT_GT(program, 0) << "no rure process under the session bus runner";
    ASSERT_EQ(kill(program, SIGTERM), 0);
    EXPECT_EQ(rure.wait_exit(30s), 0) << rure.output();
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
        RureProcess rure(dir_.root() / "first.txt", demo);
        ASSERT_TRUE(rure.wait_for_output("demo data seeded: ")) << rure.output();
        const std::string out = rure.output();
        const auto line = out.substr(out.find("demo data seeded: "));
        EXPECT_EQ(line.rfind("demo data seeded: 4 clients, 4 projects, ", 0), 0u) << line;
        EXPECT_NE(line.find(" entries, 3 running, "), std::string::npos) << line;
        EXPECT_LT(line.find(" frozen"), line.find('\n')) << line;
        ASSERT_TRUE(rure.wait_for_output("listening for SIGTERM")) << rure.output();
        kill(rure.program_pid(), SIGTERM);
        EXPECT_EQ(rure.wait_exit(30s), 0) << rure.output();
    }
    const std::string entries = sqlite("SELECT COUNT(*) FROM time_entry");
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM time_entry WHERE end_time IS NULL"), "3\n");

    RureProcess again(dir_.root() / "second.txt", demo);
    ASSERT_TRUE(again.wait_for_output("demo mode: store not empty, nothing seeded")) << again.output();
    again.stop();
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM time_entry"), entries);
}

TEST_F(RunTest, APresenceHeldByAnotherProcessEndsTheStartWithExitZeroBeforeTheStore) {
    const fs::path apps = dir_.root() / "rerud" / "runtime" / "apps";
    fs::create_directories(apps);
    // flock(1) holds the presence lock in a process group of its own, killed as a whole.
    const pid_t holder = fork();
    if (holder == 0) {
        setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        const std::string lock = (apps / "rure.alive").string();
        execlp("flock", "flock", "-x", lock.c_str(), "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(holder, 0);
    const auto held = [&] {
        const int fd = ::open((apps / "rure.alive").c_str(), O_RDONLY);
        const bool busy = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        return busy;
    };
    for (int i = 0; i < 200 && !held(); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(held());

    RureProcess rure(dir_.root() / "out.txt", env(data()));
    const int code = rure.wait_exit();
    kill(-holder, SIGTERM);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(code, 0) << rure.output();
    EXPECT_NE(rure.output().find("another Rure instance is running — exiting"), std::string::npos) << rure.output();
    EXPECT_FALSE(fs::exists(data() / "rure.sqlite"));
}

TEST_F(RunTest, AnUnusableDataFolderShowsTheFailureDialogInTheUsersLanguageAndExitsOneAfterReturn) {
    const auto texts = [](const char* file) {
        return nlohmann::json::parse(run_read(fs::path(RURE_TEST_SOURCE_DIR) / "../texts" / file));
    };
    const struct {
        const char* settings;
        nlohmann::json table;
    } cases[] = {
        {R"({"language":"de"})", texts("de.json")},
        {R"({"language":"en"})", texts("en.json")},
    };
    for (const auto& c : cases) {
        RunFolder folder;
        fs::create_directories(folder.root() / "config");
        std::ofstream(folder.root() / "config" / "settings.json") << c.settings;
        std::ofstream(folder.root() / "blocker") << "a file, not a folder";
        auto vars = env(folder.root() / "blocker" / "data");
        vars["RURE_CONFIG_DIR"] = (folder.root() / "config").string();
        RureProcess rure(folder.root() / "out.txt", vars);
        ASSERT_TRUE(rure.wait_for_output("startup failed, Rure will quit: ")) << rure.output();

        const std::string title = c.table.at("startup.failed.title");
        // Other tests' windows come and go on the shared X server; a search that meets one as it
        // goes fails with BadWindow, so the press is tried again.
        const std::string press = "xdotool search --sync --name '" + title + "' windowfocus --sync %1 key Return";
        int pressed = -1;
        for (int attempt = 0; attempt < 10 && pressed != 0; ++attempt) pressed = std::system(press.c_str());
        EXPECT_EQ(pressed, 0) << title;
        EXPECT_EQ(rure.wait_exit(), 1) << rure.output();
    }
}

}  // namespace
