// The user's data when the system refuses a write: a full disk, a failing flush or rename, an
// I/O error. Backups, restores and store writes must fail with the system's reason, keep what
// was there before, leave no half-written or temporary file behind and work again once the
// disk has room.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include <rure/storage/backup/create.hpp>
#include <rure/storage/backup/files.hpp>
#include <rure/storage/backup/format.hpp>
#include <rure/storage/backup/restore.hpp>

#include "backup/store_fixture.hpp"
#include "ordinary_user.hpp"
#include "write_faults.hpp"

namespace rure::storage {
namespace {

namespace fs = std::filesystem;
namespace bt = ::rure::storage::backup::testing;
using ::rerud::support::testing::as_ordinary_user;
using ::rerud::support::testing::FailingCall;
using ::rerud::support::testing::FailingCalls;
using ::rerud::support::testing::hidden_files_in;
using ::rerud::support::testing::SmallDisk;

std::string write_failures_read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> write_failures_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string backup_message(const StoreError& error) {
    const auto* e = error.get_if<backup::BackupError>();
    return e ? e->message : "<not a backup error: " + error.text() + ">";
}

// The step of an automatic backup the system refuses, and what the run leaves: nothing new
// (a new file whose folder will not sync is taken back: the run failed and is not rotated), or
// a finished run (a file system that cannot flush files or folders at all).
enum class RefusedBackupEnd { nothing_new, written };

struct RefusedBackupStep {
    const char* name;
    FailingCall call;
    int error;
    RefusedBackupEnd end;
};

const RefusedBackupStep kRefusedBackupSteps[] = {
    {"WriteOnAFullDisk", FailingCall::write, ENOSPC, RefusedBackupEnd::nothing_new},
    {"WriteTooLarge", FailingCall::write, EFBIG, RefusedBackupEnd::nothing_new},
    {"FlushIoError", FailingCall::fsync, EIO, RefusedBackupEnd::nothing_new},
    {"RenameReadOnly", FailingCall::rename, EROFS, RefusedBackupEnd::nothing_new},
    {"FolderFlushIoError", FailingCall::fsync_dir, EIO, RefusedBackupEnd::nothing_new},
    {"FolderCannotFlush", FailingCall::fsync_dir, EINVAL, RefusedBackupEnd::written},
    {"FileCannotFlush", FailingCall::fsync, EINVAL, RefusedBackupEnd::written},
};

void PrintTo(const RefusedBackupStep& step, std::ostream* os) { *os << step.name; }

class RefusedBackup : public ::testing::TestWithParam<RefusedBackupStep> {
protected:
    bt::TempDir dir_;
    Store store_ = bt::open_store(dir_ / "rure.sqlite");
};

// The earlier backup is what rotation would remove: it must stay until a new one is safely
// written, and the next due run must succeed and rotate.
TEST_P(RefusedBackup, KeepsTheEarlierBackupUntilANewOneIsInPlaceAndTheNextRunRotates) {
    const RefusedBackupStep& step = GetParam();
    bt::add_data(store_, 2, 5);
    const fs::path folder = dir_ / "backups";
    fs::create_directories(folder);
    auto earlier = backup::write_rotated_backup(store_, folder, std::nullopt, 1, "1", bt::utc(2025, 3, 1, 8));
    ASSERT_TRUE(earlier) << earlier.error().text();
    const std::string earlier_bytes = write_failures_read(*earlier);

    const fs::path second = folder / backup::auto_file_name(bt::utc(2025, 3, 2, 8), store_.time_zone());
    {
        FailingCalls refuse(step.call, folder, step.error);
        auto run = backup::write_rotated_backup(store_, folder, std::nullopt, 1, "1", bt::utc(2025, 3, 2, 8));
        EXPECT_GE(refuse.refused(), 1);
        if (step.end == RefusedBackupEnd::written) {
            ASSERT_TRUE(run) << run.error().text();
        } else {
            ASSERT_FALSE(run);
            EXPECT_EQ(backup_message(run.error()), std::strerror(step.error));
        }
    }
    EXPECT_EQ(hidden_files_in(folder), 0u);
    EXPECT_EQ(bt::count_hidden_scratch(dir_.path()), 0u);
    if (step.end == RefusedBackupEnd::written) {
        // Rotated: the earlier backup made room for the new one.
        EXPECT_EQ(write_failures_names(folder), std::vector<std::string>{second.filename().string()});
    } else {
        EXPECT_EQ(write_failures_names(folder), std::vector<std::string>{earlier->filename().string()});
        EXPECT_EQ(write_failures_read(*earlier), earlier_bytes);
    }

    auto next = backup::write_rotated_backup(store_, folder, std::nullopt, 1, "1", bt::utc(2025, 3, 3, 8));
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(write_failures_names(folder), std::vector<std::string>{next->filename().string()});
    EXPECT_TRUE(backup::inspect_file(*next));
}

INSTANTIATE_TEST_SUITE_P(Steps, RefusedBackup, ::testing::ValuesIn(kRefusedBackupSteps),
                         [](const auto& info) { return std::string(info.param.name); });

// A backup folder whose flush keeps failing, or that Rure may write but not open (a drop
// folder of another user): every due run fails and leaves no new file, so runs every half
// hour never pile up more backups than the rotation keeps.
TEST(RefusedBackupFolder, RepeatedFailingRunsKeepNoMoreFilesThanTheRotation) {
    const struct {
        const char* name;
        int error;
    } refusals[] = {{"flush fails", EIO}, {"folder not to be opened", EACCES}};
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        bt::TempDir dir;
        Store store = bt::open_store(dir / "rure.sqlite");
        bt::add_data(store, 1, 5);
        const fs::path folder = dir / "backups";
        fs::create_directories(folder);
        std::vector<std::string> earlier;
        for (unsigned day = 1; day <= 2; ++day) {
            auto written = backup::write_rotated_backup(store, folder, std::nullopt, 2, "1", bt::utc(2025, 3, day, 8));
            ASSERT_TRUE(written) << written.error().text();
            earlier.push_back(written->filename().string());
        }
        FailingCalls refuse(FailingCall::fsync_dir, folder, refusal.error);
        for (int run = 0; run < 3; ++run) {
            const auto half_hours_later = UtcDateTime::from_unix(bt::utc(2025, 3, 3, 8).unix_seconds() + 1800 * run);
            auto failed = backup::write_rotated_backup(store, folder, std::nullopt, 2, "1", half_hours_later.value());
            ASSERT_FALSE(failed);
            EXPECT_EQ(backup_message(failed.error()), std::strerror(refusal.error));
        }
        EXPECT_EQ(write_failures_names(folder), earlier);
    }
}

// A folder Rure may put files in but not list (mode 0733 of another user) is refused before
// anything is written: the rotation could never see what it would have to remove.
TEST(RefusedBackupFolder, AFolderThatCannotBeListedIsRefusedBeforeWriting) {
    bt::TempDir dir;
    as_ordinary_user(dir.path(), [&] {
        Store store = bt::open_store(dir / "rure.sqlite");
        bt::add_data(store, 1, 5);
        const fs::path folder = dir / "drop";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec);
        {
            // Any write into the folder would be refused and counted here: none may be tried.
            FailingCalls watch(FailingCall::write, folder, ENOSPC);
            for (unsigned run = 0; run < 3; ++run) {
                auto failed =
                    backup::write_rotated_backup(store, folder, std::nullopt, 2, "1", bt::utc(2025, 3, 3, 8 + run));
                ASSERT_FALSE(failed);
                EXPECT_EQ(backup_message(failed.error()), std::strerror(EACCES));
            }
            EXPECT_EQ(watch.refused(), 0);
        }
        fs::permissions(folder, fs::perms::owner_all);
        EXPECT_EQ(write_failures_names(folder), std::vector<std::string>{});
    });
}

