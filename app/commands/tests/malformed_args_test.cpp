// Every command of the table against arguments the web UI should never send: each required
// argument missing, every argument of the wrong JSON kind, numbers out of range, unparseable
// dates and times, records and enumerations in the wrong form, deeply nested values, and
// well-formed but odd values (huge texts, embedded NULs, extreme numbers and instants) that
// reach the bodies. Each call must be answered in bounded time, a refused one with the
// argument step's exact text, and a failed one must leave the store and the settings as
// they were (compared through a second, read-only connection).
//
// Commands without JSON arguments are not called: there is nothing to malform, and their
// bodies quit, open dialogs, reach the network or change data by design.
#include <cctype>
#include <map>
#include <set>

#include "malformed_args_support.hpp"

namespace rure::app::commands {
namespace {

using namespace testing;

class MalformedArgs : public MalformedArgsApp {};

// What a record or an enumeration argument is, by its command and key.
struct Shape {
    std::string name;                 // the record's type name; empty for an enumeration
    std::vector<std::string> names;   // an enumeration's wire names in declaration order
    std::size_t fields = 0;           // a record's field count
    std::string first_required;       // the record's first required key; empty: none required
    std::string first_expected;       // what the record's first field expects
    std::string valid;                // a value that decodes, as JSON text
    bool is_enum() const { return name.empty(); }
};

Shape record_shape(std::string name, std::size_t fields, std::string first_required, std::string first_expected,
             std::string valid) {
    return Shape{std::move(name), {}, fields, std::move(first_required), std::move(first_expected), std::move(valid)};
}
Shape enum_shape(std::vector<std::string> names) {
    const std::string first = names.front();
    return Shape{{}, std::move(names), 0, {}, {}, Json(first).dump()};
}

const std::map<std::string, Shape>& shapes() {
    static const std::map<std::string, Shape> table = [] {
        const Shape period = enum_shape({"thisWeek", "lastWeek", "thisMonth", "lastMonth", "thisYear", "custom", "allTime"});
        const Shape query = record_shape("ReportQuery", 7, "period", "string or map", R"({"period": "thisMonth"})");
        const Shape client = record_shape("ClientInput", 6, "name", "a string",
                                    R"({"name": "Odd Client", "hourlyRate": 1, "roundingIncrementMinutes": 1})");
        const Shape project = record_shape("ProjectInput", 10, "clientId", "a string",
                                     R"({"clientId": "c-none", "name": "Odd", "hourlyRate": 1, "billableDefault": false,
                                         "roundingIncrementMinutes": 1, "budgetAmount": 0})");
        const Shape mcp = enum_shape({"claudeDesktop", "claudeCode", "cursor", "codex", "vscode", "windsurf"});
        return std::map<std::string, Shape>{
            {"start_timer.request", record_shape("StartTimerRequest", 5, "projectId", "a string",
                                           R"({"projectId": "p-none", "mode": "parallel", "backdateToUntracked": false,
                                               "source": "panel"})")},
            {"update_running_entry.input", record_shape("RunningEntryUpdate", 3, "description", "a string",
                                                  R"({"description": "d", "projectId": "p-none",
                                                      "startTime": "2024-05-01T08:00:00Z"})")},
            {"resolve_recovery.choice", enum_shape({"resume", "stopAtHeartbeat", "discard"})},
            {"resolve_idle_recovery.choice", enum_shape({"asBreak", "keep", "discardStop"})},
            {"list_entries.period", period},
            {"get_project_entries.period", period},
            {"get_bucket_entries.granularity", enum_shape({"day", "week", "month"})},
            {"add_manual_entry.input", record_shape("ManualEntryInput", 7, "clientId", "a string",
                                              R"({"clientId": "c-none", "projectId": "p-none", "description": "d",
                                                  "startTime": "2024-05-01T08:00:00Z", "endTime": "2024-05-01T09:00:00Z"})")},
            {"update_entry.input", record_shape("EntryUpdate", 8, "clientId", "a string",
                                          R"({"clientId": "c-none", "projectId": "p-none", "description": "d",
                                              "billable": false, "startTime": "2024-05-01T08:00:00Z",
                                              "endTime": "2024-05-01T09:00:00Z", "unlockInvoiced": false})")},
            {"save_filter.input", record_shape("SavedFilterInput", 5, "name", "a string",
                                         R"({"name": "f", "chip": "all", "query": "", "period": "thisWeek"})")},
            {"create_client.input", client},
            {"update_client.input", client},
            {"create_project.input", project},
            {"update_project.input", project},
            {"get_report.query", query},
            {"export_csv.period", period},
            {"export_report_csv.query", query},
            {"export_timesheet_pdf.query", query},
            {"open_main_window.page", enum_shape({"heute", "eintraege", "berichte", "kunden", "einstellungen"})},
            {"open_settings_window.tab", enum_shape({"general", "tray", "shortcuts", "tracking", "agents", "suite",
                                                      "companion", "mcp", "webhooks", "backup", "reset", "help", "about"})},
            {"update_settings.patch", record_shape("SettingsPatch", 15, "", "a string", "{}")},
            {"panel_hide.reason", enum_shape({"toggle", "esc", "blur", "timerStarted", "openSettings", "openReports",
                                               "openMain", "quit", "close", "trayMenu", "other"})},
            {"panel_set_hold.reason", enum_shape({"ime", "drag"})},
            {"panel_set_period.period", period},
            {"mini_timer_pointer.phase", enum_shape({"down", "up", "dragStart", "dragMove", "dragEnd"})},
            {"nudge_act.action", enum_shape({"track", "later", "muteToday", "review", "bookActive", "bookWallclock",
                                              "discard", "close", "timeout"})},
            {"onboarding_set_phase.phase", enum_shape({"quickTrack", "nudge", "timeline", "drag", "trayHint", "setup"})},
            {"onboarding_complete_setup.input", record_shape("OnboardingSetupInput", 5, "clientName", "a string",
                                                       R"({"clientName": "", "hourlyRateText": "", "projectName": ""})")},
            {"install_mcp.client", mcp},
            {"uninstall_mcp.client", mcp},
            {"set_agent_tool_enabled.tool", enum_shape({"claude", "codex", "antigravity"})},
            {"save_webhook.input", record_shape("WebhookInput", 8, "name", "a string",
                                          R"({"name": "w", "url": "http://127.0.0.1:9/", "events": [], "isActive": false,
                                              "retryAttempts": 1, "timeoutMs": 1000})")},
        };
    }();
    return table;
}

// A list argument: what its elements are.
struct ListShape {
    std::string element_expected;  // the wrong-kind expectation of an element
    std::string empty_element;     // the reason an element given as {} gets; empty: {} is no element
    std::string nested_expected;   // what an element given as an array expects first
    std::string element;           // an element that decodes, as JSON text
};

const std::map<std::string, ListShape>& list_shapes() {
    static const std::map<std::string, ListShape> table{
        {"install_update.confirmedTimerIds", {"a string", "", "a string", R"("x")"}},
        // A choice given as an array is read by position: its first element is the key.
        {"accept_day_proposals.choices", {"struct ProposalChoice", "missing field `key`", "a string", R"({"key": "x"})"}},
    };
    return table;
}

std::string shape_key(const CommandSpec& spec, const ArgSpec& arg) {
    return std::string(spec.name) + "." + std::string(arg.key);
}

// What a wrong kind of value is compared against.
std::string expected_of(const CommandSpec& spec, const ArgSpec& arg) {
    switch (arg.kind) {
        case ArgKind::text: return "a string";
        case ArgKind::flag: return "a boolean";
        case ArgKind::int32: return "i32";
        case ArgKind::uint32: return "u32";
        case ArgKind::number: return "f64";
        case ArgKind::timestamp: return "an RFC 3339 formatted date and time string";
        case ArgKind::date: return "a formatted date string";
        case ArgKind::list: return "a sequence";
        case ArgKind::record: break;
    }
    const Shape& shape = shapes().at(shape_key(spec, arg));
    return shape.is_enum() ? "string or map" : "struct " + shape.name;
}

// A value every argument of its kind accepts.
Json valid_value(const CommandSpec& spec, const ArgSpec& arg) {
    switch (arg.kind) {
        case ArgKind::text: return "x";
        case ArgKind::flag: return false;
        case ArgKind::int32: return 0;
        case ArgKind::uint32: return 1;
        case ArgKind::number: return 1.0;
        case ArgKind::timestamp: return "2024-05-01T08:00:00Z";
        case ArgKind::date: return "2024-05-01";
        case ArgKind::list: return Json::array();
        case ArgKind::record: break;
    }
    return Json::parse(shapes().at(shape_key(spec, arg)).valid);
}

struct BadCall {
    std::string what;      // for the failure message
    Json payload;
    std::string exact;     // the whole refusal text; empty: `reasons` holds the accepted reasons
    std::string key;       // with `reasons`: the refused key
    std::set<std::string> reasons = {};
    std::string suffix = {};
};

// The arguments of `spec` before `index` with valid values, then `value` under the argument
// at `index` (none: the key left out).
Json payload_with(const CommandSpec& spec, std::size_t index, std::optional<Json> value) {
    Json payload = Json::object();
    for (std::size_t i = 0; i < index; ++i) payload[std::string(spec.args[i].key)] = valid_value(spec, spec.args[i]);
    if (value) payload[std::string(spec.args[index].key)] = std::move(*value);
    return payload;
}

// Every refusal the argument at `index` of `spec` can be brought to. Deeply nested values go
// only to the first argument of each expectation in `deep_done` (each costs tens of
// milliseconds in the sanitizer build).
std::vector<BadCall> bad_calls_for(const CommandSpec& spec, std::size_t index, std::set<std::string>& deep_done) {
    const ArgSpec& arg = spec.args[index];
    const std::string key(arg.key);
    const std::string expected = expected_of(spec, arg);
    const bool deep = deep_done.insert(expected + (arg.kind == ArgKind::list ? shape_key(spec, arg) : "")).second;
    std::vector<BadCall> out;
    const auto refused = [&](std::string what, Json value, const std::string& reason) {
        out.push_back({std::move(what), payload_with(spec, index, std::move(value)), reason_text(key, spec.name, reason), key});
    };
    // A refusal whose reason is one of `reasons`, or (none given) starts as a wrong-kind
    // floating-point refusal and ends in `suffix`.
    const auto refused_any = [&](std::string what, Json value, std::set<std::string> reasons, std::string suffix = {}) {
        out.push_back({std::move(what), payload_with(spec, index, std::move(value)), "", key, std::move(reasons),
                       std::move(suffix)});
    };

    if (!arg.optional) {
        out.push_back({"missing", payload_with(spec, index, std::nullopt), reason_text(key, spec.name, missing_key(spec.name, key)), key});
        if (index == 0) {
            for (const char* other : {"[1, 2]", "\"text\"", "7", "null", "true"}) {
                out.push_back({std::string("payload ") + other, Json::parse(other),
                               reason_text(key, spec.name, missing_key(spec.name, key)), key});
            }
        }
        // The key in another case is another key.
        std::string upper = key;
        upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
        Json cased = payload_with(spec, index, std::nullopt);
        cased[upper] = valid_value(spec, arg);
        out.push_back({"key " + upper, std::move(cased), reason_text(key, spec.name, missing_key(spec.name, key)), key});
    }

    // Values of a kind the argument never takes, with how the refusal names them.
    struct Wrong {
        const char* json;
        const char* found;
        std::set<ArgKind> accepted_by;
    };
    const Wrong wrongs[] = {
        {"5", "integer `5`", {ArgKind::int32, ArgKind::uint32, ArgKind::number}},
        {"1.5", "floating point `1.5`", {ArgKind::number}},
        {"2.0", "floating point `2.0`", {ArgKind::number}},
        {"true", "boolean `true`", {ArgKind::flag}},
        {"\"7\"", "string \"7\"", {ArgKind::text, ArgKind::timestamp, ArgKind::date, ArgKind::record}},
        {"null", "null", {}},
        {"[]", "sequence", {ArgKind::list, ArgKind::record}},
        {"{}", "map", {ArgKind::record}},
        {"{\"a\": [1, {\"b\": null}]}", "map", {ArgKind::record}},
    };
    for (const Wrong& w : wrongs) {
        if (w.accepted_by.contains(arg.kind)) continue;
        if (arg.optional && std::string_view(w.json) == "null") continue;
        refused(std::string("kind ") + w.json, Json::parse(w.json), invalid_type(w.found, expected));
    }
    if (deep && arg.kind != ArgKind::list && arg.kind != ArgKind::record) {
        refused("nested arrays", nested_arrays(), invalid_type("sequence", expected));
        refused("map holding nested arrays", one_key("deep", nested_arrays()), invalid_type("map", expected));
    }

    switch (arg.kind) {
        case ArgKind::int32:
            refused("above i32", Json::parse("2147483648"), "invalid value: integer `2147483648`, expected i32");
            refused("below i32", Json::parse("-2147483649"), "invalid value: integer `-2147483649`, expected i32");
            refused_any("beyond 64 bits", Json::parse("18446744073709551616"), {}, "`, expected i32");
            break;
        case ArgKind::uint32:
            refused("negative u32", Json::parse("-1"), "invalid value: integer `-1`, expected u32");
            refused("above u32", Json::parse("4294967296"), "invalid value: integer `4294967296`, expected u32");
            refused_any("1e308 for u32", Json::parse("1e308"), {}, "`, expected u32");
            break;
        case ArgKind::timestamp:
            refused("no offset", "2024-05-01T08:00:00", "premature end of input");
            refused("empty time", "", "premature end of input");
            for (const char* text : {"2026-13-45T00:00:00Z", "not a date", "99999-01-01T00:00:00Z", "2024-05-01",
                                     "2024-05-01T25:00:00Z", "2024-05-01T08:00:00+24:00", "2024-05-01T08:00:00Zjunk",
                                     "\xef\xbc\x92" "024-05-01T08:00:00Z" /* a full-width digit */}) {
                refused_any(std::string("time ") + text, text, date_parse_texts());
            }
            break;
        case ArgKind::date:
            refused("empty date", "", "premature end of input");
            for (const char* text : {"2026-13-45", "2024-02-30", "not a date", "99999-01-01", "02.03.2026",
                                     "2024-05-01T08:00:00Z", "+2024-05-01", "2024-5-1"}) {
                refused_any(std::string("date ") + text, text, date_parse_texts());
            }
            break;
        case ArgKind::list: {
            const ListShape& list = list_shapes().at(shape_key(spec, arg));
            refused("list of a number", Json::parse("[5]"), invalid_type("integer `5`", list.element_expected));
            if (deep) {
                refused("list of nested arrays", one_element(nested_arrays()), invalid_type("sequence", list.nested_expected));
            }
            refused("list of a map", Json::parse("[{}]"),
                    list.empty_element.empty() ? invalid_type("map", list.element_expected) : list.empty_element);
            refused("list with a bad last element", Json::parse(R"([{"key": "a"}, "b", 3])"),
                    list.empty_element.empty() ? invalid_type("map", list.element_expected)
                                               : invalid_type("string \"b\"", list.element_expected));
            break;
        }
        case ArgKind::record: {
            const Shape& shape = shapes().at(shape_key(spec, arg));
            if (deep) {
                refused("nested arrays", nested_arrays(),
                        invalid_type("sequence", shape.is_enum() ? expected : shape.first_expected));
            }
            if (shape.is_enum()) {
                refused("unknown name", "Bogus", unknown_variant("Bogus", shape.names));
                std::string capital = shape.names[0];
                capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
                refused("name with a capital", capital, unknown_variant(capital, shape.names));
                refused("empty name", "", unknown_variant("", shape.names));
                refused("name with a NUL", std::string(shape.names[0]) + std::string(1, '\0'),
                        unknown_variant(shape.names[0] + std::string(1, '\0'), shape.names));
                refused("empty map", Json::object(), "invalid value: map, expected map with a single key");
                refused("two names", Json{{shape.names[0], nullptr}, {"other", nullptr}},
                        "invalid value: map, expected map with a single key");
                refused("name holding a value", Json{{shape.names[0], 1}}, invalid_type("integer `1`", "unit"));
                if (deep) {
                    refused("unknown name holding nested arrays", one_key("deep", nested_arrays()),
                            unknown_variant("deep", shape.names));
                }
                refused("empty list", Json::array(), invalid_type("sequence", "string or map"));
            } else if (!shape.first_required.empty()) {
                const std::string missing = "missing field `" + shape.first_required + "`";
                refused("empty record", Json::object(), missing);
                Json unknown = Json::object();
                unknown["unknownKey"] = 1;
                if (deep) unknown["deep"] = nested_arrays();
                unknown[shape.first_required.substr(0, 1) == "n" ? "Name" : "X" + shape.first_required] = "x";
                refused("record of unknown keys", std::move(unknown), missing);
                refused("empty positional record", Json::array(),
                        "invalid length 0, expected struct " + shape.name + " with " + std::to_string(shape.fields) + " elements");
                Json wrong_inner = Json::object();
                wrong_inner[shape.first_required] = Json::array();
                refused("first field a list", std::move(wrong_inner), invalid_type("sequence", shape.first_expected));
            } else {
                // A patch: every key optional, every sub-record decoded whole.
                refused("patch with a text language given a list", Json{{"language", Json::array()}}, invalid_type("sequence", "a string"));
                refused("patch with a nudge given a text", Json{{"nudge", "x"}}, invalid_type("string \"x\"", "struct NudgeSettings"));
                refused("patch with nested arrays for idle", one_key("idle", nested_arrays()),
                        invalid_type("sequence", "a boolean"));
                refused("patch with too many elements", Json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                     nullptr, nullptr, nullptr, nullptr}),
                        "invalid length 16, expected fewer elements in array");
                refused("patch with an unknown appearance", Json{{"appearance", "Dark"}},
                        unknown_variant("Dark", {"system", "light", "dark"}));
                refused("patch with a fractional idle timeout", Json{{"idle", Json{{"timeoutMinutes", 2.5}}}},
                        invalid_type("floating point `2.5`", "i32"));
                refused("patch with an incomplete backup schedule",
                        Json{{"backupSchedule", Json{{"autoEnabled", true}, {"intervalDays", 1}}}}, "missing field `rotationCount`");
            }
            break;
        }
        default: break;
    }
    return out;
}


