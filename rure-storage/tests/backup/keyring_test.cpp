// The saved backup password: the cached state, and the real Secret Service under a private
// session bus with an unlocked gnome-keyring-daemon, checked with secret-tool.
#include <fstream>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "rure/storage/backup/keyring.hpp"
#include "test_util.hpp"

namespace rure::storage::backup::keyring {
namespace {

using rerud::base::expected;
using rerud::base::unexpected;

// A credential store that counts its calls and can be told to fail.
class FakeStore final : public CredentialStore {
public:
    expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view) override {
        ++reads;
        if (fail) return unexpected(std::string("locked"));
        return value;
    }
    expected<void, std::string> write(std::string_view, std::string_view, std::string_view v) override {
        ++writes;
        if (fail) return unexpected(std::string("locked"));
        value = std::string(v);
        return {};
    }
    expected<void, std::string> remove(std::string_view, std::string_view) override {
        ++removes;
        if (fail) return unexpected(std::string("locked"));
        value.reset();
        return {};
    }
    std::optional<std::string> value;
    bool fail = false;
    int reads = 0, writes = 0, removes = 0;
};

TEST(BackupKeyring, CachedStateAnswersWithoutAsking) {
    auto store = std::make_shared<FakeStore>();
    auto now = std::chrono::steady_clock::now();
    KeyringHandle handle(store, [&] { return now; });
    EXPECT_EQ(handle.state().kind, BackupPasswordState::Kind::Unknown);

    EXPECT_FALSE(password_saved(handle));  // unknown: asks once
    EXPECT_EQ(store->reads, 1);
    EXPECT_FALSE(password_saved(handle));  // known: no further question
    EXPECT_EQ(store->reads, 1);

    ASSERT_TRUE(store_password(handle, std::string_view("pw")));
    EXPECT_EQ(store->value, "pw");
    EXPECT_TRUE(password_saved(handle));
    EXPECT_EQ(store->reads, 1);
    auto loaded = load_password(handle);  // direct loads always ask
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, "pw");
    EXPECT_EQ(store->reads, 2);

    // an empty password deletes; deleting again succeeds
    ASSERT_TRUE(store_password(handle, std::string_view("")));
    EXPECT_FALSE(store->value);
    ASSERT_TRUE(store_password(handle, std::nullopt));
    EXPECT_EQ(store->removes, 2);
    EXPECT_FALSE(password_saved(handle));
    EXPECT_EQ(store->reads, 2);

    // an empty stored value reads as none
    store->value = "";
    auto empty = load_password(handle);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
}

TEST(BackupKeyring, FailedReadIsRetriedAfterFiveMinutes) {
    auto store = std::make_shared<FakeStore>();
    store->fail = true;
    auto now = std::chrono::steady_clock::now();
    KeyringHandle handle(store, [&] { return now; });
    auto r = load_password(handle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "locked");
    EXPECT_EQ(handle.state().kind, BackupPasswordState::Kind::Failed);
    store->fail = false;
    store->value = "pw";
    now += std::chrono::seconds(299);
    EXPECT_FALSE(password_saved(handle));
    EXPECT_EQ(store->reads, 1);
    now += std::chrono::seconds(1);
    EXPECT_TRUE(password_saved(handle));
    EXPECT_EQ(store->reads, 2);

    // a failed change leaves the state as it was
    store->fail = true;
    EXPECT_FALSE(store_password(handle, std::string_view("new")));
    EXPECT_EQ(handle.state().kind, BackupPasswordState::Kind::Known);
    EXPECT_TRUE(handle.state().saved);
}

TEST(BackupKeyring, MemoryStore) {
    KeyringHandle handle(std::make_shared<MemoryCredentialStore>());
    EXPECT_FALSE(password_saved(handle));
    ASSERT_TRUE(store_password(handle, std::string_view("pw")));
    EXPECT_EQ(load_password(handle).value(), std::optional<std::string>("pw"));
}

