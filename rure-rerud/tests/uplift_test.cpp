// The uplift of clients, projects and finished entries into the graph: the full repair, the
// incremental pass after store writes, removal of deleted entries and orphans, and what the
// uplift keeps of sibling apps' data.
#include <atomic>
#include <cctype>
#include <functional>
#include <thread>
#include <unordered_set>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rure/rerud/sync/meetings.hpp>
#include <rure/rerud/sync/reconcile.hpp>
#include <rure/rerud/sync/time_entries.hpp>

#include "sync_test_support.hpp"

namespace rure::rerud::testing {
namespace {

namespace graph = ::rerud::graph;

class UpliftTest : public SyncTest {
protected:
    std::string node_of(const std::string& entry_id, const std::string& column = "title || '|' || subtitle") {
        return projection_sql("SELECT " + column + " FROM nodes WHERE urn='rerud:rure/timeentry/" + entry_id + "'");
    }
    std::string for_edges_of(const std::string& entry_id) {
        return core_sql("SELECT toUrn FROM edges WHERE type='for' AND fromUrn='rerud:rure/timeentry/" + entry_id +
                        "' ORDER BY toUrn");
    }
    std::string event_count() { return core_sql("SELECT count(*) FROM event_log"); }
    // An organisation another suite app made.
    void add_foreign_organization(const std::string& id, const std::string& name) {
        auto core = graph::CoreStore::open(container);
        ASSERT_TRUE(core);
        graph::Organization org;
        org.id = id;
        org.name = name;
        ASSERT_TRUE(core->upsert_organization(org));
    }
};

TEST_F(UpliftTest, TheFullRepairMirrorsClientsProjectsAndFinishedEntries) {
    const Client acme = add_client("Acme", 100.0, "CHF");
    const Project web = add_project(acme, "Website", 120.0);
    const TimeEntry done = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 9, 50), "Design review");
    TimeEntry running = done;
    running.id = "running-1";
    running.end_time.reset();
    running.is_running = true;
    put_entry(running);

    reconcile();

    EXPECT_EQ(core_sql("SELECT name FROM organizations WHERE id='" + acme.id + "'"), "Acme");
    EXPECT_EQ(core_sql("SELECT title || '|' || orgId || '|' || status || '|' || defaultHourlyRate || '|' || currencyCode "
                       "FROM engagements WHERE id='" + web.id + "'"),
              "Website|" + acme.id + "|active|120.0|CHF");
    EXPECT_EQ(core_sql("SELECT toUrn FROM edges WHERE type='belongs_to' AND fromUrn='rerud:core/engagement/" + web.id + "'"),
              "rerud:core/org/" + acme.id);
    EXPECT_EQ(client(acme.id)->kg_org_id, acme.id);
    EXPECT_EQ(project(web.id)->kg_engagement_id, web.id);

    EXPECT_EQ(node_of(done.id), "Design review|50 min · Website");
    EXPECT_EQ(node_of(running.id), "");
    EXPECT_EQ(for_edges_of(done.id), "rerud:core/engagement/" + web.id);
    EXPECT_EQ(events_of("timeentry.created"), "rerud:rure/timeentry/" + done.id);
    EXPECT_EQ(events_of("engagement.updated"), "rerud:core/engagement/" + web.id);
    EXPECT_TRUE(sync->uplift_complete());
    EXPECT_FALSE(sync->pending().full_repair);
}

TEST_F(UpliftTest, AnUnchangedStoreWritesNothingTheSecondTime) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Work");
    reconcile();
    settle();  // the link write-backs queue one more pass
    const std::string events = event_count();
    const std::string changed = read_file(container / "graph.changed");

    reconcile();
    settle();
    EXPECT_EQ(event_count(), events);
    EXPECT_EQ(read_file(container / "graph.changed"), changed);
}

TEST_F(UpliftTest, StoreWritesReachTheGraphThroughIncrementalPasses) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    const Project shop = add_project(acme, "Shop");
    reconcile();
    connect_store_listener();

    TimeEntry e = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 9, 30), "Call");
    settle();
    EXPECT_EQ(node_of(e.id), "Call|30 min · Website");
    EXPECT_EQ(for_edges_of(e.id), "rerud:core/engagement/" + web.id);

    // Moved to another project: the node follows, one update event, one edge to the new engagement.
    e.project_id = shop.id;
    e.entry_description = "Call with Ann";
    put_entry(e);
    settle();
    EXPECT_EQ(node_of(e.id), "Call with Ann|30 min · Shop");
    EXPECT_EQ(for_edges_of(e.id), "rerud:core/engagement/" + shop.id);
    EXPECT_EQ(events_of("timeentry.updated"), "rerud:rure/timeentry/" + e.id);

    // A renamed project rewrites the nodes of its entries.
    storage::ProjectInput renamed;
    renamed.name = "Shop 2";
    ASSERT_TRUE(store->update_project(shop.id, std::nullopt, renamed, UtcDateTime::now()));
    settle();
    EXPECT_EQ(node_of(e.id), "Call with Ann|30 min · Shop 2");
    EXPECT_EQ(core_sql("SELECT title FROM engagements WHERE id='" + shop.id + "'"), "Shop 2");

    // Deleted: node, engagement edge and one deletion event; a meeting edge stays.
    auto core = graph::CoreStore::open(container);
    ASSERT_TRUE(core);
    ASSERT_TRUE(core->add_edge(graph::GraphEdge::make(graph::Urn(graph::SuiteApp::rure, "timeentry", e.id),
                                                      graph::Urn(graph::SuiteApp::riri, "meeting", "m9"),
                                                      graph::EdgeType::For, graph::SuiteApp::rure, graph::graph_now())));
    ASSERT_TRUE(store->delete_entry(e.id, false));
    EXPECT_EQ(node_of(e.id), "");
    EXPECT_EQ(for_edges_of(e.id), "rerud:riri/meeting/m9");
    EXPECT_EQ(events_of("timeentry.deleted"), "rerud:rure/timeentry/" + e.id);
    settle();
    EXPECT_EQ(node_of(e.id), "");
}

// The pass that the first uplift's own link write-backs queue finds every client and project as
// the uplift built the entries' nodes from them, and reads none of their entries again; nor does
// a pass after a row was written again with a new stamp alone (as the drain after a first start
// brings each of the app's own engagements in again); a row changed since has its entries
// looked at again.
TEST_F(UpliftTest, ThePassAfterTheFirstUpliftLooksAgainOnlyAtTheEntriesOfRowsChangedSince) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    const TimeEntry e = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 9, 30), "Call");
    connect_store_listener();

    reconcile();
    ASSERT_EQ(client(acme.id)->kg_org_id, acme.id);
    ASSERT_EQ(project(web.id)->kg_engagement_id, web.id);
    EXPECT_EQ(host->entries_of_rows_reads.load(), 0);
    EXPECT_EQ(node_of(e.id, "searchText"), "Call Website Acme");
    EXPECT_TRUE(sync->uplift_complete());

    const std::string updated = "rerud:rure/timeentry/" + e.id;
    const std::string search_text = "searchText";
    const std::string billed = "json_extract(propsJSON,'$.billedMinutes')";
    struct Case {
        const char* what;
        std::function<void()> change;
        int reads;
        const std::string* column;
        std::string value;
        std::string updated_events;
    };
    const Case cases[] = {
        {"the project's engagement brought in again",
         [&] {
             const auto stamp = project(web.id)->updated_at;
             std::this_thread::sleep_for(std::chrono::milliseconds(5));
             ASSERT_TRUE(sync::reconcile::materialize_engagement(*sync, web.id));
             ASSERT_NE(project(web.id)->updated_at, stamp);
         },
         0, &search_text, "Call Website Acme", ""},
        {"the project's rounding changed",
         [&] {
             storage::ProjectInput rounded;
             rounded.name = "Website";
             rounded.rounding_increment_minutes = 60;
             rounded.rounding_mode = core::RoundingMode::up;
             ASSERT_TRUE(store->update_project(web.id, std::nullopt, rounded, UtcDateTime::now()));
         },
         1, &billed, "60", updated},
        {"the client renamed",
         [&] {
             storage::ClientInput renamed;
             renamed.name = "Acme GmbH";
             ASSERT_TRUE(store->update_client(acme.id, renamed, UtcDateTime::now()));
         },
         1, &search_text, "Call Website Acme GmbH", updated + "\n" + updated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int reads_before = host->entries_of_rows_reads.load();
        c.change();
        settle();
        EXPECT_EQ(host->entries_of_rows_reads.load() - reads_before, c.reads);
        EXPECT_EQ(node_of(e.id, *c.column), c.value);
        EXPECT_EQ(events_of("timeentry.updated"), c.updated_events);
    }
}

