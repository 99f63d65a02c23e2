// Restoring backups over a real store file: payload kinds, refusals, safety copies, and a
// failure injected at every step leaving the user's data exactly as it was.
#include <algorithm>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <rerud/base/log.hpp>

#include "../earlier_stores.hpp"
#include "macos_fixture.hpp"
#include "rure/storage/backup/create.hpp"
#include "rure/storage/backup/files.hpp"
#include "rure/storage/backup/restore_faults.hpp"
#include "rure/storage/migrations.hpp"
#include "scoped_umask.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

namespace rure::storage::backup {
namespace {

using testing::TempDir;
using testing::utc;

std::vector<std::filesystem::path> safety_copies(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    if (!std::filesystem::exists(dir / "recovery")) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir / "recovery")) {
        auto name = e.path().filename().string();
        if (name.starts_with("pre-restore-recovery") && name.ends_with(".sqlite")) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Fails the restore with an I/O error at each of `steps`.
RestoreFault failing_at(std::vector<RestoreStep> steps) {
    return [steps = std::move(steps)](RestoreStep s) -> std::optional<std::error_code> {
        if (std::find(steps.begin(), steps.end(), s) != steps.end()) return std::make_error_code(std::errc::io_error);
        return std::nullopt;
    };
}

// A container around arbitrary database bytes.
void write_backup(const std::filesystem::path& file, const Bytes& database, std::string model = "rure-sqlite-1",
                  std::int64_t entries = 0, std::int64_t clients = 0, std::int64_t projects = 0) {
    BackupHeader h;
    h.summary.created_at = utc(2025, 1, 1);
    h.summary.app_version = "test";
    h.summary.model_version = std::move(model);
    h.summary.entries = entries;
    h.summary.clients = clients;
    h.summary.projects = projects;
    testing::write_file(file, *BackupHeader::encode(kMagic, h, database));
}

// Bytes of a database built by `sql` on a fresh file.
Bytes database_from(const std::filesystem::path& path, const std::string& sql) {
    auto conn = sql::Connection::open(path, kStoreOpenFlags);
    EXPECT_TRUE(conn.has_value());
    EXPECT_TRUE(conn->execute_batch(sql).has_value()) << sql;
    conn->close();
    return testing::read_file(path);
}

class Restore : public ::testing::Test {
protected:
    void SetUp() override {
        testing::add_data(store_, 3, 20, "orig");
        backed_up_ = testing::dump(store_);
        ASSERT_TRUE(create(store_, dir_ / "plain.zamtbackup", std::nullopt, "1", utc(2025, 3, 1)));
        ASSERT_TRUE(create(store_, dir_ / "enc.zamtbackup", "geheim", "1", utc(2025, 3, 1), testing::kQuickIterations));
        testing::add_data(store_, 1, 5, "later");
        before_ = testing::dump(store_);
        ASSERT_NE(before_, backed_up_);
        store_.subscribe(make_listener([this](const StoreChange& c) { changes_.push_back(c); }));
    }

    Bytes live_bytes() { return testing::read_file(dir_ / "rure.sqlite"); }

    // A second connection that keeps the live journals on disk, so that a restore copies and
    // removes them.
    std::unique_ptr<sql::Connection> journal_holder() {
        auto opened = sql::Connection::open(dir_ / "rure.sqlite", kStoreOpenFlags);
        EXPECT_TRUE(opened);
        if (!opened) return nullptr;
        auto reader = std::make_unique<sql::Connection>(std::move(*opened));
        EXPECT_TRUE(reader->execute_batch("SELECT COUNT(*) FROM client"));
        return reader;
    }

    TempDir dir_;
    Store store_ = testing::open_store(dir_ / "rure.sqlite");
    std::string backed_up_, before_;
    std::vector<StoreChange> changes_;
};

TEST_F(Restore, PlainBackupReplacesTheLiveData) {
    auto r = restore(store_, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 2));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(testing::dump(store_), backed_up_);
    EXPECT_FALSE(r->converted_from_macos);
    EXPECT_FALSE(r->macos_report);
    ASSERT_TRUE(r->safety_copy);
    EXPECT_EQ(r->safety_copy->parent_path(), dir_ / "recovery");
    EXPECT_TRUE(r->safety_copy->filename().string().starts_with("pre-restore-recovery-20250302-"));
    struct stat st {};
    ASSERT_EQ(::stat(r->safety_copy->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        // the safety copy holds what the user had before the restore
        auto copy = sql::Connection::open(*r->safety_copy, SQLITE_OPEN_READONLY);
        ASSERT_TRUE(copy);
        auto stmt = copy->prepare("SELECT COUNT(*) FROM time_entry");
        ASSERT_TRUE(stmt && *stmt->step());
        EXPECT_EQ(stmt->row().int64(0).value_or(0), 25);
    }
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0].tables, db::all_tables());
    EXPECT_TRUE(changes_[0].rows.empty());
    EXPECT_EQ(testing::count_hidden_scratch(dir_.path()), 0u);
    // the store keeps working
    testing::add_data(store_, 1, 1, "after");
}

