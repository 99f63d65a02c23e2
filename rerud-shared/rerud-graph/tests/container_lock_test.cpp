// The suite container's location and permissions, lock files and migration markers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <rerud/base/log.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/migration_lock.hpp>

#include "ordinary_user.hpp"
#include "test_support.hpp"

namespace rerud::graph {
namespace {

using namespace rerud::graph::testing;
using ::rerud::support::testing::as_ordinary_user;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(ContainerLocate, EnvironmentRules) {
    TempDir tmp;
    {
        ScopedEnv c("RERUD_CONTAINER_DIR", tmp.path().c_str());
        EXPECT_EQ(RerudContainer::locate().value(), tmp.path());
    }
    {
        ScopedEnv c("RERUD_CONTAINER_DIR", "");
        ScopedEnv x("XDG_DATA_HOME", (tmp.path() / "data").c_str());
        EXPECT_EQ(RerudContainer::locate().value(), tmp.path() / "data" / "rerud");
    }
    {
        ScopedEnv c("RERUD_CONTAINER_DIR", nullptr);
        ScopedEnv x("XDG_DATA_HOME", "relative/data");
        ScopedEnv h("HOME", tmp.path().c_str());
        EXPECT_EQ(RerudContainer::locate().value(), tmp.path() / ".local/share" / "rerud");
        EXPECT_TRUE(RerudContainer::is_default_dir(tmp.path() / ".local/share/rerud/"));
        EXPECT_TRUE(RerudContainer::is_default_dir(tmp.path() / ".local/share/./rerud"));
        EXPECT_FALSE(RerudContainer::is_default_dir(tmp.path() / "other"));
    }
    {
        // The default location stays the default while the variable points elsewhere: a command
        // line for another program must then carry the variable to find this container.
        ScopedEnv c("RERUD_CONTAINER_DIR", (tmp.path() / "elsewhere").c_str());
        ScopedEnv x("XDG_DATA_HOME", nullptr);
        ScopedEnv h("HOME", tmp.path().c_str());
        EXPECT_FALSE(RerudContainer::is_default_dir(tmp.path() / "elsewhere"));
        EXPECT_TRUE(RerudContainer::is_default_dir(tmp.path() / ".local/share/rerud"));
    }
}

TEST(ContainerLocate, RelativeValueIsMadeAbsoluteOnce) {
    TempDir tmp;
    const fs::path before = fs::current_path();
    fs::current_path(tmp.path());
    ScopedEnv c("RERUD_CONTAINER_DIR", "rel-container-once");
    auto first = RerudContainer::locate();
    fs::create_directory(tmp.path() / "elsewhere");
    fs::current_path(tmp.path() / "elsewhere");
    auto second = RerudContainer::locate();
    fs::current_path(before);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first.value().is_absolute());
    EXPECT_EQ(first.value(), tmp.path() / "rel-container-once");
    EXPECT_EQ(second.value(), first.value());
}

TEST(ContainerEnsureDir, CreatesPrivateFoldersAndTightensOnlySuiteEntries) {
    TempDir tmp;
    const fs::path container = tmp.path() / "deep" / "rerud";
    ASSERT_TRUE(RerudContainer::ensure_dir(container));
    EXPECT_EQ(mode_of(container), 0700u);
    EXPECT_EQ(mode_of(tmp.path() / "deep"), 0700u);

    const fs::path other = tmp.path() / "second";
    fs::create_directory(other);
    ::chmod(other.c_str(), 0755);
    write_text(other / "core.sqlite", "");
    ::chmod((other / "core.sqlite").c_str(), 0644);
    write_text(other / "graph.changed", "1\n");
    ::chmod((other / "graph.changed").c_str(), 0664);
    write_text(other / "catalog.oslock", "");
    ::chmod((other / "catalog.oslock").c_str(), 0666);
    write_text(other / "rure.projection.sqlite-wal", "");
    ::chmod((other / "rure.projection.sqlite-wal").c_str(), 0644);
    write_text(other / "core.sqlite.migrating", "1");
    ::chmod((other / "core.sqlite.migrating").c_str(), 0644);
    write_text(other / "already-private", "");
    ::chmod((other / "already-private").c_str(), 0600);
    write_text(other / "notes.txt", "mine");
    ::chmod((other / "notes.txt").c_str(), 0644);
    fs::create_directory(other / "cursors");
    ::chmod((other / "cursors").c_str(), 0755);
    fs::create_directory(other / "backups");
    ::chmod((other / "backups").c_str(), 0755);
    fs::create_directory(other / "agent-sessions");
    ::chmod((other / "agent-sessions").c_str(), 03777);
    write_text(other / "cursors" / "inner", "");
    ::chmod((other / "cursors" / "inner").c_str(), 0644);
    write_text(tmp.path() / "target", "");
    ::chmod((tmp.path() / "target").c_str(), 0644);
    fs::create_symlink(tmp.path() / "target", other / "runtime");

    ASSERT_TRUE(RerudContainer::ensure_dir(other.string() + "/"));
    EXPECT_EQ(mode_of(other), 0700u);
    EXPECT_EQ(mode_of(other / "core.sqlite"), 0600u);
    EXPECT_EQ(mode_of(other / "graph.changed"), 0600u);
    EXPECT_EQ(mode_of(other / "catalog.oslock"), 0600u);
    EXPECT_EQ(mode_of(other / "rure.projection.sqlite-wal"), 0600u);
    EXPECT_EQ(mode_of(other / "core.sqlite.migrating"), 0600u);
    EXPECT_EQ(mode_of(other / "backups"), 0700u);  // copies of the databases
    EXPECT_EQ(mode_of(other / "cursors"), 0700u);
    EXPECT_EQ(mode_of(other / "agent-sessions"), 03700u);  // set-group-id and sticky bits stay
    EXPECT_EQ(mode_of(other / "already-private"), 0600u);
    // Files that are not part of the suite layout, sub-folders' content and link targets stay as they are.
    EXPECT_EQ(mode_of(other / "notes.txt"), 0644u);
    EXPECT_EQ(mode_of(other / "cursors" / "inner"), 0644u);
    EXPECT_EQ(mode_of(tmp.path() / "target"), 0644u);

    // Tightened once per process: a second call, spelled differently, changes nothing.
    ::chmod((other / "core.sqlite").c_str(), 0644);
    ASSERT_TRUE(RerudContainer::ensure_dir(other / "."));
    ASSERT_TRUE(RerudContainer::ensure_dir(other));
    EXPECT_EQ(mode_of(other / "core.sqlite"), 0644u);
}

TEST(ContainerEnsureDir, RegularFileAtThePathFails) {
    TempDir tmp;
    write_text(tmp.path() / "file", "x");
    auto result = RerudContainer::ensure_dir(tmp.path() / "file");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), GraphError::Kind::Io);
    EXPECT_EQ(RerudContainer::projection_path("/c", SuiteApp::zuruz), fs::path("/c/zuruz.projection.sqlite"));
    EXPECT_EQ(RerudContainer::lock_path("/c", "core"), fs::path("/c/core.oslock"));
}

