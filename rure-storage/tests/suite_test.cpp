// Attaching the suite container: catalog source registration and the writer lock of writes.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace rure::storage
