// Automatic backups against a real store file: the due rule, the folder choice, the saved
// password, the reported status, and runs that meet each other.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/backup.hpp>
#include <rure/storage/backup/format.hpp>

#include "orchestrator_test_support.hpp"

namespace rure::app::orchestrator::backup {
namespace {

using namespace orchestrator::testing;
using rerud::base::expected;
using rerud::base::unexpected;
using storage::backup::keyring::CredentialStore;
using storage::backup::keyring::KeyringHandle;
using storage::backup::keyring::MemoryCredentialStore;

// A credential store that cannot be read (a locked or broken keyring).
class LockedKeyring final : public CredentialStore {
public:
    expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view) override {
        return unexpected(std::string("Cannot get secret of a locked object"));
    }
    expected<void, std::string> write(std::string_view, std::string_view, std::string_view) override {
        return unexpected(std::string("locked"));
    }
    expected<void, std::string> remove(std::string_view, std::string_view) override {
        return unexpected(std::string("locked"));
    }
};

// The application side of a run, recording what the run told it.
class BackupTestHost final : public AutoBackupHost {
public:
    BackupTestHost(const storage::Store& store, fs::path data_dir, std::shared_ptr<CredentialStore> keyring)
        : store_(store), data_dir_(std::move(data_dir)), keyring_(std::move(keyring)) {}

    bool probe_build() const override { return probe; }
    AutoBackupInputs backup_inputs() const override {
        std::lock_guard held(mutex);
        return inputs;
    }
    UtcDateTime now() const override {
        // Each run reads the clock once; a second later each time, so runs that both wrote
        // would leave two files.
        std::lock_guard held(mutex);
        return UtcDateTime::from_unix(clock.unix_seconds() + reads++).value();
    }
    fs::path data_dir() const override { return data_dir_; }
    core::calc::TextLookup ui_texts() const override {
        return [](std::string_view key) {
            if (key == "backup.error.ioFailed") return std::string("Backup fehlgeschlagen: %@");
            return std::string(key);
        };
    }
    const storage::Store& store() const override { return store_; }
    KeyringHandle& keyring() const override { return keyring_; }
    std::string app_version() const override { return "0.19.4"; }
    void set_backup_busy(bool busy) override {
        std::lock_guard held(mutex);
        busy_changes.push_back(busy);
    }
    bool replace_backup_failure(std::optional<ipc::BackupFailure> next) override {
        std::lock_guard held(mutex);
        const bool had = failure.has_value();
        failure = std::move(next);
        return had;
    }
    void record_backup_written(UtcDateTime at) override {
        std::lock_guard held(mutex);
        inputs.last_backup_at = at;
    }
    void request_snapshot(bool data_changed) override {
        std::lock_guard held(mutex);
        EXPECT_FALSE(data_changed);
        ++snapshots;
    }

    mutable std::mutex mutex;
    bool probe = false;
    AutoBackupInputs inputs;
    UtcDateTime clock = utc(2026, 3, 2, 9, 30);
    mutable std::int64_t reads = 0;
    std::vector<bool> busy_changes;
    std::optional<ipc::BackupFailure> failure;
    int snapshots = 0;

private:
    const storage::Store& store_;
    fs::path data_dir_;
    mutable KeyringHandle keyring_;
};

class AutoBackup : public TempStore {
protected:
    void SetUp() override {
        TempStore::SetUp();
        keyring_ = std::make_shared<MemoryCredentialStore>();
        host_ = std::make_shared<BackupTestHost>(*store_, dir_, keyring_);
        host_->inputs.settings.auto_enabled = true;
        host_->inputs.settings.interval_days = 1;
        log_.clear();  // the store's migration lines
    }
    void TearDown() override {
        host_.reset();
        TempStore::TearDown();
    }