// A node the catalog guard refuses (its engagement was deleted suite-wide) gets neither its
// edge nor its event; the other entries of its run get both.
TEST_F(UpliftTest, ANodeRefusedAmongOthersOfItsRunGetsNeitherEdgeNorEvent) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    const Project gone = add_project(acme, "Gone");
    const TimeEntry first = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 9, 30), "First");
    const TimeEntry refused = add_entry(gone, at(2025, 3, 3, 10), at(2025, 3, 3, 10, 30), "Refused");
    const TimeEntry last = add_entry(web, at(2025, 3, 3, 11), at(2025, 3, 3, 11, 30), "Last");
    ASSERT_TRUE(graph::CoreStore::open(container));
    foreign_app("INSERT INTO engagements (id, title, createdAt, updatedAt) VALUES ('eng-gone', 'Gone', "
                "'2025-01-01 00:00:00.000', '2025-01-01 00:00:00.000'); INSERT INTO meta (key, value) VALUES "
                "('catalog.state.rerud:core/engagement/eng-gone', 'deleted');");
    sqlite3(dir.path() / "rure.sqlite", "UPDATE project SET kg_engagement_id='eng-gone' WHERE id='" + gone.id + "'");

    sync->reconcile_catalog();

    EXPECT_EQ(node_of(first.id), "First|30 min · Website");
    EXPECT_EQ(node_of(refused.id), "");
    EXPECT_EQ(node_of(last.id), "Last|30 min · Website");
    EXPECT_EQ(for_edges_of(first.id), "rerud:core/engagement/" + web.id);
    EXPECT_EQ(for_edges_of(refused.id), "");
    EXPECT_EQ(for_edges_of(last.id), "rerud:core/engagement/" + web.id);
    EXPECT_EQ(events_of("timeentry.created"), "rerud:rure/timeentry/" + first.id + "\nrerud:rure/timeentry/" + last.id);
}

// A run whose edges and events cannot be written keeps its nodes, marks a repair and tells the
// change bus; the repair then brings the edges of those nodes.
TEST_F(UpliftTest, ARunWhoseEdgesAndEventsFailKeepsItsNodesAndTheRepairBringsTheEdges) {
    // The repair the failure queues waits for the test's own sync below: with the short delay it
    // could run before the shutdown and leave nothing to check.
    use_waiting_sync();
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    const TimeEntry first = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 9, 30), "First");
    const TimeEntry last = add_entry(web, at(2025, 3, 3, 11), at(2025, 3, 3, 11, 30), "Last");
    ASSERT_TRUE(graph::CoreStore::open(container));
    core_sql("CREATE TRIGGER refuse_entry_events BEFORE INSERT ON event_log WHEN NEW.urn = 'rerud:rure/timeentry/" +
             last.id + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::string changed = read_file(container / "graph.changed");

    sync->reconcile_catalog();
    sync->shutdown();
    settle();

    EXPECT_EQ(node_of(first.id), "First|30 min · Website");
    EXPECT_EQ(node_of(last.id), "Last|30 min · Website");
    EXPECT_EQ(for_edges_of(first.id), "");
    EXPECT_EQ(for_edges_of(last.id), "");
    EXPECT_EQ(core_sql("SELECT count(*) FROM event_log WHERE type GLOB 'timeentry.*'"), "0");
    EXPECT_TRUE(sync->pending().full_repair);
    EXPECT_FALSE(sync->uplift_complete());
    EXPECT_NE(read_file(container / "graph.changed"), changed);

    sync = make_sync();
    reconcile();

    EXPECT_EQ(for_edges_of(first.id), "rerud:core/engagement/" + web.id);
    EXPECT_EQ(for_edges_of(last.id), "rerud:core/engagement/" + web.id);
    EXPECT_TRUE(sync->uplift_complete());
}

TEST_F(UpliftTest, TenQuickWritesCostOnePassAndARunningEntryGetsItsNodeWhenItStops) {
    sync->shutdown();
    sync::SyncOptions slow = fast_options();
    slow.uplift_delay = std::chrono::milliseconds(150);
    sync = make_sync(slow);
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    const TimeEntry e = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Work");
    reconcile();
    settle();
    const int reads_before = host->entry_reads.load();
    for (int i = 0; i < 10; ++i) {
        sync::PendingUplift batch;
        batch.entry_ids.insert(e.id);
        sync->queue_changes(std::move(batch));
    }
    settle();
    EXPECT_EQ(host->entry_reads.load() - reads_before, 1);

    auto started = store->start_timer(web.id, "Live", UtcDateTime::now(), true, UtcDateTime::now());
    ASSERT_TRUE(started);
    sync::PendingUplift running;
    running.entry_ids.insert(started->entry.id);
    sync->queue_changes(running);
    settle();
    EXPECT_EQ(node_of(started->entry.id), "");
    ASSERT_TRUE(store->stop_timer(started->entry.id, UtcDateTime::now(), UtcDateTime::now()));
    sync->queue_changes(running);
    settle();
    EXPECT_NE(node_of(started->entry.id), "");
}

// Changes queued while a pass is due join it: a full repair already asked for (a restore, a
// write that named no rows) stays one when writes of single rows follow before the pass. The
// full reconciliation takes everything queued, so no pass after it repeats its work.
TEST_F(UpliftTest, ChangesQueuedBeforeThePassJoinItAndTheFullReconciliationTakesThemAll) {
    use_waiting_sync();

    sync->notify_entries_changed({});
    sync::PendingUplift rows;
    rows.client_ids.insert("client-1");
    rows.entry_ids.insert("entry-1");
    sync->queue_changes(rows);
    sync::PendingUplift more;
    more.entry_ids.insert("entry-2");
    sync->queue_changes(more);
    const sync::PendingUplift queued = sync->pending();
    EXPECT_TRUE(queued.full_repair);
    EXPECT_EQ(queued.client_ids, (std::unordered_set<std::string>{"client-1"}));
    EXPECT_EQ(queued.entry_ids, (std::unordered_set<std::string>{"entry-1", "entry-2"}));

    sync->reconcile_catalog();
    EXPECT_TRUE(sync->pending().empty());
    EXPECT_TRUE(sync->uplift_complete());
}

// A write that reports no rows of its own asks for a full repair when it touched clients,
// projects or entries, and for nothing when it touched other tables only.
TEST_F(UpliftTest, AWriteWithoutCapturedRowsAsksForAFullRepairOnlyForCatalogTables) {
    using storage::StoreTable;
    const struct {
        const char* name;
        storage::TableSet tables;
        bool repair;
    } cases[] = {
        {"entries", {StoreTable::TimeEntry}, true},
        {"projects", {StoreTable::Project}, true},
        {"clients among others", {StoreTable::Client, StoreTable::WebhookConfig}, true},
        {"webhooks and samples", {StoreTable::WebhookConfig, StoreTable::ActivitySample}, false},
        {"no table", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_waiting_sync();
        sync->on_store_change(storage::StoreChange{{}, c.tables});
        EXPECT_EQ(sync->pending().full_repair, c.repair);
    }
}

// An entry stopped without an end (as an import may leave one) is not finished: a pass leaves
// it out as the full repair does.
TEST_F(UpliftTest, AnEntryStoppedWithoutAnEndGetsNoNodeFromAPass) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    reconcile();
    ASSERT_TRUE(sync->uplift_complete());
    TimeEntry open = hour_entry("open-1", web);
    open.end_time.reset();
    put_entry(open);
    sync::PendingUplift batch;
    batch.entry_ids.insert(open.id);
    sync->queue_changes(batch);
    settle();
    EXPECT_EQ(node_of(open.id), "");
}

