// The graph tools through "tools/call" on real databases: node views and their reduction,
// get_node, traverse, list_nodes, search, the argument rules and the sensitive-data gates.
#include <fstream>

#include <gtest/gtest.h>

#include <rerud/mcp/graph_service.hpp>
#include <rerud/mcp/server/tool_call.hpp>
#include <rerud/sqlite/sqlite.hpp>

#include "server_support.hpp"

namespace rerud::mcp::testing {
namespace {

using rerud::graph::SuiteApp;

class GraphTools : public ::testing::Test {
protected:
    GraphTools() {
        state.container = graph.path();
        state.client_elicitation = true;
    }
    // The tool result of one call.
    json call(const std::string& name, json arguments = json::object()) {
        auto result = server::call_tool(state, json{{"name", name}, {"arguments", std::move(arguments)}}, channel);
        EXPECT_TRUE(result.has_value());
        return result ? *result : json();
    }
    json call_json(const std::string& name, json arguments = json::object()) {
        const auto result = call(name, std::move(arguments));
        EXPECT_EQ(result["isError"], false) << tool_text(result);
        return json::parse(tool_text(result));
    }
    // Projections of riri, rure and zuruz and a core database with a small meeting graph.
    void meeting_graph() {
        graph.core();
        for (auto app : {SuiteApp::riri, SuiteApp::rure, SuiteApp::zuruz}) graph.projection(app);
        graph.node("rerud:riri/meeting/m1", "Kickoff Acme", "Kickoff Acme website", "'2025-03-04 05:06:07.089'",
                   "'{\"attendees\":[\"Ann\"]}'");
        graph.node("rerud:riri/task/t1", "Send the Acme offer", "", "NULL", "'{\"done\":false}'", "'Ann'");
        graph.node("rerud:zuruz/invoice/i1", "Acme invoice 7", "", "'2025-03-05 10:00:00.000'",
                   "'{\"totalCents\":120000}'", "'1.200,00 EUR'");
        graph.node("rerud:rure/timeentry/e1", "Acme website work");
        graph.edge("rerud:riri/task/t1", "rerud:riri/meeting/m1", "raised_in");
        graph.edge("rerud:zuruz/invoice/i1", "rerud:rure/timeentry/e1", "draft_covers");
        graph.edge("rerud:rure/timeentry/e1", "rerud:riri/meeting/m1", "about");
        graph.edge("rerud:riri/meeting/m1", "rerud:riri/meeting/gone", "with");
    }

