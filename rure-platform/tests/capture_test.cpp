// Activity capture: who counts as present, what a sample names, pruning, the audio probe over a
// /proc/asound fixture, the store sink on a real database file read back with the sqlite3 CLI,
// and window titles read from a live X server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <rerud/base/log.hpp>
#include <rure/storage/store.hpp>

#include "rure/platform/capture/audio.hpp"
#include "rure/platform/capture/capture.hpp"
#include "rure/platform/capture/store_sink.hpp"
#include "support/manual_clock.hpp"
#include "support/peers.hpp"

namespace rure::platform::capture {
namespace {

using namespace std::chrono_literals;
using foreground::ForegroundTracker;
using foreground::ObservedApp;

using testing::ManualClock;

class FixedIdle final : public idle::IdleSource {
public:
    std::optional<double> idle_seconds() override {
        std::lock_guard lock(mutex);
        return value;
    }
    idle::IdleCapability capability() const override { return {}; }
    std::mutex mutex;
    std::optional<double> value = 1.0;
};

class FakeProbe final : public ActivityProbe {
public:
    bool audio_capture_active() override { return recording; }
    std::optional<std::string> active_window_title(std::uint32_t exclude_pid) override {
        excluded = exclude_pid;
        return title;
    }
    bool recording = false;
    std::optional<std::string> title = "Chapter 1 – Draft";
    std::uint32_t excluded = 0;
};

class RecordingSink final : public ActivitySampleSink {
public:
    rerud::base::expected<void, std::string> save(const ActivitySample& s) override {
        std::lock_guard lock(mutex);
        saved.push_back(s);
        if (fail) return rerud::base::unexpected(std::string("disk full"));
        return {};
    }
    rerud::base::expected<void, std::string> prune_before(UtcDateTime cutoff) override {
        std::lock_guard lock(mutex);
        prunes.push_back(cutoff);
        return {};
    }
    std::size_t saves() {
        std::lock_guard lock(mutex);
        return saved.size();
    }
    std::mutex mutex;
    std::vector<ActivitySample> saved;
    std::vector<UtcDateTime> prunes;
    bool fail = false;
};

class Capture : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<FixedIdle> idle_ = std::make_shared<FixedIdle>();
    std::shared_ptr<FakeProbe> probe_ = std::make_shared<FakeProbe>();
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    ForegroundTracker tracker_{clock_};
    std::shared_ptr<foreground::ForegroundSource> foreground_ = std::make_shared<ForegroundTracker>(tracker_);
    ActivityCapture capture_{sink_, idle_, foreground_, clock_, ActivityCapture::kThreshold, 4242};