    std::vector<fs::path> files_in(const fs::path& folder) const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& item : fs::directory_iterator(folder, ec)) out.push_back(item.path());
        return out;
    }
    static std::string head_of(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::string head(8, '\0');
        in.read(head.data(), 8);
        return head;
    }

    std::shared_ptr<MemoryCredentialStore> keyring_;
    std::shared_ptr<BackupTestHost> host_;
    rerud::base::log::Capture log_;
};

TEST(AutoBackupDue, IntervalFromTheLastBackupInWholeDaysOfAtLeastOne) {
    const UtcDateTime now = utc(2026, 3, 2, 12, 0);
    struct Case {
        const char* name;
        bool enabled;
        std::int32_t interval_days;
        std::optional<UtcDateTime> last;
        bool due;
    };
    for (const Case& c : {
             Case{"off", false, 1, std::nullopt, false},
             Case{"never backed up", true, 7, std::nullopt, true},
             Case{"manual backup 2 h ago", true, 1, utc(2026, 3, 2, 10, 0), false},
             Case{"exactly one interval ago", true, 1, utc(2026, 3, 1, 12, 0), true},
             Case{"one second short", true, 1, utc(2026, 3, 1, 12, 0, 1), false},
             Case{"0 days counts as 1", true, 0, utc(2026, 3, 1, 13, 0), false},
             Case{"negative counts as 1", true, -4, utc(2026, 3, 1, 11, 0), true},
             Case{"7 days, 6 passed", true, 7, utc(2026, 2, 24, 12, 0), false},
             Case{"last backup in the future", true, 1, utc(2026, 3, 3, 8, 0), false},
             Case{"a day after the future instant", true, 1, utc(2026, 3, 1, 11, 59), true},
         }) {
        AutoBackupInputs inputs;
        inputs.settings.auto_enabled = c.enabled;
        inputs.settings.interval_days = c.interval_days;
        inputs.last_backup_at = c.last;
        EXPECT_EQ(backup_due(inputs, now), c.due) << c.name;
    }
    AutoBackupInputs future;
    future.settings.auto_enabled = true;
    future.settings.interval_days = 1;
    future.last_backup_at = utc(2026, 3, 3, 8, 0);
    EXPECT_TRUE(backup_due(future, utc(2026, 3, 4, 8, 0))) << "the interval counts from the future instant";
}

