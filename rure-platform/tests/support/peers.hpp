// Real peers for the platform tests: temporary folders, child processes and private buses with
// python3-dbusmock services (bus_peer.hpp), private X servers (Xvfb, optionally with a window
// manager). A test whose peer is missing skips with the reason.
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

#include "bus_peer.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace rure::platform::testing {

namespace fs = std::filesystem;

using ::rerud::support::testing::Child;
using ::rerud::support::testing::have_program;
using ::rerud::support::testing::PrivateBus;
using ::rerud::support::testing::TempDir;
using ::rerud::support::testing::wait_until;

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
// Writes a file, creating its folders.
void write_file(const fs::path& path, const std::string& text);

// Whether any captured log line contains the text.
bool has_line(const std::vector<std::string>& lines, const std::string& text);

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
    std::shared_ptr<TempDir> scratch_ = std::make_shared<TempDir>("rure-platform-test");
    std::vector<Child> windows_;
    ::rerud::support::testing::ScopedEnv display_env_;
};

}  // namespace rure::platform::testing
