// The service's lifecycle: activation with a core writer lock held by another process,
// waiting for a core store that cannot be opened yet, and shutdown.
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <vector>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/db.hpp>
#include <rure/rerud/registration.hpp>

#include <rerud/graph/app_registry.hpp>

#include "sync_test_support.hpp"

namespace rure::rerud::testing {
namespace {

namespace graph = ::rerud::graph;

// The app store behind a gate: one read waits until the test opens the gate (or 10 s passed).
// That is the read of all finished entries, which every full reconciliation makes, or the read
// of the projects of a catalog key, which the handling of an engagement's event makes.
enum class GatedRead : std::uint8_t { FinishedEntries, CatalogKeyProjects };

class GatedStoreHost final : public StoreHost {
public:
    GatedStoreHost(const storage::Store& store, std::optional<fs::path> container, GatedRead gated)
        : StoreHost(store, std::move(container)), gated_(gated) {}

    sync::HostResult<std::vector<sync::TimeEntry>> finished_entry_nodes(bool in_halves) const override {
        if (gated_ == GatedRead::FinishedEntries) wait();
        return StoreHost::finished_entry_nodes(in_halves);
    }
    sync::HostResult<std::vector<sync::Project>> projects_for_catalog_key(std::string_view key) const override {
        if (gated_ == GatedRead::CatalogKeyProjects) wait();
        return StoreHost::projects_for_catalog_key(key);
    }
    void open() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Closes the gate again for the next read, which counts as the first to enter.
    void close() {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = false;
        entered_ = false;
    }
    bool entered() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return entered_;
    }
    bool gave_up() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return gave_up_;
    }

private:
    void wait() const {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; })) gave_up_ = true;
    }

    GatedRead gated_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool open_ = false;
    mutable bool entered_ = false;
    mutable bool gave_up_ = false;
};

class ServiceTest : public SyncTest {
protected:
    // The service over a gated app store; the gate opens at the end of the test at the latest.
    std::shared_ptr<GatedStoreHost> gate_store(GatedRead read = GatedRead::FinishedEntries) {
        auto gated = std::make_shared<GatedStoreHost>(*store, container, read);
        host = gated;
        sync = make_sync();
        gates.push_back(gated);
        return gated;
    }
    void TearDown() override {
        for (const auto& gated : gates) gated->open();
        SyncTest::TearDown();
    }
    std::vector<std::shared_ptr<GatedStoreHost>> gates;