TEST_F(Restore, EncryptedBackupNeedsItsPassword) {
    auto required = restore(store_, dir_ / "enc.zamtbackup", std::nullopt, utc(2025, 3, 2));
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error(), StoreError(BackupError::password_required()));
    auto wrong = restore(store_, dir_ / "enc.zamtbackup", "falsch", utc(2025, 3, 2));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), "Passwort falsch oder Datei beschädigt.");
    EXPECT_EQ(testing::dump(store_), before_);
    EXPECT_TRUE(changes_.empty());
    auto ok = restore(store_, dir_ / "enc.zamtbackup", "geheim", utc(2025, 3, 2));
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(testing::dump(store_), backed_up_);
}

TEST_F(Restore, SecondRestoreKeepsTheFirstSafetyCopy) {
    ASSERT_TRUE(restore(store_, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 2, 10)));
    ASSERT_TRUE(restore(store_, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 2, 10)));
    auto copies = safety_copies(dir_.path());
    ASSERT_EQ(copies.size(), 2u);
    // the older copy still holds the user's original data
    auto copy = sql::Connection::open(copies[0], SQLITE_OPEN_READONLY);
    ASSERT_TRUE(copy);
    auto stmt = copy->prepare("SELECT COUNT(*) FROM time_entry");
    ASSERT_TRUE(stmt && *stmt->step());
    auto n = stmt->row().int64(0).value_or(0);
    auto copy2 = sql::Connection::open(copies[1], SQLITE_OPEN_READONLY);
    auto stmt2 = copy2->prepare("SELECT COUNT(*) FROM time_entry");
    ASSERT_TRUE(stmt2 && *stmt2->step());
    EXPECT_EQ(std::max(n, stmt2->row().int64(0).value_or(0)), 25);
    // only the newest few are kept
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(restore(store_, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 3, i)));
    EXPECT_EQ(safety_copies(dir_.path()).size(), kSafetyCopiesKept);
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A program that runs for weeks takes an automatic backup every half hour and may restore now
// and then: neither a backup, plain or encrypted, nor a restore that worked or was refused keeps
// a descriptor of the files it read, wrote, rotated away or replaced.
TEST_F(Restore, RepeatedBackupsAndRestoresLeaveNoDescriptorOpen) {
    const auto folder = dir_ / "auto";
    std::filesystem::create_directory(folder);
    testing::write_file(dir_ / "damaged.zamtbackup", Bytes{'n', 'o', 'p', 'e'});
    const auto round = [&](int i) {
        const std::optional<std::string_view> password =
            i % 2 == 0 ? std::nullopt : std::optional<std::string_view>("geheim");
        const auto written =
            write_rotated_backup(store_, folder, password, 3, "1", utc(2025, 3, 2).plus(i * 1800).value(),
                                 testing::kQuickIterations);
        ASSERT_TRUE(written) << written.error().text();
        ASSERT_TRUE(restore(store_, *written, password, utc(2025, 3, 3)));
        EXPECT_FALSE(restore(store_, dir_ / "enc.zamtbackup", "falsch", utc(2025, 3, 3)));
        EXPECT_FALSE(restore(store_, dir_ / "damaged.zamtbackup", std::nullopt, utc(2025, 3, 3)));
    };
    round(0);
    round(1);
    const std::size_t after_first = open_descriptors();
    for (int i = 2; i < 24; ++i) round(i);
    EXPECT_EQ(open_descriptors(), after_first);
    EXPECT_EQ(testing::dump(store_), before_);
}

// A second copy within one second is named "…-2", the tenth "…-10": the pruning keeps the copies
// taken last, whatever their names' letter order says.
TEST_F(Restore, PruningKeepsTheCopiesTakenLastWithinOneSecondToo) {
    const std::string stamp = "pre-restore-recovery-20250302-100000";
    struct Case {
        const char* name;
        int in_the_same_second;
        int hours_later;  // restores after it, one an hour
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"two in one second, four later",
         2,
         4,
         {stamp + "-2.sqlite", "pre-restore-recovery-20250302-110000.sqlite",
          "pre-restore-recovery-20250302-120000.sqlite", "pre-restore-recovery-20250302-130000.sqlite",
          "pre-restore-recovery-20250302-140000.sqlite"}},
        {"eleven in one second",
         11,
         0,
         {stamp + "-7.sqlite", stamp + "-8.sqlite", stamp + "-9.sqlite", stamp + "-10.sqlite", stamp + "-11.sqlite"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_.path() / "recovery");
        for (int i = 0; i < c.in_the_same_second; ++i)
            ASSERT_TRUE(restore(store_, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 2, 10)));
        for (int h = 1; h <= c.hours_later; ++h)
            ASSERT_TRUE(restore(store_, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 2, 10 + h)));
        std::vector<std::string> names;
        for (const auto& p : safety_copies(dir_.path())) names.push_back(p.filename().string());
        std::vector<std::string> kept = c.kept;
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(names, kept);
    }
}

