// The JSON-RPC server: routing of single lines, whole sessions over real files (the waiting
// client request, queued messages, stream failures) and the program over its real streams.
#include <gtest/gtest.h>

#include <errno.h>

#include <rerud/mcp/program.hpp>
#include <rerud/mcp/server/server.hpp>

#include "server_support.hpp"

namespace rerud::mcp::testing {
namespace {

struct LineCase {
    const char* name;
    std::string line;
    std::optional<std::string> response;
};

TEST(JsonRpcRouter, AnswersEachLineWithItsIdAndCode) {
    const std::vector<LineCase> cases = {
        {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {"text id", R"({"id":"abc","method":"ping"})", R"({"id":"abc","jsonrpc":"2.0","result":{}})"},
        {"null id", R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {"object id", R"({"id":{"b":1,"a":[2]},"method":"ping"})", R"({"id":{"a":[2],"b":1},"jsonrpc":"2.0","result":{}})"},
        {"notification", R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},
        {"empty object", "{}", std::nullopt},
        {"unknown notification", R"({"method":"nope"})", std::nullopt},
        {"initialized notification", R"({"method":"notifications/initialized"})", std::nullopt},
        {"id without method", R"({"id":5})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":5,"jsonrpc":"2.0"})"},
        {"numeric method", R"({"id":5,"method":3})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":5,"jsonrpc":"2.0"})"},
        {"number", "42", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {"string", R"("text")", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {"unknown method", R"({"id":2,"method":"nope"})",
         R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":2,"jsonrpc":"2.0"})"},
        {"method case", R"({"id":2,"method":"Ping"})",
         R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":2,"jsonrpc":"2.0"})"},
        // A notification's method sent with an id is a request and needs its answer, or the client waits on.
        {"notification method with an id", R"({"id":3,"method":"notifications/initialized"})",
         R"({"error":{"code":-32601,"message":"Method not found: notifications/initialized"},"id":3,"jsonrpc":"2.0"})"},
        {"cancel with an id", R"({"id":4,"method":"notifications/cancelled","params":{"requestId":1}})",
         R"({"error":{"code":-32601,"message":"Method not found: notifications/cancelled"},"id":4,"jsonrpc":"2.0"})"},
        {"batch", R"([{"id":1,"method":"ping"},{"method":"ping"},{"id":2,"method":"ping"}])",
         R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])"},
        {"empty batch", "[]", std::nullopt},
        {"batch of notifications", R"([{"method":"a"},{"method":"b"}])", std::nullopt},
        {"batch with a non-object", "[7]", R"([{"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"}])"},
        {"white space around", " \t{\"id\":1,\"method\":\"ping\"}  ", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {"largest unsigned id", R"({"id":18446744073709551615,"method":"ping"})",
         R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
        {"smallest signed id", R"({"id":-9223372036854775808,"method":"ping"})",
         R"({"id":-9223372036854775808,"jsonrpc":"2.0","result":{}})"},
    };
    for (const auto& c : cases) {
        server::ServerState state;
        ScriptedChannel channel;
        EXPECT_EQ(server::handle_line(state, c.line, channel), c.response) << c.name;
    }
}

TEST(JsonRpcRouter, NumericIdsComeBackInTheTextTheyArrivedIn) {
    const auto pong = [](const std::string& id) { return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})"; };
    const std::vector<LineCase> cases = {
        {"past 64 bits", R"({"id":18446744073709551616,"method":"ping"})", pong("18446744073709551616")},
        {"below the signed range", R"({"id":-9223372036854775809,"method":"ping"})", pong("-9223372036854775809")},
        {"thirty digits", R"({"id":123456789012345678901234567890,"method":"ping"})",
         pong("123456789012345678901234567890")},
        {"exponent", R"({"id":1e2,"method":"ping"})", pong("1e2")},
        {"signed capital exponent", R"({"id":-2.5E+3,"method":"ping"})", pong("-2.5E+3")},
        {"fraction with a trailing zero", R"({"id":1.50,"method":"ping"})", pong("1.50")},
        {"negative zero", R"({"id":-0,"method":"ping"})", pong("-0")},
        {"white space around the id", R"({ "id" : 7.0 , "method":"ping"})", pong("7.0")},
        {"escaped key", R"({"\u0069d":1e2,"method":"ping"})", pong("1e2")},
        // The reader skips a byte order mark before the value; the id is still the client's text.
        {"after a byte order mark", "\xEF\xBB\xBF{\"id\":1.50,\"method\":\"ping\"}", pong("1.50")},
        {"batch after a byte order mark", "\xEF\xBB\xBF[{\"id\":18446744073709551617,\"method\":\"ping\"}]",
         "[" + pong("18446744073709551617") + "]"},
        {"the last of two ids", R"({"id":"first","id":2.0,"method":"ping"})", pong("2.0")},
        {"a text id after a number", R"({"id":2.0,"id":"last","method":"ping"})", pong(R"("last")")},
        {"ids inside params and strings", R"({"params":{"id":1},"x":"\"id\":2,","id":3.0,"method":"ping"})",
         pong("3.0")},
        {"error response", R"({"id":1e0,"method":"nope"})",
         R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":1e0,"jsonrpc":"2.0"})"},
        {"invalid request", R"({"id":18446744073709551616})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":18446744073709551616,"jsonrpc":"2.0"})"},
        {"batch", R"([{"id":1e2,"method":"ping"},7,{"method":"ping"},{"id":"t","method":"ping"},{"id":0.5,"method":"ping"}])",
         "[" + pong("1e2") + R"(,{"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"},)" +
             pong(R"("t")") + "," + pong("0.5") + "]"},
    };
    for (const auto& c : cases) {
        server::ServerState state;
        ScriptedChannel channel;
        EXPECT_EQ(server::handle_line(state, c.line, channel), c.response) << c.name;
    }
}

TEST(JsonRpcRouter, MalformedJsonIsAParseErrorWithNullId) {
    // The JSON reader stops at a NUL byte; what follows one must not be ignored.
    const std::string after_nul("{\"id\":1,\"method\":\"ping\"}\0{\"id\":2}", 33);
    // Two messages on one line, and escapes of half a surrogate pair, which name no character.
    for (const std::string& line :
         std::vector<std::string>{"{", R"({"id":1,"method":"ping"} x)", "[1,", "nul", std::string(600, '['), after_nul,
                                  R"({"id":1,"method":"ping"}{"id":2,"method":"ping"})", R"({"id":1,"method":"\ud800"})",
                                  R"({"id":"\udc00","method":"ping"})",
                                  R"({"id":1,"method":"tools/call","params":{"name":"search","arguments":{"query":"\ud800\u0041"}}})"}) {
        server::ServerState state;
        ScriptedChannel channel;
        const auto response = server::handle_line(state, line, channel);
        ASSERT_TRUE(response) << line;
        const auto value = json::parse(*response);
        EXPECT_EQ(value["id"], nullptr);
        EXPECT_EQ(value["error"]["code"], -32700);
        EXPECT_TRUE(value["error"]["message"].get<std::string>().starts_with("Parse error: ")) << *response;
    }
}

TEST(JsonRpcSession, SkipsBlankLinesAndReadsCrLfAndAnUnterminatedLastLine) {
    GraphContainer c;
    // White space beyond ASCII too: a no-break space, an em space and an ideographic space.
    const auto s = serve_lines(c.path(), "\n   \n\t\r\n\xC2\xA0\xE2\x80\x83\xE3\x80\x80\n"
                                         "{\"id\":1,\"method\":\"ping\"}\r\n{\"id\":2,\"method\":\"ping\"}");
    ASSERT_TRUE(s.outcome);
    EXPECT_EQ(s.output, (std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","result":{}})",
                                                  R"({"id":2,"jsonrpc":"2.0","result":{}})"}));
}