    fs::path cursor_file() const { return container / "cursors" / "rerud.lastSeenSeq.rure"; }
    // The graph files whose write-ahead log is left beside them with frames in it.
    std::vector<std::string> graph_logs_left() const {
        std::vector<std::string> left;
        for (const fs::path& file : {core_db(), projection_db()}) {
            const fs::path log = file.string() + "-wal";
            if (fs::exists(log) && fs::file_size(log) > 0) left.push_back(file.filename().string());
        }
        return left;
    }
    bool logged(const ::rerud::base::log::Capture& log, const std::string& text) const {
        for (const auto& line : log.lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

// Another process holds the core writer lock for 12 s while the service activates: the action
// registration gives up after 10 s and activation goes on; events are drained afterwards.
TEST_F(ServiceTest, ActivationGoesOnWhenTheCoreWriterLockIsHeldElsewhere) {
    const std::string lock = (container / "core.oslock").string();
    const std::string pid = run("flock -x -o " + quote(lock) + " sleep 12 >/dev/null 2>&1 & echo $!");
    ASSERT_TRUE(eventually([&] {
        int status = 0;
        run("flock -n " + quote(lock) + " true", &status);
        return status != 0;
    }));
    ::rerud::base::log::Capture log;
    sync->start();
    settle();
    EXPECT_TRUE(logged(log, "Rerud: registering Rure actions failed: lock timeout: core.oslock"));
    EXPECT_EQ(core_sql("SELECT count(*) FROM action_registry"), "0");

    const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/late",
                                   R"({"start":"2025-03-01T08:00:00Z","durationSeconds":60})", "riri");
    EXPECT_TRUE(eventually([&] { return read_file(cursor_file()) == std::to_string(seq); }));
    EXPECT_TRUE(entry("riri-late"));
    ::kill(std::stoi(pid), SIGTERM);
}

TEST_F(ServiceTest, AServiceWaitingForTheCoreStoreActivatesOnTheFirstChangeAfterItOpens) {
    const fs::path core = container / "core.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(core.string() + suffix);
    fs::create_directories(core);  // a folder where the database belongs: it cannot be opened
    ::rerud::base::log::Capture log;
    sync->start();
    settle();
    EXPECT_TRUE(logged(log, "rerud sync: CoreStore unavailable at start, retrying on the next change"));
    ASSERT_TRUE(sync->unavailable_since());
    EXPECT_FALSE(sync->retry());

    fs::remove(core);
    graph::ChangeBus(container).post();
    ASSERT_TRUE(eventually([&] { return sqlite3(core, "SELECT count(*) FROM action_registry") == "6"; }));
    EXPECT_TRUE(eventually([&] { return !sync->unavailable_since(); }));
    EXPECT_TRUE(sync->retry());
}

// A core of an older version whose upgrade another writer holds up past the busy timeout at
// start: the service waits, shown unavailable, while the app store takes the user's entries;
// the first change after the writer is done upgrades the core and the entries reach the graph.
TEST_F(ServiceTest, ACoreUpgradeAnotherWriterHoldsUpAtStartWaitsWhileEntriesAreKept) {
    const fs::path core = container / "core.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(core.string() + suffix);
    {
        const std::vector<graph::db::Migration> older(graph::db::core_migrations().begin(),
                                                      graph::db::core_migrations().begin() + 2);
        ASSERT_TRUE(graph::db::open_writer(core, older));
    }
    auto other = ::rerud::sqlite::Connection::open(core, ::rerud::sqlite::Connection::kReadWrite);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other.value().execute_batch(
        "BEGIN IMMEDIATE; INSERT INTO meta (key, value) VALUES ('other.app', 'kept');"));
    connect_store_listener();
    ::rerud::base::log::Capture log;
    sync->start();
    // Each open of the core waits out the busy timeout while the other writer holds it.
    const auto a_minute = std::chrono::milliseconds(60000);
    ASSERT_TRUE(eventually([&] { return sync->unavailable_since().has_value(); }, a_minute));
    EXPECT_TRUE(logged(log, "rerud sync: CoreStore unavailable at start, retrying on the next change"));
    const Client client = add_client("Acme");
    const Project project = add_project(client, "Website");
    const TimeEntry entry = add_entry(project, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Layout");
    EXPECT_EQ(core_sql("SELECT group_concat(identifier) FROM grdb_migrations"), "core-v1,core-v2");
    ASSERT_TRUE(other.value().execute_batch("COMMIT"));
    other.value().close();

    settle();
    graph::ChangeBus(container).post();
    EXPECT_TRUE(eventually([&] { return core_sql("SELECT count(*) FROM grdb_migrations") == "3"; }, a_minute));
    EXPECT_TRUE(eventually([&] { return !sync->unavailable_since(); }, a_minute));
    settle();
    EXPECT_TRUE(eventually([&] {
        return projection_sql("SELECT count(*) FROM nodes WHERE urn = 'rerud:rure/timeentry/" + entry.id + "'") == "1";
    }));
    EXPECT_EQ(core_sql("SELECT value FROM meta WHERE key = 'other.app'"), "kept");
    EXPECT_EQ(store->list_entries()->size(), 1u);
}

// An event that fails in the drain of a change takes the sync offline, and the first drain of a
// later change that handles it brings it back, with no retry asked for.
TEST_F(ServiceTest, TheSubscriptionDrainReportsAFailedEventAndItsRecovery) {
    sync::SyncOptions options = fast_options();
    options.attempts_before_skip = 1000;
    replace_sync(options);
    sync->start();
    settle();
    ASSERT_FALSE(sync->unavailable_since());
    core_sql("CREATE TRIGGER refuse_edge BEFORE INSERT ON edges WHEN NEW.toUrn = 'rerud:riri/meeting/f1' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/f1",
                                   R"({"start":"2025-03-01T08:00:00Z","durationSeconds":60})", "riri");
    EXPECT_TRUE(eventually([&] { return sync->unavailable_since().has_value(); }));
    EXPECT_NE(read_file(cursor_file()), std::to_string(seq));

    core_sql("DROP TRIGGER refuse_edge;");
    graph::ChangeBus(container).post();
    EXPECT_TRUE(eventually([&] { return !sync->unavailable_since(); }));
    EXPECT_EQ(core_sql("SELECT count(*) FROM edges WHERE type='for' AND toUrn='rerud:riri/meeting/f1'"), "1");
}

// The suite's core store is made anew while the service runs (a sibling app reset it, or it
// was put back from a copy), and again later: the meetings logged in each new file still reach
// the app store, and the edge and event of the booking land in that file. A new log numbers
// its events from 1 again, and by the time the service looks, other apps may have written past
// the number the cursor stood at in the old one: the meeting at its start is not passed over.
TEST_F(ServiceTest, AnActiveServiceFollowsACoreStoreMadeAnewWhileItRuns) {
    sync->start();
    settle();
    for (int i = 0; i < 3; ++i) foreign_event("timeentry.created", "rerud:rure/timeentry/x", "{}", "rure");
    const auto before = foreign_event("meeting.completed", "rerud:riri/meeting/old",
                                      R"({"start":"2025-03-01T08:00:00Z","durationSeconds":60})", "riri");
    ASSERT_TRUE(eventually([&] { return read_file(cursor_file()) == std::to_string(before); }));

    const struct {
        const char* meeting;
        const char* start;
        bool past_the_old_cursor;  // the new log holds more events than the old one behind the meeting
    } cases[] = {{"new", "09:00", false}, {"again", "10:00", true}};
    const fs::path core = container / "core.sqlite";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.meeting);
        const std::string old_log = core_sql("SELECT max(seq) FROM event_log");
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(core.string() + suffix);
        ASSERT_TRUE(graph::CoreStore::open(container));
        // Everything below is told of with one post.
        std::string sql = std::string("INSERT INTO event_log(type,urn,payloadJSON,app,ts) VALUES ('meeting.completed', "
                                      "'rerud:riri/meeting/") +
                          k.meeting + "', '{\"start\":\"2025-03-01T" + k.start +
                          ":00Z\",\"durationSeconds\":60}', 'riri', '2025-03-01 10:00:00.000');\n";
        if (k.past_the_old_cursor) {
            sql += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + old_log +
                   ") INSERT INTO event_log(type,urn,payloadJSON,app,ts) "
                   "SELECT 'note.created', 'rerud:newapp/note/' || i, '{}', 'newapp', '2025-03-01 10:00:00.000' FROM n;\n";
        }
        foreign_app(sql);
        const std::string id = std::string("riri-") + k.meeting;
        EXPECT_TRUE(eventually([&] { return entry(id).has_value(); }));
        EXPECT_TRUE(eventually([&] { return events_of("timeentry.created") == "rerud:rure/timeentry/" + id; }));
        // The new file lists the app's actions again, for the assistant and the other apps to offer.
        EXPECT_TRUE(eventually([&] { return core_sql("SELECT count(*) FROM action_registry WHERE app='rure'") == "6"; }));
    }
}

