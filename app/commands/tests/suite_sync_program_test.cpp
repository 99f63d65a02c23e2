// Suite sync as the program starts and stops it: the orchestrator's start with the suite sync
// start and the store listener over a real store and a real suite container, the command
// table's bodies reaching it through the installed hooks, a foreign suite app writing the core
// database with the sqlite3 shell under flock(1) on core.oslock, and the ordered quit.
#include <algorithm>
#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include <rerud/graph/action_queue.hpp>
#include <rerud/graph/app_registry.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rure/app/commands/backup_bodies.hpp>
#include <rure/app/commands/catalog_bodies.hpp>
#include <rure/app/commands/suite_sync_hooks.hpp>
#include <rure/app/orchestrator/change_listener.hpp>
#include <rure/app/orchestrator/service_stop.hpp>
#include <rure/app/orchestrator/start.hpp>
#include <rure/app/orchestrator/suite_sync.hpp>
#include <rure/app/state/managed.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/storage/backup/create.hpp>

#include "../src/entries_entry_bodies.hpp"
#include "../../orchestrator/tests/support.hpp"
#include "../../services/tests/store_fixture.hpp"
#include "support.hpp"

namespace rure::app::commands {
namespace {

using services::testing::shell_output;
using services::testing::shell_quote;
using testing::Answer;
using testing::Json;
namespace fs = std::filesystem;
namespace suite = orchestrator::suite;

class SuiteSyncProgram : public testing::CommandApp {
protected:
    void SetUp() override {
        CommandApp::SetUp();
        if (IsSkipped()) return;
        use_state([](std::string_view language, std::string_view key) { return surface::text::text(language, key); });
        ASSERT_TRUE(state);
        container = dir.path() / "rerud";
        fs::create_directories(container);
        auto held = rerud::graph::AppRegistry::register_app(container, rerud::graph::SuiteApp::rure, "/usr/bin/rure",
                                                            "0.1.0");
        ASSERT_TRUE(held) << held.error().to_string();
        presence.emplace(std::move(*held));

        orchestrator::StartHooks hooks;
        hooks.register_change_listener = [](const orchestrator::StatePtr& s) {
            s->services().store.subscribe(orchestrator::store_change_listener(
                std::weak_ptr<state::AppState>(s), [](const state::AppState& h) { return suite::suite_sync_of(h); }));
        };
        hooks.suite_sync = [this](const orchestrator::StatePtr& s, const fs::path& folder,
                                  const rerud::graph::AppPresence&) {
            suite::SuiteSyncOptions options;
            options.sync.uplift_delay = std::chrono::milliseconds(20);
            options.trigger = [this](const orchestrator::StatePtr&, std::vector<storage::WebhookTrigger> events) {
                imported_webhooks += events.size();
            };
            return suite::start_suite_sync(s, folder, options);
        };
        orchestrator::start(state, &*presence, hooks,
                            [folder = container] { return rerud::graph::Result<fs::path>(folder); });
        install_suite_sync_hooks();
        state::manage(state);
        sync = suite::suite_sync_of(*state);
        ASSERT_TRUE(sync);
        settle();
    }
    void TearDown() override {
        if (state && !quit_done) quit();
        // The quit waits a little for a running uplift pass; the test waits for it to end.
        if (sync) {
            EXPECT_TRUE(sync->wait_uplift_idle(std::chrono::seconds(20)));
        }
        sync.reset();
        catalog::set_suite_sync_source(nullptr);
        entries::set_meeting_aligner(nullptr);
        data::set_entries_removed_notice(nullptr);
        state::release_managed();
        CommandApp::TearDown();
    }

    // The quit's service steps, as the program's quit host gives them.
    void quit() {
        quit_done = true;
        orchestrator::stop_services(orchestrator::stops_of(state->services(), nullptr, std::nullopt,
                                                           suite::action_worker_stop(state->services())));
    }
    void settle() const { ASSERT_TRUE(sync->wait_uplift_idle(std::chrono::seconds(20))); }

