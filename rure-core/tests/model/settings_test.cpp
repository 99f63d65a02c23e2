#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "detail/file_text.hpp"
#include "model_test_util.hpp"
#include "rure/core/record_json.hpp"
#include "rure/core/settings.hpp"

namespace rure::core::settings {
namespace {

using testing::lines_with;
using testing::python_redump;
using testing::read_file;
using testing::TempDir;

const char* const kDefaultFile = R"({
  "language": null,
  "appearance": "system",
  "panelMode": "auto",
  "trayLabel": "taskAndTime",
  "toggleShortcut": "Ctrl+Super+T",
  "launchAtLogin": false,
  "reminder": {
    "enabled": false,
    "afterHours": 4.0
  },
  "idle": {
    "detectionEnabled": false,
    "timeoutMinutes": 15
  },
  "activityCaptureEnabled": false,
  "activityCaptureTitles": false,
  "nudge": {
    "enabled": false,
    "thresholdMinutes": 10,
    "workHoursEnabled": true,
    "workStartHour": 8,
    "workEndHour": 19,
    "workdays": [
      2,
      3,
      4,
      5,
      6
    ],
    "snoozeMinutes": 90,
    "endOfDayEnabled": true,
    "endOfDayHour": 17,
    "endOfDayMinUntracked": 30,
    "learnAppProjects": true
  },
  "billing": {
    "defaultCurrencyCode": null,
    "defaultRoundingIncrementMinutes": 1,
    "defaultRoundingMode": "nearest"
  },
  "backup": {
    "autoEnabled": false,
    "intervalDays": 7,
    "rotationCount": 5,
    "folder": null
  },
  "agents": {
    "idleMinutes": {
      "claude": 15,
      "codex": 15,
      "antigravity": 15
    },
    "statuslineEnabled": true,
    "projectMapping": {}
  },
  "miniTimer": {
    "enabled": false,
    "hideWhenIdle": false,
    "hideFromCapture": true
  },
  "updates": {
    "automaticCheck": true
  }
})";

TEST(SettingsFile, DefaultsAreWrittenInFixedOrderAndReadBackWithoutWarnings) {
    TempDir dir;
    const auto path = dir.path() / "nested" / "config" / "settings.json";
    ASSERT_TRUE(save_settings(AppSettings{}, path).has_value());
    EXPECT_EQ(read_file(path), kDefaultFile);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nested" / "config" / "settings.json.tmp"));

    rerud::base::log::Capture capture;
    EXPECT_EQ(load_settings(path), AppSettings{});
    EXPECT_TRUE(lines_with(capture, "lenient decode").empty());
}

TEST(SettingsFile, MatchesPythonPrettyJson) {
    TempDir dir;
    const auto path = dir.path() / "settings.json";
    for (const bool defaults : {true, false}) {
        AppSettings s;
        if (!defaults) {
            s.language = "de \"q\" \\ \t\n\x01 ü 😀";
            s.reminder.after_hours = 2.5e-7;
            s.billing.default_currency_code = "CHF";
            s.nudge.workdays = {};
            s.agents.project_mapping = {{"/home/ann/Ünï", "Acme / Web"}, {"/a", "b"}, {"Z", ""}};
            s.backup.folder = "/mnt/Backups ✓";
        }
        ASSERT_TRUE(save_settings(s, path).has_value());
        const auto python = python_redump(path);
        if (!python) GTEST_SKIP() << "python3 is not available";
        EXPECT_EQ(read_file(path), *python);
    }
}