// The activation that a change of the suite starts, once the core store opens, reads the app
// store: a quit waits for it as for the uplift thread before the app store closes.
TEST_F(ServiceTest, TheQuitWaitsForAnActivationTheFirstChangeStarted) {
    const auto gated = gate_store();
    gated->open();
    const fs::path core = container / "core.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(core.string() + suffix);
    fs::create_directories(core);
    sync->start();
    settle();
    ASSERT_TRUE(sync->unavailable_since());

    gated->close();
    fs::remove(core);
    graph::ChangeBus(container).post();
    ASSERT_TRUE(eventually([&] { return gated->entered(); })) << "the activation never read the app store";
    sync->shutdown();
    EXPECT_FALSE(sync->wait_uplift_idle(std::chrono::milliseconds(300)))
        << "the quit would close the app store while the activation still reads it";
    gated->open();
    EXPECT_TRUE(sync->wait_uplift_idle(std::chrono::seconds(20)));
    EXPECT_FALSE(gated->gave_up());
}

// A quit while the start's first drain still handles the catalog events the start's own uplift
// logged, each read through a reader of the graph and written back through the app store's
// guard (released by the quit first, as the app does). The graph writers close after that
// drain's readers and the start's core store, and the guard opens no view of its own again, so
// that the connection closed last merges each graph file's log into it and removes it.
TEST_F(ServiceTest, AQuitDuringTheFirstDrainLeavesNoGraphLogBehind) {
    const Client client = add_client("Acme");
    const Project project = add_project(client, "Site");
    add_entry(project, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "work");
    const auto gated = gate_store(GatedRead::CatalogKeyProjects);
    sync->start();
    ASSERT_TRUE(eventually([&] { return gated->entered(); })) << "the first drain never handled an engagement";
    ASSERT_EQ(graph_logs_left(), (std::vector<std::string>{"core.sqlite", "rure.projection.sqlite"}));

    store->release_suite_views();
    sync->shutdown();
    gated->open();
    settle();
    EXPECT_EQ(graph_logs_left(), std::vector<std::string>{});
    EXPECT_FALSE(gated->gave_up());
    EXPECT_EQ(sqlite3(container / "rure.projection.sqlite", "SELECT count(*) FROM nodes"), "1");
}

