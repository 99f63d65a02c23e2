#include "rerud/graph/action_queue.hpp"

#include <string>

#include "rerud/graph/migration_lock.hpp"

namespace rerud::graph::core_store {
namespace {

using namespace action_queue;

constexpr std::string_view kClaimSelect =
    "SELECT *, rowid FROM action_queue\n"
    "            WHERE state IN ('pending', ?2)\n"
    "            AND actionId IN (SELECT actionId FROM action_registry WHERE app = ?1)\n"
    "            ORDER BY createdAt ASC, rowid ASC LIMIT 1";
constexpr std::string_view kClaimUpdate =
    "UPDATE action_queue SET state = 'running', updatedAt = ?1 WHERE id = ?2 AND state IN ('pending', ?3)";
constexpr std::string_view kConfirmSelect =
    "SELECT *, rowid FROM action_queue\n"
    "            WHERE state = ?2\n"
    "            AND actionId IN (SELECT actionId FROM action_registry WHERE app = ?1)\n"
    "            ORDER BY createdAt ASC, rowid ASC LIMIT 1";
constexpr std::string_view kConfirmUpdate =
    "UPDATE action_queue SET state = ?1, updatedAt = ?2 WHERE id = ?3 AND state = ?4";
constexpr std::string_view kStartConfirmed =
    "UPDATE action_queue SET state = 'running', updatedAt = ?1 WHERE id = ?2 AND state = ?3";
// The outcome of a run is stored whatever the row's state: a run that outlived the stale check
// still reports what it did.
constexpr std::string_view kComplete =
    "UPDATE action_queue SET state = 'done', resultJSON = ?1, updatedAt = ?2 WHERE id = ?3";
constexpr std::string_view kFail =
    "UPDATE action_queue SET state = 'failed', errorText = ?1, updatedAt = ?2 WHERE id = ?3";
// A waiting row that cannot be read is found by its rowid: its id may be what is unreadable.
constexpr std::string_view kFailUnreadable =
    "UPDATE action_queue SET state = 'failed', errorText = ?1, updatedAt = ?2 WHERE rowid = ?3";
constexpr std::string_view kDecline =
    "UPDATE action_queue SET state = 'failed', errorText = ?1, updatedAt = ?2 WHERE id = ?3 AND state = ?4";

// A periodic step's write and the plain read of whether it has a row to act on, made of one WHERE
// clause: the read uses the write's parameter numbers and is bound with the same values, so the
// two cannot come to differ. The worker runs every step on each pass, and a queue with nothing to
// do should cost it neither core.oslock nor a write transaction; a row that another process adds
// after the read is posted on the change bus and takes the next pass.
struct Step {
    std::string write;
    std::string any_row;
};

Step make_step(std::string_view write_head, std::string_view rows) {
    const std::string where = "\n            WHERE " + std::string(rows);
    return Step{std::string(write_head) + where, "SELECT 1 FROM action_queue" + where + " LIMIT 1"};
}

const Step kStale = make_step("UPDATE action_queue SET state = 'failed', errorText = ?1, updatedAt = ?2",
                              "state = 'running' AND updatedAt < ?3\n"
                              "            AND actionId IN (SELECT actionId FROM action_registry WHERE app = ?4)");
const Step kExpire = make_step("UPDATE action_queue SET state = 'failed', errorText = ?1, updatedAt = ?2",
                               "state IN ('pending', ?3, ?6, ?7) AND createdAt < ?4\n"
                               "            AND actionId IN (SELECT actionId FROM action_registry WHERE app = ?5)");
const Step kPrune = make_step("DELETE FROM action_queue",
                              "state IN ('done', 'failed') AND updatedAt < ?1\n"
                              "            AND actionId IN (SELECT actionId FROM action_registry WHERE app = ?2)");

// Whether `sql` finds a row, read without the writer lock; true also when the read fails, which
// leaves the answer to the locked transaction and its own failure.
template <class... Args>
bool may_have_rows(CoreStore& store, std::string_view sql, const Args&... args) {
    auto locked = store.lock_connection();
    if (!locked) return true;
    auto stmt = locked->get().prepare_cached(sql);
    if (!stmt || !stmt->bind_all(args...)) return true;
    const auto row = stmt->step();
    return !row || *row;
}

// Runs a step's write in a locked transaction when its read finds a row; the number of rows
// changed (none without a row to act on).
template <class... Args>
Result<std::int64_t> run_step(CoreStore& store, const Step& step, const Args&... args) {
    if (!may_have_rows(store, step.any_row, args...)) return std::int64_t{0};
    return store.write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& c) -> Result<std::int64_t> {
        return c.execute(step.write, args...);
    });
}