    GraphContainer graph;
    server::ServerState state;
    ScriptedChannel channel;
};

TEST(SensitiveClasses, NodeTypesBelongToAClassByTheirExactText) {
    using C = SensitiveClass;
    const std::vector<std::pair<std::string, C>> cases = {
        {"invoice", C::financial}, {"offer", C::financial},       {"expense", C::financial}, {"asset", C::financial},
        {"task", C::meeting_content}, {"decision", C::meeting_content}, {"Invoice", C::none}, {"Decision", C::none},
        {"meeting", C::none},      {"timeentry", C::none},        {"", C::none},
    };
    for (const auto& [type, cls] : cases) EXPECT_EQ(sensitive_class(type), cls) << type;
}

TEST_F(GraphTools, NodeViewsAreReducedForClassesNotAllowed) {
    GraphAccess plain{graph.path()};
    rerud::graph::GraphNode invoice(*rerud::graph::Urn::parse("rerud:zuruz/invoice/i1"), "Invoice 7", {});
    invoice.subtitle = "1.200,00 EUR";
    invoice.propsJSON = R"({"totalCents":120000})";
    invoice.timestamp = rerud::graph::db::make_utc(2025, 3, 5, 10, 0, 0, 999'600'000);
    rerud::graph::GraphNode task(*rerud::graph::Urn::parse("rerud:riri/task/t1"), "Send offer", {});
    task.subtitle = "Ann";
    rerud::graph::GraphNode capital(*rerud::graph::Urn::parse("rerud:zuruz/Invoice/i2"), "Other", {});
    capital.propsJSON = "";

    const auto reduced_invoice = graph_service::node_view(plain, invoice);
    EXPECT_EQ(reduced_invoice, (json{{"app", "zuruz"}, {"redacted", graph_service::kFinancialRedaction},
                                     {"timestamp", "2025-03-05T10:00:01.000Z"}, {"title", "Invoice 7"},
                                     {"type", "invoice"}, {"urn", "rerud:zuruz/invoice/i1"}}));
    const auto reduced_task = graph_service::node_view(plain, task);
    EXPECT_EQ(reduced_task, (json{{"app", "riri"}, {"redacted", graph_service::kMeetingRedaction}, {"title", ""},
                                  {"type", "task"}, {"urn", "rerud:riri/task/t1"}}));
    EXPECT_TRUE(plain.saw_financial);
    EXPECT_TRUE(plain.saw_meeting_content);

    GraphAccess allowed{graph.path(), true, true};
    const auto full = graph_service::node_view(allowed, invoice);
    EXPECT_EQ(full["props"], (json{{"totalCents", 120000}}));
    EXPECT_EQ(full["subtitle"], "1.200,00 EUR");
    EXPECT_FALSE(full.contains("redacted"));
    EXPECT_EQ(graph_service::node_view(allowed, task)["title"], "Send offer");

    GraphAccess other{graph.path()};
    const auto view = graph_service::node_view(other, capital);
    EXPECT_FALSE(view.contains("props"));  // "" is no JSON
    EXPECT_FALSE(view.contains("redacted"));
    EXPECT_FALSE(other.saw_financial);
}

// Another app writes the properties: whatever JSON value they hold is shown as it is, and a text
// that is no JSON (cut off, followed by more) leaves the view without them.
TEST_F(GraphTools, NodeViewsShowPropsOfAnyJsonValueAndLeaveOutTextThatIsNone) {
    const std::vector<std::pair<std::string, std::optional<json>>> cases = {
        {R"({"start":"2026-02-30","attendees":"Ann"})", json{{"start", "2026-02-30"}, {"attendees", "Ann"}}},
        {"[1,2]", json::array({1, 2})},
        {"12", json(12)},
        {R"("text")", json("text")},
        {"null", json(nullptr)},
        {R"({"grossCents":12.345678901234567})", json{{"grossCents", 12.345678901234567}}},
        {" {} \n", json::object()},
        {R"({"start":"2026-03-14")", std::nullopt},
        {R"({"a":1} {"b":2})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [props, shown] : cases) {
        GraphAccess access{graph.path()};
        rerud::graph::GraphNode meeting(*rerud::graph::Urn::parse("rerud:riri/meeting/m1"), "Kickoff", {});
        meeting.propsJSON = props;
        const auto view = graph_service::node_view(access, meeting);
        EXPECT_EQ(view.contains("props"), shown.has_value()) << props;
        if (shown && view.contains("props")) {
            EXPECT_EQ(view["props"], *shown) << props;
        }
        EXPECT_EQ(view["title"], "Kickoff") << props;
    }
}

TEST_F(GraphTools, GetNodeShowsEveryEdgeWithTheNodeOnItsOtherSide) {
    meeting_graph();
    const auto result = call_json("get_node", {{"urn", "rerud:riri/meeting/m1"}});
    EXPECT_EQ(result["node"]["timestamp"], "2025-03-04T05:06:07.089Z");
    EXPECT_EQ(result["node"]["props"], (json{{"attendees", {"Ann"}}}));
    ASSERT_EQ(result["neighbors"].size(), 3u);
    std::map<std::string, json> by_edge;
    for (const auto& n : result["neighbors"]) by_edge[n["edge"]] = n;
    EXPECT_EQ(by_edge["raised_in"]["from"], "rerud:riri/task/t1");
    EXPECT_EQ(by_edge["raised_in"]["node"]["title"], "");  // a task, not allowed
    EXPECT_EQ(by_edge["about"]["node"]["title"], "Acme website work");
    EXPECT_EQ(by_edge["with"]["to"], "rerud:riri/meeting/gone");
    EXPECT_FALSE(by_edge["with"].contains("node"));
}

TEST_F(GraphTools, GetNodeAnswersBadAndUnknownUrnsWithAnErrorText) {
    meeting_graph();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rerud:riri/meeting", "invalid urn: rerud:riri/meeting"},
        {"rerud:nope/meeting/1", "invalid urn: rerud:nope/meeting/1"},
        {"rerud:riri/meeting/absent", "not found: rerud:riri/meeting/absent"},
        {"rerud:zar/call/1", "not found: rerud:zar/call/1"},  // no zar projection
    };
    for (const auto& [urn, message] : cases) {
        const auto result = call("get_node", {{"urn", urn}});
        EXPECT_EQ(result["isError"], false) << urn;
        EXPECT_EQ(tool_text(result), "{\n  \"error\": \"" + message + "\"\n}") << urn;
    }
}

// No core file, or the empty one a writer left when its migration failed: the node is shown with
// no neighbours, and the projects are an empty list.
TEST_F(GraphTools, GetNodeWithoutACoreDatabaseHasNoNeighbours) {
    graph.projection(SuiteApp::rure);
    graph.node("rerud:rure/timeentry/e1", "Work");
    for (const bool empty_core_file : {false, true}) {
        SCOPED_TRACE(empty_core_file ? "empty core file" : "no core file");
        if (empty_core_file) std::ofstream(graph.path() / "core.sqlite").flush();
        const auto result = call_json("get_node", {{"urn", "rerud:rure/timeentry/e1"}});
        EXPECT_EQ(result["neighbors"], json::array());
        EXPECT_EQ(call_json("list_projects"), json::array());
    }
}

TEST_F(GraphTools, TraverseWalksBothDirectionsListingEachNodeOnce) {
    meeting_graph();
    graph.edge("rerud:riri/meeting/m1", "rerud:riri/task/t1", "about");  // a cycle back to the task
    struct Case {
        json arguments;
        std::vector<std::string> urns;
    };
    const std::vector<Case> cases = {
        {{{"from", "rerud:zuruz/invoice/i1"}, {"depth", 0}}, {}},
        {{{"from", "rerud:zuruz/invoice/i1"}, {"depth", 1}}, {"rerud:rure/timeentry/e1"}},
        {{{"from", "rerud:zuruz/invoice/i1"}}, {"rerud:rure/timeentry/e1", "rerud:riri/meeting/m1"}},
        {{{"from", "rerud:zuruz/invoice/i1"}, {"depth", 5}},
         {"rerud:rure/timeentry/e1", "rerud:riri/meeting/m1", "rerud:riri/task/t1"}},
        {{{"from", "rerud:riri/meeting/m1"}, {"edge_types", {"raised_in", 7}}}, {"rerud:riri/task/t1"}},
        {{{"from", "rerud:riri/meeting/m1"}, {"edge_types", {"Raised_in"}}, {"depth", 1}},
         {"rerud:riri/task/t1", "rerud:rure/timeentry/e1"}},
        {{{"from", "rerud:riri/meeting/m1"}, {"edge_types", "raised_in"}, {"depth", 1}},  // not an array: all types
         {"rerud:riri/task/t1", "rerud:rure/timeentry/e1"}},
        {{{"from", "rerud:riri/meeting/none"}}, {}},
    };
    for (const auto& c : cases) {
        const auto result = call_json("traverse", c.arguments);
        EXPECT_EQ(result["from"], c.arguments["from"]);
        std::vector<std::string> urns;
        for (const auto& n : result["nodes"]) urns.push_back(n["urn"]);
        std::multiset<std::string> got(urns.begin(), urns.end()), want(c.urns.begin(), c.urns.end());
        EXPECT_EQ(got, want) << c.arguments.dump();
    }
    EXPECT_EQ(tool_text(call("traverse", {{"from", "nope"}})), "{\n  \"error\": \"invalid urn: nope\"\n}");
}

TEST_F(GraphTools, ListNodesJoinsProjectionsInAppOrderNewestFirst) {
    graph.projection(SuiteApp::riri);
    graph.projection(SuiteApp::zar);
    graph.node("rerud:zar/meeting/z1", "Zar newest", "", "'2025-09-01 00:00:00.000'");
    graph.node("rerud:riri/meeting/a", "Old", "", "'2025-01-01 00:00:00.000'");
    graph.node("rerud:riri/meeting/b", "New", "", "'2025-02-01 00:00:00.000'");
    graph.node("rerud:riri/meeting/c", "Undated", "", "NULL");
    auto titles = [&](json arguments) {
        std::vector<std::string> out;
        for (const auto& n : call_json("list_nodes", std::move(arguments))) out.push_back(n["title"]);
        return out;
    };
    EXPECT_EQ(titles({{"node_type", "meeting"}, {"limit", 3}}), (std::vector<std::string>{"New", "Old", "Undated"}));
    EXPECT_EQ(titles({{"node_type", "meeting"}}), (std::vector<std::string>{"New", "Old", "Undated", "Zar newest"}));
    EXPECT_EQ(titles({{"node_type", "meeting"}, {"limit", -5}}), std::vector<std::string>{});
    EXPECT_EQ(titles({{"node_type", "meeting"}, {"limit", "2"}}).size(), 4u);  // not an integer: the default
    EXPECT_EQ(titles({{"node_type", "meeting"}, {"limit", 3.5}}).size(), 4u);
}

// Without a limit search gives at most 30 hits and list_nodes at most 200 nodes; a large limit
// is passed on unchanged.
TEST_F(GraphTools, LimitsDefaultPerToolAndLargeOnesPassUnchanged) {
    graph.projection(SuiteApp::riri);
    graph.sql("riri.projection.sqlite",
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 201) "
              "INSERT INTO nodes (urn, type, app, title, timestamp, propsJSON, searchText, updatedAt) "
              "SELECT 'rerud:riri/meeting/m' || i, 'meeting', 'riri', 'Weekly ' || i, '2025-06-01 00:00:00', '{}', "
              "'Weekly sync', '2025-06-01 00:00:00' FROM n;");
    struct Case {
        std::string tool;
        json arguments;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"search", {{"query", "weekly"}}, 30},
        {"search", {{"query", "weekly"}, {"limit", 100000}}, 201},
        {"list_nodes", {{"node_type", "meeting"}}, 200},
        {"list_nodes", {{"node_type", "meeting"}, {"limit", 100000}}, 201},
    };
    for (const auto& c : cases) EXPECT_EQ(call_json(c.tool, c.arguments).size(), c.count) << c.tool << c.arguments.dump();
}

