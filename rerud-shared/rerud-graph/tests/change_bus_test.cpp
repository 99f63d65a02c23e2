// The change bus: posting with and without its lock, and the subscription loop driven by other
// writers of graph.changed. Timing checks use generous bounds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <rerud/base/log.hpp>
#include <rerud/graph/change_bus.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/event_consumer.hpp>

#include "change_bus_support.hpp"
#include "ordinary_user.hpp"
#include "test_support.hpp"
#include "thread_faults.hpp"

namespace rerud::graph {
namespace {

using namespace rerud::graph::testing;
using ::rerud::support::testing::as_ordinary_user;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ChangeBusPost, CountsUpAndRecoversFromGarbage) {
    TempDir tmp;
    const fs::path container = tmp.path() / "fresh" / "rerud";
    ChangeBus bus(container);
    EXPECT_FALSE(fs::exists(container));  // building the bus does no I/O
    EXPECT_FALSE(bus.read_value());
    bus.post();
    EXPECT_EQ(read_text(container / "graph.changed"), "1\n");
    EXPECT_EQ(mode_of(container / "graph.changed"), 0600u);
    bus.post();
    EXPECT_EQ(bus.read_value(), 2u);
    for (const char* garbage : {"abc", "-5", "+", "", "18446744073709551616"}) {
        write_text(container / "graph.changed", garbage);
        EXPECT_FALSE(bus.read_value()) << garbage;
        bus.post();
        EXPECT_EQ(read_text(container / "graph.changed"), "1\n") << garbage;
    }
    write_text(container / "graph.changed", " +41 \n");
    EXPECT_EQ(bus.read_value(), 41u);
    bus.write_value(7);
    EXPECT_EQ(read_text(container / "graph.changed"), "7\n");
    // No temporary files stay behind.
    for (const auto& entry : fs::directory_iterator(container)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// A container folder that takes no new file, so that no temporary file can be made beside the
// bus file, still gets the post: the bus file is written in place.
TEST(ChangeBusPost, AFolderThatTakesNoNewFileGetsThePostInPlace) {
    TempDir tmp;
    ChangeBus bus(tmp.path());
    bus.post();  // makes the bus file and its lock file
    ASSERT_EQ(bus.read_value(), 1u);
    as_ordinary_user(tmp.path(), [&] {
        ::chmod(tmp.path().c_str(), 0500);
        bus.post();
        const auto value = bus.read_value();
        ::chmod(tmp.path().c_str(), 0700);
        EXPECT_EQ(value, 2u);
        EXPECT_EQ(read_text(tmp.path() / "graph.changed"), "2\n");
    });
}

TEST(ChangeBusPost, WithoutTheLockAfterTwoSecondsStepsRandomly) {
    TempDir tmp;
    ChangeBus bus(tmp.path());
    bus.write_value(10);
    FlockHolder holder(tmp.path() / "changebus.oslock", 30, tmp.path() / "ready");
    ASSERT_TRUE(holder.ready());
    auto start = Clock::now();
    bus.post();
    EXPECT_GE(Clock::now() - start, 2s);
    auto value = bus.read_value();
    ASSERT_TRUE(value);
    EXPECT_GE(*value, 11u);
    EXPECT_LE(*value, 266u);
}

TEST(ChangeBusPost, ConcurrentLockedPostsNeverLoseAStep) {
    TempDir tmp;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            ChangeBus bus(tmp.path());
            for (int i = 0; i < 25; ++i) bus.post();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ChangeBus(tmp.path()).read_value(), 100u);
}

TEST(ChangeBusSubscription, OnePostFiresOnceAfterTheQuietPeriod) {
    TempDir tmp;
    ChangeBus bus(tmp.path());
    Calls calls;
    auto sub = bus.subscribe(100ms, 200ms, std::nullopt, [&] { calls.hit(); });
    ASSERT_TRUE(sub.active());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(calls.count(), 0u);
    auto posted = Clock::now();
    bus.post();
    std::this_thread::sleep_for(1500ms);
    auto times = calls.times();
    ASSERT_EQ(times.size(), 1u);
    EXPECT_GE(times[0] - posted, 180ms);
    EXPECT_LE(times[0] - posted, 1000ms);
}

TEST(ChangeBusSubscription, ShellLoopBurstIsCoalescedButNotStarved) {
    TempDir tmp;
    ChangeBus bus(tmp.path());
    Calls calls;
    auto sub = bus.subscribe(100ms, 200ms, std::nullopt, [&] { calls.hit(); });
    // Another process rewrites the file every 100 ms for 3 seconds and notes when it wrote.
    constexpr int kWrites = 30;
    const std::string file = shell_quote((tmp.path() / "graph.changed").string());
    const std::string stamps = shell_quote((tmp.path() / "written").string());
    Child writer({"bash", "-c",
                  "export LC_ALL=C; for i in $(seq " + std::to_string(kWrites) + "); do echo $i > " + file +
                      "; echo $EPOCHREALTIME >> " + stamps + "; sleep 0.1; done"});
    ASSERT_TRUE(writer.started());
    auto start = Clock::now();
    EXPECT_EQ(writer.wait(), 0);
    auto burst = Clock::now() - start;
    std::this_thread::sleep_for(800ms);
    auto count = calls.count();
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(burst).count() / 1000.0;
    // More than only the final call: the max delay of five quiet periods fires during the burst.
    EXPECT_GE(count, 2u);
    // Coalescing needs writes closer together than the quiet period. Thirty writes 100 ms apart
    // take about 3 s; on a machine so loaded that they took twice as long, the gaps between them
    // may have been quiet periods of their own, and every such write rightly fires.
    if (seconds > 6.0) GTEST_SKIP() << "the writer needed " << seconds << " s for 3 s of writes";
    // What the writes allow: a run of writes without a gap near the quiet period fires at most
    // once a second (the max delay) and once at its end. A loaded machine stretches some gaps.
    std::vector<double> written;
    std::istringstream lines(read_text(tmp.path() / "written"));
    for (double at = 0; lines >> at;) written.push_back(at);
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kWrites));
    std::size_t allowed = 1;  // a call at a boundary of the runs
    double run_start = written.front();
    for (std::size_t i = 1; i <= written.size(); ++i) {
        if (i < written.size() && written[i] - written[i - 1] < 0.15) continue;
        allowed += static_cast<std::size_t>(written[i - 1] - run_start) + 1;
        if (i < written.size()) run_start = written[i];
    }
    EXPECT_LE(count, allowed);
    EXPECT_LT(count, static_cast<std::size_t>(kWrites) / 2) << "far fewer calls than writes";
}

