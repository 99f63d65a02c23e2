// The server against broken and hostile clients: the program over its real streams fed odd ids,
// batches, notifications, torn and huge lines, and every tool fed arguments of the wrong kind or
// texts meant to reach rows and files the tool must not reach, with the stores unchanged after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <rerud/graph/action_registry.hpp>
#include <rerud/graph/change_bus.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/graph/time.hpp>
#include <rerud/mcp/server/tool_call.hpp>

#include "server_support.hpp"

namespace rerud::mcp::testing {
namespace {

using rerud::ai::testing::shell_quoted;
using rerud::graph::SuiteApp;

std::string hostile_program() { return shell_quoted(RERUD_MCP_PROGRAM); }

std::vector<std::string> hostile_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start) + "<no line feed>");
    return lines;
}

std::string pong(const std::string& id_json) { return R"({"id":)" + id_json + R"(,"jsonrpc":"2.0","result":{}})"; }

struct ExchangeCase {
    const char* name;
    std::string input;                // one or more lines, each ending in a line feed
    std::vector<std::string> answers;  // the exact lines the server writes for them
};

// Each case's input followed by a ping with the id "after-<n>": one run of the program, and the
// lines before each ping belong to that case.
TEST(HostileClient, EveryMessageGetsItsOwnAnswerOnItsOwnId) {
    const std::vector<ExchangeCase> cases = {
        {"fraction id", "{\"id\":1.5,\"method\":\"ping\"}\n", {pong("1.5")}},
        {"whole fraction id", "{\"id\":1.0,\"method\":\"ping\"}\n", {pong("1.0")}},
        {"exponent id", "{\"id\":-2e300,\"method\":\"ping\"}\n", {pong("-2e300")}},
        {"id past 64 bits", "{\"id\":36893488147419103232,\"method\":\"ping\"}\n", {pong("36893488147419103232")}},
        {"id with NUL", "{\"id\":\"a\\u0000b\",\"method\":\"ping\"}\n", {pong(R"("a\u0000b")")}},
        {"id with controls", "{\"id\":\"\\t\\u001f\\\"\",\"method\":\"ping\"}\n", {pong(R"("\t\u001f\"")")}},
        {"boolean id", "{\"id\":false,\"method\":\"ping\"}\n", {pong("false")}},
        {"id named twice", "{\"id\":1,\"id\":2,\"method\":\"ping\"}\n", {pong("2")}},
        {"id too large for a number", "{\"id\":1e400,\"method\":\"ping\"}\n",
         {R"({"error":{"code":-32700,"message":"Parse error: number overflow parsing '1e400'"},"id":null,"jsonrpc":"2.0"})"}},
        {"text after a NUL byte", std::string("{\"id\":1,\"method\":\"ping\"}\0{\"id\":2}\n", 34),
         {R"({"error":{"code":-32700,"message":"Parse error: a NUL byte at byte 25 is not JSON"},"id":null,"jsonrpc":"2.0"})"}},
        {"not JSON-RPC", "{\"jsonrpc\":\"1.0\",\"id\":3,\"params\":[]}\n",
         {R"({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})"}},
        {"duplicated ids in a batch", R"([{"id":1,"method":"ping"},{"id":1,"method":"nope"},{"id":1}])" "\n",
         {R"([{"id":1,"jsonrpc":"2.0","result":{}},{"error":{"code":-32601,"message":"Method not found: nope"},"id":1,"jsonrpc":"2.0"},{"error":{"code":-32600,"message":"Invalid Request"},"id":1,"jsonrpc":"2.0"}])"}},
        {"batch inside a batch", R"([[{"id":1,"method":"ping"}],null])" "\n",
         {R"([{"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"},{"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"}])"}},
        {"notifications of every kind",
         R"({"method":"notifications/cancelled","params":{"requestId":1}})" "\n"
         R"({"method":"notifications/initialized"})" "\n"
         R"({"method":"tools/call","params":{"name":"search","arguments":{"query":"x"}}})" "\n"
         R"({"result":{},"jsonrpc":"2.0"})" "\n",
         {}},
        // A notification never changes what the client declared.
        {"initialize as a notification",
         R"({"method":"initialize","params":{"capabilities":{"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}}}}})"
         "\n" R"({"id":"r","method":"resources/list"})" "\n",
         {R"({"id":"r","jsonrpc":"2.0","result":{"resources":[]}})"}},
        {"tools before initialize", R"({"id":"c","method":"tools/call","params":{"name":"search","arguments":{"query":"x"}}})" "\n",
         {R"({"id":"c","jsonrpc":"2.0","result":{"content":[{"text":"[]","type":"text"}],"isError":false}})"}},
        {"params of the wrong kind",
         R"({"id":1,"method":"prompts/get","params":[]})" "\n"
         R"({"id":2,"method":"resources/read","params":"ui://rerud/search-results.html"})" "\n"
         R"({"id":3,"method":"tools/call","params":{"name":["search"]}})" "\n"
         R"({"id":4,"method":"ping","params":{"deep":[[[[1]]]]}})" "\n",
         {R"({"error":{"code":-32602,"message":"Invalid params: missing prompt name"},"id":1,"jsonrpc":"2.0"})",
          R"({"error":{"code":-32602,"message":"Invalid params: missing uri"},"id":2,"jsonrpc":"2.0"})",
          R"({"error":{"code":-32602,"message":"Invalid params: missing tool name"},"id":3,"jsonrpc":"2.0"})", pong("4")}},
    };
    std::string input;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        input += cases[i].input + R"({"id":"after-)" + std::to_string(i) + R"(","method":"ping"})" "\n";
    }
    GraphContainer c;
    const auto r = run_command("RERUD_CONTAINER_DIR=" + shell_quoted(c.path().string()) + " " + hostile_program(), input);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = hostile_lines(r.out);
    std::size_t at = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> answers;
        const std::string after = pong(R"("after-)" + std::to_string(i) + "\"");
        while (at < lines.size() && lines[at] != after) answers.push_back(lines[at++]);
        ASSERT_LT(at, lines.size()) << cases[i].name << ": no answer to the ping after it";
        ++at;
        EXPECT_EQ(answers, cases[i].answers) << cases[i].name;
    }
    EXPECT_EQ(at, lines.size());
}

