// The states of the core table action_queue and every transition between them. Each
// transition is one writer-locked transaction on core.oslock (10 s) through
// CoreStore::write_transaction, so transitions of all processes are serialised.
//
// States: "pending" (for rure, or an unregistered action), "pending-app" (for another app),
// "pending-confirm" (queued by rerud-mcp, to be confirmed in the app), "confirming", "running",
// "done" and "failed". Queueing itself is CoreStore::enqueue_action / enqueue_action_once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/error.hpp>
#include <rerud/graph/records.hpp>
#include <rerud/graph/time.hpp>
#include <rerud/graph/urn.hpp>

namespace rerud::graph {

namespace action_queue {

inline constexpr const char* kPending = "pending";
inline constexpr const char* kPendingApp = "pending-app";
inline constexpr const char* kPendingConfirm = "pending-confirm";
inline constexpr const char* kConfirming = "confirming";
inline constexpr const char* kRunning = "running";
inline constexpr const char* kDone = "done";
inline constexpr const char* kFailed = "failed";

// Reasons stored in errorText.
inline constexpr const char* kStaleRunText =
    "Die Aktion wurde abgebrochen: die App wurde beendet, bevor sie fertig war.";
inline constexpr const char* kExpiredText =
    "Der Befehl ist verfallen: die App hat ihn nicht rechtzeitig angenommen.";
inline constexpr const char* kDeclinedText =
    "Abgelehnt: die Aktion wurde in der App nicht erlaubt, nichts wurde ausgeführt.";

// Cut-offs the worker applies on every pass.
inline constexpr std::chrono::seconds kStaleAfter{900};
inline constexpr std::chrono::seconds kExpireAfter{120};
inline constexpr std::chrono::seconds kPruneAfter{2592000};

}  // namespace action_queue

namespace core_store {

// "pending"/"pending-app" to "running": the app's oldest request (createdAt, then insertion
// order). None when nothing is waiting or another process took the row in between.
Result<std::optional<QueuedAction>> claim_next_action(CoreStore& store, SuiteApp app);

// "pending-confirm" to "confirming": the app's oldest request waiting for confirmation.
Result<std::optional<QueuedAction>> claim_action_for_confirmation(CoreStore& store, SuiteApp app);

// "confirming" to "running"; false when the request is no longer "confirming" (it expired or
// was answered already).
Result<bool> start_confirmed_action(CoreStore& store, std::string_view id);

// To "done" with the result JSON, whatever the old state: a run that finishes after a stale
// check failed it replaces that failure with what it did. False when no row has the id.
Result<bool> complete_action(CoreStore& store, std::string_view id, std::string_view result_json);

// To "failed" with the handler's error text, whatever the old state; false when no row has the id.
Result<bool> fail_action(CoreStore& store, std::string_view id, std::string_view error_text);

// "confirming" to "failed" with the declined text; false when the row is no longer "confirming".
Result<bool> decline_action(CoreStore& store, std::string_view id);

// "running" rows of the app last updated before the cut-off to "failed"; the number changed.
Result<std::int64_t> fail_stale_actions(CoreStore& store, SuiteApp app, std::string_view error_text, GraphTime now,
                                        GraphTime cutoff);

// Waiting rows ("pending", "pending-app", "pending-confirm", "confirming") of the app queued
// before the cut-off to "failed"; the number changed.
Result<std::int64_t> expire_pending_actions(CoreStore& store, SuiteApp app, std::string_view error_text, GraphTime now,
                                            GraphTime cutoff);

// Deletes "done" and "failed" rows of the app last updated before the cut-off; the number deleted.
Result<std::int64_t> prune_finished_actions(CoreStore& store, SuiteApp app, GraphTime cutoff);

}  // namespace core_store
}  // namespace rerud::graph
