// The backup password in a real Secret Service: an unlocked gnome-keyring-daemon on a private
// session bus, read back with secret-tool as any other program would; and the backup status asked
// of a Secret Service that does not answer.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>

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
using ::rerud::support::testing::SilentSecretService;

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

// The backup status called as a window calls it, over a Secret Service that takes calls and
// answers none (a keyring stuck behind an unlock prompt nobody completes), asked for the first
// time: no record of a saved password, nothing known yet.
class BackupStatusSilentKeyring : public testing::CommandApp {
protected:
    void SetUp() override {
        keyring_.emplace(dir.path());
        if (!keyring_->ok()) GTEST_SKIP() << keyring_->why();
        keyring::SecretServiceStore::disconnect();  // an earlier test's connection, to a bus now gone
        testing::CommandApp::SetUp();
        if (IsSkipped()) return;
        use_state();
        ASSERT_TRUE(state);
        state->services().keyring = std::make_shared<keyring::KeyringHandle>(
            std::make_shared<keyring::SecretServiceStore>(std::chrono::milliseconds(500)));
    }
    void TearDown() override {
        testing::CommandApp::TearDown();
        keyring::SecretServiceStore::disconnect();
        keyring_.reset();
    }
    // No window calls it: the test grants it to the main window.
    void extra_grants(webview::AccessTable& access) override { access.allow("backup_status", "main"); }

    std::optional<SilentSecretService> keyring_;
};

TEST_F(BackupStatusSilentKeyring, TheEventLoopServesTheWindowsWhileTheKeyringIsAsked) {
    bool turned = false;
    bool turned_before_the_answer = false;
    std::optional<testing::Answer> answer;
    app->invoke("main", "backup_status", webview::Json::object(), [&](bool ok, webview::Json value) {
        turned_before_the_answer = turned;
        answer = testing::Answer{ok, std::move(value)};
    });
    run_loop_for(20, [&] {
        turned = true;
        return answer.has_value();
    });
    EXPECT_TRUE(turned_before_the_answer) << "the event loop stood still while the keyring was asked";
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->ok) << answer->value.dump();
    // The keyring gave no answer within its limit: no password is taken as saved.
    EXPECT_EQ(answer->value["encrypted"], false);
}

}  // namespace
}  // namespace rure::app::commands::data
