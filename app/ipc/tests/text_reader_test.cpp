// Records read back from JSON text: the rules every record follows (keys, duplicates,
// missing fields, the array form, numbers, nesting, syntax and positions), the enumerations,
// and the settings records of the snapshot.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe.hpp"
#include "rure/app/ipc/text_reader.hpp"
#include "rure/app/ipc/writer.hpp"
#include "rure/core/calc/billing.hpp"
#include "rure/core/settings.hpp"

namespace rure::app::ipc {
namespace {

using core::settings::AgentIdleMinutes;
using core::settings::AppSettings;
using core::settings::Appearance;
using testing::Probe;

core::time::UtcDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned ns = 0) {
    return core::time::UtcDateTime::from_ymd_hms(y, mo, d, h, mi, s, ns).value();
}

// The error text of a failed read ("" when it succeeded).
template <class T>
std::string error_of(std::string_view text) {
    const auto r = from_text<T>(text);
    return r ? std::string() : r.error().text();
}

template <class T>
std::string message_of(std::string_view text) {
    const auto r = from_text<T>(text);
    return r ? std::string() : r.error().message;
}

const std::string kProbe = R"("revision":1,"now":"2026-05-01T08:00:00Z","items":[],"flag":true,"names":{})";
std::string probe(const std::string& more) { return "{" + kProbe + more + "}"; }

TEST(TextRecords, ObjectFormMatchesKeysExactlySkipsOthersAndRefusesRepeats) {
    const auto p = from_text<Probe>(
        R"( {"names":{"b":"x","a":"y"},"Revision":9,"revision":18446744073709551615,"extra":{"deep":[1,{"x":null}]},)"
        R"("now":"2026-05-01T01:30:00+02:00","items":[{"name":"a"},["b",5]],"flag":false,"lastError":null} )");
    ASSERT_TRUE(p.has_value()) << p.error().text();
    EXPECT_EQ(p->revision, 18446744073709551615u);
    EXPECT_EQ(p->now, at(2026, 4, 30, 23, 30, 0));
    EXPECT_EQ(p->items, (std::vector<testing::Item>{{"a", std::nullopt}, {"b", 5}}));
    EXPECT_EQ(p->small, 7);
    EXPECT_EQ(p->tiny, 3);
    EXPECT_EQ(p->last_error, std::nullopt);

    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {probe(R"(,"revision":2)"), "duplicate field `revision`"},
        {probe(R"(,"lastError":null,"lastError":null)"), "duplicate field `lastError`"},
        {probe(R"(,"x":1,"x":2)"), ""},
        {R"({"Revision":1,"flag":true})", "missing field `revision`"},
        {R"({"lastError":"x"})", "missing field `revision`"},
        {probe(R"(,"lastError":7)"), "invalid type: integer `7`, expected a string"},
        {probe(R"(,"extra":[1,}])"), "expected value"},
        {R"({"revision":1.0})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"revision":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"revision":"7"})", "invalid type: string \"7\", expected u64"},
        {R"({"revision":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"revision":1e400})", "number out of range"},
        {probe(R"(,"small":-0)"), "invalid type: floating point `-0.0`, expected i32"},
        {probe(R"(,"small":2147483648)"), "invalid value: integer `2147483648`, expected i32"},
        {probe(R"(,"small":-2147483649)"), "invalid value: integer `-2147483649`, expected i32"},
        {probe(R"(,"small":2147483647)"), ""},
        {probe(R"(,"small":-2147483648)"), ""},
        {R"({"revision":1,"now":"2026-03-02T09:15:00Z","items":[["a",-9223372036854775808]],"flag":true,"names":{}})",
         ""},
        {probe(R"(,"tiny":256)"), "invalid value: integer `256`, expected u8"},
        {R"({"revision":1,"now":null})", "invalid type: null, expected an RFC 3339 formatted date and time string"},
        {R"({"revision":1,"now":0})", "invalid type: integer `0`, expected an RFC 3339 formatted date and time string"},
        {R"({"revision":1,"now":"2026-03-02T09:15:00"})", "premature end of input"},
        {R"({"revision":1,"now":"2026-02-30T09:15:00Z"})", "input is out of range"},
        {R"({"revision":1,"now":"2026-03-02T09:15:00Z","items":{}})", "invalid type: map, expected a sequence"},
        {R"({"revision":1,"now":"2026-03-02T09:15:00Z","items":[7]})", "invalid type: integer `7`, expected struct Item"},
        {R"({"revision":1,"now":"2026-03-02T09:15:00Z","items":[[]]})",
         "invalid length 0, expected struct Item with 2 elements"},
        {R"({"revision":1,"flag":0})", "invalid type: integer `0`, expected a boolean"},
        {R"({"revision":1,"names":[]})", "invalid type: sequence, expected a map"},
        {R"("probe")", "invalid type: string \"probe\", expected struct Probe"},
        {"null", "invalid type: null, expected struct Probe"},
    };
    for (const Case& c : cases) EXPECT_EQ(message_of<Probe>(c.text), c.message) << c.text;
}