TEST(JsonRpcSession, LinesLongerThanOneReadAndManyInOneReadAreSplitAtTheirLineFeeds) {
    GraphContainer c;
    std::string input;
    std::vector<std::string> expected;
    // Lengths around the reader's 64 KiB reads, and one line of several of them.
    for (const std::size_t pad : {std::size_t{0}, std::size_t{65490}, std::size_t{65536}, std::size_t{3} << 20, std::size_t{1}}) {
        const std::string id = "\"p" + std::to_string(pad) + "\"";
        input += R"({"id":)" + id + R"(,"method":"ping","params":")" + std::string(pad, 'x') + "\"}\r\n";
        expected.push_back(R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})");
    }
    const auto s = serve_lines(c.path(), input + R"({"id":"last","method":"ping"})");
    ASSERT_TRUE(s.outcome);
    expected.push_back(R"({"id":"last","jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(s.output, expected);
}

TEST(JsonRpcSession, InvalidUtf8EndsTheServerAfterTheEarlierAnswers) {
    GraphContainer c;
    const auto s = serve_lines(c.path(), "{\"id\":1,\"method\":\"ping\"}\n{\"id\":\"\xff\"}\n{\"id\":2,\"method\":\"ping\"}\n");
    ASSERT_FALSE(s.outcome);
    EXPECT_EQ(s.outcome.error().code, EILSEQ);
    EXPECT_EQ(s.outcome.error().description, "stream did not contain valid UTF-8");
    EXPECT_EQ(s.output, (std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","result":{}})"}));
}

