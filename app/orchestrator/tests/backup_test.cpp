// Automatic backups against a real store file: the due rule, the folder choice, the saved
// password, the reported status, and runs that meet each other.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/backup.hpp>
#include <rure/storage/backup/format.hpp>

#include "../../surface/tests/support/peers.hpp"
#include "keyring_peer.hpp"
#include "orchestrator_test_support.hpp"
#include "thread_faults.hpp"
#include "write_faults.hpp"

namespace rure::app::orchestrator::backup {
namespace {

using namespace orchestrator::testing;
using rerud::base::expected;
using rerud::base::unexpected;
using storage::backup::keyring::CredentialStore;
using storage::backup::keyring::KeyringHandle;
using storage::backup::keyring::MemoryCredentialStore;
using ::rerud::support::testing::PrivateBus;
using ::rerud::support::testing::PrivateKeyring;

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
        if (inputs_unreadable) throw std::bad_alloc();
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
    std::string app_version() const override {
        // The run asks for it once the file is about to be written.
        if (out_of_memory) throw std::bad_alloc();
        return "0.19.4";
    }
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
    bool out_of_memory = false;
    bool inputs_unreadable = false;  // the copy of the settings finds no memory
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
             // a clock that ran a year ahead when the last backup was made must not hold the
             // backups back for that year
             Case{"last backup a year in the future", true, 1, utc(2027, 3, 2, 12, 0), true},
             Case{"more than the interval in the future", true, 7, utc(2026, 3, 9, 12, 0, 1), true},
             Case{"the interval in the future", true, 7, utc(2026, 3, 9, 12, 0), false},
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
    EXPECT_EQ(host_->snapshots, 3) << "one each for the busy flag set and cleared, one for the written backup";
    EXPECT_THAT(log_.lines(), ::testing::Contains("info rure_app::orchestrator::backup: auto backup written: " +
                                                  outcome.path.string()));

    // the next run finds the backup just made and is not due
    host_->snapshots = 0;
    EXPECT_EQ(run_auto_backup(*host_).kind, AutoBackupOutcome::Kind::NotDue);
    EXPECT_EQ(files_in(dir_ / "backups").size(), 1u);
    EXPECT_EQ(host_->snapshots, 0);
}

// Daily runs into a folder keep as many automatic backups as the setting says, the newest ones.
TEST_F(AutoBackup, DailyRunsKeepTheNewestOfTheRotationCount) {
    host_->inputs.settings.rotation_count = 2;
    std::vector<fs::path> written;
    for (int day = 0; day < 3; ++day) {
        SCOPED_TRACE(day);
        host_->clock = UtcDateTime::from_unix(utc(2026, 3, 2, 9, 30).unix_seconds() + 86400 * day).value();
        const AutoBackupOutcome outcome = run_auto_backup(*host_);
        ASSERT_EQ(outcome.kind, AutoBackupOutcome::Kind::Written) << outcome.message;
        // the rotation goes by the files' times: a day apart, as the runs were
        fs::last_write_time(outcome.path, fs::file_time_type::clock::now() - std::chrono::hours(24 * (3 - day)));
        written.push_back(outcome.path);
    }
    std::vector<fs::path> kept = files_in(dir_ / "backups");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<fs::path>{written[1], written[2]}));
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
    EXPECT_TRUE(outcome.message.starts_with("Backup fehlgeschlagen: ")) << "in the UI language: " << outcome.message;
    EXPECT_EQ(host_->busy_changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(host_->inputs.last_backup_at);
    ASSERT_TRUE(host_->failure);
    EXPECT_EQ(host_->failure->message, outcome.message);
    ASSERT_FALSE(log_.lines().empty());
    EXPECT_TRUE(log_.lines().back().starts_with("error rure_app::orchestrator::backup: auto backup failed: "));
}

// A folder whose flush keeps failing: every run half an hour after the last fails, keeps the
// last backup time and leaves no file behind, so the folder does not fill up with backups the
// rotation never counted.
TEST_F(AutoBackup, RunsIntoAFolderThatWillNotFlushFailAndLeaveNoFiles) {
    using ::rerud::support::testing::FailingCall;
    using ::rerud::support::testing::FailingCalls;
    const fs::path folder = dir_ / "backups";
    fs::create_directories(folder);
    host_->inputs.settings.rotation_count = 2;
    FailingCalls refuse(FailingCall::fsync_dir, folder, EIO);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        host_->clock = UtcDateTime::from_unix(utc(2026, 3, 2, 9, 30).unix_seconds() + 1800 * run).value();
        const AutoBackupOutcome outcome = run_auto_backup(*host_);
        EXPECT_EQ(outcome.kind, AutoBackupOutcome::Kind::Failed);
        EXPECT_FALSE(host_->inputs.last_backup_at);
        ASSERT_TRUE(host_->failure);
        EXPECT_EQ(host_->failure->message, outcome.message);
        EXPECT_EQ(files_in(folder), std::vector<fs::path>{});
    }
    EXPECT_GE(refuse.refused(), 3);
}