// The action worker, the companion and the windows still write for a moment after suite sync's
// stop at the quit. An entry deleted then still loses its node, through graph writers that
// close again when the removal ends, so that they leave no log behind.
TEST_F(ServiceTest, AnEntryDeletedAfterTheQuitLeavesNoGraphLogBehind) {
    connect_store_listener();
    const Client client = add_client("Acme");
    const Project project = add_project(client, "Site");
    const TimeEntry kept = add_entry(project, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "kept");
    const TimeEntry gone = add_entry(project, at(2025, 3, 3, 11), at(2025, 3, 3, 12), "gone");
    reconcile();
    store->release_suite_views();
    sync->shutdown();
    settle();

    ASSERT_TRUE(store->delete_entry(gone.id, false));
    EXPECT_EQ(graph_logs_left(), std::vector<std::string>{});
    EXPECT_EQ(projection_sql("SELECT urn FROM nodes WHERE urn LIKE 'rerud:rure/timeentry/%'"),
              "rerud:rure/timeentry/" + kept.id);
    EXPECT_EQ(events_of("timeentry.deleted"), "rerud:rure/timeentry/" + gone.id);
}

// A full repair that finds every node as its entry gives it keeps a connection to the
// projection from then on, for the next repair to see whether any node was written since. The
// quit closes it with the graph writers, or the writer closed last would not be the last
// connection to the file.
TEST_F(ServiceTest, AQuitAfterARepairThatFoundNothingToWriteLeavesNoGraphLogBehind) {
    const Client client = add_client("Acme");
    const Project project = add_project(client, "Site");
    add_entry(project, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "work");
    reconcile();
    reconcile();
    ASSERT_TRUE(sync->unchanged_repair());
    ASSERT_EQ(graph_logs_left(), (std::vector<std::string>{"core.sqlite", "rure.projection.sqlite"}));

    store->release_suite_views();
    sync->shutdown();
    settle();
    EXPECT_EQ(graph_logs_left(), std::vector<std::string>{});
}

TEST_F(ServiceTest, ShutdownIsHarmlessTwiceAndAfterItNothingDrains) {
    sync->shutdown();
    sync->shutdown();
    sync->start();
    sync->shutdown();
    settle();  // as the quit sequence waits for the uplift thread
    const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/after",
                                   R"({"start":"2025-03-01T08:00:00Z","durationSeconds":60})", "riri");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_NE(read_file(cursor_file()), std::to_string(seq));
    EXPECT_FALSE(entry("riri-after"));
}

// The reconciliation of a large store takes long: start hands it to the service's thread and
// returns. A sibling app's event and a store edit made meanwhile both arrive afterwards.
TEST_F(ServiceTest, StartReturnsBeforeTheReconciliationAndWhatArrivesMeanwhileIsNotLost) {
    const auto gated = gate_store();
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    TimeEntry e = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 9, 30), "Draft");
    connect_store_listener();

    sync->start();
    EXPECT_FALSE(gated->gave_up()) << "start waited for the reconciliation";
    ASSERT_TRUE(eventually([&] { return gated->entered(); }));
    const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/during",
                                   R"({"start":"2025-03-01T08:00:00Z","durationSeconds":60})", "riri");
    e.entry_description = "Final";
    put_entry(e);
    EXPECT_FALSE(entry("riri-during"));
    gated->open();

    // Its own uplift events follow the sibling app's in the log: the cursor passes it.
    EXPECT_TRUE(eventually([&] {
        const std::string text = read_file(cursor_file());
        return !text.empty() && std::stoll(text) >= seq;
    }));
    EXPECT_TRUE(entry("riri-during"));
    settle();
    EXPECT_EQ(projection_sql("SELECT title FROM nodes WHERE urn='rerud:rure/timeentry/" + e.id + "'"), "Final");
    EXPECT_EQ(core_sql("SELECT count(*) FROM action_registry"), "6");
}

