// The node of a time entry: its properties (checked against Python's json module), title,
// subtitle and search text, and the engagement's default rate as fallback.
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rure/rerud/sync/time_entries.hpp>

#include "sync_test_support.hpp"

namespace rure::rerud::testing {
namespace {

namespace graph = ::rerud::graph;
using sync::time_entries::time_entry_node;

class TimeEntryNodeTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<sync::SuiteSync> sync = sync::SuiteSync::create(
        dir.path(), nullptr, std::make_shared<sync::CalcFigures>([] {
            return sync::BillingDefaults{"EUR", core::calc::RoundingRule{1, core::RoundingMode::nearest}};
        }));

    // The example entry: 50 minutes on 4 March 2024 from 09:00 UTC, billable, described Design
    // review, on a project with 15-minute rounding up and rate 95.5 linked to engagement p1, of a
    // client in EUR linked to organisation c1.
    TimeEntry entry() const {
        TimeEntry e;
        e.id = "e1";
        e.client_id = "c";
        e.project_id = "p";
        e.entry_description = "Design review";
        e.start_time = at(2024, 3, 4, 9, 0);
        e.end_time = at(2024, 3, 4, 9, 50);
        e.duration = 50;
        e.billable = true;
        return e;
    }
    Project project() const {
        Project p;
        p.id = "p";
        p.client_id = "c";
        p.name = "Website";
        p.hourly_rate = 95.5;
        p.kg_engagement_id = "p1";
        p.rounding_increment_minutes = 15;
        p.rounding_mode = core::RoundingMode::up;
        return p;
    }
    Client client() const {
        Client c;
        c.id = "c";
        c.name = "Acme";
        c.currency_code = "EUR";
        c.kg_org_id = "c1";
        return c;
    }
    graph::GraphNode node(const TimeEntry& e, const Project* p, const Client* c, graph::GraphReader* reader = nullptr) {
        auto n = time_entry_node(*sync, e, p, c, at(2024, 3, 5), reader);
        EXPECT_TRUE(n);
        return n ? *n : graph::GraphNode{};
    }
};

TEST_F(TimeEntryNodeTest, TheExampleEntryGivesItsPropertiesByteForByteAndItsSubtitle) {
    const Project p = project();
    const Client c = client();
    const auto n = node(entry(), &p, &c);
    EXPECT_EQ(n.propsJSON,
              "{\"billable\":true,\"billedMinutes\":60,\"currencyCode\":\"EUR\",\"description\":\"Design review\","
              "\"durationMinutes\":50,\"durationSeconds\":3000,\"effectiveRateCents\":9550,"
              "\"endTime\":\"2024-03-04T09:50:00.000Z\",\"engagementId\":\"p1\",\"isManual\":false,\"orgId\":\"c1\","
              "\"roundingIncrementMinutes\":15,\"roundingMode\":\"up\",\"startTime\":\"2024-03-04T09:00:00.000Z\"}");
    EXPECT_EQ(n.propsJSON,
              python_json("{'description': 'Design review', 'startTime': '2024-03-04T09:00:00.000Z', "
                          "'durationMinutes': 50, 'billedMinutes': 60, 'effectiveRateCents': 9550, "
                          "'currencyCode': 'EUR', 'billable': True, 'isManual': False, "
                          "'roundingIncrementMinutes': 15, 'roundingMode': 'up', 'endTime': '2024-03-04T09:50:00.000Z', "
                          "'durationSeconds': 3000, 'engagementId': 'p1', 'orgId': 'c1'}"));
    EXPECT_EQ(n.subtitle, "50 min · Website");
    EXPECT_EQ(n.title, "Design review");
    EXPECT_EQ(n.searchText, "Design review Website Acme");
    EXPECT_EQ(n.urn.to_string(), "rerud:rure/timeentry/e1");
    EXPECT_EQ(n.timestamp, at(2024, 3, 4, 9, 0).to_sys());
}

TEST_F(TimeEntryNodeTest, TextValuesAreJsonStringLiteralsAsPythonWritesThem) {
    TimeEntry e = entry();
    e.entry_description = std::string("Say \"hi\"\n\ttab\\ \x01 / Grüße");
    e.kg_invoice_ref = "rerud:zuruz/invoice/i-1";
    const auto n = node(e, nullptr, nullptr);
    EXPECT_EQ(n.propsJSON,
              python_json("{'description': 'Say \"hi\"\\n\\ttab\\\\ \\x01 / Grüße', 'startTime': "
                          "'2024-03-04T09:00:00.000Z', 'durationMinutes': 50, 'billedMinutes': 50, "
                          "'effectiveRateCents': 0, 'currencyCode': 'EUR', 'billable': True, 'isManual': False, "
                          "'roundingIncrementMinutes': 1, 'roundingMode': 'nearest', "
                          "'endTime': '2024-03-04T09:50:00.000Z', 'durationSeconds': 3000, "
                          "'invoiceRef': 'rerud:zuruz/invoice/i-1'}"));
    EXPECT_NE(n.propsJSON.find("\\u0001"), std::string::npos);
}

// Only tab, line feed and carriage return have short escapes; backspace and form feed are
// written as \u escapes like the other control characters (Python would write \b and \f).
TEST_F(TimeEntryNodeTest, ControlCharactersOtherThanTabAndLineBreaksAreUnicodeEscapes) {
    struct Case {
        std::string description;
        std::string literal;
    };
    // Long texts too, plain and escaped, beyond the room of a few members.
    std::string backspaces(900, '\b');
    std::string escaped_backspaces;
    for (std::size_t i = 0; i < backspaces.size(); ++i) escaped_backspaces += "\\u0008";
    const std::string plain(3000, 'x');
    const Case cases[] = {
        {backspaces + "end", "\"" + escaped_backspaces + "end\""},
        {plain, "\"" + plain + "\""},
        {"a\bb", "\"a\\u0008b\""},
        {"page\fbreak", "\"page\\u000cbreak\""},
        {"\\b and \\f stay\b", "\"\\\\b and \\\\f stay\\u0008\""},
        {"\t\n\r\x1f\x7f", "\"\\t\\n\\r\\u001f\x7f\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        TimeEntry e = entry();
        e.entry_description = c.description;
        const auto n = node(e, nullptr, nullptr);
        EXPECT_NE(n.propsJSON.find("\"description\":" + c.literal + ",\"durationMinutes\""), std::string::npos)
            << n.propsJSON;
    }
}

TEST_F(TimeEntryNodeTest, TitleSubtitleAndSearchTextFollowWhatTheEntryHas) {
    struct Case {
        const char* name;
        std::optional<std::string> description;
        bool with_project;
        bool with_client;
        const char* title;
        const char* subtitle;
        const char* search;
    };
    const Case cases[] = {
        {"bare", std::nullopt, false, false, "Zeiteintrag", "30 min", "Zeiteintrag"},
        {"client only", std::nullopt, false, true, "Zeiteintrag", "30 min", "Acme"},
        {"empty description on a project", std::string(), true, false, "Website", "30 min · Website", "Website"},
        {"everything", std::string("Call"), true, true, "Call", "30 min · Website", "Call Website Acme"},
    };
    const Project p = project();
    const Client c = client();
    for (const Case& k : cases) {
        TimeEntry e = entry();
        e.duration = 30;
        e.entry_description = k.description;
        const auto n = node(e, k.with_project ? &p : nullptr, k.with_client ? &c : nullptr);
        EXPECT_EQ(n.title, k.title) << k.name;
        EXPECT_EQ(n.subtitle, k.subtitle) << k.name;
        EXPECT_EQ(n.searchText, k.search) << k.name;
    }
}

TEST_F(TimeEntryNodeTest, EntriesWithoutIdOrStartHaveNoNodeAndAnEndBeforeTheStartLastsNoSecond) {
    TimeEntry no_start = entry();
    no_start.start_time.reset();
    EXPECT_FALSE(time_entry_node(*sync, no_start, nullptr, nullptr, at(2024, 3, 5), nullptr));
    TimeEntry no_id = entry();
    no_id.id.clear();
    EXPECT_FALSE(time_entry_node(*sync, no_id, nullptr, nullptr, at(2024, 3, 5), nullptr));

    TimeEntry backwards = entry();
    backwards.end_time = at(2024, 3, 4, 8, 0);
    EXPECT_NE(node(backwards, nullptr, nullptr).propsJSON.find("\"durationSeconds\":0,"), std::string::npos);
}

TEST_F(TimeEntryNodeTest, WithoutRatesTheEngagementsDefaultRateAndCurrencyApply) {
    const fs::path container = dir.path() / "rerud";
    auto core = graph::CoreStore::open(container);
    ASSERT_TRUE(core);
    graph::Engagement with_rate;
    with_rate.id = "p1";
    with_rate.title = "Website";
    with_rate.defaultHourlyRate = 80.0;
    with_rate.currencyCode = "CHF";
    ASSERT_TRUE(core->upsert_engagement(with_rate));
    graph::Engagement without_rate = with_rate;
    without_rate.id = "p2";
    without_rate.defaultHourlyRate = 0.0;
    ASSERT_TRUE(core->upsert_engagement(without_rate));
    graph::GraphReader reader = graph::GraphReader::open(container);

    Project p = project();
    p.hourly_rate = 0.0;
    Client c = client();
    c.currency_code.reset();
    const auto rated = node(entry(), &p, &c, &reader);
    EXPECT_NE(rated.propsJSON.find("\"currencyCode\":\"CHF\""), std::string::npos) << rated.propsJSON;
    EXPECT_NE(rated.propsJSON.find("\"effectiveRateCents\":8000"), std::string::npos) << rated.propsJSON;

    p.kg_engagement_id = "p2";
    const auto unrated = node(entry(), &p, &c, &reader);
    EXPECT_NE(unrated.propsJSON.find("\"currencyCode\":\"EUR\""), std::string::npos) << unrated.propsJSON;
    EXPECT_NE(unrated.propsJSON.find("\"effectiveRateCents\":0"), std::string::npos) << unrated.propsJSON;
}

}  // namespace
}  // namespace rure::rerud::testing