TEST(ContainerFiles, ReplaceFileIsPrivateAndWhole) {
    TempDir tmp;
    ASSERT_TRUE(container_io::replace_file(tmp.path() / "state.json", "{\"a\":1}"));
    EXPECT_EQ(read_text(tmp.path() / "state.json"), "{\"a\":1}");
    EXPECT_EQ(mode_of(tmp.path() / "state.json"), 0600u);
    ASSERT_TRUE(container_io::replace_file(tmp.path() / "state.json", "2"));
    EXPECT_EQ(read_text(tmp.path() / "state.json"), "2");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(LockFile, OneHolderAtATimeAcrossDescriptions) {
    TempDir tmp;
    const fs::path lock = tmp.path() / "sub" / "dir" / "core.oslock";
    auto first = MigrationLock::try_lock_file(lock);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first.value().has_value());
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_EQ(mode_of(lock), 0600u);

    std::atomic<int> acquired{0};
    std::thread other([&] {
        auto second = MigrationLock::try_lock_file(lock);
        if (second && second.value()) acquired = 1;
        else if (second) acquired = 2;
    });
    other.join();
    EXPECT_EQ(acquired.load(), 2);

    first.value()->release();
    // A zero deadline still gets its one try, and a free lock is taken by it.
    EXPECT_TRUE(MigrationLock::writer(lock).acquire(std::chrono::nanoseconds(0)));
    auto third = MigrationLock::try_lock_file(lock);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third.value().has_value());
    EXPECT_TRUE(fs::exists(lock));  // never deleted
}

TEST(LockFile, RemovedLockFileIsReplacedByANewOne) {
    TempDir tmp;
    const fs::path lock = tmp.path() / "catalog.oslock";
    auto first = MigrationLock::try_lock_file(lock);
    ASSERT_TRUE(first && first.value());
    fs::remove(lock);
    auto second = MigrationLock::try_lock_file(lock);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second.value().has_value());
}

TEST(LockFile, HeldByAnotherProcessUntilTheDeadline) {
    TempDir tmp;
    const fs::path lock = tmp.path() / "changebus.oslock";
    FlockHolder holder(lock, 30, tmp.path() / "ready");
    ASSERT_TRUE(holder.ready());
    auto attempt = MigrationLock::try_lock_file(lock);
    ASSERT_TRUE(attempt);
    EXPECT_FALSE(attempt.value().has_value());

    auto start = std::chrono::steady_clock::now();
    auto result = MigrationLock::writer(lock).acquire(milliseconds(300));
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "lock timeout: changebus.oslock");
    EXPECT_GE(waited, milliseconds(300));

    // A zero deadline is exactly one try.
    auto once = MigrationLock::writer(lock).acquire(std::chrono::nanoseconds(0));
    ASSERT_FALSE(once);
    EXPECT_TRUE(once.error().is(GraphError::Kind::LockTimeout));
}

