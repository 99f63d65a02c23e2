#include "rure/app/commands/catalog_bodies.hpp"

#include <mutex>
#include <utility>

#include <rerud/base/log.hpp>
#include <rerud/graph/catalog.hpp>
#include <rerud/graph/core_store.hpp>
#include <rure/app/commands/blocking.hpp>
#include <rure/app/orchestrator/start.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/core/calc/billing.hpp>
#include <rure/core/ids.hpp>
#include <rure/core/text.hpp>
#include <rure/rerud/sync/catalog.hpp>
#include <rure/rerud/sync/service.hpp>

#include "entries_catalog_bodies.hpp"
#include "frame.hpp"

namespace rure::app::commands::catalog {
namespace {

namespace sync_catalog = rure::rerud::sync::catalog;
namespace graph = ::rerud::graph;
using core::calc::amount_fits;
using core::time::UtcDateTime;

const std::shared_ptr<spdlog::logger>& catalog_body_log() {
    static const auto logger = ::rerud::base::log::get("rure_app::commands::catalog");
    return logger;
}

struct SuiteSyncHook {
    std::mutex mutex;
    SuiteSyncSource source;
};

SuiteSyncHook& suite_sync_hook() {
    static SuiteSyncHook* hook = new SuiteSyncHook;  // never destroyed: read by detached workers
    return *hook;
}

ipc::DeleteOutcome catalog_outcome_of(graph::CatalogEntryState state) {
    return state == graph::CatalogEntryState::Deleted ? ipc::DeleteOutcome::deleted : ipc::DeleteOutcome::archived;
}

std::string_view catalog_outcome_name(ipc::DeleteOutcome outcome) {
    return outcome == ipc::DeleteOutcome::deleted ? "Deleted" : "Archived";
}

BodyResult<void> catalog_store_failure(const state::AppState& state, const storage::StoreError& error) {
    return body_error(store_error_message(state, error));
}

// Retires a client or project suite-wide; the retire step's error text is already the user's.
using CatalogRetire = ::rerud::base::expected<graph::CatalogEntryState, std::string> (*)(rure::rerud::sync::SuiteSync&,
                                                                                         std::string_view);

BodyResult<ipc::DeleteOutcome> catalog_retire_row(const state::AppState& state, std::string_view id,
                                                  CatalogRetire retire, std::string_view what) {
    const auto sync = suite_sync_of(state);
    if (!sync) return body_error(std::string(kCatalogUnavailable));
    auto retired = retire(*sync, id);
    if (!retired) return body_error(std::move(retired).error());
    const ipc::DeleteOutcome outcome = catalog_outcome_of(*retired);
    catalog_body_log()->info("{} {}: {}", what, id, catalog_outcome_name(outcome));
    state.request_snapshot(true);
    return outcome;
}

// Makes the catalog entry of a row active again, then the row itself. The two steps are not
// one transaction: a failed store step leaves the catalog entry active. Both happen under the
// suite sync's lock, as retiring does: an event pass applying catalog states reads the states
// and the rows at different moments, and one running beside a restore could read the entry
// still archived and the row already active, and deactivate the row again.
template <class Row>
BodyResult<void> catalog_restore_row(const state::AppState& state, std::string_view id,
                                     storage::StoreResult<std::optional<Row>> (storage::Store::*get)(std::string_view)
                                         const,
                                     storage::StoreResult<Row> (storage::Store::*restore)(std::string_view, UtcDateTime)
                                         const,
                                     graph::Urn (*urn_of)(std::string_view), std::string_view not_found) {
    const auto sync = suite_sync_of(state);
    if (!sync) return body_error(std::string(kCatalogUnavailableShort));
    {
        std::lock_guard<std::mutex> guard(sync->sync_lock());
        const storage::Store& store = state.store();
        auto row = (store.*get)(id);
        if (!row) return catalog_store_failure(state, row.error());
        if (!*row) return body_error(std::string(not_found));
        auto core = graph::CoreStore::open(sync->container());
        if (!core) return body_error(core.error().to_string());
        if (auto restored = graph::catalog::restore(*core, urn_of(sync_catalog::catalog_key(**row))); !restored) {
            return body_error(restored.error().to_string());
        }
        if (auto active = (store.*restore)(id, UtcDateTime::now()); !active) {
            return catalog_store_failure(state, active.error());
        }
    }
    state.request_snapshot(true);
    return {};
}

// A permanent delete of an archived (or already missing) row: the catalog deletes it once
// nothing in the suite refers to it any more; otherwise it stays archived.
template <class Row>
BodyResult<void> catalog_permanently_delete_row(
    const state::AppState& state, std::string_view id,
    storage::StoreResult<std::optional<Row>> (storage::Store::*get)(std::string_view) const, CatalogRetire retire) {
    auto row = (state.store().*get)(id);
    if (!row) return catalog_store_failure(state, row.error());
    if (*row && (*row)->is_active) return body_error(std::string(kOnlyArchivedDeletable));
    const auto sync = suite_sync_of(state);
    if (!sync) return body_error(std::string(kCatalogUnavailable));
    if (auto retired = retire(*sync, id); !retired) return body_error(std::move(retired).error());
    state.request_snapshot(true);
    return {};
}

// The one refusal with a text of its own that deleting a project's entries gives: a timer of
// the project runs.
bool catalog_project_timer_running(const storage::StoreError& error) {
    const auto* entry = error.get_if<storage::TimeEntryError>();
    return entry != nullptr && entry->kind == storage::TimeEntryError::Kind::ValidationFailed;
}

// The internal client and its projects are the app's own and never published to the suite's
// catalog: the deletes of the client, of its general project and of a project made in the area
// are refused before anything is written (deleting such a project with its entries would remove
// the entries and only then find no catalog entry to retire). A project moved into the area from
// another client keeps the catalog entry it was linked to, and is retired through it.
bool catalog_protected_client(std::string_view id) { return core::is_internal_id(id); }
storage::StoreResult<bool> catalog_protected_project(const state::AppState& state, std::string_view id) {
    if (core::text::eq_ascii_ignore_case(id, core::kInternalProjectId)) return true;
    const auto project = RERUD_TRY(state.store().get_project(id));
    if (!project || !project->client_id || !core::is_internal_id(*project->client_id)) return false;
    return !project->kg_engagement_id || project->kg_engagement_id->empty();
}

std::string catalog_protected_text(const state::AppState& state) {
    return store_error_message(state, storage::StoreError::client(storage::ClientError::Kind::Internal));
}

auto catalog_protected_failure(const state::AppState& state) { return body_error(catalog_protected_text(state)); }

// The refusal of a project's delete: the project is the app's own (above), or the store could
// not tell; none when the delete may go on.
std::optional<std::string> catalog_project_delete_refusal(const state::AppState& state, std::string_view id) {
    auto protected_project = catalog_protected_project(state, id);
    if (!protected_project) return store_error_message(state, protected_project.error());
    if (*protected_project) return catalog_protected_text(state);
    return std::nullopt;
}

}  // namespace

void set_suite_sync_source(SuiteSyncSource source) {
    auto& hook = suite_sync_hook();
    std::lock_guard lock(hook.mutex);
    hook.source = std::move(source);
}

std::shared_ptr<rerud::sync::SuiteSync> suite_sync_of(const state::AppState& state) {
    SuiteSyncSource source;
    {
        auto& hook = suite_sync_hook();
        std::lock_guard lock(hook.mutex);
        source = hook.source;
    }
    return source ? source(state) : nullptr;
}

BodyResult<storage::ClientInput> client_draft(const state::AppState& state, const ipc::ClientInput& input) {
    if (!amount_fits(input.hourly_rate)) return body_error(state.text(kAmountTooLargeText));
    storage::ClientInput draft;
    draft.name = std::string(core::text::trim(input.name));
    draft.color = input.color;
    if (input.currency_code && !core::text::trim(*input.currency_code).empty()) {
        std::string code(core::text::trim(*input.currency_code));
        for (char& c : code) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c < 'A' || c > 'Z') return body_error(state.text(kCurrencyCodeInvalidText));
        }
        if (code.size() != 3) return body_error(state.text(kCurrencyCodeInvalidText));
        draft.currency_code = std::move(code);
    }
    draft.hourly_rate = input.hourly_rate;
    draft.rounding_increment_minutes = input.rounding_increment_minutes;
    draft.rounding_mode = input.rounding_mode;
    return draft;
}

