// A private avahi daemon for the announcement tests: its own bus (standing in for the system
// bus, which the avahi client reaches through DBUS_SYSTEM_BUS_ADDRESS) and a network namespace
// of its own with one veth link, so that nothing reaches the real network and port 5353 of the
// machine stays free. Needs root (a namespace, a link); `why_not()` says what was missing.
// The bus comes first and the daemon only with `start_daemon()`: the bus library reads the
// system bus address once per process, so a test sees the bus without a daemon on the same
// address.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus_peer.hpp"
#include "python.hpp"
#include "temp_dir.hpp"

namespace rerud::remote::testing_support {

// Output of a shell command line (exit status 0), or nothing.
inline std::optional<std::string> shell(const std::string& line) {
    Process p({"/bin/sh", "-c", line});
    if (!p.started()) return std::nullopt;
    auto out = p.read_all();
    if (p.wait() != 0) return std::nullopt;
    return out;
}

class PrivateAvahi {
public:
    static constexpr const char* kAddress = "192.168.77.1";

    PrivateAvahi() {
        for (const char* tool : {"dbus-daemon", "avahi-daemon", "avahi-browse", "unshare", "ip"}) {
            if (!shell(std::string("command -v ") + tool + " >/dev/null")) {
                why_not_ = std::string(tool) + " is not installed: no avahi daemon to announce to";
                return;
            }
        }
        if (!shell("unshare -n -m true 2>/dev/null")) {
            why_not_ = "no network namespace can be made here (needs root): no private avahi daemon";
            return;
        }
        bus_.emplace(::rerud::support::testing::PrivateBus::kSystem);
        if (!bus_->ok()) {
            why_not_ = bus_->why();
            return;
        }
        address_ = bus_->address();
    }
    // Starts avahi-daemon on the bus; false (and `why_not()`) when it did not come up.
    bool start_daemon() {
        {
            std::ofstream conf(dir_.path() / "avahi.conf");
            conf << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=rrav0\nenable-dbus=yes\n"
                    "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n";
        }
        log_ = dir_.path() / "avahi.log";
        const std::string inside =
            "mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && ip link set lo up && "
            "ip link add rrav0 type veth peer name rrav1 && ip link set rrav0 multicast on up && "
            "ip link set rrav1 up && ip addr add " +
            std::string(kAddress) + "/24 dev rrav0 && exec avahi-daemon -f '" + (dir_.path() / "avahi.conf").string() +
            "' --no-drop-root --no-chroot --no-rlimits --no-proc-title";
        auto pid = shell("DBUS_SYSTEM_BUS_ADDRESS='" + address_ + "' unshare -n -m sh -c \"" + inside + "\" >'" +
                         log_.string() + "' 2>&1 & echo $!");
        daemon_pid_ = pid ? std::atoi(pid->c_str()) : 0;
        for (int i = 0; i < 200 && !started(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!started()) why_not_ = "avahi-daemon did not start in its namespace: " + log_text();
        return started();
    }
    ~PrivateAvahi() {
        if (daemon_pid_ > 0) ::kill(daemon_pid_, SIGTERM);
    }
    PrivateAvahi(const PrivateAvahi&) = delete;
    PrivateAvahi& operator=(const PrivateAvahi&) = delete;

    const std::string& why_not() const { return why_not_; }

    // The resolved lines ("=;…") of `avahi-browse -rpt` for the type.
    std::vector<std::string> resolved(const std::string& type) const {
        auto out = shell("DBUS_SYSTEM_BUS_ADDRESS='" + address_ + "' timeout 10 avahi-browse -rpt " + type +
                         " 2>/dev/null");
        std::vector<std::string> lines;
        std::istringstream in(out.value_or(""));
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("=")) lines.push_back(line);
        }
        return lines;
    }

private:
    std::string log_text() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool started() const { return log_text().find("Server startup complete") != std::string::npos; }

    TempDir dir_;
    std::filesystem::path log_;
    // The bus stops after the daemon and puts the earlier system bus address back.
    std::optional<::rerud::support::testing::PrivateBus> bus_;
    std::string address_, why_not_;
    int daemon_pid_ = 0;
};

}  // namespace rerud::remote::testing_support
