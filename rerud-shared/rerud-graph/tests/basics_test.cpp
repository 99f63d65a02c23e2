// Errors, identifiers, times, the sorted JSON writer, the lenient reader and the FTS query.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <rerud/graph/db.hpp>
#include <rerud/graph/error.hpp>
#include <rerud/graph/fts_query.hpp>
#include <rerud/graph/json.hpp>
#include <rerud/graph/records.hpp>
#include <rerud/graph/time.hpp>
#include <rerud/graph/urn.hpp>
#include <rerud/graph/uuid.hpp>

namespace rerud::graph {
namespace {

using nlohmann::json;

TEST(GraphError, DisplayTextsOfEveryVariant) {
    struct Case {
        GraphError error;
        std::string text;
        std::string debug;
    };
    const std::vector<Case> cases = {
        {GraphError::container_unavailable(), "rerud container unavailable", "ContainerUnavailable"},
        {GraphError::store_unavailable("core connection poisoned"), "store unavailable: core connection poisoned",
         "StoreUnavailable(\"core connection poisoned\")"},
        {GraphError::event_gap(100), "event log gap: requested sequence precedes minSeq 100", "EventGap { min_seq: 100 }"},
        {GraphError::lock_timeout("core.oslock"), "lock timeout: core.oslock", "LockTimeout(\"core.oslock\")"},
        {GraphError::organization_not_found("o1"), "organization not found: o1", "OrganizationNotFound(\"o1\")"},
        {GraphError::organization_in_use("o2"), "organization still in use: o2", "OrganizationInUse { id: \"o2\" }"},
        {GraphError::empty_project_name(), "Project name must not be empty", "EmptyProjectName"},
        {GraphError::json("bad"), "JSON error: bad", "Json(\"bad\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
    EXPECT_EQ(GraphError::sqlite(SQLITE_BUSY, "database is locked").to_string(), "database error: database is locked");
    EXPECT_TRUE(GraphError::sqlite(SQLITE_BUSY_SNAPSHOT, "x").is_busy_or_locked());
    EXPECT_TRUE(GraphError::sqlite(SQLITE_LOCKED, "x").is_busy_or_locked());
    EXPECT_FALSE(GraphError::sqlite(SQLITE_CONSTRAINT, "x").is_busy_or_locked());
    EXPECT_EQ(GraphError::io_errno(ENOENT).to_string(), "I/O error: No such file or directory");
    auto custom = GraphError::io_message(std::make_error_code(std::errc::invalid_argument), "app executable must be absolute");
    EXPECT_EQ(custom.to_string(), "I/O error: app executable must be absolute");
    EXPECT_EQ(custom.debug(), "Io(Custom { kind: InvalidInput, error: \"app executable must be absolute\" })");
}

TEST(GraphError, CarriedThroughTheSqliteLayerKeepsItsText) {
    auto error = GraphError::store_unavailable(texts::kDeletedSuiteWide);
    const std::string text = error.to_string();
    SqliteError carrier = std::move(error).into_sqlite_error();
    EXPECT_EQ(carrier.to_string(), text);
    ASSERT_TRUE(carrier.cause);
    EXPECT_TRUE(carrier.cause->is_store_unavailable(texts::kDeletedSuiteWide));
    EXPECT_EQ(GraphError::sqlite(carrier).to_string(), "database error: " + text);
}

TEST(Urn, ParseTable) {
    struct Case {
        std::string text;
        bool ok;
        SuiteApp app = SuiteApp::core;
        std::string type = {};
        std::string id = {};
    };
    const std::vector<Case> cases = {
        {"rerud:rure/timeentry/42", true, SuiteApp::rure, "timeentry", "42"},
        {"rerud:core/org/a/b", true, SuiteApp::core, "org", "a/b"},
        {"rerud:zar/ type /x y", true, SuiteApp::zar, " type ", "x y"},
        {"Rerud:rure/timeentry/42", false},
        {"rerud:Rure/timeentry/42", false},
        {" rerud:rure/timeentry/42", false},
        {"rerud:", false},
        {"rerud:/timeentry/42", false},
        {"rerud:rure//42", false},
        {"rerud:rure/timeentry/", false},
        {"rerud:rure/timeentry", false},
        {"rerud:other/x/y", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto urn = Urn::parse(c.text);
        ASSERT_EQ(urn.has_value(), c.ok) << c.text;
        // The view into the text parses alike.
        auto view = UrnView::parse(c.text);
        ASSERT_EQ(view.has_value(), c.ok) << c.text;
        if (!urn) continue;
        EXPECT_EQ(urn->app, c.app) << c.text;
        EXPECT_EQ(urn->type, c.type) << c.text;
        EXPECT_EQ(urn->id, c.id) << c.text;
        EXPECT_EQ(urn->to_string(), c.text);
        EXPECT_EQ(view->to_urn(), *urn) << c.text;
    }
    EXPECT_EQ(parse_suite_app("zuruz"), SuiteApp::zuruz);
    EXPECT_FALSE(parse_suite_app("Zuruz"));
    EXPECT_FALSE(parse_suite_app(""));
    EXPECT_EQ(suite_app_name(SuiteApp::riri), "riri");
}

TEST(Uuid, VersionFourLowerCaseHyphenated) {
    for (int i = 0; i < 50; ++i) {
        std::string id = new_uuid_string();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[13], '-');
        EXPECT_EQ(id[14], '4');
        EXPECT_EQ(id[18], '-');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        EXPECT_EQ(id[23], '-');
        for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    }
    EXPECT_NE(new_uuid_string(), new_uuid_string());
    EXPECT_EQ(new_uuid_simple().size(), 32u);
}

GraphTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, std::uint32_t ns) {
    return *db::make_utc(y, mo, d, h, mi, s, ns);
}

TEST(GraphTimeText, RoundsHalfUpOnNanoseconds) {
    EXPECT_EQ(db::format_time(at(2025, 3, 4, 5, 6, 7, 89'500'000)), "2025-03-04 05:06:07.090");
    EXPECT_EQ(db::format_time(at(2025, 3, 4, 5, 6, 7, 89'400'000)), "2025-03-04 05:06:07.089");
    EXPECT_EQ(db::format_time(at(2025, 3, 4, 5, 6, 7, 999'500'000)), "2025-03-04 05:06:08.000");
    EXPECT_EQ(db::format_time(at(2025, 12, 31, 23, 59, 59, 999'500'000)), "2026-01-01 00:00:00.000");
    EXPECT_EQ(db::format_time(at(2025, 3, 4, 5, 6, 7, 499'999)), "2025-03-04 05:06:07.000");
    // Before the epoch the half still rounds up.
    EXPECT_EQ(db::format_time(at(1969, 12, 31, 23, 59, 59, 998'500'000)), "1969-12-31 23:59:59.999");
    EXPECT_EQ(db::format_time(at(1969, 12, 31, 23, 59, 59, 999'500'000)), "1970-01-01 00:00:00.000");
    EXPECT_EQ(format_graph_time(at(2024, 5, 1, 9, 30, 0, 250'000'000)), "2024-05-01 09:30:00.250");
    // The first and last years a time can hold.
    EXPECT_EQ(db::format_time(at(1678, 1, 2, 3, 4, 5, 6'000'000)), "1678-01-02 03:04:05.006");
    EXPECT_EQ(db::format_time(at(2262, 4, 11, 23, 47, 15, 0)), "2262-04-11 23:47:15.000");
}

// Rounding stays inside 64-bit nanoseconds: a time whose millisecond lies beyond them keeps its own.
TEST(GraphTimeText, RoundsHalfUpAtTheEndsOfTheSpanATimeHolds) {
    using std::chrono::nanoseconds;
    struct Case {
        GraphTime time;
        const char* text;
    };
    // The first and the last second that 64-bit nanoseconds reach in part only.
    const Case cases[] = {
        {GraphTime::min(), "1677-09-21 00:12:43.145"},
        {GraphTime(nanoseconds(-9'223'372'036'854'600'000)), "1677-09-21 00:12:43.145"},
        {GraphTime(nanoseconds(-9'223'372'036'854'500'000)), "1677-09-21 00:12:43.146"},
        {GraphTime(nanoseconds(-9'223'372'036'000'000'001)), "1677-09-21 00:12:44.000"},
        {GraphTime(nanoseconds(9'223'372'036'853'499'999)), "2262-04-11 23:47:16.853"},
        {GraphTime(nanoseconds(9'223'372'036'853'800'000)), "2262-04-11 23:47:16.854"},
        {GraphTime::max(), "2262-04-11 23:47:16.854"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(db::format_time(k.time), k.text);
    }
    EXPECT_EQ(db::round_to_millis(GraphTime::min()), GraphTime::min());
    EXPECT_EQ(db::round_to_millis(GraphTime::max()), GraphTime::max());
    EXPECT_EQ(db::round_to_millis(GraphTime(nanoseconds(-1'500'000))), GraphTime(nanoseconds(-1'000'000)));
}

TEST(GraphTimeText, LenientReading) {
    struct Case {
        std::string text;
        std::optional<std::string> expect;
    };
    const std::vector<Case> cases = {
        {"2025-03-04 05:06:07.089", "2025-03-04 05:06:07.089"},
        {"  2025-03-04 05:06:07  ", "2025-03-04 05:06:07.000"},
        {"2025-03-04T05:06:07.5", "2025-03-04 05:06:07.500"},
        {"2025-03-04T05:06:07", "2025-03-04 05:06:07.000"},
        {"2025-03-04T05:06:07Z", "2025-03-04 05:06:07.000"},
        {"2025-03-04t05:06:07z", "2025-03-04 05:06:07.000"},
        {"2025-03-04 05:06:07+02:00", "2025-03-04 03:06:07.000"},
        {"2025-03-04T05:06:07.123456789-01:30", "2025-03-04 06:36:07.123"},
        {"2025-03-04 05:06", "2025-03-04 05:06:00.000"},
        {"2025-03-04T05:06", "2025-03-04 05:06:00.000"},
        {"2025-03-04", "2025-03-04 00:00:00.000"},
        {"04.03.2025", std::nullopt},
        {"2025-02-30", std::nullopt},
        {"2025-03-04 25:00", std::nullopt},
        {"2025-03-04 05:06:07 junk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = db::parse_time_text(c.text);
        ASSERT_EQ(t.has_value(), c.expect.has_value()) << c.text;
        if (t) {
            EXPECT_EQ(db::format_time(*t), *c.expect) << c.text;
        }
    }
}

TEST(GraphTimeText, SqliteValueTypes) {
    auto conn = sqlite::Connection::open_memory();
    ASSERT_TRUE(conn);
    auto stmt = conn.value().prepare(
        "SELECT 1741064767 AS i, 1741064767.25 AS r, '2025-03-04T05:06:07Z' AS t, NULL AS n, x'00' AS b, 'nope' AS bad");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt.value().step().value());
    auto& s = stmt.value();
    EXPECT_EQ(db::format_time(*db::parse_time(s, 0)), "2025-03-04 05:06:07.000");
    EXPECT_EQ(db::format_time(*db::parse_time(s, 1)), "2025-03-04 05:06:07.250");
    EXPECT_EQ(db::format_time(*db::parse_time(s, 2)), "2025-03-04 05:06:07.000");
    EXPECT_FALSE(db::parse_time(s, 3));
    EXPECT_FALSE(db::parse_time(s, 4));
    auto required = db::row_time(s, "bad");
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error().to_string(), "database error: column bad is not a date");
    EXPECT_FALSE(db::row_time_opt(s, "bad"));
    EXPECT_TRUE(db::row_time(s, "i"));
}

TEST(SortedJson, WriterLayouts) {
    json value = {{"c", json::object()}, {"a", json::array({1, json{{"b", "x/y"}}})}};
    EXPECT_EQ(to_sorted_json_string(value), R"({"a":[1,{"b":"x/y"}],"c":{}})");
    EXPECT_EQ(to_sorted_json_string(value, json_flags::escape_slash), R"({"a":[1,{"b":"x\/y"}],"c":{}})");
    EXPECT_EQ(to_sorted_json_string(value, json_flags::pretty),
              "{\n  \"a\": [\n    1,\n    {\n      \"b\": \"x/y\"\n    }\n  ],\n  \"c\": {}\n}");
    EXPECT_EQ(to_sorted_json_string(value, json_flags::pretty | json_flags::spaced_colon),
              "{\n  \"a\" : [\n    1,\n    {\n      \"b\" : \"x/y\"\n    }\n  ],\n  \"c\" : {\n\n  }\n}");
    EXPECT_EQ(to_sorted_json_string(json::object(), json_flags::pretty), "{}");
    EXPECT_EQ(to_sorted_json_string(json::object(), json_flags::pretty | json_flags::spaced_colon), "{\n\n}");
    EXPECT_EQ(to_sorted_json_string(json::object(), json_flags::spaced_colon), "{}");
    EXPECT_EQ(to_sorted_json_string(json{{"a/b", 1}}, json_flags::escape_slash), R"({"a\/b":1})");
}

TEST(SortedJson, KeyOrderStringsAndNumbers) {
    json keys = json::object();
    for (const char* k : {"b", "a", "aa", "B"}) keys[k] = 0;
    EXPECT_EQ(to_sorted_json_string(keys), R"({"B":0,"a":0,"aa":0,"b":0})");
    json text = std::string("\t\n\x01\x7f\xc3\xa9\"\\\b\f\r");
    EXPECT_EQ(to_sorted_json_string(text), "\"\\t\\n\\u0001\x7f\xc3\xa9\\\"\\\\\\b\\f\\r\"");
    struct Case {
        json value;
        std::string text;
    };
    const std::vector<Case> numbers = {
        {1.0, "1.0"},         {0.1, "0.1"},          {1e15, "1000000000000000.0"}, {1e16, "1e+16"},
        {0.00001, "0.00001"}, {0.000001, "1e-6"},    {1.5, "1.5"},                 {100.0, "100.0"},
        {1.5e-7, "1.5e-7"},   {-2.25, "-2.25"},      {0.0, "0.0"},                 {1, "1"},
        {-7, "-7"},           {18446744073709551615ull, "18446744073709551615"}, {123456.789, "123456.789"},
    };
    for (const auto& c : numbers) EXPECT_EQ(to_sorted_json_string(c.value), c.text) << c.text;
}

TEST(SortedJson, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ok \xC3\xA9 \xF0\x9F\x99\x82 " + fffd, "ok \xC3\xA9 \xF0\x9F\x99\x82 " + fffd},
        {"a\xFF" "b", "a" + fffd + "b"},
        {"cut \xC3", "cut " + fffd},
        {"\xE2\x82", fffd + fffd},
        {"overlong \xC0\xAF", "overlong " + fffd + fffd},
        {"surrogate \xED\xA0\x80", "surrogate " + fffd + fffd + fffd},
        {"\x80\"", fffd + "\\\""},
    };
    for (const auto& [raw, written] : cases) {
        EXPECT_EQ(to_sorted_json_string(json(raw)), "\"" + written + "\"") << raw;
        EXPECT_EQ(to_sorted_json_string(json{{raw, 1}}), "{\"" + written + "\":1}") << raw;
    }
}

TEST(LenientObject, OnlyObjectsSurvive) {
    for (const char* bad : {"[1]", "\"x\"", "3", "null", "{\"a\":1,}", "{}{}", "", "{\"a\":1} x"}) {
        auto v = parse_json_object_or_empty(bad);
        EXPECT_TRUE(v.is_object() && v.empty()) << bad;
    }
    // A NUL byte is no white space: what follows it is trailing text like any other.
    for (const std::string& bad : {std::string("{\"a\":1}\0", 8), std::string("{\"a\":1}\0 x", 10),
                                  std::string("{\"a\":1} \0{\"b\":2}", 16)}) {
        EXPECT_TRUE(parse_json_object_or_empty(bad).empty()) << bad;
        EXPECT_FALSE(parse_json_object(bad)) << bad;
        EXPECT_FALSE(parse_json_value(bad)) << bad;
    }
    // Nor is a byte order mark: JSON text begins with its value or white space.
    for (const char* bad : {"\xEF\xBB\xBF{\"a\":1}", "\xEF\xBB\xBF [1]"}) {
        EXPECT_TRUE(parse_json_object_or_empty(bad).empty()) << bad;
        EXPECT_FALSE(parse_json_value(bad)) << bad;
    }
    auto v = parse_json_object_or_empty("{\"a\":1,\"a\":2} \n");
    EXPECT_EQ(v, json({{"a", 2}}));
    std::string deep(127, '[');
    deep = "{\"k\":" + deep.substr(1) + std::string(126, ']') + "}";
    EXPECT_FALSE(parse_json_object_or_empty(deep).empty());
    std::string too_deep = "{\"k\":" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_TRUE(parse_json_object_or_empty(too_deep).empty());
}

TEST(ParamsSummary, LinesAreFilteredAndCut) {
    EXPECT_EQ(params_summary_line("note", "a\nb"), "note: ab");
    EXPECT_EQ(params_summary_line("n", 3), "n: 3");
    EXPECT_EQ(params_summary_line("list", json::array({1, "x"})), "list: [1,\"x\"]");
    EXPECT_EQ(params_summary_line("long", std::string(200, 'a')), "long: " + std::string(120, 'a'));
    // Characters are counted, not bytes: 120 letters of two bytes each stay whole.
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "\xc3\xa9";
    EXPECT_EQ(params_summary_line("long", accents), "long: " + accents.substr(0, 240));
    EXPECT_EQ(params_summary_line("c1", "x\xc2\x85y"), "c1: xy");  // U+0085 is a control character
    EXPECT_EQ(params_summary("{\"b\":1,\"a\":\"x\"}"), "a: x\nb: 1");
    EXPECT_EQ(params_summary("[1]"), "");
    std::string nine = "{";
    for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    nine += "}";
    EXPECT_EQ(params_summary(nine), "k0: 0\nk1: 1\nk2: 2\nk3: 3\nk4: 4\nk5: 5\nk6: 6\nk7: 7");
}

TEST(FtsQuery, WordsBecomeQuotedPrefixTerms) {
    EXPECT_EQ(suite_search::fts_query("Müller & Söhne: Q3-report"), R"("Müller"* "Söhne"* "Q3"* "report"*)");
    EXPECT_FALSE(suite_search::fts_query("!?- ... &&"));
    EXPECT_FALSE(suite_search::fts_query(""));
    EXPECT_EQ(suite_search::fts_query("a b c d e f g h i j k l"), R"("a"* "b"* "c"* "d"* "e"* "f"* "g"* "h"*)");
    EXPECT_EQ(suite_search::fts_query(std::string(70, 'x')), "\"" + std::string(64, 'x') + "\"*");
    EXPECT_EQ(suite_search::fts_query("say \"hi\" *now*"), R"("say"* "hi"* "now"*)");
    EXPECT_EQ(suite_search::fts_query("日本語 ½ Ⅻ"), R"("日本語"* "½"* "Ⅻ"*)");
    // A combining mark stays in the word it follows; one that follows no letter starts no word.
    EXPECT_EQ(suite_search::fts_query("Mu\u0308ller-Lu\u0308th"), "\"Mu\u0308ller\"* \"Lu\u0308th\"*");
    EXPECT_EQ(suite_search::fts_query("\u0308abc \"\u0301x"), R"("abc"* "x"*)");
    EXPECT_FALSE(suite_search::fts_query("\u0308 \u20DD\u0301 -\u0308"));
    // Only the first 256 characters count.
    EXPECT_EQ(suite_search::fts_query(std::string(256, ' ') + "late"), std::nullopt);
    EXPECT_EQ(db::fts_match_query("abc"), R"("abc"*)");
}

TEST(Records, StringListsAreLenient) {
    EXPECT_TRUE(parse_string_list(std::nullopt).empty());
    EXPECT_TRUE(parse_string_list("\"x\"").empty());
    EXPECT_TRUE(parse_string_list("[1]").empty());
    EXPECT_TRUE(parse_string_list("[\"a\"] x").empty());
    EXPECT_EQ(parse_string_list("[\"a\",\"b\"]  \n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parse_edge_type("draft_covers"), EdgeType::DraftCovers);
    EXPECT_FALSE(parse_edge_type("Covers"));
    EXPECT_EQ(edge_type_name(EdgeType::For), "for");
    EXPECT_EQ(parse_engagement_status("Archived"), EngagementStatus::Active);
    EXPECT_EQ(parse_engagement_status("archived"), EngagementStatus::Archived);
    EXPECT_EQ(parse_queued_action_state("pending-confirm"), QueuedActionState::Pending);
    EXPECT_FALSE(parse_queued_action_state("paused"));
}

}  // namespace
}  // namespace rerud::graph