// A restore that fails after its safety copy was taken must not cost the user an older copy:
// failing again and again would otherwise push out every copy of the data they had before.
// Where the previous data stayed in place, the failed restore's own copy goes too; where it could
// not be put back, the copy named in the error stays beside the others.
TEST_F(Restore, FailedRestoresLeaveTheSafetyCopiesAsTheyWere) {
    for (int i = 0; i < static_cast<int>(kSafetyCopiesKept); ++i)
        ASSERT_TRUE(restore(store_, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 3, i)));
    const auto kept = safety_copies(dir_.path());
    ASSERT_EQ(kept.size(), kSafetyCopiesKept);
    const std::string data = testing::dump(store_);

    struct Case {
        const char* name;
        std::vector<RestoreStep> failing;
        bool second_connection;  // keeps the live journals on disk, so that they are copied and removed
        bool copy_stays;
    };
    const Case cases[] = {
        {"swap fails", {RestoreStep::Swap}, false, false},
        {"swap fails with journals", {RestoreStep::Swap}, true, false},
        {"journal cannot be removed", {RestoreStep::RemoveJournal}, true, false},
        {"swap and put back fail", {RestoreStep::Swap, RestoreStep::PutBack}, false, true},
    };
    int hour = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::filesystem::path> expected = safety_copies(dir_.path());
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto reader = c.second_connection ? journal_holder() : nullptr;
            auto r = restore_with_faults(store_, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 4, hour++),
                                         failing_at(c.failing));
            reader.reset();
            ASSERT_FALSE(r);
            const auto now = safety_copies(dir_.path());
            for (const auto& older : kept) EXPECT_TRUE(std::find(now.begin(), now.end(), older) != now.end()) << older;
            if (c.copy_stays) {
                ASSERT_EQ(now.size(), expected.size() + 1);
                EXPECT_NE(r.error().text().find(now.back().string()), std::string::npos) << r.error().text();
                expected = now;
            } else {
                EXPECT_EQ(now, expected) << r.error().text();
            }
            EXPECT_TRUE(testing::dump(store_) == data) << "the data changed";
        }
    }
    // The next restore that succeeds keeps the newest copies again, its own among them.
    auto ok = restore(store_, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 5));
    ASSERT_TRUE(ok) << ok.error().text();
    const auto after = safety_copies(dir_.path());
    EXPECT_EQ(after.size(), kSafetyCopiesKept);
    EXPECT_EQ(after.back(), *ok->safety_copy);
}

TEST_F(Restore, NewerStoreIsRefusedAndTheLiveFileUntouched) {
    {
        Store other = testing::open_store(dir_ / "newer.sqlite");
        testing::add_data(other, 1, 1, "n");
        {
            auto held = other.lock();
            ASSERT_TRUE(held->execute_batch("INSERT INTO grdb_migrations (identifier) VALUES ('v9_future')"));
        }
        ASSERT_TRUE(create(other, dir_ / "newer.zamtbackup", std::nullopt, "9", utc(2025, 3, 1)));
    }
    auto bytes = live_bytes();
    auto r = restore(store_, dir_ / "newer.zamtbackup", std::nullopt, utc(2025, 3, 2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), StoreError::newer_store("v9_future"));
    EXPECT_EQ(r.error().text(), "the data store was written by a newer Rure (migration v9_future) — update Rure to open it");
    EXPECT_EQ(live_bytes(), bytes);
    EXPECT_EQ(testing::dump(store_), before_);
    EXPECT_TRUE(safety_copies(dir_.path()).empty());
    EXPECT_EQ(testing::count_hidden_scratch(dir_.path()), 0u);
}

// A backup taken by each earlier version is brought up to the current schema on the way in and
// restores as that version's rows in today's schema, every value they stored: the same file a
// store of today holding those rows is.
TEST_F(Restore, BackupsOfEachEarlierVersionRestoreWithEveryRow) {
    for (std::size_t version = 1; version < migrations::all().size(); ++version) {
        SCOPED_TRACE(::testing::Message() << "backup of version " << version);
        TempDir dir;
        storage::testing::make_earlier_store(dir / "older.sqlite", version);
        storage::testing::make_earlier_store(dir / "current.sqlite", version, migrations::all().size());
        ASSERT_FALSE(HasFatalFailure());
        write_backup(dir / "older.zamtbackup", testing::read_file(dir / "older.sqlite"));
        auto r = restore(store_, dir / "older.zamtbackup", std::nullopt, utc(2025, 3, 2));
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(testing::dump(store_), testing::dump(testing::open_store(dir / "current.sqlite")));
        // Its running timer comes back for the timer question.
        EXPECT_EQ(r->running_timers.healthy.size() + r->running_timers.orphans.size(), 1u);
        auto held = store_.lock();
        auto applied = migrations::applied(held.connection());
        ASSERT_TRUE(applied);
        EXPECT_EQ(applied->size(), migrations::all().size());
    }
}