TEST_F(UpliftTest, AFailedHostReadMakesTheNextPassAFullRepair) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    const TimeEntry e = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Work");
    reconcile();
    settle();
    ASSERT_TRUE(sync->uplift_complete());

    ::rerud::base::log::Capture log;
    host->failing_entry = sync::HostFailure{"database is locked", true};
    sync::PendingUplift batch;
    batch.entry_ids.insert(e.id);
    sync->queue_changes(batch);
    settle();
    EXPECT_FALSE(sync->uplift_complete());
    EXPECT_TRUE(sync->pending().full_repair);
    bool logged = false;
    for (const auto& line : log.lines()) {
        logged = logged || line.find("Rerud incremental uplift failed; next change performs full repair: database is "
                                     "locked") != std::string::npos;
    }
    EXPECT_TRUE(logged);

    host->failing_entry.reset();
    sync->queue_changes({});
    settle();
    EXPECT_TRUE(sync->uplift_complete());
}

// Catalog states that cannot be applied end the pass and make the next one a full repair,
// which applies them once the store takes writes again.
TEST_F(UpliftTest, CatalogStatesThatCannotBeAppliedMakeTheNextPassAFullRepair) {
    const Client acme = add_client("Acme");
    reconcile();
    ASSERT_TRUE(sync->uplift_complete());
    foreign_app("INSERT INTO meta (key, value) VALUES ('catalog.state.rerud:core/org/" + acme.id + "', 'archived');");

    ::rerud::base::log::Capture log;
    host->failing_writes = sync::HostFailure{"disk I/O error", false};
    sync->queue_changes({});
    settle();
    EXPECT_FALSE(sync->uplift_complete());
    EXPECT_TRUE(sync->pending().full_repair);
    EXPECT_TRUE(client(acme.id)->is_active);
    bool logged = false;
    for (const auto& line : log.lines()) {
        logged = logged || line.find("catalog reconciliation failed: disk I/O error") != std::string::npos;
    }
    EXPECT_TRUE(logged) << ::testing::PrintToString(log.lines());

    host->failing_writes.reset();
    sync->queue_changes({});
    settle();
    EXPECT_FALSE(client(acme.id)->is_active);
    EXPECT_TRUE(sync->uplift_complete());
}

// A full repair that cannot list the clients or the projects leaves the graph incomplete even
// though the entries went in: the next change repairs it again.
TEST_F(UpliftTest, ARepairThatCannotListClientsOrProjectsRunsAgainAtTheNextChange) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Work");
    for (std::optional<sync::HostFailure>* list : {&host->failing_client_list, &host->failing_project_list}) {
        SCOPED_TRACE(list == &host->failing_client_list ? "clients" : "projects");
        sync->shutdown();
        settle();
        sync = make_sync();
        *list = sync::HostFailure{"database disk image is malformed", false};
        reconcile();
        EXPECT_TRUE(sync->pending().full_repair);

        list->reset();
        sync->queue_changes({});
        settle();
        EXPECT_TRUE(sync->uplift_complete());
        EXPECT_FALSE(sync->pending().full_repair);
        EXPECT_EQ(core_sql("SELECT orgId FROM engagements WHERE id='" + web.id + "'"), acme.id);
    }
}

// A graph file is put back from an older copy while the app runs (a restored suite folder): it
// lacks what was written since and still holds what was removed since. The next change finds the
// other file and repairs the whole graph, so that the suite finds what the store holds (the
// entries' nodes its searches read, the engagements), not what the copy held.
TEST_F(UpliftTest, AGraphFileReplacedWhileTheAppRunsIsRepairedAtTheNextChange) {
    connect_store_listener();
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    reconcile();
    int day = 1;
    for (const fs::path& file : {projection_db(), core_db()}) {
        SCOPED_TRACE(file.filename().string());
        const TimeEntry gone = add_entry(web, at(2025, 3, day, 9), at(2025, 3, day, 10), "Gone");
        settle();
        const fs::path older = dir.path() / "older.sqlite";
        sqlite3(file, "VACUUM INTO '" + older.string() + "'");
        const TimeEntry later = add_entry(web, at(2025, 3, day + 1, 9), at(2025, 3, day + 1, 10), "Later");
        const Project shop = add_project(acme, "Shop " + std::to_string(day));
        ASSERT_TRUE(store->delete_entry(gone.id, false));
        settle();

        fs::rename(older, file);
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
        const TimeEntry next = add_entry(web, at(2025, 3, day + 2, 9), at(2025, 3, day + 2, 10), "Next");
        settle();

        EXPECT_EQ(node_of(next.id), "Next|60 min · Website");
        EXPECT_EQ(node_of(later.id), "Later|60 min · Website");
        EXPECT_EQ(node_of(gone.id), "");
        EXPECT_EQ(core_sql("SELECT title FROM engagements WHERE id='" + shop.id + "'"), shop.name);
        EXPECT_TRUE(sync->uplift_complete());
        day += 3;
    }
}

TEST_F(UpliftTest, TheRepairRemovesOrphanedNodesButKeepsThoseOfRunningEntries) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    const TimeEntry kept = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Kept");
    TimeEntry gone = add_entry(web, at(2025, 3, 4, 9), at(2025, 3, 4, 10), "Gone");
    reconcile();
    // The entry leaves the store behind the sync's back; another one runs with an old node.
    ASSERT_TRUE(store->delete_entry(gone.id, false));
    auto started = store->start_timer(web.id, "Live", UtcDateTime::now(), true, UtcDateTime::now());
    ASSERT_TRUE(started);
    auto projection = graph::ProjectionStore::open(container, graph::SuiteApp::rure);
    ASSERT_TRUE(projection);
    ASSERT_TRUE(projection->upsert_node_unguarded(
        graph::GraphNode(graph::Urn(graph::SuiteApp::rure, "timeentry", started->entry.id), "Live", graph::graph_now())));

    sync->notify_entries_changed({});
    settle();
    EXPECT_NE(node_of(kept.id), "");
    EXPECT_EQ(node_of(gone.id), "");
    EXPECT_EQ(node_of(started->entry.id, "title"), "Live");
    EXPECT_EQ(events_of("timeentry.deleted"), "rerud:rure/timeentry/" + gone.id);
}

