// The argument step of the commands: arguments found by key in the call's payload and read
// from the parsed value, enumerations, the input records in both forms, and the settings
// patch; every refusal is the invalid-args text.
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rure/app/ipc/args.hpp"
#include "rure/app/ipc/inputs.hpp"
#include "rure/core/settings.hpp"

namespace rure::app::ipc {
namespace {

using core::settings::SettingsPatch;

// The argument `key` of `command` from a payload written as JSON text (parsed as the web
// view parses it: keys sorted, the last of a repeated key kept).
template <class T>
Argument<T> arg(std::string_view command, std::string_view key, std::string_view payload) {
    return take<T>(command, Value::parse(payload), key);
}

template <class T>
std::string refusal(std::string_view command, std::string_view key, std::string_view payload) {
    const auto r = arg<T>(command, key, payload);
    return r ? std::string() : r.error();
}

TEST(Arguments, FoundByExactKeyOrRefusedWithTheInvalidArgsText) {
    EXPECT_EQ(refusal<ClientInput>("create_client", "input", "{}"),
              "invalid args `input` for command `create_client`: command create_client missing required key input");
    EXPECT_EQ(refusal<NudgeAction>("nudge_act", "action", R"({"Action":"track"})"),
              "invalid args `action` for command `nudge_act`: command nudge_act missing required key action");
    EXPECT_EQ(refusal<NudgeAction>("nudge_act", "action", R"(["track"])"),
              "invalid args `action` for command `nudge_act`: command nudge_act missing required key action");
    EXPECT_EQ(refusal<ClientInput>("create_client", "input", R"({"input":"x"})"),
              "invalid args `input` for command `create_client`: invalid type: string \"x\", expected struct "
              "ClientInput");
    EXPECT_EQ(refusal<std::int32_t>("get_day_timeline", "dayOffset", R"({"dayOffset":30.0})"),
              "invalid args `dayOffset` for command `get_day_timeline`: invalid type: floating point `30.0`, expected "
              "i32");
    EXPECT_EQ(refusal<std::int32_t>("get_day_timeline", "dayOffset", R"({"dayOffset":2147483648})"),
              "invalid args `dayOffset` for command `get_day_timeline`: invalid value: integer `2147483648`, "
              "expected i32");
    // A parsed payload holds a non-negative integer as unsigned and a negative one as signed:
    // both ends of the range are taken.
    EXPECT_EQ(arg<std::int32_t>("get_day_timeline", "dayOffset", R"({"dayOffset":2147483647})").value(), 2147483647);
    EXPECT_EQ(arg<std::int32_t>("get_day_timeline", "dayOffset", R"({"dayOffset":-2147483648})").value(),
              std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(arg<std::string>("stop_timer", "entryId", R"({"entryId":"a","entryId":"b"})").value(), "b");
    // A text is taken as sent: blanks kept, an empty one accepted, nothing cut.
    for (const std::string& text : {std::string(), std::string(" Call \u00e4\n"), std::string(100'000, 'x')}) {
        Value payload = Value::object();
        payload["description"] = text;
        EXPECT_EQ(take<std::string>("update_running_entry", payload, "description").value(), text);
    }

    const Value tab = Value::parse(R"({"tab":null,"page":"kunden"})");
    EXPECT_EQ(take_optional<SettingsTab>("open_settings_window", tab, "tab").value(), std::nullopt);
    EXPECT_EQ(take_optional<SettingsTab>("open_settings_window", Value::object(), "tab").value(), std::nullopt);
    EXPECT_EQ(take_optional<MainPage>("open_main_window", tab, "page").value(), MainPage::kunden);
    EXPECT_EQ(take_optional<SettingsTab>("open_settings_window", Value::parse(R"({"tab":5})"), "tab").error(),
              "invalid args `tab` for command `open_settings_window`: invalid type: integer `5`, expected string or "
              "map");
}

TEST(Arguments, EnumerationsAreANameOrASingleKeyObjectHoldingNull) {
    const std::string nine =
        "one of `track`, `later`, `muteToday`, `review`, `bookActive`, `bookWallclock`, `discard`, `close`, "
        "`timeout`";
    struct Case {
        std::string action;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {R"("track")", ""},
        {R"({"track":null})", ""},
        {R"("Track")", "unknown variant `Track`, expected " + nine},
        {R"({"track":1})", "invalid type: integer `1`, expected unit"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"track":null,"later":null})", "invalid value: map, expected map with a single key"},
        {"null", "invalid type: null, expected string or map"},
        {"3", "invalid type: integer `3`, expected string or map"},
        {"[]", "invalid type: sequence, expected string or map"},
    };
    for (const Case& c : cases) {
        const std::string got = refusal<NudgeAction>("nudge_act", "action", R"({"action":)" + c.action + "}");
        EXPECT_EQ(got, c.reason.empty() ? "" : "invalid args `action` for command `nudge_act`: " + c.reason) << c.action;
    }
    EXPECT_EQ(refusal<PanelHoldReason>("panel_set_hold", "reason", R"({"reason":"hold"})"),
              "invalid args `reason` for command `panel_set_hold`: unknown variant `hold`, expected `ime` or `drag`");
    EXPECT_EQ(from_value<SettingsTab>(Value("x")).error().message,
              "unknown variant `x`, expected one of `general`, `tray`, `shortcuts`, `tracking`, `agents`, `suite`, "
              "`companion`, `mcp`, `webhooks`, `backup`, `reset`, `help`, `about`");
    EXPECT_EQ(from_value<StartSource>(Value("mcp")).value(), StartSource::mcp);
    EXPECT_EQ(from_value<StartSource>(Value("continue")).value(), StartSource::continue_);
    EXPECT_EQ(from_value<StartSource>(Value("MCP")).error().message.rfind("unknown variant `MCP`", 0), 0u);
    EXPECT_EQ(from_value<MainPage>(Value("einstellungen")).value(), MainPage::einstellungen);
}

// Each wire name reads as the variant it names and is the name written for that variant; the
// enumeration declares no other name.
template <class E>
void expect_wire_names(std::initializer_list<std::pair<E, std::string_view>> variants) {
    const auto& names = core::record::describe<E>().names;
    EXPECT_EQ(names.size(), variants.size()) << names[0];
    for (const auto& [variant, name] : variants) {
        const auto got = from_value<E>(Value(std::string(name)));
        ASSERT_TRUE(got.has_value()) << name << ": " << got.error().message;
        EXPECT_TRUE(*got == variant) << name;
        EXPECT_EQ(core::record::name_of(variant), name);
    }
}

TEST(Arguments, EachWireNameReadsAsTheVariantItNames) {
    using core::settings::Appearance;
    using core::settings::PanelModeSetting;
    using core::settings::TrayLabelMode;
    expect_wire_names<NudgeAction>({{NudgeAction::track, "track"},
                                    {NudgeAction::later, "later"},
                                    {NudgeAction::muteToday, "muteToday"},
                                    {NudgeAction::review, "review"},
                                    {NudgeAction::bookActive, "bookActive"},
                                    {NudgeAction::bookWallclock, "bookWallclock"},
                                    {NudgeAction::discard, "discard"},
                                    {NudgeAction::close, "close"},
                                    {NudgeAction::timeout, "timeout"}});
    expect_wire_names<RecoveryChoice>({{RecoveryChoice::resume, "resume"},
                                       {RecoveryChoice::stopAtHeartbeat, "stopAtHeartbeat"},
                                       {RecoveryChoice::discard, "discard"}});
    expect_wire_names<IdleRecoveryChoice>({{IdleRecoveryChoice::asBreak, "asBreak"},
                                           {IdleRecoveryChoice::keep, "keep"},
                                           {IdleRecoveryChoice::discardStop, "discardStop"}});
    expect_wire_names<OnboardingPhase>({{OnboardingPhase::quickTrack, "quickTrack"},
                                        {OnboardingPhase::nudge, "nudge"},
                                        {OnboardingPhase::timeline, "timeline"},
                                        {OnboardingPhase::drag, "drag"},
                                        {OnboardingPhase::trayHint, "trayHint"},
                                        {OnboardingPhase::setup, "setup"}});
    expect_wire_names<ReportGranularity>(
        {{ReportGranularity::day, "day"}, {ReportGranularity::week, "week"}, {ReportGranularity::month, "month"}});
    expect_wire_names<Period>({{Period::thisWeek, "thisWeek"},
                               {Period::lastWeek, "lastWeek"},
                               {Period::thisMonth, "thisMonth"},
                               {Period::lastMonth, "lastMonth"},
                               {Period::thisYear, "thisYear"},
                               {Period::custom, "custom"},
                               {Period::allTime, "allTime"}});
    expect_wire_names<AgentTool>(
        {{AgentTool::claude, "claude"}, {AgentTool::codex, "codex"}, {AgentTool::antigravity, "antigravity"}});
    expect_wire_names<McpClient>({{McpClient::claudeDesktop, "claudeDesktop"},
                                  {McpClient::claudeCode, "claudeCode"},
                                  {McpClient::cursor, "cursor"},
                                  {McpClient::codex, "codex"},
                                  {McpClient::vscode, "vscode"},
                                  {McpClient::windsurf, "windsurf"}});
    expect_wire_names<PanelHideReason>({{PanelHideReason::toggle, "toggle"},
                                        {PanelHideReason::esc, "esc"},
                                        {PanelHideReason::blur, "blur"},
                                        {PanelHideReason::timerStarted, "timerStarted"},
                                        {PanelHideReason::openSettings, "openSettings"},
                                        {PanelHideReason::openReports, "openReports"},
                                        {PanelHideReason::openMain, "openMain"},
                                        {PanelHideReason::quit, "quit"},
                                        {PanelHideReason::close, "close"},
                                        {PanelHideReason::trayMenu, "trayMenu"},
                                        {PanelHideReason::other, "other"}});
    expect_wire_names<PanelHoldReason>({{PanelHoldReason::ime, "ime"}, {PanelHoldReason::drag, "drag"}});
    expect_wire_names<MiniPointerPhase>({{MiniPointerPhase::down, "down"},
                                         {MiniPointerPhase::up, "up"},
                                         {MiniPointerPhase::dragStart, "dragStart"},
                                         {MiniPointerPhase::dragMove, "dragMove"},
                                         {MiniPointerPhase::dragEnd, "dragEnd"}});
    expect_wire_names<SettingsTab>({{SettingsTab::general, "general"},
                                    {SettingsTab::tray, "tray"},
                                    {SettingsTab::shortcuts, "shortcuts"},
                                    {SettingsTab::tracking, "tracking"},
                                    {SettingsTab::agents, "agents"},
                                    {SettingsTab::suite, "suite"},
                                    {SettingsTab::companion, "companion"},
                                    {SettingsTab::mcp, "mcp"},
                                    {SettingsTab::webhooks, "webhooks"},
                                    {SettingsTab::backup, "backup"},
                                    {SettingsTab::reset, "reset"},
                                    {SettingsTab::help, "help"},
                                    {SettingsTab::about, "about"}});
    expect_wire_names<MainPage>({{MainPage::heute, "heute"},
                                 {MainPage::eintraege, "eintraege"},
                                 {MainPage::berichte, "berichte"},
                                 {MainPage::kunden, "kunden"},
                                 {MainPage::einstellungen, "einstellungen"}});
    expect_wire_names<StartMode>({{StartMode::replace, "replace"}, {StartMode::parallel, "parallel"}});
    expect_wire_names<StartSource>({{StartSource::panel, "panel"},
                                    {StartSource::suggestion, "suggestion"},
                                    {StartSource::chip, "chip"},
                                    {StartSource::continue_, "continue"},
                                    {StartSource::tray, "tray"},
                                    {StartSource::nudge, "nudge"},
                                    {StartSource::onboarding, "onboarding"},
                                    {StartSource::recovery, "recovery"},
                                    {StartSource::mcp, "mcp"},
                                    {StartSource::deepLink, "deepLink"},
                                    {StartSource::cli, "cli"}});
    expect_wire_names<RoundingMode>(
        {{RoundingMode::up, "up"}, {RoundingMode::down, "down"}, {RoundingMode::nearest, "nearest"}});
    expect_wire_names<BudgetType>({{BudgetType::hours, "hours"}, {BudgetType::money, "money"}});
    expect_wire_names<BudgetPeriod>({{BudgetPeriod::monthly, "monthly"}, {BudgetPeriod::total, "total"}});
    expect_wire_names<WebhookEvent>({{WebhookEvent::time_entry_created, "time_entry_created"},
                                     {WebhookEvent::time_entry_updated, "time_entry_updated"},
                                     {WebhookEvent::time_entry_deleted, "time_entry_deleted"},
                                     {WebhookEvent::time_entry_started, "time_entry_started"},
                                     {WebhookEvent::time_entry_stopped, "time_entry_stopped"},
                                     {WebhookEvent::project_created, "project_created"},
                                     {WebhookEvent::project_updated, "project_updated"},
                                     {WebhookEvent::client_created, "client_created"},
                                     {WebhookEvent::client_updated, "client_updated"}});
    expect_wire_names<Appearance>(
        {{Appearance::system, "system"}, {Appearance::light, "light"}, {Appearance::dark, "dark"}});
    expect_wire_names<PanelModeSetting>({{PanelModeSetting::auto_, "auto"},
                                         {PanelModeSetting::popover, "popover"},
                                         {PanelModeSetting::window, "window"}});
    expect_wire_names<TrayLabelMode>({{TrayLabelMode::taskAndTime, "taskAndTime"},
                                      {TrayLabelMode::timeOnly, "timeOnly"},
                                      {TrayLabelMode::off, "off"}});
}

// The reason of reading `json` as a T ("" when it reads).
template <class T>
std::string reason(std::string_view json) {
    const auto r = from_value<T>(Value::parse(json));
    return r ? std::string() : r.error().message;
}

TEST(InputRecords, ObjectFormVisitsKeysInByteOrderAndReportsTheFirstMissingField) {
    EXPECT_EQ(reason<ClientInput>(R"({"name":1,"hourlyRate":"x"})"), "invalid type: string \"x\", expected f64");
    EXPECT_EQ(reason<ClientInput>("{}"), "missing field `name`");
    EXPECT_EQ(reason<ProjectInput>("{}"), "missing field `clientId`");
    EXPECT_EQ(reason<ClientInput>(R"({"name":"A","roundingIncrementMinutes":15})"), "missing field `hourlyRate`");
    const ClientInput client =
        from_value<ClientInput>(
            Value::parse(R"({"name":"ACME","hourlyRate":85,"color":null,"roundingIncrementMinutes":15,"active":1})"))
            .value();
    EXPECT_EQ(client, (ClientInput{"ACME", 85.0, std::nullopt, std::nullopt, 15, std::nullopt}));

    const std::string project = R"({"clientId":"c","name":"P","hourlyRate":1,"billableDefault":true,)"
                                R"("roundingIncrementMinutes":0)";
    EXPECT_EQ(reason<ProjectInput>(project + "}"), "missing field `budgetAmount`");
    EXPECT_EQ(reason<ProjectInput>(project + R"(,"budgetAmount":0,"budgetType":"days"})"),
              "unknown variant `days`, expected `hours` or `money`");
    EXPECT_EQ(from_value<ProjectInput>(Value::parse(project + R"(,"budgetAmount":5,"budgetType":{"money":null}})"))
                  ->budget_type,
              BudgetType::money);

    struct Case {
        std::string json;
        std::string reason;
    };
    const std::string entry = R"("clientId":"c","projectId":"p","description":"","startTime":)"
                              R"("2026-03-02T09:15:00.250+01:00","endTime":"2026-03-02 10:00:00Z")";
    const std::vector<Case> cases = {
        {R"({"period":"thisMonth"})", ""},
        {R"({"period":"custom"})", ""},
        {R"({"period":"custom","customStart":"2026-02-30"})", "input is out of range"},
        {R"({"period":"custom","customStart":"02.03.2026"})", "input contains invalid characters"},
        {R"({"period":"custom","customStart":20260302})",
         "invalid type: integer `20260302`, expected a formatted date string"},
    };
    for (const Case& c : cases) EXPECT_EQ(reason<ReportQuery>(c.json), c.reason) << c.json;
    EXPECT_EQ(reason<StartTimerRequest>(R"({"projectId":"p","mode":"replace","source":"cli"})"),
              "missing field `backdateToUntracked`");
    EXPECT_EQ(reason<StartTimerRequest>(
                  R"({"projectId":"p","mode":"replace-all","backdateToUntracked":false,"source":"cli"})"),
              "unknown variant `replace-all`, expected `replace` or `parallel`");
    EXPECT_EQ(reason<ManualEntryInput>("{" + entry + R"(,"billable":null})"), "");
    EXPECT_EQ(reason<EntryUpdate>("{" + entry + R"(,"billable":null,"unlockInvoiced":false})"),
              "invalid type: null, expected a boolean");
    const EntryUpdate update =
        from_value<EntryUpdate>(Value::parse("{" + entry + R"(,"billable":true,"unlockInvoiced":false})")).value();
    EXPECT_EQ(update.start_time, core::time::UtcDateTime::from_ymd_hms(2026, 3, 2, 8, 15, 0, 250'000'000).value());
    EXPECT_EQ(reason<ManualEntryInput>(R"({"clientId":"c","projectId":"p","description":"",)"
                                       R"("startTime":"2026-03-02T09:15:00","endTime":"2026-03-02T10:00:00Z"})"),
              "premature end of input");

    const std::string hook = R"({"name":"n","url":"https://x","isActive":true,"retryAttempts":3,"timeoutMs":5000,)";
    EXPECT_EQ(reason<WebhookInput>(hook + R"("events":[]})"), "");
    EXPECT_EQ(from_value<WebhookInput>(Value::parse(hook + R"("events":["client_updated",{"project_created":null}]})"))
                  ->events,
              (std::vector<WebhookEvent>{WebhookEvent::client_updated, WebhookEvent::project_created}));
    EXPECT_EQ(reason<WebhookInput>(hook + R"("events":"client_updated"})"),
              "invalid type: string \"client_updated\", expected a sequence");
    EXPECT_EQ(reason<WebhookInput>(R"({"name":"n","url":"u","isActive":true,"retryAttempts":3.5,"timeoutMs":1,)"
                                   R"("events":[]})"),
              "invalid type: floating point `3.5`, expected i32");
    EXPECT_EQ(reason<WebhookInput>(hook + R"("events":["time_entry"]})"),
              "unknown variant `time_entry`, expected one of `time_entry_created`, `time_entry_updated`, "
              "`time_entry_deleted`, `time_entry_started`, `time_entry_stopped`, `project_created`, "
              "`project_updated`, `client_created`, `client_updated`");

    const auto choices = from_value<std::vector<ProposalChoice>>(Value::parse(R"([{"key":"range-1"},["ai-x","p"]])"));
    EXPECT_EQ(choices.value(),
              (std::vector<ProposalChoice>{{"range-1", std::nullopt}, {"ai-x", std::string("p")}}));
    EXPECT_EQ(reason<std::vector<ProposalChoice>>(R"(["range-1"])"),
              "invalid type: string \"range-1\", expected struct ProposalChoice");
    EXPECT_EQ(reason<std::vector<ProposalChoice>>(R"({"key":"x"})"), "invalid type: map, expected a sequence");
}

// `object`, with every key of a T, and `array`, its fields in declaration order, both read as
// `expected`.
template <class T>
void expect_both_forms(std::string_view object, std::string_view array, const T& expected) {
    for (const std::string_view json : {object, array}) {
        const auto got = from_value<T>(Value::parse(json));
        ASSERT_TRUE(got.has_value()) << json << ": " << got.error().message;
        EXPECT_TRUE(*got == expected) << json;
    }
}

TEST(InputRecords, EveryKeyAndEveryPositionFillsItsOwnField) {
    const auto date = [](unsigned month, unsigned day) { return Date::from_ymd(2026, month, day).value(); };
    const auto at = [](unsigned hour, unsigned minute) {
        return UtcDateTime::from_ymd_hms(2026, 3, 2, hour, minute, 0, 0).value();
    };
    expect_both_forms<ClientInput>(
        R"({"name":"ACME","hourlyRate":85.5,"color":"#f00","currencyCode":"CHF","roundingIncrementMinutes":15,)"
        R"("roundingMode":"up"})",
        R"(["ACME",85.5,"#f00","CHF",15,"up"])", ClientInput{"ACME", 85.5, "#f00", "CHF", 15, RoundingMode::up});
    expect_both_forms<ProjectInput>(
        R"({"clientId":"c1","name":"Site","projectDescription":"Relaunch","hourlyRate":90,"billableDefault":true,)"
        R"("roundingIncrementMinutes":6,"roundingMode":"down","budgetType":"money","budgetAmount":1200.5,)"
        R"("budgetPeriod":"monthly"})",
        R"(["c1","Site","Relaunch",90,true,6,"down","money",1200.5,"monthly"])",
        ProjectInput{"c1", "Site", "Relaunch", 90.0, true, 6, RoundingMode::down, BudgetType::money, 1200.5,
                     BudgetPeriod::monthly});
    expect_both_forms<ReportQuery>(
        R"({"period":"custom","customStart":"2026-03-01","customEnd":"2026-03-31","compareStart":"2026-02-01",)"
        R"("compareEnd":"2026-02-28","granularity":"week","clientId":"c1"})",
        R"(["custom","2026-03-01","2026-03-31","2026-02-01","2026-02-28","week","c1"])",
        ReportQuery{Period::custom, date(3, 1), date(3, 31), date(2, 1), date(2, 28), ReportGranularity::week,
                    "c1"});
    expect_both_forms<StartTimerRequest>(
        R"({"projectId":"p1","description":"Review","mode":"parallel","backdateToUntracked":true,"source":"tray"})",
        R"(["p1","Review","parallel",true,"tray"])",
        StartTimerRequest{"p1", "Review", StartMode::parallel, true, StartSource::tray});
    expect_both_forms<ManualEntryInput>(
        R"({"clientId":"c1","projectId":"p1","description":"Call","notes":"n","billable":false,)"
        R"("startTime":"2026-03-02T09:00:00Z","endTime":"2026-03-02T10:30:00Z"})",
        R"(["c1","p1","Call","n",false,"2026-03-02T09:00:00Z","2026-03-02T10:30:00Z"])",
        ManualEntryInput{"c1", "p1", "Call", "n", false, at(9, 0), at(10, 30)});
    expect_both_forms<EntryUpdate>(
        R"({"clientId":"c1","projectId":"p1","description":"Call","notes":"n","billable":true,)"
        R"("startTime":"2026-03-02T09:00:00Z","endTime":"2026-03-02T10:30:00Z","unlockInvoiced":false})",
        R"(["c1","p1","Call","n",true,"2026-03-02T09:00:00Z","2026-03-02T10:30:00Z",false])",
        EntryUpdate{"c1", "p1", "Call", "n", true, at(9, 0), at(10, 30), false});
    expect_both_forms<SavedFilterInput>(
        R"({"name":"Open","chip":"unbilled","query":"acme","clientId":"c1","period":"lastMonth"})",
        R"(["Open","unbilled","acme","c1","lastMonth"])",
        SavedFilterInput{"Open", "unbilled", "acme", "c1", Period::lastMonth});
    expect_both_forms<RunningEntryUpdate>(R"({"description":"Call","projectId":"p1","startTime":"2026-03-02T09:00:00Z"})",
                                          R"(["Call","p1","2026-03-02T09:00:00Z"])",
                                          RunningEntryUpdate{"Call", "p1", at(9, 0)});
    expect_both_forms<ProposalChoice>(R"({"key":"range-1","projectId":"p1"})", R"(["range-1","p1"])",
                                      ProposalChoice{"range-1", "p1"});
    expect_both_forms<WebhookInput>(
        R"({"id":"w1","name":"Hook","url":"https://example.invalid/h","events":["time_entry_started"],)"
        R"("isActive":true,"secret":"s3","retryAttempts":3,"timeoutMs":5000})",
        R"(["w1","Hook","https://example.invalid/h",["time_entry_started"],true,"s3",3,5000])",
        WebhookInput{"w1", "Hook", "https://example.invalid/h", {WebhookEvent::time_entry_started}, true, "s3", 3,
                     5000});
    expect_both_forms<OnboardingSetupInput>(
        R"({"clientName":"ACME","hourlyRateText":"85,50","projectName":"Site","clientId":"c1","projectId":"p1"})",
        R"(["ACME","85,50","Site","c1","p1"])", OnboardingSetupInput{"ACME", "85,50", "Site", "c1", "p1"});
}

TEST(InputRecords, ArrayFormNeedsItsElementsAndNoMore) {
    struct Case {
        std::string json;
        std::string reason;
    };
    const std::vector<Case> clients = {
        {R"(["ACME",85,null,null,15,null])", ""},
        {R"(["ACME",85,null,null,15])", "invalid length 5, expected struct ClientInput with 6 elements"},
        {R"(["ACME",85,null,null,15,null,1])", "invalid length 7, expected fewer elements in array"},
        {R"(["ACME","85",null,null,15,null,1])", "invalid type: string \"85\", expected f64"},
        {R"(["ACME"])", "invalid length 1, expected struct ClientInput with 6 elements"},
    };
    for (const Case& c : clients) EXPECT_EQ(reason<ClientInput>(c.json), c.reason) << c.json;

    EXPECT_EQ(reason<ReportQuery>(R"(["thisWeek",null,null])"), "");
    EXPECT_EQ(reason<ReportQuery>(R"(["thisWeek"])"), "invalid length 1, expected struct ReportQuery with 7 elements");
    EXPECT_EQ(from_value<ReportQuery>(Value::parse(R"(["custom","2025-01-01","2025-01-31",null,null,"week"])"))
                  ->granularity,
              ReportGranularity::week);
    EXPECT_EQ(reason<ReportQuery>(R"(["thisWeek",null,null,null,null,null,null,null])"),
              "invalid length 8, expected fewer elements in array");

    const auto setup = from_value<OnboardingSetupInput>(Value::parse(R"(["ACME","85,50","Website"])"));
    EXPECT_EQ(setup.value(), (OnboardingSetupInput{"ACME", "85,50", "Website", std::nullopt, std::nullopt}));
    EXPECT_EQ(reason<OnboardingSetupInput>(R"(["ACME","85"])"),
              "invalid length 2, expected struct OnboardingSetupInput with 5 elements");
    EXPECT_EQ(from_value<StartTimerRequest>(Value::parse(R"(["p",null,{"parallel":null},true,"tray"])"))->mode,
              StartMode::parallel);
    EXPECT_EQ(reason<StartTimerRequest>(R"(["p",null,"Parallel",true,"tray"])"),
              "unknown variant `Parallel`, expected `replace` or `parallel`");
}

TEST(SettingsPatch, EveryKeyOptionalSubRecordsWholeAndStrict) {
    EXPECT_EQ(from_value<SettingsPatch>(Value::parse("[]")).value().language, std::nullopt);
    const SettingsPatch dark = from_value<SettingsPatch>(Value::parse(R"([null,"dark"])")).value();
    EXPECT_EQ(dark.appearance, core::settings::Appearance::dark);
    EXPECT_EQ(dark.language, std::nullopt);
    std::string sixteen = "[null";
    for (int i = 1; i < 16; ++i) sixteen += ",null";
    EXPECT_EQ(reason<SettingsPatch>(sixteen + "]"), "invalid length 16, expected fewer elements in array");

    const SettingsPatch nudge =
        from_value<SettingsPatch>(Value::parse(R"({"nudge":{"enabled":true},"unknown":1,"language":null})")).value();
    core::settings::NudgeSettings expected_nudge;
    expected_nudge.enabled = true;
    EXPECT_EQ(nudge.nudge, expected_nudge);
    EXPECT_EQ(from_value<SettingsPatch>(Value::parse(R"({"idle":[true]})"))->idle,
              (core::settings::IdleSettings{true, 15}));
    EXPECT_EQ(from_value<SettingsPatch>(Value::parse(R"({"billing":{}})"))->billing, core::settings::BillingSettings{});

    struct Case {
        std::string json;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {R"({"backupSchedule":[true,7]})", "invalid length 2, expected struct BackupSchedule with 3 elements"},
        {R"({"backupSchedule":{"autoEnabled":true,"intervalDays":7}})", "missing field `rotationCount`"},
        {R"({"backupSchedule":[true,7,5,1]})", "invalid length 4, expected fewer elements in array"},
        {R"({"agents":[{},true,[]]})", "invalid type: sequence, expected a map"},
        {R"({"agents":{"projectMapping":{"/a":"p1","/b":1}}})", "invalid type: integer `1`, expected a string"},
        {R"({"idle":{"timeoutMinutes":2.5}})", "invalid type: floating point `2.5`, expected i32"},
        {R"({"idle":{"timeoutMinutes":3000000000}})", "invalid value: integer `3000000000`, expected i32"},
        {R"({"miniTimer":{"enabled":null}})", "invalid type: null, expected a boolean"},
        {R"({"appearance":"Dark"})", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
        {R"({"nudge":7})", "invalid type: integer `7`, expected struct NudgeSettings"},
        {R"({"agents":{"idleMinutes":"x"}})", "invalid type: string \"x\", expected struct AgentIdleMinutes"},
        {R"({"nudge":{"workdays":{}}})", "invalid type: map, expected a sequence"},
        {R"("x")", "invalid type: string \"x\", expected struct SettingsPatch"},
        {R"({"billing":{"defaultCurrencyCode":null,"defaultRoundingMode":{"up":null}}})", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(reason<SettingsPatch>(c.json), c.reason) << c.json;
    EXPECT_EQ(from_value<SettingsPatch>(Value::parse(R"({"billing":{"defaultRoundingMode":{"up":null}}})"))
                  ->billing->default_rounding_mode,
              core::RoundingMode::up);
}

TEST(SettingsPatch, EveryKeyAndEveryPositionChangesItsOwnSetting) {
    const std::string object =
        R"({"language":"de","appearance":"dark","panelMode":"window","trayLabel":"timeOnly","launchAtLogin":true,)"
        R"("reminder":{"enabled":true,"afterHours":2.5},"idle":{"detectionEnabled":true,"timeoutMinutes":5},)"
        R"("activityCaptureEnabled":true,"activityCaptureTitles":false,"nudge":{"enabled":true},)"
        R"("billing":{"defaultCurrencyCode":"EUR"},"backupSchedule":{"autoEnabled":true,"intervalDays":3,)"
        R"("rotationCount":9},"agents":{"statuslineEnabled":false},"miniTimer":{"enabled":true},)"
        R"("updates":{"automaticCheck":false}})";
    const std::string array =
        R"(["de","dark","window","timeOnly",true,{"enabled":true,"afterHours":2.5},)"
        R"({"detectionEnabled":true,"timeoutMinutes":5},true,false,{"enabled":true},{"defaultCurrencyCode":"EUR"},)"
        R"([true,3,9],{"statuslineEnabled":false},{"enabled":true},{"automaticCheck":false}])";
    core::settings::AppSettings expected;
    expected.language = "de";
    expected.appearance = core::settings::Appearance::dark;
    expected.panel_mode = core::settings::PanelModeSetting::window;
    expected.tray_label = core::settings::TrayLabelMode::timeOnly;
    expected.launch_at_login = true;
    expected.reminder = {true, 2.5};
    expected.idle = {true, 5};
    expected.activity_capture_enabled = true;
    expected.nudge.enabled = true;
    expected.billing.default_currency_code = "EUR";
    expected.backup.auto_enabled = true;
    expected.backup.interval_days = 3;
    expected.backup.rotation_count = 9;
    expected.agents.statusline_enabled = false;
    expected.mini_timer.enabled = true;
    expected.updates.automatic_check = false;
    for (const std::string& json : {object, array}) {
        const auto patch = from_value<SettingsPatch>(Value::parse(json));
        ASSERT_TRUE(patch.has_value()) << json << ": " << patch.error().message;
        core::settings::AppSettings settings;
        EXPECT_TRUE(settings.apply_patch(*patch));
        EXPECT_EQ(settings, expected) << json;
    }
}

}  // namespace
}  // namespace rure::app::ipc