TEST(ChangeBusSubscription, DeleteAndRecreateFireIdenticalRewritesDoNot) {
    TempDir tmp;
    ChangeBus bus(tmp.path());
    bus.post();
    Calls calls;
    auto sub = bus.subscribe(50ms, 100ms, std::nullopt, [&] { calls.hit(); });
    const fs::path file = tmp.path() / "graph.changed";
    const std::string content = read_text(file);
    for (int i = 0; i < 3; ++i) {
        // Replaced whole, as every writer of the bus does.
        ASSERT_TRUE(container_io::replace_file(file, content));
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(calls.count(), 0u);
    fs::remove(file);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(calls.count(), 1u);
    ASSERT_TRUE(container_io::replace_file(file, content));
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(calls.count(), 2u);
}

// A poll that finds the file's stat unchanged skips reading it; writes in place that keep the
// size must still be seen: one within the file system's time tick of the last read, and one
// whose writer put the old modification time back.
TEST(ChangeBusSubscription, SameSizeRewritesInPlaceFire) {
    TempDir tmp;
    ChangeBus bus(tmp.path());
    bus.post();
    const fs::path file = tmp.path() / "graph.changed";
    const auto rewrite_in_place = [&](const std::string& text) {
        std::ofstream out(file, std::ios::in | std::ios::out);
        out << text;
    };
    Calls calls;
    auto sub = bus.subscribe(20ms, 40ms, std::nullopt, [&] { calls.hit(); });
    rewrite_in_place("2\n");
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(calls.count(), 1u);

    std::this_thread::sleep_for(2500ms);  // long after the last change: its stat is trusted
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    rewrite_in_place("3\n");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(calls.count(), 2u);
    EXPECT_EQ(read_text(file), "3\n");
}

TEST(ChangeBusSubscription, PeriodicCallsWithoutChanges) {
    TempDir tmp;
    Calls calls;
    auto sub = ChangeBus(tmp.path()).subscribe(20ms, 50ms, 300ms, [&] { calls.hit(); });
    std::this_thread::sleep_for(1400ms);
    auto count = calls.count();
    EXPECT_GE(count, 3u);
    EXPECT_LE(count, 5u);
}

TEST(ChangeBusSubscription, FailingHandlerIsLoggedAndKeepsRunning) {
    TempDir tmp;
    ChangeBus bus(tmp.path());
    rerud::base::log::Capture capture;
    std::atomic<int> calls{0};
    auto sub = bus.subscribe(20ms, 40ms, std::nullopt, [&] {
        ++calls;
        throw std::runtime_error("handler failure");
    });
    bus.post();
    std::this_thread::sleep_for(400ms);
    bus.post();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(calls.load(), 2);
    auto lines = capture.lines();
    auto logged = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("ChangeBus: subscription handler panicked; the subscription keeps running") != std::string::npos;
    });
    EXPECT_EQ(logged, 2);
}

