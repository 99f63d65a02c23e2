#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <rerud/base/log.hpp>
#include <rerud/graph/app_registry.hpp>
#include <rerud/graph/change_bus.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rerud/sqlite/sqlite.hpp>
#include <rure/rerud/sync/service.hpp>
#include <rure/app/commands/suite_bodies.hpp>
#include <rure/app/orchestrator/meeting_link.hpp>
#include <rure/app/runtime/clock.hpp>
#include <rure/app/services/data.hpp>
#include <rure/core/calc/calendar.hpp>

#include "rure/app/orchestrator/settings.hpp"
#include "rure/app/orchestrator/start.hpp"
#include "rure/app/orchestrator/state_hosts.hpp"
#include "rure/app/orchestrator/suite_sync.hpp"
#include "rure/app/orchestrator/window.hpp"
#include "rure/app/orchestrator/workers.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using rerud::support::testing::TempDir;
using rure::app::orchestrator::StartHooks;
using rure::app::orchestrator::StatePtr;
using rure::core::time::UtcDateTime;

// A service that only records its stop.
struct RecordedService final : rure::app::state::RunningService {
    bool stopped = false;
    void stop() override { stopped = true; }
    std::string describe() const override { return "recorded"; }
};

bool orchestrator_logged(const rerud::base::log::Capture& log, const std::string& text) {
    for (const auto& line : log.lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

class StartTest : public ::testing::Test {
protected:
    StatePtr load(bool demo = false) { return load_at(dir_.path(), demo); }
    // A state over the folders of `root` (a case's own, where a test runs several).
    static StatePtr load_at(const fs::path& root, bool demo = false) {
        rure::app::state::LoadOptions options;
        options.demo = demo;
        options.services.secret_store_env = "memory";
        options.texts = [](std::string_view, std::string_view key) {
            return key == "internal.client.name" ? std::string("Intern") : std::string("Allgemein");
        };
        auto state = rure::app::state::AppState::load({root / "data", root / "config"}, options);
        return state ? *state : nullptr;
    }
    rure::app::orchestrator::LocateContainer container_at(fs::path folder) {
        return [folder] { return rerud::graph::Result<fs::path>(folder); };
    }
    // Starts suite sync over a store with one finished entry and waits until the start's passes
    // wrote it to the graph, whose core.sqlite then has a write-ahead log.
    void start_over_a_written_graph(const StatePtr& state, const fs::path& container,
                                    std::optional<rerud::graph::change_bus_timings::Timings> watch,
                                    std::shared_ptr<rure::app::orchestrator::suite::SuiteSyncService>& out) {
        namespace graph = rerud::graph;
        fs::create_directories(container);
        ASSERT_TRUE(graph::CoreStore::open(container));
        ASSERT_TRUE(state->services().store.attach_suite_container(container));
        {
            auto held = state->store().lock();
            ASSERT_TRUE(held->execute_batch(
                "INSERT INTO client (id, name) VALUES ('c1', 'Acme');"
                "INSERT INTO project (id, client_id, name) VALUES ('p1', 'c1', 'Site');"
                "INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, duration, billable) VALUES "
                "('e1', 'c1', 'p1', '2026-03-02 09:00:00.000', '2026-03-02 09:07:00.000', 7, 1);"));
        }
        rure::app::orchestrator::suite::SuiteSyncOptions options;
        options.sync.uplift_delay = std::chrono::milliseconds(20);
        if (watch) options.watch = *watch;
        auto service = rure::app::orchestrator::suite::start_suite_sync(state, container, options);
        ASSERT_TRUE(service) << service.error();
        out = std::dynamic_pointer_cast<rure::app::orchestrator::suite::SuiteSyncService>(*service);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->sync()->wait_uplift_idle(std::chrono::seconds(20)));
        // The catalog links the start wrote back went through the guard, which now keeps its view.
        {
            auto held = state->store().lock();
            auto linked = held->query_text("SELECT kg_org_id FROM client WHERE id = 'c1'");
            ASSERT_TRUE(linked && *linked);
        }
        const fs::path core = graph::RerudContainer::core_path(container);
        ASSERT_TRUE(fs::exists(core.string() + "-wal"));
        ASSERT_GT(fs::file_size(core.string() + "-wal"), 0u);
    }
    // The graph files of suite sync (core.sqlite and the app's projection) whose write-ahead log
    // is still there with something in it.
    static std::vector<std::string> graph_logs_left(const fs::path& container) {
        namespace graph = rerud::graph;
        std::vector<std::string> left;
        for (const fs::path& file :
             {graph::RerudContainer::core_path(container),
              graph::RerudContainer::projection_path(container, graph::SuiteApp::rure)}) {
            const fs::path log = file.string() + "-wal";
            std::error_code error;
            if (fs::file_size(log, error) > 0 && !error) left.push_back(log.filename().string());
        }
        return left;
    }
    // Whether a descriptor of this process has the file open.
    static bool open_in_this_process(const fs::path& file) {
        std::error_code error;
        const fs::path wanted = fs::weakly_canonical(file, error);
        for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
            std::error_code unreadable;
            if (fs::read_symlink(fd.path(), unreadable) == wanted) return true;
        }
        return false;
    }
    // Another suite app, zar, is migrating its projection; zuruz's, which a graph reader opens
    // before zar's, is ready. A reader then waits for zar's marker with core.sqlite and the app's
    // projection already open. Gives the marker.
    static fs::path begin_a_migration(const fs::path& container) {
        namespace graph = rerud::graph;
        const fs::path zar = graph::RerudContainer::projection_path(container, graph::SuiteApp::zar);
        const fs::path marker = zar.string() + ".migrating";
        std::ofstream(zar).close();
        std::ofstream(marker).close();
        EXPECT_TRUE(graph::ProjectionStore::open(container, graph::SuiteApp::zuruz));
        return marker;
    }
    // Whether a reader of the graph reached the migration's marker within 10 s: it holds zuruz's
    // projection then.
    static bool a_reader_waits_for_the_migration(const fs::path& container) {
        const fs::path zuruz = rerud::graph::RerudContainer::projection_path(container, rerud::graph::SuiteApp::zuruz);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!open_in_this_process(zuruz) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return open_in_this_process(zuruz);
    }
    // Stops suite sync while the migration still runs; it ends `ends_after` later, by default
    // during the stop's wait for the graph's readers.
    static void stop_as_the_migration_ends(rure::app::orchestrator::suite::SuiteSyncService& sync,
                                           const fs::path& marker,
                                           std::chrono::milliseconds ends_after = std::chrono::milliseconds(500)) {
        std::thread migration([&marker, ends_after] {
            std::this_thread::sleep_for(ends_after);
            std::error_code gone;
            fs::remove(marker, gone);
        });
        sync.stop();
        migration.join();
    }
    TempDir dir_{"rure-orchestrator-test"};
    std::vector<std::string> calls_;
};

