// The fields of every record a command takes, one broken at a time inside an otherwise valid
// record: a required field missing or null, each field given a value of the wrong kind, whole
// numbers out of range, times without an offset, unknown enumeration names, and the
// positional form one element too long or too short. The settings patch's sub-records and a
// day review's choices are broken field by field the same way. Every call is refused with the
// decoder's text for that field, and the store and the settings stay as they were.
#include <map>
#include <set>

#include <rure/app/ipc/inputs.hpp>
#include <rure/core/settings.hpp>

#include "malformed_args_support.hpp"

namespace rure::app::commands {
namespace {

using namespace testing;
namespace rec = core::record;

class MalformedRecordFields : public MalformedArgsApp {};

// A broken record and the reasons its refusal may give (one, or one of the date-parse texts).
struct FieldCase {
    std::string what;
    Json record;
    std::set<std::string> reasons;
    bool missing = false;  // the field left out
};

template <class M>
struct Inner {
    using type = M;
};
template <class M>
struct Inner<std::optional<M>> {
    using type = M;
};

// What a field of type M expects, in the decoder's words.
template <class M>
std::string field_expected() {
    using I = typename Inner<M>::type;
    if constexpr (std::is_same_v<I, std::string>) return "a string";
    else if constexpr (std::is_same_v<I, bool>) return "a boolean";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<I, double>) return "f64";
    else if constexpr (std::is_same_v<I, core::time::UtcDateTime>) return "an RFC 3339 formatted date and time string";
    else if constexpr (std::is_same_v<I, core::time::Date>) return "a formatted date string";
    else if constexpr (rec::is_list_v<I>) return "a sequence";
    else if constexpr (rec::is_text_map_v<I>) return "a map";
    else if constexpr (rec::DescribedEnum<I>) return "string or map";
    else return "struct " + std::string(rec::describe<I>().name);
}

template <class E>
std::vector<std::string> names_of() {
    std::vector<std::string> out;
    for (const std::string_view name : rec::describe<E>().names) out.emplace_back(name);
    return out;
}

// A value of type M that decodes.
template <class M>
Json sample();

// A record of type R with every field that is not optional or defaulted given a sample.
template <class R>
Json record_sample() {
    Json out = Json::object();
    rec::for_each_field<R>([&](const auto& f, auto) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        if (f.presence == rec::Presence::required) out[std::string(f.key)] = sample<M>();
    });
    return out;
}

template <class M>
Json sample() {
    using I = typename Inner<M>::type;
    if constexpr (rec::is_optional_v<M>) return nullptr;
    else if constexpr (std::is_same_v<I, std::string>) return "x";
    else if constexpr (std::is_same_v<I, bool>) return false;
    else if constexpr (std::is_same_v<I, std::int32_t>) return 1;
    else if constexpr (std::is_same_v<I, double>) return 1.0;
    else if constexpr (std::is_same_v<I, core::time::UtcDateTime>) return "2024-05-01T08:00:00Z";
    else if constexpr (std::is_same_v<I, core::time::Date>) return "2024-05-01";
    else if constexpr (rec::is_list_v<I>) return Json::array();
    else if constexpr (rec::is_text_map_v<I>) return Json::object();
    else if constexpr (rec::DescribedEnum<I>) return std::string(rec::describe<I>().names[0]);
    else return record_sample<I>();
}