// An export or backup onto a file system that has no flush for files (some shared folders of
// a virtual machine) is written; a flush that fails for real still fails it.
TEST(ExportFileFlush, AFlushTheFileSystemDoesNotHaveIsNoFailure) {
    const struct {
        const char* name;
        int error;
        bool written;
    } flushes[] = {
        {"invalid for this file", EINVAL, true},
        {"not implemented", ENOSYS, true},
        {"not supported", EOPNOTSUPP, true},
        {"I/O error", EIO, false},
    };
    const std::string_view csv = "Date;Hours\n2025-03-04;7,5\n";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size());
    for (const auto& flush : flushes) {
        SCOPED_TRACE(flush.name);
        bt::TempDir dir;
        const fs::path target = dir / "report.csv";
        {
            FailingCalls refuse(FailingCall::fsync, dir.path(), flush.error);
            auto written = backup::write_file_atomically(target, bytes, backup::FileAccess::document);
            EXPECT_GE(refuse.refused(), 1);
            EXPECT_EQ(written.has_value(), flush.written);
            if (!written) {
                EXPECT_EQ(written.error().value(), flush.error);
            }
        }
        EXPECT_EQ(write_failures_names(dir.path()),
                  flush.written ? std::vector<std::string>{"report.csv"} : std::vector<std::string>{});
        if (flush.written) {
            EXPECT_EQ(write_failures_read(target), csv);
        }
    }
}

