// Projects, time-entry facts and billing readiness from real core and projection databases,
// with rates and amounts shown only on the caller's confirmation and the user's consent.
#include <gtest/gtest.h>

#include <rerud/mcp/graph_service.hpp>
#include <rerud/mcp/server/tool_call.hpp>

#include "server_support.hpp"

namespace rerud::mcp::testing {
namespace {

using rerud::graph::SuiteApp;
namespace gs = graph_service;

TEST(Billing, EntryAmountsRoundPerEntryHalfAwayFromZero) {
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> cases = {
        {10000, 45, 7500}, {3333, 7, 389}, {150, 1, 3}, {30, 1, 1}, {-150, 1, -3}, {0, 90, 0},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& [rate, minutes, cents] : cases) {
        EXPECT_EQ(gs::entry_amount_cents(rate, minutes), cents) << rate << " " << minutes;
    }
}

TEST(Billing, ReadySumsStopAtTheEndsOfTheRange) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    auto entry = [](std::int64_t minutes, std::int64_t rate) {
        gs::BillingEntry e;
        e.urn = "rerud:rure/timeentry/" + std::to_string(minutes);
        e.currency_code = "EUR";
        e.org_id = "o1";
        e.billable = true;
        e.billed_minutes = minutes;
        e.rate_cents = rate;
        return e;
    };
    struct Case {
        const char* name;
        std::vector<gs::BillingEntry> entries;
        std::int64_t minutes, cents;
    };
    const std::vector<Case> cases = {
        {"amounts past the top", {entry(60, kMax), entry(60, kMax)}, 120, kMax},
        {"minutes past the top", {entry(kMax, 60), entry(kMax, 60)}, kMax, kMax},
        {"minutes past the bottom", {entry(kMin, 60), entry(-1, 60), entry(kMin, 60)}, kMin, kMin},
        {"back from the top", {entry(kMax, 60), entry(kMax, 60), entry(-60, 60)}, kMax - 60, kMax - 60},
    };
    for (const auto& c : cases) {
        const auto figures = gs::aggregate_billing(c.entries);
        ASSERT_EQ(figures.ready.size(), 1u) << c.name;
        EXPECT_EQ(figures.ready[0].ready_minutes, c.minutes) << c.name;
        EXPECT_EQ(figures.ready[0].ready_cents, c.cents) << c.name;
        EXPECT_EQ(figures.ready[0].entry_count, static_cast<std::int64_t>(c.entries.size())) << c.name;
    }
}

// A code written in lower case by one app and upper case by another is one currency: the
// engagement gets one ready sum, under the upper-case code.
TEST(Billing, ReadySumsTakeACurrencyCodeInAnyLetterCaseAsOne) {
    auto entry = [](std::string currency, std::int64_t minutes) {
        gs::BillingEntry e;
        e.urn = "rerud:rure/timeentry/" + currency + std::to_string(minutes);
        e.currency_code = std::move(currency);
        e.org_id = "o1";
        e.engagement_id = "eng-1";
        e.billable = true;
        e.billed_minutes = minutes;
        e.rate_cents = 6000;
        return e;
    };
    const auto figures = gs::aggregate_billing({entry("usd", 30), entry("USD", 60), entry("Eur", 15)});
    ASSERT_EQ(figures.ready.size(), 2u);
    EXPECT_EQ(figures.ready[0].currency, "EUR");
    EXPECT_EQ(figures.ready[0].ready_cents, 1500);
    EXPECT_EQ(figures.ready[1].currency, "USD");
    EXPECT_EQ(figures.ready[1].ready_minutes, 90);
    EXPECT_EQ(figures.ready[1].ready_cents, 9000);
    EXPECT_EQ(figures.ready[1].entry_count, 2);
}

TEST(Billing, EntriesNeedMinutesRateAndCurrency) {
    struct Case {
        const char* props;
        bool qualifies;
        std::int64_t minutes, rate;
        bool billable;
        bool invoiced;
    };
    const std::vector<Case> cases = {
        {R"({"billedMinutes":90,"effectiveRateCents":10000,"currencyCode":"EUR","billable":true})", true, 90, 10000, true, false},
        {R"({"billedMinutes":90.9,"effectiveRateCents":-2.7,"currencyCode":"EUR"})", true, 90, -2, false, false},
        {R"({"billedMinutes":1,"effectiveRateCents":1,"currencyCode":"EUR","billable":1,"invoiceRef":""})", true, 1, 1, true, false},
        {R"({"billedMinutes":1,"effectiveRateCents":1,"currencyCode":"EUR","billable":"true","invoiceRef":"R-1"})", true, 1, 1, false, true},
        {R"({"billedMinutes":1,"effectiveRateCents":1,"currencyCode":"EUR","billable":0.4})", true, 1, 1, false, false},
        {R"({"billedMinutes":1,"effectiveRateCents":1,"currencyCode":"EUR","billable":-1})", true, 1, 1, true, false},
        {R"({"billedMinutes":10000000000000000000,"effectiveRateCents":1,"currencyCode":"EUR"})", true,
         std::numeric_limits<std::int64_t>::max(), 1, false, false},
        {R"({"billedMinutes":90,"currencyCode":"EUR"})", false, 0, 0, false, false},
        {R"({"billedMinutes":90,"effectiveRateCents":100,"currencyCode":""})", false, 0, 0, false, false},
        {R"({"billedMinutes":"90","effectiveRateCents":100,"currencyCode":"EUR"})", false, 0, 0, false, false},
        {R"([1])", false, 0, 0, false, false},
        {"not json", false, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        rerud::graph::GraphNode node(*rerud::graph::Urn::parse("rerud:rure/timeentry/1"), "Work", {});
        node.propsJSON = c.props;
        const auto entry = gs::BillingEntry::from_node(node);
        ASSERT_EQ(entry.has_value(), c.qualifies) << c.props;
        if (!entry) continue;
        EXPECT_EQ(entry->billed_minutes, c.minutes) << c.props;
        EXPECT_EQ(entry->rate_cents, c.rate) << c.props;
        EXPECT_EQ(entry->billable, c.billable) << c.props;
        EXPECT_EQ(entry->invoice_ref.has_value(), c.invoiced) << c.props;
        EXPECT_EQ(entry->urn, "rerud:rure/timeentry/1");
    }
}

class BillingTools : public ::testing::Test {
protected:
    BillingTools() {
        state.container = graph.path();
        graph.core();
        graph.projection(SuiteApp::rure);
        graph.sql("core.sqlite",
                  "INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES ('o1','Acme','2025-01-01','2025-01-01'),"
                  "('o2','','2025-01-01','2025-01-01');"
                  "INSERT INTO engagements (id, title, orgId, status, defaultHourlyRate, createdAt, updatedAt) VALUES "
                  "('e1','Website','o1','active',85.0,'2025-01-01','2025-01-01'),"
                  "('e2','Archive','o1','archived',85.5,'2025-01-01','2025-01-01'),"
                  "('e3','Paused','nope','paused',NULL,'2025-01-01','2025-01-01'),"
                  "('e4','','o2','active',NULL,'2025-01-01','2025-01-01');");
    }
    void entry(const std::string& id, const std::string& props, const std::string& timestamp = "'2025-03-01 09:00:00'") {
        graph.node("rerud:rure/timeentry/" + id, "Entry " + id, "", timestamp, sql_text(props));
    }
    json call_json(const std::string& name, json arguments = json::object()) {
        auto result = server::call_tool(state, json{{"name", name}, {"arguments", std::move(arguments)}}, channel);
        EXPECT_TRUE(result && (*result)["isError"] == false);
        return json::parse(tool_text(*result));
    }

    GraphContainer graph;
    server::ServerState state;
    ScriptedChannel channel;
};

TEST_F(BillingTools, ProjectsListTheirClientAndTheRateOnlyWhenAllowed) {
    auto names = [](const json& projects) {
        std::vector<std::string> out;
        for (const auto& p : projects) out.push_back(p["name"]);
        return out;
    };
    for (const json& flag : {json(), json("false"), json(0)}) {
        json args = json::object();
        if (!flag.is_null()) args["active_only"] = flag;
        EXPECT_EQ(names(call_json("list_projects", args)), (std::vector<std::string>{"", "Website"})) << flag.dump();
    }
    const auto all = call_json("list_projects", {{"active_only", false}});
    EXPECT_EQ(names(all), (std::vector<std::string>{"", "Archive", "Paused", "Website"}));
    EXPECT_EQ(all[0], (json{{"client", ""}, {"id", "e4"}, {"name", ""}, {"status", "active"}}));
    EXPECT_EQ(all[1]["status"], "archived");
    EXPECT_EQ(all[1]["redacted"], gs::kRatesRedaction);
    EXPECT_FALSE(all[1].contains("hourlyRate"));
    EXPECT_EQ(all[2], (json{{"id", "e3"}, {"name", "Paused"}, {"status", "active"}}));  // unknown org: no client

    graph.sharing("rure", R"({"shareContent": true})");
    const auto shown = call_json("list_projects", {{"active_only", false}, {"sensitive_data_confirmed", true}});
    EXPECT_EQ(shown[1]["hourlyRate"].dump(), "85.5");
    EXPECT_EQ(shown[3]["hourlyRate"].dump(), "85");
    EXPECT_EQ(shown[3]["client"], "Acme");
    EXPECT_TRUE(channel.requests.empty());
}

TEST_F(BillingTools, TheSummaryGroupsReadyTimeAndListsTheLeaks) {
    EXPECT_EQ(tool_text(*server::call_tool(state, json{{"name", "get_engagement_summary"}}, channel)),
              "{\n  \"rateMissing\": [],\n  \"ready\": [],\n  \"scanned\": 0,\n  \"unassigned\": []\n}");
    const std::string base = R"("billable":true,"currencyCode":"EUR")";
    entry("a", "{" + base + R"(,"billedMinutes":45,"effectiveRateCents":10000,"orgId":"o1","engagementId":"e1"})");
    entry("b", "{" + base + R"(,"billedMinutes":7,"effectiveRateCents":3333,"orgId":"o1","engagementId":"e1"})");
    entry("c", R"({"billable":true,"currencyCode":"USD","billedMinutes":60,"effectiveRateCents":5000,"orgId":"o1","engagementId":"e1"})");
    entry("d", "{" + base + R"(,"billedMinutes":30,"effectiveRateCents":0,"orgId":"o1","engagementId":"e1"})");
    entry("e", "{" + base + R"(,"billedMinutes":30,"effectiveRateCents":9000,"engagementId":"e1"})");
    entry("f", "{" + base + R"(,"billedMinutes":30,"effectiveRateCents":6000,"orgId":"o1"})");
    entry("g", "{" + base + R"(,"billedMinutes":30,"effectiveRateCents":6000,"orgId":"o1","invoiceRef":"R-1"})");
    entry("h", R"({"billedMinutes":30,"currencyCode":"EUR"})");  // no rate: not scanned
    entry("i", R"({"billable":false,"currencyCode":"EUR","billedMinutes":30,"effectiveRateCents":6000,"orgId":"o1","engagementId":"e1"})");
    // Newer than d and e, so read before them: the leak lists come out in URN order all the same.
    entry("j", "{" + base + R"(,"billedMinutes":30,"effectiveRateCents":0})", "'2025-03-02 09:00:00'");
    entry("k", "{" + base + R"(,"billedMinutes":30,"effectiveRateCents":-100,"orgId":"o1"})", "'2025-03-02 09:00:00'");
    // Empty texts count as absent: no engagement, and no client.
    entry("l", "{" + base + R"(,"billedMinutes":15,"effectiveRateCents":6000,"orgId":"o1","engagementId":""})");
    entry("m", "{" + base + R"(,"billedMinutes":30,"effectiveRateCents":6000,"orgId":"","engagementId":"e1"})");

    channel.answers.push_back(json{{"action", "accept"}, {"content", {{"allow", true}}}});
    state.client_elicitation = true;
    const auto summary = call_json("get_engagement_summary", {{"sensitive_data_confirmed", true}});
    EXPECT_EQ(summary["scanned"], 12);
    EXPECT_EQ(summary["rateMissing"], json::array({"rerud:rure/timeentry/d", "rerud:rure/timeentry/k"}));
    // Without a client an entry is unassigned whatever its rate.
    EXPECT_EQ(summary["unassigned"],
              json::array({"rerud:rure/timeentry/e", "rerud:rure/timeentry/j", "rerud:rure/timeentry/m"}));
    EXPECT_EQ(summary["ready"],
              json::parse(R"([
        {"client":"Acme","currency":"EUR","engagementId":"e1","entryCount":2,"projectName":"Website","readyCents":7889,"readyMinutes":52},
        {"client":"Acme","currency":"USD","engagementId":"e1","entryCount":1,"projectName":"Website","readyCents":5000,"readyMinutes":60},
        {"currency":"EUR","engagementId":"\u2014","entryCount":2,"readyCents":4500,"readyMinutes":45}])"));
    EXPECT_EQ(channel.requests.at(0)["params"]["message"],
              "An AI assistant asks to read your Rure rates and amounts (hourly rates, billed amounts) through the rerud "
              "MCP server (tool get_engagement_summary). Allow it for this request?");

    // Without the flag the amounts are left out.
    const auto reduced = call_json("get_engagement_summary");
    for (const auto& group : reduced["ready"]) {
        EXPECT_FALSE(group.contains("readyCents"));
        EXPECT_EQ(group["redacted"], gs::kRatesRedaction);
    }
}

TEST_F(BillingTools, OnlyTheNewest5000EntriesCount) {
    graph.sql("rure.projection.sqlite",
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
              "INSERT INTO nodes (urn, type, app, title, timestamp, propsJSON, searchText, updatedAt) "
              "SELECT 'rerud:rure/timeentry/n' || i, 'timeentry', 'rure', 'E', '2025-06-01 00:00:00', "
              "'{\"billable\":true,\"currencyCode\":\"EUR\",\"billedMinutes\":1,\"effectiveRateCents\":6000,\"orgId\":\"o1\"}', "
              "'E', '2025-06-01 00:00:00' FROM n;");
    entry("old", R"({"billable":true,"currencyCode":"EUR","billedMinutes":60,"effectiveRateCents":6000})",
          "'2024-01-01 00:00:00'");
    const auto summary = call_json("get_engagement_summary");
    EXPECT_EQ(summary["scanned"], 5000);
    EXPECT_EQ(summary["unassigned"], json::array());
    EXPECT_EQ(summary["ready"][0]["readyMinutes"], 5000);
}

TEST_F(BillingTools, TimeEntriesInNodeListsGetProjectAndClientAndLoseTheirRate) {
    entry("a", R"({"engagementId":"e1","effectiveRateCents":10000})", "'2025-03-02 09:00:00'");
    entry("b", R"({"engagementId":"e4","orgId":"o1"})", "'2025-03-01 09:00:00'");
    entry("c", R"({"orgId":"o1","engagementId":"unknown"})", "'2025-02-01 09:00:00'");
    const auto views = call_json("list_nodes", {{"node_type", "timeentry"}});
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0]["projectName"], "Website");
    EXPECT_EQ(views[0]["client"], "Acme");
    EXPECT_EQ(views[0]["props"], (json{{"engagementId", "e1"}}));
    EXPECT_EQ(views[0]["redacted"], gs::kRatesRedaction);
    EXPECT_FALSE(views[1].contains("projectName"));  // empty title
    EXPECT_EQ(views[1]["client"], "");               // the engagement's organisation wins over the entry's
    EXPECT_FALSE(views[1].contains("redacted"));
    EXPECT_EQ(views[2]["client"], "Acme");           // unknown engagement: the entry's own organisation