TEST_F(MalformedArgs, EveryCommandRefusesEachBadArgumentWithItsTextAndKeepsTheStore) {
    const std::string before = fingerprint();
    std::set<std::string> shaped;
    std::set<std::string> deep_done;
    for (const CommandSpec& spec : command_table()) {
        for (std::size_t index = 0; index < spec.arg_count; ++index) {
            const ArgSpec& arg = spec.args[index];
            if (arg.kind == ArgKind::record) {
                ASSERT_TRUE(shapes().contains(shape_key(spec, arg))) << "no shape for " << shape_key(spec, arg);
                shaped.insert(shape_key(spec, arg));
            }
            if (arg.kind == ArgKind::list) {
                ASSERT_TRUE(list_shapes().contains(shape_key(spec, arg))) << shape_key(spec, arg);
            }
            for (BadCall& bad : bad_calls_for(spec, index, deep_done)) {
                SCOPED_TRACE(std::string(spec.name) + " " + bad.what);
                const Answer answer = bounded_call(std::string(spec.name), std::move(bad.payload), bad.what);
                EXPECT_FALSE(answer.ok) << answer.value.dump().substr(0, 300);
                if (!answer.value.is_string()) {
                    ADD_FAILURE() << "answered " << answer.value.dump().substr(0, 300);
                    continue;
                }
                const auto& text = answer.value.get_ref<const std::string&>();
                if (!bad.exact.empty()) {
                    EXPECT_EQ(text, bad.exact);
                } else {
                    const std::string prefix = reason_text(bad.key, spec.name, "");
                    if (!text.starts_with(prefix)) {
                        ADD_FAILURE() << text;
                        continue;
                    }
                    const std::string reason = text.substr(prefix.size());
                    if (!bad.reasons.empty()) {
                        EXPECT_TRUE(bad.reasons.contains(reason)) << text;
                    } else {
                        EXPECT_TRUE(reason.starts_with("invalid type: floating point `")) << text;
                        EXPECT_TRUE(reason.ends_with(bad.suffix)) << text;
                    }
                }
            }
        }
    }
    EXPECT_EQ(shaped.size(), shapes().size()) << "a shape names no argument of the table";
    EXPECT_EQ(fingerprint(), before);
}