TEST_F(GraphTools, SearchRanksAcrossAppsAndHidesMeetingContentWithoutPermission) {
    meeting_graph();
    graph.node("rerud:riri/decision/d1", "Offer goes out on Monday");
    auto urns = [&](json arguments) {
        std::vector<std::string> out;
        for (const auto& n : call_json("search", std::move(arguments))) out.push_back(n["urn"]);
        return out;
    };
    const auto hits = urns({{"query", "acme"}});
    EXPECT_EQ(std::set<std::string>(hits.begin(), hits.end()),
              (std::set<std::string>{"rerud:riri/meeting/m1", "rerud:zuruz/invoice/i1", "rerud:rure/timeentry/e1"}));
    EXPECT_EQ(urns({{"query", "offer"}}), std::vector<std::string>{});  // only the task holds it
    EXPECT_EQ(urns({{"query", "acme"}, {"limit", 1}}).size(), 1u);
    EXPECT_EQ(urns({{"query", "\"*:()"}}), std::vector<std::string>{});
    // The flag alone shows nothing more when the user does not allow it.
    channel.answers.push_back(json{{"action", "decline"}});
    EXPECT_EQ(urns({{"query", "offer"}, {"sensitive_data_confirmed", true}}), std::vector<std::string>{});
    channel.answers.push_back(json{{"action", "accept"}, {"content", {{"allow", true}}}});
    const auto allowed = urns({{"query", "offer"}, {"sensitive_data_confirmed", true}});
    EXPECT_EQ(std::set<std::string>(allowed.begin(), allowed.end()),
              (std::set<std::string>{"rerud:riri/task/t1", "rerud:riri/decision/d1"}));
}