    graph.sharing("rure", R"({"shareContent": true})");
    const auto shown = call_json("list_nodes", {{"node_type", "timeentry"}, {"sensitive_data_confirmed", true}});
    EXPECT_EQ(shown[0]["props"]["effectiveRateCents"], 10000);
    EXPECT_FALSE(shown[0].contains("redacted"));
}

// The user is asked about Rure's rates only when the answer holds one to show: a project
// without a default rate, a summary without ready time and time entries without a rate need
// no question.
TEST_F(BillingTools, RatesAreAskedForOnlyWhenTheAnswerHoldsOne) {
    state.client_elicitation = true;
    graph.sql("core.sqlite", "UPDATE engagements SET defaultHourlyRate = NULL;");
    entry("a", R"({"engagementId":"e1","billedMinutes":45})");
    const std::vector<std::pair<std::string, json>> calls = {
        {"list_projects", {{"active_only", false}, {"sensitive_data_confirmed", true}}},
        {"get_engagement_summary", {{"sensitive_data_confirmed", true}}},
        {"list_nodes", {{"node_type", "timeentry"}, {"sensitive_data_confirmed", true}}},
    };
    for (const auto& [tool, arguments] : calls) {
        EXPECT_EQ(call_json(tool, arguments).dump().find("redacted"), std::string::npos) << tool;
    }
    EXPECT_TRUE(channel.requests.empty()) << json(channel.requests).dump();

    // With a rate in the answer each asks once, and shows it when the user allows it.
    graph.sql("core.sqlite", "UPDATE engagements SET defaultHourlyRate = 85 WHERE id = 'e1';");
    entry("b", R"({"billable":true,"currencyCode":"EUR","billedMinutes":30,"effectiveRateCents":6000,"orgId":"o1","engagementId":"e1"})",
          "'2025-03-02 09:00:00'");
    std::vector<json> answers;
    for (const auto& [tool, arguments] : calls) {
        channel.answers.push_back(json{{"action", "accept"}});
        answers.push_back(call_json(tool, arguments));
    }
    ASSERT_EQ(channel.requests.size(), calls.size());
    EXPECT_EQ(answers[0][3]["hourlyRate"], 85);
    EXPECT_EQ(answers[1]["ready"][0]["readyCents"], 3000);
    EXPECT_EQ(answers[2][0]["props"]["effectiveRateCents"], 6000);
}