TEST_F(StartTest, TheContainerIsAttachedBeforeTheRunningTimerScanAndEveryServiceStartsInOrder) {
    auto state = load();
    ASSERT_TRUE(state);
    const fs::path container = dir_.path() / "rerud";
    fs::create_directories(container);
    auto presence = rerud::graph::AppRegistry::register_app(container, rerud::graph::SuiteApp::rure, "/usr/bin/rure",
                                                            "0.19.4");
    ASSERT_TRUE(presence.has_value()) << presence.error().to_string();

    StartHooks hooks;
    hooks.frozen_backfill = [&](const auto&, const auto& runtime, UtcDateTime) -> rerud::base::expected<bool, std::string> {
        calls_.push_back(runtime.did_backfill_frozen_earnings ? "backfill again" : "backfill");
        return true;
    };
    hooks.register_change_listener = [&](const StatePtr&) { calls_.push_back("listener"); };
    std::vector<std::shared_ptr<RecordedService>> retries;
    hooks.webhook_retry = [&](const StatePtr&) -> rure::app::orchestrator::ServiceResult {
        calls_.push_back("webhooks");
        retries.push_back(std::make_shared<RecordedService>());
        return std::shared_ptr<rure::app::state::RunningService>(retries.back());
    };
    hooks.scan_running_timers = [&](const StatePtr& s) {
        calls_.push_back(s->suite_container() ? "scan attached" : "scan detached");
    };
    hooks.suite_sync = [&](const StatePtr&, const fs::path& folder, const rerud::graph::AppPresence& held)
        -> rure::app::orchestrator::ServiceResult {
        calls_.push_back(held.held() && folder == container ? "sync" : "sync without presence");
        return std::make_shared<RecordedService>();
    };
    hooks.agent_tracking = [&](const StatePtr&, const fs::path& sessions) -> rure::app::orchestrator::ServiceResult {
        calls_.push_back(sessions == container / "ai-sessions" ? "agents" : "agents elsewhere");
        return std::make_shared<RecordedService>();
    };
    hooks.companion = [&](const StatePtr&, const std::optional<fs::path>& folder)
        -> rure::app::orchestrator::ServiceResult {
        calls_.push_back(folder ? "companion" : "companion off");
        return std::make_shared<RecordedService>();
    };

    rure::app::orchestrator::start(state, &*presence, hooks, container_at(container));
    EXPECT_EQ(calls_, (std::vector<std::string>{"backfill", "listener", "webhooks", "scan attached", "sync", "agents",
                                                "companion"}));
    EXPECT_TRUE(state->runtime().did_backfill_frozen_earnings);
    EXPECT_EQ(state->services().store.suite_container(), container);
    EXPECT_TRUE(state->services().suite_sync.filled());
    EXPECT_TRUE(state->services().companion.filled());
    auto clients = state->store().list_clients();
    ASSERT_TRUE(clients.has_value());
    ASSERT_EQ(clients->size(), 1u);
    EXPECT_EQ(clients->front().name, "Intern");

    // A second start runs the one-time steps no more and starts no second suite sync.
    calls_.clear();
    rure::app::orchestrator::start(state, &*presence, hooks, container_at(container));
    EXPECT_EQ(calls_, (std::vector<std::string>{"listener", "webhooks", "scan attached", "agents"}));
    // The retry processor held keeps running; the second one is stopped, so no delivery goes twice.
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_FALSE(retries[0]->stopped);
    EXPECT_TRUE(retries[1]->stopped);
}

// Another suite app's change to the draft invoices, posted on the change bus, reaches the
// views: the suite sync's watch asks for a snapshot with the data marked as changed.
TEST_F(StartTest, ADraftInvoiceChangedByAnotherAppAsksForADataSnapshot) {
    namespace graph = rerud::graph;
    auto state = load();
    ASSERT_TRUE(state);
    auto requests = state->take_request_receiver();
    ASSERT_TRUE(requests);
    const fs::path container = dir_.path() / "rerud";
    fs::create_directories(container);
    auto core = graph::CoreStore::open(container);
    ASSERT_TRUE(core) << core.error().to_string();

    rure::app::orchestrator::suite::SuiteSyncOptions options;
    options.sync.uplift_delay = std::chrono::hours(1);
    options.watch = {std::chrono::milliseconds(20), std::chrono::milliseconds(20), std::chrono::hours(1)};
    auto service = rure::app::orchestrator::suite::start_suite_sync(state, container, options);
    ASSERT_TRUE(service) << service.error();

    ASSERT_TRUE(core->add_edge(graph::GraphEdge::make(graph::Urn(graph::SuiteApp::zuruz, "invoice", "i1"),
                                                      graph::Urn(graph::SuiteApp::rure, "timeentry", "e1"),
                                                      graph::EdgeType::DraftCovers, graph::SuiteApp::zuruz, {})));
    graph::ChangeBus(container).post();
    bool data_changed = false;
    const auto deadline = rure::app::runtime::Clock::steady().now() + std::chrono::seconds(10);
    while (!data_changed) {
        auto got = requests->recv_until(deadline);
        if (!got.value) break;
        data_changed = *got.value;
    }
    EXPECT_TRUE(data_changed);
    (*service)->stop();
}

