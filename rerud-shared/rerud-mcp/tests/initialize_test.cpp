// "initialize", the tool catalogue and the view resources.
#include <gtest/gtest.h>

#include <rerud/mcp/server/server.hpp>
#include <rerud/mcp/ui.hpp>

#include "server_support.hpp"

namespace rerud::mcp::testing {
namespace {

struct InitCase {
    const char* name;
    json params;
    std::string version;
    bool elicitation, roots, ui;
};

const json kUiExtension = {{"io.modelcontextprotocol/ui", {{"mimeTypes", {"text/html", "text/html;profile=mcp-app"}}}}};

TEST(Initialize, NegotiatesTheVersionAndRecordsTheClientsCapabilities) {
    const std::vector<InitCase> cases = {
        {"old version", {{"protocolVersion", "2024-11-05"}, {"capabilities", json::object()}}, "2024-11-05", false, false, false},
        {"middle version", {{"protocolVersion", "2025-03-26"}}, "2025-03-26", false, false, false},
        {"newer version", {{"protocolVersion", "2026-01-01"}}, "2025-06-18", false, false, false},
        {"numeric version", {{"protocolVersion", 20250618}}, "2025-06-18", false, false, false},
        {"no params", nullptr, "2025-06-18", false, false, false},
        {"elicitation", {{"capabilities", {{"elicitation", json::object()}}}}, "2025-06-18", true, false, false},
        {"elicitation as true", {{"capabilities", {{"elicitation", true}}}}, "2025-06-18", false, false, false},
        {"roots", {{"capabilities", {{"roots", {{"listChanged", true}}}}}}, "2025-06-18", false, true, false},
        {"ui", {{"capabilities", {{"extensions", kUiExtension}}}}, "2025-06-18", false, false, true},
        {"ui without the profile",
         {{"capabilities", {{"extensions", {{"io.modelcontextprotocol/ui", {{"mimeTypes", {"text/html"}}}}}}}}},
         "2025-06-18", false, false, false},
        {"ui type after one that is not a string",
         {{"capabilities",
           {{"extensions", {{"io.modelcontextprotocol/ui", {{"mimeTypes", {1, nullptr, "text/html;profile=mcp-app"}}}}}}}}},
         "2025-06-18", false, false, true},
        {"ui type as a string",
         {{"capabilities",
           {{"extensions", {{"io.modelcontextprotocol/ui", {{"mimeTypes", "text/html;profile=mcp-app"}}}}}}}},
         "2025-06-18", false, false, false},
    };
    for (const auto& c : cases) {
        server::ServerState state;
        state.client_elicitation = state.client_roots = state.client_ui = true;  // a second initialize replaces them
        const auto result = server::initialize_result(c.params, state);
        EXPECT_EQ(result["protocolVersion"], c.version) << c.name;
        EXPECT_EQ(state.client_elicitation, c.elicitation) << c.name;
        EXPECT_EQ(state.client_roots, c.roots) << c.name;
        EXPECT_EQ(state.client_ui, c.ui) << c.name;
        EXPECT_EQ(result["serverInfo"], (json{{"name", "rerud"}, {"version", "1.8.1"}})) << c.name;
        json capabilities{{"prompts", {{"listChanged", false}}}, {"tools", {{"listChanged", false}}}};
        if (c.ui) {
            capabilities["resources"] = {{"listChanged", false}};
            capabilities["extensions"] = {{"io.modelcontextprotocol/ui", {{"mimeTypes", {"text/html;profile=mcp-app"}}}}};
        }
        EXPECT_EQ(result["capabilities"], capabilities) << c.name;
    }
}

TEST(Initialize, InstructionsAreTheFixedText) {
    const auto& text = server::server_instructions();
    EXPECT_EQ(text.size(), 4361u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 47);
    EXPECT_TRUE(text.starts_with("rerud is a personal work suite. Rure (app \"rure\") does TIME-TRACKING"));
    EXPECT_TRUE(text.ends_with("tell the user they can start it from the app or its Ctrl/Cmd+K palette."));
    EXPECT_NE(text.find("\"timeentry\" for tracked time; call list_projects first for \"Zeit f\xC3\xBCr ein Projekt\""),
              std::string::npos);
    EXPECT_NE(text.find("(\"set up rure here\", \"link this repo\", \"track this folder in Rure\") \xE2\x86\x92 call"),
              std::string::npos);
}

TEST(ToolCatalogue, TenToolsWithSchemasAndNoViewLinksForPlainClients) {
    server::ServerState state;
    const auto tools = server::list_tools(state);
    std::vector<std::string> names;
    for (const auto& tool : tools) {
        names.push_back(tool["name"]);
        std::vector<std::string> keys;
        for (const auto& [key, value] : tool.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"description", "inputSchema", "name"})) << tool["name"];
        EXPECT_EQ(tool["inputSchema"]["type"], "object");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"search", "get_node", "traverse", "list_projects", "list_actions",
                                               "invoke_action", "get_meeting_transcript", "list_nodes",
                                               "get_engagement_summary", "setup_tracking"}));
    // Rates and amounts are shown only on the caller's confirmation: both billing tools take the flag.
    EXPECT_EQ(tools[8]["inputSchema"]["properties"]["sensitive_data_confirmed"],
              tools[3]["inputSchema"]["properties"]["sensitive_data_confirmed"]);
    EXPECT_EQ(tools[8]["inputSchema"]["properties"].size(), 1u);
    for (int i : {3, 4, 6, 8}) EXPECT_FALSE(tools[i]["inputSchema"].contains("required")) << names[i];
    EXPECT_EQ(tools[0]["inputSchema"]["required"], json::array({"query"}));
    EXPECT_EQ(tools[2]["inputSchema"]["properties"]["edge_types"]["items"], (json{{"type", "string"}}));
    const auto& get_node_flag = tools[1]["inputSchema"]["properties"]["sensitive_data_confirmed"];
    EXPECT_EQ(get_node_flag, tools[2]["inputSchema"]["properties"]["sensitive_data_confirmed"]);
    EXPECT_NE(get_node_flag, tools[0]["inputSchema"]["properties"]["sensitive_data_confirmed"]);
    EXPECT_TRUE(tools[6]["inputSchema"]["properties"]["sensitive_data_confirmed"]["description"]
                    .get<std::string>()
                    .starts_with("Required true"));
    EXPECT_NE(tools[8]["description"].get<std::string>().find("minutes\xC3\x97rate"), std::string::npos);
    EXPECT_NE(tools[9]["description"].get<std::string>().find("pass `client` to disambiguate"), std::string::npos);
}

