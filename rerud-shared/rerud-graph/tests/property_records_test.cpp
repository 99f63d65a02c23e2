#include <gtest/gtest.h>

#include <rerud/graph/property_records.hpp>

namespace rerud::graph {
namespace {

using namespace std::chrono;

TEST(PropertyRecords, MeetingDecodesKnownKeysAndSkipsOthers) {
    auto m = MeetingProps::decode(
        R"({"durationSeconds":3600,"Title":"x","other":{"deep":[1,{"a":null}]},"attendees":["Ann","Bo"],"title":null})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->durationSeconds, 3600);
    EXPECT_FALSE(m->title.has_value());  // null counts as absent; "Title" is another key
    ASSERT_TRUE(m->attendees);
    EXPECT_EQ(*m->attendees, (std::vector<std::string>{"Ann", "Bo"}));
    EXPECT_FALSE(m->start);
}

struct StrictCase {
    const char* name;
    std::string text;
    bool ok;
    const char* message_part;
};

class MeetingStrict : public ::testing::TestWithParam<StrictCase> {};

TEST_P(MeetingStrict, Decoding) {
    const auto& c = GetParam();
    auto m = MeetingProps::decode(c.text);
    EXPECT_EQ(m.has_value(), c.ok) << c.name;
    if (!c.ok && !m) {
        EXPECT_NE(m.error().message.find(c.message_part), std::string::npos) << m.error().message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeetingStrict,
    ::testing::Values(StrictCase{"float duration", R"({"durationSeconds":3600.0})", false, "struct MeetingProps"},
                      StrictCase{"fraction", R"({"durationSeconds":90.5})", false, "durationSeconds"},
                      StrictCase{"exponent", R"({"durationSeconds":1e3})", false, "durationSeconds"},
                      StrictCase{"beyond i64", R"({"durationSeconds":9223372036854775808})", false, "durationSeconds"},
                      StrictCase{"i64 min", R"({"durationSeconds":-9223372036854775808})", true, ""},
                      StrictCase{"title twice", R"({"title":"a","title":"b"})", false, "duplicate field `title`"},
                      StrictCase{"unknown twice", R"({"x":1,"x":2})", true, ""},
                      StrictCase{"array top", R"(["a"])", false, "struct MeetingProps"},
                      StrictCase{"string top", R"("a")", false, "struct MeetingProps"},
                      StrictCase{"second value", R"({} {})", false, ""},
                      StrictCase{"trailing space", "{}  \n", true, ""},
                      StrictCase{"trailing comma", R"({"title":"a",})", false, ""},
                      // A NUL byte is no white space, and JSON text begins with its value or white
                      // space, never a byte order mark.
                      StrictCase{"nul after the object", std::string("{}\0", 3), false, ""},
                      StrictCase{"text after a nul", std::string("{\"title\":\"a\"} \0{\"x\":1}", 22), false, ""},
                      StrictCase{"byte order mark", "\xEF\xBB\xBF{\"title\":\"a\"}", false, ""},
                      StrictCase{"attendee number", R"({"attendees":["a",1]})", false, "attendees"},
                      StrictCase{"attendees nested", R"({"attendees":[["a"]]})", false, "attendees"},
                      StrictCase{"attendees object", R"({"attendees":[{"a":"b"}]})", false, "attendees"},
                      StrictCase{"title number", R"({"title":5})", false, "title"},
                      StrictCase{"empty text", "", false, ""}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

TEST(PropertyRecords, TaskRequiresTextAndDefaultsFlags) {
    auto t = TaskProps::decode(R"({"text":"Send offer"})");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->text, "Send offer");
    EXPECT_FALSE(t->done);
    EXPECT_FALSE(t->archived);
    EXPECT_FALSE(t->assignee);
    EXPECT_FALSE(t->transcriptOffsetMs);

    auto missing = TaskProps::decode("{}");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("text"), std::string::npos);
    EXPECT_FALSE(TaskProps::decode(R"({"text":"a","done":null})"));
    EXPECT_FALSE(TaskProps::decode(R"({"text":"a","done":1})"));
    EXPECT_FALSE(TaskProps::decode(R"({"text":"a"} 1)"));
    EXPECT_FALSE(TaskProps::decode(R"({"text":null})"));
    auto full = TaskProps::decode(
        R"({"text":"a","done":true,"archived":true,"assignee":"Eva","meetingURN":"rerud:riri/meeting/m1","transcriptOffsetMs":1200})");
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->done);
    EXPECT_TRUE(full->archived);
    EXPECT_EQ(full->meetingURN, "rerud:riri/meeting/m1");
    EXPECT_EQ(full->transcriptOffsetMs, 1200);
}

TEST(PropertyRecords, InvoiceAndCall) {
    auto i = InvoiceProps::decode(R"({"grossCents":null,"netCents":100,"number":"R-1","orgId":"o1"})");
    ASSERT_TRUE(i);
    EXPECT_FALSE(i->grossCents);
    EXPECT_EQ(i->netCents, 100);
    EXPECT_EQ(i->number, "R-1");
    EXPECT_FALSE(InvoiceProps::decode(R"({"grossCents":"100"})"));
    auto c = CallProps::decode(R"({"participants":["A"],"roomId":"r","durationSeconds":60})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->participants->size(), 1u);
    EXPECT_EQ(c->roomId, "r");
    EXPECT_FALSE(CallProps::decode(R"({"participants":"A"})"));
}

// Each key lands in its own field: records whose keys are all given distinct texts read each back.
TEST(PropertyRecords, EveryTextKeyReadsIntoItsOwnField) {
    using Texts = std::vector<std::optional<std::string>>;
    auto m = MeetingProps::decode(
        R"({"title":"T","start":"S","end":"E","durationSeconds":5,"attendees":["A"],"engagementId":"G"})");
    ASSERT_TRUE(m);
    EXPECT_EQ((Texts{m->title, m->start, m->end, m->engagementId}), (Texts{"T", "S", "E", "G"}));
    auto c = CallProps::decode(
        R"({"title":"T","start":"S","end":"E","durationSeconds":5,"roomId":"R","engagementId":"G","participants":["P"]})");
    ASSERT_TRUE(c);
    EXPECT_EQ((Texts{c->title, c->start, c->end, c->roomId, c->engagementId}), (Texts{"T", "S", "E", "R", "G"}));
    auto t = TaskProps::decode(R"({"text":"X","assignee":"A","sourceQuote":"Q","meetingURN":"M"})");
    ASSERT_TRUE(t);
    EXPECT_EQ((Texts{t->text, t->assignee, t->sourceQuote, t->meetingURN}), (Texts{"X", "A", "Q", "M"}));
}

TEST(PropertyRecords, AppRegistrationRequiresBothTexts) {
    auto ok = AppRegistration::decode("{\n  \"version\": \"1.2\",\n  \"extra\": 3,\n  \"executable\": \"/usr/bin/riri\"\n}\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->executable, "/usr/bin/riri");
    EXPECT_EQ(ok->version, "1.2");
    EXPECT_FALSE(AppRegistration::decode(R"({"executable":"/x"})"));
    EXPECT_FALSE(AppRegistration::decode(R"({"version":"1"})"));
    EXPECT_FALSE(AppRegistration::decode(R"({"executable":"/x","version":2})"));
    EXPECT_FALSE(AppRegistration::decode(R"({"executable":"/x","version":"1","executable":"/y"})"));
}

TEST(PropertyRecords, AppRegistrationAlsoReadsAsAListOfExecutableThenVersion) {
    auto listed = AppRegistration::decode(" [\"/usr/bin/riri\", \"1.2\"]\n");
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(listed->executable, "/usr/bin/riri");
    EXPECT_EQ(listed->version, "1.2");
    for (const char* refused : {R"([])", R"(["/x"])", R"(["/x","1","2"])", R"(["/x",1])", R"([["/x"],"1"])",
                                R"(["/x","1"] x)", R"(["/x","1"],)"}) {
        EXPECT_FALSE(AppRegistration::decode(refused)) << refused;
    }
}

TEST(PropertyRecords, InvoiceEventPayloadIsLenient) {
    struct Case {
        const char* text;
        std::int64_t gross;
    };
    for (const Case& c : {Case{R"({"grossCents":1999.9})", 1999}, Case{R"({"grossCents":-0.5})", 0},
                          Case{R"({"grossCents":"12"})", 0}, Case{R"({"grossCents":18446744073709551615})", INT64_MAX},
                          Case{R"({"grossCents":-1e30})", INT64_MIN}, Case{R"({"grossCents":42})", 42}}) {
        EXPECT_EQ(InvoiceEventPayload::parse(c.text).grossCents, c.gross) << c.text;
    }
    auto p = InvoiceEventPayload::parse(
        R"({"entryURNs":["rerud:rure/timeentry/1","rerud:rure/timeentry/2"],"invoiceURN":"rerud:zuruz/invoice/9","number":"R-9","idempotencyKey":5,"stornoNumber":"S-1"})");
    EXPECT_EQ(p.entryURNs.size(), 2u);
    EXPECT_EQ(p.invoiceURN, "rerud:zuruz/invoice/9");
    EXPECT_FALSE(p.idempotencyKey);
    EXPECT_EQ(p.stornoNumber, "S-1");
    EXPECT_TRUE(InvoiceEventPayload::parse(R"({"entryURNs":["a",1]})").entryURNs.empty());
    auto empty = InvoiceEventPayload::parse("[1]");
    EXPECT_TRUE(empty.entryURNs.empty());
    EXPECT_EQ(empty.number, "");
    EXPECT_EQ(empty.grossCents, 0);
}

TEST(PropertyRecords, GraphTimestamps) {
    const auto epoch = sys_time<nanoseconds>{};
    EXPECT_EQ(parse_graph_timestamp(std::string("  2025-03-14T11:30:00+02:00 ")),
              sys_days{year{2025} / 3 / 14} + hours{9} + minutes{30});
    EXPECT_EQ(parse_graph_timestamp(std::string("1.5")), epoch + milliseconds{1500});
    EXPECT_EQ(parse_graph_timestamp(std::string("-1.5")), epoch - milliseconds{1500});
    EXPECT_EQ(parse_graph_timestamp(std::string("+2")), epoch + seconds{2});
    EXPECT_FALSE(parse_graph_timestamp(std::nullopt));
    EXPECT_FALSE(parse_graph_timestamp(std::string("   ")));
    EXPECT_FALSE(parse_graph_timestamp(std::string("")));
    EXPECT_FALSE(parse_graph_timestamp(std::string("yesterday")));
    EXPECT_FALSE(parse_graph_timestamp(std::string("inf")));
    EXPECT_FALSE(parse_graph_timestamp(std::string("1e300")));
    EXPECT_FALSE(parse_graph_timestamp(std::string("2025-03-14 11:30:00")));  // no offset
    EXPECT_EQ(parse_rfc3339("2025-03-14t09:30:00.250z"),
              sys_days{year{2025} / 3 / 14} + hours{9} + minutes{30} + milliseconds{250});
    EXPECT_FALSE(parse_rfc3339("2025-02-30T00:00:00Z"));
}

// Every year 0001-9999 either reads as the exact instant or is refused: the graph's nanosecond
// clock spans 1677-09-21 00:12:45 to 2262-04-11 23:47:15 (whole seconds), offsets included.
TEST(PropertyRecords, TimestampsOutsideTheNanosecondSpanAreRefusedNotWrapped) {
    const struct {
        const char* text;
        std::optional<std::int64_t> unix_seconds;
    } rows[] = {
        {"0001-01-01T00:00:00Z", std::nullopt},
        {"1676-12-31T23:59:59Z", std::nullopt},
        {"1677-09-21T00:12:44Z", std::nullopt},
        {"1677-09-21T00:12:45Z", -9223372035},
        {"1677-09-21T01:12:44+01:00", std::nullopt},
        {"1677-12-31T23:59:59Z", -9214560001},
        {"2025-03-31T23:30:00+02:00", 1743456600},
        {"2262-04-11T23:47:15Z", 9223372035},
        {"2262-04-11T23:47:16Z", std::nullopt},
        {"2262-04-11T22:47:16-01:00", std::nullopt},
        {"2262-04-11T22:47:15+00:00", 9223368435},
        {"2263-01-01T00:00:00Z", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},
        {"9999-12-31T23:59:60Z", std::nullopt},
    };
    for (const auto& row : rows) {
        const std::string text = row.text;
        const std::optional<GraphTime> readings[] = {parse_rfc3339(text), parse_graph_timestamp(text),
                                                     db::parse_time_text(text)};
        for (const auto& read : readings) {
            ASSERT_EQ(read.has_value(), row.unix_seconds.has_value()) << text;
            if (read) {
                EXPECT_EQ(read->time_since_epoch(), seconds{*row.unix_seconds}) << text;
            }
        }
    }
    EXPECT_EQ(parse_rfc3339("2262-04-11T23:47:14.999999999Z")->time_since_epoch(), nanoseconds{9223372034999999999});
    EXPECT_EQ(parse_rfc3339("2025-06-30T23:59:60Z")->time_since_epoch(), seconds{1751328000});
}

}  // namespace
}  // namespace rerud::graph
