// A real Secret Service for the tests of any library that keeps secrets in the desktop keyring
// (link the CMake target rerud-support-test-keyring): a private session bus (bus_peer.hpp) with
// gnome-keyring-daemon unlocked on it, read back with secret-tool as any other program would;
// a private bus on which no Secret Service can be started at all; and a Secret Service that
// never answers. Each is the process's
// session bus while it lives and stops exactly the processes it started, by their ids.
#pragma once

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "bus_peer.hpp"
#include "peer_shell.hpp"

namespace rerud::support::testing {

// gnome-keyring-daemon unlocked (password "test") on a private session bus, ready once it owns
// the Secret Service's bus name: a client asking before would have the bus start a second,
// locked keyring.
class PrivateKeyring {
public:
    // `home`: a folder of the test's for the keyring's files. `forget_service`: drops the
    // process's cached connection to the Secret Service (libsecret keeps one a process), called
    // before the keyring locks or stops so that the next call meets the keyring as it is then.
    PrivateKeyring(const std::filesystem::path& home, std::function<void()> forget_service)
        : forget_service_(std::move(forget_service)) {
        why_ = start_bus_for(bus_, {"dbus-daemon", "gnome-keyring-daemon", "secret-tool", "dbus-send"}, "Secret Service");
        if (!why_.empty()) return;
        const auto data = home / "xdg-data";
        const auto run = home / "xdg-run";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(run);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        env_ = "DBUS_SESSION_BUS_ADDRESS=" + shell_quoted(bus_->address()) + " XDG_DATA_HOME=" +
               shell_quoted(data.string()) + " XDG_RUNTIME_DIR=" + shell_quoted(run.string()) +
               " HOME=" + shell_quoted(home.string()) + " ";
        if (shell("echo -n test | env -u DISPLAY -u WAYLAND_DISPLAY " + env_ +
                  "timeout 20 gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1") != 0) {
            why_ = "gnome-keyring-daemon did not start on the private bus";
            return;
        }
        // The daemon may take its bus name only after its start returned.
        if (shell(env_ + "timeout 20 sh -c 'until dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                         "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null "
                         "| grep -q \"boolean true\"; do sleep 0.1; done'") != 0) {
            why_ = "gnome-keyring-daemon never took its name on the private bus";
            return;
        }
        std::string pid;
        shell(env_ + "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                     "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null "
                     "| awk '/uint32/{print $2}'",
              &pid);
        keyring_pid_ = std::atoi(pid.c_str());
    }
    ~PrivateKeyring() {
        if (forget_service_) forget_service_();
        if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGTERM);
    }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    bool ok() const { return why_.empty(); }
    // Why there is no keyring, for the test's skip.
    const std::string& why() const { return why_; }
    // The prefix of a shell command (secret-tool, dbus-send) that talks to this keyring.
    const std::string& env() const { return env_; }

    // What secret-tool finds under the service and account ("" for nothing).
    std::string lookup(const std::string& service, const std::string& account) const {
        std::string out;
        shell(env_ + "timeout 20 secret-tool lookup service " + shell_quoted(service) + " account " +
                  shell_quoted(account) + " 2>/dev/null",
              &out);
        return out;
    }
    // Stores the secret under the service and account with secret-tool, as another program would.
    bool store(const std::string& service, const std::string& account, const std::string& secret) const {
        return shell("printf %s " + shell_quoted(secret) + " | " + env_ + "timeout 20 secret-tool store --label=Rure service " +
                     shell_quoted(service) + " account " + shell_quoted(account)) == 0;
    }
    // Locks the default collection, as the desktop does after a timeout or on the user's request.
    bool lock() const {
        if (forget_service_) forget_service_();
        return shell(env_ + "timeout 20 dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                            "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                            "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null 2>&1") == 0;
    }

private:
    std::function<void()> forget_service_;
    std::optional<PrivateBus> bus_;  // stops last: the keyring's own process goes first
    std::string env_, why_;
    int keyring_pid_ = 0;
};

// A Secret Service (python3-dbusmock) on a private session bus that takes the service's name
// and then answers none of its calls, as a keyring stuck behind an unlock prompt nobody
// completes. Ready once it owns the name.
class SilentSecretService {
public:
    // `folder`: a folder of the test's for the mock's template.
    explicit SilentSecretService(const std::filesystem::path& folder) {
        if (shell("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0) {
            why_ = "python3-dbusmock is not installed: no silent Secret Service to test";
            return;
        }
        why_ = start_bus_for(bus_, {"dbus-daemon", "gdbus"}, "silent Secret Service");
        if (!why_.empty()) return;
        // Every method of the service sleeps in the mock's only thread: no call is ever answered.
        const auto script = folder / "silent_secret_service.py";
        std::ofstream(script, std::ios::trunc)
            << "BUS_NAME = 'org.freedesktop.secrets'\n"
               "MAIN_OBJ = '/org/freedesktop/secrets'\n"
               "MAIN_IFACE = 'org.freedesktop.Secret.Service'\n"
               "SYSTEM_BUS = False\n"
               "def load(mock, parameters):\n"
               "    mock.AddMethods(MAIN_IFACE, [\n"
               "        ('OpenSession', 'sv', 'vo', 'time.sleep(86400)'),\n"
               "        ('SearchItems', 'a{ss}', 'aoao', 'time.sleep(86400)'),\n"
               "        ('Unlock', 'ao', 'aoo', 'time.sleep(86400)'),\n"
               "        ('GetSecrets', 'aoo', 'a{o(oayays)}', 'time.sleep(86400)'),\n"
               "    ])\n";
        const std::string env = "DBUS_SESSION_BUS_ADDRESS=" + shell_quoted(bus_->address()) + " ";
        std::string pid;
        shell(env + "/usr/bin/python3 -m dbusmock --session -t " + shell_quoted(script.string()) +
                  " >/dev/null 2>&1 & echo $!",
              &pid);
        mock_pid_ = std::atoi(pid.c_str());
        if (mock_pid_ <= 0 || shell(env + "gdbus wait --session --timeout 20 org.freedesktop.secrets") != 0) {
            why_ = "the silent Secret Service never took its name on the private bus";
        }
    }
    ~SilentSecretService() {
        if (mock_pid_ > 0) ::kill(mock_pid_, SIGTERM);
    }
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }

private:
    std::optional<PrivateBus> bus_;
    std::string why_;
    int mock_pid_ = 0;
};

}  // namespace rerud::support::testing