    void SetUp() override { capture_.set_probe(probe_); }
    // The editor in front for a minute.
    void editor_minute() {
        tracker_.observe(ObservedApp{"x11:quill", "Quill"});
        clock_->advance(60);
    }
};

TEST_F(Capture, PresenceFollowsIdleTimeAndTheMicrophone) {
    struct Case {
        const char* name;
        std::optional<double> idle;
        bool recording;
        bool sample;
    } cases[] = {
        {"idle 59.9 s", 59.9, false, true},
        {"idle 60.0 s", 60.0, false, false},
        {"idle 600 s in a call", 600.0, true, true},
        {"idle unknown", std::nullopt, false, false},
        {"idle unknown in a call", std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        const auto before = sink_->saves();
        idle_->value = c.idle;
        probe_->recording = c.recording;
        editor_minute();
        capture_.tick();
        EXPECT_EQ(sink_->saves() - before, c.sample ? 1u : 0u) << c.name;
        // The interval is consumed either way: nothing is left for the next tick.
        EXPECT_EQ(tracker_.take_dominant().seconds, 0.0) << c.name;
    }
}

TEST_F(Capture, SampleNamesTheDominantAppAndTheTitleWhenSwitchedOn) {
    editor_minute();
    tracker_.observe(foreground::OwnApp{});  // the user came to us from the editor
    clock_->advance(30);
    capture_.tick();
    capture_.set_capture_titles(true);
    clock_->advance(60);
    capture_.tick();
    ASSERT_EQ(sink_->saves(), 2u);
    const auto& first = sink_->saved[0];
    EXPECT_EQ(first.app_bundle_id, "x11:quill");
    EXPECT_EQ(first.app_name, "Quill");
    EXPECT_EQ(first.timestamp, *UtcDateTime::from_ymd_hms(2026, 3, 2, 9, 1, 30));
    EXPECT_EQ(first.window_title, std::nullopt);
    EXPECT_EQ(sink_->saved[1].window_title, "Chapter 1 – Draft");
    EXPECT_EQ(probe_->excluded, 4242u);
    // Switched off again: the next sample has no title.
    capture_.set_capture_titles(false);
    clock_->advance(60);
    capture_.tick();
    ASSERT_EQ(sink_->saves(), 3u);
    EXPECT_EQ(sink_->saved[2].window_title, std::nullopt);
}

TEST_F(Capture, UnidentifiedOrNoForegroundGivesASampleWithoutApp) {
    tracker_.observe(foreground::UnidentifiedWindow{});
    clock_->advance(60);
    capture_.tick();
    capture_.tick();  // nothing credited, but the last window was unidentified
    ASSERT_EQ(sink_->saves(), 2u);
    EXPECT_EQ(sink_->saved[0].app_bundle_id, std::nullopt);
    EXPECT_EQ(sink_->saved[1].app_bundle_id, std::nullopt);
    // Unidentified windows had the longer share of the minute, though the editor came last.
    tracker_.observe(ObservedApp{"x11:quill", "Quill"});
    clock_->advance(20);
    capture_.tick();
    tracker_.observe(foreground::UnidentifiedWindow{});
    clock_->advance(40);
    tracker_.observe(ObservedApp{"x11:quill", "Quill"});
    capture_.tick();
    ASSERT_EQ(sink_->saves(), 4u);
    EXPECT_EQ(sink_->saved[3].app_bundle_id, std::nullopt);
    EXPECT_EQ(sink_->saved[3].app_name, std::nullopt);
    // A Wayland session: no tracker backend, samples without application or title.
    ForegroundTracker wayland(clock_);
    ActivityCapture capture(sink_, idle_, std::make_shared<ForegroundTracker>(wayland), clock_);
    capture.tick();
    EXPECT_EQ(sink_->saved.back().app_bundle_id, std::nullopt);
    EXPECT_EQ(sink_->saved.back().window_title, std::nullopt);
}

TEST_F(Capture, NothingCreditedFallsBackToTheCurrentApp) {
    tracker_.observe(ObservedApp{"x11:quill", "Quill"});
    capture_.tick();  // no time passed since the first observation
    ASSERT_EQ(sink_->saves(), 1u);
    EXPECT_EQ(sink_->saved[0].app_bundle_id, "x11:quill");
}

TEST_F(Capture, StartPrunesTicksAndRunsOneWorkerAndAFailedSaveIsLogged) {
    ActivityCapture fast(sink_, idle_, foreground_, clock_, 30ms);
    idle_->value = 0.0;
    capture_.stop();  // not started: nothing happens
    ASSERT_TRUE(fast.start());
    ASSERT_TRUE(fast.start());
    EXPECT_EQ(sink_->prunes.size(), 2u);
    EXPECT_EQ(sink_->prunes[0], *clock_->now().plus(-2'592'000));
    ASSERT_TRUE(testing::wait_until([&] { return sink_->saves() >= 5; }));
    fast.stop();
    const auto after = sink_->saves();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sink_->saves(), after);
    sink_->fail = true;
    rerud::base::log::Capture log;
    fast.tick();
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), "error rure_platform::capture: ActivitySample save failed: disk full");
}

