// Real peers for the surface tests: shell commands, child processes killed on destruction, and
// python3-dbusmock services on the session bus of the test run (dbus-run-session).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

namespace rure::app::surface::testing {

// Runs a shell command (standard error joins standard output); the exit status, -1 when killed.
inline std::string run_command(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int rc = ::pclose(p);
    if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs the default main loop until `done` holds or the limit has passed; whether it held.
inline bool pump_main_loop(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

inline bool have_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// A session bus of the test's own (tests run at once must not meet on one bus), made the
// process's session bus while it lives; every test runs in a process of its own.
class PrivateBus {
public:
    PrivateBus() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string line;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fds[0]);
        if (line.empty()) return;
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = old;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
        address_ = line;
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus() {
        if (previous_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool ok() const { return !address_.empty(); }

private:
    pid_t pid_ = -1;
    std::string address_;
    std::optional<std::string> previous_;
};

inline bool name_has_owner(const std::string& name) {
    return run_command("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                       "--method org.freedesktop.DBus.NameHasOwner " + name)
               .find("true") != std::string::npos;
}

// A child process, terminated and reaped on destruction.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }
    // Whether it still runs; one that ended is reaped here.
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A test that needs a session bus: it gets a private one, or skips with the reason.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_session_bus()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
        bus_ = std::make_unique<PrivateBus>();
        if (!bus_->ok()) GTEST_SKIP() << "dbus-daemon could not be started";
    }

private:
    std::unique_ptr<PrivateBus> bus_;
};

inline bool have_dbusmock() { return run_command("/usr/bin/python3 -c 'import dbusmock'").empty(); }

// A python3-dbusmock service owning `name` with one object at `path` of `interface`; running
// once the name is owned. The start is followed on the bus (`gdbus wait`) for as long as the mock
// runs: Python's start takes as long as the machine's load makes it, and a mock that ended fails
// at once. The limit only bounds a start that hangs.
inline std::unique_ptr<Child> start_mock(const std::string& name, const std::string& path,
                                         const std::string& interface) {
    auto child = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--session", name, path, interface});
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (child->running() && std::chrono::steady_clock::now() < end) {
        int status = -1;
        run_command("gdbus wait --session --timeout 1 " + shell_quote(name), &status);
        if (status == 0) return child;
    }
    return nullptr;
}

// Calls a method of the mock's org.freedesktop.DBus.Mock interface; true when it succeeded.
inline bool mock_call(const std::string& name, const std::string& path, const std::string& method,
                      const std::string& args) {
    int status = -1;
    const std::string out = run_command("gdbus call --session --dest " + name + " --object-path " + path +
                                            " --method org.freedesktop.DBus.Mock." + method + " " + args,
                                        &status);
    return status == 0;
}

}  // namespace rure::app::surface::testing
