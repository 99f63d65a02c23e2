#include "rerud/mcp/graph_service.hpp"

#include <set>

#include <rerud/graph/json.hpp>
#include <rerud/graph/time.hpp>

namespace rerud::mcp {

SensitiveClass sensitive_class(std::string_view node_type) noexcept {
    if (node_type == "invoice" || node_type == "offer" || node_type == "expense" || node_type == "asset") {
        return SensitiveClass::financial;
    }
    if (node_type == "task" || node_type == "decision") return SensitiveClass::meeting_content;
    return SensitiveClass::none;
}

}  // namespace rerud::mcp

namespace rerud::mcp::graph_service {
namespace {

using rerud::graph::GraphReader;
using rerud::graph::Urn;

}  // namespace

std::string rfc3339_millis(rerud::graph::GraphTime t) {
    std::string text = rerud::graph::db::format_time(t);  // "YYYY-MM-DD HH:MM:SS.mmm", rounded
    if (const auto space = text.find(' '); space != std::string::npos) text[space] = 'T';
    return text + "Z";
}

std::string pretty(const json& value) { return rerud::graph::to_sorted_json_string(value, rerud::graph::json_flags::pretty); }

std::string error_json(std::string_view message) { return pretty(json{{"error", message}}); }

json node_view(GraphAccess& access, const rerud::graph::GraphNode& node) {
    json view = json::object();
    view["urn"] = node.urn.to_string();
    view["type"] = node.type;
    view["app"] = std::string(rerud::graph::suite_app_name(node.app));
    view["title"] = node.title;
    if (node.subtitle) view["subtitle"] = *node.subtitle;
    if (node.timestamp) view["timestamp"] = rfc3339_millis(*node.timestamp);
    if (auto props = rerud::graph::parse_json_value(node.propsJSON)) view["props"] = std::move(*props);
    switch (sensitive_class(node.type)) {
        case SensitiveClass::financial:
            access.saw_financial = true;
            if (!access.allow_financial) {
                view.erase("subtitle");
                view.erase("props");
                view["redacted"] = kFinancialRedaction;
            }
            break;
        case SensitiveClass::meeting_content:
            access.saw_meeting_content = true;
            if (!access.allow_meeting_content) {
                view["title"] = "";
                view.erase("subtitle");
                view.erase("props");
                view["redacted"] = kMeetingRedaction;
            }
            break;
        case SensitiveClass::none: break;
    }
    // Whichever tool shows a time entry, its rate needs the same consent as the node list's.
    if (node.type == "timeentry") {
        const auto props = view.find("props");
        if (props != view.end() && props->is_object() && props->contains("effectiveRateCents")) {
            access.saw_rates = true;
            if (!access.allow_rates) {
                props->erase("effectiveRateCents");
                view["redacted"] = kRatesRedaction;
            }
        }
    }
    return view;
}

json neighbor_view(GraphAccess& access, const rerud::graph::GraphEdge& edge,
                   const std::optional<rerud::graph::GraphNode>& node) {
    json entry = json::object();
    entry["edge"] = std::string(rerud::graph::edge_type_name(edge.type));
    entry["from"] = edge.fromUrn.to_string();
    entry["to"] = edge.toUrn.to_string();
    if (node) entry["node"] = node_view(access, *node);
    return entry;
}

Result<std::string> search(GraphAccess& access, std::string_view query, std::uint64_t limit) {
    auto reader = GraphReader::open(access.container);
    std::vector<std::string> excluded;
    if (!access.allow_meeting_content) excluded = {"task", "decision"};
    auto nodes = RERUD_TRY(reader.search_scored(query, limit, excluded));
    json views = json::array();
    for (const auto& node : nodes) views.push_back(node_view(access, node));
    return pretty(views);
}

Result<std::string> get_node(GraphAccess& access, std::string_view urn_text) {
    const auto urn = Urn::parse(urn_text);
    if (!urn) return error_json("invalid urn: " + std::string(urn_text));
    auto reader = GraphReader::open(access.container);
    auto node = RERUD_TRY(reader.node(*urn));
    if (!node) return error_json("not found: " + std::string(urn_text));
    auto edges = RERUD_TRY(rerud::graph::core_store::edges_touching(reader, *urn, std::nullopt));
    json neighbors = json::array();
    for (const auto& e : edges) neighbors.push_back(neighbor_view(access, e.edge, e.node));
    json result = json::object();
    result["neighbors"] = std::move(neighbors);
    result["node"] = node_view(access, *node);
    return pretty(result);
}

Result<std::string> traverse(GraphAccess& access, std::string_view from_text, const std::vector<std::string>& edge_types,
                             std::uint64_t depth) {
    const auto start = Urn::parse(from_text);
    if (!start) return error_json("invalid urn: " + std::string(from_text));
    std::vector<rerud::graph::EdgeType> filter;
    for (const auto& name : edge_types) {
        if (auto type = rerud::graph::parse_edge_type(name)) filter.push_back(*type);
    }
    std::optional<std::vector<rerud::graph::EdgeType>> types;
    if (!filter.empty()) types = std::move(filter);

    auto reader = GraphReader::open(access.container);
    std::set<std::string> visited{start->to_string()};
    std::vector<Urn> frontier{*start};
    json found = json::array();
    for (std::uint64_t level = 1; level <= depth && !frontier.empty(); ++level) {
        std::vector<Urn> next;
        for (const auto& urn : frontier) {
            auto edges = RERUD_TRY(rerud::graph::core_store::edges_touching(reader, urn, types));
            for (auto& e : edges) {
                if (!e.node) continue;
                if (!visited.insert(e.node->urn.to_string()).second) continue;
                found.push_back(node_view(access, *e.node));
                next.push_back(e.node->urn);
            }
        }
        frontier = std::move(next);
    }
    json result = json::object();
    result["from"] = std::string(from_text);
    result["nodes"] = std::move(found);
    return pretty(result);
}

Result<std::string> list_nodes(GraphAccess& access, std::string_view node_type, std::optional<std::string_view> app,
                               std::uint64_t limit) {
    std::optional<rerud::graph::SuiteApp> filter;
    if (app) filter = rerud::graph::parse_suite_app(*app);
    auto reader = GraphReader::open(access.container);
    std::optional<CatalogLookup> lookup;
    if (node_type == "timeentry") lookup = RERUD_TRY(CatalogLookup::load(reader));
    auto nodes = RERUD_TRY(rerud::graph::projection_store::nodes_of_type(reader, node_type, filter, limit));
    json views = json::array();
    for (const auto& node : nodes) views.push_back(node_view(access, node));
    if (lookup) annotate_time_entries(views, *lookup);
    return pretty(views);
}

}  // namespace rerud::mcp::graph_service
