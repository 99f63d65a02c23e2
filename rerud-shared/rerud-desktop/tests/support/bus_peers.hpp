// Real peers for the desktop library's tests: a private dbus-daemon per test (its address in
// DBUS_SESSION_BUS_ADDRESS while it lives), python peers on it (a StatusNotifierWatcher, a
// dbusmock portal, a dbusmenu client), gdbus calls and a dbus-monitor recording. A test whose
// peer is missing skips with the reason.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bus_peer.hpp"
#include "temp_dir.hpp"

namespace rerud::desktop::testing {

namespace fs = std::filesystem;

using support::testing::Child;
using support::testing::PrivateBus;
using support::testing::TempDir;
using support::testing::wait_until;

// Runs a shell command; standard output and error go to `output`. Returns the exit status.
int shell(const std::string& command, std::string* output = nullptr);

std::string read_text(const fs::path& path);

// tests/peers/watcher.py on the bus with a mode ("accept", "refuse", "delay:4", "never",
// "absent"), logging each call to `log`. Waits until it owns org.kde.StatusNotifierWatcher.
std::optional<Child> test_watcher(const PrivateBus& bus, const std::string& mode, const fs::path& log,
                                   std::string* why);
// python3 -m dbusmock with tests/peers/portal.py and the parameters (JSON) on the bus, logging
// to `log`.
std::optional<Child> test_portal(const PrivateBus& bus, const std::string& parameters, const fs::path& log,
                                  std::string* why);

// A test on its own private bus with a scratch folder; skips when dbus-daemon is missing.
class PrivateBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto bus = PrivateBus::start(PrivateBus::kSession, &why);
        if (!bus) GTEST_SKIP() << why;
        bus_.emplace(std::move(*bus));
    }
    // Keeps a peer that started in `slot`; one that did not fails the test with `why`.
    static bool keep(std::optional<Child>& slot, std::optional<Child> peer, const std::string& why) {
        if (!peer) {
            ADD_FAILURE() << why;
            return false;
        }
        slot.emplace(std::move(*peer));
        return true;
    }

    TempDir scratch_{"rerud-desktop-test"};
    std::optional<PrivateBus> bus_;
};

// The members of the signals a dbus-monitor recording shows, in order.
std::vector<std::string> signal_members(const std::string& recording);

}  // namespace rerud::desktop::testing