BodyResult<storage::ProjectInput> project_draft(const state::AppState& state, const ipc::ProjectInput& input) {
    // The amount is sent without a budget too; the store keeps it only with one.
    if (!amount_fits(input.hourly_rate) || (input.budget_type && !amount_fits(input.budget_amount))) {
        return body_error(state.text(kAmountTooLargeText));
    }
    storage::ProjectInput draft;
    draft.name = std::string(core::text::trim(input.name));
    draft.project_description = input.project_description;
    draft.hourly_rate = input.hourly_rate;
    draft.billable_default = input.billable_default;
    draft.rounding_increment_minutes = input.rounding_increment_minutes;
    draft.rounding_mode = input.rounding_mode;
    draft.budget_type = input.budget_type;
    draft.budget_amount = input.budget_amount;
    draft.budget_period = input.budget_period;
    return draft;
}

BodyResult<ipc::Catalog> get_catalog(const state::AppState& state) {
    auto clients = state.store().list_clients();
    if (!clients) return body_error(store_error_message(state, clients.error()));
    auto projects = state.store().list_projects();
    if (!projects) return body_error(store_error_message(state, projects.error()));
    return ipc::Catalog{std::move(*clients), std::move(*projects)};
}

// ---- clients

BodyResult<std::string> create_client(const state::AppState& state, const ipc::ClientInput& input) {
    auto draft = client_draft(state, input);
    if (!draft) return body_error(draft.error());
    auto written = state.store().create_client(*draft, UtcDateTime::now());
    if (!written) return body_error(store_error_message(state, written.error()));
    after_write(state, written->triggers);
    return std::move(written->client.id);
}