// The store could not be read at a start and was moved aside; the fresh store holds none of its
// entries. While the old file is there the user may still get it back: the repairs after that
// start keep the old entries' nodes, their edges and the links other apps made to them, and
// send no deletion. Entries written and deleted in the fresh store still follow, and once the
// old file is gone the repair takes the old nodes out.
TEST_F(UpliftTest, AStoreMovedAsideKeepsItsEntriesNodesUntilTheOldFileIsGone) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    const TimeEntry old_a = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Old A");
    const TimeEntry old_b = add_entry(web, at(2025, 3, 4, 9), at(2025, 3, 4, 10), "Old B");
    reconcile();
    ASSERT_NE(node_of(old_a.id), "");
    // An invoice of another suite app bills the first entry.
    foreign_app("INSERT INTO edges (id, fromUrn, toUrn, type, createdBy, createdAt) VALUES ('inv-edge', "
                "'rerud:zuruz/invoice/inv-1', 'rerud:rure/timeentry/" + old_a.id + "', 'covers', 'zuruz', "
                "'2025-03-05 00:00:00.000');");

    // The next start finds the store file unreadable.
    sync->shutdown();
    ASSERT_TRUE(sync->wait_uplift_idle(std::chrono::seconds(20)));
    sync.reset();
    host.reset();
    store.reset();
    write_file(dir.path() / "rure.sqlite", "this is no database");
    auto opened = storage::Store::open(dir.path() / "rure.sqlite", nullptr);
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE(opened->moved_to);
    store = std::make_unique<storage::Store>(std::move(opened->store));
    ASSERT_TRUE(store->attach_suite_container(container));
    host = std::make_shared<StoreHost>(*store, container);
    sync::SyncOptions options = fast_options();
    options.moved_aside_store = *opened->moved_to;
    sync = make_sync(options);
    connect_store_listener();
    reconcile();

    // The user goes on in the fresh store.
    const Client fresh_client = add_client("Fresh");
    const Project fresh_project = add_project(fresh_client, "Fresh work");
    const TimeEntry fresh = add_entry(fresh_project, at(2025, 4, 1, 9), at(2025, 4, 1, 10), "Fresh");
    const TimeEntry dropped = add_entry(fresh_project, at(2025, 4, 2, 9), at(2025, 4, 2, 10), "Dropped");
    settle();
    ASSERT_TRUE(store->delete_entry(dropped.id, false));
    reconcile();
    sync->notify_entries_changed({});
    settle();

    EXPECT_EQ(node_of(old_a.id), "Old A|60 min · Website");
    EXPECT_EQ(node_of(old_b.id), "Old B|60 min · Website");
    EXPECT_EQ(for_edges_of(old_a.id), "rerud:core/engagement/" + web.id);
    EXPECT_EQ(core_sql("SELECT fromUrn FROM edges WHERE toUrn='rerud:rure/timeentry/" + old_a.id + "'"),
              "rerud:zuruz/invoice/inv-1");
    EXPECT_EQ(node_of(fresh.id), "Fresh|60 min · Fresh work");
    EXPECT_EQ(node_of(dropped.id), "");
    EXPECT_EQ(events_of("timeentry.deleted"), "rerud:rure/timeentry/" + dropped.id);

    // The user let the old store go.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path file = *opened->moved_to;
        file += suffix;
        fs::remove(file);
    }
    reconcile();
    EXPECT_EQ(node_of(old_a.id), "");
    EXPECT_EQ(node_of(old_b.id), "");
    EXPECT_NE(node_of(fresh.id), "");
}

// A project whose engagement link is an empty text names no engagement: its entries get no
// `for` edge to an engagement without an id, neither from the uplift nor from an assignment.
TEST_F(UpliftTest, AnEmptyEngagementLinkGivesNoForEdge) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    reconcile();
    sqlite3(dir.path() / "rure.sqlite", "UPDATE project SET kg_engagement_id='' WHERE id='" + web.id + "'");
    ASSERT_EQ(project(web.id)->kg_engagement_id, "");
    const TimeEntry e = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Work");

    sync::time_entries::sync_time_entries_to_projection(*sync, {*entry(e.id)}, false);
    EXPECT_EQ(node_of(e.id), "Work|60 min · Website");
    EXPECT_EQ(for_edges_of(e.id), "");
    EXPECT_EQ(core_sql("SELECT count(*) FROM edges WHERE toUrn='rerud:core/engagement/'"), "0");

    // Assigned to an empty engagement id: the old edge goes, none to an empty id comes.
    sync::meetings::align_for_edges(*sync, e.id, web.id);
    EXPECT_EQ(for_edges_of(e.id), "rerud:core/engagement/" + web.id);
    sync::meetings::align_for_edges(*sync, e.id, std::string());
    EXPECT_EQ(for_edges_of(e.id), "");
}

// The first repair after a start looks at the `for` edges of every entry, also of those whose
// node is unchanged: a missing edge comes back, a stray one to another engagement goes, an
// edge to a meeting stays, and unchanged nodes get no event.
TEST_F(UpliftTest, TheFirstRepairAfterAStartAlignsTheEdgesOfUnchangedNodes) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    const Project app = add_project(acme, "App");
    const TimeEntry lost = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Lost edge");
    const TimeEntry stray = add_entry(web, at(2025, 3, 4, 9), at(2025, 3, 4, 10), "Stray edge");
    const TimeEntry met = add_entry(app, at(2025, 3, 5, 9), at(2025, 3, 5, 10), "Meeting edge");
    const TimeEntry kept = add_entry(app, at(2025, 3, 6, 9), at(2025, 3, 6, 10), "Kept");
    reconcile();
    const std::string urn = "rerud:rure/timeentry/";
    // Behind the sync's back: one edge gone, one added to another engagement, one to a meeting.
    core_sql("DELETE FROM edges WHERE type='for' AND fromUrn='" + urn + lost.id + "'");
    for (const auto& [from, to] : {std::pair{stray.id, "rerud:core/engagement/" + app.id},
                                   std::pair{met.id, std::string("rerud:riri/meeting/m-1")}}) {
        core_sql("INSERT INTO edges (id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt) SELECT 'edge-" + from +
                 "', fromUrn, '" + to + "', type, propsJSON, createdBy, createdAt FROM edges WHERE type='for' AND fromUrn='" +
                 urn + from + "'");
    }
    const std::string events = events_of("timeentry.updated") + events_of("timeentry.created");

    sync->shutdown();
    settle();
    sync = make_sync();
    ASSERT_FALSE(sync->uplift_complete());
    reconcile();

    EXPECT_EQ(for_edges_of(lost.id), "rerud:core/engagement/" + web.id);
    EXPECT_EQ(for_edges_of(stray.id), "rerud:core/engagement/" + web.id);
    EXPECT_EQ(for_edges_of(met.id), "rerud:core/engagement/" + app.id + "\nrerud:riri/meeting/m-1");
    EXPECT_EQ(for_edges_of(kept.id), "rerud:core/engagement/" + app.id);
    EXPECT_EQ(events_of("timeentry.updated") + events_of("timeentry.created"), events);
    EXPECT_TRUE(sync->uplift_complete());
}

