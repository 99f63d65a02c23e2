// A private D-Bus for the tests of any library that talks on the bus (link the CMake target
// rerud-support-test-bus): a dbus-daemon of the test's own, whose address is the process's bus
// address while it lives and gives the earlier value back when it goes; the peers a test starts
// on it (python3-dbusmock services, a dbus-monitor recording, programs of its own) as child
// processes that are ended and reaped with it; gdbus calls on it. Each stops exactly the
// processes it started, by their ids. A test whose tool is missing is told why, for its skip.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peer_shell.hpp"
#include "scoped_env.hpp"

extern char** environ;

namespace rerud::support::testing {

// Polls `done` every 10 ms until it holds or the limit passes.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A child process, ended (SIGTERM, then SIGKILL) and reaped when this goes.
class Child {
public:
    Child() = default;
    // Starts argv (argv[0] looked up on PATH) with its output discarded; a child that did not
    // start is not running.
    explicit Child(const std::vector<std::string>& argv) {
        if (auto started = spawn(argv)) *this = std::move(*started);
    }
    // `env` entries are added to this process's environment; standard output goes to the end of
    // `stdout_file` (none: discarded), standard error is discarded.
    static std::optional<Child> spawn(const std::vector<std::string>& argv,
                                      const std::map<std::string, std::string>& env = {},
                                      const std::optional<std::filesystem::path>& stdout_file = {}) {
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            if (env.count(entry.substr(0, entry.find('='))) == 0) entries.push_back(entry);
        }
        for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : entries) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = stdout_file ? stdout_file->string() : "/dev/null";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return std::nullopt;
        Child child;
        child.pid_ = pid;
        return child;
    }
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Child& operator=(Child&& other) noexcept {
        if (this != &other) {
            terminate();
            pid_ = std::exchange(other.pid_, -1);
        }
        return *this;
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { terminate(); }

    // The process id; -1 once the child has been reaped (by running() or terminate()).
    pid_t pid() const { return pid_; }
    // Whether the child still runs. One that has ended is reaped and its pid forgotten, so that no
    // later signal() or terminate() reaches another process given the same pid.
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;  // reaped (or no longer ours to wait for)
        return false;
    }
    void signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    // Ends the child (a stopped one is continued first so that it sees the SIGTERM) and reaps it.
    void terminate() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (!wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, std::chrono::seconds(3))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Waits until `name` is owned, following the bus's name changes (`gdbus wait`); false at once
// when `peer`, the process that is to take it, ends first. The bus is this process's session bus,
// or the one that `env` (variable assignments before the command) and `flag` ("--session",
// "--system") name. The limit is only the bound of a start that hangs: a peer's start takes as
// long as the machine's load makes it.
inline bool wait_for_bus_name(const std::string& name, Child& peer,
                              std::chrono::seconds limit = std::chrono::seconds(120), const std::string& env = "",
                              const std::string& flag = "--session") {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // One `gdbus wait` per second, so that a peer that ended is noticed within a second.
    while (peer.running() && std::chrono::steady_clock::now() < deadline) {
        if (shell(env + "gdbus wait " + flag + " --timeout 1 " + shell_quoted(name) + " >/dev/null 2>&1") == 0) {
            return true;
        }
    }
    return false;
}

// A private dbus-daemon with the session configuration (any name may be owned, services are
// activated as on the desktop) or a configuration file of the test's. Its address goes into the
// given variable (DBUS_SESSION_BUS_ADDRESS, or DBUS_SYSTEM_BUS_ADDRESS for a stand-in system bus)
// while it lives, and the variable gets its earlier value back (or is unset again) when it goes,
// moved or not. The daemon runs without a display: a service the bus starts by itself (a keyring
// that is not unlocked) then fails at once instead of waiting for a user on the test's X server.
class PrivateBus {
public:
    static constexpr const char* kSession = "DBUS_SESSION_BUS_ADDRESS";
    static constexpr const char* kSystem = "DBUS_SYSTEM_BUS_ADDRESS";

    // The desktop's usual session bus.
    PrivateBus() { start_daemon(kSession, {}); }
    // A bus with the session configuration whose address goes into `variable`.
    explicit PrivateBus(const std::string& variable) { start_daemon(variable, {}); }
    // The bus, or none with the reason in `why`.
    static std::optional<PrivateBus> start(const std::string& variable, std::string* why) {
        PrivateBus bus(variable);
        if (bus.ok()) return bus;
        if (why) *why = bus.why();
        return std::nullopt;
    }
    // A session bus whose configuration (written into `folder`) has no service folders, so that
    // nothing, gnome-keyring included, can be activated on it.
    static PrivateBus without_services(const std::filesystem::path& folder) {
        const auto config = folder / "bus-without-services.conf";
        std::ofstream(config, std::ios::trunc)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        return PrivateBus(kSession, config);
    }
    PrivateBus(PrivateBus&& other) noexcept
        : variable_(std::move(other.variable_)), address_(std::move(other.address_)),
          pid_(std::exchange(other.pid_, -1)), why_(std::move(other.why_)), env_(std::move(other.env_)) {}
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    PrivateBus& operator=(PrivateBus&&) = delete;
    ~PrivateBus() { stop(); }