BodyResult<void> update_client(const state::AppState& state, std::string_view client_id,
                               const ipc::ClientInput& input) {
    auto draft = client_draft(state, input);
    if (!draft) return body_error(draft.error());
    auto written = state.store().update_client(client_id, *draft, UtcDateTime::now());
    if (!written) return catalog_store_failure(state, written.error());
    after_write(state, written->triggers);
    return {};
}

BodyResult<ipc::DeleteOutcome> delete_client(const state::AppState& state, std::string_view client_id) {
    if (catalog_protected_client(client_id)) return catalog_protected_failure(state);
    return catalog_retire_row(state, client_id, &sync_catalog::retire_client, "client");
}

BodyResult<void> restore_client(const state::AppState& state, std::string_view client_id) {
    return catalog_restore_row<core::Client>(state, client_id, &storage::Store::get_client,
                                             &storage::Store::restore_client, &graph::catalog::org_urn,
                                             sync_catalog::kClientNotFound);
}

BodyResult<void> permanently_delete_client(const state::AppState& state, std::string_view client_id) {
    if (catalog_protected_client(client_id)) return catalog_protected_failure(state);
    return catalog_permanently_delete_row<core::Client>(state, client_id, &storage::Store::get_client,
                                                        &sync_catalog::retire_client);
}

// ---- projects

BodyResult<std::string> create_project(const state::AppState& state, const ipc::ProjectInput& input) {
    auto draft = project_draft(state, input);
    if (!draft) return body_error(draft.error());
    auto written = state.store().create_project(input.client_id, *draft, UtcDateTime::now());
    if (!written) return body_error(store_error_message(state, written.error()));
    after_write(state, written->triggers);
    return std::move(written->project.id);
}

BodyResult<void> update_project(const state::AppState& state, std::string_view project_id,
                                const ipc::ProjectInput& input) {
    auto draft = project_draft(state, input);
    if (!draft) return body_error(draft.error());
    auto written =
        state.store().update_project(project_id, std::string_view(input.client_id), *draft, UtcDateTime::now());
    if (!written) return catalog_store_failure(state, written.error());
    after_write(state, written->triggers);
    return {};
}

BodyResult<ipc::DeleteOutcome> delete_project(const state::AppState& state, std::string_view project_id) {
    if (auto refused = catalog_project_delete_refusal(state, project_id)) return body_error(std::move(*refused));
    return catalog_retire_row(state, project_id, &sync_catalog::retire_project, "project");
}

BodyResult<void> restore_project(const state::AppState& state, std::string_view project_id) {
    return catalog_restore_row<core::Project>(state, project_id, &storage::Store::get_project,
                                              &storage::Store::restore_project, &graph::catalog::engagement_urn,
                                              sync_catalog::kProjectNotFound);
}

BodyResult<void> permanently_delete_project(const state::AppState& state, std::string_view project_id) {
    if (auto refused = catalog_project_delete_refusal(state, project_id)) return body_error(std::move(*refused));
    return catalog_permanently_delete_row<core::Project>(state, project_id, &storage::Store::get_project,
                                                         &sync_catalog::retire_project);
}

BodyResult<ipc::ProjectDeletePlan> project_delete_plan(const state::AppState& state, std::string_view project_id) {
    auto entries = state.store().list_project_entries(project_id, std::nullopt);
    if (!entries) return body_error(store_error_message(state, entries.error()));
    ipc::ProjectDeletePlan plan;
    for (const core::TimeEntry& entry : *entries) {
        plan.running = plan.running || entry.is_running;
        if (entry.is_invoiced()) {
            ++plan.keep_count;
        } else {
            ++plan.delete_count;
            plan.delete_minutes += entry.duration;
        }
    }
    return plan;
}

