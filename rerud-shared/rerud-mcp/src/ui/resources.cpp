// The view pages as MCP resources, and the links from four tools to them.
#include <rerud/mcp/ui.hpp>

#include <array>

namespace rerud::mcp::ui {

namespace view_files {
extern const std::string_view kPageTemplate;
extern const std::string_view kCommonCss;
extern const std::string_view kCommonJs;
extern const std::string_view kTimeEntriesJs;
extern const std::string_view kMeetingRecapJs;
extern const std::string_view kSearchResultsJs;
}  // namespace view_files

namespace {

using nlohmann::json;

struct UiResource {
    std::string_view uri;
    std::string_view name;
    std::string_view description;
    std::string_view page_title;
    const std::string_view* view_script;
};

constexpr std::string_view kTimeEntriesUri = "ui://rerud/time-entries.html";
constexpr std::string_view kMeetingRecapUri = "ui://rerud/meeting-recap.html";
constexpr std::string_view kSearchResultsUri = "ui://rerud/search-results.html";

const std::array<UiResource, 3> kUiResources = {{
    {kTimeEntriesUri, "Time entries", "Rure time entries grouped by day, and billing readiness by project.",
     "rerud time entries", &view_files::kTimeEntriesJs},
    {kMeetingRecapUri, "Meeting recap", "A riri meeting: attendees, summary, action items, transcript collapsed.",
     "rerud meeting recap", &view_files::kMeetingRecapJs},
    {kSearchResultsUri, "Suite search results",
     "Search hits across the rerud apps, grouped by kind with the owning app.", "rerud search",
     &view_files::kSearchResultsJs},
}};

// The view a tool's result is shown in, or empty.
std::string_view view_of_tool(std::string_view tool) {
    if (tool == "search") return kSearchResultsUri;
    if (tool == "get_meeting_transcript") return kMeetingRecapUri;
    if (tool == "list_nodes" || tool == "get_engagement_summary") return kTimeEntriesUri;
    return {};
}

const UiResource* find_resource(std::string_view uri) {
    for (const auto& resource : kUiResources) {
        if (resource.uri.size() == uri.size() && resource.uri == uri) return &resource;
    }
    return nullptr;
}

void replace_every(std::string& text, std::string_view placeholder, std::string_view value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

std::string assemble_page(const UiResource& resource) {
    std::string text(view_files::kPageTemplate);
    replace_every(text, "/*RERUD_TITLE*/", resource.page_title);
    replace_every(text, "/*RERUD_VIEW_JS*/", *resource.view_script);
    replace_every(text, "/*RERUD_COMMON_CSS*/", view_files::kCommonCss);
    replace_every(text, "/*RERUD_COMMON_JS*/", view_files::kCommonJs);
    return text;
}

}  // namespace

json resource_meta() {
    return json{{"ui",
                 {{"csp",
                   {{"baseUriDomains", json::array()},
                    {"connectDomains", json::array()},
                    {"frameDomains", json::array()},
                    {"resourceDomains", json::array()}}},
                  {"prefersBorder", true}}}};
}

json list_resources() {
    json entries = json::array();
    for (const auto& resource : kUiResources) {
        entries.push_back(json{{"_meta", resource_meta()},
                               {"description", resource.description},
                               {"mimeType", kViewMimeType},
                               {"name", resource.name},
                               {"uri", resource.uri}});
    }
    return entries;
}

std::optional<std::string> page(std::string_view uri) {
    const UiResource* resource = find_resource(uri);
    if (resource == nullptr) return std::nullopt;
    return assemble_page(*resource);
}

std::optional<json> read_resource(std::string_view uri) {
    const UiResource* resource = find_resource(uri);
    if (resource == nullptr) return std::nullopt;
    return json{{"contents", json::array({json{{"_meta", resource_meta()},
                                               {"mimeType", kViewMimeType},
                                               {"text", assemble_page(*resource)},
                                               {"uri", resource->uri}}})}};
}

void link_tools_to_views(json& tools) {
    if (!tools.is_array()) return;
    for (auto& tool : tools) {
        if (!tool.is_object()) continue;
        const auto name = tool.find("name");
        if (name == tool.end() || !name->is_string()) continue;
        const std::string_view uri = view_of_tool(name->get_ref<const std::string&>());
        if (uri.empty()) continue;
        tool["_meta"] = json{{"ui", {{"resourceUri", uri}}}, {"ui/resourceUri", uri}};
    }
}

}  // namespace rerud::mcp::ui

namespace rerud::mcp::server {

MethodResult read_resource_request(const json& params) {
    const auto uri = params.is_object() ? params.find("uri") : params.end();
    if (!params.is_object() || uri == params.end() || !uri->is_string()) {
        return rerud::base::unexpected<RpcError>(RpcError{-32602, "Invalid params: missing uri"});
    }
    const auto& text = uri->get_ref<const std::string&>();
    if (auto contents = ui::read_resource(text)) return std::move(*contents);
    return rerud::base::unexpected<RpcError>(RpcError{-32002, "Resource not found: " + text});
}

}  // namespace rerud::mcp::server
