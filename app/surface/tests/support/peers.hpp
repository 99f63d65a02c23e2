// Real peers for the surface tests: shell commands, child processes killed on destruction, and
// python3-dbusmock services on a private session bus of each test (bus_peer.hpp).
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "bus_peer.hpp"
#include "session_connection.hpp"

namespace rure::app::surface::testing {

using ::rerud::support::testing::Child;
using ::rerud::support::testing::PrivateBus;
using ::rerud::support::testing::bus_address_guid;
using ::rerud::support::testing::release_shared_session_connection;
using ::rerud::support::testing::release_shared_session_connection_elsewhere;
using ::rerud::support::testing::shared_session_connection_guid;
using ::rerud::support::testing::wait_until;
using ::rerud::support::testing::wait_for_bus_name;

// Runs a shell command (standard error joins standard output); the exit status, -1 when killed.
inline std::string run_command(const std::string& command, int* status = nullptr) {
    std::string out;
    const int rc = ::rerud::support::testing::shell_verbatim(command + " 2>&1", &out);
    if (status != nullptr) *status = rc;
    return out;
}

inline std::string shell_quote(const std::string& s) { return ::rerud::support::testing::shell_quoted(s); }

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

inline bool name_has_owner(const std::string& name) {
    return run_command("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                       "--method org.freedesktop.DBus.NameHasOwner " + name)
               .find("true") != std::string::npos;
}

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
    if (!::rerud::support::testing::wait_for_bus_name(name, *child)) return nullptr;
    return child;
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