TEST_F(Restore, UnsupportedPayloads) {
    struct Case {
        const char* name;
        Bytes database;
        std::string model = "rure-sqlite-1";
    };
    std::string unsupported = "Vorgang fehlgeschlagen: unbekanntes Backup-Format";
    Bytes valid = [&] {
        Store other = testing::open_store(dir_ / "valid.sqlite");
        EXPECT_TRUE(create(other, dir_ / "valid.zamtbackup", std::nullopt, "1", utc(2025, 1, 1)));
        return read_payload(dir_ / "valid.zamtbackup", std::nullopt)->database;
    }();
    Bytes corrupted = valid;
    for (std::size_t i = 4096; i < corrupted.size() && i < 4096 * 3; ++i) corrupted[i] = 0x5a;
    std::vector<Case> cases = {
        {"not a database", Bytes(5000, 0x42)},
        {"empty payload", Bytes{}},
        {"time_entry without migrations", database_from(dir_ / "u1.sqlite", "CREATE TABLE time_entry (id TEXT);")},
        {"damaged pages", corrupted},
        {"every migration listed, the tables missing", [&] {
             std::string sql = "CREATE TABLE grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY);"
                               "CREATE TABLE time_entry (id TEXT);";
             for (const auto& m : migrations::all())
                 sql += "INSERT INTO grdb_migrations VALUES ('" + std::string(m.identifier) + "');";
             return database_from(dir_ / "u2.sqlite", sql);
         }()},
        {"every migration listed, a column of the entries missing", [&] {
             std::string sql = "CREATE TABLE grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY);";
             for (const auto& m : migrations::all())
                 sql += std::string(m.sql) + ";INSERT INTO grdb_migrations VALUES ('" + std::string(m.identifier) + "');";
             sql += "ALTER TABLE time_entry DROP COLUMN kg_invoice_ref;";
             return database_from(dir_ / "u3.sqlite", sql);
         }()},
    };
    // a trigger the current schema does not have
    {
        auto conn = sql::Connection::open(dir_ / "valid.sqlite", kStoreOpenFlags);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->execute_batch(
            "PRAGMA journal_mode = DELETE; CREATE TRIGGER sneaky AFTER INSERT ON client BEGIN DELETE FROM time_entry; "
            "END;"));
        conn->close();
        cases.push_back({"foreign trigger", testing::read_file(dir_ / "valid.sqlite")});
        auto conn2 = sql::Connection::open(dir_ / "valid.sqlite", kStoreOpenFlags);
        ASSERT_TRUE(conn2->execute_batch("DROP TRIGGER sneaky; CREATE VIEW v AS SELECT * FROM client;"));
        conn2->close();
        cases.push_back({"foreign view", testing::read_file(dir_ / "valid.sqlite")});
    }
    // Keys of another shape: every write of the table would fail once it is the live store.
    {
        const auto altered = [&](const std::string& name, const std::string& sql) {
            testing::write_file(dir_ / name, read_payload(dir_ / "plain.zamtbackup", std::nullopt)->database);
            auto conn = sql::Connection::open(dir_ / name, kStoreOpenFlags);
            EXPECT_TRUE(conn);
            EXPECT_TRUE(conn->execute_batch("PRAGMA journal_mode = DELETE; " + sql)) << sql;
            conn->close();
            return testing::read_file(dir_ / name);
        };
        cases.push_back({"clients without a primary key",
                         altered("nokey.sqlite", "PRAGMA foreign_keys = OFF; PRAGMA legacy_alter_table = ON; "
                                                 "ALTER TABLE client RENAME TO client_old; "
                                                 "CREATE TABLE client AS SELECT * FROM client_old; DROP TABLE client_old;")});
        cases.push_back({"a unique index the clients do not have",
                         altered("unique.sqlite", "DELETE FROM client WHERE rowid NOT IN "
                                                  "(SELECT MIN(rowid) FROM client GROUP BY is_active); "
                                                  "CREATE UNIQUE INDEX client_one_per_state ON client(is_active);")});
    }
    // Two indexes of the entries pointing at each other's pages: every page is sound, but the
    // entries found by their start are not the entries the table holds.
    {
        testing::write_file(dir_ / "crossed.sqlite", read_payload(dir_ / "plain.zamtbackup", std::nullopt)->database);
        auto conn = sql::Connection::open(dir_ / "crossed.sqlite", kStoreOpenFlags);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->execute_batch(
            "PRAGMA writable_schema = ON; "
            "UPDATE sqlite_master SET rootpage = (SELECT SUM(rootpage) FROM sqlite_master WHERE name IN "
            "('time_entry_by_start_time', 'time_entry_on_project_id')) - rootpage "
            "WHERE name IN ('time_entry_by_start_time', 'time_entry_on_project_id'); "
            "PRAGMA writable_schema = OFF;"));
        conn->close();
        auto check = sql::Connection::open(dir_ / "crossed.sqlite", kStoreOpenFlags);
        ASSERT_TRUE(check);
        auto quick = check->prepare("PRAGMA quick_check");
        ASSERT_TRUE(quick);
        auto verdict = quick->collect<std::string>([](const sql::Row& row) { return row.text(0); });
        ASSERT_TRUE(verdict);
        ASSERT_EQ(*verdict, std::vector<std::string>{"ok"}) << "the crossed indexes pass the quick check";
        quick.value() = {};
        check->close();
        cases.push_back({"indexes out of step with their table", testing::read_file(dir_ / "crossed.sqlite")});
    }
    for (const auto& c : cases) {
        write_backup(dir_ / "bad.zamtbackup", c.database, c.model);
        auto bytes = live_bytes();
        auto r = restore(store_, dir_ / "bad.zamtbackup", std::nullopt, utc(2025, 3, 2));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), unsupported) << c.name;
        EXPECT_EQ(live_bytes(), bytes) << c.name;
        EXPECT_EQ(testing::dump(store_), before_) << c.name;
        EXPECT_EQ(testing::count_hidden_scratch(dir_.path()), 0u) << c.name;
    }
    // damaged containers
    testing::write_text(dir_ / "eleven.zamtbackup", "ZAMTBK02abc");
    auto eleven = restore(store_, dir_ / "eleven.zamtbackup", std::nullopt, utc(2025, 3, 2));
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error(), StoreError(BackupError::from_archive(BackupArchiveError::Truncated)));
    EXPECT_EQ(eleven.error().l10n_key()->key, "backup.error.unsupported");
    EXPECT_TRUE(changes_.empty());
}

