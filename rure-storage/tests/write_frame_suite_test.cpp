// The write frame with a suite container attached: the writer lock on catalog.oslock held
// by another process, the suite-wide deletion guard, and bodies that fail or throw.
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <rerud/graph/catalog.hpp>
#include <rerud/graph/core_store.hpp>
#include <rure/storage/app_local_types.hpp>
#include <rure/storage/remote_entries.hpp>
#include <rure/storage/write_ops.hpp>

#include "write_test_support.hpp"

namespace rure::storage {
namespace {

using namespace testing;
using std::chrono::steady_clock;
namespace graph = rerud::graph;

// A second process holding an exclusive flock(1) on a file for some seconds.
class FlockHolder {
public:
    FlockHolder(const fs::path& file, int seconds) {
        ready_ = file.string() + ".held";
        const std::string cmd = "flock -x " + quote(file.string()) + " sh -c " +
                                quote("touch " + quote(ready_) + "; sleep " + std::to_string(seconds));
        pid_ = fork();
        if (pid_ == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The seconds count from the lock taken, however long a loaded machine took to start the holder.
        for (int i = 0; i < 3000 && !fs::exists(ready_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~FlockHolder() {
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    bool holding() const { return fs::exists(ready_); }

private:
    pid_t pid_ = -1;
    std::string ready_;
};

class SuiteWrites : public WriteTest {
protected:
    void SetUp() override {
        WriteTest::SetUp();
        container_ = dir_ / "rerud";
        fs::create_directories(container_);
        auto attached = store_->attach_suite_container(container_);
        ASSERT_TRUE(attached) << attached.error().text();
    }
    ManualEntryInput manual(const std::string& client, const std::string& project) const {
        ManualEntryInput in;
        in.client_id = client;
        in.project_id = project;
        in.description = "work";
        in.start_time = at(2025, 5, 6, 9);
        in.end_time = at(2025, 5, 6, 10);
        return in;
    }
    // After a failed write: no entry, an empty journal, capture off and no transaction open.
    void expect_nothing_left_behind() const {
        EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM rure_changed_rows"), 0);
        EXPECT_EQ(count("SELECT enabled FROM rure_capture"), 0);
        auto held = store().lock();
        EXPECT_TRUE(held->is_autocommit());
    }
    fs::path container_;
};

TEST_F(SuiteWrites, LockHeldLongerThanTheDeadlineFailsAfterTenSecondsAndChangesNothing) {
    if (run("command -v flock").empty()) GTEST_SKIP() << "util-linux flock(1) is not installed";
    put("run", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    FlockHolder holder(container_ / "catalog.oslock", 12);
    ASSERT_TRUE(holder.holding());
    const auto started = steady_clock::now();
    auto r = store().stop_timer("run", kNow, kNow);
    const auto waited = steady_clock::now() - started;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "database error: lock timeout: catalog.oslock");
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
    EXPECT_LT(waited, std::chrono::seconds(12));
    EXPECT_TRUE(entry("run").is_running);
    EXPECT_TRUE(changes_.empty());
}

TEST_F(SuiteWrites, LockReleasedWithinTheDeadlineLetsTheWriteGoAhead) {
    if (run("command -v flock").empty()) GTEST_SKIP() << "util-linux flock(1) is not installed";
    put("run", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    FlockHolder holder(container_ / "catalog.oslock", 1);
    ASSERT_TRUE(holder.holding());
    const auto started = steady_clock::now();
    auto r = store().stop_timer("run", kNow, kNow);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_GE(steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_FALSE(entry("run").is_running);
    EXPECT_EQ(changes_.size(), 1u);
}

TEST_F(SuiteWrites, WithoutContainerNoLockFileIsMadeAndResultsAreTheSame) {
    TempDir other;
    auto opened = Store::open(other / "rure.sqlite", nullptr);
    ASSERT_TRUE(opened);
    exec(opened->store, "INSERT INTO client (id, name) VALUES ('C1', 'Acme');"
                        "INSERT INTO project (id, client_id, name) VALUES ('P1', 'C1', 'Site');");
    auto plain = opened->store.add_manual_entry(manual("C1", "P1"), kNow);
    auto suite = store().add_manual_entry(manual("C1", "P1"), kNow);
    ASSERT_TRUE(plain && suite);
    EXPECT_TRUE(fs::exists(container_ / "catalog.oslock"));
    EXPECT_FALSE(fs::exists(other / "catalog.oslock"));
    EXPECT_EQ(plain->entry.duration, suite->entry.duration);
}

// The phone's bookings and the ignore mark are writes of the suite: each takes the writer lock
// on the container's lock file.
TEST_F(SuiteWrites, PhoneBookingsAndTheIgnoreMarkTakeTheWriterLock) {
    put("loose", "", "", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    RemoteTimeEntry phone;
    phone.uuid = {0xAB, 8, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x0F};
    phone.start = kNow.unix_seconds() - 600;
    phone.end = kNow.unix_seconds() - 60;
    phone.project_id = "P1";
    const struct {
        const char* what;
        std::function<bool()> write;
    } cases[] = {
        {"phone booking", [&] { return remote::book_received_entry(store(), phone, kNow).has_value(); }},
        {"ignore", [&] { return store().set_entry_ignored("loose", true, kNow).has_value(); }},
        {"un-ignore", [&] { return store().set_entry_ignored("loose", false, kNow).has_value(); }},
    };
    for (const auto& c : cases) {
        fs::remove(container_ / "catalog.oslock");
        EXPECT_TRUE(c.write()) << c.what;
        EXPECT_TRUE(fs::exists(container_ / "catalog.oslock")) << c.what;
    }
}

TEST_F(SuiteWrites, AppLocalWritesNeverTouchTheContainer) {
    fs::remove(container_ / "catalog.oslock");
    auto r = run_write<bool>(store(), "save_filter", WriteScope::AppLocal, {}, [](sql::Connection& conn) -> StoreResult<bool> {
        auto n = RERUD_TRY(lift(conn.execute(
            "INSERT INTO saved_filter (id, name, created_at, updated_at) VALUES ('f', 'F', '2025-01-01 00:00:00.000', "
            "'2025-01-01 00:00:00.000')")));
        return n > 0;
    });
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(fs::exists(container_ / "catalog.oslock"));
    EXPECT_TRUE(changes_.empty());  // empty table set: nobody hears of it
}

// The store's own saved-filter writes, with the suite's container attached: neither saving nor
// deleting a filter takes the suite's writer lock (so none makes the lock file), and no listener
// hears of them.
TEST_F(SuiteWrites, SavedFiltersAreSavedAndDeletedWithoutTheWriterLock) {
    fs::remove(container_ / "catalog.oslock");
    SavedFilterInput in;
    in.name = "Open at Acme";
    in.client_id = "C1";
    auto saved = store().save_filter(in, kNow);
    ASSERT_TRUE(saved) << saved.error().text();
    auto deleted = store().delete_saved_filter(saved->id);
    ASSERT_TRUE(deleted) << deleted.error().text();
    EXPECT_TRUE(*deleted);
    EXPECT_FALSE(fs::exists(container_ / "catalog.oslock"));
    EXPECT_TRUE(changes_.empty());
}

TEST_F(SuiteWrites, FailingOrThrowingBodyLeavesNothingBehind) {
    auto failing = run_write<int>(store(), "test", WriteScope::SuiteBound, {StoreTable::TimeEntry},
                                  [](sql::Connection& conn) -> StoreResult<int> {
                                      RERUD_TRY(lift(conn.execute_batch(
                                          "INSERT INTO time_entry (id, client_id, project_id) VALUES ('x', 'C1', 'P1')")));
                                      return rerud::base::unexpected(StoreError::invoiced_locked());
                                  });
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().text(), "Invoiced — read-only");
    auto throwing = run_write<int>(store(), "test", WriteScope::SuiteBound, {StoreTable::TimeEntry},
                                   [](sql::Connection& conn) -> StoreResult<int> {
                                       (void)conn.execute_batch(
                                           "INSERT INTO time_entry (id, client_id, project_id) VALUES ('y', 'C1', 'P1')");
                                       throw std::runtime_error("boom");
                                   });
    ASSERT_FALSE(throwing);
    EXPECT_EQ(throwing.error().text(), "database error: test failed: boom");
    expect_nothing_left_behind();
    EXPECT_TRUE(changes_.empty());
    // The next write starts cleanly.
    ASSERT_TRUE(store().add_manual_entry(manual("C1", "P1"), kNow));
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0].rows.size(), 1u);
}

// A write whose COMMIT is refused (here a foreign key checked only at the commit) fails, keeps
// nothing, tells nobody and leaves the connection free for the next write.
TEST_F(SuiteWrites, ARefusedCommitFailsAndLeavesNothingBehind) {
    auto refused = run_write<int>(store(), "test", WriteScope::SuiteBound, {StoreTable::TimeEntry},
                                  [](sql::Connection& conn) -> StoreResult<int> {
                                      RERUD_TRY(lift(conn.execute_batch(
                                          "PRAGMA defer_foreign_keys = ON;"
                                          "INSERT INTO time_entry (id, client_id, project_id) VALUES ('x', 'C1', 'gone')")));
                                      return 1;
                                  });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), StoreError::Kind::Sqlite);
    expect_nothing_left_behind();
    EXPECT_TRUE(changes_.empty());
    auto next = store().add_manual_entry(manual("C1", "P1"), kNow);
    ASSERT_TRUE(next) << next.error().text();
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0].rows.size(), 1u);
}

TEST_F(SuiteWrites, FrameItselfNeverLetsAnExceptionOutInsideATransaction) {
    // Straight through the frame, without the operation wrapper that names the operation.
    const std::function<StoreResult<int>(sql::Connection&)> body = [](sql::Connection& conn) -> StoreResult<int> {
        (void)conn.execute_batch("INSERT INTO time_entry (id, client_id, project_id) VALUES ('z', 'C1', 'P1')");
        throw std::runtime_error("boom");
    };
    const auto folder = store().suite_container();
    auto outcome = store().write_tx<int>("test", folder, folder, body);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "database error: write transaction failed: boom");
    expect_nothing_left_behind();
    ASSERT_TRUE(store().add_manual_entry(manual("C1", "P1"), kNow));
}

// Makes the organisation and engagement of client c2 / project p2 in the suite core store and
// retires both; nothing refers to them, so the suite marks them deleted.
void delete_suite_wide(const fs::path& container) {
    auto core = graph::CoreStore::open(container);
    ASSERT_TRUE(core) << core.error().to_string();
    graph::Organization org;
    org.id = "c2";
    org.name = "Beta";
    ASSERT_TRUE(core->upsert_organization(org));
    graph::Engagement eng;
    eng.id = "p2";
    eng.title = "App";
    eng.orgId = "c2";
    ASSERT_TRUE(core->upsert_engagement(eng));
    auto e = graph::catalog::retire_engagement(*core, "p2");
    ASSERT_TRUE(e) << e.error().to_string();
    ASSERT_EQ(*e, graph::CatalogEntryState::Deleted);
    auto o = graph::catalog::retire_organization(*core, "c2");
    ASSERT_TRUE(o) << o.error().to_string();
    ASSERT_EQ(*o, graph::CatalogEntryState::Deleted);
}

TEST_F(SuiteWrites, ClientDeletedSuiteWideRefusesANewEntryButOldReferencesStillPass) {
    put("loose", "", "", at(2025, 5, 4, 9), at(2025, 5, 4, 10));
    delete_suite_wide(container_);
    put("old", "p2", "c2", at(2025, 5, 5, 9), at(2025, 5, 5, 10));

    auto refused = store().add_manual_entry(manual("c2", "p2"), kNow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "database error: store unavailable: Der Kunde oder das Projekt wurde suiteweit gelöscht. Bitte die "
              "Ansicht aktualisieren.");
    auto assign = store().assign_entry("loose", "p2", std::nullopt, true, kNow);
    ASSERT_FALSE(assign);
    EXPECT_FALSE(entry("loose").project_id);
    auto timer = store().start_timer("p2", "x", kNow, true, kNow);
    ASSERT_FALSE(timer);
    // A phone entry for that project is refused as well; the phone keeps it.
    RemoteTimeEntry phone;
    phone.uuid = {0xAB, 7, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x0F};
    phone.start = kNow.unix_seconds() - 600;
    phone.end = kNow.unix_seconds() - 60;
    phone.project_id = "p2";
    auto booked = remote::book_received_entry(store(), phone, kNow);
    ASSERT_FALSE(booked);
    EXPECT_EQ(booked.error().text(), refused.error().text());
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM rure_changed_rows"), 0);
    EXPECT_TRUE(changes_.empty());

    // An entry that already pointed there may still be edited.
    TimeEntry old = entry("old");
    old.entry_description = "edited";
    ASSERT_TRUE(store().patch_entry(old, kNow));
    EXPECT_EQ(entry("old").entry_description, "edited");
    // Other clients are unaffected.
    ASSERT_TRUE(store().add_manual_entry(manual("C1", "P1"), kNow));
}

TEST_F(SuiteWrites, RelinkingAProjectToADeletedEngagementIsRefused) {
    put("on-p1", "P1", "C1", at(2025, 5, 5, 9), at(2025, 5, 5, 10));
    delete_suite_wide(container_);
    auto r = store().write_tx<int>("test", container_, container_, [](sql::Connection& conn) -> StoreResult<int> {
        RERUD_TRY(lift(conn.execute_batch("UPDATE project SET kg_engagement_id = 'P2' WHERE id = 'P1'")));
        return 1;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "database error: store unavailable: Der Kunde oder das Projekt wurde suiteweit gelöscht. Bitte die "
              "Ansicht aktualisieren.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM project WHERE kg_engagement_id = 'eng-1'"), 1);
}

TEST_F(SuiteWrites, CoreStoreThatIsNoReadableFileRefusesNewReferences) {
    struct Case {
        const char* what;
        void (*make)(const fs::path& core);
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& core) { fs::create_directory(core); }},
        {"a link to itself", [](const fs::path& core) { fs::create_symlink(core.filename(), core); }},
    };
    put("loose", "", "", at(2025, 5, 4, 9), at(2025, 5, 4, 10));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.what, "P1", "C1", at(2025, 5, 6, 11), std::nullopt, true);
        const fs::path core = container_ / "core.sqlite";
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove_all(core.string() + suffix);
        c.make(core);
        auto refused = store().add_manual_entry(manual("C1", "P1"), kNow);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "database error: store unavailable: Katalog nicht verfügbar.");
        EXPECT_FALSE(store().assign_entry("loose", "P1", std::nullopt, true, kNow));
        EXPECT_FALSE(entry("loose").project_id);
        // A write that adds no reference does not need the core store.
        auto stopped = store().stop_timer(c.what, kNow, kNow);
        EXPECT_TRUE(stopped) << stopped.error().text();
        fs::remove_all(core);
    }
}

