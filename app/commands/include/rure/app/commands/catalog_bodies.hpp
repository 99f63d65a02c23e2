// The catalog commands: listing clients and projects, creating, editing, restoring them, and
// retiring them suite-wide. Creating, editing and restoring write the app's own store (a
// successful write fires its webhooks and asks for a data-changed snapshot). Deleting goes
// through suite sync: the shared catalog decides whether a client or project is archived
// (something in the suite still refers to it) or deleted, and suite sync brings the app's rows
// in line. Without a running suite sync those commands refuse with the fixed German texts
// below, in both UI languages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <rure/app/commands/conventions.hpp>
#include <rure/app/ipc/inputs.hpp>
#include <rure/app/ipc/views/results.hpp>
#include <rure/core/model.hpp>
#include <rure/rerud/namespaces.hpp>
#include <rure/storage/catalog_types.hpp>

namespace rure::rerud::sync {
class SuiteSync;
}

namespace rure::app::commands::catalog {

inline constexpr std::string_view kCatalogUnavailable =
    "Der gemeinsame Katalog ist nicht verfügbar. Bitte später erneut versuchen.";
inline constexpr std::string_view kCatalogUnavailableShort = "Der gemeinsame Katalog ist nicht verfügbar.";
inline constexpr std::string_view kOnlyArchivedDeletable = "Nur archivierte Einträge können endgültig gelöscht werden.";
// A client's currency code is three ASCII letters: it goes into amounts, reports and exports as is.
// Any other is refused with the UI text of this key.
inline constexpr std::string_view kCurrencyCodeInvalidText = "main.kunden.field.currency.invalid";
// An hourly rate or a budget past core::calc::kLargestAmount is refused with the UI text of this key.
inline constexpr std::string_view kAmountTooLargeText = "main.kunden.rate.tooLarge";

// Where the catalog commands find the running suite sync of a state; none while it is not
// running. Installed by the program once suite sync is part of it; until then every state
// counts as having none.
using SuiteSyncSource = std::function<std::shared_ptr<rerud::sync::SuiteSync>(const state::AppState&)>;
void set_suite_sync_source(SuiteSyncSource source);
std::shared_ptr<rerud::sync::SuiteSync> suite_sync_of(const state::AppState& state);

// The store's client input: the name trimmed (Unicode white space); a currency code that is
// empty or only white space becomes none, any other is trimmed and put in capitals; the rest
// unchanged. A code that is not three ASCII letters is refused with kCurrencyCodeInvalidText, a
// rate that is no number or larger than core::calc::kLargestAmount with kAmountTooLargeText, in
// the state's UI language.
BodyResult<storage::ClientInput> client_draft(const state::AppState& state, const ipc::ClientInput& input);
// The store's project input: the name trimmed, the hourly rate always present, the rest
// unchanged (the description is not trimmed). A rate, or the amount of a budget, that is no
// number or larger than core::calc::kLargestAmount is refused with kAmountTooLargeText.
BodyResult<storage::ProjectInput> project_draft(const state::AppState& state, const ipc::ProjectInput& input);

BodyResult<ipc::Catalog> get_catalog(const state::AppState& state);

BodyResult<std::string> create_client(const state::AppState& state, const ipc::ClientInput& input);
BodyResult<void> update_client(const state::AppState& state, std::string_view client_id, const ipc::ClientInput& input);
BodyResult<ipc::DeleteOutcome> delete_client(const state::AppState& state, std::string_view client_id);
BodyResult<void> restore_client(const state::AppState& state, std::string_view client_id);
BodyResult<void> permanently_delete_client(const state::AppState& state, std::string_view client_id);

BodyResult<std::string> create_project(const state::AppState& state, const ipc::ProjectInput& input);
BodyResult<void> update_project(const state::AppState& state, std::string_view project_id,
                                const ipc::ProjectInput& input);
BodyResult<ipc::DeleteOutcome> delete_project(const state::AppState& state, std::string_view project_id);
BodyResult<void> restore_project(const state::AppState& state, std::string_view project_id);
BodyResult<void> permanently_delete_project(const state::AppState& state, std::string_view project_id);

// What deleting the project with its entries would do; writes nothing.
BodyResult<ipc::ProjectDeletePlan> project_delete_plan(const state::AppState& state, std::string_view project_id);
// Deletes the project's entries that carry no invoice reference, then retires the project.
// Not one transaction: entries deleted stay deleted when the retirement fails.
BodyResult<ipc::DeleteOutcome> delete_project_and_entries(const state::AppState& state, std::string_view project_id);

// The internal client and its project, created when missing, named in the UI language.
BodyResult<core::Project> ensure_internal_project(const state::AppState& state);

}  // namespace rure::app::commands::catalog