// An encrypted backup meets the same full folder: its sealed bytes never land half-written.
TEST(RefusedEncryptedBackup, KeepsTheEarlierFileAndLeavesNothingBehind) {
    bt::TempDir dir;
    Store store = bt::open_store(dir / "rure.sqlite");
    bt::add_data(store, 1, 3);
    const fs::path target = dir / "manual.zamtbackup";
    ASSERT_TRUE(backup::create(store, target, "secret", "1", bt::utc(2025, 3, 1)));
    const std::string earlier = write_failures_read(target);
    {
        FailingCalls refuse(FailingCall::write, dir.path(), ENOSPC);
        auto failed = backup::create(store, target, "secret", "1", bt::utc(2025, 3, 2));
        ASSERT_FALSE(failed);
        EXPECT_EQ(backup_message(failed.error()), std::strerror(ENOSPC));
    }
    EXPECT_EQ(write_failures_read(target), earlier);
    EXPECT_EQ(bt::count_hidden_scratch(dir.path()), 0u);
    EXPECT_TRUE(backup::read_payload(target, "secret"));
}

// A real full file system as the backup folder: the run fails with the system's text and every
// earlier backup stays whole; with the space back the next run writes and rotates.
TEST(BackupOnAFullDisk, FailsKeepsEveryEarlierBackupAndWritesOnceSpaceIsBack) {
    auto disk = SmallDisk::mount(2 << 20);
    if (!disk) GTEST_SKIP() << "no right to mount a small file system here";
    bt::TempDir dir;
    Store store = bt::open_store(dir / "rure.sqlite");
    bt::add_data(store, 3, 40);
    std::vector<fs::path> earlier;
    for (unsigned day = 1; day <= 2; ++day) {
        auto written = backup::write_rotated_backup(store, disk->path(), std::nullopt, 2, "1", bt::utc(2025, 3, day));
        ASSERT_TRUE(written) << written.error().text();
        earlier.push_back(*written);
    }
    std::vector<std::string> earlier_bytes;
    for (const auto& p : earlier) earlier_bytes.push_back(write_failures_read(p));

    disk->fill(1024);
    auto failed = backup::write_rotated_backup(store, disk->path(), std::nullopt, 2, "1", bt::utc(2025, 3, 3));
    ASSERT_FALSE(failed);
    EXPECT_EQ(backup_message(failed.error()), std::strerror(ENOSPC));
    for (std::size_t i = 0; i < earlier.size(); ++i) EXPECT_EQ(write_failures_read(earlier[i]), earlier_bytes[i]);
    EXPECT_EQ(hidden_files_in(disk->path()), 0u);

    disk->release();
    auto next = backup::write_rotated_backup(store, disk->path(), std::nullopt, 2, "1", bt::utc(2025, 3, 4));
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(write_failures_names(disk->path()),
              (std::vector<std::string>{earlier[1].filename().string(), next->filename().string()}));
}

