// The node of a time entry: its properties (checked against Python's json module), title,
// subtitle and search text, and the engagement's default rate as fallback.
#include <functional>

#include <fmt/format.h>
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

// Every byte class at every place of texts shorter and longer than the eight bytes a plain
// text is read in: the literal as the JSON rules write it (short escapes for the quote, the
// backslash, tab, line feed and carriage return, \u for other control characters, U+FFFD for
// a byte that is not UTF-8, everything else as it is).
TEST_F(TimeEntryNodeTest, EachByteOfADescriptionIsWrittenAsJsonKeepsItWhereverItStands) {
    const auto literal = [](std::string_view text) {
        std::string out = "\"";
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (c == '\t') {
                out += "\\t";
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (byte < 0x20) {
                out += fmt::format("\\u{:04x}", byte);
            } else if (byte == 0xff) {
                out += "\xEF\xBF\xBD";
            } else {
                out += c;
            }
        }
        return out + "\"";
    };
    const std::string odd[] = {"\x01", "\x1f", " ", "\"", "\\", "\x7f", "\b", "\n", "\xc3\xa9", "\xff", "!", "~"};
    for (const std::string around : {"", "abc", "abcdefg", "abcdefghijklmnopq"}) {
        for (const std::string& one : odd) {
            for (std::size_t place = 0; place <= around.size(); ++place) {
                const std::string description = around.substr(0, place) + one + around.substr(place);
                SCOPED_TRACE(literal(description));
                TimeEntry e = entry();
                e.entry_description = description;
                const auto n = node(e, nullptr, nullptr);
                EXPECT_NE(n.propsJSON.find("\"description\":" + literal(description) + ",\"durationMinutes\""),
                          std::string::npos)
                    << n.propsJSON;
                EXPECT_EQ(n.title, description);
            }
        }
    }
}

