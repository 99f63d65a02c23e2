// The catalog seen from the app store: which local client or project belongs to a graph
// organisation or engagement, the suite-wide catalog states applied to local rows, an
// organisation turned into a local client, and the suite-wide retirement of a client or
// project the user deletes.
#pragma once

#include <rure/rerud/namespaces.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/graph/catalog.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rure/rerud/sync/service.hpp>

namespace rure::rerud::sync::catalog {

inline constexpr const char* kLinkConflict = "Multiple local rows refer to the same catalog item";
inline constexpr const char* kCustomerIdTaken = "Local customer ID belongs to another organization";
inline constexpr const char* kProjectIdTaken = "Local project ID belongs to another engagement";
inline constexpr const char* kClientNotFound = "Kunde nicht gefunden.";
inline constexpr const char* kClientNotLinked = "Der Kunde ist nicht eindeutig dem gemeinsamen Katalog zugeordnet.";
inline constexpr const char* kProjectNotFound = "Projekt nicht gefunden.";
inline constexpr const char* kProjectNotLinked = "Das Projekt ist nicht eindeutig dem gemeinsamen Katalog zugeordnet.";

template <class T>
using Lookup = ::rerud::base::expected<std::optional<T>, std::string>;

// The one client whose kg_org_id equals the id (ASCII case ignored; two or more: the
// conflict), else the first client without kg_org_id whose own id equals it, else none.
Lookup<Client> find_local_client(const std::vector<Client>& clients, std::string_view org_id);
// The same over projects and kg_engagement_id.
Lookup<Project> find_local_project(const std::vector<Project>& projects, std::string_view engagement_id);

// The catalog key of a client or project: its link field when set, else its own id.
std::string catalog_key(const Client& client);
std::string catalog_key(const Project& project);

// Deletes (or, while entries refer to them, deactivates) local rows whose entry is deleted
// suite-wide and deactivates those archived; rows whose link is in conflict are logged and
// skipped. Fails with the first failure that is not a refusal of one row.
HostResult<void> apply_catalog_states(SuiteSync& sync);
// The same on the given graph reader.
HostResult<void> apply_catalog_states(SuiteSync& sync, ::rerud::graph::GraphReader& reader);

// Brings one organisation into the app store: links, names and colours its local client, or
// inserts one. Failures are logged and mark a repair.
void reconcile_customer(SuiteSync& sync, std::string_view org_id);
void reconcile_customer(SuiteSync& sync, ::rerud::graph::GraphReader& reader, std::string_view org_id);
// The same for each organisation in turn, on the given graph reader; the clients are read once,
// and again only after a write.
void reconcile_customers(SuiteSync& sync, ::rerud::graph::GraphReader& reader, const std::vector<std::string>& org_ids);

// Retires the client (project) suite-wide and applies the new state to the app store: the
// state, or the German error text for the user.
::rerud::base::expected<::rerud::graph::CatalogEntryState, std::string> retire_client(SuiteSync& sync,
                                                                                  std::string_view client_id);
::rerud::base::expected<::rerud::graph::CatalogEntryState, std::string> retire_project(SuiteSync& sync,
                                                                                   std::string_view project_id);

}  // namespace rure::rerud::sync::catalog