// A backup file cut short or damaged anywhere: the restore refuses it with the error of the part
// that is broken, and the live store file stays byte for byte what it was.
TEST_F(Restore, DamagedBackupFilesAreRefusedAndTheLiveFileUntouched) {
    const Bytes plain = testing::read_file(dir_ / "plain.zamtbackup");
    const Bytes enc = testing::read_file(dir_ / "enc.zamtbackup");
    const auto body_start = [](const Bytes& file) {
        return kContainerPrefix + ((std::size_t{file[8]} << 24) | (std::size_t{file[9]} << 16) |
                                   (std::size_t{file[10]} << 8) | std::size_t{file[11]});
    };
    const std::size_t plain_body = body_start(plain);
    const std::size_t enc_body = body_start(enc);
    ASSERT_LT(plain_body, plain.size());
    const auto cut = [](const Bytes& file, std::size_t n) { return Bytes(file.begin(), file.begin() + n); };
    const auto flip = [](Bytes file, std::size_t at) {
        file[at] ^= 0x80;
        return file;
    };
    const StoreError truncated(BackupError::from_archive(BackupArchiveError::Truncated));
    const StoreError bad_magic(BackupError::from_archive(BackupArchiveError::BadMagic));
    const StoreError bad_header(BackupError::from_archive(BackupArchiveError::HeaderDecodeFailed));
    const StoreError unsupported(BackupError::unsupported_payload());
    const StoreError wrong_password(BackupError::wrong_password());

    struct Case {
        std::string name;
        Bytes file;
        std::optional<std::string> password;
        StoreError error;
    };
    std::vector<Case> cases;
    // every length up to the end of the header, and the database's own header cut short
    for (std::size_t n = 0; n < plain_body; ++n)
        cases.push_back({fmt::format("plain cut at {}", n), cut(plain, n), {}, truncated});
    // A cut that drops only trailing zero bytes loses nothing (SQLite reads them back as zeros).
    const auto cut_body = [&](std::size_t n) {
        if (std::any_of(plain.begin() + static_cast<std::ptrdiff_t>(n), plain.end(), [](auto b) { return b != 0; }))
            cases.push_back({fmt::format("plain cut at {}", n), cut(plain, n), {}, unsupported});
    };
    for (std::size_t n = plain_body; n < plain_body + 120; ++n) cut_body(n);
    // into the pages: at, just before and just after each page boundary, and mid-page
    for (std::size_t page = 4096; plain_body + page < plain.size(); page += 4096)
        for (std::size_t n : {page - 1, page, page + 1, page + 2048})
            if (plain_body + n < plain.size()) cut_body(plain_body + n);
    // one flipped bit in the magic, the length or the header text
    for (std::size_t at = 0; at < 8; ++at) cases.push_back({fmt::format("flip magic {}", at), flip(plain, at), {}, bad_magic});
    cases.push_back({"flip length high byte", flip(plain, 8), {}, truncated});
    cases.push_back({"flip length low byte", flip(plain, 11), {}, bad_header});
    for (std::size_t at = kContainerPrefix; at < plain_body; ++at)
        cases.push_back({fmt::format("flip header {}", at), flip(plain, at), {}, bad_header});
    // the database's own magic text
    for (std::size_t at = 0; at < 16; ++at)
        cases.push_back({fmt::format("flip database magic {}", at), flip(plain, plain_body + at), {}, unsupported});
    // encrypted: the header cut short, the envelope cut short, a damaged envelope, a wrong password
    cases.push_back({"encrypted cut in the header", cut(enc, enc_body - 1), "geheim", truncated});
    for (std::size_t n : {std::size_t{0}, std::size_t{27}, std::size_t{28}, enc.size() - enc_body - 1})
        cases.push_back({fmt::format("encrypted body of {}", n), cut(enc, enc_body + n), "geheim", wrong_password});
    cases.push_back({"encrypted flip mid-body", flip(enc, (enc_body + enc.size()) / 2), "geheim", wrong_password});
    cases.push_back({"encrypted with another salt", [&] {
                         Bytes f = enc;
                         const std::string_view key = "\"salt\":\"";
                         auto at = std::search(f.begin(), f.end(), key.begin(), key.end()) + key.size();
                         *at = *at == 'A' ? 'B' : 'A';
                         return f;
                     }(), "geheim", wrong_password});
    // not a backup at all
    cases.push_back({"empty file", Bytes{}, {}, truncated});
    cases.push_back({"a database file itself", live_bytes(), {}, bad_magic});
    cases.push_back({"header length of 4 GiB", [&] {
                         Bytes f = plain;
                         f[8] = f[9] = f[10] = f[11] = 0xff;
                         return f;
                     }(), {}, truncated});

    const Bytes live = live_bytes();
    for (const auto& c : cases) {
        testing::write_file(dir_ / "damaged.zamtbackup", c.file);
        auto r = restore(store_, dir_ / "damaged.zamtbackup", c.password, utc(2025, 3, 2));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name << ": " << r.error().text();
        ASSERT_EQ(live_bytes(), live) << c.name;
    }
    EXPECT_EQ(testing::dump(store_), before_);
    EXPECT_TRUE(safety_copies(dir_.path()).empty());
    EXPECT_EQ(testing::count_hidden_scratch(dir_.path()), 0u);
    EXPECT_TRUE(changes_.empty());
}