// A time entry's node in the suite graph carries its billed minutes and currency as the
// billing defaults price them: a change of the defaults reaches the node of an entry that
// falls back on them, without a write of the entry, as it reaches the app's own figures.
TEST_F(StartTest, ChangedBillingDefaultsReachTheTimeEntryNodes) {
    namespace graph = rerud::graph;
    auto state = load();
    ASSERT_TRUE(state);
    {
        auto held = state->store().lock();
        ASSERT_TRUE(held->execute_batch(
            "INSERT INTO client (id, name, hourly_rate) VALUES ('c1', 'Acme', 60);"
            "INSERT INTO project (id, client_id, name) VALUES ('p1', 'c1', 'Site');"
            "INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, duration, billable) VALUES "
            "('e1', 'c1', 'p1', '2026-03-02 09:00:00.000', '2026-03-02 09:07:00.000', 7, 1);"));
    }
    const fs::path container = dir_.path() / "rerud";
    fs::create_directories(container);
    ASSERT_TRUE(graph::CoreStore::open(container));
    rure::app::orchestrator::suite::SuiteSyncOptions options;
    options.sync.uplift_delay = std::chrono::milliseconds(20);
    auto service = rure::app::orchestrator::suite::start_suite_sync(state, container, options);
    ASSERT_TRUE(service) << service.error();
    ASSERT_FALSE(state->services().suite_sync.offer(*service).has_value());

    // The node's properties, read from the app's projection file, once they hold `wanted`,
    // else the last ones read.
    const fs::path projection = graph::RerudContainer::projection_path(container, graph::SuiteApp::rure);
    const std::string urn = graph::Urn(graph::SuiteApp::rure, "timeentry", "e1").to_string();
    const auto props_holding = [&](const std::string& wanted) {
        std::string props;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (props.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto db = rerud::sqlite::Connection::open(projection, rerud::sqlite::Connection::kReadOnly);
            if (!db) continue;
            if (auto read = db->query_text("SELECT propsJSON FROM nodes WHERE urn = ?1", urn); read && *read) {
                props = **read;
            }
        }
        return props;
    };
    // The start's passes are over before the defaults change.
    const auto sync = rure::app::orchestrator::suite::suite_sync_of(*state);
    ASSERT_TRUE(sync);
    ASSERT_NE(props_holding("\"billedMinutes\":7,").find("\"billedMinutes\":7,"), std::string::npos);
    ASSERT_TRUE(sync->wait_uplift_idle(std::chrono::seconds(20)));

    rure::core::settings::SettingsPatch patch;
    rure::core::settings::BillingSettings billing;
    billing.default_currency_code = "CHF";
    billing.default_rounding_increment_minutes = 15;
    billing.default_rounding_mode = rure::core::RoundingMode::up;
    patch.billing = billing;
    ASSERT_TRUE(rure::app::orchestrator::settings::apply_settings(
        rure::app::orchestrator::settings_host(state, false, {}), patch));
    const std::string after = props_holding("\"billedMinutes\":15,");
    EXPECT_NE(after.find("\"billedMinutes\":15,"), std::string::npos) << after;
    EXPECT_NE(after.find("\"currencyCode\":\"CHF\""), std::string::npos) << after;
    EXPECT_NE(after.find("\"roundingIncrementMinutes\":15,"), std::string::npos) << after;
    (*service)->stop();
}

// The stop of suite sync closes the graph's files so that their write-ahead logs are merged
// and removed: the app store's guard, which keeps core.sqlite open between writes, lets go of
// it before suite sync closes its writers, or the log is left to the next start to read back.
TEST_F(StartTest, TheStopOfSuiteSyncLeavesNoGraphLogBehind) {
    auto state = load();
    ASSERT_TRUE(state);
    const fs::path container = dir_.path() / "rerud";
    std::shared_ptr<rure::app::orchestrator::suite::SuiteSyncService> sync;
    ASSERT_NO_FATAL_FAILURE(start_over_a_written_graph(state, container, {}, sync));

    sync->stop();
    sync->stop_action_worker();
    EXPECT_EQ(graph_logs_left(container), std::vector<std::string>{});
}

// The invoiced-entries watch may be reading the graph when the quit stops suite sync: here
// another suite app migrates its projection meanwhile, and the watch's reader, which opens
// core.sqlite and every projection before it reads, waits for that app's marker with the
// files before it already open. The watch ends before suite sync closes its writers, so the
// last writer still finds no other connection to the file and removes the log.
TEST_F(StartTest, AStopWhileTheInvoicedWatchReadsTheGraphLeavesNoGraphLogBehind) {
    namespace graph = rerud::graph;
    auto state = load();
    ASSERT_TRUE(state);
    const fs::path container = dir_.path() / "rerud";
    std::shared_ptr<rure::app::orchestrator::suite::SuiteSyncService> sync;
    // The watch reads the graph again every 50 ms.
    const graph::change_bus_timings::Timings often{std::chrono::milliseconds(10), std::chrono::milliseconds(10),
                                                   std::chrono::milliseconds(50)};
    ASSERT_NO_FATAL_FAILURE(start_over_a_written_graph(state, container, often, sync));

    const fs::path marker = begin_a_migration(container);
    ASSERT_TRUE(a_reader_waits_for_the_migration(container)) << "the watch did not read the graph";
    stop_as_the_migration_ends(*sync, marker);
    sync->stop_action_worker();
    EXPECT_EQ(graph_logs_left(container), std::vector<std::string>{});
}