TEST(SettingsFile, LenientReadingDropsOnlyInvalidValues) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> warned_paths;
        std::function<void(AppSettings&)> expect;
    };
    const std::vector<Case> cases = {
        {"nested invalid int", R"({"language":"de","nudge":{"thresholdMinutes":15.5,"snoozeMinutes":30}})",
         {"nudge.thresholdMinutes"},
         [](AppSettings& s) {
             s.language = "de";
             s.nudge.snooze_minutes = 30;
         }},
        {"enum case", R"({"appearance":"Dark"})", {"appearance"}, [](AppSettings&) {}},
        {"enum name with more after it", R"({"trayLabel":"offline","panelMode":"windows"})", {"panelMode", "trayLabel"},
         [](AppSettings&) {}},
        {"enum object form", R"({"appearance":{"dark":null}})", {}, [](AppSettings& s) { s.appearance = Appearance::dark; }},
        {"negative int kept", R"({"idle":{"timeoutMinutes":-5}})", {}, [](AppSettings& s) { s.idle.timeout_minutes = -5; }},
        {"int out of range", R"({"idle":{"timeoutMinutes":3000000000}})", {"idle.timeoutMinutes"}, [](AppSettings&) {}},
        {"int below range", R"({"idle":{"timeoutMinutes":-3000000000}})", {"idle.timeoutMinutes"}, [](AppSettings&) {}},
        {"ints at both ends of the range",
         R"({"idle":{"timeoutMinutes":-2147483648},"nudge":{"thresholdMinutes":2147483647}})",
         {},
         [](AppSettings& s) {
             s.idle.timeout_minutes = std::numeric_limits<std::int32_t>::min();
             s.nudge.threshold_minutes = std::numeric_limits<std::int32_t>::max();
         }},
        {"int with exponent", R"({"idle":{"timeoutMinutes":1e1}})", {"idle.timeoutMinutes"}, [](AppSettings&) {}},
        {"workdays with text", R"({"nudge":{"workdays":[2,"x"]}})", {"nudge.workdays"}, [](AppSettings&) {}},
        {"workdays not a list", R"({"language":"de","nudge":{"workdays":6}})", {"nudge.workdays"},
         [](AppSettings& s) { s.language = "de"; }},
        {"workdays as written", R"({"nudge":{"workdays":[7,7,0]}})", {},
         [](AppSettings& s) { s.nudge.workdays = {7, 7, 0}; }},
        {"mapping entry", R"({"agents":{"projectMapping":{"/a":"A","/b":3}}})", {"agents.projectMapping./b"},
         [](AppSettings& s) { s.agents.project_mapping = {{"/a", "A"}}; }},
        {"mapping not an object", R"({"language":"de","agents":{"projectMapping":["/a"]}})",
         {"agents.projectMapping"}, [](AppSettings& s) { s.language = "de"; }},
        {"integer float", R"({"reminder":{"afterHours":2}})", {}, [](AppSettings& s) { s.reminder.after_hours = 2.0; }},
        {"empty record", R"({"nudge":{},"x":{"y":1},"idle":{"unknown":true}})", {}, [](AppSettings&) {}},
        {"duplicate key", R"({"language":"fr","language":"de"})", {}, [](AppSettings& s) { s.language = "de"; }},
        {"null where bool", R"({"launchAtLogin":null,"toggleShortcut":"Alt+T"})", {"launchAtLogin"},
         [](AppSettings& s) { s.toggle_shortcut = "Alt+T"; }},
        {"null record", R"({"reminder":null})", {"reminder"}, [](AppSettings&) {}},
        {"positional top level", R"(["de"])", {}, [](AppSettings& s) { s.language = "de"; }},
        {"positional too long", R"([null,"system","auto","off","x",false,{},{},false,false,{},{},{},{},{},{},1])",
         {}, [](AppSettings&) {}},
        {"positional nested", R"({"reminder":[true]})", {}, [](AppSettings& s) { s.reminder.enabled = true; }},
        {"only null", "null", {}, [](AppSettings&) {}},
        {"only number", "42", {}, [](AppSettings&) {}},
        // Numbers beyond the range of a double are still numbers of the file: each costs its key.
        {"float past the double range", R"({"language":"de","reminder":{"enabled":true,"afterHours":1e400}})",
         {"reminder.afterHours"},
         [](AppSettings& s) {
             s.language = "de";
             s.reminder.enabled = true;
         }},
        {"numbers past the double range", R"({"idle":{"timeoutMinutes":-1E+400},"nudge":{"workdays":[2,1e999]},"trayLabel":"off"})",
         {"idle.timeoutMinutes", "nudge.workdays"}, [](AppSettings& s) { s.tray_label = TrayLabelMode::off; }},
        {"integer of many digits", R"({"language":"de","backup":{"intervalDays":1)" + std::string(400, '0') + "}}",
         {"backup.intervalDays"}, [](AppSettings& s) { s.language = "de"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rerud::base::log::Capture capture;
        AppSettings expected;
        c.expect(expected);
        EXPECT_EQ(parse_settings(c.text), expected);
        testing::expect_ignored_paths(capture, c.warned_paths);
    }
}

// Many settings share a kind and a default (the two capture switches, the three agent
// timeouts): each key of the file must still land in its own setting and be written back
// under its own name.
TEST(SettingsFile, EachKeyReadsIntoItsOwnSettingAndIsWrittenUnderItsName) {
    const std::vector<testing::KeyCase<AppSettings>> cases = {
        {"/language", "de", [](AppSettings& s) { s.language = "de"; }},
        {"/appearance", "dark", [](AppSettings& s) { s.appearance = Appearance::dark; }},
        {"/panelMode", "window", [](AppSettings& s) { s.panel_mode = PanelModeSetting::window; }},
        {"/trayLabel", "off", [](AppSettings& s) { s.tray_label = TrayLabelMode::off; }},
        {"/toggleShortcut", "Alt+T", [](AppSettings& s) { s.toggle_shortcut = "Alt+T"; }},
        {"/launchAtLogin", true, [](AppSettings& s) { s.launch_at_login = true; }},
        {"/reminder/enabled", true, [](AppSettings& s) { s.reminder.enabled = true; }},
        {"/reminder/afterHours", 2.5, [](AppSettings& s) { s.reminder.after_hours = 2.5; }},
        {"/idle/detectionEnabled", true, [](AppSettings& s) { s.idle.detection_enabled = true; }},
        {"/idle/timeoutMinutes", 20, [](AppSettings& s) { s.idle.timeout_minutes = 20; }},
        {"/activityCaptureEnabled", true, [](AppSettings& s) { s.activity_capture_enabled = true; }},
        {"/activityCaptureTitles", true, [](AppSettings& s) { s.activity_capture_titles = true; }},
        {"/nudge/enabled", true, [](AppSettings& s) { s.nudge.enabled = true; }},
        {"/nudge/thresholdMinutes", 11, [](AppSettings& s) { s.nudge.threshold_minutes = 11; }},
        {"/nudge/workHoursEnabled", false, [](AppSettings& s) { s.nudge.work_hours_enabled = false; }},
        {"/nudge/workStartHour", 9, [](AppSettings& s) { s.nudge.work_start_hour = 9; }},
        {"/nudge/workEndHour", 18, [](AppSettings& s) { s.nudge.work_end_hour = 18; }},
        {"/nudge/workdays", {1, 7}, [](AppSettings& s) { s.nudge.workdays = {1, 7}; }},
        {"/nudge/snoozeMinutes", 45, [](AppSettings& s) { s.nudge.snooze_minutes = 45; }},
        {"/nudge/endOfDayEnabled", false, [](AppSettings& s) { s.nudge.end_of_day_enabled = false; }},
        {"/nudge/endOfDayHour", 16, [](AppSettings& s) { s.nudge.end_of_day_hour = 16; }},
        {"/nudge/endOfDayMinUntracked", 60, [](AppSettings& s) { s.nudge.end_of_day_min_untracked = 60; }},
        {"/nudge/learnAppProjects", false, [](AppSettings& s) { s.nudge.learn_app_projects = false; }},
        {"/billing/defaultCurrencyCode", "CHF", [](AppSettings& s) { s.billing.default_currency_code = "CHF"; }},
        {"/billing/defaultRoundingIncrementMinutes", 15,
         [](AppSettings& s) { s.billing.default_rounding_increment_minutes = 15; }},
        {"/billing/defaultRoundingMode", "up",
         [](AppSettings& s) { s.billing.default_rounding_mode = RoundingMode::up; }},
        {"/backup/autoEnabled", true, [](AppSettings& s) { s.backup.auto_enabled = true; }},
        {"/backup/intervalDays", 3, [](AppSettings& s) { s.backup.interval_days = 3; }},
        {"/backup/rotationCount", 9, [](AppSettings& s) { s.backup.rotation_count = 9; }},
        {"/backup/folder", "/mnt/backups", [](AppSettings& s) { s.backup.folder = "/mnt/backups"; }},
        {"/agents/idleMinutes/claude", 20, [](AppSettings& s) { s.agents.idle_minutes.claude = 20; }},
        {"/agents/idleMinutes/codex", 21, [](AppSettings& s) { s.agents.idle_minutes.codex = 21; }},
        {"/agents/idleMinutes/antigravity", 22, [](AppSettings& s) { s.agents.idle_minutes.antigravity = 22; }},
        {"/agents/statuslineEnabled", false, [](AppSettings& s) { s.agents.statusline_enabled = false; }},
        {"/agents/projectMapping", {{"/src/web", "Acme"}},
         [](AppSettings& s) { s.agents.project_mapping = {{"/src/web", "Acme"}}; }},
        {"/miniTimer/enabled", true, [](AppSettings& s) { s.mini_timer.enabled = true; }},
        {"/miniTimer/hideWhenIdle", true, [](AppSettings& s) { s.mini_timer.hide_when_idle = true; }},
        {"/miniTimer/hideFromCapture", false, [](AppSettings& s) { s.mini_timer.hide_from_capture = false; }},
        {"/updates/automaticCheck", false, [](AppSettings& s) { s.updates.automatic_check = false; }},
    };
    testing::expect_each_key_in_its_field(cases, [](std::string_view text) { return parse_settings(text); });
}

TEST(SettingsFile, UnreadableJsonGivesDefaultsWithOneWarning) {
    for (const char* text : {"", "{", "not json", "{\"a\":}"}) {
        rerud::base::log::Capture capture;
        EXPECT_EQ(parse_settings(text), AppSettings{});
        const auto warnings = lines_with(capture, "lenient decode: unreadable JSON (");
        EXPECT_EQ(warnings.size(), 1u) << text;
    }
}

TEST(SettingsFile, UnreadableFilesGiveDefaultsSilently) {
    TempDir dir;
    rerud::base::log::Capture capture;
    EXPECT_EQ(load_settings(dir.path() / "missing.json"), AppSettings{});
    EXPECT_EQ(load_settings(dir.path()), AppSettings{});  // a folder
    const auto bad = dir.path() / "latin1.json";
    std::ofstream(bad, std::ios::binary) << "{\"language\":\"d\xE9\"}";
    EXPECT_EQ(load_settings(bad), AppSettings{});
    EXPECT_TRUE(capture.lines().empty());
}

// Unreadable is what gives the whole default record; a file with a bad value still has the
// rest of the user's settings.
TEST(SettingsFile, UnreadableMeansNoSettingsDocumentInTheFile) {
    testing::expect_unreadable_flags("settings.json", {
        {"missing", std::nullopt, false},
        {"readable", R"({"language":"de"})", false},
        {"one bad value", R"({"language":"de","launchAtLogin":"yes"})", false},
        {"byte-order mark", "\xEF\xBB\xBF{\"language\":\"de\"}", false},
        {"empty", "", true},
        {"cut short", R"({"language":"de","nudge":{"thresholdMi)", true},
        {"not UTF-8", "{\"language\":\"d\xE9\"}", true},
        {"not an object", R"(["de"])", true},
        {"number past the double range", R"({"language":"de","reminder":{"afterHours":1e400}})", false},
        {"byte-order mark and such a number", "\xEF\xBB\xBF{\"language\":\"de\",\"idle\":{\"timeoutMinutes\":1e400}}", false},
        {"a byte past the size limit", testing::padded_to(R"({"language":"de"})", detail::kMaxAppFileBytes + 1), true},
    }, [](const std::filesystem::path& path) { return load_or_create_settings(path, false).unreadable; });
}

// Editors that save with a byte-order mark must not cost the user the file: read as
// unreadable it would give the defaults, and the next save would write them over it.
TEST(SettingsFile, LeadingByteOrderMarkIsSkipped) {
    TempDir dir;
    const auto path = dir.path() / "settings.json";
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF{\"language\": \"de\", \"idle\": {\"timeoutMinutes\": 5}}";
    rerud::base::log::Capture capture;
    const AppSettings read = load_or_create_settings(path, true).settings;
    EXPECT_EQ(read.language, "de");
    EXPECT_EQ(read.idle.timeout_minutes, 5);
    EXPECT_FALSE(read.reminder.enabled);  // the file's values, not the first-run ones
    EXPECT_TRUE(capture.lines().empty());
}

TEST(SettingsFile, LoadOrCreate) {
    TempDir dir;
    const auto path = dir.path() / "cfg" / "settings.json";
    const AppSettings not_first = load_or_create_settings(path, false).settings;
    EXPECT_EQ(not_first, AppSettings{});
    EXPECT_FALSE(std::filesystem::exists(path));

    const LoadedSettings created = load_or_create_settings(path, true);
    EXPECT_FALSE(created.unreadable);  // nothing of the user's to keep aside
    const AppSettings& first = created.settings;
    EXPECT_TRUE(first.reminder.enabled);
    EXPECT_TRUE(first.idle.detection_enabled);
    EXPECT_EQ(first, AppSettings::first_run());
    AppSettings first_run_values;  // the defaults with only these two switched on
    first_run_values.reminder.enabled = true;
    first_run_values.idle.detection_enabled = true;
    EXPECT_EQ(first, first_run_values);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(load_settings(path), first);

    // An existing file is read, never replaced by the first-run values.
    AppSettings custom;
    custom.language = "de";
    ASSERT_TRUE(save_settings(custom, path).has_value());
    EXPECT_EQ(load_or_create_settings(path, true).settings, custom);
}

// A damaged file the user already has is read leniently on a first run too; the first-run
// values never replace it.
TEST(SettingsFile, DamagedFileOnAFirstRunIsReadAndKept) {
    struct Case {
        const char* name;
        std::string bytes;
        std::function<void(AppSettings&)> expect;
    };
    const std::vector<Case> cases = {
        {"empty", "", [](AppSettings&) {}},
        {"cut short", R"({"language":"de","nudge":{"thresholdMi)", [](AppSettings&) {}},
        {"not UTF-8", "{\"language\":\"d\xE9\"}", [](AppSettings&) {}},
        {"one bad value", R"({"language":"de","launchAtLogin":"yes"})", [](AppSettings& s) { s.language = "de"; }},
        {"binary", std::string("\0\x01\xff{", 4), [](AppSettings&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.path() / "settings.json";
        std::ofstream(path, std::ios::binary) << c.bytes;
        AppSettings expected;
        c.expect(expected);
        EXPECT_EQ(load_or_create_settings(path, true).settings, expected);
        EXPECT_EQ(read_file(path), c.bytes);
    }
}

TEST(SettingsFile, FirstRunWriteFailureStillGivesFirstRunValues) {
    TempDir dir;
    const auto blocker = dir.path() / "blocker";
    std::ofstream(blocker) << "x";
    EXPECT_EQ(load_or_create_settings(blocker / "settings.json", true).settings, AppSettings::first_run());
}

TEST(SettingsFile, SaveFailsWithIoErrorWhenParentIsAFile) {
    TempDir dir;
    const auto blocker = dir.path() / "blocker";
    std::ofstream(blocker) << "x";
    const auto result = save_settings(AppSettings{}, blocker / "settings.json");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, CoreError::Kind::Io);
    EXPECT_EQ(result.error().text().rfind("I/O error: ", 0), 0u);
}

TEST(SettingsFile, FloatsAreWrittenAsFloats) {
    AppSettings s;
    s.reminder.after_hours = 2.0;
    const auto text = settings_text(s);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("\"afterHours\": 2.0"), std::string::npos);
    s.reminder.after_hours = std::numeric_limits<double>::infinity();
    EXPECT_NE(settings_text(s)->find("\"afterHours\": null"), std::string::npos);
}

TEST(SettingsFile, ProjectMappingIsWrittenInByteOrderOfItsKeys) {
    AppSettings s;
    s.agents.project_mapping = {{"\u00e9t\u00e9", "1"}, {"a", "2"}, {"Z", "3"}, {"/src", "4"}};
    const auto text = settings_text(s);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("    \"projectMapping\": {\n"
                         "      \"/src\": \"4\",\n"
                         "      \"Z\": \"3\",\n"
                         "      \"a\": \"2\",\n"
                         "      \"\u00e9t\u00e9\": \"1\"\n"
                         "    }\n"),
              std::string::npos)
        << *text;
}

TEST(SettingsPatch, AppliesMembersAndReportsChanges) {
    AppSettings s;
    SettingsPatch repeat;
    repeat.appearance = Appearance::system;
    repeat.nudge = NudgeSettings{};
    repeat.backup_schedule = BackupSchedule{};
    EXPECT_FALSE(s.apply_patch(repeat));

    SettingsPatch lang;
    lang.language = "  de ";
    EXPECT_TRUE(s.apply_patch(lang));
    EXPECT_EQ(s.language, "de");
    EXPECT_FALSE(s.apply_patch(SettingsPatch{}));
    EXPECT_EQ(s.language, "de");
    lang.language = "\u3000";
    EXPECT_TRUE(s.apply_patch(lang));
    EXPECT_EQ(s.language, std::nullopt);

    s.billing.default_currency_code = "CHF";
    SettingsPatch billing;
    billing.billing = BillingSettings{std::nullopt, 15, RoundingMode::up};
    EXPECT_TRUE(s.apply_patch(billing));
    EXPECT_EQ(s.billing.default_currency_code, std::nullopt);
    EXPECT_EQ(s.billing.default_rounding_increment_minutes, 15);

    s.backup.folder = "/backups";
    SettingsPatch schedule;
    schedule.backup_schedule = BackupSchedule{true, 0, -3};
    EXPECT_TRUE(s.apply_patch(schedule));
    EXPECT_TRUE(s.backup.auto_enabled);
    EXPECT_EQ(s.backup.interval_days, 0);
    EXPECT_EQ(s.backup.rotation_count, -3);
    EXPECT_EQ(s.backup.folder, "/backups");

    // Consumers clamp what they cannot use.
    EXPECT_EQ(effective_interval_days(s.backup), kMinBackupIntervalDays);
    EXPECT_EQ(effective_rotation_count(s.backup), kMinBackupRotationCount);
    s.idle.timeout_minutes = -5;
    EXPECT_EQ(effective_idle_timeout_minutes(s.idle), kMinIdleTimeoutMinutes);
    EXPECT_EQ(effective_agent_idle_minutes(0), kMinAgentIdleMinutes);
}

// Each member of a patch changes its own settings and nothing else.
TEST(SettingsPatch, EachMemberReplacesOnlyItsOwnSettings) {
    NudgeSettings nudge;
    nudge.enabled = true;
    nudge.workdays = {1};
    AgentSettings agents;
    agents.idle_minutes.codex = 30;
    agents.project_mapping = {{"/src", "Acme"}};
    struct Case {
        const char* name;
        std::function<void(SettingsPatch&)> patch;
        std::function<void(AppSettings&)> expect;
    };
    const std::vector<Case> cases = {
        {"appearance", [](SettingsPatch& p) { p.appearance = Appearance::light; },
         [](AppSettings& s) { s.appearance = Appearance::light; }},
        {"panel mode", [](SettingsPatch& p) { p.panel_mode = PanelModeSetting::popover; },
         [](AppSettings& s) { s.panel_mode = PanelModeSetting::popover; }},
        {"tray label", [](SettingsPatch& p) { p.tray_label = TrayLabelMode::timeOnly; },
         [](AppSettings& s) { s.tray_label = TrayLabelMode::timeOnly; }},
        {"launch at login", [](SettingsPatch& p) { p.launch_at_login = true; },
         [](AppSettings& s) { s.launch_at_login = true; }},
        {"reminder", [](SettingsPatch& p) { p.reminder = ReminderSettings{true, 1.5}; },
         [](AppSettings& s) { s.reminder = ReminderSettings{true, 1.5}; }},
        {"idle", [](SettingsPatch& p) { p.idle = IdleSettings{true, 5}; },
         [](AppSettings& s) { s.idle = IdleSettings{true, 5}; }},
        {"activity capture", [](SettingsPatch& p) { p.activity_capture_enabled = true; },
         [](AppSettings& s) { s.activity_capture_enabled = true; }},
        {"window titles", [](SettingsPatch& p) { p.activity_capture_titles = true; },
         [](AppSettings& s) { s.activity_capture_titles = true; }},
        {"nudge", [&](SettingsPatch& p) { p.nudge = nudge; }, [&](AppSettings& s) { s.nudge = nudge; }},
        {"agents", [&](SettingsPatch& p) { p.agents = agents; }, [&](AppSettings& s) { s.agents = agents; }},
        {"mini timer", [](SettingsPatch& p) { p.mini_timer = MiniTimerSettings{true, true, false}; },
         [](AppSettings& s) { s.mini_timer = MiniTimerSettings{true, true, false}; }},
        {"updates", [](SettingsPatch& p) { p.updates = UpdateSettings{false}; },
         [](AppSettings& s) { s.updates.automatic_check = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsPatch patch;
        c.patch(patch);
        AppSettings expected;
        c.expect(expected);
        AppSettings s;
        EXPECT_TRUE(s.apply_patch(patch));
        EXPECT_EQ(s, expected);
        EXPECT_FALSE(s.apply_patch(patch));  // the same patch again changes nothing
    }
}

// The effective value of one member set to a value in an otherwise default record.
template <class R>
std::function<std::int32_t(std::int32_t)> effective_of(std::int32_t R::*member,
                                                       std::int32_t (*effective)(const R&) noexcept) {
    return [=](std::int32_t value) {
        R record;
        record.*member = value;
        return effective(record);
    };
}

// Consumers read each count through its minimum: values below it give the minimum, the
// rest pass unchanged.
TEST(SettingsClamps, EffectiveValuesKeepTheirMinimum) {
    struct Case {
        const char* name;
        std::function<std::int32_t(std::int32_t)> effective;
    };
    const std::vector<Case> cases = {
        {"rotation count", effective_of(&BackupSettings::rotation_count, effective_rotation_count)},
        {"interval days", effective_of(&BackupSettings::interval_days, effective_interval_days)},
        {"idle timeout", effective_of(&IdleSettings::timeout_minutes, effective_idle_timeout_minutes)},
        {"snooze", effective_of(&NudgeSettings::snooze_minutes, effective_snooze_minutes)},
        {"agent idle", effective_agent_idle_minutes},
        {"rounding increment",
         effective_of(&BillingSettings::default_rounding_increment_minutes, effective_rounding_increment)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.effective(std::numeric_limits<std::int32_t>::min()), 1);
        EXPECT_EQ(c.effective(0), 1);
        EXPECT_EQ(c.effective(1), 1);
        EXPECT_EQ(c.effective(2), 2);
        EXPECT_EQ(c.effective(90), 90);
    }
}

TEST(SettingsRecords, StrictDecodersOfPatchMembers) {
    using record::from_json;
    using Json = record::Json;
    EXPECT_EQ(from_json<BackupSchedule>(Json::parse(R"({"autoEnabled":true,"intervalDays":3,"rotationCount":2})")),
              (BackupSchedule{true, 3, 2}));
    EXPECT_FALSE(from_json<BackupSchedule>(Json::parse(R"({"autoEnabled":true,"intervalDays":3})")).has_value());
    EXPECT_FALSE(from_json<BackupSchedule>(Json::parse(R"([true,3,2,1])")).has_value());
    EXPECT_FALSE(from_json<RoundingMode>(Json::parse(R"("Up")")).has_value());
    EXPECT_FALSE(from_json<RoundingMode>(Json::parse(R"({"up":1})")).has_value());
    EXPECT_FALSE(from_json<RoundingMode>(Json::parse(R"({"up":null,"down":null})")).has_value());
    EXPECT_EQ(from_json<RoundingMode>(Json::parse(R"({"down":null})")), RoundingMode::down);
    EXPECT_EQ(from_json<ReminderSettings>(Json::parse("{}")), ReminderSettings{});
}

}  // namespace
}  // namespace rure::core::settings
