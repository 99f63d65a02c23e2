#include "rure/app/orchestrator/frozen_backfill.hpp"

#include <string>
#include <vector>

#include <rerud/base/log.hpp>
#include <rure/app/services/pricing.hpp>
#include <rure/storage/db.hpp>
#include <rure/storage/frozen.hpp>
#include <rure/storage/rows.hpp>

namespace rure::app::orchestrator::frozen {

namespace {

const std::shared_ptr<spdlog::logger>& frozen_backfill_log() {
    static const auto logger = rerud::base::log::get("rure_storage::frozen");
    return logger;
}

// The invoiced entries without frozen earnings; a row that cannot be read is left alone
// (warned about) rather than failing every start's backfill.
storage::StoreResult<std::vector<storage::TimeEntry>> frozen_backfill_candidates(storage::sql::Connection& conn) {
    auto stmt = RERUD_TRY(conn.prepare(storage::rows::with_columns(
        "SELECT {} FROM time_entry WHERE kg_invoice_ref IS NOT NULL AND kg_invoice_ref != '' AND frozen_earnings IS "
        "NULL",
        storage::rows::kEntryColumns)));
    std::vector<storage::TimeEntry> out;
    while (RERUD_TRY(stmt.step())) {
        auto entry = storage::rows::entry_from_row(stmt.row());
        if (!entry) {
            frozen_backfill_log()->warn("FrozenEarnings-Backfill: entry {} not readable ({}) — left out",
                                        stmt.column_text(0).value_or(""), entry.error().message);
            continue;
        }
        out.push_back(std::move(*entry));
    }
    return out;
}

// The number of entries selected; each is priced with the pricing catalog of its own client
// and project (each read once) and the billing defaults.
storage::StoreResult<std::int64_t> frozen_backfill_body(storage::sql::Connection& conn, core::time::UtcDateTime now,
                                                        const snapshot::BillingDefaults& defaults) {
    const auto related = RERUD_TRY(storage::frozen::load_relations(conn, RERUD_TRY(frozen_backfill_candidates(conn))));
    for (const auto& item : related) {
        const services::PricingCatalog catalog =
            services::pricing_catalog_of(item.client, item.project, {defaults.currency_code, defaults.rule});
        const double earnings = services::entry_earnings(catalog, item.entry, now, true);
        RERUD_TRY(storage::lift(storage::db::execute_with_params(
            conn, "UPDATE time_entry SET frozen_earnings = ?1 WHERE id = ?2", {earnings, item.entry.id})));
    }
    return static_cast<std::int64_t>(related.size());
}

}  // namespace

storage::StoreResult<std::int64_t> run_backfill(const storage::Store& store, core::time::UtcDateTime now,
                                                const snapshot::BillingDefaults& defaults) {
    const auto container = store.suite_container();
    auto outcome = RERUD_TRY(store.write_tx<std::int64_t>(
        "frozen_backfill", container, container,
        [&](storage::sql::Connection& conn) { return frozen_backfill_body(conn, now, defaults); }));
    if (outcome.changed) {
        store.notify_change(
            storage::StoreChange{std::move(outcome.rows), storage::db::table_set({storage::StoreTable::TimeEntry})});
    }
    return outcome.value;
}

BackfillOutcome backfill_once(const storage::Store& store, const core::settings::PersistedRuntime& runtime,
                              core::time::UtcDateTime now, const snapshot::BillingDefaults& defaults) {
    if (runtime.did_backfill_frozen_earnings) return BackfillOutcome{true, 0};
    auto frozen = run_backfill(store, now, defaults);
    if (!frozen) {
        frozen_backfill_log()->error("FrozenEarnings-Backfill fehlgeschlagen: {}", frozen.error().text());
        return BackfillOutcome{};
    }
    if (*frozen > 0) frozen_backfill_log()->info("FrozenEarnings-Backfill: {} Einträge eingefroren", *frozen);
    return BackfillOutcome{true, *frozen};
}

void backfill_at_start(const storage::Store& store, const core::settings::PersistedRuntime& runtime,
                       core::time::UtcDateTime now, const snapshot::BillingDefaults& defaults,
                       const std::function<void(const runtime_state::RuntimeChange&)>& update_runtime) {
    if (runtime.did_backfill_frozen_earnings) return;
    if (backfill_once(store, runtime, now, defaults).done) update_runtime(runtime_state::frozen_earnings_backfilled());
}

}  // namespace rure::app::orchestrator::frozen