// A command may be reading the graph when the quit stops suite sync: entry rows read which
// entries are invoiced, the day review's meeting proposals read the meetings, the palette reads
// the other apps' items, actions and ask links, a typed sentence is resolved against the graph,
// a meeting link asks whether the graph knows its meeting. Here the reader of the entry rows,
// the proposals, the palette search and the meeting link waits for another suite app's
// projection migration with core.sqlite and the app's projection already open, as the watch's
// reader does above. The stop waits for that read before suite sync closes its writers, also
// when the migration outlasts the stop's wait (the stop tells the read to end, and it opens no
// file more), and a command after the stop goes without the graph, answering as without a
// suite, so no reader holds the files when the last writer closes, and none opens them again
// to leave empty logs beside them.
TEST_F(StartTest, ACommandReadingTheGraphAtTheStopLeavesNoGraphLogBehind) {
    namespace graph = rerud::graph;
    namespace data = rure::app::services::data;
    namespace suite = rure::app::commands::suite;
    using Entries = std::vector<rure::core::TimeEntry>;
    // Reads the graph of the container through the state; false on an error or unless the
    // answer is the one without a suite (for the palette and the meeting link the graph's answer
    // too: it holds no other app's items, actions or meetings).
    using Read = std::function<bool(const StatePtr&, const fs::path&, const Entries&)>;
    struct Case {
        const char* what;
        Read read;
        // Whether the read is also made while the stop runs, its reader waiting for a migration.
        bool under_way_at_stop;
    };
    const auto unavailable = [](const StatePtr& state, const auto& answer) {
        return !answer && answer.error() == state->text("main.palette.suite.unavailable");
    };
    const Case cases[] = {
        {"entry rows",
         [](const StatePtr& state, const fs::path& container, const Entries& entries) {
             const data::ViewSources sources{state->store(), {}, container};
             const auto rows = data::entry_views(sources, entries, UtcDateTime::now());
             return rows && rows->size() == entries.size();
         },
         true},
        {"meeting proposals",
         [](const StatePtr& state, const fs::path& container, const Entries& entries) {
             return data::meeting_proposals(state->store(), container, entries).has_value();
         },
         true},
        {"palette search",
         [](const StatePtr& state, const fs::path&, const Entries&) {
             const auto hits = suite::suite_search(*state, "");
             return hits && hits->empty();
         },
         true},
        {"palette commands",
         [](const StatePtr& state, const fs::path&, const Entries&) {
             const auto rows = suite::suite_commands(*state);
             return rows && rows->empty();
         },
         false},
        {"palette action",
         [unavailable](const StatePtr& state, const fs::path&, const Entries&) {
             return unavailable(state, suite::invoke_suite_action(*state, "zuruz.invoice.open", "{}"));
         },
         false},
        {"palette ask link",
         [unavailable](const StatePtr& state, const fs::path&, const Entries&) {
             return unavailable(state, suite::open_suite_ask_link(*state, "zuruz.invoice.open"));
         },
         false},
        {"contacts presence refresh",
         [](const StatePtr& state, const fs::path& container, const Entries&) {
             // The contacts app runs, so the refresh would read its registered actions.
             auto zar = graph::AppRegistry::register_app(container, graph::SuiteApp::zar, "/usr/bin/zar", "1");
             const auto queued = suite::refresh_suite_contacts(*state);
             return zar && queued && !*queued;
         },
         false},
        {"meeting link",
         [](const StatePtr& state, const fs::path&, const Entries&) {
             return !rure::app::orchestrator::deeplink::meeting_known_to_suite(*state, "riri", "m1");
         },
         true},
    };
    // When the migration a read under way waits for ends: within the stop's wait for the read,
    // or long after it.
    const std::chrono::milliseconds migration_ends[] = {std::chrono::milliseconds(500),
                                                        std::chrono::milliseconds(2500)};
    for (const Case& c : cases) for (const auto ends_after : migration_ends) {
        if (!c.under_way_at_stop && ends_after != migration_ends[0]) continue;
        SCOPED_TRACE(std::string(c.what) + ", the migration ending " + std::to_string(ends_after.count()) +
                     " ms later");
        const TempDir root{"rure-orchestrator-test"};
        auto state = load_at(root.path());
        ASSERT_TRUE(state);
        const fs::path container = root.path() / "rerud";
        std::shared_ptr<rure::app::orchestrator::suite::SuiteSyncService> sync;
        ASSERT_NO_FATAL_FAILURE(start_over_a_written_graph(state, container, {}, sync));
        state->set_suite_container(container);
        const auto entries = state->store().list_entries();
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), 1u);

        if (c.under_way_at_stop) {
            const fs::path marker = begin_a_migration(container);
            std::atomic<bool> read_during_stop{false};
            std::thread command([&] { read_during_stop = c.read(state, container, *entries); });
            const bool reading = a_reader_waits_for_the_migration(container);
            const rerud::base::log::Capture log;
            stop_as_the_migration_ends(*sync, marker, ends_after);
            command.join();
            EXPECT_TRUE(reading) << "the command did not read the graph";
            EXPECT_TRUE(read_during_stop);
            // The read was over before suite sync closed its writers.
            EXPECT_FALSE(orchestrator_logged(log, "rerud sync: a read of the graph still runs"));
        } else {
            sync->stop();
        }
        EXPECT_EQ(graph_logs_left(container), std::vector<std::string>{});

        EXPECT_TRUE(c.read(state, container, *entries));
        for (const fs::path& file : {graph::RerudContainer::core_path(container),
                                     graph::RerudContainer::projection_path(container, graph::SuiteApp::rure)}) {
            EXPECT_FALSE(fs::exists(file.string() + "-wal")) << file;
        }
        sync->stop_action_worker();
    }
}