// The engagement's upsert, edge and event share one transaction, yet a refused upsert takes
// back only its own row: the edge and the event are written all the same, and the next pass
// is a full repair.
TEST_F(UpliftTest, AfterARefusedEngagementUpsertTheEdgeAndTheEventAreWrittenAllTheSame) {
    const Client acme = add_client("Acme");
    reconcile();
    core_sql("CREATE TRIGGER refuse_engagements BEFORE INSERT ON engagements BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const Project web = add_project(*client(acme.id), "Website");
    // Linked already, so that no link write-back queues a pass that would run the repair.
    sqlite3(dir.path() / "rure.sqlite", "UPDATE project SET kg_engagement_id=id WHERE id='" + web.id + "'");
    ASSERT_TRUE(sync->uplift_complete());

    sync::reconcile::uplift_projects(*sync, {*project(web.id)});

    EXPECT_EQ(core_sql("SELECT count(*) FROM engagements WHERE id='" + web.id + "'"), "0");
    EXPECT_EQ(core_sql("SELECT toUrn FROM edges WHERE type='belongs_to' AND fromUrn='rerud:core/engagement/" + web.id + "'"),
              "rerud:core/org/" + acme.id);
    EXPECT_EQ(events_of("engagement.updated"), "rerud:core/engagement/" + web.id);
    EXPECT_TRUE(sync->pending().full_repair);
    EXPECT_FALSE(sync->uplift_complete());
}

// Engagements share a transaction under the core writer lock for as long as a hold allows (a
// hold of none gives each its own); a refused upsert among them takes back its own row alone.
TEST_F(UpliftTest, EngagementsWrittenTogetherFailEachOnItsOwn) {
    const Client acme = add_client("Acme");
    reconcile();
    core_sql("CREATE TRIGGER refuse_one BEFORE INSERT ON engagements WHEN NEW.id GLOB '*-refused' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    for (const int hold_ms : {0, 1000}) {
        const std::string p = "h" + std::to_string(hold_ms) + "-";
        SCOPED_TRACE(p);
        sync->shutdown();
        settle();
        sync::SyncOptions options = fast_options();
        options.writer_lock_hold = std::chrono::milliseconds(hold_ms);
        sync = make_sync(options);
        std::vector<Project> projects;
        for (const char* name : {"a", "refused", "b"}) {
            Project project;
            project.id = p + name;
            project.name = name;
            project.client_id = acme.id;
            project.kg_engagement_id = project.id;
            projects.push_back(project);
        }

        sync::reconcile::uplift_projects(*sync, projects);

        const std::string ours = " GLOB 'rerud:core/engagement/" + p + "*'";
        EXPECT_EQ(core_sql("SELECT id || '|' || orgId FROM engagements WHERE id GLOB '" + p + "*' ORDER BY id"),
                  p + "a|" + acme.id + "\n" + p + "b|" + acme.id);
        EXPECT_EQ(core_sql("SELECT count(*) FROM edges WHERE type='belongs_to' AND fromUrn" + ours), "3");
        EXPECT_EQ(core_sql("SELECT urn FROM event_log WHERE type='engagement.updated' AND urn" + ours + " ORDER BY seq"),
                  "rerud:core/engagement/" + p + "a\nrerud:core/engagement/" + p + "refused\nrerud:core/engagement/" + p +
                      "b");
        EXPECT_TRUE(sync->pending().full_repair);
    }
}

// A step that takes back its whole transaction (a trigger's RAISE(ROLLBACK)) fails every row of
// that transaction, none of which stays; the rows after it go in a transaction of their own,
// and the change bus still hears of the pass.
TEST_F(UpliftTest, ARowThatTakesBackItsTransactionFailsEveryRowOfItAndTheNextRowsStay) {
    const Client acme = add_client("Acme");
    reconcile();
    core_sql("CREATE TRIGGER take_back BEFORE INSERT ON engagements WHEN NEW.id = 'p-b' "
             "BEGIN SELECT RAISE(ROLLBACK, 'taken back'); END");
    sync->shutdown();
    settle();
    sync::SyncOptions options = fast_options();
    options.writer_lock_hold = std::chrono::milliseconds(60000);
    sync = make_sync(options);
    ASSERT_FALSE(sync->pending().full_repair);
    std::vector<Project> projects;
    for (const char* name : {"a", "b", "c"}) {
        Project project;
        project.id = std::string("p-") + name;
        project.name = name;
        project.client_id = acme.id;
        project.kg_engagement_id = project.id;
        projects.push_back(project);
    }
    const std::string changed = read_file(container / "graph.changed");

    sync::reconcile::uplift_projects(*sync, projects);

    EXPECT_EQ(core_sql("SELECT id FROM engagements WHERE id GLOB 'p-*' ORDER BY id"), "p-c");
    EXPECT_EQ(core_sql("SELECT fromUrn FROM edges WHERE type='belongs_to' AND fromUrn GLOB 'rerud:core/engagement/p-*'"),
              "rerud:core/engagement/p-c");
    EXPECT_EQ(core_sql("SELECT urn FROM event_log WHERE type='engagement.updated' AND urn GLOB 'rerud:core/engagement/p-*'"),
              "rerud:core/engagement/p-c");
    EXPECT_TRUE(sync->pending().full_repair);
    EXPECT_NE(read_file(container / "graph.changed"), changed);
}

// A pass writes the graph row again when one field it compares changed alone: a client's
// colour, a project's rate (changed or taken away), a project's active flag.
TEST_F(UpliftTest, AChangeOfOneComparedFieldAloneRewritesTheGraphRow) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website", 100.0);
    reconcile();
    ASSERT_TRUE(sync->uplift_complete());
    const struct {
        const char* name;
        const char* table;
        std::string id;
        const char* set;
        std::string read;
        const char* graph;
    } cases[] = {
        {"client colour", "client", acme.id, "color='#123456'",
         "SELECT color FROM organizations WHERE id='" + acme.id + "'", "#123456"},
        {"project rate", "project", web.id, "hourly_rate=80",
         "SELECT defaultHourlyRate FROM engagements WHERE id='" + web.id + "'", "80.0"},
        // A rate taken away leaves the engagement without one: a stale default would still
        // price the project's entries that have no rate of their own.
        {"project rate removed", "project", web.id, "hourly_rate=0",
         "SELECT ifnull(defaultHourlyRate, 'none') FROM engagements WHERE id='" + web.id + "'", "none"},
        {"project archived", "project", web.id, "is_active=0", "SELECT status FROM engagements WHERE id='" + web.id + "'",
         "archived"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sqlite3(dir.path() / "rure.sqlite",
                std::string("UPDATE ") + c.table + " SET " + c.set + " WHERE id='" + c.id + "'");
        sync::PendingUplift batch;
        (std::string(c.table) == "client" ? batch.client_ids : batch.project_ids).insert(c.id);
        sync->queue_changes(batch);
        settle();
        EXPECT_EQ(core_sql(c.read), c.graph);
    }
}

// A changed client makes the pass write the engagements of its projects again, since they carry
// the client's organisation link.
TEST_F(UpliftTest, AClientLinkedToAnotherOrganisationTakesTheEngagementsOfItsProjectsAlong) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    reconcile();
    ASSERT_TRUE(sync->uplift_complete());
    add_foreign_organization("org-elsewhere", "Elsewhere Inc");
    sqlite3(dir.path() / "rure.sqlite", "UPDATE client SET kg_org_id='org-elsewhere' WHERE id='" + acme.id + "'");
    sync::PendingUplift batch;
    batch.client_ids.insert(acme.id);
    sync->queue_changes(batch);
    settle();
    EXPECT_EQ(core_sql("SELECT orgId FROM engagements WHERE id='" + web.id + "'"), "org-elsewhere");
    EXPECT_EQ(core_sql("SELECT count(*) FROM edges WHERE type='belongs_to' AND fromUrn='rerud:core/engagement/" + web.id +
                       "' AND toUrn='rerud:core/org/org-elsewhere'"),
              "1");
}

TEST_F(UpliftTest, ClientsAndProjectsKeepWhatSiblingAppsStoredAndDefaultNames) {
    const Client acme = add_client("Acme", 0.0, "EUR");
    const Project web = add_project(acme, "Website");
    reconcile();
    foreign_app("UPDATE organizations SET domain='acme.example', vatId='DE1', address='Street 1' WHERE id='" + acme.id +
                "'; UPDATE engagements SET contactId='ct-1' WHERE id='" + web.id + "';");

    storage::ClientInput renamed;
    renamed.name = "Acme GmbH";
    ASSERT_TRUE(store->update_client(acme.id, renamed, UtcDateTime::now()));
    storage::ProjectInput project_input;
    project_input.name = "Website 2";
    ASSERT_TRUE(store->update_project(web.id, std::nullopt, project_input, UtcDateTime::now()));
    reconcile();
    EXPECT_EQ(core_sql("SELECT name || '|' || domain || '|' || vatId || '|' || address FROM organizations"),
              "Acme GmbH|acme.example|DE1|Street 1");
    // The client lost its currency; the engagement keeps the one it had.
    EXPECT_EQ(core_sql("SELECT title || '|' || contactId || '|' || currencyCode FROM engagements"), "Website 2|ct-1|EUR");

    // Rows without names, and the internal area, which is never uplifted.
    Client unnamed = acme;
    unnamed.id = "c-unnamed";
    unnamed.name = std::nullopt;
    unnamed.kg_org_id.reset();
    Client internal = unnamed;
    internal.id = "RURE-INTERNAL";
    Project untitled;
    untitled.id = "p-untitled";
    sync::reconcile::uplift_clients(*sync, {unnamed, internal});
    sync::reconcile::uplift_projects(*sync, {untitled});
    EXPECT_EQ(core_sql("SELECT name FROM organizations WHERE id='c-unnamed'"), "Firma");
    EXPECT_EQ(core_sql("SELECT count(*) FROM organizations WHERE id='RURE-INTERNAL'"), "0");
    EXPECT_EQ(core_sql("SELECT title || '|' || coalesce(orgId, '-') FROM engagements WHERE id='p-untitled'"), "Projekt|-");
}

