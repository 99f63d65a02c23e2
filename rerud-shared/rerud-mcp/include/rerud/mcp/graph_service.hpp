// The read-only graph operations behind the MCP tools search, get_node, traverse and list_nodes,
// and the node view every graph tool shows a node by: financial nodes (zuruz invoices, offers,
// expenses, assets) and meeting content (riri tasks, decisions) are reduced unless the call was
// allowed to show them. Each operation opens its own graph reader for the call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <rerud/graph/error.hpp>
#include <rerud/graph/graph_reader.hpp>

namespace rerud::mcp {

// What one graph operation may show, and what it met (set by the operation).
struct GraphAccess {
    std::filesystem::path container;
    bool allow_financial = false;
    bool allow_meeting_content = false;
    bool saw_financial = false;
    bool saw_meeting_content = false;
    bool allow_rates = false;  // Rure's rates and amounts (time entries' "effectiveRateCents")
    bool saw_rates = false;
};

// The two sensitive classes, decided by the exact type text.
enum class SensitiveClass { none, financial, meeting_content };
SensitiveClass sensitive_class(std::string_view node_type) noexcept;

}  // namespace rerud::mcp

namespace rerud::mcp::graph_service {

using nlohmann::json;
using rerud::graph::Result;

inline constexpr std::string_view kFinancialRedaction =
    "financial details need sensitive_data_confirmed: true and the user's permission (zuruz setting "
    "\"Share content with AI assistants\" or a confirmation in the AI client)";
inline constexpr std::string_view kMeetingRedaction =
    "meeting content needs sensitive_data_confirmed: true and the user's permission (riri setting "
    "\"Share content with AI assistants\" or a confirmation in the AI client)";

// The node as shown to the client; records the sensitive class it met in `access`. A time
// entry's rate is left out unless rates are allowed.
json node_view(GraphAccess& access, const rerud::graph::GraphNode& node);
// {"edge", "from", "to", "node" (when the other side exists)}.
json neighbor_view(GraphAccess& access, const rerud::graph::GraphEdge& edge,
                   const std::optional<rerud::graph::GraphNode>& node);
// The pretty object {"error": message}; a normal (not failed) result of a tool.
std::string error_json(std::string_view message);
// Pretty, sorted JSON text of a tool result.
std::string pretty(const json& value);

// Ranked hits of every app; without permission for meeting content tasks and decisions are never found.
Result<std::string> search(GraphAccess& access, std::string_view query, std::uint64_t limit);
// {"neighbors", "node"}, or the error texts "invalid urn: …" / "not found: …".
Result<std::string> get_node(GraphAccess& access, std::string_view urn_text);
// Breadth-first walk in both edge directions; {"from", "nodes"} or "invalid urn: …".
Result<std::string> traverse(GraphAccess& access, std::string_view from_text, const std::vector<std::string>& edge_types,
                             std::uint64_t depth);
// Nodes of one type, projections in reader order, each newest first, cut to `limit`.
Result<std::string> list_nodes(GraphAccess& access, std::string_view node_type, std::optional<std::string_view> app,
                               std::uint64_t limit);

inline constexpr std::string_view kRatesRedaction =
    "rates and amounts need sensitive_data_confirmed: true and the user's permission (Rure setting "
    "\"Share content with AI assistants\" or a confirmation in the AI client)";

// Project names and clients by id, built once per call from the core store.
struct CatalogLookup {
    // engagement id -> (title, organisation id); a later duplicate replaces an earlier one
    std::unordered_map<std::string, std::pair<std::string, std::optional<std::string>>> engagement_titles;
    // organisation id -> name; the first of duplicates wins
    std::unordered_map<std::string, std::string> organization_names;

    static Result<CatalogLookup> load(rerud::graph::GraphReader& reader);
    // Adds "projectName" (a known engagement with a title) and "client" (the engagement's
    // organisation, else the fallback) to the object.
    void annotate(json& object, std::optional<std::string_view> engagement_id,
                  std::optional<std::string_view> fallback_org_id) const;
};

// The billing facts of one time-entry node; none when its minutes, rate or currency are unusable.
struct BillingEntry {
    std::string urn;
    std::string currency_code;
    std::optional<std::string> invoice_ref;
    std::optional<std::string> engagement_id;
    std::optional<std::string> org_id;
    std::int64_t billed_minutes = 0;
    std::int64_t rate_cents = 0;
    bool billable = false;

    static std::optional<BillingEntry> from_node(const rerud::graph::GraphNode& node);
};

// Billable, uninvoiced time of one engagement ("—" without one) in one currency.
struct ReadyGroup {
    std::string engagement_key;
    std::string currency;  // upper case: codes differing only in case are one currency
    std::int64_t ready_minutes = 0;
    std::int64_t ready_cents = 0;
    std::int64_t entry_count = 0;
};

struct BillingFigures {
    std::vector<ReadyGroup> ready;       // by engagement key, then currency, byte order
    std::vector<std::string> rate_missing;  // URNs, byte order
    std::vector<std::string> unassigned;    // URNs, byte order
};

BillingFigures aggregate_billing(const std::vector<BillingEntry>& entries);
// rate_cents × (minutes ÷ 60), rounded half away from zero, saturated.
std::int64_t entry_amount_cents(std::int64_t rate_cents, std::int64_t billed_minutes);

// The engagements with their client; "hourlyRate" only with `allow_rates`, else "redacted".
// A project with a default rate sets `saw_rates`.
Result<std::string> list_projects(GraphAccess& access, bool active_only);
// {"rateMissing", "ready", "scanned", "unassigned"} over the newest 5000 time entries; without
// `allow_rates` the groups carry "redacted" instead of "readyCents". A ready group sets `saw_rates`.
Result<std::string> engagement_summary(GraphAccess& access);
// The list_nodes addition for time entries: project and client from the catalogue.
void annotate_time_entries(json& views, const CatalogLookup& lookup);

// A node timestamp as RFC 3339 UTC text with milliseconds, "2025-03-04T05:06:07.089Z".
std::string rfc3339_millis(rerud::graph::GraphTime t);

}  // namespace rerud::mcp::graph_service
