// The change bus's watcher: every way graph.changed and its folder change is noticed, with the
// kernel's notices and without them, and the folder's other files wake nobody; a write that
// gives no notice is found by the safety check; a folder made while the watch is set is watched
// at once; one watcher serves all subscriptions of the process and ends with the last; a slow
// handler holds up only its own subscription.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>

#include <rerud/base/log.hpp>
#include <rerud/graph/change_bus.hpp>

#include "change_bus_support.hpp"
#include "notice_faults.hpp"
#include "test_support.hpp"

namespace rerud::graph {
namespace {

using namespace rerud::graph::testing;
using rerud::support::testing::BeforeWatch;
using rerud::support::testing::FailingNotices;
using rerud::support::testing::NoticeCall;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using WatchClock = std::chrono::steady_clock;

void post_to(const fs::path& container) { ChangeBus(container).post(); }

void write_in_place_from_another_process(const fs::path& container) {
    Child writer({"sh", "-c", "echo 7 > " + shell_quote((container / "graph.changed").string())});
    ASSERT_TRUE(writer.started());
    EXPECT_EQ(writer.wait(), 0);
}

void remove_the_file(const fs::path& container) { fs::remove(container / "graph.changed"); }

void remove_the_folder(const fs::path& container) { fs::remove_all(container); }

void move_the_folder_away(const fs::path& container) { fs::rename(container, container.string() + ".old"); }

// One change, and the number of handler calls there are after it.
struct WatchStep {
    const char* what;
    void (*change)(const fs::path& container);
    std::size_t calls;
};

struct WatchCase {
    const char* what;
    const char* container;  // below the test's folder
    bool posted_before;     // the folder and the file exist when the subscription starts
    std::vector<WatchStep> steps;
};

// How the watcher learns of writes: the kernel's notices, or reads at the subscription's poll
// interval where the system has no inotify instance or watch left to give.
struct WatchMode {
    const char* what;
    std::optional<NoticeCall> refused;
    int error;
    std::chrono::nanoseconds poll;
};

TEST(ChangeBusWatch, EveryWayTheFileChangesIsNoticed) {
    const std::vector<WatchCase> cases = {
        {"posts replace the file", "rerud", true, {{"post", post_to, 1}, {"post again", post_to, 2}}},
        {"another process writes in place", "rerud", true, {{"echo", write_in_place_from_another_process, 1}}},
        {"the file removed, then posted again", "rerud", true, {{"remove", remove_the_file, 1}, {"post", post_to, 2}}},
        {"the folder removed, then made by a post", "rerud", true,
         {{"remove folder", remove_the_folder, 1}, {"post", post_to, 2}, {"post again", post_to, 3}}},
        {"the folder moved away, then made by a post", "rerud", true,
         {{"move folder", move_the_folder_away, 1}, {"post", post_to, 2}}},
        {"the folder made after the subscription", "rerud", false, {{"post", post_to, 1}, {"post again", post_to, 2}}},
        {"three folders made after the subscription", "a/b/rerud", false, {{"post", post_to, 1}}},
    };
    // With notices the poll interval is never used: only a notice finds the changes before the
    // first safety check.
    const std::vector<WatchMode> modes = {
        {"with notices", std::nullopt, 0, std::chrono::hours(1)},
        {"without an inotify instance", NoticeCall::init, EMFILE, 20ms},
        {"without an inotify watch", NoticeCall::add_watch, ENOSPC, 20ms},
    };
    rerud::base::log::Capture capture;
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.what);
        std::optional<FailingNotices> no_notices;
        if (mode.refused) no_notices.emplace(*mode.refused, mode.error);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            TempDir tmp;
            const fs::path container = tmp.path() / c.container;
            if (c.posted_before) post_to(container);
            Calls calls;
            auto sub = ChangeBus(container).subscribe(mode.poll, 20ms, std::nullopt, [&] { calls.hit(); });
            ASSERT_TRUE(sub.active());
            const auto subscribed = WatchClock::now();
            for (const auto& step : c.steps) {
                SCOPED_TRACE(step.what);
                step.change(container);
                ASSERT_TRUE(calls.wait_for(step.calls)) << calls.count() << " calls";
                EXPECT_EQ(calls.count(), step.calls);
                if (!mode.refused) {
                    EXPECT_LT(WatchClock::now() - subscribed, change_bus_timings::kSafetyCheck);
                }
            }
        }
        if (no_notices) {
            EXPECT_GE(no_notices->refused(), 1);
        }
    }
    const auto lines = capture.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("ChangeBus: no change notices for ") != std::string::npos; }),
              1)
        << "said once per process";
}

// The folder is made just as the watcher, finding it missing, watches the folder above it
// instead: the watcher looks again at once and watches the folder as if it had been there, so
// the first post is noticed long before a safety check would find it.
TEST(ChangeBusWatch, AFolderMadeWhileTheWatchIsSetIsWatchedAtOnce) {
    TempDir tmp;
    const fs::path container = tmp.path() / "rerud";
    std::optional<BeforeWatch> made;
    made.emplace(tmp.path().string(), [&] { fs::create_directories(container); });
    Calls calls;
    auto sub = ChangeBus(container).subscribe(std::chrono::hours(1), 20ms, std::nullopt, [&] { calls.hit(); });
    ASSERT_TRUE(sub.active());
    ASSERT_TRUE(made->ran());
    made.reset();
    post_to(container);
    EXPECT_TRUE(calls.wait_for(1, std::chrono::duration_cast<std::chrono::milliseconds>(change_bus_timings::kSafetyCheck) / 3))
        << calls.count() << " calls";
}