TEST_F(StartTest, WithoutPresenceOrHooksServicesAreLoggedAsNotStartedAndTheStartGoesOn) {
    auto state = load();
    ASSERT_TRUE(state);
    rerud::base::log::Capture log;
    rure::app::orchestrator::start(state, nullptr, StartHooks{}, container_at(dir_.path() / "rerud"));
    EXPECT_TRUE(orchestrator_logged(log, "rerud sync not started: no presence (container unavailable)"));
    for (const char* service : {"frozen-earnings backfill", "store change listener", "webhook retry processor",
                                "running-timer scan", "agent tracking", "rozad azozar companion"}) {
        EXPECT_TRUE(orchestrator_logged(log, std::string(service) + ": not started (not part of this build)"))
            << service;
    }
    EXPECT_FALSE(state->suite_container());
}

TEST_F(StartTest, DemoModeSeedsInsteadOfTheBackfillAndStartsNoWebhookRetries) {
    auto state = load(/*demo=*/true);
    ASSERT_TRUE(state);
    StartHooks hooks;
    hooks.seed_demo_data = [&](const StatePtr&) { calls_.push_back("seed"); };
    hooks.frozen_backfill = [&](const auto&, const auto&, UtcDateTime) -> rerud::base::expected<bool, std::string> {
        calls_.push_back("backfill");
        return true;
    };
    hooks.webhook_retry = [&](const StatePtr&) -> rure::app::orchestrator::ServiceResult {
        calls_.push_back("webhooks");
        return std::make_shared<RecordedService>();
    };
    rure::app::orchestrator::start(state, nullptr, hooks, container_at(dir_.path() / "rerud"));
    EXPECT_EQ(calls_, std::vector<std::string>{"seed"});
    state->flush_runtime();
    EXPECT_FALSE(fs::exists(dir_.path() / "data" / "state.json") &&
                 nlohmann::json::parse(std::ifstream(dir_.path() / "data" / "state.json"))
                     .value("didBackfillFrozenEarnings", false));
}

// Only a backfill that reports itself done is not run again: one that did not finish, or failed,
// runs at the next start.
TEST_F(StartTest, OnlyAFinishedBackfillMarksItselfDone) {
    using Outcome = rerud::base::expected<bool, std::string>;
    const struct {
        const char* what;
        Outcome outcome;
        bool marked;
    } cases[] = {
        {"finished", Outcome(true), true},
        {"not finished", Outcome(false), false},
        {"failed", Outcome(rerud::base::unexpected(std::string("store busy"))), false},
    };
    for (const auto& c : cases) {
        TempDir folder{"rure-orchestrator-test"};
        const StatePtr state = load_at(folder.path());
        ASSERT_TRUE(state) << c.what;
        StartHooks hooks;
        hooks.frozen_backfill = [&](const auto&, const auto&, UtcDateTime) { return c.outcome; };
        rure::app::orchestrator::start(state, nullptr, hooks, container_at(folder.path() / "rerud"));
        EXPECT_EQ(state->runtime().did_backfill_frozen_earnings, c.marked) << c.what;
    }
}

// A probe build starts no webhook retries, agent tracking or companion; without a container the
// companion is still built, switched off, and agent tracking stays off.
TEST_F(StartTest, AProbeBuildOrAMissingContainerLeavesTheServicesThatNeedThemOff) {
    const struct {
        const char* what;
        bool probe;
        bool container;
        std::vector<std::string> calls;
    } cases[] = {
        {"a full build with a container", false, true, {"webhooks", "agents", "companion"}},
        {"a full build without a container", false, false, {"webhooks", "companion off"}},
        {"a probe build", true, true, {}},
    };
    for (const auto& c : cases) {
        TempDir folder{"rure-orchestrator-test"};
        const StatePtr state = load_at(folder.path());
        ASSERT_TRUE(state) << c.what;
        std::vector<std::string> calls;
        StartHooks hooks;
        hooks.probe_build = c.probe;
        hooks.webhook_retry = [&](const StatePtr&) -> rure::app::orchestrator::ServiceResult {
            calls.push_back("webhooks");
            return std::make_shared<RecordedService>();
        };
        hooks.agent_tracking = [&](const StatePtr&, const fs::path&) -> rure::app::orchestrator::ServiceResult {
            calls.push_back("agents");
            return std::make_shared<RecordedService>();
        };
        hooks.companion = [&](const StatePtr&, const std::optional<fs::path>& container)
            -> rure::app::orchestrator::ServiceResult {
            calls.push_back(container ? "companion" : "companion off");
            return std::make_shared<RecordedService>();
        };
        const rure::app::orchestrator::LocateContainer locate = [&]() -> rerud::graph::Result<fs::path> {
            if (!c.container) return rerud::base::unexpected(rerud::graph::GraphError::container_unavailable());
            return folder.path() / "rerud";
        };
        rure::app::orchestrator::start(state, nullptr, hooks, locate);
        EXPECT_EQ(calls, c.calls) << c.what;
        EXPECT_EQ(state->services().companion.filled(), !c.probe) << c.what;
    }
}

TEST_F(StartTest, AStoreMovedAsideLeavesItsPathInTheRuntimeState) {
    fs::create_directories(dir_.path() / "data");
    std::ofstream(dir_.path() / "data" / "rure.sqlite") << "this is not a database, not even close to one";
    auto state = load();
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->services().moved_aside);
    rure::app::orchestrator::start(state, nullptr, StartHooks{}, container_at(dir_.path() / "rerud"));
    EXPECT_EQ(state->runtime().store_recovery_backup_path, state->services().moved_aside->string());
}

// A clock whose first sleep throws; after that it moves only when the test moves it.
class FirstSleepThrows final : public rure::app::runtime::Clock {
public:
    time_point now() const override { return manual.now(); }
    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    time_point deadline) const override {
        manual.wait_until(cv, lock, deadline);
    }
    void sleep_for(duration d) const override {
        if (sleeps.fetch_add(1) == 0) throw std::runtime_error("clock not readable");
        manual.sleep_for(d);
    }
    rure::app::runtime::ManualClock manual;
    mutable std::atomic<int> sleeps{0};
};