TEST(LockFile, MissingPathAndIoFailures) {
    MigrationLock none;
    auto work_ran = false;
    auto result = none.with_writer(milliseconds(100), [&]() -> VoidResult {
        work_ran = true;
        return {};
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "store unavailable: MigrationLock: no writer lock configured");
    EXPECT_FALSE(work_ran);

    TempDir tmp;
    as_ordinary_user(tmp.path(), [&] {
        const fs::path locked_dir = tmp.path() / "ro";
        fs::create_directory(locked_dir);
        ::chmod(locked_dir.c_str(), 0500);
        auto io = MigrationLock::writer(locked_dir / "core.oslock").acquire(milliseconds(100));
        ASSERT_FALSE(io);
        EXPECT_EQ(io.error().kind(), GraphError::Kind::Io);

        // The folder becomes writable before the deadline: the earlier error is forgotten.
        std::thread fix([&] {
            std::this_thread::sleep_for(milliseconds(100));
            ::chmod(locked_dir.c_str(), 0700);
        });
        auto later = MigrationLock::writer(locked_dir / "core.oslock")
                         .with_writer(milliseconds(3000), []() -> Result<int> { return 7; });
        fix.join();
        ASSERT_TRUE(later);
        EXPECT_EQ(later.value(), 7);
    });
}

// A file where the lock's folder should be fails every try with an I/O error, also for root.
// Once a link swap puts a folder there whose lock file another process holds, the later tries
// only find the lock held; the error seen earlier is still what the deadline reports.
TEST(LockFile, AnIoErrorOutlivesLaterTriesThatFoundTheLockHeld) {
    TempDir tmp;
    write_text(tmp.path() / "plain", "x");
    fs::create_directory(tmp.path() / "folder");
    const fs::path link = tmp.path() / "link";
    fs::create_symlink(tmp.path() / "plain", link);
    const fs::path lock = link / "core.oslock";

    auto io = MigrationLock::writer(lock).acquire(milliseconds(100));
    ASSERT_FALSE(io);
    EXPECT_EQ(io.error().kind(), GraphError::Kind::Io);

    FlockHolder holder(tmp.path() / "folder" / "core.oslock", 30, tmp.path() / "ready");
    ASSERT_TRUE(holder.ready());
    // The swap waits long enough for the first try to have met the file even on a busy machine; a
    // swap later than the deadline leaves only I/O errors, which the check below accepts as well.
    std::thread swap([&] {
        std::this_thread::sleep_for(milliseconds(300));
        fs::create_symlink(tmp.path() / "folder", tmp.path() / "link.new");
        fs::rename(tmp.path() / "link.new", link);
    });
    auto held = MigrationLock::writer(lock).acquire(milliseconds(2000));
    swap.join();
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind(), GraphError::Kind::Io) << held.error().to_string();
    auto now_held = MigrationLock::writer(lock).acquire(std::chrono::nanoseconds(0));
    ASSERT_FALSE(now_held);
    EXPECT_EQ(now_held.error().to_string(), "lock timeout: core.oslock");
}

TEST(MigrationMarker, FreshMarkersDelayStaleOnesDoNot) {
    TempDir tmp;
    const fs::path database = tmp.path() / "core.sqlite";
    const MigrationLock reader = MigrationLock::reader_of(database);
    EXPECT_TRUE(reader.wait_for_marker(milliseconds(100)));  // no marker

    write_text(tmp.path() / "core.sqlite.migrating", "123");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader.wait_for_marker(milliseconds(200)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(200));

    // 31 seconds old: stale.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - 31;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, (tmp.path() / "core.sqlite.migrating").c_str(), times, 0);
    // A marker still counted would hold the wait to its deadline and answer false.
    EXPECT_TRUE(reader.wait_for_marker(std::chrono::seconds(5)));
    // 40 seconds ahead of the clock: a writer's time, not a stale marker; it still holds readers.
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) + 40;
    ::utimensat(AT_FDCWD, (tmp.path() / "core.sqlite.migrating").c_str(), times, 0);
    EXPECT_FALSE(reader.wait_for_marker(milliseconds(100)));

    // A marker removed during the wait ends it.
    write_text(tmp.path() / "core.sqlite.migrating", "123");
    std::thread remover([&] {
        std::this_thread::sleep_for(milliseconds(150));
        fs::remove(tmp.path() / "core.sqlite.migrating");
    });
    EXPECT_TRUE(reader.wait_for_marker(std::chrono::seconds(5)));
    remover.join();
}

}  // namespace
}  // namespace rerud::graph
