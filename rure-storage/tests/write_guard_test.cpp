// The suite-deletion guard of the write frame. It checks only the rows a write touched (and the
// rows whose references run through them) and keeps the catalog's states between writes, so
// here: its answers are those of comparing every reference of the store before and after the
// write, on a store file and on one in memory; a deletion or restoration another process
// commits reaches the very next write; and a stop reports the same rows in every suite state.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rerud/graph/catalog.hpp>
#include <rerud/graph/core_store.hpp>
#include <rure/storage/write_ops.hpp>

#include "write_test_support.hpp"

namespace rure::storage {
namespace {
namespace write_guard {

using namespace testing;
namespace graph = rerud::graph;

const std::string kRefused =
    "database error: store unavailable: Der Kunde oder das Projekt wurde suiteweit gelöscht. Bitte die Ansicht "
    "aktualisieren.";

// Clients, projects and entries of every case. Client c-gone belongs to an organisation that is
// deleted suite-wide, so project pa already names it; entry "old" already points at a deleted
// project and client; entry "dangling" names a client the store does not have.
constexpr const char* kRows =
    "INSERT INTO client (id, name, kg_org_id) VALUES ('C1', 'Acme', NULL), ('c2', 'Beta', NULL),"
    " ('c-gone', 'Gone', 'org-gone'), ('c-old', 'Old', NULL);"
    "INSERT INTO project (id, client_id, name, kg_engagement_id) VALUES ('P1', 'C1', 'Site', 'eng-1'),"
    " ('p-nb', 'C1', 'Support', NULL), ('p2', 'c2', 'App', NULL), ('p3', 'c2', 'Web', NULL),"
    " ('pa', 'c-gone', 'Shared', 'shared'), ('p-old', 'c-old', 'Old', NULL);"
    "INSERT INTO time_entry (id, client_id, project_id) VALUES ('mine', 'C1', 'P1'), ('old', 'c2', 'p2'),"
    " ('loose', NULL, NULL);"
    "PRAGMA foreign_keys = OFF;"
    "INSERT INTO time_entry (id, client_id) VALUES ('dangling', 'c9');"
    "PRAGMA foreign_keys = ON;";

// The catalog states of every case: client c2 with its project p2, organisation org-gone and
// engagement eng-gone deleted suite-wide, and engagement eng-up, whose state names its id in
// capitals; client c-old archived.
constexpr const char* kStates =
    "('catalog.state.rerud:core/org/c2', 'deleted'), ('catalog.state.rerud:core/engagement/p2', 'deleted'),"
    " ('catalog.state.rerud:core/org/org-gone', 'deleted'), ('catalog.state.rerud:core/engagement/eng-gone', 'deleted'),"
    " ('catalog.state.rerud:core/engagement/ENG-UP', 'deleted'), ('catalog.state.rerud:core/org/c-old', 'archived')";

// Writes catalog states into the suite's core store from another process, as a retirement or
// restoration there leaves them.
void write_states(const fs::path& container, const std::string& sql) {
    int status = 0;
    const std::string out = sqlite3_cli(container / "core.sqlite", sql, &status);
    ASSERT_EQ(status, 0) << out;
}
void mark(const fs::path& container, const std::string& values) {
    write_states(container, "INSERT OR REPLACE INTO meta (key, value) VALUES " + values + ";");
}

// A write through the frame with the container as lock and guard folder: empty when it went
// through, else its error text.
std::string guarded_write(const Store& store, const fs::path& container, const std::string& sql) {
    auto r = store.write_tx<int>("test", container, container, [&](sql::Connection& conn) -> StoreResult<int> {
        RERUD_TRY(lift(conn.execute_batch(sql)));
        return 1;
    });
    return r ? std::string() : r.error().text();
}

// The guard's rule worked out in full, on a connection of its own: every reference pair of the
// store before and after the write, and the pairs the write added checked against the catalog.
// The write is rolled back.
std::string full_comparison(const fs::path& file, const fs::path& container, const std::string& sql) {
    auto conn = sql::Connection::open(file, sql::Connection::kReadWrite);
    EXPECT_TRUE(conn);
    if (!conn) return "no connection";
    EXPECT_TRUE(conn->execute_batch("PRAGMA foreign_keys = ON; BEGIN IMMEDIATE"));
    auto before = graph::catalog::referenced_entries(conn->handle(), graph::SuiteApp::rure);
    EXPECT_TRUE(before);
    EXPECT_TRUE(conn->execute_batch(sql));
    auto checked = graph::catalog::ensure_not_deleted(container, *before, conn->handle(), graph::SuiteApp::rure);
    EXPECT_TRUE(conn->execute_batch("ROLLBACK"));
    return checked ? std::string() : "database error: " + checked.error().to_string();
}

struct GuardCase {
    const char* what;
    const char* write;
    bool refused;
};

const GuardCase kGuardCases[] = {
    {"a new entry on a deleted project", "INSERT INTO time_entry (id, client_id, project_id) VALUES ('n', 'c2', 'p2')",
     true},
    {"a new entry on another project of a deleted client",
     "INSERT INTO time_entry (id, client_id, project_id) VALUES ('n', 'c2', 'p3')", true},
    {"a new entry for a deleted client without project", "INSERT INTO time_entry (id, client_id) VALUES ('n', 'C2')",
     true},
    {"editing an entry that already pointed at a deleted project",
     "UPDATE time_entry SET entry_description = 'edited', is_running = 1 WHERE id = 'old'", false},
    {"moving an entry onto a deleted project", "UPDATE time_entry SET client_id = 'c2', project_id = 'p2' WHERE id = 'loose'",
     true},
    {"moving an entry of a deleted project to a live one",
     "UPDATE time_entry SET client_id = 'C1', project_id = 'P1' WHERE id = 'old'", false},
    {"re-pointing a project at a deleted engagement", "UPDATE project SET kg_engagement_id = 'ENG-GONE' WHERE id = 'P1'",
     true},
    {"giving a client a deleted organisation", "UPDATE client SET kg_org_id = 'org-gone' WHERE id = 'C1'", true},
    {"giving a client that only a project names a deleted organisation",
     "UPDATE client SET kg_org_id = 'org-gone' WHERE id = 'c-old'", true},
    {"re-pointing a project at an engagement whose state names it in capitals",
     "UPDATE project SET kg_engagement_id = 'eng-up' WHERE id = 'P1'", true},
    {"moving a project under a deleted client", "UPDATE project SET client_id = 'c2' WHERE id = 'p-nb'", true},
    {"a project joining an engagement whose projects already name the deleted organisation",
     "UPDATE project SET client_id = 'c-gone', kg_engagement_id = 'shared' WHERE id = 'p-nb'", false},
    {"a new client that a dangling entry names, of a deleted organisation",
     "INSERT INTO client (id, name, kg_org_id) VALUES ('c9', 'Nine', 'org-gone')", true},
    {"a new project under a deleted client", "INSERT INTO project (id, client_id, name) VALUES ('p9', 'c2', 'New')", true},
    {"an entry added and removed in one write",
     "INSERT INTO time_entry (id, client_id, project_id) VALUES ('n', 'c2', 'p2'); DELETE FROM time_entry WHERE id = 'n'",
     false},
    {"deleting the entries and the project that name deleted entries",
     "DELETE FROM time_entry WHERE project_id = 'p2'; DELETE FROM project WHERE id = 'p2'", false},
    {"a new entry for an archived client", "INSERT INTO time_entry (id, client_id, project_id) VALUES ('n', 'c-old', 'p-old')",
     false},
    {"an unrelated new entry and project",
     "INSERT INTO project (id, client_id, name) VALUES ('p9', 'C1', 'New');"
     "INSERT INTO time_entry (id, client_id, project_id) VALUES ('n', 'C1', 'p9')",
     false},
    {"rows outside the catalog",
     "INSERT INTO saved_filter (id, name, created_at, updated_at) VALUES ('f', 'F', '2025-01-01 00:00:00.000',"
     " '2025-01-01 00:00:00.000')",
     false},
};

TEST(WriteGuard, AnswersAsTheFullComparisonOfEveryReference) {
    for (const GuardCase& c : kGuardCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path file = dir / "rure.sqlite";
        const fs::path container = dir / "rerud";
        Store store = open_store(file);
        exec(store, kRows);
        ASSERT_TRUE(store.attach_suite_container(container));
        mark(container, kStates);
        const std::string expected = c.refused ? kRefused : std::string();

        EXPECT_EQ(full_comparison(file, container, c.write), expected);
        // A store in memory has no file to read its rows before the write from; its guard takes
        // the references to the deleted entries first.
        auto memory = Store::open_in_memory(nullptr);
        ASSERT_TRUE(memory);
        exec(*memory, kRows);
        ASSERT_TRUE(memory->attach_suite_container(container));
        EXPECT_EQ(guarded_write(*memory, container, c.write), expected) << "in memory";
        // The store file, its guard warmed by a first write that touches nothing of the catalog.
        EXPECT_EQ(guarded_write(store, container, "DELETE FROM saved_filter"), "");
        EXPECT_EQ(guarded_write(store, container, c.write), expected);
        if (c.refused) {
            EXPECT_EQ(sqlite3_cli(file, "SELECT COUNT(*) FROM time_entry; SELECT COUNT(*) FROM project;"), "4\n6\n");
        }
    }
}

class WriteGuardAcrossProcesses : public WriteTest {
protected:
    void SetUp() override {
        WriteTest::SetUp();
        container_ = dir_ / "rerud";
        ASSERT_TRUE(store_->attach_suite_container(container_));
    }
    std::string new_entry_on_p2() const {
        return guarded_write(store(), container_,
                             "INSERT INTO time_entry (id, client_id, project_id) VALUES (lower(hex(randomblob(8))), 'c2', 'p2')");
    }
    fs::path container_;
};

TEST_F(WriteGuardAcrossProcesses, ADeletionOrRestorationCommittedElsewhereReachesTheNextWrite) {
    const std::string p2 = "'catalog.state.rerud:core/engagement/p2'";
    // Nothing deleted, then something unrelated deleted: the guard's view is filled each time.
    ASSERT_EQ(new_entry_on_p2(), "");
    mark(container_, "('catalog.state.rerud:core/engagement/elsewhere', 'deleted')");
    ASSERT_EQ(new_entry_on_p2(), "");

    mark(container_, "(" + p2 + ", 'deleted')");
    EXPECT_EQ(new_entry_on_p2(), kRefused);
    EXPECT_EQ(new_entry_on_p2(), kRefused);

    write_states(container_, "DELETE FROM meta WHERE key = " + p2 + ";");
    EXPECT_EQ(new_entry_on_p2(), "");

    // A core store put in place of the one read (another file under the same name) is read anew.
    const fs::path core = container_ / "core.sqlite";
    const fs::path copy = container_ / "core-copy.sqlite";
    write_states(container_, "VACUUM INTO " + quote(copy.string()) + ";");
    ASSERT_EQ(sqlite3_cli(copy, "INSERT OR REPLACE INTO meta (key, value) VALUES (" + p2 + ", 'deleted');"), "");
    fs::rename(copy, core);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(core.string() + suffix);
    EXPECT_EQ(new_entry_on_p2(), kRefused);

    // Without a core store every write passes.
    fs::remove(core);
    EXPECT_EQ(new_entry_on_p2(), "");
}

// The guard's connection to core.sqlite stays open from one write to the next, for as long as
// the program runs; between writes it holds no read transaction, so the suite's own checkpoint
// empties the core store's log, where a snapshot kept on would let that log grow with every
// write of every suite app.
TEST_F(WriteGuardAcrossProcesses, TheKeptCatalogViewHoldsNoSnapshotBetweenWrites) {
    const fs::path core = container_ / "core.sqlite";
    const std::string p2 = "'catalog.state.rerud:core/engagement/p2'";
    auto log_is_emptied = [&] {
        EXPECT_EQ(sqlite3_cli(core, "PRAGMA wal_checkpoint(TRUNCATE);"), "0|0|0\n");
        EXPECT_EQ(fs::file_size(core.string() + "-wal"), 0u);
    };
    ASSERT_EQ(new_entry_on_p2(), "");
    mark(container_, "('catalog.state.rerud:core/engagement/elsewhere', 'deleted')");
    ASSERT_EQ(new_entry_on_p2(), "");
    {
        SCOPED_TRACE("after a write the guard let through");
        mark(container_, "('catalog.state.rerud:core/engagement/other', 'deleted')");
        ASSERT_EQ(new_entry_on_p2(), "");
        log_is_emptied();
    }
    {
        SCOPED_TRACE("after a write the guard refused");
        mark(container_, "(" + p2 + ", 'deleted')");
        ASSERT_EQ(new_entry_on_p2(), kRefused);
        log_is_emptied();
    }
}

// The graph writer that closes last merges core.sqlite's log into the file and removes it,
// but only when no other connection of the process still holds the file: so the guard's kept
// view, which cannot merge the log itself, goes before the writer closes at the quit. The
// guarded writes after it (a suite sync pass that runs on) keep no view of their own, and
// still see the catalog. The cases run in this order: a release holds from then on.
TEST_F(WriteGuardAcrossProcesses, ReleasingTheKeptCatalogViewLetsTheLastGraphWriterRemoveTheLog) {
    const fs::path core = container_ / "core.sqlite";
    const fs::path log = core.string() + "-wal";
    const std::string p2 = "'catalog.state.rerud:core/engagement/p2'";
    struct Case {
        const char* what;
        bool release;
        bool write_after_release;
        bool log_left;
    };
    for (const Case& c : {Case{"the view kept", false, false, true}, Case{"the view released", true, false, false},
                          Case{"a guarded write after the release", true, true, false}}) {
        SCOPED_TRACE(c.what);
        mark(container_, "('catalog.state.rerud:core/engagement/elsewhere', 'deleted')");
        ASSERT_EQ(new_entry_on_p2(), "");
        {
            auto writer = graph::CoreStore::open(container_);
            ASSERT_TRUE(writer) << writer.error().to_string();
            auto written = writer->write_transaction(graph::kGraphWriteDeadline, [](rerud::sqlite::Connection& conn) -> graph::VoidResult {
                RERUD_TRY(conn.execute("INSERT OR REPLACE INTO meta(key, value) VALUES ('test.key', 'x')"));
                return {};
            });
            ASSERT_TRUE(written) << written.error().to_string();
            ASSERT_TRUE(fs::exists(log));
            ASSERT_GT(fs::file_size(log), 0u);
            if (c.release) store().release_suite_views();
            if (c.write_after_release) {
                ASSERT_EQ(new_entry_on_p2(), "");
            }
        }
        EXPECT_EQ(fs::exists(log) && fs::file_size(log) > 0, c.log_left);
        EXPECT_EQ(sqlite3_cli(core, "SELECT value FROM meta WHERE key = 'test.key';"), "x\n");

        mark(container_, "(" + p2 + ", 'deleted')");
        EXPECT_EQ(new_entry_on_p2(), kRefused);
        write_states(container_, "DELETE FROM meta WHERE key = " + p2 + ";");
        EXPECT_EQ(new_entry_on_p2(), "");
    }
}

TEST(WriteGuardStop, ReportsTheSameRowsInEverySuiteState) {
    struct State {
        const char* what;
        bool container;
        const char* states;  // catalog states written before the stop
        bool unreadable_core = false;
    };
    const State states[] = {
        {"no suite container", false, nullptr},
        {"a container, nothing deleted", true, nullptr},
        {"an unrelated engagement deleted", true, "('catalog.state.rerud:core/engagement/elsewhere', 'deleted')"},
        {"the entry's own project deleted", true, "('catalog.state.rerud:core/engagement/p2', 'deleted')"},
        {"a core store that cannot be read", true, nullptr, true},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.what);
        TempDir dir;
        Store store = open_store(dir / "rure.sqlite");
        exec(store, kRows);
        exec(store, "UPDATE time_entry SET start_time = '2025-05-06 09:00:00.000', is_running = 1 WHERE id = 'old'");
        const fs::path container = dir / "rerud";
        if (s.container) {
            ASSERT_TRUE(store.attach_suite_container(container));
        }
        if (s.states) mark(container, s.states);
        if (s.unreadable_core) {
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(container.string() + "/core.sqlite" + suffix);
            fs::create_directory(container / "core.sqlite");
        }
        std::vector<StoreChange> changes;
        store.subscribe(make_listener([&](const StoreChange& c) { changes.push_back(c); }));

        auto stopped = store.stop_timer("old", kNow, kNow);
        ASSERT_TRUE(stopped) << stopped.error().text();
        EXPECT_FALSE(stopped->entry.is_running);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].rows, (std::vector<ChangedRow>{{StoreTable::TimeEntry, "old", false}}));
        EXPECT_EQ(changes[0].tables, TableSet{StoreTable::TimeEntry});
    }
}

}  // namespace write_guard
}  // namespace
}  // namespace rure::storage
