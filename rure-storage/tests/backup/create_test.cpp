// Writing backups of a real store file: contents, encryption, names and rotation.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>

#include <atomic>
#include <thread>

#include <date/tz.h>
#include <sqlite3.h>

#include "rure/storage/backup/create.hpp"
#include "rure/storage/backup/files.hpp"
#include "rure/storage/backup/format.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

namespace rure::storage::backup {
namespace {

using testing::TempDir;
using testing::utc;

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

bool starts_with_sqlite(const Bytes& b) {
    static const char magic[] = "SQLite format 3";
    return b.size() > 16 && std::equal(magic, magic + 16, b.begin());
}

class BackupCreate : public ::testing::Test {
protected:
    TempDir dir_;
    Store store_ = testing::open_store(dir_ / "rure.sqlite");
};

TEST_F(BackupCreate, InMemoryStoreHasNoFile) {
    auto memory = Store::open_in_memory(nullptr);
    ASSERT_TRUE(memory);
    auto r = create(*memory, dir_ / "x.zamtbackup", std::nullopt, "1.0", utc(2025, 3, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), StoreError(BackupError::no_store_url()));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.zamtbackup"));
}

TEST_F(BackupCreate, PlainBackupCarriesTheWholeStore) {
    testing::add_data(store_, 3, 10);
    const auto when = utc(2025, 3, 1, 9, 30, 15);
    for (std::optional<std::string_view> pw : {std::optional<std::string_view>{}, std::optional<std::string_view>{""}}) {
        auto summary = create(store_, dir_ / "plain.zamtbackup", pw, "0.19.4", when);
        ASSERT_TRUE(summary) << summary.error().text();
        EXPECT_EQ(summary->clients, 3);
        EXPECT_EQ(summary->projects, 3);
        EXPECT_EQ(summary->entries, 10);
        EXPECT_EQ(summary->earliest, utc(2024, 1, 1));
        EXPECT_EQ(summary->latest, utc(2024, 1, 1, 9));
        EXPECT_EQ(summary->created_at, when);
        EXPECT_EQ(summary->app_version, "0.19.4");
        EXPECT_EQ(summary->model_version, "rure-sqlite-1");

        auto file = testing::read_file(dir_ / "plain.zamtbackup");
        ASSERT_GE(file.size(), 12u);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "ZAMTBK02");
        auto parsed = parse_container(file);
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(parsed->header.encrypted);
        EXPECT_FALSE(parsed->header.salt);
        EXPECT_FALSE(parsed->header.iterations);
        EXPECT_EQ(parsed->header.summary, *summary);
        EXPECT_TRUE(starts_with_sqlite(parsed->payload));
        EXPECT_EQ(mode_of(dir_ / "plain.zamtbackup"), 0600u);
        EXPECT_EQ(testing::count_hidden_scratch(dir_.path()), 0u);
    }
}

TEST_F(BackupCreate, EncryptedBackupsUseFreshSaltAndNonce) {
    testing::add_data(store_, 1, 2);
    auto a = create(store_, dir_ / "a.zamtbackup", "geheim", "1", utc(2025, 3, 1));
    auto b = create(store_, dir_ / "b.zamtbackup", "geheim", "1", utc(2025, 3, 1));
    auto plain = create(store_, dir_ / "p.zamtbackup", std::nullopt, "1", utc(2025, 3, 1));
    ASSERT_TRUE(a && b && plain);
    auto fa = parse_container(testing::read_file(dir_ / "a.zamtbackup"));
    auto fb = parse_container(testing::read_file(dir_ / "b.zamtbackup"));
    auto fp = parse_container(testing::read_file(dir_ / "p.zamtbackup"));
    ASSERT_TRUE(fa && fb && fp);
    EXPECT_TRUE(fa->header.encrypted);
    ASSERT_TRUE(fa->header.salt);
    EXPECT_EQ(fa->header.salt->size(), 16u);
    EXPECT_EQ(fa->header.iterations, 200000u);
    EXPECT_NE(fa->header.salt, fb->header.salt);
    EXPECT_NE(std::vector(fa->payload.begin(), fa->payload.begin() + 12),
              std::vector(fb->payload.begin(), fb->payload.begin() + 12));
    EXPECT_EQ(fa->payload.size(), fp->payload.size() + 28);
    EXPECT_FALSE(starts_with_sqlite(fa->payload));

    auto opened = read_payload(dir_ / "a.zamtbackup", "geheim");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(starts_with_sqlite(opened->database));
    EXPECT_EQ(opened->database.size(), fp->payload.size());
    EXPECT_EQ(read_payload(dir_ / "a.zamtbackup", "Geheim").error(), BackupError::wrong_password());
}

// A backup sealed with fewer rounds (as the tests that seal many do) records its count, and
// reading derives the key with that count, not the default.
TEST_F(BackupCreate, AChosenIterationCountIsRecordedAndUsedToOpenTheBackup) {
    testing::add_data(store_, 1, 2);
    const auto folder = dir_ / "auto";
    std::filesystem::create_directories(folder);
    auto single = create(store_, dir_ / "quick.zamtbackup", "geheim", "1", utc(2025, 3, 1), 1000);
    auto rotated = write_rotated_backup(store_, folder, "geheim", 2, "1", utc(2025, 3, 1), 1000);
    ASSERT_TRUE(single) << single.error().text();
    ASSERT_TRUE(rotated) << rotated.error().text();
    for (const auto& file : {dir_ / "quick.zamtbackup", *rotated}) {
        SCOPED_TRACE(file.filename().string());
        auto parsed = parse_container(testing::read_file(file));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->header.iterations, 1000u);
        auto opened = read_payload(file, "geheim");
        ASSERT_TRUE(opened) << to_string(opened.error());
        EXPECT_TRUE(starts_with_sqlite(opened->database));
        EXPECT_EQ(read_payload(file, "Geheim").error(), BackupError::wrong_password());
    }
    auto none = create(store_, dir_ / "zero.zamtbackup", "geheim", "1", utc(2025, 3, 1), 0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), StoreError(BackupError::from_crypto(BackupCryptoError::key_derivation_failed(-4300))));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "zero.zamtbackup"));
}

