#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rure/app/orchestrator/session_end.hpp"
#include "support.hpp"

extern char** environ;

namespace {
namespace session_end_tests {

using namespace std::chrono_literals;
using rure::app::orchestrator::ServiceStops;
using rure::app::orchestrator::testing::lines_with;
namespace quit = rure::app::orchestrator::quit;
namespace teardown = rure::app::teardown;

// ---------------------------------------------------------------- in this process

class QuietApp : public quit::QuitHost {
public:
    std::optional<ServiceStops> service_stops() override { return ServiceStops{}; }
    void hide_panel() override {}
    void exit_event_loop(int) override { ++exits; }
    std::atomic<int> exits{0};
};

// A watchdog whose end of the process is only recorded.
struct RecordedEnd {
    std::atomic<int> code{-1};
    quit::ProcessEnd fn() {
        return [this](int c) { code = c; };
    }
    bool wait(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (code < 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
        return code >= 0;
    }
};

TEST(SessionEndCallback, TheFirstSignalQuitsArmsTheWatchdogAndHurriesLaterOnesOnlyLog) {
    rerud::base::log::Capture capture;
    quit::QuitState state;
    RecordedEnd end;
    quit::Watchdog watchdog(40ms, end.fn());
    auto app = std::make_shared<QuietApp>();
    auto hurry = teardown::hurry().subscribe();

    quit::quit_on_signal(app, "SIGTERM", state, watchdog);
    EXPECT_TRUE(hurry.take_request());
    EXPECT_TRUE(watchdog.armed());
    ASSERT_TRUE(state.wait_done(5s));
    for (int i = 0; i < 2500 && app->exits == 0; ++i) std::this_thread::sleep_for(2ms);
    quit::quit_on_signal(app, "SIGINT", state, watchdog);
    EXPECT_TRUE(hurry.take_request());  // every signal asks again

    EXPECT_EQ(lines_with(capture, "info rure_app::orchestrator::quit: shutdown: SIGTERM received — quitting").size(), 1u);
    EXPECT_EQ(lines_with(capture, "shutdown: SIGINT received — quit already in progress").size(), 1u);
    EXPECT_EQ(lines_with(capture, "quit already in progress").size(), 2u);  // and quit_app's debug line

    // The stand-in process did not end, so the watchdog fires, once.
    ASSERT_TRUE(end.wait(5s));
    EXPECT_EQ(end.code, 1);
    EXPECT_EQ(lines_with(capture, "error rure_app::orchestrator::quit: shutdown: not finished 40 ms after the "
                                  "session-end signal — exiting now")
                  .size(),
              1u);
    EXPECT_EQ(app->exits, 1);
}

// A quit from the tray that hangs, then the session ends: the watchdog counts from that signal,
// or the process would outlive the session.
TEST(SessionEndCallback, ASignalDuringAQuitAlreadyRunningStillArmsTheWatchdog) {
    rerud::base::log::Capture capture;
    quit::QuitState state;
    ASSERT_TRUE(state.claim());  // the tray's quit, still stopping the services
    RecordedEnd end;
    quit::Watchdog watchdog(40ms, end.fn());
    auto app = std::make_shared<QuietApp>();
    auto hurry = teardown::hurry().subscribe();

    quit::quit_on_signal(app, "SIGINT", state, watchdog);
    EXPECT_TRUE(hurry.take_request());
    EXPECT_TRUE(watchdog.armed());
    EXPECT_EQ(lines_with(capture, "info rure_app::orchestrator::quit: shutdown: SIGINT received — quit already in "
                                  "progress")
                  .size(),
              1u);
    ASSERT_TRUE(end.wait(5s));
    EXPECT_EQ(end.code, 1);
    EXPECT_EQ(app->exits, 0);  // the running quit was not started again
}

TEST(SessionEndCallback, AWatchdogStoodDownAfterTheQuitNeitherLogsNorEndsTheProcess) {
    rerud::base::log::Capture capture;
    RecordedEnd end;
    quit::Watchdog watchdog(40ms, end.fn());
    watchdog.arm();
    watchdog.stand_down();
    EXPECT_FALSE(end.wait(300ms));
    EXPECT_TRUE(lines_with(capture, "not finished").empty());
}

TEST(SessionEndCallback, AWatchdogThreadThatCannotStartIsLoggedAndNotTriedAgain) {
    rerud::base::log::Capture capture;
    RecordedEnd end;
    quit::Watchdog watchdog(10ms, end.fn());
    int attempts = 0;
    auto refuse = [&](std::string name, std::function<void()>) -> rerud::base::expected<void, std::string> {
        EXPECT_EQ(name, "rure-quit-watchdog");
        ++attempts;
        return rerud::base::unexpected(std::string("Resource temporarily unavailable"));
    };
    watchdog.arm(refuse);
    watchdog.arm(refuse);
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(watchdog.armed());
    EXPECT_EQ(lines_with(capture, "warning rure_app::orchestrator::quit: shutdown: no watchdog thread (Resource "
                                  "temporarily unavailable)")
                  .size(),
              1u);
    EXPECT_FALSE(end.wait(50ms));
}

// ---------------------------------------------------------------- a real process

// The probe program, started with its standard output on a pipe.
class Probe {
public:
    explicit Probe(std::vector<std::string> args) {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // The session's signals start at their defaults, whatever this test program inherited (a
        // shell starts a background job with SIGINT ignored): a case ignores them through env(1).
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, number);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        spawned_ = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) == 0;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Probe() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    bool spawned() const { return spawned_; }
    void signal(int number) { ::kill(pid_, number); }

