// The user's data through a process killed at any moment: entry and timer writes, automatic
// backups with rotation, restores and the migration of an older store are each run in a child
// process that gets SIGKILL part-way. Afterwards the store is opened as the next start opens it:
// it must open in place (never moved aside as unreadable), pass SQLite's integrity check, hold
// every write that reported success, and offer exactly the running timers for recovery.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <csignal>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <rure/storage/backup/create.hpp>
#include <rure/storage/backup/files.hpp>
#include <rure/storage/backup/format.hpp>
#include <rure/storage/backup/restore.hpp>
#include <rure/storage/backup/restore_faults.hpp>
#include <rure/storage/migrations.hpp>
#include <rure/storage/rows.hpp>

#include "backup/store_fixture.hpp"
#include "kill_support.hpp"
#include "store_test_support.hpp"

namespace rure::storage {
namespace {

namespace t = ::rure::storage::testing;
namespace fs = std::filesystem;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const UtcDateTime kKillNow = t::at(2025, 5, 6, 12, 0, 0);

UtcDateTime later(std::int64_t seconds) { return *kKillNow.plus(seconds); }


std::vector<std::string> report_lines(const std::string& report) {
    std::vector<std::string> out;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Opens the store the way the next start does and checks that it is sound.
Store reopen_sound(const fs::path& path) {
    auto opened = Store::open(path, nullptr);
    if (!opened) {
        ADD_FAILURE() << "store did not open after the kill: " << opened.error().text();
        std::abort();
    }
    EXPECT_FALSE(opened->moved_to) << "the store was moved aside as unreadable to " << opened->moved_to->string();
    EXPECT_EQ(t::sqlite3_cli(path, "PRAGMA integrity_check;"), "ok\n");
    return std::move(opened->store);
}

std::set<std::string> ids_of(const std::vector<TimeEntry>& entries) {
    std::set<std::string> out;
    for (const auto& e : entries) out.insert(e.id);
    return out;
}

std::set<std::string> all_entry_ids(const Store& store) {
    auto listed = store.list_entries();
    EXPECT_TRUE(listed) << listed.error().text();
    return listed ? ids_of(*listed) : std::set<std::string>{};
}

// ---------------------------------------------------------------- entries and timers

// Ends the child with the error that stopped it, for the parent's message.
[[noreturn]] void fail(int fd, const std::string& text) {
    t::report_line(fd, "! " + text);
    ::_exit(4);
}

// The child's loop: start a timer, add a finished entry, stop the oldest running timer, over
// and over. Before each write it announces it ("? S", "? A", "? T id"); after success it
// reports the result ("S id", "A id", "T id").
void write_loop(const fs::path& path, int first, int fd) {
    auto opened = Store::open(path, nullptr);
    if (!opened) ::_exit(3);
    const Store& store = opened->store;
    std::vector<std::string> running;
    if (auto r = store.running_entries()) running = [&] {
            std::vector<TimeEntry> sorted = *r;
            std::sort(sorted.begin(), sorted.end(),
                      [](const TimeEntry& a, const TimeEntry& b) { return a.start_time < b.start_time; });
            std::vector<std::string> ids;
            for (const auto& e : sorted) ids.push_back(e.id);
            return ids;
        }();
    for (int i = first;; ++i) {
        const UtcDateTime at = later(i * 60);
        switch (i % 3) {
            case 0: {
                t::report_line(fd, "? S");
                auto r = store.start_timer("P1", fmt::format("timer {}", i), at, true, at);
                if (!r) fail(fd, r.error().text());
                running.push_back(r->entry.id);
                t::report_line(fd, "S " + r->entry.id);
                break;
            }
            case 1: {
                t::report_line(fd, "? A");
                // Another project than the timers', half a minute long: clear of each other.
                const UtcDateTime from = later(i * 60 - 60);
                auto r = store.add_entry_for_project("P2", fmt::format("entry {}", i), from, *from.plus(30),
                                                     std::nullopt, std::nullopt, at);
                if (!r) fail(fd, r.error().text());
                t::report_line(fd, "A " + r->entry.id);
                break;
            }
            default: {
                if (running.empty()) break;
                const std::string id = running.front();
                t::report_line(fd, "? T " + id);
                auto r = store.stop_timer(id, at, at);
                if (!r) fail(fd, r.error().text());
                running.erase(running.begin());
                t::report_line(fd, "T " + id);
            }
        }
    }
}

TEST(KilledWrites, EveryReportedWriteSurvivesAndRecoveryOffersExactlyTheRunningTimers) {
    t::TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    {
        auto store = t::open_store(path);
        t::exec(store, "INSERT INTO client (id, name, is_active) VALUES ('C1', 'Acme', 1);"
                       "INSERT INTO project (id, client_id, name, billable_default, is_active)"
                       " VALUES ('P1', 'C1', 'Site', 1, 1), ('P2', 'C1', 'Support', 1, 1);");
    }
    std::set<std::string> entries;  // every entry the store must hold
    std::set<std::string> running;  // the timers that must still run
    std::mt19937 random(20251215);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto delay = microseconds(std::uniform_int_distribution<int>(30'000, 250'000)(random));
        // Each round's writes have instants of their own.
        const int first = round * 100'000;
        const auto run = t::run_killed([&](int fd) { write_loop(path, first, fd); }, delay);
        ASSERT_FALSE(run.exited) << "the writer stopped by itself:\n" << run.report;

        // The writes that reported success, and the one that was under way.
        std::string pending;
        for (const auto& line : report_lines(run.report)) {
            if (line.starts_with("? ")) {
                pending = line.substr(2);
                continue;
            }
            pending.clear();
            const std::string id = line.substr(2);
            if (line[0] == 'S') running.insert(id);
            if (line[0] == 'T') running.erase(id);
            entries.insert(id);
        }

        Store store = reopen_sound(path);
        const auto held = all_entry_ids(store);
        const auto live = store.running_entries();
        ASSERT_TRUE(live);
        std::set<std::string> live_ids = ids_of(*live);
        // The unreported write may or may not have landed; whatever it did is accepted once.
        std::vector<std::string> extra;
        std::set_difference(held.begin(), held.end(), entries.begin(), entries.end(), std::back_inserter(extra));
        EXPECT_TRUE(std::includes(held.begin(), held.end(), entries.begin(), entries.end()))
            << "a write that reported success is missing";
        if (pending == "S" || pending == "A") {
            ASSERT_LE(extra.size(), 1u);
            for (const auto& id : extra) {
                entries.insert(id);
                if (pending == "S") running.insert(id);
            }
        } else {
            EXPECT_TRUE(extra.empty()) << "an entry nobody wrote: " << extra.front();
            if (pending.starts_with("T ") && !live_ids.contains(pending.substr(2))) running.erase(pending.substr(2));
        }
        EXPECT_EQ(live_ids, running);

        // The crash-recovery scan of the next start offers exactly these timers.
        auto scan = store.scan_running_timers(later((first + 100'000) * 60));
        ASSERT_TRUE(scan);
        std::set<std::string> offered = ids_of(scan->healthy);
        for (const auto& orphan : scan->orphans) offered.insert(orphan.entry_id);
        EXPECT_EQ(offered, running);
        const auto listed = store.list_entries();
        ASSERT_TRUE(listed);
        for (const auto& e : *listed) {
            if (e.end_time && e.start_time) {
                EXPECT_LE(*e.start_time, *e.end_time) << e.id;
            }
        }
    }
}

// ---------------------------------------------------------------- backups and restores

// Calibrates a path's duration with one run that is not killed, then kills it at evenly spread
// points over that time and hands each killed run to `check`.
void kill_across(const std::function<void()>& prepare, const std::function<void(int)>& body, int points,
                 const std::function<void(const t::KilledRun&)>& check) {
    prepare();
    const auto whole = t::run_to_end(body);
    ASSERT_TRUE(whole.exited) << "the path did not finish: " << whole.report;
    check(whole);
    for (int k = 0; k < points; ++k) {
        SCOPED_TRACE("kill point " + std::to_string(k));
        prepare();
        const auto at = microseconds(whole.ran.count() * (2 * k + 1) / (2 * points));
        check(t::run_killed(body, at));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Lays a fresh copy of the store file `templ` at `path` in an otherwise empty folder.
std::function<void()> fresh_copy(const fs::path& templ, const fs::path& path) {
    return [templ, path] {
        fs::remove_all(path.parent_path());
        fs::create_directories(path.parent_path());
        fs::copy_file(templ, path);
    };
}

TEST(KilledBackups, EveryBackupFileLeftInTheFolderReadsBack) {
    t::TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    const fs::path folder = dir / "backups-out";
    fs::create_directories(folder);
    {
        auto store = t::open_store(path);
        backup::testing::add_data(store, 3, 150);
    }
    for (const std::optional<std::string>& password : {std::optional<std::string>(), std::optional<std::string>("pw")}) {
        SCOPED_TRACE(password ? "encrypted" : "plain");
        int n = 0;
        auto body = [&](int fd) {
            auto opened = Store::open(path, nullptr);
            if (!opened) ::_exit(3);
            for (int i = 0; i < 2; ++i) {
                auto written = backup::write_rotated_backup(opened->store, folder, password, 2, "test",
                                                            later((n * 2 + i) * 3600),
                                                            backup::testing::kQuickIterations);
                if (!written) fail(fd, written.error().text());
                t::report_line(fd, written->filename().string());
            }
        };
        kill_across([&] { ++n; }, body, 4, [&](const t::KilledRun& run) {
            // Every backup reported as written is still there (rotation keeps the newest two).
            const auto written = report_lines(run.report);
            if (!written.empty()) {
                EXPECT_TRUE(fs::exists(folder / written.back())) << written.back();
            }
            for (const auto& e : fs::directory_iterator(folder)) {
                if (e.path().extension() != ".zamtbackup") continue;
                auto read = backup::read_payload(e.path(), password ? std::optional<std::string_view>(*password)
                                                                    : std::nullopt);
                EXPECT_TRUE(read) << e.path().filename() << ": " << (read ? "" : read.error().message);
            }
            reopen_sound(path);
        });
        for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
    }
}

// A quit or a crash in the middle of an automatic backup leaves its temporary file, as large as
// the store, in the user's folder. The next run removes it once its writer has ended, and never
// while one is still writing it.
TEST(KilledBackups, ATemporaryFileGoesWithTheNextRunOnceItsWriterHasEnded) {
    t::TempDir dir;
    const fs::path folder = dir / "backups-out";
    fs::create_directories(folder);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Past the first 64 KiB the writer stops inside its temporary file until it is killed.
        ::signal(SIGXFSZ, [](int) { ::raise(SIGSTOP); });
        const struct rlimit limit {65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::vector<std::uint8_t> bytes(1 << 20, 0x5a);
        (void)backup::write_file_atomically(folder / "Rure-2025-05-06-115900.zamtbackup", bytes);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, WUNTRACED), writer);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the writer ended with status " << status;
    const auto temporary_files = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().ends_with(".tmp")) ++n;
        return n;
    };
    ASSERT_EQ(temporary_files(), 1u);

    auto store = t::open_store(dir / "rure.sqlite");
    auto first = backup::write_rotated_backup(store, folder, std::nullopt, 5, "test", kKillNow);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(temporary_files(), 1u) << "the file of a writer still at it was removed";

    ::kill(writer, SIGKILL);
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    auto next = backup::write_rotated_backup(store, folder, std::nullopt, 5, "test", later(3600));
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(temporary_files(), 0u);
    EXPECT_TRUE(fs::exists(*first) && fs::exists(*next));
}

TEST(KilledRestores, LeaveEitherThePreviousOrTheRestoredDataInUse) {
    t::TempDir dir;
    const fs::path templ = dir / "template" / "rure.sqlite";
    const fs::path path = dir / "live" / "rure.sqlite";
    const fs::path plain = dir / "plain.zamtbackup";
    const fs::path sealed = dir / "sealed.zamtbackup";
    std::set<std::string> previous, restored;
    {
        auto source = t::open_store(dir / "source" / "rure.sqlite");
        backup::testing::add_data(source, 2, 300, "b");
        ASSERT_TRUE(backup::create(source, plain, std::nullopt, "test", kKillNow));
        ASSERT_TRUE(backup::create(source, sealed, "secret", "test", kKillNow, backup::testing::kQuickIterations));
        restored = all_entry_ids(source);
        auto store = t::open_store(templ);
        backup::testing::add_data(store, 2, 200, "a");
        ASSERT_TRUE(store.checkpoint_truncate());
        previous = all_entry_ids(store);
    }
    const struct {
        const char* name;
        fs::path file;
        std::optional<std::string_view> password;
    } cases[] = {{"plain", plain, std::nullopt}, {"encrypted", sealed, "secret"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prepare = fresh_copy(templ, path);
        auto body = [&](int fd) {
            auto opened = Store::open(path, nullptr);
            if (!opened) ::_exit(3);
            auto r = backup::restore(opened->store, c.file, c.password, kKillNow);
            if (!r) fail(fd, r.error().text());
            t::report_line(fd, "restored");
        };
        int restored_seen = 0;
        kill_across(prepare, body, 6, [&](const t::KilledRun& run) {
            Store store = reopen_sound(path);
            const auto held = all_entry_ids(store);
            EXPECT_TRUE(held == previous || held == restored) << "neither the previous nor the restored data: "
                                                               << held.size() << " entries";
            if (run.report.find("restored") != std::string::npos) {
                EXPECT_EQ(held, restored);
            }
            if (held == restored) ++restored_seen;
        });
        EXPECT_GE(restored_seen, 1);
    }
}

// The kill at each step of the swap itself, where evenly spread kills seldom land: the write made
// just before the restore is in the previous data, also when a second connection keeps the live
// journals on disk, so that they are copied and removed.
TEST(KilledRestores, AtEachStepOfTheSwapLeaveEitherThePreviousOrTheRestoredData) {
    t::TempDir dir;
    const fs::path templ = dir / "template" / "rure.sqlite";
    const fs::path path = dir / "live" / "rure.sqlite";
    const fs::path file = dir / "plain.zamtbackup";
    std::set<std::string> previous, restored;
    {
        auto source = t::open_store(dir / "source" / "rure.sqlite");
        backup::testing::add_data(source, 1, 20, "b");
        ASSERT_TRUE(backup::create(source, file, std::nullopt, "test", kKillNow));
        restored = all_entry_ids(source);
        auto store = t::open_store(templ);
        backup::testing::add_data(store, 1, 20, "a");
        ASSERT_TRUE(store.checkpoint_truncate());
        previous = all_entry_ids(store);
    }
    for (const bool journals_kept : {false, true}) {
        for (const auto step : {backup::RestoreStep::CreateRecoveryDir, backup::RestoreStep::SafetyCopy,
                                backup::RestoreStep::RemoveJournal, backup::RestoreStep::Swap,
                                backup::RestoreStep::Reopen}) {
            SCOPED_TRACE(fmt::format("step {}{}", static_cast<int>(step), journals_kept ? ", journals kept" : ""));
            fresh_copy(templ, path)();
            const auto run = t::run_to_end([&](int fd) {
                auto opened = Store::open(path, nullptr);
                if (!opened) ::_exit(3);
                std::optional<sql::Connection> reader;
                if (journals_kept) {
                    auto conn = sql::Connection::open(path, kStoreOpenFlags);
                    if (!conn || !conn->execute_batch("SELECT COUNT(*) FROM time_entry")) fail(fd, "reader");
                    reader = std::move(*conn);
                }
                auto late = opened->store.add_entry_for_project("a-project-0", "late", later(60), later(120),
                                                                std::nullopt, std::nullopt, later(180));
                if (!late) fail(fd, late.error().text());
                t::report_line(fd, "L " + late->entry.id);
                const backup::RestoreFault kill = [step](backup::RestoreStep at) -> std::optional<std::error_code> {
                    if (at == step) ::raise(SIGKILL);
                    return std::nullopt;
                };
                auto r = backup::restore_with_faults(opened->store, file, std::nullopt, kKillNow, kill);
                fail(fd, r ? "not killed" : r.error().text());
            });
            // Alone, the store's connection takes its journals along when it closes: none to remove.
            if (step == backup::RestoreStep::RemoveJournal && !journals_kept) {
                EXPECT_NE(run.report.find("! not killed"), std::string::npos) << run.report;
                continue;
            }
            ASSERT_FALSE(run.exited) << run.report;
            const auto lines = report_lines(run.report);
            ASSERT_FALSE(lines.empty() || !lines.back().starts_with("L ")) << run.report;
            std::set<std::string> previous_and_late = previous;
            previous_and_late.insert(lines.back().substr(2));
            Store store = reopen_sound(path);
            // Up to the rename the previous data is in place, from the rename on the restored data.
            EXPECT_EQ(all_entry_ids(store), step == backup::RestoreStep::Reopen ? restored : previous_and_late);
        }
    }
}

TEST(KilledReset, LeavesEveryEntryOrNoneAndASoundSafetyCopy) {
    t::TempDir dir;
    const fs::path templ = dir / "template" / "rure.sqlite";
    const fs::path path = dir / "live" / "rure.sqlite";
    std::set<std::string> previous;
    {
        auto store = t::open_store(templ);
        backup::testing::add_data(store, 2, 2000);
        ASSERT_TRUE(store.checkpoint_truncate());
        previous = all_entry_ids(store);
    }
    const auto prepare = fresh_copy(templ, path);
    auto body = [&](int fd) {
        auto opened = Store::open(path, nullptr);
        if (!opened) ::_exit(3);
        auto r = opened->store.delete_all_entries(kKillNow);
        if (!r) fail(fd, r.error().text());
        t::report_line(fd, "reset");
    };
    kill_across(prepare, body, 8, [&](const t::KilledRun& run) {
        Store store = reopen_sound(path);
        const auto held = all_entry_ids(store);
        EXPECT_TRUE(held == previous || held.empty()) << held.size() << " of " << previous.size() << " entries left";
        if (run.report.find("reset") != std::string::npos) {
            EXPECT_TRUE(held.empty());
        }
        if (!held.empty()) return;
        // The entries are gone only after a whole safety copy of them was taken.
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(path.parent_path() / "recovery", ec)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with(".") || !name.ends_with(".sqlite")) continue;
            EXPECT_EQ(t::sqlite3_cli(e.path(), "PRAGMA integrity_check; SELECT COUNT(*) FROM time_entry;"),
                      "ok\n" + std::to_string(previous.size()) + "\n")
                << name;
        }
    });
}

// ---------------------------------------------------------------- migration

TEST(KilledMigration, AnOlderStoreOpensMigratedWithItsEntriesAndASoundPreMigrationCopy) {
    t::TempDir dir;
    const fs::path templ = dir / "template.sqlite";
    const fs::path path = dir / "data" / "rure.sqlite";
    {
        auto conn = sql::Connection::open(templ, kStoreOpenFlags);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->execute_batch("CREATE TABLE grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY)"));
        const auto& first = migrations::all()[0];
        ASSERT_TRUE(conn->execute_batch(std::string(first.sql)));
        ASSERT_TRUE(conn->execute("INSERT INTO grdb_migrations VALUES (?1)", {sql::Value(first.identifier)}));
        std::string rows = "BEGIN;";
        for (int i = 0; i < 3000; ++i) {
            rows += fmt::format("INSERT INTO time_entry (id, entry_description, start_time, end_time, duration,"
                                " is_running, created_at, updated_at) VALUES ('old-{0}', 'older work {0}',"
                                " '2024-01-01 08:00:00.000', '2024-01-01 09:00:00.000', 60, 0,"
                                " '2024-01-01 08:00:00.000', '2024-01-01 08:00:00.000');",
                                i);
        }
        ASSERT_TRUE(conn->execute_batch(rows + "COMMIT;"));
    }
    const auto prepare = fresh_copy(templ, path);
    auto body = [&](int fd) {
        auto opened = Store::open(path, nullptr);
        if (!opened) ::_exit(3);
        t::report_line(fd, "opened");
    };
    kill_across(prepare, body, 10, [&](const t::KilledRun&) {
        Store store = reopen_sound(path);
        EXPECT_EQ(all_entry_ids(store).size(), 3000u);
        auto held = store.lock();
        auto applied = migrations::applied(*held);
        ASSERT_TRUE(applied);
        EXPECT_FALSE(migrations::has_pending(*applied));
        // Every copy taken before migrating is a sound database holding the older data.
        const fs::path copies = path.parent_path() / "backups";
        for (const auto& e : fs::directory_iterator(copies)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with(".") || !name.ends_with(".sqlite")) continue;
            EXPECT_EQ(t::sqlite3_cli(e.path(), "PRAGMA integrity_check; SELECT COUNT(*) FROM time_entry;"),
                      "ok\n3000\n")
                << name;
        }
    });
}

TEST(KilledMigration, AStoreCreatedHalfWayOnTheFirstStartOpensOnTheNext) {
    t::TempDir dir;
    const fs::path path = dir / "data" / "rure.sqlite";
    auto prepare = [&] { fs::remove_all(path.parent_path()); };
    auto body = [&](int fd) {
        fs::create_directories(path.parent_path());
        auto opened = Store::open(path, nullptr);
        if (!opened) ::_exit(3);
        t::report_line(fd, "opened");
    };
    kill_across(prepare, body, 8, [&](const t::KilledRun&) {
        Store store = reopen_sound(path);
        auto held = store.lock();
        auto applied = migrations::applied(*held);
        ASSERT_TRUE(applied);
        EXPECT_FALSE(migrations::has_pending(*applied));
    });
}

// ---------------------------------------------------------------- a full data folder

TEST(FullDataFolder, FailedWritesAreReportedAndNothingStoredIsLost) {
    t::TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    const fs::path folder = dir / "backups-out";
    fs::create_directories(folder);
    fs::path earlier;
    std::set<std::string> stored;
    {
        auto store = t::open_store(path);
        backup::testing::add_data(store, 2, 50);
        auto written = backup::write_rotated_backup(store, folder, std::nullopt, 3, "test", kKillNow);
        ASSERT_TRUE(written) << written.error().text();
        earlier = *written;
        ASSERT_TRUE(store.checkpoint_truncate());
        stored = all_entry_ids(store);
    }
    const std::string earlier_bytes = t::read_file(earlier);
    const auto run = t::run_killed(
        [&](int fd) {
            auto opened = Store::open(path, nullptr);
            if (!opened) ::_exit(3);
            const Store& store = opened->store;
            // Room for the store as it is and a few pages more.
            t::limit_file_size(static_cast<long>(fs::file_size(path)) + 16 * 1024);
            for (int i = 0; i < 200; ++i) {
                auto r = store.add_entry_for_project("a-project-0", fmt::format("late {}", i), later(i * 3600),
                                                     later(i * 3600 + 600), std::nullopt, std::nullopt,
                                                     later(1000 * 3600));
                if (!r) {
                    t::report_line(fd, "E " + r.error().text());
                    break;
                }
                t::report_line(fd, "A " + r->entry.id);
            }
            // Room for a copy of the store but not for the backup file around it.
            t::limit_file_size(static_cast<long>(fs::file_size(path)));
            auto b = backup::write_rotated_backup(store, folder, std::nullopt, 1, "test", later(86400));
            t::report_line(fd, b ? "B written" : "B " + b.error().text());
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(run.exited) << run.report;
    bool entry_failed = false;
    for (const auto& line : report_lines(run.report)) {
        if (line.starts_with("A ")) stored.insert(line.substr(2));
        if (line.starts_with("E ")) entry_failed = true;
        if (line.starts_with("B ")) {
            EXPECT_NE(line, "B written") << "a backup that could not be written";
        }
    }
    EXPECT_TRUE(entry_failed) << "no write failed on the full disk:\n" << run.report;

    Store store = reopen_sound(path);
    EXPECT_EQ(all_entry_ids(store), stored);
    // The earlier backup is untouched and still the only one.
    EXPECT_TRUE(fs::exists(earlier) && t::read_file(earlier) == earlier_bytes) << "the earlier backup changed";
    std::vector<fs::path> backups;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ".zamtbackup") backups.push_back(e.path());
    }
    EXPECT_EQ(backups, std::vector<fs::path>{earlier});
}

}  // namespace
}  // namespace rure::storage