TEST(HostileClient, ASecondInitializeReplacesWhatTheFirstDeclared) {
    GraphContainer c;
    const std::string input =
        R"({"id":1,"method":"initialize","params":{"capabilities":{"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}}}}})"
        "\n" R"({"id":2,"method":"resources/list"})" "\n"
        R"({"id":3,"method":"initialize","params":7})" "\n" R"({"id":4,"method":"resources/list"})" "\n";
    const auto r = run_command("RERUD_CONTAINER_DIR=" + shell_quoted(c.path().string()) + " " + hostile_program(), input);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = hostile_lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_FALSE(json::parse(lines[1])["result"]["resources"].empty());
    EXPECT_EQ(json::parse(lines[2])["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(lines[3], R"({"id":4,"jsonrpc":"2.0","result":{"resources":[]}})");
}

// A large batch is one line of answers in element order, and many requests sent at once are
// answered one line each, in order, with the ids as sent.
TEST(HostileClient, BatchesAndPipelinedRequestsKeepTheirOrder) {
    GraphContainer c;
    std::string batch = "[";
    for (int i = 0; i < 3000; ++i) batch += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"method":"ping"})";
    batch += "]\n";
    std::string pipelined;
    std::vector<json> ids;
    for (int i = 0; i < 600; ++i) {
        const json id = i % 3 == 0 ? json(i) : i % 3 == 1 ? json("s" + std::to_string(i)) : json(i + 0.25);
        const char* method = i % 4 == 0 ? "tools/list" : i % 4 == 1 ? "nope" : "ping";
        pipelined += json{{"id", id}, {"method", method}}.dump() + "\n";
        if (i % 5 == 0) pipelined += R"({"method":"ping"})" "\n";
        ids.push_back(id);
    }
    const auto r = run_command("RERUD_CONTAINER_DIR=" + shell_quoted(c.path().string()) + " " + hostile_program(),
                               batch + pipelined);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = hostile_lines(r.out);
    ASSERT_EQ(lines.size(), 1 + ids.size());
    const auto answers = json::parse(lines[0]);
    ASSERT_EQ(answers.size(), 3000u);
    for (int i = 0; i < 3000; ++i) EXPECT_EQ(answers[i]["id"], i);
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(json::parse(lines[i + 1])["id"], ids[i]) << i;
}

