// A private X server managed by openbox, for tests of windows as a real window manager places
// them: Xvfb tells its display number once it takes clients, openbox is up once the root window
// holds its client list, and xprop, xwininfo and xdotool read and move windows on it. openbox
// names the hints it supports as soon as it takes the screen, before it sets up its desktops and
// looks at the windows already there; a window mapped in between may never be managed (a dock
// whose strut never reached the work area). The client list is the last of its start-up's root
// properties.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gdk/gdk.h>

#include "support/peers.hpp"

namespace rure::app::surface::testing {

// Starts `args` with its output in `output` (/dev/null when empty) and no other descriptor
// than `keep_fd` open; `env` is set in the child only.
inline pid_t spawn_peer(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                        const std::string& output = {}, int keep_fd = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        const int null = ::open("/dev/null", O_RDWR);
        const int out = output.empty() ? null : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        for (int fd = 3; fd < 256; ++fd) {
            if (fd != keep_fd) ::close(fd);
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The first of the programs a managed display needs that is not installed, or nothing.
inline std::optional<std::string> missing_desktop_tool() {
    for (const char* tool : {"Xvfb", "openbox", "xprop", "xwininfo", "xdotool"}) {
        if (std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0) return tool;
    }
    return std::nullopt;
}

// Why a test of windows on a display of its own (an X server or a Wayland compositor of the
// test's) cannot run in this process, or nothing. GDK and the web engine keep the first display
// the process opened (its backend and scale with it) for good, and the end of that display's
// server ends the process: such a test runs in a process that has not opened a display yet, as
// CTest runs each test in a process of its own.
inline std::optional<std::string> display_already_open() {
    GdkDisplay* open = gdk_display_get_default();
    if (open == nullptr) return std::nullopt;
    return std::string("this process already opened the display ") + gdk_display_get_name(open) +
           ", which it keeps: a desktop of its own needs a process of its own (--gtest_filter=<this test>)";
}

// A window's place and size on the screen as xwininfo tells them.
struct WindowGeometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool operator==(const WindowGeometry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const WindowGeometry& g) {
    return os << "(" << g.x << ", " << g.y << ", " << g.width << ", " << g.height << ")";
}

class ManagedDisplay {
public:
    ManagedDisplay() = default;
    ManagedDisplay(const ManagedDisplay&) = delete;
    ManagedDisplay& operator=(const ManagedDisplay&) = delete;
    ~ManagedDisplay() { stop(); }

    // Starts Xvfb with one screen of `screen` (e.g. "1600x1000x24") and openbox on it; what
    // failed, or nothing. A display that does not come up (Xvfb or openbox gone, or openbox never
    // managing the screen on a machine busy with other tests) is started afresh, up to three times.
    std::optional<std::string> start(const std::string& screen) {
        std::string why;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto failed = start_once(screen);
            if (!failed) return std::nullopt;
            why = *failed;
            stop();
        }
        return why;
    }

    // Ends the clients started with `spawn`, newest first, then openbox and Xvfb. A display GDK
    // opened in this process is left to run (openbox and Xvfb end with the process): GDK keeps it
    // for good, and the end of its X server would end the process at the next turn of the main
    // loop, in whichever test came next.
    void stop() {
        for (auto it = peers_.rbegin(); it != peers_.rend(); ++it) end(*it);
        peers_.clear();
        if (xvfb_ > 0 && opened_by_gdk()) {
            end_at_exit(wm_);
            end_at_exit(xvfb_);
            return;
        }
        end(wm_);
        end(xvfb_);
    }

    // Which of openbox, Xvfb and the clients started with `spawn` ended, and how; empty while
    // all of them run. What a wait on the desktop that timed out says beside its own words.
    std::string ended() {
        std::string out;
        const auto check = [&out](pid_t& pid, const std::string& name) {
            int status = 0;
            if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) return;
            pid = -1;
            out += name + (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                             : " was killed by signal " + std::to_string(WTERMSIG(status))) + "; ";
        };
        check(wm_, "openbox");
        check(xvfb_, "Xvfb");
        for (pid_t& peer : peers_) check(peer, "client " + std::to_string(peer));
        return out;
    }

    // The display's name, e.g. ":12".
    const std::string& display() const { return display_; }

    // Starts a client of the display; it is ended with the display.
    pid_t spawn(const std::vector<std::string>& args) {
        const pid_t pid = spawn_peer(args, {{"DISPLAY", display_}});
        peers_.push_back(pid);
        return pid;
    }

    // An X tool's output on the display; its standard error is dropped.
    std::string x(const std::string& command) const {
        const std::string line = "DISPLAY=" + display_ + " " + command + " 2>/dev/null";
        FILE* pipe = ::popen(line.c_str(), "r");
        if (pipe == nullptr) return {};
        std::string out;
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
        return out;
    }

    WindowGeometry geometry(const std::string& id) const {
        WindowGeometry g;
        std::istringstream lines(x("xwininfo -id " + id));
        std::string line;
        while (std::getline(lines, line)) {
            const auto value = [&] { return std::stoi(line.substr(line.find(':') + 1)); };
            if (line.find("Absolute upper-left X:") != std::string::npos) g.x = value();
            if (line.find("Absolute upper-left Y:") != std::string::npos) g.y = value();
            if (line.find("Width:") != std::string::npos) g.width = value();
            if (line.find("Height:") != std::string::npos) g.height = value();
        }
        return g;
    }

private:
    std::optional<std::string> start_once(const std::string& screen) {
        int fds[2];
        if (::pipe(fds) != 0) return "no pipe for Xvfb's display number";
        xvfb_ = spawn_peer({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", screen},
                           {}, {}, fds[1]);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) return "Xvfb did not start";
        display_ = ":" + number;
        char log[] = "/tmp/rure-openbox-XXXXXX";
        const int log_fd = ::mkstemp(log);
        if (log_fd >= 0) ::close(log_fd);
        wm_ = spawn_peer({"openbox", "--sm-disable"}, {{"DISPLAY", display_}}, log_fd >= 0 ? log : "");
        // A peer found ended is reaped here, and stop() then leaves it alone.
        std::string gone;
        const auto ended = [&gone](pid_t& pid, const char* name) {
            int status = 0;
            if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) return false;
            pid = -1;
            gone = name;
            if (WIFEXITED(status))
                gone += " exited with status " + std::to_string(WEXITSTATUS(status));
            else if (WIFSIGNALED(status))
                gone += " was killed by signal " + std::to_string(WTERMSIG(status));
            else
                gone += " ended";
            return true;
        };
        const bool managed = wait_until(
            [&] {
                if (gone.empty() && !ended(wm_, "openbox")) ended(xvfb_, "Xvfb");
                return !gone.empty() || x("xprop -root _NET_CLIENT_LIST").find("_NET_CLIENT_LIST(WINDOW)") != std::string::npos;
            },
            std::chrono::seconds(20));
        std::string said;
        if (log_fd >= 0) {
            if (FILE* f = std::fopen(log, "r")) {
                char buffer[1024];
                std::size_t n = 0;
                while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) said.append(buffer, n);
                std::fclose(f);
            }
            ::unlink(log);
        }
        if (!gone.empty()) return gone + " on " + display_ + "; openbox said: " + said;
        if (!managed) return "openbox did not manage the screen " + display_ + ": " + said;
        return std::nullopt;
    }

    static void end(pid_t& pid) {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    bool opened_by_gdk() const {
        GdkDisplay* open = gdk_display_get_default();
        return open != nullptr && display_ == gdk_display_get_name(open);
    }

    // The processes of displays left to run, ended as the process ends, in the order stop()
    // would have ended them.
    static std::vector<pid_t>& left_to_exit() {
        static std::vector<pid_t>* const pids = [] {
            auto* made = new std::vector<pid_t>;  // never freed: read by the exit handler
            std::atexit([] {
                for (pid_t& pid : left_to_exit()) end(pid);
            });
            return made;
        }();
        return *pids;
    }
    static void end_at_exit(pid_t& pid) {
        if (pid > 0) left_to_exit().push_back(std::exchange(pid, -1));
    }

    std::string display_;
    pid_t xvfb_ = -1, wm_ = -1;
    std::vector<pid_t> peers_;
};

}  // namespace rure::app::surface::testing
