// Both directions of the catalog: the uplift of clients and projects into organisations and
// engagements (with their `belongs_to` edges, "engagement.updated" events and the link fields
// written back), engagements made elsewhere becoming local projects, and the replay of the
// whole graph into the app store.
#pragma once

#include <rure/rerud/namespaces.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <rerud/graph/graph_reader.hpp>
#include <rure/rerud/sync/service.hpp>

namespace rure::rerud::sync::reconcile {

// Mirrors the clients as organisations under their own ids; failures mark a repair.
void uplift_clients(SuiteSync& sync, std::vector<Client> clients);
// Mirrors the projects as engagements of their clients' organisations; `written_ids`, when
// given, gets the ids of the projects whose engagement was written (or a write was tried).
void uplift_projects(SuiteSync& sync, std::vector<Project> projects,
                     std::unordered_set<std::string>* written_ids = nullptr);

// Brings the engagement into the app store as a project (and its organisation as a client);
// the project now linked to it, or none.
std::optional<Project> materialize_engagement(SuiteSync& sync, std::string_view engagement_id);
// The same on the given graph reader.
std::optional<Project> materialize_engagement(SuiteSync& sync, ::rerud::graph::GraphReader& reader,
                                              std::string_view engagement_id);

// Reconciles every organisation, materialises every engagement without local project, and
// moves meeting entries onto the project of their meeting's engagement.
void reconcile_from_graph(SuiteSync& sync);

}  // namespace rure::rerud::sync::reconcile