// No thread for the subscription (the system's thread limit), refused to the process's watcher
// or to the subscription's own: the failure is logged, the subscription comes back inactive and
// leaves no thread behind; the program goes on and a later subscription runs.
TEST(ChangeBusSubscription, WithoutAThreadIsInactiveAndLogged) {
    struct Case {
        const char* refused;
        int starts_before;
    };
    for (const Case& c : {Case{"the watcher's thread", 0}, Case{"the subscription's thread", 1}}) {
        SCOPED_TRACE(c.refused);
        TempDir tmp;
        ChangeBus bus(tmp.path());
        const int threads_before = bus_threads();
        rerud::base::log::Capture capture;
        std::atomic<int> calls{0};
        {
            rerud::support::testing::FailingThreads no_threads(c.starts_before);
            auto refused = bus.subscribe(20ms, 40ms, std::nullopt, [&] { ++calls; });
            EXPECT_FALSE(refused.active());
            EXPECT_EQ(no_threads.refused(), 1);
        }
        EXPECT_TRUE(wait_for_bus_threads(threads_before));
        const auto lines = capture.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("ChangeBus: could not start subscription thread") != std::string::npos;
        }));
        auto sub = bus.subscribe(20ms, 40ms, std::nullopt, [&] { ++calls; });
        EXPECT_TRUE(sub.active());
        bus.post();
        const auto until = Clock::now() + 10s;
        while (calls.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(calls.load(), 1);
    }
}

TEST(ChangeBusSubscription, StopsPromptlyAlsoFromItsOwnHandler) {
    TempDir tmp;
    ChangeBus bus(tmp.path());
    {
        Calls calls;
        // The change stays pending far longer than any pause a loaded machine gives this thread
        // between the post and the stop: the stop must end the wait, not the quiet period.
        auto sub = bus.subscribe(10s, 10s, std::nullopt, [&] { calls.hit(); });
        bus.post();
        auto start = Clock::now();
        sub.stop();
        EXPECT_LT(Clock::now() - start, 1s);  // the wait is woken at once
        EXPECT_FALSE(sub.active());
        EXPECT_EQ(calls.count(), 0u);
    }
    std::atomic<int> calls{0};
    std::atomic<bool> stopped{false};
    // The handler reads the holder, which this thread fills once the subscription runs: it waits
    // for the flag set after the assignment, so that the read comes after the write.
    std::atomic<bool> held{false};
    auto holder = std::make_shared<ChangeBusSubscription>();
    *holder = bus.subscribe(20ms, 40ms, 100ms, [&, weak = std::weak_ptr<ChangeBusSubscription>(holder)] {
        while (!held.load()) std::this_thread::yield();
        ++calls;
        if (auto self = weak.lock()) {
            self->stop();
            stopped = true;
        }
    });
    held = true;
    // The first periodic call comes after 100 ms, later on a loaded machine; once it has stopped
    // the subscription, six more periods pass without another call.
    const auto until = Clock::now() + 10s;
    while (!stopped.load() && Clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(stopped.load());
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(calls.load(), 1);
    holder.reset();
}

// ---- event cursor ----

TEST(EventCursor, FileNamesAndLoadingRules) {
    EXPECT_EQ(EventCursor::file_name("rure"), "rerud.lastSeenSeq.rure");
    EXPECT_EQ(EventCursor::file_name("my /x"), "rerud.lastSeenSeq.my__x");
    EXPECT_EQ(EventCursor::file_name("zé"), "rerud.lastSeenSeq.z_");
    EXPECT_EQ(EventCursor::file_name("My-app.v2_b"), "rerud.lastSeenSeq.My-app.v2_b");
    TempDir tmp;
    EventCursor cursor("rure", tmp.path() / "cursors");
    EXPECT_EQ(cursor.path(), tmp.path() / "cursors" / "rerud.lastSeenSeq.rure");
    EXPECT_EQ(cursor.load(), 0);  // missing file
    fs::create_directories(tmp.path() / "cursors");
    struct Case {
        std::string content;
        std::int64_t value;
    };
    const std::vector<Case> cases = {
        {"42\n", 42}, {"+7", 7}, {"-3", -3}, {"\xc2\xa0 12 \t", 12}, {"1 2", 0}, {"0x10", 0}, {"1.5", 0}, {"", 0},
        {"-", 0}, {"9223372036854775807", 9223372036854775807LL}, {"9223372036854775808", 0}, {"\xff", 0},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}, {"-9223372036854775809", 0},
    };
    for (const auto& c : cases) {
        write_text(cursor.path(), c.content);
        EXPECT_EQ(cursor.load(), c.value) << c.content;
    }
}

TEST(EventCursor, StoringReplacesTheWholeFile) {
    TempDir tmp;
    EventCursor cursor("rure", tmp.path() / "new" / "cursors");
    ASSERT_TRUE(cursor.store(1234));
    EXPECT_EQ(read_text(cursor.path()), "1234");
    EXPECT_EQ(mode_of(cursor.path()), 0600u);
    ASSERT_TRUE(cursor.store(-1));
    EXPECT_EQ(read_text(cursor.path()), "-1");
    EXPECT_EQ(cursor.load(), -1);
    EXPECT_EQ(std::distance(fs::directory_iterator(cursor.path().parent_path()), fs::directory_iterator()), 1);

    // A folder at the cursor's path: the rename and the direct write both fail.
    EventCursor blocked("zar", tmp.path() / "blocked");
    fs::create_directories(blocked.path() / "inner");
    auto failed = blocked.store(5);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), GraphError::Kind::Io);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "blocked"), fs::directory_iterator()), 1);

    EventCursor copy = cursor;
    EXPECT_EQ(&copy.drain_lock(), &cursor.drain_lock());
}

}  // namespace
}  // namespace rerud::graph