    std::string core_sql(const std::string& statement) const {
        return shell_output("sqlite3 -batch -cmd '.timeout 10000' " + shell_quote((container / "core.sqlite").string()) +
                            " " + shell_quote(statement));
    }
    std::string store_sql(const std::string& statement) const {
        return shell_output("sqlite3 -batch -cmd '.timeout 10000' " +
                            shell_quote((dir.path() / "data" / "rure.sqlite").string()) + " " + shell_quote(statement));
    }
    // The foreign suite app: its statements under the core writer lock, then its post.
    void foreign_app(const std::string& statements) const {
        const fs::path script = dir.path() / "foreign.sql";
        std::ofstream(script) << statements;
        const fs::path changed = container / "graph.changed";
        const std::string command =
            "(flock -x " + shell_quote((container / "core.oslock").string()) + " sqlite3 -batch -cmd '.timeout 10000' " +
            shell_quote((container / "core.sqlite").string()) + " < " + shell_quote(script.string()) + " && v=$(cat " +
            shell_quote(changed.string()) + " 2>/dev/null || echo 0) && echo $((v+1)) > " + shell_quote(changed.string()) +
            ") >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << statements;
    }
    void foreign_event(const std::string& type, const std::string& urn, const std::string& payload,
                       const std::string& app) const {
        foreign_app("INSERT INTO event_log(type,urn,payloadJSON,app,ts) VALUES ('" + type + "','" + urn + "','" + payload +
                    "','" + app + "','2025-03-01 10:00:00.000');");
    }
    // Waits up to 20 s for the condition, looking every 50 ms (the main loop runs meanwhile).
    bool eventually(const std::function<bool()>& condition) { return run_loop_for(20, condition); }
    // Client "Acme" and its project "Website", made as the main window makes them; the project's id.
    std::optional<std::string> acme_website() {
        ipc::ClientInput acme;
        acme.name = "Acme";
        const auto client_id = catalog::create_client(*state, acme);
        EXPECT_TRUE(client_id) << client_id.error();
        if (!client_id) return std::nullopt;
        ipc::ProjectInput website;
        website.client_id = *client_id;
        website.name = "Website";
        const auto project_id = catalog::create_project(*state, website);
        EXPECT_TRUE(project_id) << project_id.error();
        if (!project_id) return std::nullopt;
        return *project_id;
    }
    static Json client_input(const std::string& name) {
        return Json{{"name", name},        {"hourlyRate", 90},   {"color", nullptr}, {"currencyCode", nullptr},
                    {"roundingIncrementMinutes", 0}, {"roundingMode", nullptr}};
    }