TEST_F(BackupCreate, EmptyStoreHasNoBoundaries) {
    auto summary = create(store_, dir_ / "e.zamtbackup", std::nullopt, "1", utc(2025, 3, 1));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->entries, 0);
    EXPECT_FALSE(summary->earliest);
    auto file = testing::read_file(dir_ / "e.zamtbackup");
    std::string text(file.begin(), file.end());
    EXPECT_EQ(text.find("earliest"), std::string::npos);
    EXPECT_EQ(text.find("latest"), std::string::npos);
}

// Entry starts that the header's timestamps cannot carry (a year 0 that came with an old
// store's import, a text whose offset reaches the year 10000) must not make the backup unreadable.
TEST_F(BackupCreate, BoundariesOutsideTheHeaderYearsAreLeftOut) {
    testing::add_data(store_, 1, 3);
    {
        auto held = store_.lock();
        ASSERT_TRUE(held.connection().execute_batch(
            "UPDATE time_entry SET start_time = '0000-12-30 00:00:00.000' WHERE id = 'a-entry-0';"
            "UPDATE time_entry SET start_time = '9999-12-31T23:30:00-01:00' WHERE id = 'a-entry-2'"));
    }
    auto summary = create(store_, dir_ / "far.zamtbackup", std::nullopt, "1", utc(2025, 3, 1));
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(summary->entries, 3);
    EXPECT_FALSE(summary->earliest);
    EXPECT_FALSE(summary->latest);
    auto inspected = inspect_file(dir_ / "far.zamtbackup");
    ASSERT_TRUE(inspected) << to_string(inspected.error());
    EXPECT_EQ(inspected->header.summary, *summary);
}