TEST_F(AutoBackup, FirstRunWritesIntoTheOwnFolderItCreates) {
    ASSERT_FALSE(fs::exists(dir_ / "backups"));
    const AutoBackupOutcome outcome = run_auto_backup(*host_);

    ASSERT_EQ(outcome.kind, AutoBackupOutcome::Kind::Written) << outcome.message;
    EXPECT_EQ(outcome.path, dir_ / "backups" / "Rure-2026-03-02-093000.zamtbackup");
    EXPECT_EQ(files_in(dir_ / "backups"), std::vector<fs::path>{outcome.path});
    EXPECT_EQ(head_of(outcome.path), storage::backup::kMagic);
    EXPECT_EQ(host_->inputs.last_backup_at, utc(2026, 3, 2, 9, 30)) << "the run's start time";
    EXPECT_EQ(host_->busy_changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(host_->failure);
    EXPECT_EQ(host_->snapshots, 2) << "one for the busy flag, one for the written backup";
    EXPECT_THAT(log_.lines(), ::testing::Contains("info rure_app::orchestrator::backup: auto backup written: " +
                                                  outcome.path.string()));

    // the next run finds the backup just made and is not due
    host_->snapshots = 0;
    EXPECT_EQ(run_auto_backup(*host_).kind, AutoBackupOutcome::Kind::NotDue);
    EXPECT_EQ(files_in(dir_ / "backups").size(), 1u);
    EXPECT_EQ(host_->snapshots, 0);
}

TEST_F(AutoBackup, FolderChoice) {
    const fs::path user = dir_ / "user backups";
    fs::create_directories(user);
    fs::create_symlink(user, dir_ / "link to backups");
    std::ofstream(dir_ / "a file") << "x";
    struct Case {
        const char* name;
        std::optional<std::string> folder;
        std::optional<fs::path> written_into;  // none: skipped
    };
    for (const Case& c : {
             Case{"no folder", std::nullopt, dir_ / "backups"},
             Case{"blanks only", std::string(" \t "), dir_ / "backups"},
             Case{"the user's folder", user.string(), user},
             Case{"a link to a folder", (dir_ / "link to backups").string(), dir_ / "link to backups"},
             Case{"missing", (dir_ / "gone").string(), std::nullopt},
             Case{"a file", (dir_ / "a file").string(), std::nullopt},
             Case{"not trimmed", " " + user.string(), std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        log_.clear();
        host_->inputs.last_backup_at.reset();
        host_->inputs.settings.folder = c.folder;
        host_->failure = ipc::BackupFailure{utc(2026, 3, 1), "earlier failure"};
        const AutoBackupOutcome outcome = run_auto_backup(*host_);
        EXPECT_FALSE(host_->failure) << "a run that does not fail clears the failure";
        if (c.written_into) {
            ASSERT_EQ(outcome.kind, AutoBackupOutcome::Kind::Written);
            EXPECT_EQ(outcome.path.parent_path(), *c.written_into);
            fs::remove(outcome.path);
        } else {
            EXPECT_EQ(outcome.kind, AutoBackupOutcome::Kind::NotDue);
            EXPECT_FALSE(host_->inputs.last_backup_at);
            EXPECT_EQ(log_.lines(), std::vector<std::string>{
                                        "warning rure_app::orchestrator::backup: auto backup: folder not reachable — skipped"});
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "gone")) << "the user's folder is never created";
}

TEST_F(AutoBackup, UnreadablePasswordFailsBeforeAnythingIsWritten) {
    log_.clear();
    auto locked = std::make_shared<BackupTestHost>(*store_, dir_, std::make_shared<LockedKeyring>());
    locked->inputs = host_->inputs;
    const AutoBackupOutcome outcome = run_auto_backup(*locked);

    EXPECT_EQ(outcome.kind, AutoBackupOutcome::Kind::Failed);
    EXPECT_EQ(outcome.message, "Cannot get secret of a locked object");
    EXPECT_TRUE(files_in(dir_ / "backups").empty()) << "no unencrypted backup instead";
    EXPECT_TRUE(locked->busy_changes.empty());
    EXPECT_FALSE(locked->inputs.last_backup_at);
    ASSERT_TRUE(locked->failure);
    EXPECT_EQ(*locked->failure, (ipc::BackupFailure{utc(2026, 3, 2, 9, 30), "Cannot get secret of a locked object"}));
    EXPECT_EQ(locked->snapshots, 1);
    EXPECT_THAT(log_.lines(), ::testing::Contains("error rure_app::orchestrator::backup: auto backup failed: backup "
                                                  "password not readable (Cannot get secret of a locked object)"));

    // the next run that is not due clears the failure the UI shows
    locked->inputs.settings.auto_enabled = false;
    EXPECT_EQ(run_auto_backup(*locked).kind, AutoBackupOutcome::Kind::NotDue);
    EXPECT_FALSE(locked->failure);
    EXPECT_EQ(locked->snapshots, 2);
}

TEST_F(AutoBackup, SavedPasswordEncryptsTheBackup) {
    ASSERT_TRUE(keyring_->write(storage::backup::keyring::kService, storage::backup::keyring::kAccount, "geheim"));
    const AutoBackupOutcome outcome = run_auto_backup(*host_);
    ASSERT_EQ(outcome.kind, AutoBackupOutcome::Kind::Written);
    auto inspected = storage::backup::inspect_file(outcome.path);
    ASSERT_TRUE(inspected);
    EXPECT_TRUE(inspected->header.encrypted);
    EXPECT_TRUE(storage::backup::read_payload(outcome.path, "geheim"));
    EXPECT_FALSE(storage::backup::read_payload(outcome.path, "falsch"));
}

TEST_F(AutoBackup, OwnFolderThatCannotBeCreatedFailsWithTheUiText) {
    std::ofstream(dir_ / "backups") << "a file where the folder belongs";
    const AutoBackupOutcome outcome = run_auto_backup(*host_);
    EXPECT_EQ(outcome.kind, AutoBackupOutcome::Kind::Failed);
    EXPECT_TRUE(outcome.message.starts_with("Backup fehlgeschlagen: ")) << outcome.message;
    ASSERT_TRUE(host_->failure);
    EXPECT_EQ(host_->failure->message, outcome.message);
    EXPECT_TRUE(host_->busy_changes.empty());
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_TRUE(log_.lines()[0].starts_with(
        "error rure_app::orchestrator::backup: auto backup failed: Rure's own backup folder cannot be created ("));
}

TEST_F(AutoBackup, FailedWriteKeepsTheLastBackupTime) {
    // a folder where the new file must go makes the write fail
    fs::create_directories(dir_ / "backups" / "Rure-2026-03-02-093000.zamtbackup" / "inside");
    const AutoBackupOutcome outcome = run_auto_backup(*host_);
    EXPECT_EQ(outcome.kind, AutoBackupOutcome::Kind::Failed);
    EXPECT_FALSE(outcome.message.empty());
    EXPECT_EQ(host_->busy_changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(host_->inputs.last_backup_at);
    ASSERT_TRUE(host_->failure);
    EXPECT_EQ(host_->failure->message, outcome.message);
    ASSERT_FALSE(log_.lines().empty());
    EXPECT_TRUE(log_.lines().back().starts_with("error rure_app::orchestrator::backup: auto backup failed: "));
}

TEST_F(AutoBackup, ProbeBuildDoesNothing) {
    host_->probe = true;
    host_->failure = ipc::BackupFailure{utc(2026, 3, 1), "kept"};
    EXPECT_EQ(run_auto_backup(*host_).kind, AutoBackupOutcome::Kind::NotDue);
    EXPECT_FALSE(fs::exists(dir_ / "backups"));
    EXPECT_TRUE(host_->failure);
    EXPECT_EQ(host_->snapshots, 0);
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(AutoBackup, RunsThatMeetWriteOneBackup) {
    std::vector<AutoBackupOutcome> outcomes(4);
    std::vector<std::thread> runs;
    for (auto& outcome : outcomes) runs.emplace_back([&] { outcome = run_auto_backup(*host_); });
    for (auto& run : runs) run.join();

    int written = 0;
    for (const auto& outcome : outcomes) written += outcome.kind == AutoBackupOutcome::Kind::Written ? 1 : 0;
    EXPECT_EQ(written, 1);
    EXPECT_EQ(files_in(dir_ / "backups").size(), 1u);
    EXPECT_EQ(host_->busy_changes, (std::vector<bool>{true, false}));
}

TEST_F(AutoBackup, RunNowOnItsOwnThreadKeepsTheHostAlive) {
    auto host = host_;
    std::weak_ptr<BackupTestHost> weak = host;
    spawn_auto_backup_now(std::move(host));
    host_.reset();
    // the run holds the host until it has finished; wait for it to let go
    for (int i = 0; i < 2000 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(weak.expired());
    EXPECT_EQ(files_in(dir_ / "backups").size(), 1u);
}

// A private session bus, with an unlocked gnome-keyring-daemon on it or with nothing that could
// answer for the Secret Service.
class AutoBackupSecretService : public AutoBackup {
protected:
    void SetUp() override {
        AutoBackup::SetUp();
        for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool", "dbus-send"}) {
            if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed: no Secret Service to test";
        }
        if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_address_ = address;
    }
    void TearDown() override {
        storage::backup::keyring::SecretServiceStore::disconnect();
        if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGTERM);
        if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
        if (saved_address_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        AutoBackup::TearDown();
    }

    // A bus of its own; `config` empty: the session bus's usual services.
    bool start_bus(const std::string& config) {
        std::string out;
        const std::string how = config.empty() ? "--session" : "--config-file='" + config + "'";
        if (run_command("env -u DISPLAY -u WAYLAND_DISPLAY "
                "dbus-daemon " + how + " --fork --print-address=1 --print-pid=1", &out) != 0) return false;
        const auto nl = out.find('\n');
        address_ = out.substr(0, nl);
        bus_pid_ = std::atoi(out.substr(nl + 1).c_str());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        return true;
    }

    bool start_keyring() {
        fs::create_directories(dir_ / "xdg-data");
        fs::create_directories(dir_ / "xdg-run");
        fs::permissions(dir_ / "xdg-run", fs::perms::owner_all);
        env_ = "DBUS_SESSION_BUS_ADDRESS='" + address_ + "' XDG_DATA_HOME='" + (dir_ / "xdg-data").string() +
               "' XDG_RUNTIME_DIR='" + (dir_ / "xdg-run").string() + "' HOME='" + dir_.string() + "' ";
        if (run_command("echo -n test | " + env_ +
                        "timeout 20 gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1") != 0) {
            return false;
        }
        std::string pid;
        run_command(env_ + "timeout 20 sh -c 'until dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                           "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null "
                           "| grep -q \"boolean true\"; do sleep 0.1; done'; " +
                           env_ + "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                           "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets "
                           "2>/dev/null | awk '/uint32/{print $2}'",
                    &pid);
        keyring_pid_ = std::atoi(pid.c_str());
        return true;
    }

    std::optional<std::string> saved_address_;
    std::string address_, env_;
    int bus_pid_ = 0, keyring_pid_ = 0;
};

TEST_F(AutoBackupSecretService, PasswordSavedWithSecretToolEncryptsTheBackup) {
    if (!start_bus("")) GTEST_SKIP() << "no private session bus could be started";
    if (!start_keyring()) GTEST_SKIP() << "gnome-keyring-daemon did not start on the private bus";
    ASSERT_EQ(run_command("echo -n 'Pässwort 1' | " + env_ +
                          "timeout 20 secret-tool store --label=Rure service app.ziduve.rure.backup account "
                          "backup-password"),
              0);

    auto desktop = std::make_shared<BackupTestHost>(*store_, dir_, std::make_shared<storage::backup::keyring::SecretServiceStore>());
    desktop->inputs = host_->inputs;
    const AutoBackupOutcome outcome = run_auto_backup(*desktop);
    ASSERT_EQ(outcome.kind, AutoBackupOutcome::Kind::Written) << outcome.message;
    EXPECT_TRUE(storage::backup::read_payload(outcome.path, "Pässwort 1"));
    EXPECT_FALSE(storage::backup::read_payload(outcome.path, std::nullopt));
}

TEST_F(AutoBackupSecretService, NoSecretServiceOnTheBusFailsWithoutWriting) {
    // a bus without service folders: nothing, gnome-keyring included, can be activated on it
    const std::string config = (dir_ / "bus-without-services.conf").string();
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    if (!start_bus(config)) GTEST_SKIP() << "no private session bus could be started";

    auto desktop = std::make_shared<BackupTestHost>(*store_, dir_, std::make_shared<storage::backup::keyring::SecretServiceStore>());
    desktop->inputs = host_->inputs;
    log_.clear();
    const AutoBackupOutcome outcome = run_auto_backup(*desktop);
    EXPECT_EQ(outcome.kind, AutoBackupOutcome::Kind::Failed);
    EXPECT_FALSE(outcome.message.empty());
    EXPECT_TRUE(files_in(dir_ / "backups").empty());
    EXPECT_TRUE(desktop->busy_changes.empty());
    EXPECT_THAT(log_.lines(), ::testing::Contains("error rure_app::orchestrator::backup: auto backup failed: backup "
                                                  "password not readable (" + outcome.message + ")"));
}

}  // namespace
}  // namespace rure::app::orchestrator::backup