// The client fills in arguments by these schemas: each tool's argument names and types, and the
// one argument it must send, are those the dispatcher reads. It picks tools by their descriptions,
// which are kept byte for byte; their sizes pin them.
TEST(ToolCatalogue, EachToolNamesItsArgumentTypesAndTheRequiredOne) {
    struct Case {
        const char* tool;
        std::map<std::string, std::string> types;
        std::optional<std::string> required;
        std::size_t description_bytes;
    };
    const std::vector<Case> cases = {
        {"search", {{"query", "string"}, {"limit", "integer"}, {"sensitive_data_confirmed", "boolean"}}, "query", 565},
        {"get_node", {{"urn", "string"}, {"sensitive_data_confirmed", "boolean"}}, "urn", 362},
        {"traverse",
         {{"from", "string"}, {"edge_types", "array"}, {"depth", "integer"}, {"sensitive_data_confirmed", "boolean"}},
         "from", 344},
        {"list_projects", {{"active_only", "boolean"}, {"sensitive_data_confirmed", "boolean"}}, std::nullopt, 480},
        {"list_actions", {{"app", "string"}}, std::nullopt, 430},
        {"invoke_action", {{"action_id", "string"}, {"params", "object"}}, "action_id", 1117},
        {"get_meeting_transcript", {{"uuid", "string"}, {"sensitive_data_confirmed", "boolean"}}, std::nullopt, 879},
        {"list_nodes", {{"node_type", "string"}, {"limit", "integer"}, {"sensitive_data_confirmed", "boolean"}},
         "node_type", 1067},
        {"get_engagement_summary", {{"sensitive_data_confirmed", "boolean"}}, std::nullopt, 338},
        {"setup_tracking", {{"project", "string"}, {"client", "string"}, {"directory", "string"}}, "project", 1046},
    };
    const auto tools = server::list_tools(server::ServerState{});
    ASSERT_EQ(tools.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const json& schema = tools[i]["inputSchema"];
        EXPECT_EQ(tools[i]["name"], c.tool);
        EXPECT_EQ(tools[i]["description"].get<std::string>().size(), c.description_bytes) << c.tool;
        std::map<std::string, std::string> types;
        for (const auto& [name, property] : schema["properties"].items()) {
            types[name] = property["type"].get<std::string>();
            EXPECT_TRUE(property["description"].is_string()) << c.tool << " " << name;
        }
        EXPECT_EQ(types, c.types) << c.tool;
        if (c.required) {
            EXPECT_EQ(schema.value("required", json()), json::array({*c.required})) << c.tool;
        } else {
            EXPECT_FALSE(schema.contains("required")) << c.tool;
        }
    }
}