    // Reads output until a line contains `text`; false when the time ran out first.
    bool wait_for(std::string_view text, std::chrono::milliseconds limit = 10s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left <= 0ms || !read_some(left)) return false;
        }
        return true;
    }
    // The exit code once the process ended (reads the rest of its output); -1 when it did not
    // end within `limit` or ended by a signal.
    int exit_code(std::chrono::milliseconds limit = 10s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                while (read_some(200ms)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            read_some(20ms);
        }
        return -1;
    }
    bool running() {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }
    const std::string& output() const { return output_; }
    std::vector<std::string> lines_with(std::string_view part) const {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start < output_.size()) {
            auto end = output_.find('\n', start);
            if (end == std::string::npos) end = output_.size();
            std::string line = output_.substr(start, end - start);
            if (line.find(part) != std::string::npos) out.push_back(line);
            start = end + 1;
        }
        return out;
    }

private:
    bool read_some(std::chrono::milliseconds limit) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool spawned_ = false;
    bool reaped_ = false;
    std::string output_;
};

// Started with some signals ignored (through env(1)), the others quit the program.
struct IgnoredCase {
    const char* name;
    std::vector<std::string> ignored;  // env(1) names
    const char* listening;
    int quitting_signal;  // 0: none left
};

class SessionEndSignals : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(SessionEndSignals, IgnoredAtStartStayIgnoredAndTheOthersQuitWithCodeZero) {
    const IgnoredCase& c = GetParam();
    std::vector<std::string> args{"/usr/bin/env"};
    for (auto& s : c.ignored) args.push_back("--ignore-signal=" + s);
    args.push_back(RURE_SIGNAL_PROBE);
    Probe probe(args);
    ASSERT_TRUE(probe.spawned());
    ASSERT_TRUE(probe.wait_for("probe: ready")) << probe.output();
    EXPECT_EQ(probe.lines_with("was ignored at start").size(), c.ignored.size()) << probe.output();
    for (auto& s : c.ignored) {
        EXPECT_EQ(probe.lines_with("quit on session end: SIG" + s + " was ignored at start — left ignored").size(), 1u);
    }
    EXPECT_THAT(probe.lines_with("listening for"),
                ::testing::ElementsAre(std::string("info rure_app::orchestrator::quit: quit on session end: listening for ") +
                                       c.listening))
        << probe.output();