constexpr const char* kInitializeWithElicitation =
    R"({"id":1,"method":"initialize","params":{"capabilities":{"elicitation":{}}}})" "\n";
constexpr const char* kFlaggedInvoiceList =
    R"({"id":2,"method":"tools/call","params":{"name":"list_nodes","arguments":{"node_type":"invoice","sensitive_data_confirmed":true}}})"
    "\n";

TEST(JsonRpcSession, WhileAnElicitationWaitsPingsAreAnsweredAndRequestsQueued) {
    GraphContainer c;
    const auto s = serve_lines(c.path(), std::string(kInitializeWithElicitation) + kFlaggedInvoiceList +
                                             R"({"id":3,"method":"tools/list"})" "\n"
                                             R"({"id":4e0,"method":"ping"})" "\n"
                                             R"({"id":"other","result":{"action":"decline"}})" "\n"
                                             "17\n"
                                             "{ not json\n"
                                             R"({"id":"rerud-1","result":{"action":"accept","content":{"allow":true}}})" "\n"
                                             R"({"id":5,"method":"ping"})" "\n");
    ASSERT_TRUE(s.outcome);
    ASSERT_EQ(s.output.size(), 7u);
    const auto ask = json::parse(s.output[1]);
    EXPECT_EQ(ask["id"], "rerud-1");
    EXPECT_EQ(ask["method"], "elicitation/create");
    EXPECT_EQ(s.output[2], R"({"id":4e0,"jsonrpc":"2.0","result":{}})");
    const auto call = json::parse(s.output[3]);
    EXPECT_EQ(call["id"], 2);
    EXPECT_EQ(call["result"]["isError"], false);
    EXPECT_EQ(tool_text(call["result"]), "[]");
    // Queued lines come next in arrival order, the bad line answered as a parse error.
    EXPECT_EQ(json::parse(s.output[4])["id"], 3);
    EXPECT_EQ(json::parse(s.output[5])["error"]["code"], -32700);
    EXPECT_EQ(s.output[6], R"({"id":5,"jsonrpc":"2.0","result":{}})");
}

// Only a cancel ends the wait; a batch and a request whose method is not a string wait in the
// queue like any other request and are answered after the tool call.
TEST(JsonRpcSession, WhileAnElicitationWaitsOtherNotificationsAreDroppedAndOddRequestsQueued) {
    GraphContainer c;
    const auto s = serve_lines(c.path(), std::string(kInitializeWithElicitation) + kFlaggedInvoiceList +
                                             R"({"method":"notifications/progress","params":{"progress":1}})" "\n"
                                             R"([{"id":"b","method":"ping"},{"method":"ping"}])" "\n"
                                             R"({"id":9,"method":3})" "\n"
                                             R"({"id":"rerud-1","result":{"action":"accept","content":{"allow":true}}})" "\n");
    ASSERT_TRUE(s.outcome);
    ASSERT_EQ(s.output.size(), 5u);
    const auto call = json::parse(s.output[2]);
    EXPECT_EQ(call["id"], 2);
    EXPECT_EQ(call["result"]["isError"], false);
    EXPECT_EQ(tool_text(call["result"]), "[]");
    EXPECT_EQ(s.output[3], R"([{"id":"b","jsonrpc":"2.0","result":{}}])");
    EXPECT_EQ(s.output[4], R"({"error":{"code":-32600,"message":"Invalid Request"},"id":9,"jsonrpc":"2.0"})");
}