// Starts of older versions ("2024-01-01T23:30:00", or with an offset as "2024-01-01T00:30:00+01:00",
// which is on the day before) beside those of this one ("2024-01-01 21:30:00.000") do not sort as
// text as they do in time: the header names the first and the last start in time.
TEST_F(BackupCreate, BoundariesAreTheFirstAndLastStartInTimeWhateverFormTheyAreStoredIn) {
    testing::add_data(store_, 1, 4);
    {
        auto held = store_.lock();
        ASSERT_TRUE(held.connection().execute_batch(
            "UPDATE time_entry SET start_time = '2024-01-01 21:30:00.000' WHERE id = 'a-entry-0';"
            "UPDATE time_entry SET start_time = '2024-01-01T00:30:00+01:00' WHERE id = 'a-entry-1';"
            "UPDATE time_entry SET start_time = '2024-01-01T23:30:00-05:00' WHERE id = 'a-entry-2';"
            "UPDATE time_entry SET start_time = '2024-01-02 02:00:00.000' WHERE id = 'a-entry-3'"));
    }
    auto summary = create(store_, dir_ / "mixed.zamtbackup", std::nullopt, "1", utc(2025, 3, 1));
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(summary->earliest, utc(2023, 12, 31, 23, 30));
    EXPECT_EQ(summary->latest, utc(2024, 1, 2, 4, 30));
    auto inspected = inspect_file(dir_ / "mixed.zamtbackup");
    ASSERT_TRUE(inspected) << to_string(inspected.error());
    EXPECT_EQ(inspected->header.summary, *summary);
}

// A start that is no text at all (a number or bytes another program stored) sorts before
// (numbers) or after (bytes) every text and is left out like a start that does not parse; the
// backup is written all the same.
TEST_F(BackupCreate, BoundariesThatAreNoTextAreLeftOut) {
    struct Case {
        const char* value;
        bool earliest, latest;
    };
    const Case cases[] = {{"1735689600", false, true}, {"1735689600.5", false, true}, {"X'00'", true, false}};
    testing::add_data(store_, 1, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        {
            auto held = store_.lock();
            ASSERT_TRUE(held.connection().execute_batch(
                fmt::format("UPDATE time_entry SET start_time = {} WHERE id = 'a-entry-1'", c.value)));
        }
        const auto file = dir_ / "odd.zamtbackup";
        auto summary = create(store_, file, std::nullopt, "1", utc(2025, 3, 1));
        ASSERT_TRUE(summary) << summary.error().text();
        EXPECT_EQ(summary->entries, 3);
        EXPECT_EQ(summary->earliest.has_value(), c.earliest);
        EXPECT_EQ(summary->latest.has_value(), c.latest);
        auto payload = read_payload(file, std::nullopt);
        ASSERT_TRUE(payload) << to_string(payload.error());
        EXPECT_EQ(payload->header.summary, *summary);
    }
}
// A backup taken while entries are being added (a timer started, a remote booking) describes
// the copy it carries: the restore dialog shows the header's counts and range as the content.
TEST_F(BackupCreate, TheSummaryDescribesTheCopyTakenWhileTheStoreIsWritten) {
    testing::add_data(store_, 1, 1);
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) testing::add_data(store_, 0, 1, fmt::format("w{}", i));
    });
    struct Counted {
        std::int64_t clients = 0, projects = 0, entries = 0;
        std::optional<std::string> latest;
    };
    std::vector<std::pair<BackupSummary, Counted>> taken;
    for (int n = 0; n < 5; ++n) {
        const auto file = dir_ / fmt::format("busy-{}.zamtbackup", n);
        auto summary = create(store_, file, std::nullopt, "1", utc(2025, 3, 1));
        ASSERT_TRUE(summary) << summary.error().text();
        auto parsed = parse_container(testing::read_file(file));
        ASSERT_TRUE(parsed);
        const auto copy = dir_ / fmt::format("busy-{}.sqlite", n);
        testing::write_file(copy, parsed->payload);
        auto conn = sql::Connection::open(copy, SQLITE_OPEN_READONLY);
        ASSERT_TRUE(conn);
        Counted counted;
        counted.clients = rows::query_i64(*conn, "SELECT COUNT(*) FROM client", {}).value_or(-1);
        counted.projects = rows::query_i64(*conn, "SELECT COUNT(*) FROM project", {}).value_or(-1);
        counted.entries = rows::query_i64(*conn, "SELECT COUNT(*) FROM time_entry", {}).value_or(-1);
        auto latest = boundary_start_time(*conn, "DESC");
        ASSERT_TRUE(latest);
        if (*latest) counted.latest = format_header_time(**latest);
        taken.emplace_back(*summary, counted);
    }
    stop = true;
    writer.join();
    for (const auto& [summary, counted] : taken) {
        EXPECT_EQ(summary.clients, counted.clients);
        EXPECT_EQ(summary.projects, counted.projects);
        EXPECT_EQ(summary.entries, counted.entries);
        EXPECT_EQ(summary.latest ? std::optional(format_header_time(*summary.latest)) : std::nullopt, counted.latest);
    }
    // At rest the live store's summary is the one a backup of it carries.
    auto live = build_header(store_.lock().connection(), "1", utc(2025, 3, 1));
    auto last = create(store_, dir_ / "rest.zamtbackup", std::nullopt, "1", utc(2025, 3, 1));
    ASSERT_TRUE(live && last);
    EXPECT_EQ(*live, *last);
}