// Every step of the swap can fail; the user's data must stay exactly as it was.
TEST_F(Restore, InjectedFailuresLeaveTheDataAsItWas) {
    struct Case {
        RestoreStep step;
        bool second_connection;  // keeps the live journals on disk, so that they are copied and removed
        std::string message_start;
    };
    const std::string rolled_back = "Vorgang fehlgeschlagen: Wiederherstellung fehlgeschlagen — vorheriger Stand zurückgespielt: ";
    const Case cases[] = {
        {RestoreStep::WritePayload, false, "Vorgang fehlgeschlagen: "},
        {RestoreStep::OpenPayload, false, "Vorgang fehlgeschlagen: unbekanntes Backup-Format"},
        {RestoreStep::PreparePayload, false, "I/O error: "},
        {RestoreStep::StagePrepared, false, "Vorgang fehlgeschlagen: "},
        {RestoreStep::OpenPlaceholder, false, "database error: "},
        {RestoreStep::CreateRecoveryDir, false, "Vorgang fehlgeschlagen: "},
        {RestoreStep::SafetyCopy, false, "Vorgang fehlgeschlagen: Recovery-Sicherung fehlgeschlagen: "},
        {RestoreStep::SafetyCopy, true, "Vorgang fehlgeschlagen: Recovery-Sicherung fehlgeschlagen: "},
        {RestoreStep::RemoveJournal, true, "Vorgang fehlgeschlagen: Altes Journal (-wal) konnte nicht entfernt werden"},
        {RestoreStep::Swap, false, rolled_back},
        {RestoreStep::Swap, true, rolled_back},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        auto reader = c.second_connection ? journal_holder() : nullptr;
        auto r = restore_with_faults(store_, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 2),
                                     failing_at({c.step}));
        reader.reset();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text().rfind(c.message_start, 0), 0u) << r.error().text();
        EXPECT_EQ(testing::dump(store_), before_);
        EXPECT_EQ(testing::count_hidden_scratch(dir_.path()), 0u);
        EXPECT_TRUE(changes_.empty());
    }
}

TEST_F(Restore, FailedPutBackIsReported) {
    auto reader = std::make_unique<sql::Connection>(std::move(*sql::Connection::open(dir_ / "rure.sqlite", kStoreOpenFlags)));
    ASSERT_TRUE(reader->execute_batch("SELECT COUNT(*) FROM client"));
    ASSERT_TRUE(std::filesystem::exists(dir_ / "rure.sqlite-wal"));
    const RestoreFault fault = [](RestoreStep s) -> std::optional<std::error_code> {
        if (s == RestoreStep::Swap || s == RestoreStep::PutBack) return std::make_error_code(std::errc::io_error);
        return std::nullopt;
    };
    auto r = restore_with_faults(store_, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 2), fault);
    reader.reset();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("vorheriger Stand konnte nicht zurückgespielt werden"), std::string::npos)
        << r.error().text();
    EXPECT_EQ(r.error().text().find("vorheriger Stand zurückgespielt"), std::string::npos);
}

TEST_F(Restore, RestoredFileThatDoesNotOpenPutsThePreviousDataBack) {
    // One failed reopen: the previous data goes back and opens. Two: the store stays detached.
    for (int failures : {1, 2}) {
        SCOPED_TRACE(failures);
        int reopen_failures = failures;
        const RestoreFault fault = [&](RestoreStep s) -> std::optional<std::error_code> {
            if (s == RestoreStep::Reopen && reopen_failures-- > 0) return std::make_error_code(std::errc::io_error);
            return std::nullopt;
        };
        rerud::base::log::Capture capture;
        auto r = restore_with_faults(store_, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 2), fault);
        ASSERT_FALSE(r);
        if (failures == 1) {
            EXPECT_EQ(testing::dump(store_), before_);
        } else {
            // Every later command fails until Rure starts again: the user is told so, and where
            // the previous data lies, which the next start opens.
            const std::string text = r.error().text();
            EXPECT_EQ(text.rfind("Vorgang fehlgeschlagen: Datenspeicher konnte nicht wieder geöffnet werden — Rure "
                                 "bitte neu starten; die Sicherung des vorherigen Stands liegt unter ",
                                 0),
                      0u)
                << text;
            const auto copies = safety_copies(dir_.path());
            ASSERT_FALSE(copies.empty());
            EXPECT_TRUE(std::any_of(copies.begin(), copies.end(),
                                    [&](const auto& copy) { return text.find(copy.string() + ":") != std::string::npos; }))
                << text;
            EXPECT_NE(text.find("Input/output error"), std::string::npos) << text;
            Store next_start = testing::open_store(dir_ / "rure.sqlite");
            EXPECT_TRUE(testing::dump(next_start) == before_) << "the previous data is not where the next start looks";
        }
        int logged = 0;
        for (const auto& line : capture.lines())
            if (line.find("rure-storage restore: reopening the store failed:") != std::string::npos) ++logged;
        EXPECT_EQ(logged, 1);
    }
}