// A sibling app saves what it keeps on an organisation and an engagement while the uplift of a
// rename has read the row and waits for the writer lock the sibling holds: what it saved stays.
TEST_F(UpliftTest, WhatASiblingSavesWhileTheUpliftWaitsForTheWriterLockStays) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    reconcile();
    // The sibling takes the lock, waits until the uplift has read the row and waits for the
    // lock too, then saves and lets go.
    auto while_sibling_saves = [&](const std::string& sql, const std::function<void()>& uplift) {
        const fs::path held = dir.path() / "held";
        const fs::path go = dir.path() / "go";
        const fs::path script = dir.path() / "sibling.sql";
        fs::remove(held);
        fs::remove(go);
        write_file(script, sql);
        run("flock -x " + quote((container / "core.oslock").string()) + " sh -c 'touch " + quote(held.string()) +
            "; while [ ! -e " + quote(go.string()) + " ]; do sleep 0.01; done; sqlite3 -batch -cmd \".timeout 10000\" " +
            quote(core_db().string()) + " < " + quote(script.string()) + "' >/dev/null 2>&1 &");
        ASSERT_TRUE(eventually([&] { return fs::exists(held); }));
        std::thread uplifting(uplift);
        // The uplift's read comes at once; its write waits for the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        write_file(go, "");
        uplifting.join();
    };

    storage::ClientInput renamed;
    renamed.name = "Acme Ltd";
    ASSERT_TRUE(store->update_client(acme.id, renamed, UtcDateTime::now()));
    while_sibling_saves("UPDATE organizations SET domain='acme.example', vatId='GB1', address='Main St 1' WHERE id='" +
                            acme.id + "';",
                        [&] { sync::reconcile::uplift_clients(*sync, {*client(acme.id)}); });
    EXPECT_EQ(core_sql("SELECT name || '|' || coalesce(domain, '-') || '|' || coalesce(vatId, '-') || '|' || "
                       "coalesce(address, '-') FROM organizations WHERE id='" + acme.id + "'"),
              "Acme Ltd|acme.example|GB1|Main St 1");

    storage::ProjectInput project_input;
    project_input.name = "Website 2";
    ASSERT_TRUE(store->update_project(web.id, std::nullopt, project_input, UtcDateTime::now()));
    // The client names no currency: the engagement's is the sibling's to keep.
    while_sibling_saves("UPDATE engagements SET contactId='ct-1', currencyCode='GBP' WHERE id='" + web.id + "';",
                        [&] { sync::reconcile::uplift_projects(*sync, {*project(web.id)}); });
    EXPECT_EQ(core_sql("SELECT title || '|' || coalesce(contactId, '-') || '|' || coalesce(currencyCode, '-') FROM "
                       "engagements WHERE id='" + web.id + "'"),
              "Website 2|ct-1|GBP");
}

TEST_F(UpliftTest, AClientLinkedToAnExistingOrganisationIsLeftAloneAndAStaleLinkIsReplaced) {
    add_foreign_organization("org-elsewhere", "Elsewhere Inc");
    Client linked;
    linked.id = "c-linked";
    linked.name = "Local name";
    linked.kg_org_id = "org-elsewhere";
    Client stale = linked;
    stale.id = "c-stale";
    stale.kg_org_id = "org-gone";
    sync::reconcile::uplift_clients(*sync, {linked, stale});
    EXPECT_EQ(core_sql("SELECT id || '|' || name FROM organizations ORDER BY id"),
              "c-stale|Local name\norg-elsewhere|Elsewhere Inc");
}

// Two rows of the app store, "<prefix>-written" and "<prefix>-broken", the second linked to
// `linked` through its link field.
template <class Row>
std::vector<Row> written_and_linked(const std::string& prefix, std::optional<std::string> Row::*link,
                                    const std::string& linked) {
    Row written;
    written.id = prefix + "-written";
    written.name = "Written";
    Row broken = written;
    broken.id = prefix + "-broken";
    broken.*link = linked;
    return {written, broken};
}

// A row linked to a graph row that cannot be read ends the uplift; the rows written before it
// stay, each with its event, and the suite apps are told of them.
TEST_F(UpliftTest, RowsWrittenBeforeALinkedRowThatCannotBeReadAreAnnounced) {
    add_foreign_organization("org-elsewhere", "Elsewhere Inc");
    core_sql("INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES ('org-broken', 'Broken', 'x', 'x');"
             "INSERT INTO engagements (id, title, status, createdAt, updatedAt) "
             "VALUES ('eng-broken', 'Broken', 'active', 'x', 'x');");
    // Whether the uplift posted the container's change bus.
    auto announced = [&](const std::function<void()>& uplift) {
        const std::string before = read_file(container / "graph.changed");
        uplift();
        return read_file(container / "graph.changed") != before;
    };

    EXPECT_TRUE(announced([&] {
        sync::reconcile::uplift_clients(*sync, written_and_linked<Client>("c", &Client::kg_org_id, "org-broken"));
    }));
    EXPECT_EQ(core_sql("SELECT id FROM organizations WHERE id LIKE 'c-%'"), "c-written");
    EXPECT_EQ(core_sql("SELECT urn FROM event_log WHERE type='catalog.changed' AND urn LIKE '%/c-%'"),
              "rerud:core/org/c-written");
    EXPECT_TRUE(sync->pending().full_repair);

    EXPECT_TRUE(announced([&] {
        sync::reconcile::uplift_projects(*sync,
                                         written_and_linked<Project>("p", &Project::kg_engagement_id, "eng-broken"));
    }));
    EXPECT_EQ(core_sql("SELECT id FROM engagements WHERE id LIKE 'p-%'"), "p-written");
    EXPECT_EQ(events_of("engagement.updated"), "rerud:core/engagement/p-written");
}