// Quit during the start's reconciliation: shutdown returns at once, the reconciliation stops
// at its next entry, the thread ends and nothing subscribes or drains any more.
TEST_F(ServiceTest, ShutdownDuringTheStartStopsTheReconciliationAndSubscribesNothing) {
    const auto gated = gate_store();
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 9, 30), "Call");

    sync->start();
    ASSERT_TRUE(eventually([&] { return gated->entered(); }));
    sync->shutdown();
    gated->open();
    settle();
    EXPECT_FALSE(gated->gave_up());
    EXPECT_EQ(projection_sql("SELECT count(*) FROM nodes WHERE type='timeentry'"), "0");

    const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/after-quit",
                                   R"({"start":"2025-03-01T08:00:00Z","durationSeconds":60})", "riri");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_NE(read_file(cursor_file()), std::to_string(seq));
    EXPECT_FALSE(entry("riri-after-quit"));
}

// A quit whose wait for the uplift thread ran out lets go of the service while a pass still
// reads the app store: the pass keeps the service, and with it the store's host, until it ends,
// and only then is the service freed.
TEST_F(ServiceTest, AServiceLetGoOfDuringAPassLivesUntilThePassEnds) {
    const auto gated = gate_store();
    const Client acme = add_client("Acme");
    add_entry(add_project(acme, "Website"), at(2025, 3, 3, 9), at(2025, 3, 3, 9, 30), "Call");

    sync->start();
    ASSERT_TRUE(eventually([&] { return gated->entered(); }));
    sync->shutdown();
    const std::weak_ptr<sync::SuiteSync> stopped = sync;
    sync = make_sync();  // the last hold of the stopped service outside its thread goes
    EXPECT_FALSE(stopped.expired()) << "the service was freed under its running pass";
    gated->open();
    EXPECT_TRUE(eventually([&] { return stopped.expired(); })) << "the service outlived its uplift thread";
    EXPECT_FALSE(gated->gave_up());
}

// Quit while the activation drains what the suite logged while the app was closed: the replay
// from the graph that follows the drain runs no more, as the reconciliation before it stops.
TEST_F(ServiceTest, ShutdownDuringTheActivationsFirstDrainLeavesTheReplayUndone) {
    foreign_app("INSERT INTO engagements(id,title,status,createdAt,updatedAt) VALUES "
                "('eng-quit','Made elsewhere','active','2025-01-01 00:00:00.000','2025-01-01 00:00:00.000');");
    foreign_event("meeting.completed", "rerud:riri/meeting/quit",
                  R"({"start":"2025-03-01T08:00:00Z","durationSeconds":60})", "riri");
    // The quit comes while the drain handles the meeting.
    host->after_entry = [this] { sync->shutdown(); };

    sync->start();
    settle();
    EXPECT_FALSE(host->after_entry) << "the drain never read the meeting's entry";
    EXPECT_FALSE(project("eng-quit"));
}

TEST(RegistrationTest, TheAppRegistersItsProgramAndHoldsItsPresence) {
    TempDir dir;
    const fs::path container = dir.path() / "rerud";
    ASSERT_TRUE(register_app(container, "0.19.4"));
    EXPECT_TRUE(graph::AppRegistry::is_running(container, graph::SuiteApp::rure));
    auto registration = graph::AppRegistry::read(container, graph::SuiteApp::rure);
    ASSERT_TRUE(registration);
    EXPECT_EQ(registration->version, "0.19.4");
    EXPECT_EQ(fs::path(registration->executable), fs::canonical("/proc/self/exe"));
    // A second registration of the same process renews it.
    ASSERT_TRUE(register_app(container, "0.19.5"));
    EXPECT_EQ(graph::AppRegistry::read(container, graph::SuiteApp::rure)->version, "0.19.5");
}

}  // namespace
}  // namespace rure::rerud::testing