// Well-formed values a body may still choke on, by argument kind.
std::vector<std::pair<std::string, Json>> odd_values(const CommandSpec& spec, const ArgSpec& arg) {
    switch (arg.kind) {
        case ArgKind::text:
            return {{"1 MB text", std::string(1 << 20, 'x')},
                    {"text with a NUL", std::string("a\0b", 3)},
                    {"parent folders", "../../../../etc/passwd"},
                    {"empty text", ""},
                    {"blanks", " \t\n "},
                    {"non-ASCII text", "\u202e\u00e9\u2713\U0001F600"},
                    {"quotes and wildcards", "' OR 1=1 -- %_\\\""},
                    {"format directives", "%s%n{}{0}"}};
        case ArgKind::int32: return {{"i32 max", 2147483647}, {"i32 min", -2147483648LL}};
        case ArgKind::uint32: return {{"u32 zero", 0}, {"u32 max", 4294967295ULL}};
        case ArgKind::number: return {{"huge", 1e308}, {"huge negative", -1e308}, {"tiny", 5e-324}, {"negative zero", -0.0}};
        case ArgKind::timestamp:
            return {{"last instant", "9999-12-31T23:59:59.999999999-23:59"},
                    {"first instant", "0000-01-01T00:00:00+23:59"},
                    {"long fraction", "2024-05-01T08:00:00.0000000000000000000001Z"},
                    {"epoch", "1970-01-01T00:00:00Z"}};
        case ArgKind::date: return {{"last date", "9999-12-31"}, {"first date", "0000-01-01"}};
        case ArgKind::list: {
            const Json element = Json::parse(list_shapes().at(shape_key(spec, arg)).element);
            Json many = Json::array();
            for (int i = 0; i < 10'000; ++i) many.push_back(element);
            return {{"10,000 elements", std::move(many)}};
        }
        default: return {};
    }
}

TEST_F(MalformedArgs, ACommandWithoutArgumentsAnswersAnyPayloadAsItAnswersNone) {
    // Commands that only read: the others quit, open dialogs or reach the network.
    const std::string before = fingerprint();
    for (const std::string command : {"get_catalog", "list_ignored_entries", "list_saved_filters", "get_meeting_proposals",
                                      "list_webhooks", "agent_tools_status", "suite_commands", "whats_new_from_swift"}) {
        ASSERT_EQ(find_command(command)->arg_count, 0) << command;
        const Answer plain = bounded_call(command, Json::object(), "no payload");
        std::vector<std::pair<std::string, Json>> payloads;
        payloads.emplace_back("a list", Json::parse("[1, 2]"));
        payloads.emplace_back("a text", "x");
        payloads.emplace_back("null", nullptr);
        payloads.emplace_back("unknown keys", Json{{"entryId", 7}, {"input", "x"}});
        payloads.emplace_back("nested arrays", nested_arrays());
        payloads.emplace_back("a key holding nested arrays", one_key("deep", nested_arrays()));
        for (auto& [what, payload] : payloads) {
            const Answer answer = bounded_call(command, std::move(payload), what);
            EXPECT_EQ(answer.ok, plain.ok) << command << " " << what;
            EXPECT_EQ(answer.value, plain.value) << command << " " << what;
        }
    }
    EXPECT_EQ(fingerprint(), before);
}

TEST_F(MalformedArgs, OddWellFormedValuesAreAnsweredAndAFailedCallKeepsTheStore) {
    std::string before = fingerprint();
    const auto check = [&](const std::string& command, Json payload, const std::string& what) {
        SCOPED_TRACE(command + " " + what);
        const Answer answer = bounded_call(command, std::move(payload), what);
        if (answer.ok) {
            before = fingerprint();  // a success may change what it was asked to
            return;
        }
        ASSERT_TRUE(answer.value.is_string()) << answer.value.dump().substr(0, 300);
        const auto& text = answer.value.get_ref<const std::string&>();
        EXPECT_FALSE(text.starts_with("command " + command + " failed:")) << text.substr(0, 300);
        EXPECT_FALSE(text.starts_with("invalid args")) << text.substr(0, 300);
        EXPECT_EQ(fingerprint(), before) << text.substr(0, 300);
    };
    // The feedback body posts to the project's service: its inputs are checked in its own tests.
    const std::set<std::string_view> skipped{"send_feedback"};
    for (const CommandSpec& spec : command_table()) {
        if (skipped.contains(spec.name)) continue;
        for (std::size_t index = 0; index < spec.arg_count; ++index) {
            for (auto& [what, value] : odd_values(spec, spec.args[index])) {
                Json payload = Json::object();
                for (std::size_t i = 0; i < spec.arg_count; ++i) {
                    payload[std::string(spec.args[i].key)] = i == index ? std::move(value) : valid_value(spec, spec.args[i]);
                }
                check(std::string(spec.name), std::move(payload), std::string(spec.args[index].key) + ": " + what);
            }
        }
    }
    // Parameters written as JSON text, nested far deeper than any action takes, for an action
    // the program runs itself.
    const std::string deep_text = std::string(100'000, '[') + std::string(100'000, ']');
    for (const std::string& params : {deep_text, "{\"mode\": " + deep_text + "}", std::string(100'000, '{')}) {
        for (const char* command : {"run_suite_own_action", "invoke_suite_action"}) {
            check(command, Json{{"actionId", "rure.stopTimer"}, {"paramsJson", params}}, "deep parameters");
        }
    }
}

}  // namespace
}  // namespace rure::app::commands