// A private session bus with an unlocked gnome-keyring-daemon.
class SecretServiceSession : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool", "dbus-send"})
            if (!testing::have_program(tool)) GTEST_SKIP() << tool << " is not installed: no Secret Service to test";
        std::string out;
        if (testing::run_command("env -u DISPLAY -u WAYLAND_DISPLAY "
                "dbus-daemon --session --fork --print-address=1 --print-pid=1", &out) != 0)
            GTEST_SKIP() << "no private session bus could be started";
        auto nl = out.find('\n');
        address_ = out.substr(0, nl);
        bus_pid_ = std::atoi(out.substr(nl + 1).c_str());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        auto data = dir_ / "data";
        auto run = dir_ / "run";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(run);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        env_ = "DBUS_SESSION_BUS_ADDRESS='" + address_ + "' XDG_DATA_HOME='" + data.string() + "' XDG_RUNTIME_DIR='" +
               run.string() + "' HOME='" + dir_.path().string() + "' ";
        if (testing::run_command("echo -n test | " + env_ +
                                 "timeout 20 gnome-keyring-daemon --unlock --components=secrets --daemonize "
                                 ">/dev/null 2>&1") != 0)
            GTEST_SKIP() << "gnome-keyring-daemon did not start on the private bus";
        std::string pid;
        testing::run_command(env_ + "timeout 20 sh -c 'until dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                                    "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null "
                                    "| grep -q \"boolean true\"; do sleep 0.1; done'; " +
                                    env_ + "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                                    "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets "
                                    "2>/dev/null | awk '/uint32/{print $2}'",
                             &pid);
        keyring_pid_ = std::atoi(pid.c_str());
    }
    void TearDown() override {
        SecretServiceStore::disconnect();
        if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGTERM);
        if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    }
    std::string lookup() {
        std::string out;
        testing::run_command(env_ + "timeout 20 secret-tool lookup service app.ziduve.rure.backup account "
                                    "backup-password 2>/dev/null",
                             &out);
        return out;
    }

    testing::TempDir dir_;
    std::string address_, env_;
    int bus_pid_ = 0, keyring_pid_ = 0;
};

TEST_F(SecretServiceSession, SavesLoadsAndDeletesThePassword) {
    KeyringHandle handle(std::make_shared<SecretServiceStore>());
    auto none = load_password(handle);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);

    ASSERT_TRUE(store_password(handle, std::string_view("Pässwort 1")));
    EXPECT_EQ(lookup(), "Pässwort 1");
    ASSERT_TRUE(store_password(handle, std::string_view("second")));  // replaces, never adds a second entry
    EXPECT_EQ(lookup(), "second");
    KeyringHandle fresh(std::make_shared<SecretServiceStore>());
    EXPECT_TRUE(password_saved(fresh));
    EXPECT_EQ(load_password(fresh).value(), std::optional<std::string>("second"));

    ASSERT_TRUE(store_password(handle, std::nullopt));
    EXPECT_EQ(lookup(), "");
    ASSERT_TRUE(store_password(handle, std::string_view("")));  // nothing to delete: still a success
    EXPECT_FALSE(password_saved(handle));
    KeyringHandle after(std::make_shared<SecretServiceStore>());
    EXPECT_FALSE(password_saved(after));
}

TEST(BackupKeyringNoService, FailsWithAMessage) {
    // a bus without any secret service: every call fails with a text, nothing hangs
    for (const char* tool : {"dbus-daemon"})
        if (!testing::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    // The bus gets a configuration without service folders, so nothing (gnome-keyring included)
    // can be activated on it.
    const std::string config = ::testing::TempDir() + "rure-bus-without-services.conf";
    {
        std::ofstream conf(config, std::ios::trunc);
        conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    std::string out;
    if (testing::run_command("dbus-daemon --config-file=" + config + " --fork --print-address=1 --print-pid=1",
                             &out) != 0)
        GTEST_SKIP() << "no private session bus could be started";
    auto nl = out.find('\n');
    ::setenv("DBUS_SESSION_BUS_ADDRESS", out.substr(0, nl).c_str(), 1);
    int pid = std::atoi(out.substr(nl + 1).c_str());
    KeyringHandle handle(std::make_shared<SecretServiceStore>());
    auto r = load_password(handle);
    EXPECT_FALSE(r);
    if (!r) {
        EXPECT_FALSE(r.error().empty());
    }
    EXPECT_FALSE(password_saved(handle));
    EXPECT_EQ(handle.state().kind, BackupPasswordState::Kind::Failed);
    SecretServiceStore::disconnect();
    ::kill(pid, SIGTERM);
}

}  // namespace
}  // namespace rure::storage::backup::keyring