BodyResult<ipc::DeleteOutcome> delete_project_and_entries(const state::AppState& state, std::string_view project_id) {
    if (auto refused = catalog_project_delete_refusal(state, project_id)) return body_error(std::move(*refused));
    const auto sync = suite_sync_of(state);
    if (!sync) return body_error(std::string(kCatalogUnavailable));
    auto deleted = state.store().delete_project_entries(project_id);
    if (!deleted) {
        if (catalog_project_timer_running(deleted.error())) {
            return body_error(state.text("main.projects.delete.running"));
        }
        return body_error(store_error_message(state, deleted.error()));
    }
    // The deletion's webhooks fire now: the entries stay deleted whatever the retirement says.
    after_write(state, deleted->triggers);
    catalog_body_log()->info("project {}: {} entries deleted before retiring", project_id, deleted->ids.size());
    auto retired = sync_catalog::retire_project(*sync, project_id);
    if (!retired) return body_error(std::move(retired).error());
    const ipc::DeleteOutcome outcome = catalog_outcome_of(*retired);
    catalog_body_log()->info("project {}: {}", project_id, catalog_outcome_name(outcome));
    state.request_snapshot(true);
    return outcome;
}

BodyResult<core::Project> ensure_internal_project(const state::AppState& state) {
    auto area = orchestrator::ensure_internal_area(state);
    if (!area) return body_error(store_error_message(state, area.error()));
    return std::move(area->project);
}

}  // namespace rure::app::commands::catalog

// ---- entries

namespace rure::app::commands::entries {
namespace {

// A write of the catalog may wait up to 10 s for the suite writer lock, so it runs on the blocking
// pool and is answered once done. The catalog's writes depend on each other (a client before its
// project, an archive before its restore): all of them run in the order they were called, one
// after another.
constexpr std::string_view kCatalogWritesKey = "catalog";

template <class T, class Write>
void write_catalog(Call& call, Write write) {
    run_blocking_in_order(
        call.state(), std::string(kCatalogWritesKey),
        [write = std::move(write)](const StatePtr& s) -> BodyResult<T> { return write(*s); }, answer_later<T>(call));
}

}  // namespace

// The catalog and a project's deletion plan are read on the blocking pool: the store may be held
// for the whole of a long read or write under way meanwhile.
void get_catalog(Call& call) {
    run_blocking(
        call.state(), [](const StatePtr& s) { return catalog::get_catalog(*s); }, answer_later<ipc::Catalog>(call));
}

void create_client(Call& call) {
    write_catalog<std::string>(call, [input = call.arg<ipc::ClientInput>(0)](const state::AppState& s) {
        return catalog::create_client(s, input);
    });
}

void update_client(Call& call) {
    write_catalog<void>(call, [id = call.arg<std::string>(0), input = call.arg<ipc::ClientInput>(1)](
                                  const state::AppState& s) { return catalog::update_client(s, id, input); });
}

void delete_client(Call& call) {
    write_catalog<ipc::DeleteOutcome>(
        call, [id = call.arg<std::string>(0)](const state::AppState& s) { return catalog::delete_client(s, id); });
}

void restore_client(Call& call) {
    write_catalog<void>(
        call, [id = call.arg<std::string>(0)](const state::AppState& s) { return catalog::restore_client(s, id); });
}

void permanently_delete_client(Call& call) {
    write_catalog<void>(call, [id = call.arg<std::string>(0)](const state::AppState& s) {
        return catalog::permanently_delete_client(s, id);
    });
}

void create_project(Call& call) {
    write_catalog<std::string>(call, [input = call.arg<ipc::ProjectInput>(0)](const state::AppState& s) {
        return catalog::create_project(s, input);
    });
}

void update_project(Call& call) {
    write_catalog<void>(call, [id = call.arg<std::string>(0), input = call.arg<ipc::ProjectInput>(1)](
                                  const state::AppState& s) { return catalog::update_project(s, id, input); });
}

void delete_project(Call& call) {
    write_catalog<ipc::DeleteOutcome>(
        call, [id = call.arg<std::string>(0)](const state::AppState& s) { return catalog::delete_project(s, id); });
}

void restore_project(Call& call) {
    write_catalog<void>(
        call, [id = call.arg<std::string>(0)](const state::AppState& s) { return catalog::restore_project(s, id); });
}

void permanently_delete_project(Call& call) {
    write_catalog<void>(call, [id = call.arg<std::string>(0)](const state::AppState& s) {
        return catalog::permanently_delete_project(s, id);
    });
}

void project_delete_plan(Call& call) {
    // Read before the call is handed on (argument order is unspecified).
    auto id = call.arg<std::string>(0);
    run_blocking(
        call.state(), [id = std::move(id)](const StatePtr& s) { return catalog::project_delete_plan(*s, id); },
        answer_later<ipc::ProjectDeletePlan>(call));
}

void delete_project_and_entries(Call& call) {
    write_catalog<ipc::DeleteOutcome>(call, [id = call.arg<std::string>(0)](const state::AppState& s) {
        return catalog::delete_project_and_entries(s, id);
    });
}

// Creates the internal client and project when they are missing: a catalog write like the others.
void ensure_internal_project(Call& call) {
    write_catalog<core::Project>(call, [](const state::AppState& s) { return catalog::ensure_internal_project(s); });
}

}  // namespace rure::app::commands::entries
