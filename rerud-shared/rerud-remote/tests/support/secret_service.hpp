// The companion's credentials in the desktop Secret Service (libsecret) under the service
// "app.ziduve.rure.remote" with the entry name as account, as the app keeps them; and a private
// session bus with an unlocked gnome-keyring-daemon to hold them.
#pragma once

#include <csignal>
#include <cstdlib>
#include <string>

#include <libsecret/secret.h>

#include <rerud/remote/companion/companion.hpp>

#include "python.hpp"
#include "temp_dir.hpp"

namespace rerud::remote::testing_support {

class SecretServiceCredentials final : public companion::CredentialStore {
public:
    base::expected<std::optional<std::string>, std::string> get(std::string_view name) override {
        GError* error = nullptr;
        const std::string account(name);
        gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", kService, "account",
                                                   account.c_str(), nullptr);
        if (error != nullptr) return base::unexpected(take(error));
        if (value == nullptr) return std::optional<std::string>();
        std::string text(value);
        secret_password_free(value);
        return std::optional<std::string>(std::move(text));
    }
    base::expected<void, std::string> set(std::string_view name, std::string_view value) override {
        GError* error = nullptr;
        const std::string account(name), text(value);
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, account.c_str(), text.c_str(), nullptr, &error,
                                   "service", kService, "account", account.c_str(), nullptr);
        if (error != nullptr) return base::unexpected(take(error));
        return {};
    }
    base::expected<void, std::string> remove(std::string_view name) override {
        GError* error = nullptr;
        const std::string account(name);
        secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "account", account.c_str(), nullptr);
        if (error != nullptr) return base::unexpected(take(error));
        return {};
    }

private:
    static constexpr const char* kService = "app.ziduve.rure.remote";
    static const SecretSchema* schema() {
        static const SecretSchema s = [] {
            SecretSchema made{};
            made.name = "app.ziduve.rure.Secret";
            made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
            made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
            made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
            return made;
        }();
        return &s;
    }
    static std::string take(GError* error) {
        std::string text = error->message != nullptr ? error->message : "secret service failure";
        g_error_free(error);
        return text;
    }
};

// Output of a shell command line (exit status 0), or nothing.
inline std::optional<std::string> shell(const std::string& line) {
    Process p({"/bin/sh", "-c", line});
    if (!p.started()) return std::nullopt;
    auto out = p.read_all();
    if (p.wait() != 0) return std::nullopt;
    return out;
}

// A bus daemon of the test's own (session configuration: any name may be owned), forked; its
// address and process id, or nothing when it did not start.
struct PrivateBus {
    std::string address;
    int pid = 0;
};
inline std::optional<PrivateBus> start_private_bus() {
    // Without a display, a keyring the bus starts by itself (one that is not unlocked) fails an
    // unlock prompt at once instead of waiting for a user on the test's X server.
    auto printed = shell("env -u DISPLAY -u WAYLAND_DISPLAY dbus-daemon --session --fork --print-address=1 --print-pid=1");
    if (!printed) return std::nullopt;
    const auto nl = printed->find('\n');
    return PrivateBus{printed->substr(0, nl), std::atoi(printed->c_str() + nl + 1)};
}

// A private session bus with gnome-keyring-daemon unlocked on it (password "test"); `ready()`
// says why not when the tools are missing.
class PrivateKeyring {
public:
    PrivateKeyring() {
        for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool", "dbus-send"}) {
            if (!shell(std::string("command -v ") + tool + " >/dev/null")) {
                why_not_ = std::string(tool) + " is not installed: no Secret Service to test";
                return;
            }
        }
        auto bus = start_private_bus();
        if (!bus) {
            why_not_ = "no private session bus could be started";
            return;
        }
        address_ = bus->address;
        bus_pid_ = bus->pid;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        std::filesystem::create_directories(dir_.path() / "data");
        std::filesystem::create_directories(dir_.path() / "run");
        std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
        env_ = "DBUS_SESSION_BUS_ADDRESS='" + address_ + "' XDG_DATA_HOME='" + (dir_.path() / "data").string() +
               "' XDG_RUNTIME_DIR='" + (dir_.path() / "run").string() + "' HOME='" + dir_.path().string() + "' ";
        if (!shell("echo -n test | env -u DISPLAY -u WAYLAND_DISPLAY " + env_ +
                   "timeout 20 gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1")) {
            why_not_ = "gnome-keyring-daemon did not start on the private bus";
            return;
        }
        // The daemon may take its bus name only after its start returned; a client asking
        // before would have the bus start a second, locked keyring.
        if (!shell(env_ + "sh -c 'for i in $(seq 200); do dbus-send --session --print-reply "
                          "--dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "
                          "string:org.freedesktop.secrets 2>/dev/null | grep -q \"boolean true\" && exit 0; "
                          "sleep 0.1; done; exit 1'")) {
            why_not_ = "gnome-keyring-daemon never took its name on the private bus";
            return;
        }
        auto pid = shell(env_ +
                         "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                         "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null "
                         "| awk '/uint32/{print $2}'");
        keyring_pid_ = pid ? std::atoi(pid->c_str()) : 0;
    }
    ~PrivateKeyring() {
        secret_service_disconnect();
        if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGTERM);
        if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    const std::string& why_not() const { return why_not_; }
    // What secret-tool prints for the entry (empty when there is none).
    std::string lookup(const std::string& account) const {
        return shell(env_ + "timeout 20 secret-tool lookup service app.ziduve.rure.remote account '" + account +
                     "' 2>/dev/null")
            .value_or("");
    }

private:
    TempDir dir_;
    std::string address_, env_, why_not_;
    int bus_pid_ = 0, keyring_pid_ = 0;
};

}  // namespace rerud::remote::testing_support