// An uplift of many clients or projects reads the graph's rows and the app's clients in one
// query each; it decides every row as an uplift of a few does, a row linked to one written
// earlier in the same uplift included.
TEST_F(UpliftTest, AnUpliftOfManyRowsDecidesEachRowAsAnUpliftOfAFew) {
    const Client acme = add_client("Acme");
    reconcile();
    ASSERT_EQ(client(acme.id)->kg_org_id, acme.id);
    std::string cased_id = acme.id;
    for (char& c : cased_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(cased_id, acme.id) << "the id holds no letters to change";
    add_foreign_organization("org-elsewhere", "Elsewhere Inc");

    for (const int padding : {0, 70}) {
        const std::string p = "r" + std::to_string(padding) + "-";
        SCOPED_TRACE(p);
        foreign_app("INSERT INTO meta (key, value) VALUES ('catalog.state.rerud:core/org/" + p +
                    "retired', 'archived'), ('catalog.state.rerud:core/engagement/" + p + "archived', 'archived');");
        // A row named after its id, linked to the graph row `link` where given.
        auto row = []<class Row>(std::optional<std::string> Row::*link_field, std::string id,
                                 std::optional<std::string> link) {
            Row r;
            r.id = std::move(id);
            r.name = "Name of " + r.id;
            r.*link_field = std::move(link);
            return r;
        };
        auto client_row = [&](std::string id, std::optional<std::string> link = std::nullopt) {
            return row(&Client::kg_org_id, std::move(id), std::move(link));
        };
        auto project_row = [&](std::string id, std::optional<std::string> link = std::nullopt) {
            return row(&Project::kg_engagement_id, std::move(id), std::move(link));
        };
        Project kept = project_row(p + "kept");
        sync::reconcile::uplift_projects(*sync, {kept});
        kept.kg_engagement_id = kept.id;

        std::vector<Client> clients = {client_row(p + "linked", "org-elsewhere"), client_row(p + "stale", p + "org-gone"),
                                       client_row(p + "retired"), client_row(p + "new"),
                                       client_row(p + "later", p + "new")};
        Project cased = project_row(p + "cased");
        cased.client_id = cased_id;
        std::vector<Project> projects = {project_row(p + "first"), project_row(p + "second", p + "first"),
                                         project_row(p + "archived"), cased, kept};
        for (int i = 0; i < padding; ++i) {
            clients.push_back(client_row(p + "pad-" + std::to_string(i)));
            projects.push_back(project_row(p + "pad-" + std::to_string(i)));
        }
        sync::reconcile::uplift_clients(*sync, clients);
        sync::reconcile::uplift_projects(*sync, projects);
        settle();

        const std::string ours = "id GLOB '" + p + "*' AND id NOT GLOB '" + p + "pad-*'";
        EXPECT_EQ(core_sql("SELECT id FROM organizations WHERE " + ours + " ORDER BY id"), p + "new\n" + p + "stale");
        EXPECT_EQ(core_sql("SELECT id || '|' || coalesce(orgId, '-') FROM engagements WHERE " + ours + " ORDER BY id"),
                  p + "cased|" + acme.id + "\n" + p + "first|-\n" + p + "kept|-");
        EXPECT_EQ(core_sql("SELECT count(*) FROM event_log WHERE type = 'engagement.updated' AND urn = "
                           "'rerud:core/engagement/" + p + "kept'"),
                  "1");
        EXPECT_EQ(core_sql("SELECT count(*) FROM engagements WHERE id GLOB '" + p + "pad-*'"), std::to_string(padding));
    }
}

TEST_F(UpliftTest, ARepairSplitOverSeveralThreadsWritesWhatChangedInTheEntriesOrder) {
    sync->shutdown();
    settle();
    sync::SyncOptions options = fast_options();
    options.entries_per_node_thread = 4;  // forty entries over as many threads as the pass uses
    sync = make_sync(options);
    const Client acme = add_client("Acme", 90.0);
    const Client globex = add_client("Globex");
    const Project web = add_project(acme, "Website");
    const Project audit = add_project(globex, "Audit", 70.0);
    std::vector<TimeEntry> entries;
    std::vector<std::string> urns;
    for (int i = 0; i < 40; ++i) {
        const UtcDateTime start = at(2025, 3, 1, 8).plus(std::int64_t{i} * 3600).value();
        entries.push_back(add_entry(i % 3 == 0 ? audit : web, start, start.plus(45 * 60).value(),
                                    "Item " + std::to_string(i)));
        urns.push_back("rerud:rure/timeentry/" + entries.back().id);
    }
    auto joined = [&](std::initializer_list<int> picks) {
        std::string out;
        for (int i : picks) out += (out.empty() ? "" : "\n") + urns[static_cast<std::size_t>(i)];
        return out;
    };
    reconcile();
    std::string all;
    for (const std::string& urn : urns) all += (all.empty() ? "" : "\n") + urn;
    EXPECT_EQ(events_of("timeentry.created"), all);
    EXPECT_EQ(node_of(entries[3].id), "Item 3|45 min · Audit");
    EXPECT_NE(node_of(entries[4].id, "propsJSON").find("\"effectiveRateCents\":9000,"), std::string::npos);
    EXPECT_TRUE(sync->uplift_complete());

    // Edits in different threads' shares, a node lost in the graph and one without an entry.
    for (int i : {29, 3, 17}) {
        TimeEntry edited = entries[static_cast<std::size_t>(i)];
        edited.entry_description = "Edited " + std::to_string(i);
        put_entry(edited);
    }
    auto projection = graph::ProjectionStore::open(container, graph::SuiteApp::rure);
    ASSERT_TRUE(projection);
    ASSERT_TRUE(projection->delete_node(graph::Urn(graph::SuiteApp::rure, "timeentry", entries[35].id)));
    ASSERT_TRUE(projection->upsert_node_unguarded(
        graph::GraphNode(graph::Urn(graph::SuiteApp::rure, "timeentry", "ghost"), "Ghost", graph::graph_now())));
    const int events = std::stoi(event_count());

    reconcile();
    EXPECT_EQ(events_of("timeentry.updated"), joined({3, 17, 29}));
    EXPECT_EQ(events_of("timeentry.created"), all + "\n" + urns[35]);
    EXPECT_EQ(events_of("timeentry.deleted"), "rerud:rure/timeentry/ghost");
    EXPECT_EQ(std::stoi(event_count()), events + 5);
    EXPECT_EQ(node_of(entries[17].id), "Edited 17|45 min · Website");
    EXPECT_EQ(node_of(entries[35].id), "Item 35|45 min · Website");
    EXPECT_EQ(node_of("ghost"), "");
}

// After a start, edited entries (their nodes written) and unchanged ones whose `for` edge went
// missing (their edges mended) go to the graph together, in the entries' order, whichever
// thread compared them.
TEST_F(UpliftTest, TheFirstRepairAfterAStartMendsNodesAndEdgesInTheEntriesOrder) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    std::vector<TimeEntry> entries;
    for (int i = 0; i < 40; ++i) {
        const UtcDateTime start = at(2025, 3, 1, 8).plus(std::int64_t{i} * 3600).value();
        entries.push_back(add_entry(web, start, start.plus(45 * 60).value(), "Item " + std::to_string(i)));
    }
    reconcile();
    sync->shutdown();
    settle();
    const std::string urn = "rerud:rure/timeentry/";
    auto urns_of = [&](std::initializer_list<int> picks) {
        std::string out;
        for (int i : picks) out += (out.empty() ? "" : "\n") + urn + entries[static_cast<std::size_t>(i)].id;
        return out;
    };
    for (int i : {29, 3, 17}) {
        TimeEntry edited = entries[static_cast<std::size_t>(i)];
        edited.entry_description = "Edited " + std::to_string(i);
        put_entry(edited);
    }
    for (int i : {30, 17, 10}) {
        core_sql("DELETE FROM edges WHERE type='for' AND fromUrn='" + urn + entries[static_cast<std::size_t>(i)].id + "'");
    }
    const std::string last_edge = core_sql("SELECT max(rowid) FROM edges");

    sync::SyncOptions options = fast_options();
    options.entries_per_node_thread = 4;  // forty entries over as many threads as the pass uses
    sync = make_sync(options);
    ASSERT_FALSE(sync->uplift_complete());
    reconcile();

    EXPECT_EQ(events_of("timeentry.updated"), urns_of({3, 17, 29}));
    EXPECT_EQ(core_sql("SELECT fromUrn FROM edges WHERE type='for' AND rowid > " + last_edge + " ORDER BY rowid"),
              urns_of({10, 17, 30}));
    for (int i : {3, 10, 17, 30}) {
        EXPECT_EQ(for_edges_of(entries[static_cast<std::size_t>(i)].id), "rerud:core/engagement/" + web.id);
    }
    EXPECT_TRUE(sync->uplift_complete());
}

// A repair of many entries reads every project and client in one query each and looks the
// entries' links up in them, on one thread or, with small shares of entries a thread (the
// parameter), on several: an entry still finds its project and client as the app store
// compares ids (ASCII letters in either case), a row the list lacks is read on its own, and a
// row the list cannot read fails the pass as the read by id does.
class ManyEntriesUpliftTest : public UpliftTest, public ::testing::WithParamInterface<std::size_t> {
protected:
    static constexpr int kEntries = 2100;  // enough for the pass to read the catalog in one query

    void SetUp() override {
        UpliftTest::SetUp();
        restart();
    }
    // A new service with the parameter's share of entries a thread, over `with` when given.
    void restart(std::shared_ptr<StoreHost> with = nullptr) {
        sync->shutdown();
        settle();
        if (with) host = std::move(with);
        sync::SyncOptions options = fast_options();
        options.entries_per_node_thread = GetParam();
        sync = make_sync(options);
    }