// Only an answer whose id is our own id text ends the wait: our number as a number, a look-alike
// text, a missing or null id, a ping without an id and bare values are dropped unanswered.
TEST(JsonRpcSession, WhileAnElicitationWaitsAnswersWithoutItsIdAreDropped) {
    GraphContainer c;
    const auto s = serve_lines(c.path(), std::string(kInitializeWithElicitation) + kFlaggedInvoiceList +
                                             R"({"id":1,"result":{"action":"accept"}})" "\n"
                                             R"({"id":["rerud-1"],"result":{"action":"accept"}})" "\n"
                                             R"({"id":{"id":"rerud-1"},"result":{"action":"accept"}})" "\n"
                                             R"({"id":"RERUD-1","result":{"action":"accept"}})" "\n"
                                             R"({"id":"rerud-1 ","result":{"action":"accept"}})" "\n"
                                             R"({"id":null,"result":{"action":"accept"}})" "\n"
                                             R"({"result":{"action":"accept"}})" "\n"
                                             R"({"method":"ping"})" "\n"
                                             "true\nnull\n\"rerud-1\"\n"
                                             R"({"id":"rerud-1","result":{"action":"decline"}})" "\n");
    ASSERT_TRUE(s.outcome);
    ASSERT_EQ(s.output.size(), 3u);
    EXPECT_EQ(json::parse(s.output[1])["method"], "elicitation/create");
    const auto call = json::parse(s.output[2]);
    EXPECT_EQ(call["id"], 2);
    EXPECT_TRUE(tool_text(call["result"]).starts_with("The user declined to share their zuruz")) << s.output[2];
}

TEST(JsonRpcSession, ACancelNotificationDeclinesAndRequestIdsCountOnAcrossTheRun) {
    GraphContainer c;
    const auto s = serve_lines(c.path(), std::string(kInitializeWithElicitation) + kFlaggedInvoiceList +
                                             R"({"method":"notifications/cancelled","params":{"requestId":"x"}})" "\n" +
                                             kFlaggedInvoiceList +
                                             // The first question's answer, late: it answers nothing now.
                                             R"({"id":"rerud-1","result":{"action":"accept","content":{"allow":true}}})" "\n"
                                             R"({"id":"rerud-2","error":{"code":-1,"message":"no"}})" "\n");
    ASSERT_TRUE(s.outcome);
    ASSERT_EQ(s.output.size(), 5u);
    EXPECT_EQ(json::parse(s.output[1])["id"], "rerud-1");
    EXPECT_TRUE(tool_text(json::parse(s.output[2])["result"]).starts_with("The user declined to share their zuruz"));
    EXPECT_EQ(json::parse(s.output[3])["id"], "rerud-2");
    // An error answer is no answer: the not-allowed text.
    EXPECT_TRUE(tool_text(json::parse(s.output[4])["result"]).starts_with("The user has not allowed AI assistants"));
}

TEST(JsonRpcSession, EndOfInputDuringAWaitStillWritesTheResponseThenEnds) {
    GraphContainer c;
    const auto s = serve_lines(c.path(), std::string(kInitializeWithElicitation) + kFlaggedInvoiceList);
    ASSERT_TRUE(s.outcome);
    ASSERT_EQ(s.output.size(), 3u);
    const auto call = json::parse(s.output[2]);
    EXPECT_EQ(call["result"]["isError"], true);
    EXPECT_TRUE(tool_text(call["result"]).starts_with("The user has not allowed AI assistants to read their zuruz"));
}

TEST(JsonRpcSession, InvalidUtf8DuringAWaitEndsTheServerWithoutTheToolCallsResponse) {
    GraphContainer c;
    const auto s = serve_lines(c.path(), std::string(kInitializeWithElicitation) + kFlaggedInvoiceList +
                                             "{\"id\":\"rerud-1\",\"result\":\"\xff\"}\n"
                                             R"({"id":3,"method":"ping"})" "\n");
    ASSERT_FALSE(s.outcome);
    EXPECT_EQ(s.outcome.error().code, EILSEQ);
    ASSERT_EQ(s.output.size(), 2u);
    EXPECT_EQ(json::parse(s.output[1])["method"], "elicitation/create");
}

// ---- the program over its real streams -----------------------------------------------------------

std::string program() { return rerud::ai::testing::shell_quoted(RERUD_MCP_PROGRAM); }

