// "initialize" and "tools/list": the server's capabilities, instructions and tool catalogue.
#include <rerud/mcp/server/server.hpp>

#include <rerud/mcp/ui.hpp>

#include "server/tool_texts.hpp"

namespace rerud::mcp::server {
namespace {

constexpr std::string_view kUiExtension = "io.modelcontextprotocol/ui";
constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";

// The member when the value is an object holding it as an object.
const json* object_member(const json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    if (it == value.end() || !it->is_object()) return nullptr;
    return &*it;
}

std::string negotiated_version(const json& params) {
    if (params.is_object()) {
        const auto it = params.find("protocolVersion");
        if (it != params.end() && it->is_string()) {
            const auto& asked = it->get_ref<const std::string&>();
            if (asked == "2025-06-18" || asked == "2025-03-26" || asked == "2024-11-05") return asked;
        }
    }
    return std::string(kDefaultProtocolVersion);
}

json property_schema(const PropertyText& property) {
    json schema{{"type", property.type}, {"description", property.description}};
    if (property.type == "array") schema["items"] = json{{"type", "string"}};
    return schema;
}

}  // namespace

bool client_supports_ui(const json& params) {
    const json* capabilities = object_member(params, "capabilities");
    const json* extensions = capabilities ? object_member(*capabilities, "extensions") : nullptr;
    const json* ui = extensions ? object_member(*extensions, kUiExtension) : nullptr;
    if (ui == nullptr) return false;
    const auto types = ui->find("mimeTypes");
    if (types == ui->end() || !types->is_array()) return false;
    for (const auto& type : *types) {
        if (type.is_string() && type.get_ref<const std::string&>() == ui::kViewMimeType) return true;
    }
    return false;
}

const std::string& server_instructions() {
    static const std::string text = [] {
        std::string joined;
        for (std::size_t i = 0; i < kInstructionLines.size(); ++i) {
            if (i > 0) joined += '\n';
            joined += kInstructionLines[i];
        }
        return joined;
    }();
    return text;
}

json initialize_result(const json& params, ServerState& state) {
    state.client_ui = client_supports_ui(params);
    const json* capabilities = object_member(params, "capabilities");
    state.client_elicitation = capabilities != nullptr && object_member(*capabilities, "elicitation") != nullptr;
    state.client_roots = capabilities != nullptr && object_member(*capabilities, "roots") != nullptr;

    json server_capabilities{{"prompts", {{"listChanged", false}}}, {"tools", {{"listChanged", false}}}};
    if (state.client_ui) {
        server_capabilities["resources"] = json{{"listChanged", false}};
        server_capabilities["extensions"] = json{{kUiExtension, {{"mimeTypes", json::array({ui::kViewMimeType})}}}};
    }
    return json{{"protocolVersion", negotiated_version(params)},
                {"capabilities", std::move(server_capabilities)},
                {"serverInfo", {{"name", "rerud"}, {"version", kProgramVersion}}},
                {"instructions", server_instructions()}};
}

json tool_catalogue() {
    json tools = json::array();
    for (const auto& tool : kToolTexts) {
        json properties = json::object();
        for (const auto& property : tool.properties) properties[std::string(property.name)] = property_schema(property);
        json input_schema{{"type", "object"}, {"properties", std::move(properties)}};
        if (!tool.required.empty()) input_schema["required"] = json::array({tool.required});
        tools.push_back(json{{"name", tool.name}, {"description", tool.description}, {"inputSchema", std::move(input_schema)}});
    }
    return tools;
}

json list_tools(const ServerState& state) {
    json tools = tool_catalogue();
    if (state.client_ui) ui::link_tools_to_views(tools);
    return tools;
}

}  // namespace rerud::mcp::server