    // Entries "bulk-0" to "bulk-2099" of the project, alike but for their ids, written by one
    // statement.
    void add_bulk_entries(const Project& project) {
        const std::string start = core::time::format_db_timestamp(at(2025, 3, 1, 8));
        const std::string end = core::time::format_db_timestamp(at(2025, 3, 1, 8, 45));
        app_sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(kEntries - 1) +
                    ") INSERT INTO time_entry (id, client_id, project_id, entry_description, start_time, end_time, "
                    "duration, is_running, is_manual, billable, created_at, updated_at) SELECT 'bulk-' || i, ?1, ?2, "
                    "'Item', ?3, ?4, 45, 0, 0, 1, ?3, ?3 FROM n",
                {*project.client_id, project.id, start, end});
    }
    void app_sql(const std::string& sql, std::vector<storage::sql::Value> params = {}) {
        auto held = store->lock();
        ASSERT_TRUE(held->execute(sql, params)) << sql;
    }
};

// The app store's host, but once `leave_out` is set its list of projects leaves that one out,
// as a list read just before the project was made would.
class ListLeavingOutHost final : public StoreHost {
public:
    using StoreHost::StoreHost;
    sync::HostResult<std::vector<sync::Project>> projects() const override {
        auto listed = StoreHost::projects();
        if (listed && leaving_out) {
            std::erase_if(*listed, [&](const sync::Project& project) { return project.id == leave_out; });
        }
        return listed;
    }
    std::string leave_out;
    mutable std::atomic<bool> leaving_out{false};
};

TEST_P(ManyEntriesUpliftTest, AnEntryFindsItsProjectAndClientWhateverTheLettersCaseOfItsLinks) {
    const Client acme = add_client("Acme", 90.0);
    const Project web = add_project(acme, "Website");
    add_bulk_entries(web);
    app_sql("UPDATE time_entry SET project_id = upper(project_id), client_id = upper(client_id) WHERE id = 'bulk-7'");
    ASSERT_NE(entry("bulk-7")->project_id, web.id) << "the ids hold no letters to change";

    reconcile();
    EXPECT_TRUE(sync->uplift_complete());
    EXPECT_EQ(node_of("bulk-7"), "Item|45 min · Website");
    EXPECT_EQ(node_of("bulk-7", "searchText"), node_of("bulk-8", "searchText"));
    EXPECT_EQ(node_of("bulk-7", "propsJSON"), node_of("bulk-8", "propsJSON"));
    EXPECT_NE(node_of("bulk-7", "propsJSON").find("\"effectiveRateCents\":9000,"), std::string::npos);
    EXPECT_EQ(for_edges_of("bulk-7"), for_edges_of("bulk-8"));
    EXPECT_NE(for_edges_of("bulk-7"), "");
}

TEST_P(ManyEntriesUpliftTest, AProjectTheListLacksIsReadOnItsOwnAndAnEntryWithoutOneHasNone) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    const Project audit = add_project(acme, "Audit", 70.0);
    add_bulk_entries(web);
    // In the first and the last share of entries, and one entry of the client alone.
    app_sql("UPDATE time_entry SET project_id = ?1 WHERE id IN ('bulk-5', 'bulk-2090')", {audit.id});
    app_sql("UPDATE time_entry SET project_id = NULL WHERE id = 'bulk-9'");
    auto leaving = std::make_shared<ListLeavingOutHost>(*store, container);
    leaving->leave_out = audit.id;
    restart(leaving);
    reconcile();
    ASSERT_TRUE(sync->uplift_complete());
    const std::string audit_edge = for_edges_of("bulk-5");
    ASSERT_NE(audit_edge, "");

    // The nodes of the audit's entries lost, and a repair whose list of the entries' projects
    // (the one after the catalog's uplift) lacks the audit.
    auto projection = graph::ProjectionStore::open(container, graph::SuiteApp::rure);
    ASSERT_TRUE(projection);
    for (const char* id : {"bulk-5", "bulk-2090"}) {
        ASSERT_TRUE(projection->delete_node(graph::Urn(graph::SuiteApp::rure, "timeentry", id)));
    }
    restart();
    leaving->after_projects = [&] { leaving->leaving_out = true; };
    reconcile();
    EXPECT_TRUE(leaving->leaving_out);
    EXPECT_TRUE(sync->uplift_complete());
    for (const char* id : {"bulk-5", "bulk-2090"}) {
        EXPECT_EQ(node_of(id), "Item|45 min · Audit") << id;
        EXPECT_NE(node_of(id, "propsJSON").find("\"effectiveRateCents\":7000,"), std::string::npos) << id;
        EXPECT_EQ(for_edges_of(id), audit_edge) << id;
    }
    EXPECT_EQ(node_of("bulk-9"), "Item|45 min");
    EXPECT_EQ(for_edges_of("bulk-9"), "");
    EXPECT_EQ(node_of("bulk-8"), "Item|45 min · Website");
    EXPECT_NE(for_edges_of("bulk-8"), "");
}

// A project priced by its engagement's default rate, missing from the list a repair after a
// complete one reads (made just after that list): its entries' nodes still take that rate.
TEST_P(ManyEntriesUpliftTest, AProjectTheListLacksIsPricedByItsEngagementAfterACompleteRepair) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    const Project shared = add_project(acme, "Shared");
    add_bulk_entries(web);
    app_sql("UPDATE time_entry SET project_id = ?1 WHERE id IN ('bulk-5', 'bulk-2090')", {shared.id});
    graph::Engagement engagement;
    engagement.id = "sib-1";
    engagement.title = "Shared work";
    engagement.defaultHourlyRate = 70.0;
    engagement.createdAt = engagement.updatedAt = graph::graph_now();
    ASSERT_TRUE(graph::CoreStore::open(container)->upsert_engagement(engagement));
    app_sql("UPDATE project SET kg_engagement_id = 'sib-1' WHERE id = ?1", {shared.id});
    auto leaving = std::make_shared<ListLeavingOutHost>(*store, container);
    leaving->leave_out = shared.id;
    restart(leaving);
    reconcile();
    ASSERT_TRUE(sync->uplift_complete());
    ASSERT_NE(node_of("bulk-5", "propsJSON").find("\"effectiveRateCents\":7000,"), std::string::npos);

    app_sql("UPDATE time_entry SET entry_description = 'Shared item' WHERE id IN ('bulk-5', 'bulk-2090')");
    leaving->after_projects = [&] { leaving->leaving_out = true; };
    reconcile();
    EXPECT_TRUE(leaving->leaving_out);
    for (const char* id : {"bulk-5", "bulk-2090"}) {
        EXPECT_EQ(node_of(id), "Shared item|45 min · Shared") << id;
        EXPECT_NE(node_of(id, "propsJSON").find("\"effectiveRateCents\":7000,"), std::string::npos) << id;
    }
}

TEST_P(ManyEntriesUpliftTest, AProjectRowThatCannotBeReadFailsThePass) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    add_bulk_entries(web);
    app_sql("UPDATE project SET hourly_rate = 'lots' WHERE id = ?1", {web.id});

    sync->reconcile_catalog();
    EXPECT_FALSE(sync->uplift_complete());
    EXPECT_EQ(projection_sql("SELECT count(*) FROM nodes WHERE type = 'timeentry'"), "0");
}

// One thread's share as large as the default (the links looked up on one thread) and small
// (on several, with cores to spare).
INSTANTIATE_TEST_SUITE_P(Shares, ManyEntriesUpliftTest, ::testing::Values(std::size_t{2048}, std::size_t{256}));

TEST_F(UpliftTest, AfterShutdownNoPassStarts) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website");
    const TimeEntry e = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Work");
    sync->shutdown();
    sync::PendingUplift batch;
    batch.entry_ids.insert(e.id);
    sync->queue_changes(batch);
    settle();
    EXPECT_FALSE(fs::exists(projection_db()) && node_of(e.id) != "");
}


}  // namespace
}  // namespace rure::rerud::testing