TEST_F(BackupCreate, FailedWriteLeavesNothingBehind) {
    testing::write_text(dir_ / "not-a-folder", "x");
    auto r = create(store_, dir_ / "not-a-folder" / "b.zamtbackup", std::nullopt, "1", utc(2025, 3, 1));
    ASSERT_FALSE(r);
    auto e = r.error().get_if<BackupError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, BackupError::Kind::IoFailed);
    EXPECT_EQ(e->message, "Not a directory");
    EXPECT_EQ(testing::count_hidden_scratch(dir_.path()), 0u);
}

TEST(BackupNames, LocalDateAndTime) {
    const struct {
        const char* zone;  // nullptr: UTC
        UtcDateTime when;
        const char* auto_name;
        const char* default_name;
    } cases[] = {
        {"Europe/Berlin", utc(2025, 3, 1, 8, 30, 15), "Rure-2025-03-01-093015.zamtbackup", "Rure-2025-03-01.zamtbackup"},
        // Summer time carries the name over midnight.
        {"Europe/Berlin", utc(2025, 7, 1, 22, 0, 1), "Rure-2025-07-02-000001.zamtbackup", "Rure-2025-07-02.zamtbackup"},
        // The first second of summer time and the second pass of the repeated hour.
        {"Europe/Berlin", utc(2025, 3, 30, 1, 0, 0), "Rure-2025-03-30-030000.zamtbackup", "Rure-2025-03-30.zamtbackup"},
        {"Europe/Berlin", utc(2025, 10, 26, 1, 30, 0), "Rure-2025-10-26-023000.zamtbackup", "Rure-2025-10-26.zamtbackup"},
        // Summer time past the zone file's listed changes follows the zone's rule as well.
        {"Europe/Berlin", utc(2045, 7, 1, 10, 0, 0), "Rure-2045-07-01-120000.zamtbackup", "Rure-2045-07-01.zamtbackup"},
        {"Australia/Lord_Howe", utc(2040, 7, 15, 13, 30, 0), "Rure-2040-07-16-000000.zamtbackup", "Rure-2040-07-16.zamtbackup"},
        {"Asia/Kolkata", utc(2025, 12, 31, 18, 29, 59), "Rure-2025-12-31-235959.zamtbackup", "Rure-2025-12-31.zamtbackup"},
        {"Pacific/Kiritimati", utc(2025, 3, 1, 10, 0, 0), "Rure-2025-03-02-000000.zamtbackup", "Rure-2025-03-02.zamtbackup"},
        {nullptr, utc(2025, 3, 1, 8, 30, 15), "Rure-2025-03-01-083015.zamtbackup", "Rure-2025-03-01.zamtbackup"},
    };
    for (const auto& c : cases) {
        const date::time_zone* zone = c.zone ? date::locate_zone(c.zone) : nullptr;
        EXPECT_EQ(auto_file_name(c.when, zone), c.auto_name) << (c.zone ? c.zone : "UTC");
        EXPECT_EQ(default_file_name(c.when, zone), c.default_name) << (c.zone ? c.zone : "UTC");
    }
    EXPECT_TRUE(is_auto_backup_name("Rure-2025-03-01-093015.zamtbackup"));
    for (const char* name : {"Rure-2025-03-01.zamtbackup", "notes.txt", "x.zamtbackup.bak", "X.ZAMTBACKUP",
                             ".zamtbackup", "Rure-2025-03-01-09301a.zamtbackup", "rure-2025-03-01-093015.zamtbackup",
                             "Rure-2025-03-01-093015.zamtbackup.tmp"})
        EXPECT_FALSE(is_auto_backup_name(name)) << name;
    EXPECT_EQ(recovery_dir("/data/rure.sqlite"), std::filesystem::path("/data/recovery"));
    EXPECT_EQ(recovery_dir("rure.sqlite"), std::filesystem::path("recovery"));
}