TEST_F(GraphTools, ASwitchIsOnOnlyForOneJsonObjectWhoseShareContentIsTrue) {
    const struct {
        std::string content;
        bool on;
    } cases[] = {
        {R"({"shareContent": true})", true},
        {" {\"other\": [1], \"shareContent\": true}\n\t", true},
        {R"({"shareContent": false})", false},
        {R"({"shareContent": "true"})", false},
        {R"({"shareContent": 1})", false},
        {"[true]", false},
        {"", false},
        {R"({"shareContent": true} x)", false},
        // The JSON reader takes a NUL for the end of the text, and passes over a byte order mark.
        {std::string(R"({"shareContent": true})") + '\0', false},
        {std::string(R"({"shareContent": true})") + std::string("\0{", 2), false},
        {"\xEF\xBB\xBF" R"({"shareContent": true})", false},
        {std::string(200, '[') + std::string(200, ']'), false},
    };
    for (const auto& c : cases) {
        graph.sharing("zuruz", c.content);
        EXPECT_EQ(server::ai_sharing::share_content(graph.path(), "zuruz"), c.on) << c.content;
    }
}

TEST_F(GraphTools, AProbeAsksOnlyForTheClassesItMetAndSwitchesGrantWithoutAsking) {
    meeting_graph();
    graph.sharing("zuruz", R"({"shareContent": true})");
    graph.sharing("riri", R"({"shareContent": "true"})");
    channel.answers.push_back(json{{"action", "decline"}});
    const auto nodes = call_json("traverse", {{"from", "rerud:rure/timeentry/e1"}, {"sensitive_data_confirmed", true}});
    ASSERT_EQ(channel.requests.size(), 1u);
    EXPECT_EQ(channel.requests[0]["params"]["message"],
              "An AI assistant asks to read your riri meeting content (transcripts, summaries, tasks, decisions) through "
              "the rerud MCP server (tool traverse). Allow it for this request?");
    for (const auto& n : nodes["nodes"]) {
        if (n["type"] == "invoice") {
            EXPECT_FALSE(n.contains("redacted"));
        }
        if (n["type"] == "task") {
            EXPECT_TRUE(n.contains("redacted"));
        }
    }
    // Nothing sensitive met: nobody is asked.
    call_json("search", {{"query", "website"}, {"sensitive_data_confirmed", true}});
    EXPECT_EQ(channel.requests.size(), 1u);

    // Both classes met and neither switched on: one question names both, financial data first.
    fs::remove_all(graph.path() / "ai-sharing");
    channel.answers.push_back(json{{"action", "decline"}});
    call_json("traverse", {{"from", "rerud:rure/timeentry/e1"}, {"sensitive_data_confirmed", true}});
    ASSERT_EQ(channel.requests.size(), 2u);
    EXPECT_EQ(channel.requests[1]["params"]["message"],
              "An AI assistant asks to read your zuruz financial data (invoices, offers, receipts, assets) and riri "
              "meeting content (transcripts, summaries, tasks, decisions) through the rerud MCP server (tool traverse). "
              "Allow it for this request?");
}