    bool ok() const { return why_.empty(); }
    // Why there is no bus: a tool missing or the daemon not started.
    const std::string& why() const { return why_; }
    const std::string& address() const { return address_; }
    // "--session" or "--system" for command-line tools on this bus.
    std::string tool_flag() const { return variable_ == kSystem ? "--system" : "--session"; }

    // `gdbus <verb> <--session|--system> <args>` on this bus; the exit status, standard output
    // and error in `output`.
    int gdbus(const std::string& verb_and_args, std::string* output = nullptr) const {
        const auto space = verb_and_args.find(' ');
        const std::string rest = space == std::string::npos ? "" : verb_and_args.substr(space);
        return shell_verbatim(variable_ + "=" + shell_quoted(address_) + " gdbus " + verb_and_args.substr(0, space) +
                                  " " + tool_flag() + rest + " 2>&1",
                              output);
    }
    int gdbus_call(const std::string& dest, const std::string& path, const std::string& method,
                   const std::string& args, std::string* output = nullptr) const {
        return gdbus("call --dest " + dest + " --object-path " + path + " --method " + method + " " + args, output);
    }
    bool has_owner(const std::string& name) const {
        std::string out;
        gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                   shell_quoted(name), &out);
        return out.find("true") != std::string::npos;
    }
    // Waits until `name` is owned on this bus (wait_for_bus_name).
    bool wait_for_name(const std::string& name, Child& peer,
                       std::chrono::seconds limit = std::chrono::seconds(120)) const {
        return wait_for_bus_name(name, peer, limit, variable_ + "=" + shell_quoted(address_) + " ", tool_flag());
    }

    // python3 -m dbusmock with these arguments on this bus; ready once it owns `name`.
    std::optional<Child> mock(const std::vector<std::string>& args, const std::string& name, std::string* why) const {
        if (shell("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0) {
            if (why) *why = "python3-dbusmock is not installed";
            return std::nullopt;
        }
        std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto child = Child::spawn(argv, {{variable_, address_}});
        if (!child || !wait_for_name(name, *child)) {
            if (why) *why = "the mocked service " + name + " did not appear";
            return std::nullopt;
        }
        return child;
    }

    // dbus-monitor of this bus with a match rule, recording into `file`; ready when it returns.
    std::optional<Child> monitor(const std::string& rule, const std::filesystem::path& file) const {
        if (!have_program("dbus-monitor")) return std::nullopt;
        auto child = Child::spawn({"dbus-monitor", "--address", address_, rule}, {}, file);
        // dbus-monitor announces itself with the NameAcquired signal of its own connection.
        const auto recorded = [&] {
            std::ifstream in(file, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        if (!child || !wait_until([&] { return recorded().find("NameAcquired") != std::string::npos; })) {
            return std::nullopt;
        }
        return child;
    }

private:
    PrivateBus(const std::string& variable, const std::filesystem::path& config) { start_daemon(variable, config); }
    void start_daemon(const std::string& variable, const std::filesystem::path& config) {
        variable_ = variable;
        if (!have_program("dbus-daemon")) {
            why_ = "dbus-daemon is not installed";
            return;
        }
        const std::string how = config.empty() ? "--session" : "--config-file=" + shell_quoted(config.string());
        std::string printed;
        const int status = shell(
            "env -u DISPLAY -u WAYLAND_DISPLAY dbus-daemon " + how + " --fork --print-address=1 --print-pid=1", &printed);
        const auto nl = printed.find('\n');
        if (status != 0 || nl == std::string::npos) {
            why_ = "no private bus could be started";
            return;
        }
        address_ = printed.substr(0, nl);
        pid_ = std::atoi(printed.c_str() + nl + 1);
        why_.clear();
        env_.set(variable_.c_str(), address_);
    }
    void stop() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        pid_ = -1;
        env_ = ScopedEnv();
    }

    std::string variable_ = kSession;
    std::string address_;
    pid_t pid_ = -1;
    std::string why_;
    ScopedEnv env_;
};

// Starts `bus` once every tool is installed: nothing, or why there is no `what` to test.
inline std::string start_bus_for(std::optional<PrivateBus>& bus, std::initializer_list<const char*> tools,
                                 const std::string& what) {
    for (const char* tool : tools) {
        if (!have_program(tool)) return std::string(tool) + " is not installed: no " + what + " to test";
    }
    bus.emplace();
    return bus->ok() ? std::string() : bus->why();
}

}  // namespace rerud::support::testing