void set_mtime(const std::filesystem::path& p, std::int64_t unix_seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = unix_seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

TEST_F(BackupCreate, RotationKeepsTheNewestAutomaticBackups) {
    auto folder = dir_ / "backups";
    std::filesystem::create_directories(folder);
    const char* older[] = {"Rure-2025-01-01-000001.zamtbackup", "Rure-2025-01-02-000001.zamtbackup",
                           "Rure-2025-01-03-000001.zamtbackup", "Rure-2025-01-04-000001.zamtbackup",
                           "Rure-2025-01-05-000001.zamtbackup"};
    std::int64_t t = 1735689600;  // 2025-01-01
    for (const char* name : older) {
        testing::write_text(folder / name, "old");
        set_mtime(folder / name, t);
        t += 86400;
    }
    const char* foreign[] = {"notes.txt", "x.zamtbackup.bak", "X.ZAMTBACKUP", ".zamtbackup",
                             "Rure-2025-01-01.zamtbackup"};
    for (const char* name : foreign) {
        testing::write_text(folder / name, "keep me");
        set_mtime(folder / name, 0);
    }
    // a folder with a backup's name is no backup file: removal is a plain file removal
    const auto named_folder = folder / "Rure-2024-12-31-000000.zamtbackup";
    std::filesystem::create_directory(named_folder);
    set_mtime(named_folder, 0);
    // a backup-named link whose time cannot be read sorts as the oldest
    std::filesystem::create_symlink(folder / "gone", folder / "Rure-2030-01-01-000000.zamtbackup");

    auto written = write_rotated_backup(store_, folder, std::nullopt, 3, "1", utc(2025, 3, 1, 9, 30, 15));
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(*written, folder / "Rure-2025-03-01-093015.zamtbackup");
    EXPECT_TRUE(std::filesystem::exists(*written));
    EXPECT_TRUE(std::filesystem::exists(folder / older[4]));
    EXPECT_TRUE(std::filesystem::exists(folder / older[3]));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(std::filesystem::exists(folder / older[i])) << older[i];
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "Rure-2030-01-01-000000.zamtbackup"));
    for (const char* name : foreign) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(named_folder));

    // a count of 0 never deletes the backup just written, even when others look newer
    set_mtime(folder / older[4], 4102444800);  // 2100
    auto again = write_rotated_backup(store_, folder, std::nullopt, 0, "1", utc(2025, 3, 2, 9, 30, 15));
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::filesystem::exists(*again));
    EXPECT_FALSE(std::filesystem::exists(*written));
    EXPECT_FALSE(std::filesystem::exists(folder / older[4]));
    for (const char* name : foreign) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
}