// Reads the oldest matching row, then moves it with a guarded UPDATE; the row only when exactly
// one row changed. A row that cannot be read (a value of another type, a time in no known form)
// fails with the reason, and the next one is taken: it would otherwise be the oldest on every
// claim and hold up the requests behind it until they expired.
Result<std::optional<QueuedAction>> claim(CoreStore& store, SuiteApp app, std::string_view select_sql,
                                          std::string_view waiting_state, bool to_running) {
    // The claim's own read, without the lock: with no waiting row there is nothing to claim.
    if (!may_have_rows(store, select_sql, suite_app_name(app), waiting_state)) return std::optional<QueuedAction>();
    return store.write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& c) -> Result<std::optional<QueuedAction>> {
        std::optional<QueuedAction> row;
        for (;;) {
            std::int64_t rowid = 0;
            std::string unreadable;
            {
                auto stmt = RERUD_TRY(c.prepare(select_sql));
                RERUD_TRY(stmt.bind(1, suite_app_name(app)));
                RERUD_TRY(stmt.bind(2, waiting_state));
                const bool has_row = RERUD_TRY(stmt.step());
                if (!has_row) return std::optional<QueuedAction>();
                auto read = QueuedAction::from_row(stmt);
                if (read) {
                    row = std::move(*read);
                    break;
                }
                rowid = stmt.column_int64(stmt.column_index("rowid"));
                unreadable = read.error().to_string();
            }
            RERUD_TRY(c.execute(kFailUnreadable, unreadable, format_graph_time(graph_now()), rowid));
        }
        if (!row) return std::optional<QueuedAction>();
        const GraphTime now = graph_now();
        const std::string now_text = format_graph_time(now);
        std::int64_t changed = 0;
        if (to_running) {
            changed = RERUD_TRY(c.execute(kClaimUpdate, now_text, row->id, kPendingApp));
        } else {
            changed = RERUD_TRY(c.execute(kConfirmUpdate, kConfirming, now_text, row->id, kPendingConfirm));
        }
        if (changed != 1) return std::optional<QueuedAction>();
        row->updatedAt = db::round_to_millis(now);
        if (to_running) {
            row->state = QueuedActionState::Running;
            row->stateText = kRunning;
        } else {
            row->stateText = kConfirming;
        }
        return row;
    });
}

// One row's end state; true when the row changed. The state guard, when given, is the fourth
// parameter of the statement.
template <class... Guard>
Result<bool> end_update(CoreStore& store, std::string_view sql, std::string_view value, std::string_view id,
                        const Guard&... expected_state) {
    return store.write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& c) -> Result<bool> {
        const std::int64_t changed =
            RERUD_TRY(c.execute(sql, value, format_graph_time(graph_now()), id, expected_state...));
        return changed == 1;
    });
}

}  // namespace

Result<std::optional<QueuedAction>> claim_next_action(CoreStore& store, SuiteApp app) {
    return claim(store, app, kClaimSelect, kPendingApp, true);
}

Result<std::optional<QueuedAction>> claim_action_for_confirmation(CoreStore& store, SuiteApp app) {
    return claim(store, app, kConfirmSelect, kPendingConfirm, false);
}

Result<bool> start_confirmed_action(CoreStore& store, std::string_view id) {
    return store.write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& c) -> Result<bool> {
        const std::int64_t changed = RERUD_TRY(c.execute(kStartConfirmed, format_graph_time(graph_now()), id, kConfirming));
        return changed == 1;
    });
}

Result<bool> complete_action(CoreStore& store, std::string_view id, std::string_view result_json) {
    return end_update(store, kComplete, result_json, id);
}

Result<bool> fail_action(CoreStore& store, std::string_view id, std::string_view error_text) {
    return end_update(store, kFail, error_text, id);
}

Result<bool> decline_action(CoreStore& store, std::string_view id) {
    return end_update(store, kDecline, kDeclinedText, id, kConfirming);
}

Result<std::int64_t> fail_stale_actions(CoreStore& store, SuiteApp app, std::string_view error_text, GraphTime now,
                                        GraphTime cutoff) {
    return run_step(store, kStale, error_text, format_graph_time(now), format_graph_time(cutoff), suite_app_name(app));
}

Result<std::int64_t> expire_pending_actions(CoreStore& store, SuiteApp app, std::string_view error_text, GraphTime now,
                                            GraphTime cutoff) {
    return run_step(store, kExpire, error_text, format_graph_time(now), kPendingApp, format_graph_time(cutoff),
                    suite_app_name(app), kPendingConfirm, kConfirming);
}

Result<std::int64_t> prune_finished_actions(CoreStore& store, SuiteApp app, GraphTime cutoff) {
    return run_step(store, kPrune, format_graph_time(cutoff), suite_app_name(app));
}

}  // namespace rerud::graph::core_store
