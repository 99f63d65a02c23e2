// The real program started by a test: a private folder for its files, and one start of `rure`
// under dbus-run-session with its output in a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace rure::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string run_read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a start of `rure` is given besides its environment: its arguments, and the variables of
// the test's environment it does not get (a display it is not to use).
struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> unset;
};

// One start of `rure` in a session bus of its own, its output in a file. `bus_peer`: a shell
// command started on that bus before the program (a mocked desktop service).
class RureProcess {
public:
    RureProcess(const fs::path& output, std::map<std::string, std::string> env, const std::string& bus_peer = {},
                const Launch& launch = {})
        : output_(output) {
        pid_ = fork();
        if (pid_ != 0) return;
        setpgid(0, 0);
        for (const auto& name : launch.unset) unsetenv(name.c_str());
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        const std::string supp = std::string("print_stacktrace=1:halt_on_error=1:suppressions=") +
                                 RURE_TEST_SOURCE_DIR + "/tests/ubsan.supp";
        setenv("UBSAN_OPTIONS", supp.c_str(), 1);
        const std::string leaks = std::string("suppressions=") + RURE_TEST_SOURCE_DIR + "/tests/lsan.supp";
        setenv("LSAN_OPTIONS", leaks.c_str(), 1);
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        const std::string script = bus_peer + " & exec \"$0\" \"$@\"";
        std::vector<const char*> argv{"dbus-run-session", "--"};
        if (!bus_peer.empty()) argv.insert(argv.end(), {"sh", "-c", script.c_str()});
        argv.push_back(RURE_PROGRAM);
        for (const auto& arg : launch.args) argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        execvp(argv[0], const_cast<char* const*>(argv.data()));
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
    // The exit status, or -1 when it did not end in time (it is killed then). The default
    // leaves room for the end of a sanitizer build's process: from its last log line to its
    // exit it takes well under a second on an idle machine and has taken over 20 seconds on
    // one loaded with other tests (the leak check, then one thread still running while the
    // process's memory is released).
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
    // A later start of `rure` with `env` and `args` on this program's session bus, without a
    // display or an activation token but those `env` gives, its output in `output`: its exit
    // status, or -1 when it did not end within a minute (it is killed then).
    int later_start(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
                    const fs::path& output) const {
        const pid_t program = program_pid();
        if (program <= 0) {
            ADD_FAILURE() << "no rure process under the session bus runner";
            return -1;
        }
        std::string bus;
        std::istringstream environ_of(run_read("/proc/" + std::to_string(program) + "/environ"));
        for (std::string entry; std::getline(environ_of, entry, '\0');) {
            if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) bus = entry.substr(entry.find('=') + 1);
        }
        if (bus.empty()) {
            ADD_FAILURE() << "the running program has no session bus";
            return -1;
        }
        std::vector<char*> argv{const_cast<char*>(RURE_PROGRAM)};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const pid_t later = fork();
        if (later == 0) {
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
                unsetenv(name);
            }
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            execv(RURE_PROGRAM, argv.data());
            _exit(127);
        }
        if (later < 0) return -1;
        int status = -1;
        for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            if (waitpid(later, &status, WNOHANG) == later) {
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        kill(later, SIGKILL);
        waitpid(later, &status, 0);
        return -1;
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

}  // namespace rure::app::testing