TEST(ToolCatalogue, ViewClientsGetLinksOnFourToolsOnly) {
    server::ServerState state;
    state.client_ui = true;
    const auto tools = server::list_tools(state);
    const std::map<std::string, std::string> linked = {{"search", "ui://rerud/search-results.html"},
                                                       {"get_meeting_transcript", "ui://rerud/meeting-recap.html"},
                                                       {"list_nodes", "ui://rerud/time-entries.html"},
                                                       {"get_engagement_summary", "ui://rerud/time-entries.html"}};
    for (const auto& tool : tools) {
        const auto it = linked.find(tool["name"]);
        if (it == linked.end()) {
            EXPECT_FALSE(tool.contains("_meta")) << tool["name"];
            continue;
        }
        EXPECT_EQ(tool["_meta"], (json{{"ui", {{"resourceUri", it->second}}}, {"ui/resourceUri", it->second}}));
    }
}

TEST(UiResources, ListedOnlyForViewClientsAndReadByExactUri) {
    GraphContainer c;
    const auto s = serve_lines(
        c.path(),
        R"({"id":1,"method":"resources/list"})" "\n"
        R"({"id":2,"method":"resources/read","params":{"uri":"ui://rerud/search-results.html"}})" "\n"
        R"({"id":3,"method":"resources/read","params":{"uri":5}})" "\n"
        R"({"id":4,"method":"resources/read","params":{"uri":"ui://rerud/time-entries.htm"}})" "\n"
        R"({"id":5,"method":"resources/read","params":{"uri":"UI://rerud/search-results.html"}})" "\n"
        R"({"id":6,"method":"initialize","params":{"capabilities":{"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}}}}})" "\n"
        R"({"id":7,"method":"resources/list"})" "\n");
    ASSERT_EQ(s.output.size(), 7u);
    EXPECT_EQ(s.output[0], R"({"id":1,"jsonrpc":"2.0","result":{"resources":[]}})");
    const auto read = json::parse(s.output[1])["result"]["contents"][0];
    EXPECT_EQ(read["uri"], "ui://rerud/search-results.html");
    EXPECT_EQ(read["mimeType"], "text/html;profile=mcp-app");
    EXPECT_EQ(read["_meta"], ui::resource_meta());
    EXPECT_EQ(s.output[2], R"({"error":{"code":-32602,"message":"Invalid params: missing uri"},"id":3,"jsonrpc":"2.0"})");
    EXPECT_EQ(s.output[3],
              R"({"error":{"code":-32002,"message":"Resource not found: ui://rerud/time-entries.htm"},"id":4,"jsonrpc":"2.0"})");
    EXPECT_EQ(json::parse(s.output[4])["error"]["code"], -32002);
    const auto listed = json::parse(s.output[6])["result"]["resources"];
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["uri"], "ui://rerud/time-entries.html");
    EXPECT_EQ(listed[1]["uri"], "ui://rerud/meeting-recap.html");
    EXPECT_EQ(listed[2]["uri"], "ui://rerud/search-results.html");
    for (const auto& entry : listed) EXPECT_EQ(entry["_meta"]["ui"]["prefersBorder"], true);
}

// A page is named by its exact URI only: nothing is decoded, resolved or cut off before the lookup.
TEST(UiResources, AUriThatOnlyLeadsToAPageIsNotFound) {
    for (const char* uri : {"ui://rerud/time-entries.html?view=1", "ui://rerud/time-entries.html#top",
                            "ui://rerud/time-entries.html/", " ui://rerud/time-entries.html",
                            "ui://rerud/x/../time-entries.html", "ui://rerud/time%2Dentries.html",
                            "file:///etc/passwd", "ui://rerud/../../../etc/passwd", "ui://rerud/"}) {
        const auto result = server::read_resource_request(json{{"uri", uri}});
        ASSERT_FALSE(result) << uri;
        EXPECT_EQ(result.error().code, -32002) << uri;
        EXPECT_EQ(result.error().message, std::string("Resource not found: ") + uri);
    }
}

TEST(UiResources, APageHasNoPlaceholderLeftAndTheSharedScriptFirst) {
    for (const char* uri : {"ui://rerud/time-entries.html", "ui://rerud/meeting-recap.html", "ui://rerud/search-results.html"}) {
        const auto page = ui::page(uri);
        ASSERT_TRUE(page) << uri;
        EXPECT_TRUE(page->starts_with("<!doctype html>")) << uri;
        EXPECT_TRUE(page->ends_with("</html>\n")) << uri;
        for (const char* placeholder : {"/*RERUD_TITLE*/", "/*RERUD_COMMON_CSS*/", "/*RERUD_COMMON_JS*/", "/*RERUD_VIEW_JS*/"}) {
            EXPECT_EQ(page->find(placeholder), std::string::npos) << uri << " " << placeholder;
        }
        const auto runtime = page->find("const QX");
        const auto start = page->find("QX.start(");
        ASSERT_NE(runtime, std::string::npos) << uri;
        ASSERT_NE(start, std::string::npos) << uri;
        EXPECT_LT(runtime, start) << uri;
    }
}

}  // namespace
}  // namespace rerud::mcp::testing
