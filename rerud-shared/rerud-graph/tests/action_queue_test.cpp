#include <gtest/gtest.h>

#include <rerud/graph/action_queue.hpp>
#include <rerud/graph/graph_reader.hpp>

#include "graph2_fixture.hpp"

namespace rerud::graph {
namespace {

using namespace std::chrono;
namespace q = action_queue;

class ActionQueue : public testing::TempContainer {
protected:
    void SetUp() override {
        TempContainer::SetUp();
        store_.emplace(open_core());
        // riri's and rure's actions; "nobody.x" stays unregistered.
        register_action("rure.startTimer", "rure");
        register_action("rure.stopTimer", "rure");
        register_action("riri.addNote", "riri");
    }

    void register_action(const std::string& id, const std::string& app) {
        sql_out(core_path(), "INSERT INTO action_registry (actionId, app, title, paramSchemaJSON, dispatchJSON, updatedAt) "
                             "VALUES ('" + id + "','" + app + "','t','{}','{}','2025-01-01 00:00:00.000');");
    }
    // A row queued by another process.
    void queue_row(const std::string& id, const std::string& action, const std::string& state, GraphTime created,
                   std::optional<GraphTime> updated = std::nullopt) {
        const std::string c = format_graph_time(created);
        const std::string u = format_graph_time(updated.value_or(created));
        sql_out(core_path(), "INSERT INTO action_queue (id, actionId, paramsJSON, state, createdAt, updatedAt) VALUES ('" +
                                 id + "','" + action + "','{\"n\":1}','" + state + "','" + c + "','" + u + "');");
    }
    std::string state_of(const std::string& id) {
        return sql_out(core_path(), "SELECT state || '|' || coalesce(errorText,'') || '|' || coalesce(resultJSON,'') "
                                    "FROM action_queue WHERE id='" + id + "';");
    }
    // What a requester reads back: the state with the result of a "done" row or the reason of a
    // "failed" one.
    std::string outcome_of(const std::string& id) {
        return sql_out(core_path(), "SELECT state || '|' || coalesce(CASE state WHEN 'done' THEN resultJSON "
                                    "ELSE errorText END, '') FROM action_queue WHERE id='" + id + "';");
    }
    CoreStore& store() { return *store_; }

