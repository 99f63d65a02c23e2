// The one-time frozen-earnings backfill at start: entries that carry an invoice reference but
// no frozen earnings (stored before earnings were frozen with the invoice) get the earnings
// their client's and project's rates and rounding give now. It runs once per data folder, and
// once more at the start after each backup restore: success is recorded as
// `didBackfillFrozenEarnings` in the runtime state, which a restore clears; a failure is
// logged and the next start tries again. Log target rure_storage::frozen.
#pragma once

#include <cstdint>
#include <functional>

#include <rure/app/orchestrator/runtime_state.hpp>
#include <rure/app/snapshot/sources.hpp>
#include <rure/storage/store.hpp>

namespace rure::app::orchestrator::frozen {

// Freezes the earnings of every invoiced entry without them, in one write (the suite writer
// lock held when a suite container is attached) and tells the store's listeners when rows
// changed. The number of entries frozen, or the store's error.
storage::StoreResult<std::int64_t> run_backfill(const storage::Store& store, core::time::UtcDateTime now,
                                                const snapshot::BillingDefaults& defaults);

struct BackfillOutcome {
    bool done = false;        // the backfill has run successfully, now or at an earlier start
    std::int64_t frozen = 0;  // entries frozen by this run
};

// Runs the backfill unless the runtime copy records it as done; logs
// "FrozenEarnings-Backfill: {} Einträge eingefroren" (only above 0) or
// "FrozenEarnings-Backfill fehlgeschlagen: {}".
BackfillOutcome backfill_once(const storage::Store& store, const core::settings::PersistedRuntime& runtime,
                              core::time::UtcDateTime now, const snapshot::BillingDefaults& defaults);

// The start step's use: the backfill, and on first success the flag through `update_runtime`
// (`AppState::update_runtime`).
void backfill_at_start(const storage::Store& store, const core::settings::PersistedRuntime& runtime,
                       core::time::UtcDateTime now, const snapshot::BillingDefaults& defaults,
                       const std::function<void(const runtime_state::RuntimeChange&)>& update_runtime);

}  // namespace rure::app::orchestrator::frozen