// The switch turned off while the capture is still starting: once both are done nothing runs.
TEST_F(Capture, AStopDuringTheStartLeavesNothingRunning) {
    class HeldSink final : public ActivitySampleSink {
    public:
        rerud::base::expected<void, std::string> save(const ActivitySample&) override {
            std::unique_lock lock(mutex);
            ++saves;
            entered.notify_all();
            released.wait(lock, [&] { return open; });
            return {};
        }
        rerud::base::expected<void, std::string> prune_before(UtcDateTime) override { return {}; }
        std::mutex mutex;
        std::condition_variable entered, released;
        int saves = 0;
        bool open = false;
    };
    auto sink = std::make_shared<HeldSink>();
    ActivityCapture fast(sink, idle_, foreground_, clock_, 30ms);
    idle_->value = 0.0;
    std::thread starting([&] { EXPECT_TRUE(fast.start()); });  // its first tick waits in the sink
    {
        std::unique_lock lock(sink->mutex);
        sink->entered.wait(lock, [&] { return sink->saves == 1; });
    }
    std::thread stopping([&] { fast.stop(); });
    std::this_thread::sleep_for(50ms);  // the stop comes while the start is still in its tick
    {
        std::lock_guard lock(sink->mutex);
        sink->open = true;
    }
    sink->released.notify_all();
    starting.join();
    stopping.join();
    const int after = [&] {
        std::lock_guard lock(sink->mutex);
        return sink->saves;
    }();
    std::this_thread::sleep_for(150ms);
    std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->saves, after);
}

// What was in front while the capture was switched off never reaches a sample: the first
// sample after switching it on again names what is in front then.
TEST_F(Capture, TimeWhileSwitchedOffDoesNotNameTheFirstSampleAfterIt) {
    ASSERT_TRUE(capture_.start());
    capture_.stop();
    tracker_.observe(ObservedApp{"x11:diary", "Diary"});
    clock_->advance(2 * 3600);
    tracker_.observe(ObservedApp{"x11:quill", "Quill"});
    clock_->advance(10);
    ASSERT_TRUE(capture_.start());
    capture_.stop();
    ASSERT_EQ(sink_->saves(), 2u);
    EXPECT_EQ(sink_->saved[1].app_bundle_id, "x11:quill");
    EXPECT_EQ(sink_->saved[1].app_name, "Quill");
}

TEST_F(Capture, PrunesAgainOnceTheLastPruneIsOverADayOld) {
    ASSERT_TRUE(capture_.start());
    capture_.stop();
    ASSERT_EQ(sink_->prunes.size(), 1u);
    EXPECT_EQ(sink_->saves(), 1u);  // the start's own tick, at once
    clock_->advance(23 * 3600);
    capture_.tick();
    EXPECT_EQ(sink_->prunes.size(), 1u);
    clock_->advance(3600 + 1);
    capture_.tick();
    ASSERT_EQ(sink_->prunes.size(), 2u);
    EXPECT_EQ(sink_->prunes[1], *clock_->now().plus(-2'592'000));
}

// A clock set back (say from a year ahead to the true date) does not wait out the distance
// to the next daily prune: the next tick prunes from the new time, and daily from there.
TEST_F(Capture, AClockSetBackPrunesAtTheNextTickAndDailyFromThere) {
    ASSERT_TRUE(capture_.start());
    capture_.stop();
    ASSERT_EQ(sink_->prunes.size(), 1u);
    clock_->advance(-366.0 * 86'400);
    capture_.tick();
    ASSERT_EQ(sink_->prunes.size(), 2u);
    EXPECT_EQ(sink_->prunes[1], *clock_->now().plus(-2'592'000));
    clock_->advance(86'400);
    capture_.tick();
    EXPECT_EQ(sink_->prunes.size(), 2u);
    clock_->advance(1);
    capture_.tick();
    EXPECT_EQ(sink_->prunes.size(), 3u);
    EXPECT_EQ(sink_->saves(), 4u);  // every tick still saves its sample
}

TEST(AudioCaptureProbe, OnlyARunningCaptureStreamCounts) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // path below the root, text
        bool expected;
    } cases[] = {
        {"no tree", {}, false},
        {"a running playback stream", {{"card0/pcm0p/sub0/status", "state: RUNNING\n"}}, false},
        {"a closed capture stream", {{"card0/pcm0c/sub0/status", "closed\n"}}, false},
        {"a prepared capture stream", {{"card0/pcm0c/sub0/status", "state: PREPARED\n"}}, false},
        {"a paused capture stream", {{"card0/pcm0c/sub0/status", "state: PAUSED\n"}}, false},
        {"a running capture stream", {{"card0/pcm0c/sub0/status", "state: RUNNING\nowner_pid   : 7\n"}}, true},
        {"on the second card", {{"card0/pcm0c/sub0/status", "closed\n"}, {"card1/pcm3c/sub1/status", "state: RUNNING\n"}},
         true},
        {"the cards file is no card", {{"cards", " 0 [PCH            ]: HDA-Intel\n"}}, false},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const auto root = dir / "asound";
        for (const auto& [path, text] : c.files) testing::write_file(root / path, text);
        EXPECT_EQ(audio_capture_active(root), c.expected) << c.name;
    }
}