// The refusals one field of type M can be brought to, as (what, value, reasons).
template <class M>
std::vector<FieldCase> broken_values(const std::string& key, bool required) {
    using I = typename Inner<M>::type;
    const std::string expected = field_expected<M>();
    std::vector<FieldCase> out;
    const auto add = [&](std::string what, Json value, std::set<std::string> reasons) {
        out.push_back({key + " " + what, std::move(value), std::move(reasons), false});
    };
    struct Wrong {
        const char* json;
        const char* found;
    };
    for (const Wrong& w : {Wrong{"7", "integer `7`"}, Wrong{"1.5", "floating point `1.5`"}, Wrong{"true", "boolean `true`"},
                           Wrong{"\"7\"", "string \"7\""}, Wrong{"null", "null"}, Wrong{"[7]", "sequence"},
                           Wrong{"{\"a\": 1, \"b\": 2}", "map"}}) {
        const Json value = Json::parse(w.json);
        const std::string kind_of(w.json);
        if (value.is_null() && rec::is_optional_v<M>) continue;
        if constexpr (std::is_same_v<I, std::string>) {
            if (value.is_string()) continue;
        } else if constexpr (std::is_same_v<I, bool>) {
            if (value.is_boolean()) continue;
        } else if constexpr (std::is_same_v<I, std::int32_t>) {
            if (value.is_number_integer()) continue;
        } else if constexpr (std::is_same_v<I, double>) {
            if (value.is_number()) continue;
        } else if constexpr (std::is_same_v<I, core::time::UtcDateTime> || std::is_same_v<I, core::time::Date>) {
            if (value.is_string()) {
                add("given " + kind_of, value, date_parse_texts());
                continue;
            }
        } else if constexpr (rec::is_list_v<I>) {
            if (value.is_array()) {
                // The element 7 is refused as the element's kind.
                continue;
            }
        } else if constexpr (rec::is_text_map_v<I>) {
            if (value.is_object()) continue;
        } else if constexpr (rec::DescribedEnum<I>) {
            if (value.is_string()) {
                add("given " + kind_of, value, {"unknown variant `7`, expected " + [] {
                    const auto names = names_of<I>();
                    std::string listed = names.size() == 2 ? "`" + names[0] + "` or `" + names[1] + "`" : "one of ";
                    for (std::size_t i = 0; names.size() != 2 && i < names.size(); ++i) {
                        listed += (i ? ", `" : "`") + names[i] + "`";
                    }
                    return listed;
                }()});
                continue;
            }
            if (value.is_object()) {
                add("given two names", value, {"invalid value: map, expected map with a single key"});
                continue;
            }
        } else {
            if (value.is_object() || value.is_array()) continue;  // a nested record's forms: broken field by field
        }
        add("given " + kind_of, value, {invalid_type(w.found, expected)});
    }
    if (required) out.push_back({key + " missing", Json(), {"missing field `" + key + "`"}, true});
    if constexpr (std::is_same_v<I, std::int32_t>) {
        add("above i32", Json::parse("2147483648"), {"invalid value: integer `2147483648`, expected i32"});
        add("below i32", Json::parse("-2147483649"), {"invalid value: integer `-2147483649`, expected i32"});
        add("as 30.0", Json::parse("30.0"), {invalid_type("floating point `30.0`", "i32")});
    } else if constexpr (std::is_same_v<I, core::time::UtcDateTime>) {
        add("without offset", "2026-03-02T09:15:00", {"premature end of input"});
    } else if constexpr (std::is_same_v<I, core::time::Date>) {
        add("not a day", "2026-02-30", date_parse_texts());
    } else if constexpr (rec::is_list_v<I>) {
        using E = typename I::value_type;
        if constexpr (rec::DescribedEnum<E>) {
            add("holding an unknown name", Json::array({"x"}), {unknown_variant("x", names_of<E>())});
            add("holding a number", Json::array({7}), {invalid_type("integer `7`", "string or map")});
        } else {
            add("holding a list", Json::array({Json::array()}), {invalid_type("sequence", field_expected<E>())});
        }
    }
    return out;
}

// Every field of R broken in turn inside `base` (the record's object form), each broken
// record handed to `wrap` to become the argument; nested records are broken field by field.
template <class R>
void field_cases(const Json& base, const std::function<Json(Json)>& wrap, const std::string& path,
                 std::vector<FieldCase>& out) {
    const auto& d = rec::describe<R>();
    const std::size_t n = std::remove_cvref_t<decltype(d)>::size;
    Json positional = Json::array();
    bool last_defaulted = false;
    rec::for_each_field<R>([&](const auto& f, auto index) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        using I = typename Inner<M>::type;
        const std::string key(f.key);
        positional.push_back(base.contains(key) ? base[key] : sample<M>());
        if (index + 1 == n) last_defaulted = f.presence == rec::Presence::defaulted;
        for (FieldCase& c : broken_values<M>(key, f.presence == rec::Presence::required)) {
            Json broken = base;
            if (c.missing) {
                broken.erase(key);
            } else {
                broken[key] = std::move(c.record);
            }
            out.push_back({path + c.what, wrap(std::move(broken)), std::move(c.reasons), false});
        }
        if constexpr (rec::DescribedRecord<I>) {
            const Json inner_base = record_sample<I>();
            field_cases<I>(
                inner_base,
                [wrap, base, key](Json inner) {
                    Json outer = base;
                    outer[key] = std::move(inner);
                    return wrap(std::move(outer));
                },
                path + key + ".", out);
        }
    });
    Json longer = positional;
    longer.push_back(nullptr);
    out.push_back({path + "positional, one element too many", wrap(std::move(longer)),
                   {"invalid length " + std::to_string(n + 1) + ", expected fewer elements in array"}, false});
    if (!last_defaulted) {
        Json shorter = positional;
        shorter.erase(shorter.size() - 1);
        out.push_back({path + "positional, one element short", wrap(std::move(shorter)),
                       {"invalid length " + std::to_string(n - 1) + ", expected struct " + std::string(d.name) + " with " +
                        std::to_string(n) + " elements"}, false});
    }
}

