// Payloads byte for byte: the writer's layouts, escapes and numbers, each entity's keys, the
// context calls, the test payload and the timestamp read-back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <rerud/base/log.hpp>
#include <rure/webhooks/payload.hpp>

#include "webhooks_fixture.hpp"

namespace rure::webhooks {
namespace {

using payload::Json;
using payload::Layout;
using testing::at;

std::string written(const Json& value, Layout layout = Layout::pretty, std::size_t depth = 0) {
    std::string out;
    auto ok = payload::write_json(value, layout, depth, out);
    EXPECT_TRUE(ok);
    return out;
}

TEST(JsonWriter, Numbers) {
    struct Case {
        Json value;
        const char* text;
    };
    const Case cases[] = {
        {85.0, "85"},
        {-0.0, "0"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {100.0 / 60.0, "1.6666666666666667"},
        {1e-7, "0.0000001"},
        {1e20, "100000000000000000000"},
        {1e15, "1000000000000000"},
        {999999999999999.0, "999999999999999"},
        {-2.5, "-2.5"},
        {123456789012.5, "123456789012.5"},
        {std::int64_t{-42}, "-42"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {true, "true"},
        {nullptr, "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.value), c.text);
        EXPECT_EQ(written(c.value, Layout::compact), c.text);
    }
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        std::string out;
        EXPECT_FALSE(payload::write_json(Json::Array{Json(bad)}, Layout::compact, 0, out));
    }
}

TEST(JsonWriter, StringsEscapeSolidusAndControlCharacters) {
    EXPECT_EQ(written(Json("a/b")), "\"a\\/b\"");
    EXPECT_EQ(written(Json(std::string("\b\t\n\f\r\"\\"))), "\"\\b\\t\\n\\f\\r\\\"\\\\\"");
    EXPECT_EQ(written(Json(std::string("\x01\x1f\x7f"))), "\"\\u0001\\u001f\x7f\"");
    EXPECT_EQ(written(Json("Bücher ✓")), "\"Bücher ✓\"");
    EXPECT_EQ(written(Json(std::string("a\0b", 3))), "\"a\\u0000b\"");
}

// Names reach a payload from the shared store as other apps wrote them; what goes out must be
// JSON a strict receiver reads, so each malformed byte is sent as U+FFFD and valid text as is.
TEST(JsonWriter, StringsSendEachMalformedByteAsAReplacementCharacter) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Acme \xC3( GmbH", "\"Acme \uFFFD( GmbH\""},                    // a lead byte without its continuation
        {"caf\xC3", "\"caf\uFFFD\""},                                   // cut off at the end
        {"\x80\xBFx", "\"\uFFFD\uFFFDx\""},                             // stray continuations
        {"\xC0\xAF/", "\"\uFFFD\uFFFD\\/\""},                           // an overlong solidus stays no solidus
        {"\xED\xA0\x80", "\"\uFFFD\uFFFD\uFFFD\""},                      // an encoded surrogate
        {"\xF4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},             // above U+10FFFF
        {"\xFF\xFE", "\"\uFFFD\uFFFD\""},
        {"\uFFFD \U0001F600 \u00E4", "\"\uFFFD \U0001F600 \u00E4\""},  // valid text, U+FFFD included, as is
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(Json(c.in), Layout::compact), c.out) << c.in;
        EXPECT_TRUE(nlohmann::json::accept(written(Json(c.in)))) << c.in;
    }
    EXPECT_EQ(written(Json::Object{{"n\xE2\x82", "x"}}, Layout::compact), "{\"n\uFFFD\uFFFD\":\"x\"}");
}

TEST(JsonWriter, LayoutsSortKeysByTheirBytes) {
    const Json value = Json::Object{{"b", Json::Array{1, "x"}}, {"a", Json::Object{}}, {"B", Json::Array{}},
                                    {"ab", 2}};
    EXPECT_EQ(written(value, Layout::compact), "{\"B\":[],\"a\":{},\"ab\":2,\"b\":[1,\"x\"]}");
    EXPECT_EQ(written(value), "{\n  \"B\" : [\n\n  ],\n  \"a\" : {\n\n  },\n  \"ab\" : 2,\n  \"b\" : [\n    1,\n"
                              "    \"x\"\n  ]\n}");
    EXPECT_EQ(written(Json::Object{}), "{\n\n}");
    EXPECT_EQ(written(Json::Object{{"k", 1}}, Layout::pretty, 2), "{\n      \"k\" : 1\n    }");
}

// Answers from fixed records and remembers the order of the calls.
class FixedContext final : public PayloadContext {
public:
    std::optional<Client> client(std::string_view id) override {
        calls.push_back("client " + std::string(id));
        if (id != "c1") return std::nullopt;
        Client c;
        c.id = "c1";
        c.name = "Acme/Co";
        c.hourly_rate = 80.0;
        return c;
    }
    std::optional<Project> project(std::string_view id) override {
        calls.push_back("project " + std::string(id));
        if (id != "p1") return std::nullopt;
        Project p;
        p.id = "p1";
        p.client_id = "c1";
        p.name = "Site";
        p.project_description = "Design/Review";
        p.hourly_rate = 80.25;
        return p;
    }
    std::int64_t project_total_minutes(std::string_view id) override {
        calls.push_back("total " + std::string(id));
        return total;
    }
    EntryAmounts entry_amounts(const TimeEntry&, UtcDateTime) override {
        calls.push_back("amounts");
        return amounts;
    }
    MonthTotals month_totals(UtcDateTime) override {
        calls.push_back("month");
        return month;
    }
    std::vector<std::string> calls;
    std::int64_t total = 100;
    EntryAmounts amounts{"EUR", 80.0, 120.0, 90, 120.0};
    MonthTotals month{1.5, 120.0};
};

// Each (JSON pointer, value) of a payload, and its data object's keys in order.
struct Fields {
    std::vector<std::string> keys;
    std::vector<std::pair<std::string, nlohmann::json>> values;
};

void expect_fields(const std::string& text, const Fields& want) {
    const auto j = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(j.is_object()) << text;
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.at("data").items()) keys.push_back(key);
    EXPECT_EQ(keys, want.keys) << text;
    for (const auto& [pointer, value] : want.values) {
        const nlohmann::json::json_pointer where(pointer);
        ASSERT_TRUE(j.contains(where)) << pointer;
        EXPECT_EQ(j.at(where), value) << pointer;
    }
}

TimeEntry running_entry() {
    TimeEntry e;
    e.id = "e1";
    e.client_id = "c1";
    e.project_id = "p1";
    e.entry_description = "Design/Review";
    e.start_time = at(2025, 3, 7, 14, 5, 9, 750);
    e.duration = 90;
    e.is_running = true;
    e.created_at = at(2025, 3, 7, 14, 5, 9);
    return e;
}

TEST(Payload, TimeEntryWordForWord) {
    FixedContext context;
    const auto text = payload::build(WebhookEvent::time_entry_started, running_entry(), context,
                                     at(2025, 3, 7, 15, 35, 9, 999));
    EXPECT_EQ(text,
              "{\n"
              "  \"data\" : {\n"
              "    \"billable\" : true,\n"
              "    \"billedEarnings\" : 120,\n"
              "    \"billedMinutes\" : 90,\n"
              "    \"client\" : {\n"
              "      \"hourlyRate\" : 80,\n"
              "      \"id\" : \"c1\",\n"
              "      \"name\" : \"Acme\\/Co\"\n"
              "    },\n"
              "    \"createdAt\" : \"2025-03-07T14:05:09Z\",\n"
              "    \"currency\" : \"EUR\",\n"
              "    \"description\" : \"Design\\/Review\",\n"
              "    \"duration\" : 90,\n"
              "    \"durationInHours\" : 1.5,\n"
              "    \"earnings\" : 120,\n"
              "    \"endTime\" : \"\",\n"
              "    \"hourlyRate\" : 80,\n"
              "    \"id\" : \"e1\",\n"
              "    \"isManual\" : false,\n"
              "    \"isRunning\" : true,\n"
              "    \"notes\" : \"\",\n"
              "    \"project\" : {\n"
              "      \"description\" : \"Design\\/Review\",\n"
              "      \"hourlyRate\" : 80.25,\n"
              "      \"id\" : \"p1\",\n"
              "      \"name\" : \"Site\",\n"
              "      \"totalTime\" : 100,\n"
              "      \"totalTimeInHours\" : 1.6666666666666667\n"
              "    },\n"
              "    \"startTime\" : \"2025-03-07T14:05:09Z\",\n"
              "    \"totalHoursThisMonth\" : 1.5,\n"
              "    \"totallyEarnedThisMonth\" : 120,\n"
              "    \"updatedAt\" : \"\"\n"
              "  },\n"
              "  \"event\" : \"time_entry_started\",\n"
              "  \"timestamp\" : \"2025-03-07T15:35:09Z\"\n"
              "}");
    EXPECT_EQ(context.calls, (std::vector<std::string>{"client c1", "project p1", "total p1", "amounts", "month"}));
}

TEST(Payload, AnEntryWithoutClientAndProjectGetsEmptyObjectsWithoutLookups) {
    FixedContext context;
    TimeEntry e = running_entry();
    e.client_id.reset();
    e.project_id.reset();
    e.duration = 100;
    const auto text = payload::build(WebhookEvent::time_entry_created, e, context, at(2025, 3, 7));
    EXPECT_NE(text.find("    \"client\" : {\n      \"hourlyRate\" : 0,\n      \"id\" : \"\",\n      \"name\" : \"\"\n"),
              std::string::npos);
    EXPECT_NE(text.find("\"project\" : {\n      \"description\" : \"\",\n      \"hourlyRate\" : 0,\n      \"id\" : \"\",\n"
                        "      \"name\" : \"\",\n      \"totalTime\" : 0,\n      \"totalTimeInHours\" : 0\n    }"),
              std::string::npos);
    EXPECT_NE(text.find("\"durationInHours\" : 1.6666666666666667"), std::string::npos);
    EXPECT_EQ(context.calls, (std::vector<std::string>{"amounts", "month"}));
    // A client id that names nothing still gives the empty client; the total keeps 32 bits.
    context.calls.clear();
    context.total = (std::int64_t{1} << 32) + 120;
    e.client_id = "gone";
    e.project_id = "p1";
    const auto other = payload::build(WebhookEvent::time_entry_created, e, context, at(2025, 3, 7));
    EXPECT_NE(other.find("\"totalTime\" : 120,\n      \"totalTimeInHours\" : 2\n"), std::string::npos);
    EXPECT_EQ(context.calls[0], "client gone");
}

// Every figure, flag and time differs from its neighbours here, so that each field is seen to
// come from its own source: the entry's own rate is not its client's, its earnings are not the
// billed ones, and the month's figures are not the entry's.
TEST(Payload, AStoppedManualEntryThatIsNotBilledCarriesItsOwnFields) {
    FixedContext context;
    context.amounts = EntryAmounts{"USD", 95.0, 118.75, 0, 0.0};
    context.month = MonthTotals{12.25, 980.5};
    TimeEntry e;
    e.id = "e2";
    e.client_id = "c1";
    e.project_id = "p1";
    e.entry_description = "Review";
    e.notes = "Called the client";
    e.start_time = at(2025, 3, 7, 9);
    e.end_time = at(2025, 3, 7, 10, 15);
    e.duration = 75;
    e.is_running = false;
    e.is_manual = true;
    e.billable = false;
    e.created_at = at(2025, 3, 7, 10, 15, 1);
    e.updated_at = at(2025, 3, 7, 10, 16, 2);
    const auto text = payload::build(WebhookEvent::time_entry_stopped, e, context, at(2025, 3, 7, 11));
    expect_fields(text, {{"billable", "billedEarnings", "billedMinutes", "client", "createdAt", "currency",
                          "description", "duration", "durationInHours", "earnings", "endTime", "hourlyRate", "id",
                          "isManual", "isRunning", "notes", "project", "startTime", "totalHoursThisMonth",
                          "totallyEarnedThisMonth", "updatedAt"},
                         {{"/event", "time_entry_stopped"},
                          {"/timestamp", "2025-03-07T11:00:00Z"},
                          {"/data/billable", false},
                          {"/data/billedEarnings", 0},
                          {"/data/billedMinutes", 0},
                          {"/data/client/hourlyRate", 80},
                          {"/data/createdAt", "2025-03-07T10:15:01Z"},
                          {"/data/currency", "USD"},
                          {"/data/description", "Review"},
                          {"/data/duration", 75},
                          {"/data/durationInHours", 1.25},
                          {"/data/earnings", 118.75},
                          {"/data/endTime", "2025-03-07T10:15:00Z"},
                          {"/data/hourlyRate", 95},
                          {"/data/id", "e2"},
                          {"/data/isManual", true},
                          {"/data/isRunning", false},
                          {"/data/notes", "Called the client"},
                          {"/data/project/hourlyRate", 80.25},
                          {"/data/startTime", "2025-03-07T09:00:00Z"},
                          {"/data/totalHoursThisMonth", 12.25},
                          {"/data/totallyEarnedThisMonth", 980.5},
                          {"/data/updatedAt", "2025-03-07T10:16:02Z"}}});
}

// A project and its update, each field from its own source: new values from the project as it
// is now, old values from the change, the times and the flag from the record.
TEST(Payload, AProjectAndItsUpdateFieldByField) {
    FixedContext context;
    Project project;
    project.id = "p2";
    project.client_id = "c1";
    project.name = "Shop";
    project.project_description = "Checkout";
    project.hourly_rate = 110.0;
    project.is_active = false;
    project.created_at = at(2025, 1, 2, 3, 4, 5);
    project.updated_at = at(2025, 2, 3, 4, 5, 6);
    const auto t = at(2025, 3, 7);
    const std::pair<std::string, nlohmann::json> common[] = {
        {"/data/client", {{"hourlyRate", 80}, {"id", "c1"}, {"name", "Acme/Co"}}},
        {"/data/createdAt", "2025-01-02T03:04:05Z"},
        {"/data/id", "p2"},
        {"/data/isActive", false},
        {"/data/updatedAt", "2025-02-03T04:05:06Z"},
    };
    Fields created{{"client", "createdAt", "description", "hourlyRate", "id", "isActive", "name", "updatedAt"},
                   {{"/event", "project_created"},
                    {"/data/description", "Checkout"},
                    {"/data/hourlyRate", 110},
                    {"/data/name", "Shop"}}};
    created.values.insert(created.values.end(), std::begin(common), std::end(common));
    expect_fields(payload::build(WebhookEvent::project_created, project, context, t), created);

    Fields updated{{"client", "createdAt", "id", "isActive", "newValues", "oldValues", "updatedAt"},
                   {{"/event", "project_updated"},
                    {"/data/newValues", {{"description", "Checkout"}, {"hourlyRate", 110}, {"name", "Shop"}}},
                    {"/data/oldValues", {{"description", "Cart"}, {"hourlyRate", 95}, {"name", "Store"}}}}};
    updated.values.insert(updated.values.end(), std::begin(common), std::end(common));
    expect_fields(payload::build(WebhookEvent::project_updated, ProjectUpdate{project, "Store", "Cart", 95.0}, context, t),
                  updated);
}

// A client's update takes its id, times and flag from the record as it is now.
TEST(Payload, AClientUpdateFieldByField) {
    FixedContext context;
    Client client;
    client.id = "c2";
    client.name = "Globex";
    client.color = "#123456";
    client.hourly_rate = 60.0;
    client.is_active = false;
    client.created_at = at(2025, 1, 2, 3, 4, 5);
    client.updated_at = at(2025, 2, 3, 4, 5, 6);
    expect_fields(payload::build(WebhookEvent::client_updated, ClientUpdate{client, "Initech", 55.0, "#654321"},
                                 context, at(2025, 3, 7)),
                  {{"createdAt", "id", "isActive", "newValues", "oldValues", "updatedAt"},
                   {{"/event", "client_updated"},
                    {"/data/createdAt", "2025-01-02T03:04:05Z"},
                    {"/data/id", "c2"},
                    {"/data/isActive", false},
                    {"/data/newValues", {{"color", "#123456"}, {"hourlyRate", 60}, {"name", "Globex"}}},
                    {"/data/oldValues", {{"color", "#654321"}, {"hourlyRate", 55}, {"name", "Initech"}}},
                    {"/data/updatedAt", "2025-02-03T04:05:06Z"}}});
    EXPECT_TRUE(context.calls.empty());
}

TEST(Payload, CatalogRecordsAndTheirUpdates) {
    FixedContext context;
    Client client;
    client.id = "c1";
    client.name = "Acme";
    client.color = "#ff0000";
    client.hourly_rate = 80.5;
    client.is_active = false;
    client.updated_at = at(2025, 1, 2, 3, 4, 5);
    const auto t = at(2025, 3, 7);
    EXPECT_EQ(payload::build(WebhookEvent::client_created, client, context, t),
              "{\n  \"data\" : {\n    \"color\" : \"#ff0000\",\n    \"createdAt\" : \"\",\n    \"hourlyRate\" : 80.5,\n"
              "    \"id\" : \"c1\",\n    \"isActive\" : false,\n    \"name\" : \"Acme\",\n"
              "    \"updatedAt\" : \"2025-01-02T03:04:05Z\"\n  },\n  \"event\" : \"client_created\",\n"
              "  \"timestamp\" : \"2025-03-07T00:00:00Z\"\n}");
    EXPECT_TRUE(context.calls.empty());

    const auto update = payload::build(WebhookEvent::client_updated, ClientUpdate{client, "Old", 70.0, "#00ff00"},
                                       context, t);
    EXPECT_NE(update.find("    \"newValues\" : {\n      \"color\" : \"#ff0000\",\n      \"hourlyRate\" : 80.5,\n"
                          "      \"name\" : \"Acme\"\n    },\n    \"oldValues\" : {\n      \"color\" : \"#00ff00\",\n"
                          "      \"hourlyRate\" : 70,\n      \"name\" : \"Old\"\n    },\n"),
              std::string::npos);
    EXPECT_EQ(update.find("\"name\" : \"Acme\",\n    \"updatedAt\""), std::string::npos);  // no top-level name

    Project project;
    project.id = "p1";
    project.client_id = "c1";
    project.name = "Site";
    project.hourly_rate = 90.0;
    const auto created = payload::build(WebhookEvent::project_created, project, context, t);
    EXPECT_NE(created.find("    \"client\" : {\n      \"hourlyRate\" : 80,\n      \"id\" : \"c1\",\n"), std::string::npos);
    EXPECT_NE(created.find("    \"description\" : \"\",\n    \"hourlyRate\" : 90,\n    \"id\" : \"p1\",\n"
                           "    \"isActive\" : true,\n    \"name\" : \"Site\",\n"),
              std::string::npos);
    const auto changed = payload::build(WebhookEvent::project_updated, ProjectUpdate{project, "Old", "Was", 85.0},
                                        context, t);
    EXPECT_NE(changed.find("\"oldValues\" : {\n      \"description\" : \"Was\",\n      \"hourlyRate\" : 85,\n"
                           "      \"name\" : \"Old\"\n    },"),
              std::string::npos);
    // An event that does not match the data is written as given.
    EXPECT_NE(payload::build(WebhookEvent::project_created, client, context, t).find("\"event\" : \"project_created\""),
              std::string::npos);
}

TEST(Payload, NonFiniteFiguresGiveAnEmptyObjectAndAnError) {
    rerud::base::log::Capture capture;
    FixedContext context;
    context.amounts.earnings = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(payload::build(WebhookEvent::time_entry_stopped, running_entry(), context, at(2025, 3, 7)), "{}");
    context.amounts.earnings = 1.0;
    context.amounts.billed_earnings = std::numeric_limits<double>::infinity();
    EXPECT_EQ(payload::build(WebhookEvent::time_entry_stopped, running_entry(), context, at(2025, 3, 7)), "{}");
    EXPECT_EQ(testing::lines_of(capture, "rure_webhooks"),
              (std::vector<std::string>{"error JSON serialization failed: non-finite number",
                                        "error JSON serialization failed: non-finite number"}));
}

TEST(Payload, RawDataIsUsedAsItIsWithAWarning) {
    rerud::base::log::Capture capture;
    FixedContext context;
    EXPECT_EQ(payload::build(WebhookEvent::client_created, RawData{Json::Object{}}, context, at(2025, 3, 7)),
              "{\n  \"data\" : {\n\n  },\n  \"event\" : \"client_created\",\n  \"timestamp\" : \"2025-03-07T00:00:00Z\"\n}");
    EXPECT_EQ(payload::build(WebhookEvent::client_created, RawData{Json::from(nlohmann::json::parse("[1, 2.5, \"x\"]"))},
                             context, at(2025, 3, 7)),
              "{\n  \"data\" : [\n    1,\n    2.5,\n    \"x\"\n  ],\n  \"event\" : \"client_created\",\n"
              "  \"timestamp\" : \"2025-03-07T00:00:00Z\"\n}");
    EXPECT_EQ(testing::lines_of(capture, "rure_webhooks")[0],
              "warning Unknown data type for webhook payload: raw JSON value");
}

TEST(Payload, TestPayloadAndTimestampReadBack) {
    EXPECT_EQ(payload::test_payload(at(2025, 1, 1)),
              "{\"event\":\"test\",\"message\":\"Test webhook delivery from Rure\",\"timestamp\":1735689600}");
    EXPECT_EQ(payload::test_payload(UtcDateTime::from_unix(1735689600, 123'456'789).value()),
              "{\"event\":\"test\",\"message\":\"Test webhook delivery from Rure\",\"timestamp\":1735689600.123456}");
    FixedContext context;
    const auto built = payload::build(WebhookEvent::time_entry_created, running_entry(), context,
                                      at(2025, 3, 7, 15, 35, 9));
    EXPECT_EQ(payload::payload_timestamp(built), "2025-03-07T15:35:09Z");
    EXPECT_EQ(payload::payload_timestamp(payload::test_payload(at(2025, 1, 1))), std::nullopt);
    EXPECT_EQ(payload::payload_timestamp("{}"), std::nullopt);
    EXPECT_EQ(payload::payload_timestamp("not json"), std::nullopt);
    EXPECT_EQ(payload::payload_timestamp("[\"timestamp\"]"), std::nullopt);
    EXPECT_EQ(payload::payload_timestamp("{\"timestamp\":\"a\\/b\"}"), "a/b");
    EXPECT_EQ(payload::timestamp_text(at(999, 12, 31, 23, 59, 59, 999)), "0999-12-31T23:59:59Z");
}

}  // namespace
}  // namespace rure::webhooks