// Messages torn apart between writes (inside a UTF-8 character too), several in one write, a
// line far longer than one read, and input that ends in the middle of a message.
TEST(HostileClient, TornLongAndUnfinishedLinesAreReadWhole) {
    GraphContainer c;
    TempDir io("rerud-mcp-torn");
    const std::string big(3 * 1024 * 1024 + 17, 'x');
    write_file(io / "big", R"({"id":"big","method":"ping","params":{"pad":")" + big + "\"}}\n");
    const std::string script =
        "{ printf '%s' '{\"id\":\"gr\xc3'; sleep 0.2; printf '%s\\n%s' '\xbc\xc3\x9f\",\"method\":\"ping\"}' '{\"id\":2,';"
        "  sleep 0.2; printf '%s\\n\\n%s\\n' '\"method\":\"ping\"}' '{\"id\":3,\"method\":\"ping\"}';"
        "  cat " + shell_quoted((io / "big").string()) + "; printf '%s' '{\"id\":9,\"meth'; } | "
        "RERUD_CONTAINER_DIR=" + shell_quoted(c.path().string()) + " " + hostile_program();
    const auto r = run_command(script);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = hostile_lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out.substr(0, 500);
    EXPECT_EQ(lines[0], pong("\"gr\xc3\xbc\xc3\x9f\""));
    EXPECT_EQ(lines[1], pong("2"));
    EXPECT_EQ(lines[2], pong("3"));
    EXPECT_EQ(lines[3], pong(R"("big")"));
    const auto torn = json::parse(lines[4]);
    EXPECT_EQ(torn["id"], nullptr);
    EXPECT_EQ(torn["error"]["code"], -32700);
}