TEST(StoreSampleSink, WritesAndPrunesTheRealDatabase) {
    if (!testing::have_program("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
    testing::TempDir dir;
    const auto path = dir / "rure.sqlite";
    auto opened = storage::Store::open(path, nullptr);
    ASSERT_TRUE(opened) << opened.error().text();
    StoreActivitySampleSink sink(opened->store);
    const auto old = *UtcDateTime::from_ymd_hms(2026, 1, 1, 8, 0, 0);
    const auto now = *UtcDateTime::from_ymd_hms(2026, 3, 2, 9, 0, 0, 123'456'789);
    ActivitySample a;
    a.app_bundle_id = "x11:quill";
    a.app_name = "Quill";
    a.timestamp = old;
    ASSERT_TRUE(sink.save(a));
    ActivitySample b;
    b.timestamp = now;
    b.window_title = "It's \"quoted\"";
    ASSERT_TRUE(sink.save(b));
    std::string out;
    ASSERT_EQ(testing::run_command("sqlite3 -separator '|' -nullvalue NULL " + path.string() +
                                       " 'SELECT app_bundle_id, app_name, timestamp, window_title FROM activity_sample "
                                       "ORDER BY timestamp'",
                                   &out),
              0);
    EXPECT_EQ(out,
              "x11:quill|Quill|2026-01-01 08:00:00.000|NULL\n"
              "NULL|NULL|2026-03-02 09:00:00.123|It's \"quoted\"\n");
    // Everything before the cutoff goes; a sample exactly at it stays.
    ActivitySample c;
    c.timestamp = *old.plus(0, -1'000'000);
    ASSERT_TRUE(sink.save(c));
    ASSERT_TRUE(sink.prune_before(old));
    testing::run_command("sqlite3 " + path.string() + " 'SELECT timestamp FROM activity_sample ORDER BY timestamp'", &out);
    EXPECT_EQ(out, "2026-01-01 08:00:00.000\n2026-03-02 09:00:00.123\n");
    ASSERT_TRUE(sink.prune_before(*now.plus(-30 * 86400)));
    testing::run_command("sqlite3 " + path.string() + " 'SELECT count(*) FROM activity_sample'", &out);
    EXPECT_EQ(out, "1\n");
}

// Another program holding the database's write lock fails that minute's sample with SQLite's
// reason once the wait for the lock is over (no retry piles up behind it), leaves no row of it,
// and the next sample after the lock is released is stored.
TEST(StoreSampleSink, AStoreHeldByAnotherProgramFailsThatSampleAndStoresTheNext) {
    testing::TempDir dir;
    const auto path = dir / "rure.sqlite";
    auto opened = storage::Store::open(path, nullptr);
    ASSERT_TRUE(opened) << opened.error().text();
    StoreActivitySampleSink sink(opened->store);
    const auto held = dir / "held";
    const auto release = dir / "release";
    auto holder = testing::Child::spawn(
        {"python3", "-c",
         "import os, sqlite3, sys, time\n"
         "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
         "c.execute('BEGIN EXCLUSIVE')\n"
         "open(sys.argv[2], 'w').close()\n"
         "while not os.path.exists(sys.argv[3]): time.sleep(0.05)\n"
         "c.execute('ROLLBACK')\n",
         path.string(), held.string(), release.string()});
    if (!holder || !testing::wait_until([&] { return std::filesystem::exists(held); }, std::chrono::seconds(20))) {
        GTEST_SKIP() << "python3 with its sqlite3 module could not hold the database";
    }
    const auto at = *UtcDateTime::from_ymd_hms(2026, 3, 2, 9, 0, 0);
    ActivitySample sample;
    sample.timestamp = at;
    sample.window_title = "Quarterly report";
    const auto refused = sink.save(sample);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "database error: database is locked");

    testing::write_file(release, "");
    ASSERT_TRUE(testing::wait_until([&] { return !holder->running(); }, std::chrono::seconds(20)));
    sample.timestamp = *at.plus(60);
    ASSERT_TRUE(sink.save(sample));
    const auto stored = opened->store.list_activity_between(at, *at.plus(3600));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front().timestamp, sample.timestamp);
}