// A minute pass that throws costs that one refresh: the thread stays, and the next full minute
// still refreshes the window's clock.
TEST_F(StartTest, AMinutePassThatThrowsIsLoggedAndTheNextMinuteStillRefreshes) {
    rerud::base::log::Capture log;
    auto state = load();
    ASSERT_TRUE(state);
    auto requests = state->take_request_receiver();
    ASSERT_TRUE(requests);
    // Never freed: "rure-minute" is detached and may still sleep on it after the test.
    static auto* const clock = new FirstSleepThrows;
    rure::app::orchestrator::start_workers(state, {}, *clock);
    const auto next_request = [&] {
        return requests->recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(5)).value;
    };
    EXPECT_EQ(next_request(), std::optional<bool>(false)) << "the start's own refresh";

    for (int i = 0; i < 5000 && clock->manual.waiting() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(clock->manual.waiting(), 1u) << "the minute thread waits for the next minute";
    EXPECT_TRUE(orchestrator_logged(log, "error rure_app::runtime: rure-minute failed: clock not readable"));
    clock->manual.advance(std::chrono::seconds(61));
    EXPECT_EQ(next_request(), std::optional<bool>(false)) << "the next minute's refresh";

    state.reset();
    clock->manual.advance(std::chrono::seconds(61));  // the thread finds the state gone and ends
}

