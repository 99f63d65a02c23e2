// The dispatcher of "tools/call".
#include <rerud/mcp/server/tool_call.hpp>

#include <functional>
#include <limits>

#include <rerud/graph/json.hpp>
#include <rerud/mcp/action_policy.hpp>
#include <rerud/mcp/riri_meeting_reader.hpp>
#include <rerud/mcp/tracking_setup.hpp>

namespace rerud::mcp::server {
namespace {

using GraphOperation = std::function<rerud::graph::Result<std::string>(GraphAccess&)>;

ToolOutcome graph_outcome(const rerud::graph::Result<std::string>& result) {
    if (!result) return ToolOutcome{"Error: " + result.error().to_string(), true};
    return ToolOutcome{*result, false};
}

ToolOutcome missing_argument(std::string_view key) { return ToolOutcome{"Missing '" + std::string(key) + "'.", true}; }

// search, get_node, traverse, list_projects and get_engagement_summary: with the caller's
// confirmation a probe run finds out which sensitive classes (and Rure's rates) the result
// holds, the user's consent is asked for those, and the real run shows what was granted.
// Without it the operation runs once with nothing allowed.
ToolOutcome run_gated_graph_tool(bool sensitive, ServerState& state, std::string_view tool,
                                 const GraphOperation& operation, ClientChannel& channel) {
    GraphAccess access{state.container};
    if (sensitive) {
        GraphAccess probe{state.container, true, true};
        probe.allow_rates = true;
        if (auto probed = operation(probe); !probed) return graph_outcome(probed);
        const auto consent = sensitive_consent(
            state, {probe.saw_financial, probe.saw_meeting_content, probe.saw_rates}, tool, channel);
        access.allow_financial = consent.financial;
        access.allow_meeting_content = consent.meeting_content;
        access.allow_rates = consent.rates;
    }
    return graph_outcome(operation(access));
}

ToolOutcome run_list_nodes(bool sensitive, ServerState& state, const json& arguments, ClientChannel& channel) {
    const auto node_type = arg_str(arguments, "node_type");
    if (!node_type) return missing_argument("node_type");
    const auto cls = sensitive_class(*node_type);
    if (!sensitive && cls == SensitiveClass::financial) {
        return ToolOutcome{
            "Sensitive zuruz financial data: ask the user for explicit confirmation, then retry with "
            "sensitive_data_confirmed: true.",
            true};
    }
    if (!sensitive && cls == SensitiveClass::meeting_content) {
        return ToolOutcome{
            "Sensitive riri meeting content (tasks, decisions): ask the user for explicit confirmation, then retry "
            "with sensitive_data_confirmed: true.",
            true};
    }
    // Time entries carry their rates: with the caller's confirmation Rure's consent is asked for
    // them when the list holds one (a probe run finds out), and without it they are left out.
    const auto limit = arg_count(arguments, "limit", 200);
    bool rates = false;
    if (sensitive && *node_type == "timeentry") {
        GraphAccess probe{state.container};
        probe.allow_rates = true;
        if (auto probed = graph_service::list_nodes(probe, *node_type, std::nullopt, limit); !probed) {
            return graph_outcome(probed);
        }
        rates = probe.saw_rates;
    }
    const auto consent = sensitive_consent(
        state, {cls == SensitiveClass::financial, cls == SensitiveClass::meeting_content, rates}, "list_nodes", channel);
    if (consent.message && !rates) return ToolOutcome{*consent.message, true};
    GraphAccess access{state.container, consent.financial, consent.meeting_content};
    access.allow_rates = consent.rates;
    return graph_outcome(graph_service::list_nodes(access, *node_type, std::nullopt, limit));
}

ToolOutcome run_meeting_transcript(bool sensitive, ServerState& state, const json& arguments, ClientChannel& channel) {
    if (!sensitive) {
        return ToolOutcome{
            "Sensitive riri transcript: ask the user for explicit confirmation, then retry with "
            "sensitive_data_confirmed: true.",
            true};
    }
    const auto consent = sensitive_consent(state, {false, true, false}, "get_meeting_transcript", channel);
    if (consent.message) return ToolOutcome{*consent.message, true};
    const auto uuid = arg_str(arguments, "uuid");
    return ToolOutcome{riri_meeting_reader::read_meeting(uuid ? std::optional<std::string_view>(*uuid) : std::nullopt), false};
}

std::vector<std::string> edge_type_arguments(const json& arguments) {
    std::vector<std::string> names;
    const auto it = arguments.find("edge_types");
    if (it == arguments.end() || !it->is_array()) return names;
    for (const auto& element : *it) {
        if (element.is_string()) names.push_back(element.get<std::string>());
    }
    return names;
}

ToolOutcome run_tool(std::string_view name, bool sensitive, ServerState& state, const json& arguments,
                     ClientChannel& channel) {
    if (name == "search") {
        const auto query = arg_str(arguments, "query");
        if (!query) return missing_argument("query");
        const auto limit = arg_count(arguments, "limit", 30);
        return run_gated_graph_tool(
            sensitive, state, name, [&](GraphAccess& a) { return graph_service::search(a, *query, limit); }, channel);
    }
    if (name == "get_node") {
        const auto urn = arg_str(arguments, "urn");
        if (!urn) return missing_argument("urn");
        return run_gated_graph_tool(
            sensitive, state, name, [&](GraphAccess& a) { return graph_service::get_node(a, *urn); }, channel);
    }
    if (name == "traverse") {
        const auto from = arg_str(arguments, "from");
        if (!from) return missing_argument("from");
        const auto edge_types = edge_type_arguments(arguments);
        const auto depth = arg_count(arguments, "depth", 2);
        return run_gated_graph_tool(
            sensitive, state, name, [&](GraphAccess& a) { return graph_service::traverse(a, *from, edge_types, depth); },
            channel);
    }
    if (name == "list_nodes") return run_list_nodes(sensitive, state, arguments, channel);
    if (name == "get_meeting_transcript") return run_meeting_transcript(sensitive, state, arguments, channel);
    if (name == "invoke_action") {
        const auto action_id = arg_str(arguments, "action_id");
        if (!action_id) return missing_argument("action_id");
        const auto params = arguments.find("params");
        const std::string params_text =
            params == arguments.end() ? std::string("{}")
                                      : rerud::graph::to_sorted_json_string(*params, rerud::graph::json_flags::escape_slash);
        return graph_outcome(graph_service::invoke_registered_action(state, *action_id, params_text, channel));
    }
    if (name == "setup_tracking") return tracking_setup::setup_tracking(state, arguments, channel);
    if (name == "list_projects") {
        const auto active = arguments.find("active_only");
        const bool active_only = active == arguments.end() || !active->is_boolean() || active->get<bool>();
        // Rure's rates and amounts: only with the caller's confirmation and the user's consent.
        return run_gated_graph_tool(
            sensitive, state, name, [&](GraphAccess& a) { return graph_service::list_projects(a, active_only); },
            channel);
    }
    if (name == "get_engagement_summary") {
        return run_gated_graph_tool(
            sensitive, state, name, [&](GraphAccess& a) { return graph_service::engagement_summary(a); }, channel);
    }
    if (name == "list_actions") {
        const auto app = arg_str(arguments, "app");
        return graph_outcome(graph_service::list_actions(
            state.container, app ? std::optional<std::string_view>(*app) : std::nullopt));
    }
    return ToolOutcome{"Unknown tool: " + std::string(name), true};
}

}  // namespace

std::optional<std::string> arg_str(const json& arguments, std::string_view key) {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::uint64_t arg_count(const json& arguments, std::string_view key, std::uint64_t fallback) {
    if (!arguments.is_object()) return fallback;
    const auto it = arguments.find(key);
    if (it == arguments.end()) return fallback;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? value : fallback;
    }
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        return value < 0 ? 0 : static_cast<std::uint64_t>(value);
    }
    return fallback;
}

json tool_result(const ToolOutcome& outcome) {
    return json{{"content", json::array({json{{"text", outcome.text}, {"type", "text"}}})}, {"isError", outcome.is_error}};
}

MethodResult call_tool(ServerState& state, const json& params, ClientChannel& channel) {
    const auto name = params.is_object() ? params.find("name") : params.end();
    if (!params.is_object() || name == params.end() || !name->is_string()) {
        return rerud::base::unexpected<RpcError>(RpcError{-32602, "Invalid params: missing tool name"});
    }
    const auto args_it = params.find("arguments");
    const json arguments = (args_it != params.end() && args_it->is_object()) ? *args_it : json::object();
    const auto flag = arguments.find("sensitive_data_confirmed");
    const bool sensitive = flag != arguments.end() && flag->is_boolean() && flag->get<bool>();
    return tool_result(run_tool(name->get_ref<const std::string&>(), sensitive, state, arguments, channel));
}

}  // namespace rerud::mcp::server
