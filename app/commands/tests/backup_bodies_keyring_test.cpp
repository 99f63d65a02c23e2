// The backup password in a real Secret Service: an unlocked gnome-keyring-daemon on a private
// session bus, read back with secret-tool as any other program would.
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include <rure/app/commands/backup_bodies.hpp>
#include <rure/storage/backup/format.hpp>
#include <rure/storage/backup/keyring.hpp>

#include "support.hpp"

namespace rure::app::commands::data {
namespace {

namespace fs = std::filesystem;
namespace keyring = storage::backup::keyring;

// The command's standard output without its final line breaks, and its exit status.
int keyring_test_command(const std::string& command, std::string* out = nullptr) {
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

class BackupPasswordKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool", "dbus-send"}) {
            if (keyring_test_command(std::string("command -v ") + tool + " >/dev/null") != 0) {
                GTEST_SKIP() << tool << " is not installed: no Secret Service to test";
            }
        }
        if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_address_ = address;
        std::string out;
        if (keyring_test_command("dbus-daemon --session --fork --print-address=1 --print-pid=1", &out) != 0) {
            GTEST_SKIP() << "no private session bus could be started";
        }
        const auto nl = out.find('\n');
        address_ = out.substr(0, nl);
        bus_pid_ = std::atoi(out.substr(nl + 1).c_str());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

        fs::create_directories(dir_.path() / "xdg-data");
        fs::create_directories(dir_.path() / "xdg-run");
        fs::permissions(dir_.path() / "xdg-run", fs::perms::owner_all);
        env_ = "DBUS_SESSION_BUS_ADDRESS='" + address_ + "' XDG_DATA_HOME='" + (dir_.path() / "xdg-data").string() +
               "' XDG_RUNTIME_DIR='" + (dir_.path() / "xdg-run").string() + "' HOME='" + dir_.path().string() + "' ";
        if (keyring_test_command("echo -n test | " + env_ +
                        "timeout 20 gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "gnome-keyring-daemon did not start on the private bus";
        }
        std::string pid;
        keyring_test_command(env_ + "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                           "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets "
                           "2>/dev/null | awk '/uint32/{print $2}'",
                    &pid);
        keyring_pid_ = std::atoi(pid.c_str());

        state_ = testing::make_command_state(dir_.path());
        ASSERT_TRUE(state_);
        state_->services().keyring =
            std::make_shared<keyring::KeyringHandle>(std::make_shared<keyring::SecretServiceStore>());
    }
    void TearDown() override {
        if (state_) state_->services().tasks->shutdown(std::chrono::seconds(5));
        keyring::SecretServiceStore::disconnect();
        if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGTERM);
        if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
        if (saved_address_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

    // What secret-tool finds under the backup password's service and account.
    std::optional<std::string> looked_up() {
        std::string out;
        const int status = keyring_test_command(env_ + "timeout 20 secret-tool lookup service app.ziduve.rure.backup account "
                                              "backup-password 2>/dev/null",
                                       &out);
        if (status != 0) return std::nullopt;
        return out;
    }

    testing::CommandTempDir dir_;
    std::shared_ptr<state::AppState> state_;
    std::optional<std::string> saved_address_;
    std::string address_, env_;
    int bus_pid_ = 0, keyring_pid_ = 0;
};

TEST_F(BackupPasswordKeyring, SavedPasswordEncryptsTheBackupAndAnEmptyOneDeletesIt) {
    ASSERT_TRUE(backup_set_password(state_, std::string("Pässwort 1")));
    EXPECT_EQ(looked_up(), "Pässwort 1");
    EXPECT_TRUE(backup_status(*state_).encrypted);

    const fs::path target = dir_.path() / "Backup.zamtbackup";
    const auto written = backup_create(state_, [&](const dialogs::FileDialogRequest&) {
        return std::optional<fs::path>(target);
    });
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(storage::backup::read_payload(target, "Pässwort 1"));
    EXPECT_FALSE(storage::backup::read_payload(target, std::nullopt));

    ASSERT_TRUE(backup_set_password(state_, std::string()));
    EXPECT_EQ(looked_up(), std::nullopt);
    EXPECT_FALSE(backup_status(*state_).encrypted);
}

}  // namespace
}  // namespace rure::app::commands::data