// The switches let the user's content through only for a call that states the user asked for it.
TEST_F(GraphTools, SwitchesAloneShowNothingWithoutTheCallersConfirmation) {
    meeting_graph();
    graph.sharing("zuruz", R"({"shareContent": true})");
    graph.sharing("riri", R"({"shareContent": true})");
    const auto walk = call_json("traverse", {{"from", "rerud:rure/timeentry/e1"}});
    ASSERT_EQ(walk["nodes"].size(), 3u);
    for (const auto& n : walk["nodes"]) {
        EXPECT_EQ(n.contains("redacted"), n["type"] != "meeting") << n.dump();
    }
    EXPECT_EQ(call("list_nodes", {{"node_type", "invoice"}})["isError"], true);
    EXPECT_TRUE(channel.requests.empty());
}

// A FIFO at an app's switch file is no switch: it grants nothing, and the call asks the user
// instead of waiting until some process writes to it.
TEST_F(GraphTools, AFifoAtASwitchFileGrantsNothingAndIsNotWaitedOn) {
    meeting_graph();
    fs::create_directories(graph.path() / "ai-sharing");
    channel.answers.push_back(json{{"action", "decline"}});
    const auto result = rerud::ai::testing::read_past_fifo(graph.path() / "ai-sharing" / "zuruz.json",
                                                           R"({"shareContent": true})", [&] {
        return call("list_nodes", {{"node_type", "invoice"}, {"sensitive_data_confirmed", true}});
    });
    EXPECT_EQ(channel.requests.size(), 1u);
    EXPECT_EQ(result["isError"], true);
}

