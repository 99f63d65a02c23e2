// The scratch folders of backups and restores beside a real store file: what a run that ended
// without cleaning up (quit, crash, power loss) left goes, what a running one uses stays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "rure/storage/backup/create.hpp"
#include "rure/storage/backup/files.hpp"
#include "rure/storage/backup/restore.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

namespace rure::storage::backup {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::utc;

constexpr std::string_view kBackupId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
constexpr std::string_view kRestoreId = "6f0d4c1e-8a2b-4c3d-9e5f-7a8b9c0d1e2f";

// A process of its own that holds the lock a running backup or restore holds on its scratch
// folder, until the test lets it go.
class LockingPeer {
public:
    explicit LockingPeer(const fs::path& folder) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const char held = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
            (void)::write(ready[1], &held, 1);
            char ignored;
            (void)::read(release_[0], &ignored, 1);  // returns when the test closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char held = 'n';
        locked_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~LockingPeer() {
        ::close(release_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool locked() const { return locked_; }

private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool locked_ = false;
};

class BackupScratch : public ::testing::Test {
protected:
    void SetUp() override {
        testing::add_data(store_, 2, 5);
        fs::create_directories(backup_file().parent_path());
        ASSERT_TRUE(create(store_, backup_file(), std::nullopt, "1.0", utc(2025, 3, 1), testing::kQuickIterations));
    }

    fs::path backup_file() const { return dir_ / "saved" / "Rure-2025-03-01.zamtbackup"; }
    fs::path backup_scratch() const { return dir_ / (".rure-backup-" + std::string(kBackupId)); }
    fs::path restore_scratch() const { return dir_ / (".rure-restore-" + std::string(kRestoreId)); }
    fs::path staged() const { return dir_ / (".rure.sqlite.restore-" + std::string(kRestoreId)); }

    // What a backup and a restore killed half-way leave beside the store.
    void leave_scratch() {
        fs::create_directories(backup_scratch());
        testing::write_text(backup_scratch() / "snapshot.sqlite", "a whole copy of the store");
        fs::create_directories(restore_scratch());
        testing::write_text(restore_scratch() / "incoming.sqlite", "the backup's store");
        testing::write_text(staged(), "the prepared store");
    }

    TempDir dir_;
    Store store_ = testing::open_store(dir_ / "rure.sqlite");
};

struct Trigger {
    const char* name;
    std::function<bool(const Store&, const fs::path& dir, const fs::path& backup)> run;
};

const Trigger kTriggers[] = {
    {"backup",
     [](const Store& store, const fs::path& dir, const fs::path&) {
         return create(store, dir / "saved" / "again.zamtbackup", "geheim", "1.0", utc(2025, 3, 2),
                       testing::kQuickIterations)
             .has_value();
     }},
    {"restore",
     [](const Store& store, const fs::path&, const fs::path& backup) {
         return restore(store, backup, std::nullopt, utc(2025, 3, 2)).has_value();
     }},
    {"opening the store",
     [](const Store&, const fs::path& dir, const fs::path&) {
         return Store::open(dir / "rure.sqlite", nullptr).has_value();
     }},
};

TEST_F(BackupScratch, WhatAnEndedRunLeftGoesAtTheNextBackupRestoreOrOpening) {
    for (const auto& trigger : kTriggers) {
        SCOPED_TRACE(trigger.name);
        leave_scratch();
        ASSERT_TRUE(trigger.run(store_, dir_.path(), backup_file()));
        EXPECT_FALSE(fs::exists(backup_scratch()));
        EXPECT_FALSE(fs::exists(restore_scratch()));
        EXPECT_FALSE(fs::exists(staged()));
        EXPECT_EQ(testing::count_hidden_scratch(dir_.path()), 0u);
    }
}

TEST_F(BackupScratch, WhatARunInAnotherProcessUsesStays) {
    for (const auto& trigger : kTriggers) {
        SCOPED_TRACE(trigger.name);
        leave_scratch();
        LockingPeer backup_running(backup_scratch());
        LockingPeer restore_running(restore_scratch());
        ASSERT_TRUE(backup_running.locked() && restore_running.locked());
        ASSERT_TRUE(trigger.run(store_, dir_.path(), backup_file()));
        EXPECT_TRUE(fs::exists(backup_scratch() / "snapshot.sqlite"));
        EXPECT_TRUE(fs::exists(restore_scratch() / "incoming.sqlite"));
        EXPECT_TRUE(fs::exists(staged()));
    }
}

TEST_F(BackupScratch, AFolderThisProcessIsStillUsingStays) {
    auto running = make_scratch_dir(dir_.path(), "rure-backup");
    ASSERT_TRUE(running);
    testing::write_text(running->path() / "snapshot.sqlite", "in use");
    ASSERT_TRUE(Store::open(dir_ / "rure.sqlite", nullptr));
    EXPECT_TRUE(fs::exists(running->path() / "snapshot.sqlite"));
    const fs::path gone = running->path();
    *running = {};
    EXPECT_FALSE(fs::exists(gone));
}

TEST_F(BackupScratch, NamesThatOnlyLookLikeScratchStay) {
    const fs::path lookalikes[] = {dir_ / ".rure-backup-notes", dir_ / ".rure-restore-",
                                   dir_ / ("rure-backup-" + std::string(kBackupId))};
    for (const auto& p : lookalikes) fs::create_directories(p);
    // The prepared file of a restore of another store in the same folder.
    const fs::path other_store_file = dir_ / (".notes.sqlite.restore-" + std::string(kRestoreId));
    testing::write_text(other_store_file, "mine");
    ASSERT_TRUE(Store::open(dir_ / "rure.sqlite", nullptr));
    for (const auto& p : lookalikes) EXPECT_TRUE(fs::is_directory(p)) << p;
    EXPECT_TRUE(fs::exists(other_store_file));
}

}  // namespace
}  // namespace rure::storage::backup