TEST(TextRecords, ArrayFormNeedsEveryElementButTrailingDefaultedOnes) {
    const std::string head = R"([1,null,"2026-05-01T08:00:00Z",[])";
    const auto full = from_text<Probe>(head + R"(,1,2,true,{"k":"v"}])");
    ASSERT_TRUE(full.has_value()) << full.error().text();
    EXPECT_EQ(full->small, 1);
    EXPECT_EQ(full->names.at("k"), "v");

    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {head + "]", "invalid length 6, expected struct Probe with 8 elements at line 1 column 34"},
        {head + ",1]", "invalid length 6, expected struct Probe with 8 elements at line 1 column 36"},
        {"[1]", "invalid length 1, expected struct Probe with 8 elements at line 1 column 3"},
        {head + R"(,1,2,true,{},5])", "trailing characters at line 1 column 47"},
        {head + R"(,1,2,true,{},])", "trailing comma at line 1 column 47"},
        {head + R"(,1,2,true,{}])", ""},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of<Probe>(c.text), c.error) << c.text;
}

TEST(TextRecords, SyntaxErrorsAndPositions) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n", "EOF while parsing a value at line 2 column 0"},
        {probe("") + " \n\t", ""},
        {probe("") + " {}", "trailing characters at line 1 column 79"},
        {R"({"revision" 1})", "expected `:` at line 1 column 13"},
        {R"({"revision":1 "x":2})", "expected `,` or `}` at line 1 column 15"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"x":1,})", "trailing comma at line 1 column 8"},
        {R"({"x":1)", "EOF while parsing an object at line 1 column 6"},
        {R"({"x":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"x":"ab)", "EOF while parsing a string at line 1 column 8"},
        {R"({"x":[1,2)", "EOF while parsing a list at line 1 column 9"},
        {R"({"x":tru})", "expected ident at line 1 column 9"},
        {R"({"x":01})", "invalid number at line 1 column 7"},
        {R"({"x":-})", "invalid number at line 1 column 7"},
        {R"({"x":1.})", "invalid number at line 1 column 8"},
        {R"({"x":x})", "expected value at line 1 column 6"},
        {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
        {R"({"x":"\u12G4"})", "invalid escape at line 1 column 11"},
        {R"({"x":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 12"},
        {R"({"x":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 18"},
        {"{\"x\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {"{\"x\":\"\xC3\x28\"}", "invalid unicode code point at line 1 column 7"},
        {"{\n  \"revision\": true\n}", "invalid type: boolean `true`, expected u64 at line 2 column 18"},
        {"{\"x\":\"\xC3\xA4\xC3\xA4\", \"revision\": null}",
         "invalid type: null, expected u64 at line 1 column 27"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of<Probe>(c.text), c.error) << c.text;

    // The same text through a record without such fields: only well-formedness counts.
    EXPECT_EQ(error_of<AgentIdleMinutes>(R"({"x":"\u00e4\ud83d\ude00\/\b\f\n\r\t\"\\"})"), "");
}

TEST(TextRecords, NestingIsLimitedTo128LevelsAlsoInSkippedValues) {
    const auto nested = [](int arrays) {
        return R"({"skip":)" + std::string(static_cast<std::size_t>(arrays), '[') +
               std::string(static_cast<std::size_t>(arrays), ']') + "}";
    };
    EXPECT_EQ(message_of<AgentIdleMinutes>(nested(127)), "");
    EXPECT_EQ(message_of<AgentIdleMinutes>(nested(128)), "recursion limit exceeded");
    EXPECT_EQ(message_of<AgentIdleMinutes>(nested(100000)), "recursion limit exceeded");
}

TEST(TextEnumerations, ANameOrASingleEntryObjectWithNull) {
    struct Case {
        std::string appearance;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"("dark")", ""},
        {R"({"dark":null})", ""},
        {R"( { "dark" : null } )", ""},
        {R"("Dark")", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
        {R"({"Dark":1})", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
        {R"({"dark":1})", "invalid type: integer `1`, expected unit"},
        {R"({"dark":null,"light":null})", "expected value"},
        {R"({})", "expected value"},
        {R"({1:null})", "key must be a string"},
        {R"({"dark":null)", "EOF while parsing an object"},
        {"2", "expected value"},
        {"null", "expected value"},
        {"[]", "expected value"},
    };
    for (const Case& c : cases) {
        const std::string text = R"({"appearance":)" + c.appearance + "}";
        EXPECT_EQ(message_of<AppSettings>(text), c.message) << text;
        if (c.message.empty()) {
            EXPECT_EQ(from_text<AppSettings>(text)->appearance, Appearance::dark);
        }
    }
    EXPECT_EQ(message_of<AppSettings>(R"({"panelMode":"float"})"),
              "unknown variant `float`, expected one of `auto`, `popover`, `window`");
}

TEST(TextSettings, DefaultsFillWhatIsMissingAndValuesAreStrict) {
    EXPECT_EQ(from_text<AppSettings>("{}").value(), AppSettings{});
    EXPECT_EQ(from_text<AppSettings>("[]").value(), AppSettings{});
    AppSettings german;
    german.language = "de";
    EXPECT_EQ(from_text<AppSettings>(R"(["de"])").value(), german);
    EXPECT_EQ(error_of<AppSettings>(R"({"idle":null})"),
              "invalid type: null, expected struct IdleSettings at line 1 column 12");
    EXPECT_EQ(error_of<AppSettings>("[" + std::string(16 * 3, ' ') + "null,\"system\",\"auto\",\"off\",\"k\",false," +
                                    "{},{},false,false,{},{},{},{},{},{},5]"),
              "trailing characters at line 1 column 123");

    const AppSettings s = from_text<AppSettings>(
                              R"({"idle":{},"reminder":{"afterHours":3},"theme":"dark",)"
                              R"("nudge":{"workdays":[1,1,7]},"agents":{"idleMinutes":[5],"projectMapping":)"
                              R"({"b":"x","a":"y","a":"z"}},"miniTimer":{"hideFromCapture":false}})")
                              .value();
    EXPECT_EQ(s.idle, core::settings::IdleSettings{});
    EXPECT_EQ(s.reminder.after_hours, 3.0);
    EXPECT_EQ(s.nudge.workdays, (std::vector<std::int32_t>{1, 1, 7}));
    EXPECT_EQ(s.agents.idle_minutes, (AgentIdleMinutes{5, 15, 15}));
    EXPECT_EQ(s.agents.project_mapping, (std::map<std::string, std::string>{{"a", "z"}, {"b", "x"}}));
    EXPECT_FALSE(s.mini_timer.hide_from_capture);
    EXPECT_NE(to_json_text(s).find(R"("projectMapping":{"a":"z","b":"x"})"), std::string::npos);
    EXPECT_EQ(from_text<AppSettings>(R"({"nudge":{"workdays":[]}})")->nudge.workdays, std::vector<std::int32_t>{});
    EXPECT_EQ(from_text<AppSettings>(R"({"agents":{"idleMinutes":{"codex":5}}})")->agents.idle_minutes,
              (AgentIdleMinutes{15, 5, 15}));

    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"language":null})", ""},
        {R"({"toggleShortcut":null})", "invalid type: null, expected a string"},
        {R"({"idle":{"timeoutMinutes":15.0}})", "invalid type: floating point `15.0`, expected i32"},
        {R"({"idle":{"timeoutMinutes":2147483648}})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"idle":{"timeoutMinutes":-5}})", ""},
        {R"({"reminder":{"afterHours":null}})", "invalid type: null, expected f64"},
        {R"({"agents":{"projectMapping":{"a":1}}})", "invalid type: integer `1`, expected a string"},
        {R"({"agents":{"projectMapping":[]}})", "invalid type: sequence, expected a map"},
        {R"({"nudge":{"workdays":"1"}})", "invalid type: string \"1\", expected a sequence"},
        {R"({"backup":{},"theme":{"x":[1]},"backup":{}})", "duplicate field `backup`"},
        {R"({"billing":{"defaultRoundingMode":{"up":null}}})", ""},
        {R"({"updates":[true,false]})", "trailing characters"},
    };
    for (const Case& c : cases) EXPECT_EQ(message_of<AppSettings>(c.text), c.message) << c.text;

    // A text of the writer, which writes a non-finite number as null, reads it as not-a-number;
    // a null where a text belongs is still refused.
    const auto written = from_text<AppSettings>(R"({"reminder":{"afterHours":null}})", NullNumber::not_a_number);
    ASSERT_TRUE(written.has_value()) << written.error().text();
    EXPECT_TRUE(std::isnan(written->reminder.after_hours));
    EXPECT_FALSE(from_text<AppSettings>(R"({"toggleShortcut":null})", NullNumber::not_a_number).has_value());
}

