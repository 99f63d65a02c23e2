// Attaching the suite container: catalog source registration and the writer lock of writes.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rerud/graph/catalog.hpp>
#include <rure/core/text.hpp>

#include "store_test_support.hpp"

namespace rure::storage {
namespace {

using namespace testing;

TEST(SuiteContainer, AttachRegistersTheStoreAsCatalogSource) {
    TempDir dir;
    const fs::path path = dir / "data/rure.sqlite";
    const fs::path container = dir / "rerud";
    Store store = open_store(path);
    EXPECT_FALSE(store.suite_container());

    auto attached = store.attach_suite_container(container);
    ASSERT_TRUE(attached) << attached.error().text();
    EXPECT_EQ(store.suite_container(), container);
    EXPECT_EQ(sqlite3_cli(container / "core.sqlite", "SELECT value FROM meta WHERE key = 'catalog.source.rure';"),
              fs::canonical(path).string() + "\n");
}

TEST(SuiteContainer, AFailedRegistrationLeavesTheContainerUnattached) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    Store store = open_store(path);
    // A file where the container folder should be: the suite database cannot be opened.
    write_file(dir / "rerud", "not a folder");
    auto attached = store.attach_suite_container(dir / "rerud");
    ASSERT_FALSE(attached);
    EXPECT_EQ(attached.error().kind(), StoreError::Kind::Sqlite);
    EXPECT_EQ(attached.error().text().rfind("database error: ", 0), 0u);
    EXPECT_FALSE(store.suite_container());
}

TEST(SuiteContainer, AnInMemoryStoreAttachesWithoutRegistering) {
    TempDir dir;
    auto store = Store::open_in_memory(nullptr);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->attach_suite_container(dir / "rerud"));
    EXPECT_EQ(store->suite_container(), dir / "rerud");
    EXPECT_FALSE(fs::exists(dir / "rerud/core.sqlite"));
}

// The release of the suite views at the quit waits for the app's reads of the graph under
// way, up to its limit, and refuses reads after it; a copy of the store shares both. A read
// needs a container, and names it.
TEST(SuiteContainer, TheReleaseOfTheSuiteViewsWaitsForReadsUnderWayAndRefusesLaterOnes) {
    struct Case {
        const char* what;
        std::chrono::milliseconds read_ends_after;  // none: the read ends after the release
        bool released_without_reads;
    };
    for (const Case& c : {Case{"a read that ends within the wait", std::chrono::milliseconds(50), true},
                          Case{"a read that outlasts the wait", std::chrono::milliseconds(-1), false}}) {
        SCOPED_TRACE(c.what);
        auto store = Store::open_in_memory(nullptr);
        ASSERT_TRUE(store);
        const Store copy = *store;
        const fs::path container = "/nowhere/rerud";
        EXPECT_FALSE(copy.begin_suite_read(std::nullopt));
        std::optional<Store::SuiteRead> read = copy.begin_suite_read(container);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->container(), container);
        std::thread reader;
        if (c.read_ends_after.count() >= 0) {
            reader = std::thread([&read, after = c.read_ends_after] {
                std::this_thread::sleep_for(after);
                read.reset();
            });
        }
        EXPECT_EQ(store->release_suite_views(std::chrono::seconds(c.released_without_reads ? 10 : 0)),
                  c.released_without_reads);
        if (reader.joinable()) reader.join();
        EXPECT_FALSE(copy.begin_suite_read(container));
        EXPECT_FALSE(store->begin_suite_read(container));
        read.reset();
        EXPECT_TRUE(store->release_suite_views());
    }
}

TEST(SuiteContainer, WritesWithAContainerTakeTheWriterLock) {
    TempDir dir;
    const fs::path container = dir / "rerud";
    Store store = open_store(dir / "rure.sqlite");
    ASSERT_TRUE(store.attach_suite_container(container));
    exec(store, "INSERT INTO time_entry (id) VALUES ('e1');");

    auto reset = store.delete_all_entries(at(2025, 1, 1));
    ASSERT_TRUE(reset) << reset.error().text();
    EXPECT_EQ(reset->deleted, 1);
    EXPECT_TRUE(fs::exists(container / "catalog.oslock"));

    // While another holder keeps the lock, the write waits and then gives up unchanged.
    exec(store, "INSERT INTO time_entry (id) VALUES ('e2');");
    const int fd = ::open((container / "catalog.oslock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    auto blocked = store.write_tx<int>("test", container, container, [](sql::Connection& conn) -> StoreResult<int> {
        RERUD_TRY(lift(conn.execute("DELETE FROM time_entry")));
        return 1;
    });
    ::flock(fd, LOCK_UN);
    ::close(fd);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text(), "database error: lock timeout: catalog.oslock");
    EXPECT_EQ(store.list_entries()->size(), 1u);
}

// The write guard compares only the references to catalog entries deleted suite-wide, read
// through the indexes: they must be exactly the pairs of the full reference scan that name
// those entries, whatever shape the rows have.
TEST(SuiteGuard, ReferencesToGuardedEntriesAreThoseOfTheFullScan) {
    TempDir dir;
    Store store = open_store(dir / "rure.sqlite");
    exec(store,
         "INSERT INTO client (id, name, kg_org_id) VALUES ('C1', 'A', NULL), ('C2', 'B', 'Org-Two'),"
         " ('C3', 'C', 'rerud:core/org/ORG3');"
         "INSERT INTO project (id, client_id, name, kg_engagement_id) VALUES ('P1', 'C1', 'a', NULL),"
         " ('P2', 'c2', 'b', 'Eng-2'), ('P3', 'C3', 'c', NULL), ('P4', NULL, 'd', NULL), ('P5', 'c1', 'e', 'eng-5');"
         "PRAGMA foreign_keys = OFF;"
         "INSERT INTO time_entry (id, client_id, project_id) VALUES ('e1', 'C1', 'P1'), ('e2', NULL, 'p2'),"
         " ('e3', 'C1', 'P2'), ('e4', 'gone', 'P3'), ('e5', 'c2', NULL), ('e6', NULL, NULL), ('e7', 'C3', 'P4'),"
         " ('e8', 'C2', 'gone'), ('e9', NULL, 'P5');"
         "PRAGMA foreign_keys = ON;");
    const std::vector<std::set<std::string>> guarded = {
        {"rerud:core/org/c1"},
        {"rerud:core/org/org-two"},
        {"rerud:core/org/org3"},
        {"rerud:core/engagement/eng-2"},
        {"rerud:core/engagement/p1", "rerud:core/org/c1"},
        {"rerud:core/engagement/eng-5", "rerud:core/engagement/p4"},
        {"rerud:core/org/gone", "rerud:core/engagement/gone", "rerud:core/engagement/p3"},
    };
    auto held = store.lock();
    auto all = rerud::graph::catalog::referenced_entries(held->handle(), rerud::graph::SuiteApp::rure);
    ASSERT_TRUE(all) << all.error().to_string();
    for (const auto& urns : guarded) {
        rerud::graph::catalog::ReferenceSet expected;
        for (const auto& pair : *all) {
            if (urns.count(core::text::ascii_lower(pair.second))) expected.insert(pair);
        }
        auto found = rerud::graph::catalog::references_to(held->handle(), rerud::graph::SuiteApp::rure, urns);
        ASSERT_TRUE(found) << found.error().to_string();
        EXPECT_EQ(*found, expected) << *urns.begin();
        EXPECT_FALSE(expected.empty()) << *urns.begin();
    }
}

}  // namespace
}  // namespace rure::storage