// A client may hand over its end of a pipe in non-blocking mode: reads that find it empty are
// waited for, not taken for a failed stream.
TEST(HostileClient, ANonBlockingInputPipeIsWaitedFor) {
    GraphContainer c;
    ScopedEnv container{{"RERUD_CONTAINER_DIR", c.path().string()}};
    const auto r = run_with_late_nonblocking_input({RERUD_MCP_PROGRAM}, "{\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_EQ(r.out, pong("1") + "\n");
    EXPECT_EQ(r.status, 0);
}

// ---- tools -------------------------------------------------------------------------------------

class HostileArguments : public ::testing::Test {
protected:
    HostileArguments() {
        state.container = graph.path();
        graph.core();
        for (auto app : {SuiteApp::riri, SuiteApp::rure, SuiteApp::zuruz}) graph.projection(app);
        graph.node("rerud:riri/meeting/m1", "Kickoff Acme");
        graph.node("rerud:zuruz/invoice/i1", "Acme invoice", "", "'2025-03-05 10:00:00.000'", "'{\"totalCents\":5}'",
                   "'5,00 EUR'");
        graph.node("rerud:rure/timeentry/e1", "Acme website work");
        graph.edge("rerud:zuruz/invoice/i1", "rerud:rure/timeentry/e1", "draft_covers");
        register_rure_action("rure.quickTrack", R"({"required":["projectName"]})", "{}");
    }
    void register_rure_action(const std::string& id, const std::string& schema, const std::string& dispatch) {
        auto core = rerud::graph::CoreStore::open(graph.path());
        ASSERT_TRUE(core);
        rerud::graph::RegisteredAction action;
        action.app = SuiteApp::rure;
        action.actionId = id;
        action.title = id;
        action.paramSchemaJSON = schema;
        action.dispatchJSON = dispatch;
        action.updatedAt = rerud::graph::graph_now();
        ASSERT_TRUE(rerud::graph::core_store::register_actions(*core, {action}));
    }
    json call(const std::string& name, const json& arguments) {
        auto result = server::call_tool(state, json{{"name", name}, {"arguments", arguments}}, channel);
        EXPECT_TRUE(result.has_value()) << arguments.dump();
        return result ? *result : json();
    }
    // Every row of every database of the container, as the sqlite3 program dumps them.
    std::string stores() const {
        std::string all;
        for (const char* db : {"core.sqlite", "riri.projection.sqlite", "rure.projection.sqlite", "zuruz.projection.sqlite"}) {
            all += run_output("sqlite3 -readonly " + shell_quoted((graph.path() / db).string()) + " .dump");
        }
        return all;
    }

    GraphContainer graph;
    server::ServerState state;
    ScriptedChannel channel;
};

struct ArgumentCase {
    std::string tool;
    json arguments;
    std::string text;  // the whole result text, or its start when it ends in "…"
    bool is_error;
};

TEST_F(HostileArguments, WrongKindsAndForeignTextsReachNothingAndChangeNothing) {
    const std::string not_found = "{\n  \"error\": \"not found: ";
    const std::vector<ArgumentCase> cases = {
        {"search", {{"query", 5}}, "Missing 'query'.", true},
        {"search", {{"query", nullptr}, {"limit", "all"}}, "Missing 'query'.", true},
        {"search", {{"query", "Acme' OR 1=1 --"}}, "[]", false},
        {"search", {{"query", "\"Acme\" OR title:* NEAR(x) ^"}}, "[]", false},
        {"search", {{"query", std::string(200000, 'a')}, {"limit", 18446744073709551615ull}}, "[]", false},
        {"search", {{"query", "acme"}, {"limit", -3}}, "[]", false},
        {"get_node", {{"urn", json::array({"rerud:riri/meeting/m1"})}}, "Missing 'urn'.", true},
        {"get_node", {{"urn", "rerud:zuruz/invoice/i1' OR '1'='1"}}, not_found + "rerud:zuruz/invoice/i1' OR '1'='1\"\n}", false},
        {"get_node", {{"urn", std::string("rerud:riri/meeting/m1\0x", 23)}},
         not_found + "rerud:riri/meeting/m1\\u0000x\"\n}", false},
        {"get_node", {{"urn", "rerud:riri/meeting/%"}}, not_found + "rerud:riri/meeting/%\"\n}", false},
        {"get_node", {{"urn", ""}}, "{\n  \"error\": \"invalid urn: \"\n}", false},
        {"traverse", {{"from", " \t "}}, "{\n  \"error\": \"invalid urn:  \\t \"\n}", false},
        {"traverse", {{"from", 7}}, "Missing 'from'.", true},
        {"traverse", {{"from", "rerud:rure/timeentry/x' OR 1=1 --"}, {"depth", 1000000}, {"edge_types", {1, nullptr, "x"}}},
         "{\n  \"from\": \"rerud:rure/timeentry/x' OR 1=1 --\",\n  \"nodes\": []\n}", false},
        {"list_nodes", {{"node_type", true}}, "Missing 'node_type'.", true},
        {"list_nodes", {{"node_type", "meeting' OR '1'='1"}, {"limit", 1e300}}, "[]", false},
        {"list_nodes", {{"node_type", std::string("invoice\0", 8)}}, "[]", false},
        {"list_nodes", {{"node_type", "%"}}, "[]", false},
        {"invoke_action", {{"action_id", json::object()}}, "Missing 'action_id'.", true},
        // Params sent as a JSON text or wrapped in a list are no object: the required name is missing.
        {"invoke_action", {{"action_id", "rure.quickTrack"}, {"params", "{\"projectName\":\"Web\"}"}},
         "{\n  \"error\": \"missing required param 'projectName' for rure.quickTrack\"\n}", false},
        {"invoke_action", {{"action_id", "rure.quickTrack"}, {"params", json::array({json{{"projectName", "Web"}}})}},
         "{\n  \"error\": \"missing required param 'projectName' for rure.quickTrack\"\n}", false},
        {"invoke_action", {{"action_id", "x' OR 1=1 --"}},
         "{\n  \"error\": \"unknown action: x' OR 1=1 -- (not in registry)\"\n}", false},
        {"invoke_action", {{"action_id", std::string("rure.quickTrack\0", 16)}, {"params", {{"projectName", "Web"}}}},
         "{\n  \"error\": \"unknown action: rure.quickTrack\\u0000 (not in registry)\"\n}", false},
        {"invoke_action", {{"action_id", "rure.quickTrack"}, {"params", {{"projectName", std::string(100000, 'W')}}}},
         "{\n  \"error\": \"rure.quickTrack changes data in Rure, so it needs the user's confirmation…", false},
        {"get_meeting_transcript", {{"uuid", "' OR 1=1 --"}, {"sensitive_data_confirmed", "true"}},
         "Sensitive riri transcript: ask the user for explicit confirmation…", true},
        {"setup_tracking", {{"project", "P"}, {"directory", graph.path().string() + "/../../.."}},
         "Error: setup_tracking refuses " + graph.path().string() + "/../../..: the file-system root is not a project folder. Nothing was written.",
         true},
        {"setup_tracking", {{"project", "P"}, {"directory", graph.path().string() + "/ai-sharing/../x"}},
         "Error: setup_tracking refuses " + graph.path().string() + "/ai-sharing/../x: the folder does not exist. Nothing was written.",
         true},
        {"list_actions", {{"app", "rure' OR 1=1 --"}}, "[\n  {\n    \"actionId\": \"rure.quickTrack\",…", false},
        {"Search", {{"query", "Acme"}}, "Unknown tool: Search", true},
        {std::string("search\0", 7), {{"query", "Acme"}}, std::string("Unknown tool: search\0", 21), true},
    };
    const std::string before = stores();
    for (const auto& c : cases) {
        const auto result = call(c.tool, c.arguments);
        const std::string label = c.tool + " " + c.arguments.dump().substr(0, 200);
        const std::string text = tool_text(result);
        if (c.text.ends_with("…")) {
            EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 3))) << label << "\n" << text.substr(0, 300);
        } else {
            EXPECT_EQ(text, c.text) << label;
        }
        EXPECT_EQ(result["isError"], c.is_error) << label;
    }
    EXPECT_EQ(stores(), before);
    EXPECT_TRUE(channel.requests.empty());
    EXPECT_FALSE(fs::exists(graph.path() / ".rure"));
}

