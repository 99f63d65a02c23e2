#include "support/peers.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>

extern char** environ;

namespace rure::platform::testing {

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
    return ::rerud::support::testing::shell_verbatim(command, output);
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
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
    // openbox names the hints it supports as soon as it takes the screen, before it looks at the
    // windows already there, and a window mapped in between may never be managed; the client list
    // is the last of its start-up's root properties. One that has ended never publishes it.
    bool ended = false;
    const bool up = wait_until([&] {
        std::string out;
        run_command("xprop -root _NET_CLIENT_LIST 2>/dev/null", &out);
        if (out.find("_NET_CLIENT_LIST(WINDOW)") != std::string::npos) return true;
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

}  // namespace rure::platform::testing