TEST(TextSettings, TheWrittenTextReadsBackAndWritesTheSameBytes) {
    const std::string defaults =
        R"({"language":null,"appearance":"system","panelMode":"auto","trayLabel":"taskAndTime",)"
        R"("toggleShortcut":"Ctrl+Super+T","launchAtLogin":false,"reminder":{"enabled":false,"afterHours":4.0},)"
        R"("idle":{"detectionEnabled":false,"timeoutMinutes":15},"activityCaptureEnabled":false,)"
        R"("activityCaptureTitles":false,"nudge":{"enabled":false,"thresholdMinutes":10,"workHoursEnabled":true,)"
        R"("workStartHour":8,"workEndHour":19,"workdays":[2,3,4,5,6],"snoozeMinutes":90,"endOfDayEnabled":true,)"
        R"("endOfDayHour":17,"endOfDayMinUntracked":30,"learnAppProjects":true},"billing":)"
        R"({"defaultCurrencyCode":null,"defaultRoundingIncrementMinutes":1,"defaultRoundingMode":"nearest"},)"
        R"("backup":{"autoEnabled":false,"intervalDays":7,"rotationCount":5,"folder":null},"agents":)"
        R"({"idleMinutes":{"claude":15,"codex":15,"antigravity":15},"statuslineEnabled":true,"projectMapping":{}},)"
        R"("miniTimer":{"enabled":false,"hideWhenIdle":false,"hideFromCapture":true},"updates":{"automaticCheck":true}})";
    EXPECT_EQ(to_json_text(AppSettings{}), defaults);

    AppSettings s = AppSettings::first_run();
    s.language = "de";
    s.reminder.after_hours = 0.1 + 0.2;
    s.billing.default_currency_code = "CHF";
    s.backup.folder = "/home/ä/\"backups\"";
    s.agents.project_mapping = {{"/b", "x"}, {"/a", "y"}};
    s.nudge.workdays = {};
    for (const AppSettings& original : {AppSettings{}, s}) {
        const std::string text = to_json_text(original);
        const auto back = from_text<AppSettings>(text);
        ASSERT_TRUE(back.has_value()) << back.error().text();
        EXPECT_EQ(*back, original);
        EXPECT_EQ(to_json_text(*back), text);
    }
}

TEST(TextRoundingRule, BothFieldsRequiredInEitherForm) {
    using core::calc::RoundingRule;
    EXPECT_EQ(from_text<RoundingRule>(R"([15,"up"])").value(), (RoundingRule{15, core::RoundingMode::up}));
    EXPECT_EQ(from_text<RoundingRule>(R"({"mode":"up","incrementMinutes":15})").value(),
              (RoundingRule{15, core::RoundingMode::up}));
    EXPECT_EQ(message_of<RoundingRule>(R"({"incrementMinutes":15})"), "missing field `mode`");
    EXPECT_EQ(message_of<RoundingRule>("{}"), "missing field `incrementMinutes`");
    EXPECT_EQ(message_of<RoundingRule>("[15]"), "invalid length 1, expected struct RoundingRule with 2 elements");
    EXPECT_EQ(message_of<RoundingRule>("[]"), "invalid length 0, expected struct RoundingRule with 2 elements");
    EXPECT_EQ(message_of<RoundingRule>("null"), "invalid type: null, expected struct RoundingRule");
    EXPECT_EQ(to_json_text(RoundingRule{15, core::RoundingMode::down}), R"({"incrementMinutes":15,"mode":"down"})");
}

}  // namespace
}  // namespace rure::app::ipc