// An app that wrote bytes that are not UTF-8 into a text column must not make the server write
// a line its client cannot read.
TEST_F(HostileArguments, StoredTextsThatAreNotUtf8LeaveAsUtf8) {
    graph.sql("riri.projection.sqlite",
              "INSERT INTO nodes (urn, type, app, title, subtitle, timestamp, propsJSON, searchText, updatedAt) VALUES "
              "('rerud:riri/meeting/m2','meeting','riri',CAST(X'4B69636BFF6F6666' AS TEXT),CAST(X'C3' AS TEXT),"
              "'2026-01-01 00:00:00.000',CAST(X'7B2261223A2241FE227D' AS TEXT),'kickoff','2026-01-01 00:00:00.000');");
    for (const std::string request :
         {R"({"id":1,"method":"tools/call","params":{"name":"list_nodes","arguments":{"node_type":"meeting"}}})",
          R"({"id":2,"method":"tools/call","params":{"name":"get_node","arguments":{"urn":"rerud:riri/meeting/m2"}}})",
          R"({"id":3,"method":"tools/call","params":{"name":"search","arguments":{"query":"kickoff"}}})"}) {
        const auto response = server::handle_line(state, request, channel);
        ASSERT_TRUE(response) << request;
        EXPECT_TRUE(rerud::graph::text::is_valid_utf8(*response)) << *response;
        const auto text = tool_text(json::parse(*response)["result"]);
        EXPECT_NE(text.find("Kick\ufffdoff"), std::string::npos) << text;
    }
}