TEST_F(SuiteWrites, UnreadableCoreStoreFailsClosed) {
    put("loose", "", "", at(2025, 5, 4, 9), at(2025, 5, 4, 10));
    write_file(container_ / "core.sqlite", std::string(4096, '\x5a'));
    auto r = store().assign_entry("loose", "P1", std::nullopt, true, kNow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Sqlite);
    EXPECT_FALSE(entry("loose").project_id);
    // A write that adds no reference does not need the core store.
    ASSERT_TRUE(store().stop_timer("loose", at(2025, 5, 4, 11), kNow));
}

TEST_F(SuiteWrites, NoCoreStoreAcceptsEveryWrite) {
    TempDir bare;
    auto opened = Store::open(bare / "rure.sqlite", nullptr);
    ASSERT_TRUE(opened);
    exec(opened->store, "INSERT INTO client (id, name) VALUES ('C1', 'Acme');"
                        "INSERT INTO project (id, client_id, name) VALUES ('P1', 'C1', 'Site');");
    const fs::path folder = bare / "rerud";
    fs::create_directories(folder);
    // Without attaching (which registers the store in a core store) the frame is given the folder directly.
    auto r = opened->store.write_tx<int>("test", folder, folder, [](sql::Connection& conn) -> StoreResult<int> {
        RERUD_TRY(lift(conn.execute_batch(
            "INSERT INTO time_entry (id, client_id, project_id) VALUES ('x', 'C1', 'P1')")));
        return 1;
    });
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(fs::exists(folder / "core.sqlite"));
    EXPECT_TRUE(r->changed);
}

}  // namespace
}  // namespace rure::storage