// A run that ended while writing (a quit, a crash, the session's end) leaves its hidden
// temporary file, as large as the store, in the folder; the next automatic run removes the ones
// that are its own and that no writer holds, and nothing else.
TEST_F(BackupCreate, RotationRemovesOnlyTheUnheldTemporaryFilesOfAutomaticBackups) {
    const auto folder = dir_ / "backups";
    std::filesystem::create_directories(folder);
    constexpr std::string_view id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const auto auto_temp = [&](std::string_view stamp, std::string_view uuid) {
        return fmt::format(".Rure-{}.zamtbackup.{}.tmp", stamp, uuid);
    };
    const struct {
        std::string name;
        bool held;
        bool stays;
    } cases[] = {
        {auto_temp("2025-02-28-080000", id), false, false},
        {auto_temp("2025-02-27-080000", "7c9e6679-7425-40de-944b-e07fc1f90ae7"), false, false},
        {auto_temp("2025-02-26-080000", "16fd2706-8baf-433b-82eb-8c7fada847da"), true, true},
        {".notes.tmp", false, true},
        {fmt::format(".Rure-2025-02-28.zamtbackup.{}.tmp", id), false, true},  // a manual backup's
        {auto_temp("2025-02-28-080000", "0F8FAD5B-D9CB-469F-A165-70867728950E"), false, true},
        {auto_temp("2025-02-28-080000", "0f8fad5b-d9cb-469f-a165-70867728950"), false, true},
        {fmt::format("Rure-2025-02-28-080000.zamtbackup.{}.tmp", id), false, true},  // not hidden
        {fmt::format(".Rure-2025-02-28-080000.zamtbackup.{}", id), false, true},
        {auto_temp("2025-02-28-080000", id) + ".bak", false, true},
        {fmt::format(".report.csv.{}.tmp", id), false, true},
    };
    std::vector<int> locks;
    for (const auto& c : cases) {
        testing::write_text(folder / c.name, "left over");
        if (!c.held) continue;
        const int fd = ::open((folder / c.name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        locks.push_back(fd);
    }
    // Of the pattern but no plain file: a folder, and a link (whose target stays too).
    const auto named_folder = folder / auto_temp("2025-02-25-080000", id);
    std::filesystem::create_directory(named_folder);
    testing::write_text(dir_ / "elsewhere.txt", "mine");
    const auto link = folder / auto_temp("2025-02-24-080000", id);
    std::filesystem::create_symlink(dir_ / "elsewhere.txt", link);

    auto written = write_rotated_backup(store_, folder, std::nullopt, 5, "1", utc(2025, 3, 1, 9, 30, 15));
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_TRUE(std::filesystem::exists(*written));
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(folder / c.name), c.stays) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(named_folder));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "elsewhere.txt"));

    // Let go, the held one goes with the next run.
    for (int fd : locks) ::close(fd);
    auto next = write_rotated_backup(store_, folder, std::nullopt, 5, "1", utc(2025, 3, 2, 9, 30, 15));
    ASSERT_TRUE(next) << next.error().text();
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(folder / c.name), c.stays && !c.held) << c.name;
}

TEST_F(BackupCreate, RotationIntoAMissingFolderFails) {
    auto r = write_rotated_backup(store_, dir_ / "missing", std::nullopt, 3, "1", utc(2025, 3, 1));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().get_if<BackupError>(), nullptr);
}

}  // namespace
}  // namespace rure::storage::backup
