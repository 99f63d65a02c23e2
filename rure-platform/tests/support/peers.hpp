// Real peers for the platform tests: temporary folders, child processes, private X servers
// (Xvfb, optionally with a window manager), private buses with python3-dbusmock services. A
// test whose peer is missing skips with the reason.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scoped_env.hpp"

namespace rure::platform::testing {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir();
    ~TempDir();
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// The environment as it was when this was made, put back when it goes: variables added since are
// removed, changed or removed ones set again. A test that changes variables, itself or through
// an X server or bus it starts, holds one, so that nothing it set reaches the tests after it
// when the whole program runs in one process.
class SavedEnvironment {
public:
    SavedEnvironment();
    ~SavedEnvironment();
    SavedEnvironment(const SavedEnvironment&) = delete;
    SavedEnvironment& operator=(const SavedEnvironment&) = delete;

private:
    std::map<std::string, std::string> saved_;
};

// Runs a shell command; its standard output goes to `output`. Returns the exit status.
int run_command(const std::string& command, std::string* output = nullptr);
bool have_program(const std::string& name);
// Writes a file, creating its folders.
void write_file(const fs::path& path, const std::string& text);

// Whether any captured log line contains the text.
bool has_line(const std::vector<std::string>& lines, const std::string& text);

// Polls `done` every 10 ms until it holds or the limit passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

// A child process killed (SIGTERM, then SIGKILL) and reaped on destruction.
class Child {
public:
    Child() = default;
    // argv[0] is looked up on PATH; `env` entries are added to this process's environment.
    static std::optional<Child> spawn(const std::vector<std::string>& argv,
                                      const std::map<std::string, std::string>& env = {},
                                      const std::optional<fs::path>& stdout_file = {});
    Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    Child& operator=(Child&& other) noexcept;
    ~Child() { terminate(); }
    // The process id; -1 once the child has been reaped (by running() or terminate()).
    pid_t pid() const { return pid_; }
    // Whether the child still runs. One that has ended is reaped and its pid forgotten, so that no
    // later signal() or terminate() reaches another process given the same pid.
    bool running();
    void signal(int sig) const;
    void terminate();

private:
    pid_t pid_ = -1;
};

// An Xvfb of its own on a free display number; DISPLAY points at it while it lives and gets its
// earlier value back when it goes.
class XServer {
public:
    // Extra arguments such as "-extension", "MIT-SCREEN-SAVER". Skips when Xvfb is missing.
    static std::optional<XServer> start(const std::vector<std::string>& extra = {}, std::string* why = nullptr);
    const std::string& display() const { return display_; }
    Child& process() { return xvfb_; }
    // Stops the server and starts it again on the same display number; true once it answers.
    bool restart();
    // Starts openbox on it and waits until it manages the screen.
    bool start_window_manager(std::string* why);
    // An Xvfb with openbox, ready for windows; none (with the reason) when a tool is missing.
    static std::optional<XServer> start_desktop(std::string* why);
    // A python3-xlib window (tests/peers/window.py with these arguments), activated with
    // xdotool; its id. The window lives as long as the server object.
    std::string open_window(const std::vector<std::string>& args);

private:
    Child xvfb_;
    Child wm_;
    std::string display_;
    std::vector<std::string> arguments_;
    std::shared_ptr<TempDir> scratch_ = std::make_shared<TempDir>();
    std::vector<Child> windows_;
    rerud::support::testing::ScopedEnv display_env_;
};

// A private dbus-daemon; its address goes into the given variable (DBUS_SESSION_BUS_ADDRESS or
// DBUS_SYSTEM_BUS_ADDRESS) while it lives, and the variable gets its earlier value back when it goes.
class PrivateBus {
public:
    static std::optional<PrivateBus> start(const std::string& variable, std::string* why);
    PrivateBus() = default;
    PrivateBus(PrivateBus&& other) noexcept
        : variable_(std::move(other.variable_)),
          address_(std::move(other.address_)),
          pid_(other.pid_),
          env_(std::move(other.env_)) {
        other.pid_ = -1;
    }
    PrivateBus& operator=(PrivateBus&&) = delete;
    ~PrivateBus();
    const std::string& address() const { return address_; }
    // "--session" or "--system" for command-line tools on this bus.
    std::string tool_flag() const { return variable_ == "DBUS_SYSTEM_BUS_ADDRESS" ? "--system" : "--session"; }
    // python3 -m dbusmock with these arguments; waits until `name` is owned.
    std::optional<Child> mock(const std::vector<std::string>& args, const std::string& name, std::string* why) const;
    // gdbus call on this bus; returns its exit status and output.
    int gdbus_call(const std::string& dest, const std::string& path, const std::string& method,
                   const std::string& args, std::string* output = nullptr) const;

private:
    std::string variable_;
    std::string address_;
    pid_t pid_ = -1;
    rerud::support::testing::ScopedEnv env_;
};

}  // namespace rure::platform::testing