// Each tick runs on its own worker: the automatic backup on "rure-backup", at once and then
// every half hour, not on a worker of another period; workers without a tick are logged.
TEST_F(StartTest, TheBackupTickRunsOnTheBackupWorker) {
    rerud::base::log::Capture log;
    auto state = load();
    ASSERT_TRUE(state);
    // Never freed: the detached workers may still sleep on it after the test.
    static auto* const clock = new rure::app::runtime::ManualClock;
    static std::atomic<int> backups{0};
    const int before = backups.load();  // runs of an earlier repeat of this test
    rure::app::orchestrator::WorkerHooks hooks;
    hooks.auto_backup = [](const StatePtr&) { ++backups; };
    rure::app::orchestrator::start_workers(state, hooks, *clock);

    for (int i = 0; i < 5000 && backups.load() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(backups.load(), before + 1) << "the first run at once";
    for (const char* idle : {"rure-heartbeat", "rure-nudge", "rure-idle"}) {
        EXPECT_TRUE(orchestrator_logged(log, std::string(idle) + ": not started")) << idle;
    }
    EXPECT_FALSE(orchestrator_logged(log, "rure-backup: not started"));
    state.reset();
}

// The worker start first shows what the last run left pending, then the notice of a store moved
// aside with its new path; the title switch follows its setting whether or not activity capture
// is on, and the capture starts only when it is switched on.
TEST_F(StartTest, TheWorkerStartShowsWhatIsPendingAndStartsCaptureOnlyWhenSwitchedOn) {
    const struct {
        const char* what;
        bool moved_aside;
        bool capture;
        bool titles;
        std::vector<std::string> calls;
    } cases[] = {
        {"capture off, titles on", false, false, true, {"recovery", "idle prompt", "titles on"}},
        {"capture on, titles off", false, true, false, {"recovery", "idle prompt", "titles off", "capture"}},
        {"a store moved aside", true, false, false,
         {"recovery", "idle prompt", "store.recovered.title store.recovered.message moved", "titles off"}},
    };
    // Never freed: "rure-minute" is detached and may still sleep on it after the test.
    static auto* const clock = new rure::app::runtime::ManualClock;
    for (const auto& c : cases) {
        TempDir folder{"rure-orchestrator-test"};
        if (c.moved_aside) {
            fs::create_directories(folder.path() / "data");
            std::ofstream(folder.path() / "data" / "rure.sqlite") << "this is not a database, not even close to one";
        }
        const StatePtr state = load_at(folder.path());
        ASSERT_TRUE(state) << c.what;
        ASSERT_EQ(state->services().moved_aside.has_value(), c.moved_aside) << c.what;
        ASSERT_TRUE(state->change_settings([&](rure::core::settings::AppSettings& s) {
            s.activity_capture_enabled = c.capture;
            s.activity_capture_titles = c.titles;
        }));
        std::vector<std::string> calls;
        rure::app::orchestrator::WorkerHooks hooks;
        hooks.show_pending_recovery = [&](const StatePtr&) { calls.push_back("recovery"); };
        hooks.show_idle_prompt = [&](const StatePtr&) { calls.push_back("idle prompt"); };
        hooks.show_notice = [&](const StatePtr& s, std::string title, std::string message,
                                std::vector<std::string> args) {
            const bool path = args == std::vector<std::string>{s->services().moved_aside->string()};
            calls.push_back(title + " " + message + (path ? " moved" : " elsewhere"));
        };
        hooks.set_capture_titles = [&](const StatePtr&, bool titles) {
            calls.push_back(titles ? "titles on" : "titles off");
        };
        hooks.start_activity_capture = [&](const StatePtr&) -> rure::app::orchestrator::ServiceResult {
            calls.push_back("capture");
            return std::make_shared<RecordedService>();
        };
        rure::app::orchestrator::start_workers(state, hooks, *clock);
        EXPECT_EQ(calls, c.calls) << c.what;
        EXPECT_EQ(state->services().activity_capture.filled(), c.capture) << c.what;
    }
    clock->advance(std::chrono::seconds(61));  // the minute threads find their states gone and end
}

// Switched off, the capture never starts and never prunes: the start of the workers deletes the
// samples past their 30 days itself, and keeps the younger ones.
TEST_F(StartTest, WithCaptureOffTheWorkerStartDeletesSamplesPastTheirRetention) {
    const StatePtr state = load();
    ASSERT_TRUE(state);
    ASSERT_FALSE(state->settings().activity_capture_enabled);
    const UtcDateTime now = rure::core::time::truncate_to_millis(UtcDateTime::now());  // as stored
    state->pin_now(now);
    const auto days_ago = [&](std::int64_t days, std::int64_t seconds) { return *now.plus(-days * 86'400 - seconds); };
    const std::pair<const char*, UtcDateTime> samples[] = {
        {"Forgotten draft", days_ago(31, 0)},
        {"Just past a month", days_ago(30, 1)},
        {"A month to the second", days_ago(30, 0)},
        {"Last week", days_ago(7, 0)},
    };
    for (const auto& [title, at] : samples) {
        ASSERT_TRUE(state->store().insert_activity_sample("org.quill", "Quill", std::string(title), at)) << title;
    }
    // Never freed: "rure-minute" is detached and may still sleep on it after the test.
    static auto* const clock = new rure::app::runtime::ManualClock;
    rure::app::orchestrator::start_workers(state, rure::app::orchestrator::WorkerHooks{}, *clock);
    const auto left = state->store().list_activity_between(days_ago(60, 0), now);
    ASSERT_TRUE(left);
    std::vector<std::string> titles;
    for (const auto& sample : *left) titles.push_back(sample.window_title.value_or("-"));
    EXPECT_EQ(titles, (std::vector<std::string>{"A month to the second", "Last week"}));
    clock->advance(std::chrono::seconds(61));  // the minute thread finds its state gone and ends
}

// The heartbeat, the nudge, the idle check and the backup each run on the worker of their name
// (a tick handed to a worker of another period would run too often or too seldom), and the
// reminders get their own thread.
TEST_F(StartTest, EveryTickRunsOnTheWorkerOfItsName) {
    auto state = load();
    ASSERT_TRUE(state);
    // Never freed: the detached workers may still sleep on it after the test.
    static auto* const clock = new rure::app::runtime::ManualClock;
    struct Ran {
        std::mutex mutex;
        std::vector<std::pair<std::string, std::string>> ticks;  // tick, thread
    };
    // Shared with the detached workers, which may tick once more after the test.
    const auto ran = std::make_shared<Ran>();
    const auto record = [ran](std::string tick) {
        return [ran, tick](const StatePtr&) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            const std::lock_guard lock(ran->mutex);
            ran->ticks.emplace_back(tick, name);
        };
    };
    rure::app::orchestrator::WorkerHooks hooks;
    hooks.heartbeat = record("heartbeat");
    hooks.nudge = record("nudge");
    hooks.check_idle = record("idle");
    hooks.auto_backup = record("backup");
    hooks.reminder_loop = [record](const std::weak_ptr<rure::app::state::AppState>& weak) {
        if (const auto held = weak.lock()) record("reminder")(held);
    };
    rure::app::orchestrator::start_workers(state, hooks, *clock);
    const auto ticks = [&] {
        const std::lock_guard lock(ran->mutex);
        return ran->ticks;
    };
    // The four workers and "rure-minute" wait on the clock once the ticks at once have run.
    for (int i = 0; i < 5000 && (clock->waiting() < 5 || ticks().size() < 3); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto at_once = ticks();
    std::sort(at_once.begin(), at_once.end());
    EXPECT_EQ(at_once, (std::vector<std::pair<std::string, std::string>>{
                           {"backup", "rure-backup"}, {"nudge", "rure-nudge"}, {"reminder", "rure-reminder"}}));
    clock->advance(std::chrono::seconds(30));
    for (int i = 0; i < 5000 && ticks().size() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(ticks().size(), 4u);
    EXPECT_EQ(ticks().back(), std::make_pair(std::string("heartbeat"), std::string("rure-heartbeat")));

    state.reset();
    clock->advance(std::chrono::hours(1));  // the workers find the state gone and end
}

// The sleep and wake monitor is held from the first worker start until shutdown; a second start
// keeps it and stops the monitor it made, so that a wake is not handled twice.
TEST_F(StartTest, TheSleepWakeMonitorIsHeldOnceAndASecondOneIsStopped) {
    auto state = load();
    ASSERT_TRUE(state);
    std::vector<std::shared_ptr<RecordedService>> made;
    rure::app::orchestrator::WorkerHooks hooks;
    hooks.start_sleep_wake = [&](const std::weak_ptr<rure::app::state::AppState>&)
        -> rure::app::orchestrator::ServiceResult {
        made.push_back(std::make_shared<RecordedService>());
        return std::shared_ptr<rure::app::state::RunningService>(made.back());
    };
    // Never freed: "rure-minute" is detached and may still sleep on it after the test.
    static auto* const clock = new rure::app::runtime::ManualClock;
    rure::app::orchestrator::start_workers(state, hooks, *clock);
    rure::app::orchestrator::start_workers(state, hooks, *clock);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_FALSE(made[0]->stopped);
    EXPECT_TRUE(made[1]->stopped);
    const auto held = state->services().sleep_wake.get();
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(held->get(), made[0].get());

    state.reset();
    clock->advance(std::chrono::seconds(61));  // the minute threads find the state gone and end
}

// A change of the system's zone is taken up by the minute's pass as changed data, so that the
// windows load their lists, reports and days again in the new zone's days; a pass without a
// change, or with a change that resolves to the zone in force, only refreshes.
TEST_F(StartTest, AMinutePassThatFollowsANewZoneReportsChangedData) {
    auto state = load();
    ASSERT_TRUE(state);
    auto requests = state->take_request_receiver();
    ASSERT_TRUE(requests);
    const auto drained_requests = [&] {
        std::vector<bool> out;
        for (;;) {
            auto got = requests->recv_until(std::chrono::steady_clock::now());
            if (!got.value) return out;
            out.push_back(*got.value);
        }
    };
    drained_requests();

    const auto tokyo = rure::core::calc::calendar::LocalCalendar::for_zone("Asia/Tokyo").value().zone();
    ASSERT_NE(state->time_zone(), tokyo) << "the test needs a start zone other than Tokyo";
    const fs::path settings = dir_.path() / "timezone";
    const auto write_settings = [&](const std::string& text) { std::ofstream(settings, std::ios::trunc) << text; };
    write_settings("Etc/Start\n");
    rure::app::state::ZoneWatch watch({settings},
                                      [&] { return rure::app::state::ResolvedZone{tokyo, "Asia/Tokyo"}; });

    rure::app::orchestrator::minute_refresh(*state, watch);
    EXPECT_EQ(drained_requests(), std::vector<bool>{false}) << "nothing changed";

    write_settings("Asia/Tokyo\n");
    rure::app::orchestrator::minute_refresh(*state, watch);
    EXPECT_EQ(drained_requests(), std::vector<bool>{true}) << "the new zone";
    EXPECT_EQ(state->time_zone(), tokyo);
    EXPECT_EQ(state->store().time_zone(), tokyo);

    rure::app::orchestrator::minute_refresh(*state, watch);
    EXPECT_EQ(drained_requests(), std::vector<bool>{false}) << "nothing changed since";

    write_settings("Asia/Tokyo\n\n");
    rure::app::orchestrator::minute_refresh(*state, watch);
    EXPECT_EQ(drained_requests(), std::vector<bool>{false}) << "the zone in force";
}

TEST(MinuteRefresh, WaitsUntilOneHundredFiftyMillisecondsAfterTheNextFullMinute) {
    const struct {
        std::int64_t unix_millis;
        std::int64_t expected;
    } cases[] = {
        // 1,699,999,980 s is a full minute.
        {1'699'999'980'000 - 100, 250},     // hh:mm:59.900
        {1'699'999'980'000 + 100, 60'050},  // hh:mm:00.100
        {1'699'999'980'000, 60'150},        // at the full minute
    };
    for (const auto& c : cases) {
        const auto at = UtcDateTime::from_unix_millis(c.unix_millis);
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(rure::app::orchestrator::minute_refresh_delay(*at).count(), c.expected) << c.unix_millis;
    }
}

TEST(PeriodicWorkers, HeartbeatNudgeIdleAndBackupWithTheirPeriods) {
    const auto& workers = rure::app::orchestrator::periodic_workers();
    ASSERT_EQ(workers.size(), 4u);
    const std::tuple<std::string, int, bool> expected[] = {
        {"rure-heartbeat", 30, false}, {"rure-nudge", 60, true}, {"rure-idle", 60, false}, {"rure-backup", 1800, true}};
    for (std::size_t i = 0; i < workers.size(); ++i) {
        EXPECT_EQ(workers[i].name, std::get<0>(expected[i]));
        EXPECT_EQ(workers[i].period.count(), std::get<1>(expected[i]));
        EXPECT_EQ(workers[i].run_at_once, std::get<2>(expected[i]));
    }
}

TEST(MainWindowNavigation, QueryAndEventKeepOnlyTheSectionsThePageTakes) {
    using rure::app::ipc::MainPage;
    using rure::app::ipc::SettingsTab;
    const std::string sixty_four(64, 'a');
    const struct {
        MainPage page;
        std::optional<SettingsTab> pane;
        std::optional<std::string> section;
        std::string query;
    } cases[] = {
        {MainPage::berichte, std::nullopt, "palette", "page=berichte&section=palette"},
        {MainPage::berichte, std::nullopt, "client-42", "page=berichte"},
        {MainPage::einstellungen, SettingsTab::backup, "with blank", "page=einstellungen&pane=backup"},
        {MainPage::kunden, std::nullopt, sixty_four, "page=kunden&section=" + sixty_four},
        {MainPage::kunden, std::nullopt, sixty_four + "a", "page=kunden"},
        {MainPage::heute, SettingsTab::backup, "review", "page=heute&section=review"},
        {MainPage::eintraege, std::nullopt, "review", "page=eintraege"},
    };
    for (const auto& c : cases) {
        const rure::app::ipc::MainNavigation nav{c.page, c.pane, c.section};
        EXPECT_EQ(rure::app::orchestrator::windows::main_window_query(nav), c.query);
    }
    EXPECT_EQ(rure::app::orchestrator::windows::hide_reason(MainPage::berichte),
              rure::app::ipc::PanelHideReason::openReports);
    EXPECT_EQ(rure::app::orchestrator::windows::hide_reason(MainPage::einstellungen),
              rure::app::ipc::PanelHideReason::openSettings);
    EXPECT_EQ(rure::app::orchestrator::windows::hide_reason(MainPage::kunden), rure::app::ipc::PanelHideReason::openMain);
}

TEST(MainWindowNavigation, CreationOptionsFollowTheAppearance) {
    const auto light = rure::app::orchestrator::windows::main_window_options({}, rure::core::settings::Appearance::light);
    EXPECT_EQ(light.url, "index.html?page=heute");
    EXPECT_EQ(light.title, "Rure");
    EXPECT_EQ(std::make_pair(light.width, light.height), std::make_pair(1100, 680));
    EXPECT_EQ(std::make_pair(*light.min_width, *light.min_height), std::make_pair(940, 600));
    EXPECT_DOUBLE_EQ(light.background->red * 255, 244);
    const auto dark = rure::app::orchestrator::windows::main_window_options({}, rure::core::settings::Appearance::system);
    EXPECT_DOUBLE_EQ(dark.background->red * 255, 22);
}

TEST(MainWindowNavigation, UnsavedChangesFlagsPerWindow) {
    using rure::app::orchestrator::windows::has_unsaved_changes;
    using rure::app::orchestrator::windows::set_unsaved_changes;
    set_unsaved_changes("main", true);
    EXPECT_TRUE(has_unsaved_changes("main"));
    EXPECT_FALSE(has_unsaved_changes("panel"));
    set_unsaved_changes("nudge", true);  // other windows keep no flag
    EXPECT_FALSE(has_unsaved_changes("nudge"));
    set_unsaved_changes("main", false);
    EXPECT_FALSE(has_unsaved_changes("main"));
}

}  // namespace