// The store itself on a full disk: the write frame answers with SQLite's reason and rolls back,
// what was stored before stays readable, and once there is room the same write goes in.
TEST(StoreOnAFullDisk, AWriteFailsCleanlyAndGoesInOnceSpaceIsBack) {
    auto disk = SmallDisk::mount(4 << 20);
    if (!disk) GTEST_SKIP() << "no right to mount a small file system here";
    const fs::path path = disk->path() / "rure.sqlite";
    {
        Store store = bt::open_store(path);
        bt::add_data(store, 2, 10);
        ASSERT_TRUE(store.checkpoint_truncate());
        const std::string before = bt::dump(store);
        const std::string long_text(100'000, 'n');
        auto write_many = [&] {
            return store.write_tx<int>("fill", std::nullopt, std::nullopt, [&](sql::Connection& conn) -> StoreResult<int> {
                for (int i = 0; i < 10; ++i) {
                    auto done = conn.execute("UPDATE time_entry SET entry_description = ?1 || ?2 WHERE id = ?3",
                                             long_text, std::to_string(i), "a-entry-" + std::to_string(i));
                    if (!done) return rerud::base::unexpected(StoreError(std::move(done).error()));
                }
                return 0;
            });
        };

        disk->fill(0);
        auto refused = write_many();
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().text().find("full"), std::string::npos) << refused.error().text();
        EXPECT_TRUE(store.lock().connection().is_autocommit());
        EXPECT_EQ(bt::dump(store), before);

        disk->release();
        auto written = write_many();
        ASSERT_TRUE(written) << written.error().text();
        EXPECT_NE(bt::dump(store), before);
    }
    Store reopened = bt::open_store(path);
    auto entry = reopened.get_entry("a-entry-0");
    ASSERT_TRUE(entry && *entry && (*entry)->entry_description);
    EXPECT_EQ((*entry)->entry_description->size(), 100'001u);
}

// Starting on a full disk: opening may fail, but the store file is never taken for unreadable
// and moved aside; once there is room it opens with every row.
TEST(StoreOnAFullDisk, OpeningNeverMovesTheStoreAsideAndWorksOnceSpaceIsBack) {
    auto disk = SmallDisk::mount(4 << 20);
    if (!disk) GTEST_SKIP() << "no right to mount a small file system here";
    const fs::path path = disk->path() / "rure.sqlite";
    std::string before;
    {
        Store store = bt::open_store(path);
        bt::add_data(store, 2, 10);
        before = bt::dump(store);
    }
    disk->fill(0);
    auto opened = Store::open(path, nullptr);
    if (opened) {
        EXPECT_EQ(bt::dump(opened->store), before);
    } else {
        EXPECT_FALSE(opened.error().text().empty());
    }
    EXPECT_TRUE(fs::exists(path));
    for (const auto& name : write_failures_names(disk->path())) EXPECT_EQ(name.find("corrupt"), std::string::npos);
    disk->release();
    Store reopened = bt::open_store(path);
    EXPECT_EQ(bt::dump(reopened), before);
}

// A checkpoint whose flush fails copies nothing for good: the log still holds every write and
// the next start finds them.
TEST(StoreCheckpoint, AFailedFlushKeepsEveryWrite) {
    bt::TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    std::string before;
    {
        Store store = bt::open_store(path);
        bt::add_data(store, 2, 10);
        before = bt::dump(store);
        FailingCalls refuse(FailingCall::fsync, dir.path(), EIO);
        EXPECT_FALSE(store.checkpoint_truncate());
        EXPECT_GE(refuse.refused(), 1);
    }
    Store reopened = bt::open_store(path);
    EXPECT_EQ(bt::dump(reopened), before);
}

// A reset whose safety copy the system refuses fails and deletes nothing; no empty or half
// written copy stays in the recovery folder to pass for one that holds the entries.
TEST(ResetSafetyCopy, ARefusedCopyDeletesNothingAndLeavesNoCopyBehind) {
    const struct {
        const char* name;
        FailingCall call;
        int error;
        int pass;
    } steps[] = {
        {"journal flush", FailingCall::fsync, EIO, 0},
        {"copy flush", FailingCall::fsync, EIO, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        bt::TempDir dir;
        Store store = bt::open_store(dir / "rure.sqlite");
        bt::add_data(store, 2, 30);
        const std::string before = bt::dump(store);
        const fs::path recovery = backup::recovery_dir(dir / "rure.sqlite");
        fs::create_directories(recovery);
        {
            FailingCalls refuse(step.call, recovery, step.error, step.pass);
            auto reset = store.delete_all_entries(bt::utc(2025, 3, 4, 5, 6, 7));
            EXPECT_GE(refuse.refused(), 1);
            ASSERT_FALSE(reset);
        }
        EXPECT_EQ(bt::dump(store), before);
        EXPECT_EQ(write_failures_names(recovery), std::vector<std::string>{});

        auto again = store.delete_all_entries(bt::utc(2025, 3, 4, 5, 6, 8));
        ASSERT_TRUE(again) << again.error().text();
        ASSERT_TRUE(again->safety_copy);
        EXPECT_EQ(write_failures_names(recovery), std::vector<std::string>{again->safety_copy->filename().string()});
    }
}

// A restore whose safety copy meets a full disk stops before the swap and keeps the live data
// in use: no half-written safety copy stays (later pruning would count it as a real one, and it
// holds the room the store needs to open again). Once there is room the restore goes through.
TEST(RestoreOnAFullDisk, AFailedSafetyCopyKeepsTheDataInUseAndLeavesNoPartialCopy) {
    bt::TempDir elsewhere;
    const fs::path backup_file = elsewhere / "small.zamtbackup";
    {
        Store small = bt::open_store(elsewhere / "small.sqlite");
        bt::add_data(small, 1, 1, "b");
        ASSERT_TRUE(backup::create(small, backup_file, std::nullopt, "1", bt::utc(2025, 3, 1)));
    }
    const auto backup_size = fs::file_size(backup_file);
    // The room left: enough for the payload and half of the copy, or hardly more than the payload.
    const struct {
        const char* name;
        bool half_the_copy;
    } rooms[] = {{"copy fails part-way", true}, {"copy fails at once", false}};
    for (const auto& room : rooms) {
        SCOPED_TRACE(room.name);
        auto disk = SmallDisk::mount(16 << 20);
        if (!disk) GTEST_SKIP() << "no right to mount a small file system here";
        const fs::path path = disk->path() / "rure.sqlite";
        Store store = bt::open_store(path);
        bt::add_data(store, 20, 1500);
        ASSERT_TRUE(store.lock().connection().execute_batch(
            "UPDATE time_entry SET entry_description = hex(randomblob(600))"));
        if (auto checkpointed = store.checkpoint_truncate(); !checkpointed) FAIL() << checkpointed.error().text();
        const std::string before = bt::dump(store);
        const auto live_size = fs::file_size(path);
        ASSERT_LT(backup_size * 4, live_size) << "the live store must be larger than the room left";
        disk->fill(room.half_the_copy ? backup_size * 4 + live_size / 2 : backup_size + 8192);

        auto refused = backup::restore(store, backup_file, std::nullopt, bt::utc(2025, 3, 2));
        ASSERT_FALSE(refused);
        EXPECT_EQ(backup_message(refused.error()),
                  std::string("Recovery-Sicherung fehlgeschlagen: ") + std::strerror(ENOSPC));
        EXPECT_EQ(bt::dump(store), before);
        const fs::path recovery = backup::recovery_dir(path);
        if (fs::exists(recovery)) {
            EXPECT_EQ(write_failures_names(recovery), std::vector<std::string>{});
        }
        EXPECT_EQ(bt::count_hidden_scratch(disk->path()), 0u);

        disk->release();
        auto restored = backup::restore(store, backup_file, std::nullopt, bt::utc(2025, 3, 3));
        ASSERT_TRUE(restored) << restored.error().text();
        ASSERT_TRUE(restored->safety_copy);
        for (const auto& name : write_failures_names(recovery)) {
            EXPECT_TRUE(name.starts_with(restored->safety_copy->filename().string())) << name;
        }
    }
}

}  // namespace
}  // namespace rure::storage
