#include "support/bus_peers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace rerud::desktop::testing {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int shell(const std::string& command, std::string* output) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output) *output = std::move(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ScratchDir::ScratchDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("rerud-desktop-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<Process> Process::start(const std::vector<std::string>& argv, const std::optional<fs::path>& out) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string target = out ? out->string() : "/dev/null";
    posix_spawn_file_actions_addopen(&actions, 1, target.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    Process p;
    p.pid_ = pid;
    return p;
}

Process::Process(Process&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

bool Process::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

void Process::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, std::chrono::seconds(3))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

std::optional<TestBus> TestBus::start(std::string* why) {
    std::string out;
    if (shell("command -v dbus-daemon >/dev/null") != 0) {
        *why = "dbus-daemon is not installed";
        return std::nullopt;
    }
    if (shell("dbus-daemon --session --fork --print-address=1 --print-pid=1", &out) != 0) {
        *why = "no private bus could be started";
        return std::nullopt;
    }
    TestBus bus;
    const auto nl = out.find('\n');
    bus.address_ = out.substr(0, nl);
    bus.pid_ = std::atoi(out.substr(nl + 1).c_str());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address_.c_str(), 1);
    return bus;
}

TestBus::TestBus(TestBus&& other) noexcept : address_(std::move(other.address_)), pid_(other.pid_) { other.pid_ = -1; }

TestBus::~TestBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

int TestBus::gdbus(const std::string& verb_and_args, std::string* output) const {
    const auto space = verb_and_args.find(' ');
    return shell("DBUS_SESSION_BUS_ADDRESS='" + address_ + "' gdbus " + verb_and_args.substr(0, space) + " --session" +
                     (space == std::string::npos ? "" : verb_and_args.substr(space)),
                 output);
}

bool TestBus::has_owner(const std::string& name) const {
    std::string out;
    gdbus("call --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
          "org.freedesktop.DBus.NameHasOwner '" + name + "'",
          &out);
    return out.find("true") != std::string::npos;
}

bool TestBus::wait_for_name(const std::string& name, Process& peer, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // One `gdbus wait` per second, so that a peer that ended is noticed within a second.
    while (peer.running() && std::chrono::steady_clock::now() < deadline) {
        if (gdbus("wait --timeout 1 '" + name + "'") == 0) return true;
    }
    return false;
}

std::optional<Process> TestBus::watcher(const std::string& mode, const fs::path& log, std::string* why) const {
    if (shell("/usr/bin/python3 -c 'import dbus, gi'") != 0) {
        *why = "python3-dbus or python3-gi is not installed";
        return std::nullopt;
    }
    auto p = Process::start({"/usr/bin/python3", std::string(RURE_TEST_SOURCE_DIR) + "/tests/peers/watcher.py", mode,
                             log.string()});
    if (!p || !wait_for_name("org.kde.StatusNotifierWatcher", *p)) {
        *why = "the test watcher did not start";
        return std::nullopt;
    }
    return p;
}

std::optional<Process> TestBus::portal(const std::string& parameters, const fs::path& log, std::string* why) const {
    if (shell("/usr/bin/python3 -c 'import dbusmock'") != 0) {
        *why = "python3-dbusmock is not installed";
        return std::nullopt;
    }
    auto p = Process::start({"/usr/bin/python3", "-m", "dbusmock", "--session", "-l", log.string(), "--template",
                             std::string(RURE_TEST_SOURCE_DIR) + "/tests/peers/portal.py", "--parameters", parameters});
    if (!p || !wait_for_name("org.freedesktop.portal.Desktop", *p)) {
        *why = "the mocked portal did not start";
        return std::nullopt;
    }
    return p;
}

std::optional<Process> TestBus::monitor(const std::string& rule, const fs::path& file) const {
    if (shell("command -v dbus-monitor >/dev/null") != 0) return std::nullopt;
    auto p = Process::start({"dbus-monitor", "--address", address_, rule}, file);
    // dbus-monitor announces itself with the NameAcquired signal of its own connection.
    if (!p || !wait_until([&] { return read_text(file).find("NameAcquired") != std::string::npos; })) return std::nullopt;
    return p;
}

std::vector<std::string> signal_members(const std::string& recording) {
    std::vector<std::string> members;
    std::istringstream in(recording);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("signal ", 0) != 0) continue;
        const auto at = line.find("member=");
        if (at == std::string::npos) continue;
        const std::string member = line.substr(at + 7);
        if (member != "NameAcquired" && member != "NameLost") members.push_back(member);
    }
    return members;
}

}  // namespace rerud::desktop::testing