TEST(McpProgram, VersionFlagPrintsTheVersionWithoutReadingInput) {
    for (const std::string args : {"-V", "--version", "--version serve extra"}) {
        const auto r = run_command(program() + " " + args, "{\"id\":1,\"method\":\"ping\"}\n");
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.out, "rerud-mcp 1.8.1\n") << args;
    }
}

TEST(McpProgram, AnyOtherFirstArgumentServes) {
    GraphContainer c;
    for (const std::string args : {"", "-v", "--Version", "help", "serve", "'remote' -V"}) {
        const auto r = run_command("RERUD_CONTAINER_DIR=" + c.path().string() + " " + program() + " " + args,
                                   "{\"id\":1,\"method\":\"ping\"}\n");
        if (args.starts_with("'remote'")) {
            // A sub-command name in first place is never served; the rest goes to the sub-command.
            EXPECT_EQ(r.out, "");
            continue;
        }
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n") << args;
    }
}

TEST(McpProgram, InvalidUtf8InputExitsOneWithTheStreamMessage) {
    GraphContainer c;
    const auto r = run_command("RERUD_CONTAINER_DIR=" + c.path().string() + " " + program(), "\xc3\x28\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rerud-mcp: stream did not contain valid UTF-8\n");
}

TEST(McpProgram, AClosedOutputEndsTheServerSilentlyWithStatusZero) {
    GraphContainer c;
    std::string input;
    for (int i = 0; i < 400; ++i) input += "{\"id\":1,\"method\":\"tools/list\"}\n";
    const auto r = run_command("bash -c 'RERUD_CONTAINER_DIR=" + c.path().string() + " " + program() +
                                   " | head -c 10 >/dev/null; echo \"${PIPESTATUS[0]}\"'",
                               input);
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(r.err, "");
}

TEST(McpProgram, EveryResponseLineIsWhatPythonWritesWithSortedKeys) {
    GraphContainer c;
    const std::string input =
        R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}}}}})"
        "\n"
        R"({"id":2,"method":"tools/list"})" "\n"
        R"({"id":3,"method":"prompts/get","params":{"name":"prepare_invoice","arguments":{"client":"Acme / \"Süd\""}}})" "\n"
        R"({"id":4,"method":"resources/read","params":{"uri":"ui://rerud/search-results.html"}})" "\n"
        R"({"id":5,"method":"tools/call","params":{"name":"nope"}})" "\n";
    const auto r = run_command("RERUD_CONTAINER_DIR=" + c.path().string() + " " + program(), input);
    ASSERT_EQ(r.status, 0) << r.err;
    TempDir io("rerud-mcp-oracle");
    write_file(io / "out", r.out);
    const std::string check =
        "import json,sys\n"
        "lines=open(sys.argv[1],encoding='utf-8').read().split('\\n')[:-1]\n"
        "bad=[l for l in lines if json.dumps(json.loads(l),sort_keys=True,separators=(',',':'),ensure_ascii=False)!=l]\n"
        "print(len(lines), len(bad))\n";
    write_file(io / "check.py", check);
    EXPECT_EQ(run_command("python3 " + (io / "check.py").string() + " " + (io / "out").string()).out, "5 0\n");
}

struct FilterCase {
    const char* text;
    std::optional<std::string> default_level;
    std::vector<std::pair<std::string, std::string>> targets;
};

TEST(McpProgram, LogFilterTakesALevelOrTargetDirectives) {
    const std::vector<FilterCase> cases = {
        {"debug", "debug", {}},
        {"warn", "warn", {}},
        {"info,rerud_graph=debug", "info", {{"rerud_graph", "debug"}}},
        {"rerud_mcp::action_dispatcher=trace", "warn", {{"rerud_mcp::action_dispatcher", "trace"}}},
        {"loud", std::nullopt, {}},
        {"rerud_graph=loud", std::nullopt, {}},
        {"=debug", std::nullopt, {}},
        {"", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const auto filter = program::parse_log_filter(c.text);
        ASSERT_EQ(filter.has_value(), c.default_level.has_value()) << c.text;
        if (!filter) continue;
        EXPECT_EQ(filter->default_level, *c.default_level) << c.text;
        EXPECT_EQ(filter->targets, c.targets) << c.text;
    }
}

}  // namespace
}  // namespace rerud::mcp::testing