TEST_F(GraphTools, ListNodesGatesSensitiveTypes) {
    meeting_graph();
    const std::string financial_refusal =
        "Sensitive zuruz financial data: ask the user for explicit confirmation, then retry with "
        "sensitive_data_confirmed: true.";
    auto result = call("list_nodes", {{"node_type", "invoice"}});
    EXPECT_EQ(result, server::tool_result({financial_refusal, true}));
    result = call("list_nodes", {{"node_type", "task"}, {"sensitive_data_confirmed", "true"}});
    EXPECT_TRUE(tool_text(result).starts_with("Sensitive riri meeting content (tasks, decisions): ask the user"));
    EXPECT_TRUE(channel.requests.empty());

    // Flagged, accepted with "allow" set to false: declined.
    channel.answers.push_back(json{{"action", "accept"}, {"content", {{"allow", false}}}});
    result = call("list_nodes", {{"node_type", "invoice"}, {"sensitive_data_confirmed", true}});
    EXPECT_EQ(result, server::tool_result(
                          {"The user declined to share their zuruz financial data (invoices, offers, receipts, assets) "
                           "with this AI assistant. Nothing was shown; do not ask again for the same data.",
                           true}));
    // Accepted by a client that sends no form content: shown.
    channel.answers.push_back(json{{"action", "accept"}});
    EXPECT_EQ(call_json("list_nodes", {{"node_type", "invoice"}, {"sensitive_data_confirmed", true}}).size(), 1u);
    // A client that cannot ask: the not-allowed text naming the app and its switch.
    state.client_elicitation = false;
    result = call("list_nodes", {{"node_type", "offer"}, {"sensitive_data_confirmed", true}});
    EXPECT_EQ(tool_text(result),
              "The user has not allowed AI assistants to read their zuruz financial data (invoices, offers, receipts, "
              "assets). Only the user can allow it: in the settings of zuruz (MCP section), switch on \"Share content "
              "with AI assistants\", or use an AI client that asks them (MCP elicitation). Nothing was shown; tell the "
              "user, do not retry until they did.");
    // Tasks likewise wait for riri's permission.
    result = call("list_nodes", {{"node_type", "task"}, {"sensitive_data_confirmed", true}});
    EXPECT_EQ(result["isError"], true);
    EXPECT_TRUE(tool_text(result).starts_with(
        "The user has not allowed AI assistants to read their riri meeting content (transcripts, summaries, tasks, "
        "decisions). Only the user can allow it: in the settings of riri (MCP section)"))
        << tool_text(result);
    // Switched on in zuruz: shown in full.
    graph.sharing("zuruz", R"({"shareContent": true})");
    const auto invoices = call_json("list_nodes", {{"node_type", "invoice"}, {"sensitive_data_confirmed", true}});
    ASSERT_EQ(invoices.size(), 1u);
    EXPECT_EQ(invoices[0]["props"]["totalCents"], 120000);
    // "Invoice" is no sensitive type.
    EXPECT_EQ(call_json("list_nodes", {{"node_type", "Invoice"}}), json::array());
}