// Titles from a live X server with a window manager, in an X11 session.
class ActiveWindowTitle : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        x_ = testing::XServer::start_desktop(&why);
        if (!x_) GTEST_SKIP() << why;
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("XDG_SESSION_TYPE");
    }

    testing::SavedEnvironment saved_env_;
    std::optional<testing::XServer> x_;
};

// Compared with xdotool.
TEST_F(ActiveWindowTitle, EqualsWhatXdotoolReadsAndNeverOurOwn) {
    x_->open_window({"--class", "Quill", "--pid", "1", "--title", "  Kapitel 1 – Entwurf  "});
    std::string expected;
    ASSERT_EQ(testing::run_command("xdotool getactivewindow getwindowname", &expected), 0);
    EXPECT_EQ(active_window_title(static_cast<std::uint32_t>(::getpid())), "Kapitel 1 – Entwurf");
    EXPECT_EQ("  " + *active_window_title(0) + "  \n", expected);
    x_->open_window({"--class", "Rure", "--pid", std::to_string(::getpid()), "--title", "Rure"});
    EXPECT_EQ(active_window_title(static_cast<std::uint32_t>(::getpid())), std::nullopt);
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    EXPECT_EQ(active_window_title(0), std::nullopt);  // not an X11 session
}

// An older program names its window only in WM_NAME, whose text is Latin-1.
TEST_F(ActiveWindowTitle, ALatin1WindowNameKeepsItsLetters) {
    ASSERT_FALSE(x_->open_window({"--class", "Xterm", "--pid", "1", "--title", "Café Müller", "--legacy-title"}).empty());
    EXPECT_EQ(active_window_title(0), "Café Müller");
}

// What a program writes as its title is stored as valid text, and a blank one as none.
TEST_F(ActiveWindowTitle, BrokenOrBlankTitlesAreRepairedOrLeftOut) {
    const struct {
        const char* name;
        std::string title;
        std::optional<std::string> read;
    } cases[] = {
        {"Latin-1 bytes in _NET_WM_NAME", "Caf\xe9 \xff 1", "Caf\uFFFD \uFFFD 1"},
        {"a surrogate encoded as UTF-8", "a\xed\xa0\x80" "b", "a\uFFFD\uFFFD\uFFFDb"},
        {"only white space", " \t ", std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(x_->open_window({"--class", "Term", "--pid", "1", "--title", c.title}).empty()) << c.name;
        EXPECT_EQ(active_window_title(0), c.read) << c.name;
    }
}

// A title is read up to 4 KiB; one that goes on ends at the last whole character there.
TEST_F(ActiveWindowTitle, ALongTitleEndsAtAWholeCharacter) {
    std::string euros;
    for (int i = 0; i < 2000; ++i) euros += "€";  // three bytes each: 4096 bytes end inside one
    ASSERT_FALSE(x_->open_window({"--class", "Ledger", "--pid", "1", "--title", euros}).empty());
    const auto title = active_window_title(0);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->size(), 4095u);
    EXPECT_TRUE(*title == euros.substr(0, 4095)) << "ends in " << title->substr(title->size() - 6);
}

}  // namespace
}  // namespace rure::platform::capture
