// The HTML views of the server for clients that show them (the MCP UI extension): three pages
// served as resources under "ui://rerud/", and the links that point four tools at them. A page
// is the same for every read; its data comes later from the host, never from the server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <rerud/mcp/server/server.hpp>

namespace rerud::mcp::ui {

inline constexpr std::string_view kViewMimeType = "text/html;profile=mcp-app";

// {"ui": {"csp": {…: []}, "prefersBorder": true}}: no outside domains, a border by the host.
nlohmann::json resource_meta();
// The three resource entries, in the order time entries, meeting recap, search results.
nlohmann::json list_resources();
// {"contents": [{"_meta", "mimeType", "text": the page, "uri"}]}, or none for an unknown URI.
std::optional<nlohmann::json> read_resource(std::string_view uri);
// Sets "_meta" with the view's URI on search, get_meeting_transcript, list_nodes and
// get_engagement_summary; leaves everything else alone.
void link_tools_to_views(nlohmann::json& tools);
// The assembled page of a resource, or none.
std::optional<std::string> page(std::string_view uri);

}  // namespace rerud::mcp::ui

namespace rerud::mcp::server {
// "resources/read": -32602 without a string "uri", -32002 for an unknown one.
MethodResult read_resource_request(const json& params);
}  // namespace rerud::mcp::server
