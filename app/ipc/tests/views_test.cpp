// The snapshot's view-model records read back by the desktop surface: which keys may be
// missing and what they read as, the array forms and their length texts, the number rules
// of the totals, and the records written whole.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rure/app/ipc/text_reader.hpp"
#include "rure/app/ipc/views/origin.hpp"
#include "rure/app/ipc/views/results.hpp"
#include "rure/app/ipc/views/service_results.hpp"
#include "rure/app/ipc/views/snapshot.hpp"
#include "rure/app/ipc/views/window.hpp"
#include "rure/app/ipc/writer.hpp"

namespace rure::app::ipc {
namespace {

using nlohmann::ordered_json;

template <class T>
std::string view_message_of(const std::string& text) {
    const auto r = from_text<T>(text);
    return r ? std::string() : r.error().message;
}

// The record's written object as an array of its values, cut to `n` elements.
template <class T>
std::string array_form(const T& value, std::size_t n) {
    const ordered_json object = ordered_json::parse(to_json_text(value));
    ordered_json array = ordered_json::array();
    for (const auto& [key, item] : object.items()) {
        if (array.size() == n) break;
        array.push_back(item);
    }
    return array.dump();
}

// The record's written object without the given keys, with others replaced.
template <class T>
std::string edited_object(const T& value, const std::vector<std::string>& drop, const std::string& set_key = "",
                   const ordered_json& set_value = nullptr) {
    ordered_json object = ordered_json::parse(to_json_text(value));
    for (const std::string& key : drop) object.erase(key);
    if (!set_key.empty()) object[set_key] = set_value;
    return object.dump();
}

ShellState sample_shell() {
    ShellState s;
    s.hotkey.accelerator = "Ctrl+Alt+T";
    s.toggle_command = "rure --toggle";
    s.locale = "de-DE";
    s.composited = true;
    s.mini_timer = {MiniAvailability::available, MiniBackend::layerShell, true, true};
    return s;
}

TEST(ViewReadBack, MessagesOfRecordsThatDoNotFit) {
    AppSnapshot snap;
    snap.now = core::time::UtcDateTime::from_unix(1'770'000'000).value();
    LiveTotal total;
    total.currency_code = "EUR";
    NudgeRequest nudge;
    struct Case {
        const char* name;
        std::function<std::string()> read;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"shell of 16", [] { return view_message_of<ShellState>(array_form(sample_shell(), 16)); },
         "invalid length 17, expected struct ShellState with 23 elements"},
        {"shell of 14", [] { return view_message_of<ShellState>(array_form(sample_shell(), 14)); },
         "invalid length 14, expected struct ShellState with 23 elements"},
        {"shell without locale", [] { return view_message_of<ShellState>(edited_object(sample_shell(), {"locale"})); },
         "missing field `locale`"},
        {"shell without os and storeBuild",
         [] { return view_message_of<ShellState>(edited_object(sample_shell(), {"os", "storeBuild"})); }, "missing field `os`"},
        {"null mini timer", [] { return view_message_of<ShellState>(edited_object(sample_shell(), {}, "miniTimer", nullptr)); },
         "invalid type: null, expected struct MiniTimerShellState"},
        {"hotkey of 3", [] { return view_message_of<HotkeyState>(array_form(HotkeyState{}, 3)); },
         "invalid length 3, expected struct HotkeyState with 6 elements"},
        {"hotkey configurable null",
         [] { return view_message_of<HotkeyState>(edited_object(HotkeyState{}, {}, "configurable", nullptr)); },
         "invalid type: null, expected a boolean"},
        {"baseMinutes -0", [&] { return view_message_of<LiveTotal>(edited_object(total, {}, "baseMinutes", -0.0)); },
         "invalid type: floating point `-0.0`, expected i64"},
        {"baseMinutes 90.0", [&] { return view_message_of<LiveTotal>(edited_object(total, {}, "baseMinutes", 90.0)); },
         "invalid type: floating point `90.0`, expected i64"},
        {"baseMinutes beyond i64",
         [&] { return view_message_of<LiveTotal>(R"({"baseMinutes":9223372036854775808,"baseEarnings":0.0,)"
                                            R"("currencyCode":"EUR","running":[]})"); },
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"live total of 3", [&] { return view_message_of<LiveTotal>(array_form(total, 3)); },
         "invalid length 3, expected struct LiveTotal with 4 elements"},
        {"backup of 4", [] { return view_message_of<BackupStatus>(array_form(BackupStatus{}, 4)); },
         "invalid length 4, expected struct BackupStatus with 5 elements"},
        {"snapshot without shell", [&] { return view_message_of<AppSnapshot>(edited_object(snap, {"shell"})); },
         "missing field `shell`"},
        {"snapshot without revision and suite",
         [&] { return view_message_of<AppSnapshot>(edited_object(snap, {"revision", "suite"})); }, "missing field `revision`"},
        {"snapshot of 25", [&] { return view_message_of<AppSnapshot>(array_form(snap, 25)); },
         "invalid length 25, expected struct AppSnapshot with 26 elements"},
        {"revision -1", [&] { return view_message_of<AppSnapshot>(edited_object(snap, {}, "revision", -1)); },
         "invalid value: integer `-1`, expected u64"},
        {"nudge without dismissAfterSeconds",
         [&] { return view_message_of<NudgeRequest>(edited_object(nudge, {"dismissAfterSeconds"})); },
         "missing field `dismissAfterSeconds`"},
        {"nudge without kind and surface",
         [&] { return view_message_of<NudgeRequest>(edited_object(nudge, {"kind", "surface"})); }, "missing field `kind`"},
        {"orphan without startTime", [] { return view_message_of<RecoveryOrphan>(R"({"entryId":"a"})"); },
         "missing field `startTime`"},
        {"onboarding of 1", [] { return view_message_of<OnboardingState>("[true]"); },
         "invalid length 1, expected struct OnboardingState with 2 elements"},
        {"timeline of 12", [] { return view_message_of<DayTimeline>(array_form(DayTimeline{}, 12)); },
         "invalid length 12, expected struct DayTimeline with 13 elements"},
        {"snapshot without status", [&] { return view_message_of<AppSnapshot>(edited_object(snap, {"status"})); },
         "missing field `status`"},
        {"shell of 15", [] { return view_message_of<ShellState>(array_form(sample_shell(), 15)); },
         "invalid length 17, expected struct ShellState with 23 elements"},
        {"status without dotColors",
         [] { return view_message_of<StatusItem>(edited_object(StatusItem{}, {"dotColors"})); },
         "missing field `dotColors`"},
        {"suite of 2", [] { return view_message_of<SuiteStatus>(array_form(SuiteStatus{}, 2)); },
         "invalid length 2, expected struct SuiteStatus with 4 elements"},
        {"backup failure without message",
         [] {
             return view_message_of<BackupStatus>(R"({"encrypted":false,"folderReachable":true,"busy":false,)"
                                                  R"("lastFailure":{"at":"2026-03-01T02:00:00Z"}})");
         },
         "missing field `message`"},
        {"block without running, color null and no notes",
         [] {
             return view_message_of<TimelineBlock>(
                 edited_object(TimelineBlock{}, {"running", "notes"}, "color", nullptr));
         },
         "missing field `running`"},
        {"chip without clientName",
         [] { return view_message_of<SuggestionChip>(edited_object(SuggestionChip{}, {"clientName"})); },
         "missing field `clientName`"},
        {"unassigned without origin",
         [] { return view_message_of<UnassignedEntry>(edited_object(UnassignedEntry{}, {"origin"})); },
         "missing field `origin`"},
        {"idle item without startTime", [] { return view_message_of<IdleRecoveryItem>(R"({"entryId":"r1"})"); },
         "missing field `startTime`"},
        {"snapshot without unassigned",
         [&] { return view_message_of<AppSnapshot>(edited_object(snap, {"unassigned"})); },
         "missing field `unassigned`"},
        {"mini timer without visible",
         [] { return view_message_of<MiniTimerShellState>(edited_object(MiniTimerShellState{}, {"visible"})); },
         "missing field `visible`"},
        {"backup without busy", [] { return view_message_of<BackupStatus>(edited_object(BackupStatus{}, {"busy"})); },
         "missing field `busy`"},
        {"suite without agentHooksBroken",
         [] { return view_message_of<SuiteStatus>(edited_object(SuiteStatus{}, {"agentHooksBroken"})); },
         "missing field `agentHooksBroken`"},
        {"gap without end", [] { return view_message_of<TimeSpan>(R"({"start":"2026-03-04T09:30:00Z"})"); },
         "missing field `end`"},
        {"segment without topTitles",
         [] { return view_message_of<TimelineSegment>(edited_object(TimelineSegment{}, {"topTitles"})); },
         "missing field `topTitles`"},
        {"reason without kind", [] { return view_message_of<SuggestionReason>(R"({"appName":"Editor"})"); },
         "missing field `kind`"},
        {"orphan without entryId",
         [] { return view_message_of<RecoveryOrphan>(R"({"startTime":"2026-03-04T08:00:00Z"})"); },
         "missing field `entryId`"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(), c.message) << c.name;
}

TEST(ViewReadBack, KeysThatMayBeMissing) {
    ShellState shell = sample_shell();
    auto read = from_text<ShellState>(edited_object(shell, {"miniTimer", "composited", "updateAvailable", "updateNotes"}));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->mini_timer, MiniTimerShellState{});
    EXPECT_EQ(read->mini_timer.availability, MiniAvailability::noDisplay);
    EXPECT_EQ(read->composited, std::nullopt);
    EXPECT_EQ(*from_text<ShellState>(array_form(shell, 22)), shell);

    const auto hotkey = from_text<HotkeyState>(R"({"accelerator":"A","defaultAccelerator":"B","status":"active"})");
    ASSERT_TRUE(hotkey);
    EXPECT_EQ(hotkey->message, std::nullopt);
    EXPECT_FALSE(hotkey->configurable);
    const auto short_hotkey = from_text<HotkeyState>(R"(["A","B","rejected",null])");
    ASSERT_TRUE(short_hotkey);
    EXPECT_EQ(short_hotkey->status, HotkeyStatus::rejected);

    AppSnapshot snap;
    snap.nudge = NudgeRequest{};
    const auto without_nudge = from_text<AppSnapshot>(edited_object(snap, {"nudge"}, "unknownKey", {{"x", 1}}));
    ASSERT_TRUE(without_nudge) << without_nudge.error().text();
    EXPECT_EQ(without_nudge->nudge, std::nullopt);
    EXPECT_EQ(*from_text<AppSnapshot>(array_form(snap, 26)), snap);

    const auto range = from_text<DateRange>(R"({"start":"2025-03-03T00:00:00+01:00"})");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->start, core::time::UtcDateTime::from_ymd_hms(2025, 3, 2, 23, 0, 0).value());
    EXPECT_EQ(range->end, std::nullopt);
}

// The text as the program writes it reads into exactly `value`, and `value` writes that text.
template <class T>
void expect_written_as(const T& value, const std::string& text) {
    const auto read = from_text<T>(text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, value) << text;
    EXPECT_EQ(to_json_text(value), text);
}

TEST(ViewReadBack, EachKeyLandsInItsOwnField) {
    const auto at = [](unsigned hour, unsigned minute = 0) {
        return core::time::UtcDateTime::from_ymd_hms(2026, 3, 4, hour, minute, 0).value();
    };
    DayTimeline day;
    day.day_offset = -1;
    day.day_start = at(0);
    day.day_end = at(23);
    day.window = {at(7), at(18)};
    day.hour_ticks = {at(8), at(9)};
    day.blocks = {TimelineBlock{"e1", at(8), at(9, 30), 1, false, true, "#abc", "Call", "Agenda", "Acme", "Design",
                                "p1"}};
    day.lane_count = 2;
    day.gaps = {{at(9, 30), at(10)}};
    day.segments = {{at(10), at(11), {"Editor"}, {"notes.md"}}};
    day.tracked_seconds = 5400;
    day.unassigned_count = 1;
    day.capture_enabled = true;
    expect_written_as(
        day,
        R"({"dayOffset":-1,"dayStart":"2026-03-04T00:00:00Z","dayEnd":"2026-03-04T23:00:00Z","isToday":false,)"
        R"("window":{"start":"2026-03-04T07:00:00Z","end":"2026-03-04T18:00:00Z"},)"
        R"("hourTicks":["2026-03-04T08:00:00Z","2026-03-04T09:00:00Z"],)"
        R"("blocks":[{"entryId":"e1","start":"2026-03-04T08:00:00Z","end":"2026-03-04T09:30:00Z","lane":1,)"
        R"("unassigned":false,"running":true,"color":"#abc","description":"Call","notes":"Agenda",)"
        R"("clientName":"Acme","projectName":"Design","projectId":"p1"}],"laneCount":2,)"
        R"("gaps":[{"start":"2026-03-04T09:30:00Z","end":"2026-03-04T10:00:00Z"}],)"
        R"("segments":[{"start":"2026-03-04T10:00:00Z","end":"2026-03-04T11:00:00Z","topApps":["Editor"],)"
        R"("topTitles":["notes.md"]}],"trackedSeconds":5400,"unassignedCount":1,"captureEnabled":true})");

    expect_written_as(UnassignedEntry{"e2", "Sync", at(8), at(9), 60, EntrySource::riri, "6f1c", "c1"},
                      R"({"id":"e2","description":"Sync","startTime":"2026-03-04T08:00:00Z",)"
                      R"("endTime":"2026-03-04T09:00:00Z","durationMinutes":60,"origin":"riri",)"
                      R"("ririMeetingUuid":"6f1c","clientId":"c1"})");
    expect_written_as(RecoveryOrphan{"e3", at(8), at(12)},
                      R"({"entryId":"e3","startTime":"2026-03-04T08:00:00Z","lastHeartbeat":"2026-03-04T12:00:00Z"})");
    expect_written_as(IdleRecoveryItem{"e4", at(13)}, R"({"entryId":"e4","startTime":"2026-03-04T13:00:00Z"})");
    expect_written_as(SuggestionChip{"p1", "Design", "c1", "Acme", "#abc"},
                      R"({"projectId":"p1","projectName":"Design","clientId":"c1","clientName":"Acme",)"
                      R"("clientColor":"#abc"})");
    expect_written_as(SuggestionReason{SuggestionReasonKind::app, "Editor", "editor", std::nullopt, -5},
                      R"({"kind":"app","appName":"Editor","appKey":"editor","iconDataUrl":null,)"
                      R"("untrackedMinutes":-5})");

    ShellState shell;
    shell.session = SessionKind::wayland;
    shell.tray_available = true;
    shell.hotkey = {"Ctrl+Alt+T", "Ctrl+Super+T", HotkeyStatus::activePortal, "taken", "Super+T", true};
    shell.toggle_command = "rure --toggle";
    shell.data_dir = "/data";
    shell.log_dir = "/logs";
    shell.locale = "de-DE";
    shell.first_weekday = 2;
    shell.mini_timer = {MiniAvailability::available, MiniBackend::layerShell, false, true};
    shell.can_check_for_updates = true;
    shell.update_available = "1.2";
    expect_written_as(
        shell,
        R"({"os":"linux","session":"wayland","panelMode":"popover","trayAvailable":true,"showTrayHint":false,)"
        R"("hotkey":{"accelerator":"Ctrl+Alt+T","defaultAccelerator":"Ctrl+Super+T","status":"activePortal",)"
        R"("message":"taken","trigger":"Super+T","configurable":true},"appLearningAvailable":false,)"
        R"("nudgeSurface":"window","autostartActive":false,"toggleCommand":"rure --toggle","dataDir":"/data",)"
        R"("logDir":"/logs","locale":"de-DE","firstWeekday":2,"hourCycle":"h23","composited":null,)"
        R"("miniTimer":{"availability":"available","backend":"layerShell","canHideFromCapture":false,)"
        R"("visible":true},"updateChannel":"none","canCheckForUpdates":true,"updateAvailable":"1.2",)"
        R"("updateNotes":null,"storeBuild":false,"zoneOffsets":[]})");
    expect_written_as(StatusItem{TrayIconState::multi, "Title", "Tip", "Label", "Window", {"#abc", "#def"}},
                      R"({"iconState":"multi","title":"Title","tooltip":"Tip","label":"Label",)"
                      R"("windowTitle":"Window","dotColors":["#abc","#def"]})");
    expect_written_as(BackupStatus{at(2), true, false, true, BackupFailure{at(3), "disk full"}},
                      R"({"lastBackupAt":"2026-03-04T02:00:00Z","encrypted":true,"folderReachable":false,)"
                      R"("busy":true,"lastFailure":{"at":"2026-03-04T03:00:00Z","message":"disk full"}})");
    expect_written_as(SuiteStatus{true, false, at(4), {AgentTool::codex, AgentTool::claude}},
                      R"({"ririInstalled":true,"zuruzInstalled":false,"zuruzSyncFailedAt":"2026-03-04T04:00:00Z",)"
                      R"("agentHooksBroken":["codex","claude"]})");
}

TEST(ViewWriting, PayloadsWriteEveryKeyInOrder) {
    EXPECT_EQ(to_json_text(PanelOverlayRequest{PanelOverlay::nudgeCard, std::nullopt}),
              R"({"kind":"nudgeCard","entryId":null})");
    EXPECT_EQ(to_json_text(AlertPayload{AlertKind::error, "timer.error.title", "k", {"detail"}, std::nullopt}),
              R"({"kind":"error","titleKey":"timer.error.title","messageKey":"k","args":["detail"],"promptId":null})");
    EXPECT_EQ(to_json_text(PanelShown{3, OpenReason::trayDouble, PanelPresentation::window, std::nullopt}),
              R"({"openId":3,"reason":"trayDouble","mode":"window","foreground":null})");
    EXPECT_EQ(to_json_text(MainNavigation{MainPage::einstellungen, SettingsTab::backup, std::nullopt}),
              R"({"page":"einstellungen","pane":"backup","section":null})");
    const ForegroundAppPayload editor{"org.gnome.TextEditor", "Text Editor",
                                      core::time::UtcDateTime::from_ymd_hms(2026, 3, 2, 9, 30, 0).value()};
    EXPECT_EQ(to_json_text(PanelShown{4, OpenReason::hotkey, PanelPresentation::popover, editor}),
              R"({"openId":4,"reason":"hotkey","mode":"popover","foreground":)"
              R"({"platformKey":"org.gnome.TextEditor","displayName":"Text Editor","at":"2026-03-02T09:30:00Z"}})");
    EXPECT_EQ(to_json_text(PanelHidden{4, PanelHideReason::blur}), R"({"openId":4,"reason":"blur"})");
    EXPECT_EQ(to_json_text(NudgeRef{"n7"}), R"({"nudgeId":"n7"})");
    EXPECT_EQ(to_json_text(Toast{ToastKind::error, "remote.toast.overlap", {"09:30"}}),
              R"({"kind":"error","key":"remote.toast.overlap","args":["09:30"]})");
    NudgeRequest nudge;
    nudge.id = "n";
    EXPECT_EQ(to_json_text(nudge),
              R"({"id":"n","kind":"forgotToStart","untrackedStart":"1970-01-01T00:00:00Z",)"
              R"("shownAt":"1970-01-01T00:00:00Z","suggestion":null,"dominantAppName":null,"review":null,)"
              R"("aiSession":null,"dismissAfterSeconds":15,"surface":"window"})");
}

// The mini timer's page reads its whole view from this text, with every key in its place.
TEST(ViewWriting, TheMiniTimerStateWritesEveryKeyInOrder) {
    MiniTimerState s;
    s.icon_state = TrayIconState::running;
    s.task = "Write";
    s.time = "01:05";
    s.a11y_label = "Rure: Write - 01:05";
    s.a11y_hint = "Click to open or close Rure.";
    s.entry_id = "e1";
    s.color = "#3B82F6";
    s.action_label = "Stop Write";
    s.rows = {MiniTimerRow{"e1", "Write", "01:05", "#3b82f6", "Stop Write"}};
    s.projects = {MiniTimerProject{"p2", "Docs", std::nullopt}, MiniTimerProject{"p3", "Ops", "#112233"}};
    s.labels = {"Running", "Start", "Ctrl-click starts in parallel", "Open Rure", "Timers and projects"};
    s.opens_down = true;
    EXPECT_EQ(to_json_text(s),
              R"({"iconState":"running","task":"Write","time":"01:05","dotColors":[],"overflow":0,)"
              R"("a11yLabel":"Rure: Write - 01:05","a11yHint":"Click to open or close Rure.","entryId":"e1",)"
              R"("color":"#3B82F6","nextProjectId":null,"nextProjectName":null,"nextPrefix":null,)"
              R"("actionLabel":"Stop Write",)"
              R"("rows":[{"entryId":"e1","task":"Write","time":"01:05","color":"#3b82f6","stopLabel":"Stop Write"}],)"
              R"("projects":[{"projectId":"p2","name":"Docs","color":null},)"
              R"({"projectId":"p3","name":"Ops","color":"#112233"}],)"
              R"("labels":{"running":"Running","start":"Start","parallelHint":"Ctrl-click starts in parallel",)"
              R"("open":"Open Rure","toggle":"Timers and projects"},"opensDown":true})");

    MiniTimerState idle;
    idle.icon_state = TrayIconState::idle;
    idle.next_project_id = "p1";
    idle.next_project_name = "Site";
    idle.next_prefix = "Continue with";
    idle.dot_colors = {"#E9B949"};
    idle.overflow = 2;
    const ordered_json j = ordered_json::parse(to_json_text(idle));
    EXPECT_EQ(j["iconState"], "idle");
    EXPECT_EQ(j["dotColors"], ordered_json::array({"#E9B949"}));
    EXPECT_EQ(j["overflow"], 2);
    EXPECT_EQ(j["nextProjectId"], "p1");
    EXPECT_EQ(j["nextProjectName"], "Site");
    EXPECT_EQ(j["nextPrefix"], "Continue with");
    EXPECT_EQ(j["opensDown"], false);
}

// The windows' pages compare these strings: every value in declared order.
TEST(ViewWriting, WindowEventEnumerationsByTheirStrings) {
    const auto texts = [](auto... values) { return std::vector<std::string>{to_json_text(values)...}; };
    using R = OpenReason;
    EXPECT_EQ(texts(R::tray, R::trayDouble, R::hotkey, R::menu, R::relaunch, R::deepLink, R::onboarding, R::nudge,
                    R::notification, R::cli, R::miniTimer),
              (std::vector<std::string>{R"("tray")", R"("trayDouble")", R"("hotkey")", R"("menu")", R"("relaunch")",
                                        R"("deepLink")", R"("onboarding")", R"("nudge")", R"("notification")",
                                        R"("cli")", R"("miniTimer")"}));
    using O = PanelOverlay;
    EXPECT_EQ(texts(O::manualEntry, O::assignMeetings, O::editEntry, O::nudgeCard, O::onboardingSetup, O::addClient),
              (std::vector<std::string>{R"("manualEntry")", R"("assignMeetings")", R"("editEntry")", R"("nudgeCard")",
                                        R"("onboardingSetup")", R"("addClient")"}));
    EXPECT_EQ(texts(ToastKind::success, ToastKind::error), (std::vector<std::string>{R"("success")", R"("error")"}));
    EXPECT_EQ(texts(AlertKind::recovery, AlertKind::idleRecovery, AlertKind::error, AlertKind::info),
              (std::vector<std::string>{R"("recovery")", R"("idleRecovery")", R"("error")", R"("info")"}));
    EXPECT_EQ(texts(TrayIconState::idle, TrayIconState::running, TrayIconState::multi),
              (std::vector<std::string>{R"("idle")", R"("running")", R"("multi")"}));
}

TEST(ViewWriting, ResultsWriteNullsAndNeverLeaveAKeyOut) {
    EntryView view;
    view.id = "e";
    view.currency_code = "EUR";
    EXPECT_EQ(to_json_text(view),
              R"({"id":"e","description":null,"notes":null,"clientId":null,"clientName":null,"clientColor":null,)"
              R"("projectId":null,"projectName":null,"startTime":null,"endTime":null,"durationMinutes":0,)"
              R"("isRunning":false,"isManual":false,"billable":false,"origin":"timer","ririMeetingUuid":null,)"
              R"("invoiceRef":null,"invoiceTitle":null,"isInvoiced":false,"draftInvoiceRef":null,"earnings":0.0,)"
              R"("currencyCode":"EUR","isIgnored":false})");
    EXPECT_EQ(to_json_text(DeleteOutcome::archived), R"("archived")");
    EXPECT_EQ(to_json_text(SavedPathResult{}), R"({"path":null})");
    EXPECT_EQ(to_json_text(std::optional<EntryView>{}), "null");
    EXPECT_EQ(to_json_text(ProjectDeletePlan{3, 90, 1, true}),
              R"({"deleteCount":3,"deleteMinutes":90,"keepCount":1,"running":true})");
    Webhook hook;
    hook.id = "w";
    hook.events = {core::WebhookEvent::time_entry_started};
    EXPECT_EQ(to_json_text(hook),
              R"({"id":"w","name":null,"url":null,"events":["time_entry_started"],"isActive":false,"retryAttempts":0,)"
              R"("timeoutMs":0,"hasSecret":false,"createdAt":null,"updatedAt":null,"lastDelivery":null})");
    EXPECT_EQ(to_json_text(CompanionStatus{}),
              R"({"enabled":false,"listening":false,"port":null,"error":null,"pairings":[],"receivedThisSession":0})");
    EXPECT_EQ(to_json_text(WebhookTestResult{WebhookTestOutcome::httpError, 500, std::nullopt}),
              R"({"kind":"httpError","statusCode":500,"message":null})");
}

TEST(EntryOriginRule, FromIdProjectAndManualFlag) {
    struct Case {
        const char* id;
        bool has_project;
        bool manual;
        EntrySource source;
        std::optional<std::string> meeting;
    };
    const std::vector<Case> cases = {
        {"riri-abc", false, true, EntrySource::riri, "abc"},
        {"riri-abc", true, false, EntrySource::riri, "abc"},
        {"riri-", false, true, EntrySource::import, std::nullopt},
        {"0b8f7c52-3b2a-4c1d-9e8f-7a6b5c4d3e2f", false, false, EntrySource::timer, std::nullopt},
        {"0b8f7c52-3b2a-4c1d-9e8f-7a6b5c4d3e2f", true, true, EntrySource::manual, std::nullopt},
        {"0b8f7c52-3b2a-4c1d-9e8f-7a6b5c4d3e2f", false, true, EntrySource::backfill, std::nullopt},
        {"{0B8F7C52-3B2A-4C1D-9E8F-7A6B5C4D3E2F}", false, true, EntrySource::backfill, std::nullopt},
        {"0b8f7c523b2a4c1d9e8f7a6b5c4d3e2f", false, true, EntrySource::backfill, std::nullopt},
        {"urn:uuid:0b8f7c52-3b2a-4c1d-9e8f-7a6b5c4d3e2f", false, true, EntrySource::backfill, std::nullopt},
        {"0b8f7c52-3b2a-4c1d-9e8f-7a6b5c4d3e2", false, true, EntrySource::import, std::nullopt},
        {"URN:UUID:0B8F7C52-3B2A-4C1D-9E8F-7A6B5C4D3E2F", false, true, EntrySource::backfill, std::nullopt},
        {"urn:uuid:0b8f7c523b2a4c1d9e8f7a6b5c4d3e2f", false, true, EntrySource::import, std::nullopt},
        {"{0b8f7c52-3b2a-4c1d-9e8f-7a6b5c4d3e2f)", false, true, EntrySource::import, std::nullopt},
        {"0b8f7c52-3b2a-4c1d-9e8f-7a6b5c4d3e2g", false, true, EntrySource::import, std::nullopt},
        {"legacy-42", false, true, EntrySource::import, std::nullopt},
        {"42", false, true, EntrySource::import, std::nullopt},
        {"legacy-42", true, true, EntrySource::manual, std::nullopt},
    };
    for (const Case& c : cases) {
        core::TimeEntry e;
        e.id = c.id;
        if (c.has_project) e.project_id = "p";
        e.is_manual = c.manual;
        EXPECT_EQ(entry_origin(e), (EntryOrigin{c.source, c.meeting})) << c.id;
    }
}

TEST(UnassignedRow, EveryFieldFromTheStoredEntry) {
    const auto at = [](unsigned hour) { return core::time::UtcDateTime::from_ymd_hms(2026, 3, 4, hour, 0, 0).value(); };
    struct Case {
        const char* name;
        core::TimeEntry entry;
        UnassignedEntry row;
    };
    core::TimeEntry meeting;
    meeting.id = "riri-6f1c";
    meeting.is_manual = true;
    meeting.client_id = "c1";
    meeting.entry_description = "Weekly sync";
    meeting.start_time = at(9);
    meeting.end_time = at(10);
    meeting.duration = 60;
    core::TimeEntry running;
    running.id = "0b8f7c52-3b2a-4c1d-9e8f-7a6b5c4d3e2f";
    running.start_time = at(8);
    running.duration = 3;
    running.is_running = true;
    core::TimeEntry negative;
    negative.id = "{0b8f7c52-3b2a-4c1d-9e8f-7a6b5c4d3e2f}";
    negative.is_manual = true;
    negative.start_time = at(11);
    negative.end_time = at(10);
    negative.duration = -60;
    negative.notes = "not shown";
    negative.kg_invoice_ref = "not shown";
    for (const Case& c : {
             Case{"meeting", meeting,
                  {"riri-6f1c", "Weekly sync", at(9), at(10), 60, EntrySource::riri, "6f1c", "c1"}},
             Case{"running: no end, the stored minutes", running,
                  {running.id, std::nullopt, at(8), std::nullopt, 3, EntrySource::timer, std::nullopt, std::nullopt}},
             Case{"negative duration stays negative", negative,
                  {negative.id, std::nullopt, at(11), at(10), -60, EntrySource::backfill, std::nullopt, std::nullopt}},
         }) {
        EXPECT_EQ(UnassignedEntry::from_entry(c.entry), c.row) << c.name;
    }
}

}  // namespace
}  // namespace rure::app::ipc