// Texts the apps stored, nested far deeper than any of their writes: the server writes its
// answers by recursion, one call per level, so such a text is treated as one that is not JSON
// instead of being followed down until the stack runs out.
TEST_F(HostileArguments, StoredJsonNestedWithoutBoundCountsAsNotJson) {
    const std::string deep_sql = "replace(hex(zeroblob(100000)),'00','[') || replace(hex(zeroblob(100000)),'00',']')";
    graph.sql("riri.projection.sqlite",
              "INSERT INTO nodes (urn, type, app, title, subtitle, timestamp, propsJSON, searchText, updatedAt) VALUES "
              "('rerud:riri/meeting/deep','meeting','riri','Deep','','2026-01-01 00:00:00.000'," + deep_sql +
                  ",'deep','2026-01-01 00:00:00.000');");
    register_rure_action("rure.deepSchema", "{}", R"({"readOnly":true})");
    graph.sql("core.sqlite", "UPDATE action_registry SET paramSchemaJSON = " + deep_sql + " WHERE actionId = 'rure.deepSchema';");

    // Plays Rure's worker: finishes the request with a result nested as deep.
    std::atomic<bool> answered{false};
    std::thread worker([&] {
        const std::string core_db = shell_quoted((graph.path() / "core.sqlite").string());
        for (int i = 0; i < 1000 && !answered; ++i) {
            run_output("sqlite3 -cmd '.timeout 5000' " + core_db + " \"UPDATE action_queue SET state='done', resultJSON=" +
                       deep_sql + " WHERE state='pending'\"");
            rerud::graph::ChangeBus(graph.path()).post();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto outcome = json::parse(tool_text(call("invoke_action", {{"action_id", "rure.deepSchema"}})));
    answered = true;
    worker.join();
    EXPECT_EQ(outcome["ok"], true);
    EXPECT_TRUE(outcome["result"].is_string() && outcome["result"].get_ref<const std::string&>().starts_with("[[[["));

    const auto deep_view = [](const json& views) {
        for (const auto& view : views) {
            if (view["urn"] == "rerud:riri/meeting/deep") return view;
        }
        return json();
    };
    for (const auto& view : {deep_view(json::parse(tool_text(call("list_nodes", {{"node_type", "meeting"}})))),
                             deep_view(json::parse(tool_text(call("search", {{"query", "deep"}})))),
                             json::parse(tool_text(call("get_node", {{"urn", "rerud:riri/meeting/deep"}})))["node"]}) {
        EXPECT_EQ(view["title"], "Deep") << view.dump().substr(0, 200);
        EXPECT_FALSE(view.contains("props"));
    }
    for (const auto& entry : json::parse(tool_text(call("list_actions", json::object())))) {
        if (entry["actionId"] == "rure.deepSchema") {
            EXPECT_FALSE(entry.contains("paramSchema"));
        }
    }
}

// Several clients, each with its own server, run the same action at once: every server queues
// one row of its own and answers with that row's outcome, never another's.
TEST_F(HostileArguments, ServersRunningAtOnceEachAnswerWithTheirOwnRow) {
    register_rure_action("rure.echo", "{}", R"({"readOnly":true})");
    constexpr int kServers = 6;
    std::atomic<int> answered{0};
    // Plays Rure's worker: finishes every waiting row with its own parameters as the result.
    std::thread worker([&] {
        const std::string core_db = shell_quoted((graph.path() / "core.sqlite").string());
        for (int i = 0; i < 1000 && answered < kServers; ++i) {
            run_output("sqlite3 -cmd '.timeout 5000' " + core_db +
                       " \"UPDATE action_queue SET state='done', resultJSON=paramsJSON WHERE state='pending'\"");
            rerud::graph::ChangeBus(graph.path()).post();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::vector<std::string> outputs(kServers);
    std::vector<std::thread> clients;
    for (int n = 0; n < kServers; ++n) {
        clients.emplace_back([&, n] {
            const json call{{"id", n}, {"method", "tools/call"},
                            {"params", {{"name", "invoke_action"}, {"arguments", {{"action_id", "rure.echo"}, {"params", {{"n", n}}}}}}}};
            outputs[n] = run_command("RERUD_CONTAINER_DIR=" + shell_quoted(graph.path().string()) + " " + hostile_program(),
                                     call.dump() + "\n")
                             .out;
            ++answered;
        });
    }
    for (auto& client : clients) client.join();
    worker.join();
    std::set<std::string> ids;
    for (int n = 0; n < kServers; ++n) {
        const auto response = json::parse(outputs[n]);
        EXPECT_EQ(response["id"], n);
        const auto answer = json::parse(tool_text(response["result"]));
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        EXPECT_EQ(answer["result"], (json{{"n", n}})) << answer.dump();
        ids.insert(answer["id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kServers));
    EXPECT_EQ(run_output("sqlite3 " + shell_quoted((graph.path() / "core.sqlite").string()) +
                         " \"SELECT count(*) FROM action_queue WHERE state='done'\""),
              std::to_string(kServers) + "\n");
}

}  // namespace
}  // namespace rerud::mcp::testing
