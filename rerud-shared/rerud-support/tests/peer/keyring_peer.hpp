// A real Secret Service for the tests of any library that keeps secrets in the desktop keyring
// (link the CMake target rerud-support-test-keyring): a private session bus (bus_peer.hpp) with
// gnome-keyring-daemon unlocked on it, read back with secret-tool as any other program would;
// a private bus on which no Secret Service can be started at all; a Secret Service that
// never answers; and one that hangs on a change and carries it out late. Each is the process's
// session bus while it lives and stops exactly the processes it started, by their ids. Each
// lets go of GIO's shared session connection to another bus when it starts and of the one to its
// own bus before that bus goes (session_connection.hpp): the Secret Service's library talks to
// the peer's bus, and the tests after it in the same process get a connection of their own.
#pragma once

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus_peer.hpp"
#include "peer_shell.hpp"
#include "session_connection.hpp"

namespace rerud::support::testing {

// gnome-keyring-daemon unlocked (password "test") on a private session bus, ready once it owns
// the Secret Service's bus name: a client asking before would have the bus start a second,
// locked keyring.
class PrivateKeyring {
public:
    // `home`: a folder of the test's for the keyring's files. `forget_service`: drops the
    // process's cached connection to the Secret Service (libsecret keeps one a process), called
    // as the keyring starts and before it locks or stops so that the next call meets the keyring
    // as it is then.
    PrivateKeyring(const std::filesystem::path& home, std::function<void()> forget_service)
        : forget_service_(std::move(forget_service)) {
        why_ = start_bus_for(bus_, {"dbus-daemon", "gnome-keyring-daemon", "secret-tool", "dbus-send"}, "Secret Service");
        if (!why_.empty()) return;
        if (forget_service_) forget_service_();
        release_shared_session_connection_elsewhere();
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
        release_shared_session_connection();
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

// Starts python3-dbusmock with the template on the bus; its process id once it owns the Secret
// Service's name, else 0 (one that never took the name is stopped).
inline int start_secret_service_mock(const PrivateBus& bus, const std::filesystem::path& script) {
    const std::string env = "DBUS_SESSION_BUS_ADDRESS=" + shell_quoted(bus.address()) + " ";
    std::string pid;
    shell(env + "/usr/bin/python3 -m dbusmock --session -t " + shell_quoted(script.string()) +
              " >/dev/null 2>&1 & echo $!",
          &pid);
    const int started = std::atoi(pid.c_str());
    if (started <= 0) return 0;
    if (shell(env + "gdbus wait --session --timeout 20 org.freedesktop.secrets") != 0) {
        ::kill(started, SIGTERM);
        return 0;
    }
    return started;
}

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
        release_shared_session_connection_elsewhere();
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
        mock_pid_ = start_secret_service_mock(*bus_, script);
        if (mock_pid_ <= 0) why_ = "the silent Secret Service never took its name on the private bus";
    }
    ~SilentSecretService() {
        release_shared_session_connection();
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

// A Secret Service (python3-dbusmock) on a private session bus that answers at once, except for
// the first change of each account's entry (a store or a delete), on which it hangs until
// `release` of that account, then carries it out: a keyring stuck in a write past its caller's time limit that takes the write
// in once it moves again. Calls after the hung one wait behind it and are taken in their order.
// Plain sessions only; entries of the given accounts, and of accounts first stored meanwhile,
// read back with secret-tool.
class LateSecretService {
public:
    // `entries`: the accounts it knows from the start, each with its stored secret or none; the
    // destructor releases these.
    LateSecretService(const std::filesystem::path& folder,
                      std::initializer_list<std::pair<std::string, std::optional<std::string>>> entries)
        : folder_(folder) {
        if (shell("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0) {
            why_ = "python3-dbusmock is not installed: no late Secret Service to test";
            return;
        }
        why_ = start_bus_for(bus_, {"dbus-daemon", "gdbus", "secret-tool"}, "late Secret Service");
        if (!why_.empty()) return;
        release_shared_session_connection_elsewhere();
        // Accounts and secrets are the test's own plain texts: quoted, not escaped.
        std::string listed, stored;
        for (const auto& [account, secret] : entries) {
            listed += "'" + account + "', ";
            accounts_.push_back(account);
            if (secret) stored += (stored.empty() ? "\"" : ", \"") + account + "\": \"" + *secret + "\"";
        }
        std::ofstream(folder / "items.json", std::ios::trunc) << "{" << stored << "}";
        const auto script = folder / "late_secret_service.py";
        std::ofstream(script, std::ios::trunc)
            << "FOLDER = '" << folder.string() << "'\n"
            << "ACCOUNTS = [" << listed << "]\n"
            << R"py(BUS_NAME = 'org.freedesktop.secrets'
MAIN_OBJ = '/org/freedesktop/secrets'
MAIN_IFACE = 'org.freedesktop.Secret.Service'
SYSTEM_BUS = False
import dbus
COLLECTION = '/org/freedesktop/secrets/collection/c'
PRELUDE = (
    "def load_items():\n"
    "    import json, os\n"
    "    try:\n"
    "        with open(os.path.join(FOLDER_PATH, 'items.json')) as f: return json.load(f)\n"
    "    except FileNotFoundError: return {}\n"
    "def save_items(items):\n"
    "    import json, os\n"
    "    with open(os.path.join(FOLDER_PATH, 'items.tmp'), 'w') as f: json.dump(items, f)\n"
    "    os.replace(os.path.join(FOLDER_PATH, 'items.tmp'), os.path.join(FOLDER_PATH, 'items.json'))\n"
    "def item_path(account): return " + repr(COLLECTION) + " + '/' + ''.join(c if c.isalnum() else '_' for c in account)\n"
    "def hang_on_first_change(account):\n"
    "    import os, time\n"
    "    name = ''.join(c if c.isalnum() else '_' for c in account)\n"
    "    mark = os.path.join(FOLDER_PATH, 'changed-' + name)\n"
    "    if not os.path.exists(mark):\n"
    "        open(mark, 'w').close()\n"
    "        while not os.path.exists(os.path.join(FOLDER_PATH, 'release-' + name)): time.sleep(0.02)\n"
    "def item_properties(account):\n"
    "    return {'Locked': False, 'Label': account, 'Created': dbus.UInt64(0), 'Modified': dbus.UInt64(0),\n"
    "            'Attributes': dbus.Dictionary({'account': account}, signature='ss')}\n"
).replace('FOLDER_PATH', repr(FOLDER))
exec(PRELUDE)
# An item's own account is in its attributes, so that one deletion serves the items made later too.
DELETE = (PRELUDE +
          "account = str(self.props['org.freedesktop.Secret.Item']['Attributes']['account'])\n"
          "hang_on_first_change(account)\n"
          "items = load_items()\n"
          "items.pop(account, None)\n"
          "save_items(items)\n"
          "ret = dbus.ObjectPath('/')")
def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {'Collections': dbus.Array([COLLECTION], signature='o')})
    mock.AddMethods(MAIN_IFACE, [
        ('OpenSession', 'sv', 'vo', PRELUDE +
         "if args[0] != 'plain': raise dbus.exceptions.DBusException('plain only', name='org.freedesktop.DBus.Error.NotSupported')\n"
         "ret = (dbus.String('', variant_level=1), dbus.ObjectPath('/org/freedesktop/secrets/session/s1'))"),
        ('SearchItems', 'a{ss}', 'aoao', PRELUDE +
         "items = load_items()\n"
         "wanted = args[0].get('account')\n"
         "found = [dbus.ObjectPath(item_path(wanted))] if wanted in items else []\n"
         "ret = (dbus.Array(found, signature='o'), dbus.Array([], signature='o'))"),
        ('Unlock', 'ao', 'aoo', "ret = (args[0], dbus.ObjectPath('/'))"),
        ('ReadAlias', 's', 'o', "ret = dbus.ObjectPath(" + repr(COLLECTION) + ")"),
        ('GetSecrets', 'aoo', 'a{o(oayays)}', PRELUDE +
         "items = load_items()\n"
         "ret = {}\n"
         "for a, v in items.items():\n"
         "    if item_path(a) in args[0]: ret[dbus.ObjectPath(item_path(a))] = (args[1], dbus.ByteArray(b''), dbus.ByteArray(v.encode()), 'text/plain')\n"),
    ])
    mock.AddObject('/org/freedesktop/secrets/session/s1', 'org.freedesktop.Secret.Session', {}, [('Close', '', '', '')])
    create = ('CreateItem', 'a{sv}(oayays)b', 'oo', PRELUDE +
              "account = str(args[0]['org.freedesktop.Secret.Item.Attributes']['account'])\n"
              "hang_on_first_change(account)\n"
              "items = load_items()\n"
              "items[account] = bytes(args[1][2]).decode()\n"
              "save_items(items)\n"
              "if item_path(account) not in objects:\n"
              "    self.AddObject(item_path(account), 'org.freedesktop.Secret.Item', item_properties(account), "
              "[('Delete', '', 'o', " + repr(DELETE) + ")])\n"
              "ret = (dbus.ObjectPath(item_path(account)), dbus.ObjectPath('/'))")
    collection = {'Locked': False, 'Label': 'Login', 'Items': dbus.Array([], signature='o'),
                  'Created': dbus.UInt64(0), 'Modified': dbus.UInt64(0)}
    for path in (COLLECTION, '/org/freedesktop/secrets/aliases/default'):
        mock.AddObject(path, 'org.freedesktop.Secret.Collection', collection, [create])
    for account in ACCOUNTS:
        mock.AddObject(item_path(account), 'org.freedesktop.Secret.Item', item_properties(account),
                       [('Delete', '', 'o', DELETE)])
)py";
        env_ = "DBUS_SESSION_BUS_ADDRESS=" + shell_quoted(bus_->address()) + " ";
        mock_pid_ = start_secret_service_mock(*bus_, script);
        if (mock_pid_ <= 0) why_ = "the late Secret Service never took its name on the private bus";
    }
    ~LateSecretService() {
        for (const auto& account : accounts_) release(account);
        release_shared_session_connection();
        if (mock_pid_ > 0) ::kill(mock_pid_, SIGTERM);
    }
    LateSecretService(const LateSecretService&) = delete;
    LateSecretService& operator=(const LateSecretService&) = delete;

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    // Lets the account's hung change go on (the account's name with each character other than a
    // letter or digit as "_").
    void release(const std::string& account) const {
        std::string name = account;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        std::ofstream(folder_ / ("release-" + name));
    }
    // What secret-tool finds for the account ("" for nothing), after every call before it.
    std::string lookup(const std::string& account) const {
        std::string out;
        shell(env_ + "timeout 20 secret-tool lookup account " + shell_quoted(account) + " 2>/dev/null", &out);
        return out;
    }

private:
    std::filesystem::path folder_;
    std::vector<std::string> accounts_;
    std::optional<PrivateBus> bus_;
    std::string env_, why_;
    int mock_pid_ = 0;
};

}  // namespace rerud::support::testing