TEST_F(Restore, APutBackThatCannotTakeItsPlaceLeavesNoCopyBeside) {
    // The restored file does not open, and a folder stands where the previous data would go back:
    // the copy made for putting it back stays nowhere beside the store.
    const RestoreFault fault = [&](RestoreStep s) -> std::optional<std::error_code> {
        if (s != RestoreStep::Reopen) return std::nullopt;
        std::error_code ignored;
        std::filesystem::remove(dir_ / "rure.sqlite", ignored);
        std::filesystem::create_directories(dir_ / "rure.sqlite" / "held", ignored);
        return std::make_error_code(std::errc::io_error);
    };
    auto r = restore_with_faults(store_, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 2), fault);
    ASSERT_FALSE(r);
    for (const auto& item : std::filesystem::directory_iterator(dir_.path())) {
        const std::string name = item.path().filename().string();
        EXPECT_FALSE(name.ends_with(".put-back") || name.find(".restore-") != std::string::npos) << name;
    }
}

TEST_F(Restore, MissingLiveFileTakesNoSafetyCopy) {
    TempDir other;
    Store fresh = testing::open_store(other / "rure.sqlite");
    // the file goes away underneath the open store (its connection keeps the old inode)
    std::filesystem::remove(other / "rure.sqlite");
    std::filesystem::remove(other / "rure.sqlite-wal");
    std::filesystem::remove(other / "rure.sqlite-shm");
    auto r = restore(fresh, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 2));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->safety_copy);
    EXPECT_EQ(testing::dump(fresh), backed_up_);
}

// A store file that is a symbolic link (its data kept on another disk) is restored where the
// link points: the link stays, and the file behind it, beside the journals SQLite keeps next to
// it, holds the restored data.
TEST_F(Restore, StoreBehindASymbolicLinkIsRestoredWhereTheLinkPoints) {
    for (const bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "relative link" : "absolute link");
        TempDir other;
        std::filesystem::create_directories(other / "disk");
        const auto target = other / "disk" / "rure.sqlite";
        const auto link = other / "rure.sqlite";
        const std::filesystem::path written = relative ? std::filesystem::path("disk/rure.sqlite") : target;
        { testing::open_store(target); }
        std::filesystem::create_symlink(written, link);
        Store linked = testing::open_store(link);
        testing::add_data(linked, 2, 7, "linked");
        // a second connection keeps the journals beside the file in use through the swap
        auto reader = sql::Connection::open(link, kStoreOpenFlags);
        ASSERT_TRUE(reader);
        ASSERT_TRUE(reader->execute_batch("SELECT COUNT(*) FROM client"));
        ASSERT_TRUE(std::filesystem::exists(other / "disk" / "rure.sqlite-wal"));

        auto r = restore(linked, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 2));
        reader->close();
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(testing::dump(linked), backed_up_);
        ASSERT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(std::filesystem::read_symlink(link), written);
        {
            Store behind = testing::open_store(target);
            EXPECT_EQ(testing::dump(behind), backed_up_);
        }
        ASSERT_TRUE(r->safety_copy);
        auto copy = sql::Connection::open(*r->safety_copy, SQLITE_OPEN_READONLY);
        ASSERT_TRUE(copy);
        EXPECT_EQ(rows::query_i64(*copy, "SELECT COUNT(*) FROM time_entry WHERE id LIKE 'linked-%'", {}).value_or(0),
                  7);
        EXPECT_EQ(testing::count_hidden_scratch(other.path()), 0u);
        EXPECT_EQ(testing::count_hidden_scratch(other / "disk"), 0u);
    }
}

TEST_F(Restore, RunsUnderTheSuiteWriterLockWhenAContainerIsAttached) {
    const auto container = dir_ / "container";
    auto attached = store_.attach_suite_container(container);
    if (!attached) GTEST_SKIP() << "no suite container could be attached: " << attached.error().text();
    const RestoreFault fault = [](RestoreStep s) -> std::optional<std::error_code> {
        if (s == RestoreStep::SuiteLock) return std::make_error_code(std::errc::io_error);
        return std::nullopt;
    };
    EXPECT_FALSE(restore_with_faults(store_, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 2), fault));
    EXPECT_EQ(testing::dump(store_), before_);
    auto r = restore(store_, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 2));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(std::filesystem::exists(container / "catalog.oslock"));
    EXPECT_EQ(testing::dump(store_), backed_up_);
}

