// A real Secret Service for the command tests: a private session bus (without a display, so
// an unlock prompt fails at once instead of waiting for a user) with gnome-keyring-daemon
// unlocked on it, made the process's session bus while it lives; `env()` prefixes a shell
// command (secret-tool, dbus-send) so that it talks to the same keyring.
#pragma once

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <rure/storage/backup/keyring.hpp>

namespace rure::app::commands::testing {

// The command's standard output without its final line breaks, and its exit status.
inline int keyring_shell(const std::string& command, std::string* out = nullptr) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    const int status = ::pclose(pipe);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PrivateKeyring {
public:
    // `home`: a folder of the test for the keyring's files.
    explicit PrivateKeyring(const std::filesystem::path& home) {
        for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool", "dbus-send"}) {
            if (keyring_shell(std::string("command -v ") + tool + " >/dev/null") != 0) {
                why_ = std::string(tool) + " is not installed: no Secret Service to test";
                return;
            }
        }
        if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_address_ = address;
        std::string out;
        if (keyring_shell("env -u DISPLAY -u WAYLAND_DISPLAY "
                "dbus-daemon --session --fork --print-address=1 --print-pid=1",
                          &out) != 0) {
            why_ = "no private session bus could be started";
            return;
        }
        const auto nl = out.find('\n');
        const std::string address = out.substr(0, nl);
        bus_pid_ = std::atoi(out.substr(nl + 1).c_str());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        std::filesystem::create_directories(home / "xdg-data");
        std::filesystem::create_directories(home / "xdg-run");
        std::filesystem::permissions(home / "xdg-run", std::filesystem::perms::owner_all);
        env_ = "DBUS_SESSION_BUS_ADDRESS='" + address + "' XDG_DATA_HOME='" + (home / "xdg-data").string() +
               "' XDG_RUNTIME_DIR='" + (home / "xdg-run").string() + "' HOME='" + home.string() + "' ";
        if (keyring_shell("echo -n test | env -u DISPLAY -u WAYLAND_DISPLAY " + env_ +
                          "timeout 20 gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1") !=
            0) {
            why_ = "gnome-keyring-daemon did not start on the private bus";
            return;
        }
        std::string pid;
        keyring_shell(env_ + "timeout 20 sh -c 'until dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                             "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null "
                             "| grep -q \"boolean true\"; do sleep 0.1; done'; " +
                             env_ + "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                             "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets "
                             "2>/dev/null | awk '/uint32/{print $2}'",
                      &pid);
        keyring_pid_ = std::atoi(pid.c_str());
    }
    ~PrivateKeyring() {
        storage::backup::keyring::SecretServiceStore::disconnect();
        if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGTERM);
        if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
        if (saved_address_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    const std::string& env() const { return env_; }

    // What secret-tool finds under the service and account ("" for nothing).
    std::string lookup(const std::string& service, const std::string& account) const {
        std::string out;
        keyring_shell(env_ + "timeout 20 secret-tool lookup service '" + service + "' account '" + account +
                          "' 2>/dev/null",
                      &out);
        return out;
    }
    // Locks the default collection, as the desktop does after a timeout or on the user's request.
    bool lock() const {
        storage::backup::keyring::SecretServiceStore::disconnect();
        return keyring_shell(env_ + "timeout 20 dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                                    "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                                    "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null 2>&1") == 0;
    }

private:
    std::optional<std::string> saved_address_;
    std::string env_;
    std::string why_;
    int bus_pid_ = 0, keyring_pid_ = 0;
};

}  // namespace rure::app::commands::testing