// A run that ends in an exception (memory gone while it copies its settings or writes the
// file) leaves nothing busy: a flag left set would hold back every later backup and restore of
// this run of the program. It failed as a write that returned its error did: the user sees
// why, and the log says so.
TEST_F(AutoBackup, RunEndedByAnExceptionIsAFailureTheUserSeesAndLeavesNothingBusy) {
    struct Case {
        const char* name;
        bool BackupTestHost::*throws;
        std::vector<bool> busy_changes;
        int snapshots;  // the busy flag set and cleared, then the failure
    };
    const Case cases[] = {
        {"while the file is written", &BackupTestHost::out_of_memory, {true, false}, 3},
        {"while the settings are copied", &BackupTestHost::inputs_unreadable, {}, 1},
    };
    const std::string what = std::bad_alloc().what();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "backups");
        host_->inputs.last_backup_at.reset();
        host_->busy_changes.clear();
        host_->snapshots = 0;
        log_.clear();

        (*host_).*c.throws = true;
        const AutoBackupOutcome failed = run_auto_backup(*host_);
        EXPECT_EQ(failed.kind, AutoBackupOutcome::Kind::Failed);
        EXPECT_EQ(failed.message, "Backup fehlgeschlagen: " + what);
        ASSERT_TRUE(host_->failure) << "the status shows the failed run";
        EXPECT_EQ(host_->failure->message, failed.message);
        EXPECT_FALSE(host_->inputs.last_backup_at);
        EXPECT_EQ(host_->busy_changes, c.busy_changes);
        EXPECT_EQ(host_->snapshots, c.snapshots);
        EXPECT_EQ(log_.lines(),
                  std::vector<std::string>{"error rure_app::orchestrator::backup: auto backup failed: " + what});

        (*host_).*c.throws = false;
        host_->busy_changes.clear();
        const AutoBackupOutcome outcome = run_auto_backup(*host_);
        EXPECT_EQ(outcome.kind, AutoBackupOutcome::Kind::Written) << outcome.message;
        EXPECT_EQ(host_->busy_changes, (std::vector<bool>{true, false}));
        EXPECT_FALSE(host_->failure) << "the written backup clears the failure";
    }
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

// No thread for a run asked for now (the system's thread limit): nothing is written, the
// failure is logged, and a backup that was due shows as failed with the system's reason.
TEST_F(AutoBackup, RunNowWithoutAThreadReportsADueBackupAsFailed) {
    struct Case {
        const char* name;
        bool enabled;
        bool probe;
        bool shown;
    };
    const Case cases[] = {
        {"due", true, false, true},
        {"not due", false, false, false},
        {"probe build", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_->inputs.settings.auto_enabled = c.enabled;
        host_->probe = c.probe;
        host_->failure.reset();
        host_->snapshots = 0;
        log_.clear();
        {
            ::rerud::support::testing::FailingThreads no_threads;
            spawn_auto_backup_now(host_);
            EXPECT_EQ(no_threads.refused(), 1);
        }
        EXPECT_FALSE(fs::exists(dir_ / "backups"));
        EXPECT_TRUE(host_->busy_changes.empty());
        if (c.shown) {
            ASSERT_TRUE(host_->failure);
            EXPECT_EQ(host_->failure->message, "Backup fehlgeschlagen: Resource temporarily unavailable");
            EXPECT_EQ(host_->snapshots, 1);
        } else {
            EXPECT_FALSE(host_->failure);
            EXPECT_EQ(host_->snapshots, 0);
        }
        const auto lines = log_.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("auto backup failed: no thread for the run (Resource temporarily unavailable)") !=
                   std::string::npos;
        }));
    }
}

// Automatic backups with the desktop's Secret Service: an unlocked gnome-keyring-daemon on a
// private session bus, or a private bus on which nothing could answer for it.
class AutoBackupSecretService : public AutoBackup {
protected:
    void TearDown() override {
        forget_secret_service();
        secret_service_.reset();
        bus_.reset();
        AutoBackup::TearDown();
    }
    // Before a test's bus goes: the Secret Service's connection to it is dropped.
    static void forget_secret_service() {
        storage::backup::keyring::SecretServiceStore::disconnect();
        surface::testing::release_shared_session_connection();
    }

    std::unique_ptr<PrivateKeyring> secret_service_;
    std::optional<PrivateBus> bus_;
};

TEST_F(AutoBackupSecretService, PasswordSavedWithSecretToolEncryptsTheBackup) {
    secret_service_ = std::make_unique<PrivateKeyring>(dir_, &forget_secret_service);
    if (!secret_service_->ok()) GTEST_SKIP() << secret_service_->why();
    ASSERT_TRUE(secret_service_->store("app.ziduve.rure.backup", "backup-password", "Pässwort 1"));

    auto desktop = std::make_shared<BackupTestHost>(*store_, dir_, std::make_shared<storage::backup::keyring::SecretServiceStore>());
    desktop->inputs = host_->inputs;
    const AutoBackupOutcome outcome = run_auto_backup(*desktop);
    ASSERT_EQ(outcome.kind, AutoBackupOutcome::Kind::Written) << outcome.message;
    EXPECT_TRUE(storage::backup::read_payload(outcome.path, "Pässwort 1"));
    EXPECT_FALSE(storage::backup::read_payload(outcome.path, std::nullopt));

    // The keyring's bus goes with it, and GIO's shared connection on that bus with it: a
    // connection left there would end this test program (GIO's answer to a lost session bus) as
    // soon as a later test runs the main loop.
    const std::string keyring_bus = surface::testing::bus_address_guid(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    secret_service_.reset();
    EXPECT_NE(surface::testing::shared_session_connection_guid(), keyring_bus);
}

TEST_F(AutoBackupSecretService, NoSecretServiceOnTheBusFailsWithoutWriting) {
    bus_.emplace(PrivateBus::without_services(dir_));
    if (!bus_->ok()) GTEST_SKIP() << bus_->why();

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