TEST_F(Restore, InMemoryStoreHasNoFile) {
    auto memory = Store::open_in_memory(nullptr);
    ASSERT_TRUE(memory);
    auto r = restore(*memory, dir_ / "plain.zamtbackup", std::nullopt, utc(2025, 3, 2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Kein Datenspeicher gefunden.");
}

TEST_F(Restore, OlderMacosStoreIsConverted) {
    if (!testing::have_program("sqlite3")) GTEST_SKIP() << "the sqlite3 command-line tool is not installed";
    ASSERT_TRUE(testing::build_with_sqlite_cli(dir_ / "mac.sqlite", testing::core_data_schema_v7() + R"SQL(
INSERT INTO ZCLIENT (Z_PK, ZID, ZNAME, ZISACTIVE) VALUES (1, 'mc1', 'Mac client', 1), (2, 'mc2', 'Second', 0);
INSERT INTO ZPROJECT (Z_PK, ZID, ZNAME, ZCLIENT) VALUES (5, 'mp1', 'Mac project', 1);
INSERT INTO ZTIMEENTRY (Z_PK, ZID, ZCLIENT, ZPROJECT, ZSTARTTIME, ZENDTIME, ZDURATION) VALUES
  (7, 'me1', 1, 5, 700000000, 700003600, 60), (8, 'me2', 1, 5, 700090000, 700093600, 60),
  (9, 'me3', 2, NULL, 700190000, NULL, 0);
)SQL"));
    write_backup(dir_ / "mac.zamtbackup", testing::read_file(dir_ / "mac.sqlite"), "7", 3, 2, 1);
    auto inspected = inspect_file(dir_ / "mac.zamtbackup");
    ASSERT_TRUE(inspected);
    EXPECT_TRUE(inspected->from_older_store);

    rerud::base::log::Capture capture;
    auto r = restore(store_, dir_ / "mac.zamtbackup", std::nullopt, utc(2025, 3, 2));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->converted_from_macos);
    ASSERT_TRUE(r->macos_report);
    EXPECT_EQ(r->macos_report->clients, 2u);
    EXPECT_EQ(r->macos_report->entries, 3u);
    EXPECT_FALSE(r->macos_report->needs_attention()) << r->macos_report->text();
    bool logged = false;
    for (const auto& line : capture.lines())
        if (line.find("rure-storage: macOS backup converted (2 clients, 1 projects, 3 entries)") != std::string::npos)
            logged = true;
    EXPECT_TRUE(logged);
    auto held = store_.lock();
    EXPECT_EQ(rows::query_i64(held.connection(), "SELECT COUNT(*) FROM time_entry", {}).value_or(0), 3);
    EXPECT_EQ(rows::query_i64(held.connection(), "SELECT COUNT(*) FROM client WHERE id = 'mc1'", {}).value_or(0), 1);
}

// Whatever a backup or a restore writes, copies and folders alike, is its owner's alone, also
// in a process whose umask would leave new files open to everybody.
TEST_F(Restore, BackupAndRestoreUnderAnOpenUmaskLeaveNothingOpenToOthers) {
    TempDir inputs;
    const bool with_macos = testing::have_program("sqlite3");
    if (with_macos) {
        ASSERT_TRUE(testing::build_with_sqlite_cli(inputs / "mac.sqlite", testing::core_data_schema_v7()));
        write_backup(inputs / "mac.zamtbackup", testing::read_file(inputs / "mac.sqlite"), "7");
    }
    std::optional<rerud::support::testing::ScopedUmask> open_umask(std::in_place, 0);
    auto created = create(store_, dir_ / "open.zamtbackup", std::nullopt, "1", utc(2025, 3, 3));
    auto restored = restore(store_, dir_ / "open.zamtbackup", std::nullopt, utc(2025, 3, 4));
    auto converted = with_macos ? restore(store_, inputs / "mac.zamtbackup", std::nullopt, utc(2025, 3, 5))
                                : StoreResult<RestoreOutcome>(RestoreOutcome{});
    open_umask.reset();
    ASSERT_TRUE(created) << created.error().text();
    ASSERT_TRUE(restored) << restored.error().text();
    ASSERT_TRUE(converted) << converted.error().text();
    ASSERT_TRUE(std::filesystem::is_directory(dir_ / "recovery"));
    std::size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
        if (S_ISDIR(st.st_mode)) {
            EXPECT_EQ(st.st_mode & 0777 & ~0700, 0u) << e.path() << " is a folder others may enter";
        } else {
            EXPECT_EQ(st.st_mode & 0777 & ~0600, 0u) << e.path() << " is a file others may read";
            ++files;
        }
    }
    EXPECT_GE(files, 4u);  // backups, the store, its safety copies
}

TEST_F(Restore, RefusedMacosModelLeavesTheStoreAlone) {
    if (!testing::have_program("sqlite3")) GTEST_SKIP() << "the sqlite3 command-line tool is not installed";
    ASSERT_TRUE(testing::build_with_sqlite_cli(dir_ / "mac.sqlite", "CREATE TABLE Z_METADATA (Z_VERSION INTEGER);"));
    write_backup(dir_ / "mac.zamtbackup", testing::read_file(dir_ / "mac.sqlite"), "Quillomar");
    auto bytes = live_bytes();
    auto r = restore(store_, dir_ / "mac.zamtbackup", std::nullopt, utc(2025, 3, 2));
    ASSERT_FALSE(r);
    auto e = r.error().get_if<BackupError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, BackupError::Kind::UnknownCoreDataModel);
    EXPECT_EQ(e->message, "der Name „Quillomar“ gilt nur zusammen mit den Tabellen des ersten Modells, es fehlen "
                          "ZCLIENT, ZPROJECT, ZTIMEENTRY");
    EXPECT_EQ(live_bytes(), bytes);
    EXPECT_EQ(testing::dump(store_), before_);

    // a failure injected into the conversion leaves it alone as well
    ASSERT_TRUE(testing::build_with_sqlite_cli(dir_ / "mac2.sqlite", testing::core_data_schema_v7()));
    write_backup(dir_ / "mac2.zamtbackup", testing::read_file(dir_ / "mac2.sqlite"), "7");
    const RestoreFault fault = [](RestoreStep s) -> std::optional<std::error_code> {
        if (s == RestoreStep::ConvertPayload) return std::make_error_code(std::errc::io_error);
        return std::nullopt;
    };
    EXPECT_FALSE(restore_with_faults(store_, dir_ / "mac2.zamtbackup", std::nullopt, utc(2025, 3, 2), fault));
    EXPECT_EQ(testing::dump(store_), before_);
}

}  // namespace
}  // namespace rure::storage::backup