TEST_F(GraphTools, ArgumentsAndFailuresBecomeToolResults) {
    struct Case {
        json params;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{"name", "search"}, {"arguments", json::array()}}, "Missing 'query'."},
        {{{"name", "search"}, {"arguments", "query"}}, "Missing 'query'."},
        {{{"name", "get_node"}}, "Missing 'urn'."},
        {{{"name", "traverse"}, {"arguments", {{"from", 1}}}}, "Missing 'from'."},
        {{{"name", "list_nodes"}}, "Missing 'node_type'."},
        {{{"name", "invoke_action"}}, "Missing 'action_id'."},
        {{{"name", "setup_tracking"}}, "Missing 'project'."},
        {{{"name", "Search"}}, "Unknown tool: Search"},
        {{{"name", ""}}, "Unknown tool: "},
        {{{"name", "get_meeting_transcript"}, {"arguments", {{"sensitive_data_confirmed", "true"}}}},
         "Sensitive riri transcript: ask the user for explicit confirmation, then retry with sensitive_data_confirmed: true."},
        {{{"name", "get_meeting_transcript"}, {"arguments", {{"sensitive_data_confirmed", false}}}},
         "Sensitive riri transcript: ask the user for explicit confirmation, then retry with sensitive_data_confirmed: true."},
        {{{"name", "list_nodes"}, {"arguments", {{"node_type", "expense"}, {"sensitive_data_confirmed", false}}}},
         "Sensitive zuruz financial data: ask the user for explicit confirmation, then retry with "
         "sensitive_data_confirmed: true."},
    };
    for (const auto& c : cases) {
        auto result = server::call_tool(state, c.params, channel);
        ASSERT_TRUE(result) << c.params.dump();
        EXPECT_EQ(*result, server::tool_result({c.text, true})) << c.params.dump();
    }
    for (const json& params : {json(), json::array(), json{{"name", 3}}}) {
        auto result = server::call_tool(state, params, channel);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, -32602);
        EXPECT_EQ(result.error().message, "Invalid params: missing tool name");
    }
}

TEST_F(GraphTools, ADamagedProjectionIsAnErrorResult) {
    graph.projection(SuiteApp::riri);
    graph.sql("riri.projection.sqlite", "DROP TABLE nodes_fts;");
    const auto result = call("search", {{"query", "acme"}});
    EXPECT_EQ(result["isError"], true);
    EXPECT_TRUE(tool_text(result).starts_with("Error: ")) << tool_text(result);
}

// Another app holding a graph database past the busy timeout makes the tools that read it answer
// with the lock as an error, never with the hits, nodes or neighbours of the other databases as if
// that one held none; once it lets go, the same calls read it again.
TEST_F(GraphTools, AWriterHoldingAGraphDatabaseIsAnErrorResultNotAnEmptyOne) {
    meeting_graph();
    struct Case {
        std::string database;
        std::string tool;
        json arguments;
    };
    const std::vector<Case> cases = {
        {"riri.projection.sqlite", "search", {{"query", "acme"}}},
        {"riri.projection.sqlite", "get_node", {{"urn", "rerud:riri/meeting/m1"}}},
        {"riri.projection.sqlite", "list_nodes", {{"node_type", "meeting"}}},
        {"core.sqlite", "get_node", {{"urn", "rerud:riri/meeting/m1"}}},
        {"core.sqlite", "traverse", {{"from", "rerud:riri/meeting/m1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.database + " " + c.tool);
        const auto unlocked = call(c.tool, c.arguments);
        auto writer = rerud::sqlite::Connection::open(graph.path() / c.database, rerud::sqlite::Connection::kReadWrite);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->execute_batch("PRAGMA journal_mode = DELETE; BEGIN EXCLUSIVE;"));
        EXPECT_EQ(call(c.tool, c.arguments), server::tool_result({"Error: database error: database is locked", true}));
        ASSERT_TRUE(writer->execute_batch("ROLLBACK"));
        EXPECT_EQ(call(c.tool, c.arguments), unlocked);
        EXPECT_EQ(unlocked["isError"], false) << tool_text(unlocked);
    }
}

TEST(ToolArguments, CountsAreNonNegativeIntegersElseTheDefault) {
    const std::vector<std::pair<json, std::uint64_t>> cases = {
        {7, 7},  {0, 0},  {-5, 0}, {3.5, 30}, {"10", 30}, {nullptr, 30}, {true, 30},
        {json::parse("9223372036854775807"), 9223372036854775807ull}, {json::parse("9223372036854775808"), 30},
        {100000, 100000},
    };
    for (const auto& [value, count] : cases) {
        EXPECT_EQ(server::arg_count(json{{"limit", value}}, "limit", 30), count) << value.dump();
    }
    EXPECT_EQ(server::arg_count(json::object(), "limit", 30), 30u);
    EXPECT_EQ(server::arg_str(json{{"q", ""}}, "q"), "");
    EXPECT_EQ(server::arg_str(json{{"q", 1}}, "q"), std::nullopt);
}

}  // namespace
}  // namespace rerud::mcp::testing
