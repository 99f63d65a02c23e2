// The backup password in a real Secret Service: an unlocked gnome-keyring-daemon on a private
// session bus, read back with secret-tool as any other program would.
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include <rure/app/commands/backup_bodies.hpp>
#include <rure/storage/backup/format.hpp>
#include <rure/storage/backup/keyring.hpp>

#include "keyring_peer.hpp"
#include "support.hpp"

namespace rure::app::commands::data {
namespace {

namespace fs = std::filesystem;
namespace keyring = storage::backup::keyring;
using ::rerud::support::testing::PrivateKeyring;

class BackupPasswordKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        keyring_ = std::make_unique<PrivateKeyring>(dir_.path(), &keyring::SecretServiceStore::disconnect);
        if (!keyring_->ok()) GTEST_SKIP() << keyring_->why();
        state_ = testing::make_command_state(dir_.path());
        ASSERT_TRUE(state_);
        state_->services().keyring =
            std::make_shared<keyring::KeyringHandle>(std::make_shared<keyring::SecretServiceStore>());
    }
    void TearDown() override {
        if (state_) state_->services().tasks->shutdown(std::chrono::seconds(5));
        keyring_.reset();
    }

    // What secret-tool finds under the backup password's service and account.
    std::optional<std::string> looked_up() const {
        auto found = keyring_->lookup("app.ziduve.rure.backup", "backup-password");
        if (found.empty()) return std::nullopt;
        return found;
    }

    testing::CommandTempDir dir_;
    std::shared_ptr<state::AppState> state_;
    std::unique_ptr<PrivateKeyring> keyring_;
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