// The commands' record arguments, with the type each is read as.
struct RecordArgument {
    std::string command;
    std::string key;
    void (*cases)(const std::function<Json(Json)>& wrap, std::vector<FieldCase>& out);
    bool list = false;  // the argument is a list of such records
};

template <class R>
void cases_of(const std::function<Json(Json)>& wrap, std::vector<FieldCase>& out) {
    field_cases<R>(record_sample<R>(), wrap, "", out);
}

TEST_F(MalformedRecordFields, EachBrokenFieldIsRefusedWithItsTextAndNothingIsStored) {
    const RecordArgument arguments[] = {
        {"start_timer", "request", &cases_of<ipc::StartTimerRequest>},
        {"update_running_entry", "input", &cases_of<ipc::RunningEntryUpdate>},
        {"add_manual_entry", "input", &cases_of<ipc::ManualEntryInput>},
        {"update_entry", "input", &cases_of<ipc::EntryUpdate>},
        {"save_filter", "input", &cases_of<ipc::SavedFilterInput>},
        {"create_client", "input", &cases_of<ipc::ClientInput>},
        {"update_client", "input", &cases_of<ipc::ClientInput>},
        {"create_project", "input", &cases_of<ipc::ProjectInput>},
        {"update_project", "input", &cases_of<ipc::ProjectInput>},
        {"get_report", "query", &cases_of<ipc::ReportQuery>},
        {"export_report_csv", "query", &cases_of<ipc::ReportQuery>},
        {"export_timesheet_pdf", "query", &cases_of<ipc::ReportQuery>},
        {"onboarding_complete_setup", "input", &cases_of<ipc::OnboardingSetupInput>},
        {"save_webhook", "input", &cases_of<ipc::WebhookInput>},
        {"update_settings", "patch", &cases_of<core::settings::SettingsPatch>},
        {"accept_day_proposals", "choices", &cases_of<ipc::ProposalChoice>, true},
    };
    const std::string before = fingerprint();
    for (const RecordArgument& argument : arguments) {
        const CommandSpec* spec = find_command(argument.command);
        ASSERT_NE(spec, nullptr) << argument.command;
        // The arguments before this one, valid.
        Json prefix = Json::object();
        std::size_t index = 0;
        for (; index < spec->arg_count && spec->args[index].key != argument.key; ++index) {
            const ArgSpec& arg = spec->args[index];
            prefix[std::string(arg.key)] = arg.kind == ArgKind::int32 ? Json(0) : Json("x");
        }
        ASSERT_LT(index, spec->arg_count) << argument.command << " has no argument " << argument.key;
        std::vector<FieldCase> cases;
        argument.cases([&](Json record) { return argument.list ? one_element(std::move(record)) : record; }, cases);
        for (FieldCase& c : cases) {
            SCOPED_TRACE(argument.command + " " + argument.key + ": " + c.what);
            Json payload = prefix;
            payload[argument.key] = std::move(c.record);
            const Answer answer = bounded_call(argument.command, std::move(payload), c.what);
            EXPECT_FALSE(answer.ok) << answer.value.dump().substr(0, 300);
            if (!answer.value.is_string()) {
                ADD_FAILURE() << "answered " << answer.value.dump().substr(0, 300);
                continue;
            }
            const std::string& text = answer.value.get_ref<const std::string&>();
            const std::string prefix_text = reason_text(argument.key, argument.command, "");
            EXPECT_TRUE(text.starts_with(prefix_text) && c.reasons.contains(text.substr(prefix_text.size()))) << text;
        }
    }
    EXPECT_EQ(fingerprint(), before);
}

}  // namespace
}  // namespace rure::app::commands