// The whole texts of entries that differ in what they have: no project, invoiced, manual,
// rates and roundings of the project or the client, halves of a cent and of a millisecond,
// a millisecond rounded into the next day and year, a negative duration, no end, unicode.
TEST_F(TimeEntryNodeTest, TheTextsOfARangeOfEntriesAreByteForByteAsWritten) {
    struct Case {
        const char* name;
        std::function<void(TimeEntry&, Project&, Client&)> change;
        bool with_project;
        bool with_client;
        const char* props;
        const char* title;
        const char* subtitle;
        const char* search;
    };
    const Case cases[] = {
        {"invoiced manual entry without project or client, times on halves of a millisecond",
         [](TimeEntry& e, Project&, Client&) {
             e.kg_invoice_ref = "rerud:zuruz/invoice/i-9";
             e.is_manual = true;
             e.billable = false;
             e.start_time = e.start_time->plus(0, 999'500'000).value();
             e.end_time = e.end_time->plus(0, 1'499'999).value();
         },
         false, false,
         "{\"billable\":false,\"billedMinutes\":50,\"currencyCode\":\"EUR\",\"description\":\"Design review\","
         "\"durationMinutes\":50,\"durationSeconds\":2999,\"effectiveRateCents\":0,"
         "\"endTime\":\"2024-03-04T09:50:00.001Z\",\"invoiceRef\":\"rerud:zuruz/invoice/i-9\",\"isManual\":true,"
         "\"roundingIncrementMinutes\":1,\"roundingMode\":\"nearest\",\"startTime\":\"2024-03-04T09:00:01.000Z\"}",
         "Design review", "50 min", "Design review"},
        {"the client's rate on its half cent, its currency and its rounding down",
         [](TimeEntry&, Project& p, Client& c) {
             p.hourly_rate = 0.0;
             p.rounding_increment_minutes = 0;
             c.hourly_rate = 80.125;
             c.currency_code = "CHF";
             c.rounding_increment_minutes = 6;
             c.rounding_mode = core::RoundingMode::down;
         },
         true, true,
         "{\"billable\":true,\"billedMinutes\":48,\"currencyCode\":\"CHF\",\"description\":\"Design review\","
         "\"durationMinutes\":50,\"durationSeconds\":3000,\"effectiveRateCents\":8013,"
         "\"endTime\":\"2024-03-04T09:50:00.000Z\",\"engagementId\":\"p1\",\"isManual\":false,\"orgId\":\"c1\","
         "\"roundingIncrementMinutes\":6,\"roundingMode\":\"down\",\"startTime\":\"2024-03-04T09:00:00.000Z\"}",
         "Design review", "50 min · Website", "Design review Website Acme"},
        {"the project's rounding to the nearest ten and a rate below a cent, unicode names",
         [](TimeEntry& e, Project& p, Client& c) {
             e.entry_description.reset();
             p.hourly_rate = 0.004;
             p.rounding_increment_minutes = 10;
             p.rounding_mode = core::RoundingMode::nearest;
             p.name = "Grüße – 日本";
             c.name = "Ärzte & Co";
             c.kg_org_id.reset();
         },
         true, true,
         "{\"billable\":true,\"billedMinutes\":50,\"currencyCode\":\"EUR\",\"description\":\"\","
         "\"durationMinutes\":50,\"durationSeconds\":3000,\"effectiveRateCents\":0,"
         "\"endTime\":\"2024-03-04T09:50:00.000Z\",\"engagementId\":\"p1\",\"isManual\":false,"
         "\"roundingIncrementMinutes\":10,\"roundingMode\":\"nearest\",\"startTime\":\"2024-03-04T09:00:00.000Z\"}",
         "Grüße – 日本", "50 min · Grüße – 日本", "Grüße – 日本 Ärzte & Co"},
        {"an early year, no end, a negative duration, a project without name or engagement",
         [](TimeEntry& e, Project& p, Client&) {
             e.start_time = at(1700, 2, 28, 23, 59, 59).plus(0, 999'400'000).value();
             e.end_time.reset();
             e.duration = -5;
             e.entry_description = "";
             p.name.reset();
             p.kg_engagement_id.reset();
         },
         true, false,
         "{\"billable\":true,\"billedMinutes\":0,\"currencyCode\":\"EUR\",\"description\":\"\","
         "\"durationMinutes\":-5,\"effectiveRateCents\":9550,\"isManual\":false,"
         "\"roundingIncrementMinutes\":15,\"roundingMode\":\"up\",\"startTime\":\"1700-02-28T23:59:59.999Z\"}",
         "Zeiteintrag", "-5 min · ", "Zeiteintrag"},
        {"the last millisecond of a year rounded up into the next, a long rate",
         [](TimeEntry& e, Project& p, Client&) {
             e.start_time = at(2261, 12, 31, 23, 59, 59).plus(0, 999'600'000).value();
             e.end_time = at(2262, 1, 1, 0, 50);
             p.hourly_rate = 123456789.015;
         },
         true, false,
         "{\"billable\":true,\"billedMinutes\":60,\"currencyCode\":\"EUR\",\"description\":\"Design review\","
         "\"durationMinutes\":50,\"durationSeconds\":3000,\"effectiveRateCents\":12345678902,"
         "\"endTime\":\"2262-01-01T00:50:00.000Z\",\"engagementId\":\"p1\",\"isManual\":false,"
         "\"roundingIncrementMinutes\":15,\"roundingMode\":\"up\",\"startTime\":\"2262-01-01T00:00:00.000Z\"}",
         "Design review", "50 min · Website", "Design review Website"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TimeEntry e = entry();
        Project p = project();
        Client c = client();
        k.change(e, p, c);
        const auto n = node(e, k.with_project ? &p : nullptr, k.with_client ? &c : nullptr);
        EXPECT_EQ(n.propsJSON, k.props);
        EXPECT_EQ(n.title, k.title);
        EXPECT_EQ(n.subtitle, k.subtitle);
        EXPECT_EQ(n.searchText, k.search);
        // The texts a comparing pass writes are the node's.
        sync::time_entries::NodeTexts texts;
        texts.props = "left from the entry before";
        ASSERT_TRUE(sync::time_entries::write_node_texts(*sync, e, k.with_project ? &p : nullptr,
                                                         k.with_client ? &c : nullptr, at(2024, 3, 5), {}, texts));
        EXPECT_EQ(texts.props, n.propsJSON);
        EXPECT_EQ(texts.title, n.title);
        EXPECT_EQ(texts.subtitle, n.subtitle);
        EXPECT_EQ(texts.search, n.searchText);
    }
}

// A date can be typed with any year; its times are rounded like those of today's, also where
// nanoseconds since 1970 no longer fit in 64 bits (before 1677-09-21, after 2262-04-11).
TEST_F(TimeEntryNodeTest, TimesOfEveryYearAreWrittenRoundedToTheirMillisecond) {
    struct Case {
        UtcDateTime time;
        const char* text;
    };
    const auto t = [](int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, std::uint32_t nanos) {
        return at(y, mo, d, h, mi, s).plus(0, nanos).value();
    };
    const Case cases[] = {
        {t(1, 1, 1, 0, 0, 0, 500'000), "0001-01-01T00:00:00.001Z"},
        {t(1, 1, 1, 0, 0, 0, 499'999), "0001-01-01T00:00:00.000Z"},
        {t(202, 6, 15, 9, 30, 0, 0), "0202-06-15T09:30:00.000Z"},
        {t(202, 12, 31, 23, 59, 59, 999'500'000), "0203-01-01T00:00:00.000Z"},
        {t(1600, 2, 29, 12, 0, 0, 1'499'999), "1600-02-29T12:00:00.001Z"},
        // The first and the last millisecond that 64-bit nanoseconds reach.
        {t(1677, 9, 21, 0, 12, 43, 145'400'000), "1677-09-21T00:12:43.145Z"},
        {t(1677, 9, 21, 0, 12, 43, 145'500'000), "1677-09-21T00:12:43.146Z"},
        {t(2262, 4, 11, 23, 47, 16, 853'800'000), "2262-04-11T23:47:16.854Z"},
        {t(2262, 4, 11, 23, 47, 16, 854'775'808), "2262-04-11T23:47:16.855Z"},
        {t(2300, 1, 1, 0, 0, 0, 999'999'999), "2300-01-01T00:00:01.000Z"},
        {t(9999, 12, 31, 23, 59, 59, 999'500'000), "+10000-01-01T00:00:00.000Z"},
        {t(-1, 3, 1, 8, 0, 0, 250'000'000), "-0001-03-01T08:00:00.250Z"},
        // The last instant a time can hold has no millisecond after it: it keeps its own.
        {UtcDateTime::max(), "+262143-12-31T23:59:59.999Z"},
        {UtcDateTime::min(), "-262143-01-01T00:00:00.000Z"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TimeEntry e = entry();
        e.start_time = k.time;
        e.end_time = k.time;
        const std::string props = node(e, nullptr, nullptr).propsJSON;
        EXPECT_NE(props.find(fmt::format("\"endTime\":\"{}\",", k.text)), std::string::npos) << props;
        EXPECT_NE(props.find(fmt::format("\"startTime\":\"{}\"}}", k.text)), std::string::npos) << props;
    }
}

}  // namespace
}  // namespace rure::rerud::testing