    fs::path container;
    std::optional<rerud::graph::AppPresence> presence;
    std::shared_ptr<rerud::sync::SuiteSync> sync;
    // Counted on the sync's drain thread.
    std::atomic<std::size_t> imported_webhooks{0};
    bool quit_done = false;
};

TEST_F(SuiteSyncProgram, AMeetingOfTheMeetingsAppBecomesOneEntryOnce) {
    const std::string payload =
        R"({"title":"Kickoff","start":"2025-03-01T09:00:00+01:00","durationSeconds":5400})";
    foreign_event("meeting.completed", "rerud:riri/meeting/m1", payload, "riri");
    ASSERT_TRUE(eventually([&] { return !store_sql("SELECT id FROM time_entry WHERE id='riri-m1'").empty(); }));
    EXPECT_EQ(store_sql("SELECT entry_description, start_time, end_time FROM time_entry WHERE id='riri-m1'"),
              "Kickoff|2025-03-01 08:00:00.000|2025-03-01 09:30:00.000");
    // The drain thread tells the webhooks after the entry's row is in the store.
    EXPECT_TRUE(eventually([&] { return imported_webhooks.load() == 1; })) << imported_webhooks.load();
    settle();
    const std::string entry_urn = "rerud:rure/timeentry/riri-m1";
    const auto graph_facts = [&] {
        return core_sql("SELECT count(*) FROM edges WHERE fromUrn='" + entry_urn +
                        "' AND toUrn='rerud:riri/meeting/m1' AND type='for'") +
               "|" + core_sql("SELECT count(*) FROM event_log WHERE type='timeentry.created' AND urn='" + entry_urn + "'");
    };
    EXPECT_TRUE(eventually([&] { return graph_facts() == "1|1"; })) << graph_facts();

    // The same meeting again, and one sent by the invoicing app: nothing more.
    foreign_event("meeting.completed", "rerud:riri/meeting/m1", payload, "riri");
    foreign_event("meeting.completed", "rerud:riri/meeting/m2", payload, "zuruz");
    const std::string last = core_sql("SELECT max(seq) FROM event_log");
    const fs::path cursor = container / "cursors" / "rerud.lastSeenSeq.rure";
    ASSERT_TRUE(eventually([&] { return shell_output("cat " + shell_quote(cursor.string())) == last; }));
    settle();
    EXPECT_EQ(store_sql("SELECT group_concat(id) FROM time_entry WHERE id LIKE 'riri-%'"), "riri-m1");
    EXPECT_EQ(graph_facts(), "1|1");
    EXPECT_EQ(imported_webhooks.load(), 1u);

    // The day review proposes the project whose engagement the meeting is tracked as.
    const std::optional<std::string> project_id = acme_website();
    ASSERT_TRUE(project_id);
    const auto engagement = [&] {
        return store_sql("SELECT coalesce(kg_engagement_id,'') FROM project WHERE id='" + *project_id + "'");
    };
    ASSERT_TRUE(eventually([&] { return !engagement().empty(); }));
    foreign_app("INSERT INTO edges(id,fromUrn,toUrn,type,createdBy,createdAt) VALUES ('t1','rerud:riri/meeting/m1',"
                "'rerud:core/engagement/" + engagement() + "','tracked_as','riri','2025-03-01 10:00:00.000');");
    const Answer proposals = call("main", "get_meeting_proposals");
    ASSERT_TRUE(proposals.ok) << proposals.value.dump();
    ASSERT_EQ(proposals.value.size(), 1u) << proposals.value.dump();
    EXPECT_EQ(proposals.value[0].at("entryId"), "riri-m1");
    EXPECT_EQ(proposals.value[0].at("projectId"), *project_id);

    // Assigning the entry to that project links it to the engagement in the graph and tells the
    // other apps.
    const Answer assigned = call("main", "assign_entry", Json{{"entryId", "riri-m1"}, {"projectId", *project_id}});
    ASSERT_TRUE(assigned.ok) << assigned.value.dump();
    EXPECT_EQ(core_sql("SELECT count(*) FROM edges WHERE fromUrn='" + entry_urn + "' AND toUrn='rerud:core/engagement/" +
                       engagement() + "' AND type='for'") +
                  "|" + core_sql("SELECT count(*) FROM event_log WHERE type='timeentry.assigned' AND urn='" + entry_urn + "'"),
              "1|1");
}

TEST_F(SuiteSyncProgram, EntriesARestoreTakesAwayLoseTheirNodesBeforeItAnswers) {
    const fs::path backup = dir.path() / "before.zamtbackup";
    ASSERT_TRUE(storage::backup::create(state->store(), backup, std::nullopt, "test", state->now()));

    foreign_event("meeting.completed", "rerud:riri/meeting/m1",
                  R"({"title":"Kickoff","start":"2025-03-01T09:00:00+01:00","durationSeconds":5400})", "riri");
    const std::string entry_urn = "rerud:rure/timeentry/riri-m1";
    const auto events = [&](const std::string& type) {
        return core_sql("SELECT count(*) FROM event_log WHERE type='" + type + "' AND urn='" + entry_urn + "'");
    };
    ASSERT_TRUE(eventually([&] { return events("timeentry.created") == "1"; }));
    settle();

    // The backup was made before the meeting's entry: the restore takes it away.
    const Answer restored = call("main", "backup_restore", Json{{"path", backup.string()}});
    ASSERT_TRUE(restored.ok) << restored.value.dump();
    EXPECT_EQ(store_sql("SELECT count(*) FROM time_entry WHERE id='riri-m1'"), "0");
    EXPECT_EQ(events("timeentry.deleted"), "1");
}

// The program started on a store file it could not read: the file was moved aside and a fresh
// store began. The graph still holds the old store's entries, which the fresh store lacks.
class SuiteSyncAfterAnUnreadableStore : public SuiteSyncProgram {
protected:
    void SetUp() override {
        fs::create_directories(dir.path() / "data");
        std::ofstream(dir.path() / "data" / "rure.sqlite") << "this is not a database, not even close to one";
        SuiteSyncProgram::SetUp();
    }
};

TEST_F(SuiteSyncAfterAnUnreadableStore, TheOldStoresEntriesKeepTheirNodesWhileItsFileIsThere) {
    ASSERT_TRUE(state->services().moved_aside);
    const fs::path projection = container / "rure.projection.sqlite";
    const auto projection_sql = [&](const std::string& statement) {
        return shell_output("sqlite3 -batch -cmd '.timeout 10000' " + shell_quote(projection.string()) + " " +
                            shell_quote(statement));
    };
    {
        auto store = rerud::graph::ProjectionStore::open(container, rerud::graph::SuiteApp::rure);
        ASSERT_TRUE(store) << store.error().to_string();
        ASSERT_TRUE(store->upsert_node_unguarded(rerud::graph::GraphNode(
            rerud::graph::Urn(rerud::graph::SuiteApp::rure, "timeentry", "old-1"), "Old work", rerud::graph::graph_now())));
    }
    // The user goes on in the fresh store; a repair follows.
    const std::optional<std::string> project_id = acme_website();
    ASSERT_TRUE(project_id);
    const auto made = state->store().add_entry_for_project(
        *project_id, "Fresh", *core::time::UtcDateTime::from_ymd_hms(2025, 3, 3, 9, 0, 0),
        *core::time::UtcDateTime::from_ymd_hms(2025, 3, 3, 10, 0, 0), std::nullopt, std::nullopt,
        core::time::UtcDateTime::now());
    ASSERT_TRUE(made) << made.error().text();
    settle();
    sync->notify_entries_changed({});
    settle();
    EXPECT_EQ(projection_sql("SELECT title FROM nodes WHERE urn='rerud:rure/timeentry/old-1'"), "Old work");
    EXPECT_EQ(projection_sql("SELECT count(*) FROM nodes WHERE urn='rerud:rure/timeentry/" + made->entry.id + "'"), "1");
    EXPECT_EQ(core_sql("SELECT count(*) FROM event_log WHERE type='timeentry.deleted'"), "0");
}

TEST_F(SuiteSyncProgram, CatalogEditsReachTheGraphAndADeleteRetiresSuiteWide) {
    const Answer made = call("main", "create_client", Json{{"input", client_input("Acme")}});
    ASSERT_TRUE(made.ok) << made.value.dump();
    const std::string id = made.value.get<std::string>();
    const auto org = [&] { return store_sql("SELECT coalesce(kg_org_id,'') FROM client WHERE id='" + id + "'"); };
    ASSERT_TRUE(eventually([&] { return !org().empty(); }));
    EXPECT_EQ(core_sql("SELECT name FROM organizations WHERE id='" + org() + "'"), "Acme");

    const Answer renamed =
        call("main", "update_client", Json{{"clientId", id}, {"input", client_input("Acme GmbH")}});
    ASSERT_TRUE(renamed.ok) << renamed.value.dump();
    const std::string org_id = org();
    EXPECT_TRUE(eventually([&] { return core_sql("SELECT name FROM organizations WHERE id='" + org_id + "'") == "Acme GmbH"; }));

    const Answer deleted = call("main", "delete_client", Json{{"clientId", id}});
    ASSERT_TRUE(deleted.ok) << deleted.value.dump();
    EXPECT_EQ(deleted.value, "deleted");
    EXPECT_EQ(store_sql("SELECT count(*) FROM client WHERE id='" + id + "'"), "0");
    EXPECT_EQ(core_sql("SELECT count(*) FROM organizations WHERE id='" + org_id + "'"), "0");
}

TEST_F(SuiteSyncProgram, RetryDrainsAndTheQuitStopsSyncThenTheActionWorker) {
    const Answer retried = call("main", "retry_suite_sync");
    ASSERT_TRUE(retried.ok) << retried.value.dump();
    EXPECT_EQ(retried.value, Json(true));

    // A queued action runs through the app's action host.
    const auto queue = [&](const std::string& id, const std::string& params, const std::string& queued = "pending") {
        foreign_app("INSERT INTO action_queue(id,actionId,paramsJSON,state,createdAt,updatedAt) VALUES ('" + id +
                    "','rure.stopTimer','" + params + "','" + queued +
                    "',strftime('%Y-%m-%d %H:%M:%f','now'),strftime('%Y-%m-%d %H:%M:%f','now'));");
    };
    const auto outcome = [&](const std::string& id) {
        return core_sql("SELECT state || '|' || coalesce(resultJSON, errorText, '') FROM action_queue WHERE id='" + id + "'");
    };
    queue("q1", "{}");
    ASSERT_TRUE(eventually([&] { return outcome("q1").rfind("failed|", 0) == 0; })) << outcome("q1");
    EXPECT_NE(outcome("q1").find("nothing was stopped"), std::string::npos) << outcome("q1");

    // One that needs the user's consent goes to the consent question; no user answers here.
    queue("c1", R"({"all":true})", "pending-confirm");
    ASSERT_TRUE(eventually([&] { return outcome("c1").rfind("failed|", 0) == 0; })) << outcome("c1");
    EXPECT_EQ(outcome("c1"), std::string("failed|") + rerud::graph::action_queue::kDeclinedText);

    // The invoicing app's drafts show in the entry rows: a post that leaves them alone asks for
    // no data-changed snapshot, one that adds a draft does. The program gives no sign of a post
    // it read and found nothing in (nor, after the quit, of one it no longer reads), so the two
    // checks that nothing happened each wait 1.5 s; the test runs with the tests that wait.
    settle();
    const auto edge = [](const std::string& id, const std::string& creator) {
        return "INSERT INTO edges(id,fromUrn,toUrn,type,createdBy,createdAt) VALUES ('" + id +
               "','rerud:zuruz/invoice/i1','rerud:rure/timeentry/" + id + "','draft_covers','" + creator +
               "','2025-03-01 10:00:00.000');";
    };
    const auto before = state->data_revision();
    foreign_app(edge("e1", "riri"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(state->data_revision(), before);
    foreign_app(edge("e2", "zuruz"));
    EXPECT_TRUE(eventually([&] { return state->data_revision() > before; }));

    rerud::base::log::Capture log;
    quit();
    const auto steps = orchestrator::testing::step_labels(log);
    const auto sync_step = std::find(steps.begin(), steps.end(), "rerud sync");
    ASSERT_NE(sync_step, steps.end());
    ASSERT_NE(sync_step + 1, steps.end());
    EXPECT_EQ(*(sync_step + 1), "rerud action worker");
    EXPECT_TRUE(sync->stopping());

    // After the quit nothing is drained or run any more.
    queue("q2", "{}");
    foreign_event("meeting.completed", "rerud:riri/meeting/m9", R"({"start":"2025-03-01T09:00:00Z"})", "riri");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(outcome("q2"), "pending|");
    EXPECT_EQ(store_sql("SELECT count(*) FROM time_entry WHERE id='riri-m9'"), "0");
}

}  // namespace
}  // namespace rure::app::commands