// The rate a time entry carries is held back by every tool that shows the entry: a search hit,
// a node and its neighbours, the nodes of a walk and the node list, which a user's refusal
// leaves listed without the rate rather than refused.
TEST_F(BillingTools, TimeEntryRatesStayHiddenInSearchNodesAndWalks) {
    graph.projection(SuiteApp::riri);
    entry("a", R"({"engagementId":"e1","effectiveRateCents":10000,"billedMinutes":45})");
    graph.node("rerud:riri/meeting/m1", "Kickoff");
    graph.edge("rerud:rure/timeentry/a", "rerud:riri/meeting/m1", "about");
    const std::vector<std::pair<std::string, json>> calls = {
        {"search", {{"query", "entry"}}},
        {"get_node", {{"urn", "rerud:rure/timeentry/a"}}},
        {"get_node", {{"urn", "rerud:riri/meeting/m1"}}},
        {"traverse", {{"from", "rerud:riri/meeting/m1"}}},
        {"list_nodes", {{"node_type", "timeentry"}}},
    };
    // The view of entry a in each tool's answer.
    auto entry_view = [](const std::string& tool, const json& answer) {
        if (tool == "search" || tool == "list_nodes") return answer.at(0);
        if (tool == "traverse") return answer.at("nodes").at(0);
        if (answer.at("node").at("type") == "timeentry") return answer.at("node");
        return answer.at("neighbors").at(0).at("node");
    };
    for (const auto& [tool, arguments] : calls) {
        const auto view = entry_view(tool, call_json(tool, arguments));
        EXPECT_EQ(view.at("props"), (json{{"billedMinutes", 45}, {"engagementId", "e1"}})) << tool;
        EXPECT_EQ(view.value("redacted", ""), gs::kRatesRedaction) << tool;
    }

    // Confirmed by the caller but declined by the user: still hidden.
    state.client_elicitation = true;
    for (const auto& [tool, arguments] : calls) {
        channel.answers.push_back(json{{"action", "decline"}});
        json confirmed = arguments;
        confirmed["sensitive_data_confirmed"] = true;
        const auto view = entry_view(tool, call_json(tool, confirmed));
        EXPECT_FALSE(view.at("props").contains("effectiveRateCents")) << tool;
    }
    ASSERT_EQ(channel.requests.size(), calls.size());
    EXPECT_EQ(channel.requests[0]["params"]["message"],
              "An AI assistant asks to read your Rure rates and amounts (hourly rates, billed amounts) through the rerud "
              "MCP server (tool search). Allow it for this request?");

    // Confirmed and allowed by Rure's switch: shown.
    graph.sharing("rure", R"({"shareContent": true})");
    for (const auto& [tool, arguments] : calls) {
        json confirmed = arguments;
        confirmed["sensitive_data_confirmed"] = true;
        const auto view = entry_view(tool, call_json(tool, confirmed));
        EXPECT_EQ(view.at("props").value("effectiveRateCents", 0), 10000) << tool;
        EXPECT_FALSE(view.contains("redacted")) << tool;
    }
    EXPECT_EQ(channel.requests.size(), calls.size());

    // The switch alone, without the caller's confirmation, shows nothing.
    for (const auto& [tool, arguments] : calls) {
        EXPECT_EQ(entry_view(tool, call_json(tool, arguments)).value("redacted", ""), gs::kRatesRedaction) << tool;
    }
}

}  // namespace
}  // namespace rerud::mcp::testing
