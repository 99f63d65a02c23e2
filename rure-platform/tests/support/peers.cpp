#include "support/peers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string_view>
#include <thread>

extern char** environ;

namespace rure::platform::testing {

TempDir::TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("rure-platform-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

std::map<std::string, std::string> environment_now() {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos) variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return variables;
}

}  // namespace

SavedEnvironment::SavedEnvironment() : saved_(environment_now()) {}

SavedEnvironment::~SavedEnvironment() {
    for (const auto& [name, value] : environment_now()) {
        if (!saved_.contains(name)) ::unsetenv(name.c_str());
    }
    for (const auto& [name, value] : saved_) {
        const char* now = std::getenv(name.c_str());
        if (now == nullptr || value != now) ::setenv(name.c_str(), value.c_str(), 1);
    }
}

int run_command(const std::string& command, std::string* output) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    const int status = ::pclose(pipe);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_program(const std::string& name) { return run_command("command -v " + name + " >/dev/null 2>&1") == 0; }

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<Child> Child::spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                  const std::optional<fs::path>& stdout_file) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (env.count(entry.substr(0, eq)) == 0) envs.push_back(entry);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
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
    Child c;
    c.pid_ = pid;
    return c;
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        terminate();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

bool Child::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;  // reaped (or no longer ours to wait for)
    return false;
}

void Child::signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
}

void Child::terminate() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool gone = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, std::chrono::seconds(3));
    if (!gone) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

namespace {

// Xvfb with these arguments, once it answers: it writes its display number to -displayfd only
// when it is ready for clients. The number, or empty when it did not come up.
std::string spawn_xvfb(std::vector<std::string> argv, Child& child) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    argv.insert(argv.begin() + 1, {"-displayfd", std::to_string(fds[1])});
    auto spawned = Child::spawn(argv);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!spawned) return {};
    child = std::move(*spawned);
    return number;
}

}  // namespace

std::optional<XServer> XServer::start(const std::vector<std::string>& extra, std::string* why) {
    if (!have_program("Xvfb")) {
        if (why) *why = "Xvfb is not installed";
        return std::nullopt;
    }
    XServer x;
    x.arguments_ = {"Xvfb", "-nolisten", "tcp", "-screen", "0", "640x480x24"};
    x.arguments_.insert(x.arguments_.end(), extra.begin(), extra.end());
    const std::string number = spawn_xvfb(x.arguments_, x.xvfb_);
    if (number.empty()) {
        if (why) *why = "Xvfb did not start";
        return std::nullopt;
    }
    x.display_ = ":" + number;
    x.display_env_.set("DISPLAY", x.display_);
    return x;
}

bool XServer::restart() {
    xvfb_.terminate();
    auto argv = arguments_;
    if (std::find(argv.begin(), argv.end(), display_) == argv.end()) argv.push_back(display_);
    return spawn_xvfb(argv, xvfb_) == display_.substr(1);
}

bool XServer::start_window_manager(std::string* why) {
    if (!have_program("openbox")) {
        if (why) *why = "openbox is not installed";
        return false;
    }
    auto wm = Child::spawn({"openbox", "--sm-disable"});
    if (!wm) return false;
    wm_ = std::move(*wm);
    // openbox publishes _NET_SUPPORTED once it manages the screen; one that has ended never will.
    bool ended = false;
    const bool up = wait_until([&] {
        std::string out;
        run_command("xprop -root _NET_SUPPORTED 2>/dev/null", &out);
        if (out.find("_NET_ACTIVE_WINDOW") != std::string::npos) return true;
        ended = !wm_.running();
        return ended;
    }) && !ended;
    if (!up && why) *why = ended ? "openbox ended before it managed the screen" : "openbox did not manage the screen";
    return up;
}

std::optional<XServer> XServer::start_desktop(std::string* why) {
    for (const char* tool : {"xdotool", "xprop"}) {
        if (!have_program(tool)) {
            if (why) *why = std::string(tool) + " is not installed";
            return std::nullopt;
        }
    }
    if (run_command("/usr/bin/python3 -c 'import Xlib' 2>/dev/null") != 0) {
        if (why) *why = "python3-xlib is not installed";
        return std::nullopt;
    }
    // -noreset: by default the server resets once its last client has gone, and a client that
    // connects during the reset is turned away. The xprop probe is such a client, so openbox,
    // connecting while the first probe ends, would find no display and give up.
    auto x = start({"-noreset"}, why);
    if (!x || !x->start_window_manager(why)) return std::nullopt;
    return x;
}

std::string XServer::open_window(const std::vector<std::string>& args) {
    const auto out = *scratch_ / ("window-" + std::to_string(windows_.size()));
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(RURE_TEST_SOURCE_DIR) + "/tests/peers/window.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = Child::spawn(argv, {}, out);
    if (!child) return {};
    windows_.push_back(std::move(*child));
    std::string id;
    // A Python peer starting on a busy machine can take seconds; the wait ends as soon as it is up.
    wait_until(
        [&] {
            run_command("cat " + out.string(), &id);
            return !id.empty();
        },
        std::chrono::seconds(20));
    id = id.substr(0, id.find('\n'));
    if (id.empty()) return id;
    run_command("xdotool windowactivate --sync " + id + " 2>/dev/null");
    // On a loaded machine the window manager may not yet name the window active when the
    // activation returns: callers read the active window at once.
    wait_until(
        [&] {
            std::string active;
            return run_command("xdotool getactivewindow 2>/dev/null", &active) == 0 &&
                   active.substr(0, active.find('\n')) == id;
        },
        std::chrono::seconds(10));
    return id;
}

std::optional<PrivateBus> PrivateBus::start(const std::string& variable, std::string* why) {
    if (!have_program("dbus-daemon")) {
        if (why) *why = "dbus-daemon is not installed";
        return std::nullopt;
    }
    std::string out;
    if (run_command("dbus-daemon --session --fork --print-address=1 --print-pid=1", &out) != 0) {
        if (why) *why = "no private bus could be started";
        return std::nullopt;
    }
    PrivateBus bus;
    const auto nl = out.find('\n');
    bus.variable_ = variable;
    bus.address_ = out.substr(0, nl);
    bus.pid_ = std::atoi(out.substr(nl + 1).c_str());
    bus.env_.set(variable.c_str(), bus.address_);
    return bus;
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

std::optional<Child> PrivateBus::mock(const std::vector<std::string>& args, const std::string& name,
                                      std::string* why) const {
    if (run_command("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0) {
        if (why) *why = "python3-dbusmock is not installed";
        return std::nullopt;
    }
    std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = Child::spawn(argv, {{variable_, address_}});
    const bool owned = child && wait_until([&] {
        return gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                          "'" + name + "'") == 0;
    });
    if (!owned) {
        if (why) *why = "the mocked service " + name + " did not appear";
        return std::nullopt;
    }
    return child;
}

int PrivateBus::gdbus_call(const std::string& dest, const std::string& path, const std::string& method,
                           const std::string& args, std::string* output) const {
    const std::string command = variable_ + "='" + address_ + "' gdbus call " + tool_flag() + " --dest " + dest +
                                " --object-path " + path + " --method " + method + " " + args + " 2>&1";
    return run_command(command, output);
}

}  // namespace rure::platform::testing
