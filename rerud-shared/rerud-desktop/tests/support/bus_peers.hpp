// Real peers for the desktop library's tests: a private dbus-daemon per test (its address in
// DBUS_SESSION_BUS_ADDRESS while it lives), python peers on it (a StatusNotifierWatcher, a
// dbusmock portal, a dbusmenu client), gdbus calls and a dbus-monitor recording. A test whose
// peer is missing skips with the reason.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rerud::desktop::testing {

namespace fs = std::filesystem;

// Polls `done` every 10 ms until it holds or the limit passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Runs a shell command; standard output and error go to `output`. Returns the exit status.
int shell(const std::string& command, std::string* output = nullptr);

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read_text(const fs::path& path);

// A child process, ended (SIGTERM, then SIGKILL) and reaped when this goes.
class Process {
public:
    Process() = default;
    static std::optional<Process> start(const std::vector<std::string>& argv, const std::optional<fs::path>& out = {});
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    ~Process() { stop(); }
    pid_t pid() const { return pid_; }
    // Whether it still runs; one that ended is reaped here.
    bool running();
    void stop();

private:
    pid_t pid_ = -1;
};

class TestBus {
public:
    // Starts a private session bus; none, with the reason, when dbus-daemon is missing.
    static std::optional<TestBus> start(std::string* why);
    TestBus(TestBus&& other) noexcept;
    TestBus& operator=(TestBus&&) = delete;
    ~TestBus();
    const std::string& address() const { return address_; }

    // `gdbus <verb> --session <args>` on this bus; exit status, output in `output`.
    int gdbus(const std::string& verb_and_args, std::string* output = nullptr) const;
    bool has_owner(const std::string& name) const;
    // Waits until `name` is owned, following the bus's name changes (`gdbus wait`); false at
    // once when `peer`, the process that is to take it, ends first. The limit is only the
    // bound of a start that hangs: a peer's start takes as long as the machine's load makes it.
    bool wait_for_name(const std::string& name, Process& peer,
                       std::chrono::seconds limit = std::chrono::seconds(120)) const;

    // tests/peers/watcher.py with a mode ("accept", "refuse", "delay:4", "never", "absent"),
    // logging each call to `log`. Waits until it owns org.kde.StatusNotifierWatcher.
    std::optional<Process> watcher(const std::string& mode, const fs::path& log, std::string* why) const;
    // python3 -m dbusmock with tests/peers/portal.py and the parameters (JSON), logging to `log`.
    std::optional<Process> portal(const std::string& parameters, const fs::path& log, std::string* why) const;

    // dbus-monitor of this bus with a match rule, recording into `file`; ready when it returns.
    std::optional<Process> monitor(const std::string& rule, const fs::path& file) const;

private:
    TestBus() = default;
    std::string address_;
    pid_t pid_ = -1;
};

// A test on its own private bus with a scratch folder; skips when dbus-daemon is missing.
class PrivateBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto bus = TestBus::start(&why);
        if (!bus) GTEST_SKIP() << why;
        bus_.emplace(std::move(*bus));
    }
    // Keeps a peer that started in `slot`; one that did not fails the test with `why`.
    static bool keep(std::optional<Process>& slot, std::optional<Process> peer, const std::string& why) {
        if (!peer) {
            ADD_FAILURE() << why;
            return false;
        }
        slot.emplace(std::move(*peer));
        return true;
    }

    ScratchDir scratch_;
    std::optional<TestBus> bus_;
};

// The members of the signals a dbus-monitor recording shows, in order.
std::vector<std::string> signal_members(const std::string& recording);

}  // namespace rerud::desktop::testing