    // An ignored signal does nothing.
    if (!c.ignored.empty()) {
        probe.signal(SIGHUP);
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(probe.running());
    }
    if (c.quitting_signal == 0) return;
    probe.signal(c.quitting_signal);
    EXPECT_EQ(probe.exit_code(), 0) << probe.output();
    EXPECT_EQ(probe.lines_with(" received — quitting").size(), 1u) << probe.output();
    EXPECT_EQ(probe.lines_with("shutdown: services stopped after ").size(), 1u);
    EXPECT_TRUE(probe.lines_with("not finished").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionEndSignals,
                         ::testing::Values(IgnoredCase{"NoneIgnored", {}, "SIGTERM, SIGINT, SIGHUP", SIGTERM},
                                           IgnoredCase{"HangupIgnored", {"HUP"}, "SIGTERM, SIGINT", SIGTERM},
                                           IgnoredCase{"AllIgnored", {"TERM", "INT", "HUP"}, "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionEndSignals, SigtermQuitsInOrderWithTheStepLines) {
    Probe probe({RURE_SIGNAL_PROBE});
    ASSERT_TRUE(probe.wait_for("probe: ready"));
    probe.signal(SIGTERM);
    EXPECT_EQ(probe.exit_code(), 0) << probe.output();
    EXPECT_EQ(probe.lines_with("info rure_app::orchestrator::quit: shutdown: SIGTERM received — quitting").size(), 1u);
    const std::string& out = probe.output();
    const char* order[] = {"shutdown: hide panel ", "shutting down", "shutdown: heartbeat (first) ",
                           "shutdown: webhook retry processor ", "shutdown: store checkpoint ", "shutdown: orchestrator ",
                           "shutdown: services stopped after ", "shutdown: wait for the services "};
    std::size_t at = 0;
    for (const char* step : order) {
        const auto found = out.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << out;
        at = found;
    }
}

TEST(SessionEndSignals, ASecondSignalDuringTheQuitOnlyLogs) {
    // The quit's service stop lasts until the second signal has been heard, however slowly this
    // test gets to send it.
    const std::string release = ::testing::TempDir() + "session-end-release-" + std::to_string(::getpid());
    std::remove(release.c_str());
    Probe probe({RURE_SIGNAL_PROBE, "--stop-until", release});
    ASSERT_TRUE(probe.wait_for("probe: ready"));
    probe.signal(SIGINT);
    ASSERT_TRUE(probe.wait_for("shutting down"));
    probe.signal(SIGTERM);
    EXPECT_TRUE(probe.wait_for("quit already in progress")) << probe.output();
    std::ofstream{release}.close();
    EXPECT_EQ(probe.exit_code(), 0) << probe.output();
    std::remove(release.c_str());
    EXPECT_EQ(probe.lines_with("shutdown: SIGINT received — quitting").size(), 1u) << probe.output();
    EXPECT_EQ(probe.lines_with("shutdown: SIGTERM received — quit already in progress").size(), 1u) << probe.output();
}

// A hand-off that throws costs that one signal: the listener stays, and the next signal the
// session sends still quits the app in order.
TEST(SessionEndSignals, AHandOffThatThrowsIsLoggedAndTheNextSignalStillQuits) {
    Probe probe({RURE_SIGNAL_PROBE, "--first-signal-throws"});
    ASSERT_TRUE(probe.wait_for("probe: ready"));
    probe.signal(SIGHUP);
    ASSERT_TRUE(probe.wait_for("rure-signals failed: quit host not reachable")) << probe.output();
    EXPECT_TRUE(probe.running());
    probe.signal(SIGTERM);
    EXPECT_EQ(probe.exit_code(), 0) << probe.output();
    EXPECT_EQ(probe.lines_with("error rure_app::runtime: rure-signals failed: quit host not reachable").size(), 1u);
    EXPECT_EQ(probe.lines_with(" received — quitting").size(), 1u) << probe.output();
    EXPECT_EQ(probe.lines_with("shutdown: SIGTERM received — quitting").size(), 1u);
    EXPECT_EQ(probe.lines_with("shutdown: services stopped after ").size(), 1u);
}

TEST(SessionEndSignals, HungQuitIsEndedByTheWatchdogWithCode1) {
    Probe probe({RURE_SIGNAL_PROBE, "--hang"});
    ASSERT_TRUE(probe.wait_for("probe: ready"));
    const auto signalled = std::chrono::steady_clock::now();
    probe.signal(SIGTERM);
    EXPECT_EQ(probe.exit_code(10s), 1) << probe.output();
    EXPECT_GE(std::chrono::steady_clock::now() - signalled, 4s);
    EXPECT_EQ(probe.lines_with("error rure_app::orchestrator::quit: shutdown: not finished 4000 ms after the "
                               "session-end signal — exiting now")
                  .size(),
              1u)
        << probe.output();
}

}  // namespace session_end_tests
}  // namespace