    std::optional<CoreStore> store_;
};

TEST_F(ActionQueue, EnqueueChoosesTheInitialState) {
    auto own = store().enqueue_action("rure.startTimer", "{}");
    auto other = store().enqueue_action("riri.addNote", "{}");
    auto unknown = store().enqueue_action("nobody.x", "{}");
    ASSERT_TRUE(own && other && unknown);
    EXPECT_EQ(state_of(*own), "pending||");
    EXPECT_EQ(state_of(*other), "pending-app||");
    EXPECT_EQ(state_of(*unknown), "pending||");
}

// A request queued "unless queued" waits only behind an equal one that is still open: waiting
// for its app or running. One that waits for the user or has ended lets a new one in.
TEST_F(ActionQueue, EnqueueUnlessQueuedWaitsOnlyBehindAnOpenRequest) {
    struct Case {
        const char* action;
        const char* state;
        bool queued;
    };
    const Case cases[] = {
        {"riri.addNote", "pending", false},         {"riri.addNote", "pending-app", false},
        {"riri.addNote", "running", false},         {"riri.addNote", "pending-confirm", true},
        {"riri.addNote", "confirming", true},       {"riri.addNote", "done", true},
        {"riri.addNote", "failed", true},           {"rure.startTimer", "pending", true},
    };
    for (const Case& c : cases) {
        sql_out(core_path(), "DELETE FROM action_queue;");
        queue_row("earlier", c.action, c.state, graph_now() - seconds(1));
        auto id = store().enqueue_action_unless_queued("riri.addNote", "{}");
        ASSERT_TRUE(id) << c.state << ": " << id.error().to_string();
        EXPECT_EQ(id->has_value(), c.queued) << c.action << " " << c.state;
        const std::string added = sql_out(core_path(), "SELECT count(*) FROM action_queue WHERE id <> 'earlier';");
        EXPECT_EQ(added, c.queued ? "1" : "0") << c.action << " " << c.state;
        if (c.queued && *id) {
            EXPECT_EQ(state_of(**id), "pending-app||") << c.action << " " << c.state;
        }
    }
}

TEST_F(ActionQueue, ClaimsTheOldestInInsertionOrderAcrossProcesses) {
    const GraphTime t = graph_now();
    queue_row("b-second", "rure.startTimer", "pending", t);
    queue_row("a-first-by-time", "rure.stopTimer", "pending", t - seconds(5));
    queue_row("c-third", "rure.stopTimer", "pending", t);
    queue_row("z-other-app", "riri.addNote", "pending-app", t - seconds(10));
    queue_row("y-unregistered", "nobody.x", "pending", t - seconds(10));

    std::vector<std::string> order;
    for (;;) {
        auto claimed = core_store::claim_next_action(store(), SuiteApp::rure);
        ASSERT_TRUE(claimed) << claimed.error().to_string();
        if (!*claimed) break;
        EXPECT_EQ((*claimed)->state, QueuedActionState::Running);
        EXPECT_EQ((*claimed)->stateText, q::kRunning);
        EXPECT_EQ((*claimed)->paramsJSON, "{\"n\":1}");
        order.push_back((*claimed)->id);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a-first-by-time", "b-second", "c-third"}));
    // The other process sees the claims.
    EXPECT_EQ(sql_out(core_path(), "SELECT count(*) FROM action_queue WHERE state='running';"), "3");
    EXPECT_EQ(state_of("z-other-app"), "pending-app||");
    EXPECT_EQ(state_of("y-unregistered"), "pending||");

    auto riri = core_store::claim_next_action(store(), SuiteApp::riri);
    ASSERT_TRUE(riri && *riri);
    EXPECT_EQ((*riri)->id, "z-other-app");
}

TEST_F(ActionQueue, ClaimOnEmptyQueueWritesNothing) {
    const std::string before = sql_out(core_path(), "SELECT total_changes();");
    auto claimed = core_store::claim_next_action(store(), SuiteApp::rure);
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(*claimed);
    EXPECT_EQ(sql_out(core_path(), "SELECT count(*) FROM action_queue;"), "0");
    (void)before;
}

TEST_F(ActionQueue, ConfirmationPath) {
    queue_row("c1", "rure.startTimer", "pending-confirm", graph_now());
    auto claimed = core_store::claim_action_for_confirmation(store(), SuiteApp::rure);
    ASSERT_TRUE(claimed && *claimed);
    EXPECT_EQ((*claimed)->state, QueuedActionState::Pending);
    EXPECT_EQ((*claimed)->stateText, q::kConfirming);
    EXPECT_EQ(state_of("c1"), "confirming||");
    // A plain claim never takes a confirmation row.
    auto plain = core_store::claim_next_action(store(), SuiteApp::rure);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(*plain);

    auto started = core_store::start_confirmed_action(store(), "c1");
    ASSERT_TRUE(started);
    EXPECT_TRUE(*started);
    auto again = core_store::start_confirmed_action(store(), "c1");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    auto done = core_store::complete_action(store(), "c1", R"({"ok":true})");
    ASSERT_TRUE(done);
    EXPECT_TRUE(*done);
    EXPECT_EQ(state_of("c1"), R"(done||{"ok":true})");
}

TEST_F(ActionQueue, ARunThatOutlivesTheStaleCheckStoresItsOutcome) {
    const GraphTime now = graph_now();
    struct Case {
        const char* id;
        bool succeeds;
        const char* stored;
    };
    const Case cases[] = {
        {"r-done", true, R"(done|{"ok":true})"},
        {"r-failed", false, "failed|boom"},
    };
    for (const Case& c : cases) queue_row(c.id, "rure.startTimer", "running", now - minutes(20));
    auto stale = core_store::fail_stale_actions(store(), SuiteApp::rure, q::kStaleRunText, now, now - q::kStaleAfter);
    ASSERT_TRUE(stale);
    EXPECT_EQ(*stale, 2);
    for (const Case& c : cases) {
        EXPECT_EQ(state_of(c.id), std::string("failed|") + q::kStaleRunText + "|") << c.id;
        // The run finishes late: what it did replaces the reported failure.
        auto late = c.succeeds ? core_store::complete_action(store(), c.id, R"({"ok":true})")
                               : core_store::fail_action(store(), c.id, "boom");
        ASSERT_TRUE(late) << c.id;
        EXPECT_TRUE(*late) << c.id;
        EXPECT_EQ(outcome_of(c.id), c.stored) << c.id;
    }
}

TEST_F(ActionQueue, AnOutcomeForAnUnknownIdSucceedsAndWritesNothing) {
    auto failed = core_store::fail_action(store(), "no-such-id", "x");
    auto done = core_store::complete_action(store(), "no-such-id", "{}");
    ASSERT_TRUE(failed && done);
    EXPECT_FALSE(*failed);
    EXPECT_FALSE(*done);
    EXPECT_EQ(sql_out(core_path(), "SELECT count(*) FROM action_queue;"), "0");
}

TEST_F(ActionQueue, AnAnswerAfterExpiryLeavesTheExpiredRequest) {
    const GraphTime now = graph_now();
    queue_row("c2", "rure.startTimer", "confirming", now - minutes(3));
    auto expired = core_store::expire_pending_actions(store(), SuiteApp::rure, q::kExpiredText, now, now - q::kExpireAfter);
    ASSERT_TRUE(expired);
    EXPECT_EQ(*expired, 1);
    auto declined = core_store::decline_action(store(), "c2");
    ASSERT_TRUE(declined);
    EXPECT_FALSE(*declined);
    EXPECT_EQ(state_of("c2"), std::string("failed|") + q::kExpiredText + "|");
    auto allowed = core_store::start_confirmed_action(store(), "c2");
    ASSERT_TRUE(allowed);
    EXPECT_FALSE(*allowed);
    EXPECT_EQ(state_of("c2"), std::string("failed|") + q::kExpiredText + "|");
}

TEST_F(ActionQueue, StaleExpiryAndPruneCutOffs) {
    const GraphTime now = graph_now();
    struct Row {
        const char* id;
        const char* action;
        const char* state;
        GraphTime created;
        GraphTime updated;
        const char* expect;
    };
    const Row rows[] = {
        {"run-old", "rure.startTimer", "running", now - minutes(20), now - minutes(20), "failed"},
        {"run-new", "rure.startTimer", "running", now - minutes(20), now - minutes(10), "running"},
        {"wait-old", "rure.startTimer", "pending", now - minutes(3), now - minutes(3), "failed"},
        {"app-old", "rure.startTimer", "pending-app", now - minutes(3), now - minutes(3), "failed"},
        {"conf-old", "rure.startTimer", "pending-confirm", now - minutes(3), now - minutes(3), "failed"},
        {"confirming-old", "rure.startTimer", "confirming", now - minutes(3), now - seconds(1), "failed"},
        {"wait-new", "rure.startTimer", "pending", now - minutes(1), now - minutes(1), "pending"},
        {"other-app-old", "riri.addNote", "pending-app", now - minutes(3), now - minutes(3), "pending-app"},
        {"unregistered-old", "nobody.x", "pending", now - hours(800), now - hours(800), "pending"},
        {"done-29d", "rure.startTimer", "done", now - hours(29 * 24), now - hours(29 * 24), "done"},
        {"done-31d", "rure.startTimer", "done", now - hours(31 * 24), now - hours(31 * 24), "gone"},
        {"failed-31d", "rure.stopTimer", "failed", now - hours(31 * 24), now - hours(31 * 24), "gone"},
        {"riri-done-31d", "riri.addNote", "done", now - hours(31 * 24), now - hours(31 * 24), "done"},
    };
    for (const Row& r : rows) queue_row(r.id, r.action, r.state, r.created, r.updated);

    auto stale = core_store::fail_stale_actions(store(), SuiteApp::rure, q::kStaleRunText, now, now - q::kStaleAfter);
    auto expired = core_store::expire_pending_actions(store(), SuiteApp::rure, q::kExpiredText, now, now - q::kExpireAfter);
    auto pruned = core_store::prune_finished_actions(store(), SuiteApp::rure, now - q::kPruneAfter);
    ASSERT_TRUE(stale && expired && pruned);
    EXPECT_EQ(*stale, 1);
    EXPECT_EQ(*expired, 4);
    EXPECT_EQ(*pruned, 2);
    for (const Row& r : rows) {
        const std::string got = sql_out(core_path(), std::string("SELECT coalesce((SELECT state FROM action_queue WHERE id='") +
                                                         r.id + "'),'gone');");
        EXPECT_EQ(got, r.expect) << r.id;
    }
    EXPECT_EQ(state_of("wait-old"), std::string("failed|") + q::kExpiredText + "|");
}

TEST_F(ActionQueue, ReaderSeesQueuedActions) {
    queue_row("x1", "rure.startTimer", "pending-confirm", graph_now());
    auto reader = GraphReader::open(dir());
    auto row = core_store::queued_action(reader, "x1");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->state, QueuedActionState::Pending);
    sql_out(core_path(), "UPDATE action_queue SET state='weird' WHERE id='x1';");
    auto weird = core_store::queued_action(reader, "x1");
    ASSERT_TRUE(weird);
    EXPECT_FALSE(*weird);
}

// What a requester reads back of each state: the four waiting states read as pending.
TEST_F(ActionQueue, ReaderTellsEachStateApart) {
    struct Case {
        const char* state;
        QueuedActionState read;
    };
    const Case cases[] = {
        {"pending", QueuedActionState::Pending},    {"pending-app", QueuedActionState::Pending},
        {"pending-confirm", QueuedActionState::Pending}, {"confirming", QueuedActionState::Pending},
        {"running", QueuedActionState::Running},    {"done", QueuedActionState::Done},
        {"failed", QueuedActionState::Failed},
    };
    for (const Case& c : cases) queue_row(std::string("s-") + c.state, "rure.startTimer", c.state, graph_now());
    auto reader = GraphReader::open(dir());
    for (const Case& c : cases) {
        auto row = core_store::queued_action(reader, std::string("s-") + c.state);
        ASSERT_TRUE(row) << c.state << ": " << row.error().to_string();
        ASSERT_TRUE(*row) << c.state;
        EXPECT_EQ((*row)->state, c.read) << c.state;
        EXPECT_EQ((*row)->stateText, c.state);
    }
}

}  // namespace
}  // namespace rerud::graph