// The other files of the container change all the time (the databases and their journals, the
// lock file every write of the suite opens and closes): the watcher sleeps through them.
TEST(ChangeBusWatch, TheOtherFilesOfTheFolderWakeNoThreadOfTheBus) {
    TempDir tmp;
    const fs::path container = tmp.path() / "rerud";
    post_to(container);
    Calls calls;
    auto sub = ChangeBus(container).subscribe(std::chrono::hours(1), 20ms, std::nullopt, [&] { calls.hit(); });
    ASSERT_TRUE(sub.active());
    post_to(container);
    ASSERT_TRUE(calls.wait_for(1));

    const long before = bus_thread_switches();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(MigrationLock::try_lock_file(container / "core.oslock").value().has_value());
        {
            std::ofstream journal(container / "core.sqlite-wal");
            journal << i;
        }
        fs::remove(container / "core.sqlite-wal");
        // A watcher told of them reads them before the next round: a wake-up each.
        ASSERT_TRUE(wait_for_notices_read());
    }
    EXPECT_LT(bus_thread_switches() - before, 10) << "the bus's threads woke for other files";

    post_to(container);
    ASSERT_TRUE(calls.wait_for(2)) << "a post after them is heard";
    EXPECT_EQ(calls.count(), 2);
}

// A writer that keeps the file open and writes in place closes nothing and renames nothing: the
// kernel reports no write the watcher listens for, and the safety check finds it.
TEST(ChangeBusWatch, AWriterThatKeepsTheFileOpenIsFoundByTheSafetyCheck) {
    // A short safety check, so that the test waits for one without waiting half a minute.
    struct ShortSafetyCheck {
        ShortSafetyCheck() { change_bus_timings::set_safety_check(200ms); }
        ~ShortSafetyCheck() { change_bus_timings::set_safety_check(change_bus_timings::kSafetyCheck); }
    } short_check;
    TempDir tmp;
    ChangeBus bus(tmp.path());
    bus.write_value(5);
    Calls calls;
    auto sub = bus.subscribe(std::chrono::hours(1), 20ms, std::nullopt, [&] { calls.hit(); });
    const int fd = ::open((tmp.path() / "graph.changed").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "6\n", 2, 0), 2);
    const bool seen = calls.wait_for(1, std::chrono::seconds(60));
    ::close(fd);
    ASSERT_TRUE(seen);
    EXPECT_EQ(calls.count(), 1u);
    EXPECT_EQ(bus.read_value(), 6u);
}

TEST(ChangeBusWatch, OneWatcherServesEverySubscriptionAndEndsWithTheLast) {
    TempDir tmp;
    const fs::path suite = tmp.path() / "suite";
    const fs::path other = tmp.path() / "other";
    const int before = bus_threads();
    Calls suite_calls;
    Calls other_calls;
    {
        namespace timings = change_bus_timings;
        std::vector<ChangeBusSubscription> subs;
        for (const auto& t : {timings::kActionWorker, timings::kGraphChangeHandler, timings::kSuiteSync}) {
            subs.push_back(ChangeBus(suite).subscribe(t.poll, t.quiet, t.periodic, [&] { suite_calls.hit(); }));
        }
        // The three subscriptions and one watcher (each names itself as it starts).
        EXPECT_TRUE(wait_for_bus_threads(before + 4));
        subs.push_back(ChangeBus(other).subscribe(20ms, 20ms, std::nullopt, [&] { other_calls.hit(); }));
        EXPECT_TRUE(wait_for_bus_threads(before + 6));

        post_to(suite);
        ASSERT_TRUE(suite_calls.wait_for(3));
        post_to(other);
        ASSERT_TRUE(other_calls.wait_for(1));
        EXPECT_EQ(suite_calls.count(), 3u);

        subs.erase(subs.begin());
        EXPECT_TRUE(wait_for_bus_threads(before + 5));
        post_to(suite);
        ASSERT_TRUE(suite_calls.wait_for(5));
        subs.erase(subs.begin(), subs.begin() + 2);
        // The suite's watcher ended with its last subscription.
        EXPECT_TRUE(wait_for_bus_threads(before + 2));
    }
    EXPECT_TRUE(wait_for_bus_threads(before));
    // A new subscription starts a new watcher.
    auto again = ChangeBus(suite).subscribe(20ms, 20ms, std::nullopt, [&] { suite_calls.hit(); });
    EXPECT_TRUE(wait_for_bus_threads(before + 2));
    post_to(suite);
    EXPECT_TRUE(suite_calls.wait_for(6));
}

TEST(ChangeBusWatch, ASlowHandlerHoldsUpOnlyItsOwnSubscription) {
    TempDir tmp;
    ChangeBus bus(tmp.path());
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    Calls slow_calls;
    Calls quick_calls;
    auto slow = bus.subscribe(20ms, 20ms, std::nullopt, [&] {
        slow_calls.hit();
        std::lock_guard<std::mutex> wait(gate);
    });
    auto quick = bus.subscribe(20ms, 20ms, std::nullopt, [&] { quick_calls.hit(); });
    bus.post();
    ASSERT_TRUE(slow_calls.wait_for(1));
    ASSERT_TRUE(quick_calls.wait_for(1));
    // The slow handler is still running: the other subscription hears of the next change.
    bus.post();
    ASSERT_TRUE(quick_calls.wait_for(2));
    EXPECT_EQ(slow_calls.count(), 1u);
    held.unlock();
    // The change that came during its run reaches the slow subscription once it returned.
    EXPECT_TRUE(slow_calls.wait_for(2));
}

}  // namespace
}  // namespace rerud::graph
