#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "detail/file_text.hpp"
#include "model_test_util.hpp"
#include "rure/core/record_json.hpp"
#include "rure/core/state.hpp"

namespace rure::core::settings {
namespace {

using testing::at;
using testing::lines_with;
using testing::python_redump;
using testing::read_file;
using testing::TempDir;

const char* const kDefaultState = R"({
  "hasCompletedOnboarding": false,
  "onboardingPhase": null,
  "recentProjectIds": [],
  "appProjectAssociations": {},
  "nudge": {
    "lastShownAt": null,
    "snoozedUntil": null,
    "mutedUntil": null,
    "suppressedApps": [],
    "ignoreCounts": {},
    "lastDayStartDate": null,
    "lastReviewDate": null
  },
  "lastBackupAt": null,
  "lastUpdateCheckAt": null,
  "agentTrackingEnabled": {
    "claude": false,
    "codex": false,
    "antigravity": false
  },
  "didBackfillFrozenEarnings": false,
  "autoBackupDefaultApplied": false,
  "storeRecoveryBackupPath": null,
  "windowCloseHintShown": false,
  "miniTimer": {
    "placement": null
  },
  "internalHintDismissed": false
})";

TEST(StateFile, DefaultsRoundTrip) {
    TempDir dir;
    const auto path = dir.path() / "data" / "state.json";
    ASSERT_TRUE(save_runtime(PersistedRuntime{}, path).has_value());
    EXPECT_EQ(read_file(path), kDefaultState);
    rerud::base::log::Capture capture;
    EXPECT_EQ(load_runtime(path), PersistedRuntime{});
    EXPECT_TRUE(lines_with(capture, "lenient decode").empty());
    EXPECT_EQ(load_runtime(dir.path() / "missing.json"), PersistedRuntime{});
}

// Only a file that is there and holds no record counts as unreadable; a missing one (a fresh
// start) is not, so the first save is not held back to keep a copy of nothing.
TEST(StateFile, UnreadableMeansNoRecordInTheFile) {
    testing::expect_unreadable_flags("state.json", {
        {"missing", std::nullopt, false},
        {"readable", R"({"hasCompletedOnboarding":true})", false},
        {"one bad value", R"({"hasCompletedOnboarding":"yes","windowCloseHintShown":true})", false},
        {"empty", "", true},
        {"not UTF-8", "{\"storeRecoveryBackupPath\":\"d\xE9\"}", true},
        {"not an object", "[true]", true},
    }, [](const std::filesystem::path& path) { return read_runtime_file(path).unreadable; });
}

// A file no state of ours grows to is left unread, whatever it holds, and counts as
// unreadable, so the start keeps a copy of it before the defaults are saved over it; a FIFO
// in its place is refused without waiting for a writer.
TEST(StateFile, AFileTooLargeOrAFifoIsLeftUnread) {
    const std::string record = R"({"hasCompletedOnboarding":true})";
    struct Case {
        const char* name;
        std::size_t size;
        bool read;
    };
    for (const Case& c : {Case{"at the limit", detail::kMaxAppFileBytes, true},
                          Case{"a byte past the limit", detail::kMaxAppFileBytes + 1, false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.path() / "state.json";
        std::ofstream(path, std::ios::binary) << testing::padded_to(record, c.size);
        const LoadedRuntime loaded = read_runtime_file(path);
        EXPECT_EQ(loaded.runtime.has_completed_onboarding, c.read);
        EXPECT_EQ(loaded.unreadable, !c.read);
    }

    TempDir dir;
    const auto fifo = dir.path() / "state.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const LoadedRuntime loaded = read_runtime_file(fifo);
    EXPECT_EQ(loaded.runtime, PersistedRuntime{});
    EXPECT_TRUE(loaded.unreadable);
}

TEST(StateFile, FullRecordRoundTripsWithKeyPlacement) {
    PersistedRuntime r;
    r.has_completed_onboarding = true;
    r.onboarding_phase = OnboardingPhase::trayHint;
    r.recent_project_ids = {"p2", "p1"};
    r.app_project_associations = {{"Editor", {{"p1", 3}, {"p0", -2}}}};
    r.nudge.last_shown_at = at(2024, 5, 1, 8, 30, 5, 250'000'000);
    r.nudge.suppressed_apps = {"Mail"};
    r.nudge.ignore_counts = {{"Mail", 3}};
    r.last_backup_at = at(2024, 5, 1, 8, 30, 5, 123'456'789);
    r.deferred_idle_recovery = DeferredIdleRecovery{at(2024, 5, 2, 9), {"E1", "e2"}};
    r.agent_tracking_enabled.codex = true;
    r.store_recovery_backup_path = "/tmp/x.sqlite";
    r.mini_timer.placement = MiniPlacement{MiniCorner::topRight, 12.0, -4.5, std::nullopt, false};

    const record::Json j = record::to_json(r);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> expected_keys = {
        "hasCompletedOnboarding", "onboardingPhase", "recentProjectIds", "appProjectAssociations", "nudge",
        "lastBackupAt", "lastUpdateCheckAt", "deferredIdleRecovery", "agentTrackingEnabled",
        "didBackfillFrozenEarnings", "autoBackupDefaultApplied", "storeRecoveryBackupPath", "windowCloseHintShown",
        "miniTimer", "internalHintDismissed"};
    EXPECT_EQ(keys, expected_keys);
    EXPECT_EQ(j["deferredIdleRecovery"].begin().key(), "idleStart");
    EXPECT_FALSE(j["miniTimer"]["placement"].contains("taskbar"));
    EXPECT_EQ(j["nudge"]["lastShownAt"], "2024-05-01T08:30:05.250Z");
    EXPECT_EQ(j["lastBackupAt"], "2024-05-01T08:30:05.123456789Z");
    EXPECT_EQ(j["miniTimer"]["placement"].dump(), R"({"corner":"topRight","dx":12.0,"dy":-4.5,"monitor":null})");

    TempDir dir;
    const auto path = dir.path() / "state.json";
    ASSERT_TRUE(save_runtime(r, path).has_value());
    EXPECT_EQ(load_runtime(path), r);

    r.mini_timer.placement->taskbar = true;
    EXPECT_EQ(record::to_json(r)["miniTimer"]["placement"]["taskbar"], true);
}

// Each key of a state file, given alone, reads into its own field and is written back under
// its own name: a round trip of one record cannot tell two keys of one kind apart when they
// trade places, and the file written by an earlier start would then land in the wrong fields.
TEST(StateFile, EachKeyReadsIntoItsOwnFieldAndIsWrittenUnderItsName) {
    const UtcDateTime t = at(2024, 5, 1, 8, 30, 5);
    const char* const time = "2024-05-01T08:30:05Z";
    const std::vector<testing::KeyCase<PersistedRuntime>> cases = {
        {"/hasCompletedOnboarding", true, [](PersistedRuntime& r) { r.has_completed_onboarding = true; }},
        {"/onboardingPhase", "timeline", [](PersistedRuntime& r) { r.onboarding_phase = OnboardingPhase::timeline; }},
        {"/recentProjectIds", {"p1"}, [](PersistedRuntime& r) { r.recent_project_ids = {"p1"}; }},
        {"/appProjectAssociations", {{"Editor", {{"p1", 4}}}},
         [](PersistedRuntime& r) { r.app_project_associations = {{"Editor", {{"p1", 4}}}}; }},
        {"/nudge/lastShownAt", time, [&](PersistedRuntime& r) { r.nudge.last_shown_at = t; }},
        {"/nudge/snoozedUntil", time, [&](PersistedRuntime& r) { r.nudge.snoozed_until = t; }},
        {"/nudge/mutedUntil", time, [&](PersistedRuntime& r) { r.nudge.muted_until = t; }},
        {"/nudge/suppressedApps", {"Mail"}, [](PersistedRuntime& r) { r.nudge.suppressed_apps = {"Mail"}; }},
        {"/nudge/ignoreCounts", {{"Web", 2}}, [](PersistedRuntime& r) { r.nudge.ignore_counts = {{"Web", 2}}; }},
        {"/nudge/lastDayStartDate", time, [&](PersistedRuntime& r) { r.nudge.last_day_start_date = t; }},
        {"/nudge/lastReviewDate", time, [&](PersistedRuntime& r) { r.nudge.last_review_date = t; }},
        {"/lastBackupAt", time, [&](PersistedRuntime& r) { r.last_backup_at = t; }},
        {"/lastUpdateCheckAt", time, [&](PersistedRuntime& r) { r.last_update_check_at = t; }},
        {"/deferredIdleRecovery", {{"idleStart", time}, {"entryIds", {"e1"}}},
         [&](PersistedRuntime& r) { r.deferred_idle_recovery = DeferredIdleRecovery{t, {"e1"}}; }},
        {"/agentTrackingEnabled/claude", true, [](PersistedRuntime& r) { r.agent_tracking_enabled.claude = true; }},
        {"/agentTrackingEnabled/codex", true, [](PersistedRuntime& r) { r.agent_tracking_enabled.codex = true; }},
        {"/agentTrackingEnabled/antigravity", true,
         [](PersistedRuntime& r) { r.agent_tracking_enabled.antigravity = true; }},
        {"/didBackfillFrozenEarnings", true, [](PersistedRuntime& r) { r.did_backfill_frozen_earnings = true; }},
        {"/autoBackupDefaultApplied", true, [](PersistedRuntime& r) { r.auto_backup_default_applied = true; }},
        {"/storeRecoveryBackupPath", "/tmp/copy.sqlite",
         [](PersistedRuntime& r) { r.store_recovery_backup_path = "/tmp/copy.sqlite"; }},
        {"/windowCloseHintShown", true, [](PersistedRuntime& r) { r.window_close_hint_shown = true; }},
        {"/miniTimer/placement",
         {{"corner", "bottomRight"}, {"dx", 1.5}, {"dy", 2.5}, {"monitor", "DP-1"}, {"taskbar", true}},
         [](PersistedRuntime& r) {
             r.mini_timer.placement = MiniPlacement{MiniCorner::bottomRight, 1.5, 2.5, "DP-1", true};
         }},
        {"/internalHintDismissed", true, [](PersistedRuntime& r) { r.internal_hint_dismissed = true; }},
    };
    testing::expect_each_key_in_its_field(cases, [](std::string_view text) { return parse_runtime(text); });
}

TEST(StateFile, MatchesPythonPrettyJsonAndReportsWriteFailures) {
    TempDir dir;
    PersistedRuntime r;
    r.recent_project_ids = {"Ünï", "a\"b"};
    r.app_project_associations = {{"Editor", {{"p1", 3}}}, {"", {}}};
    r.mini_timer.placement = MiniPlacement{MiniCorner::bottomLeft, 0.1, 1e21, "DP-1", true};
    const auto path = dir.path() / "state.json";
    ASSERT_TRUE(save_runtime(r, path).has_value());
    if (const auto python = python_redump(path)) {
        EXPECT_EQ(read_file(path), *python);
    }
    const auto blocker = dir.path() / "blocker";
    std::ofstream(blocker) << "x";
    const auto failed = save_runtime(r, blocker / "state.json");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, CoreError::Kind::Io);

    rerud::base::log::Capture capture;
    EXPECT_EQ(parse_runtime("{\"nudge\":"), PersistedRuntime{});
    EXPECT_EQ(lines_with(capture, "lenient decode: unreadable JSON").size(), 1u);
}

TEST(StateFile, LenientReading) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> warned;
        std::function<void(PersistedRuntime&)> expect;
    };
    const std::vector<Case> cases = {
        {"wrong top-level type", R"({"hasCompletedOnboarding":"yes","windowCloseHintShown":true})",
         {"hasCompletedOnboarding"}, [](PersistedRuntime& r) { r.window_close_hint_shown = true; }},
        {"nudge keeps valid keys",
         R"({"nudge":{"lastShownAt":"never","mutedUntil":"2024-05-01T08:00:00Z"}})",
         {"nudge.lastShownAt"}, [](PersistedRuntime& r) { r.nudge.muted_until = at(2024, 5, 1, 8); }},
        {"deferred without entry ids", R"({"deferredIdleRecovery":{"idleStart":"2024-05-01T08:00:00Z"},"windowCloseHintShown":true})",
         {"deferredIdleRecovery"}, [](PersistedRuntime& r) { r.window_close_hint_shown = true; }},
        {"deferred null reads as absent", R"({"deferredIdleRecovery":null})", {}, [](PersistedRuntime&) {}},
        {"placement corner case", R"({"miniTimer":{"placement":{"corner":"TopLeft","dx":1,"dy":2}}})",
         {"miniTimer.placement"}, [](PersistedRuntime&) {}},
        {"placement integers", R"({"miniTimer":{"placement":{"corner":"topRight","dx":12,"dy":-4}}})", {},
         [](PersistedRuntime& r) { r.mini_timer.placement = MiniPlacement{MiniCorner::topRight, 12.0, -4.0, std::nullopt, false}; }},
        {"placement positional", R"({"miniTimer":{"placement":["bottomLeft",1.5,2.5,"HDMI-1",true]}})", {},
         [](PersistedRuntime& r) { r.mini_timer.placement = MiniPlacement{MiniCorner::bottomLeft, 1.5, 2.5, "HDMI-1", true}; }},
        {"placement positional too short", R"({"miniTimer":{"placement":["bottomLeft",1.5]}})",
         {"miniTimer.placement"}, [](PersistedRuntime&) {}},
        {"ignore count float", R"({"nudge":{"ignoreCounts":{"Mail":2,"Web":1.5}}})", {"nudge.ignoreCounts.Web"},
         [](PersistedRuntime& r) { r.nudge.ignore_counts = {{"Mail", 2}}; }},
        {"offset converted", R"({"nudge":{"lastShownAt":"2024-05-01T10:00:00+02:00"}})", {},
         [](PersistedRuntime& r) { r.nudge.last_shown_at = at(2024, 5, 1, 8); }},
        {"bare date", R"({"nudge":{"lastReviewDate":"2024-05-01"}})", {"nudge.lastReviewDate"}, [](PersistedRuntime&) {}},
        {"phase", R"({"onboardingPhase":"quickTrack"})", {},
         [](PersistedRuntime& r) { r.onboarding_phase = OnboardingPhase::quickTrack; }},
        {"phase case", R"({"onboardingPhase":"QuickTrack"})", {"onboardingPhase"}, [](PersistedRuntime&) {}},
        {"associations", R"({"appProjectAssociations":{"Editor":{"p1":2},"Bad":{"p":"x"}}})",
         {"appProjectAssociations.Bad"},
         [](PersistedRuntime& r) { r.app_project_associations = {{"Editor", {{"p1", 2}}}}; }},
        {"i64 range", R"({"nudge":{"ignoreCounts":{"a":9223372036854775807,"b":9223372036854775808}}})",
         {"nudge.ignoreCounts.b"}, [](PersistedRuntime& r) { r.nudge.ignore_counts = {{"a", INT64_MAX}}; }},
        {"null records", R"({"nudge":null,"agentTrackingEnabled":null,"miniTimer":null,"windowCloseHintShown":true})",
         {"agentTrackingEnabled", "miniTimer", "nudge"}, [](PersistedRuntime& r) { r.window_close_hint_shown = true; }},
        {"enumerations in object form",
         R"({"onboardingPhase":{"trayHint":null},"miniTimer":{"placement":{"corner":{"bottomRight":null},"dx":1,"dy":2}}})", {},
         [](PersistedRuntime& r) {
             r.onboarding_phase = OnboardingPhase::trayHint;
             r.mini_timer.placement = MiniPlacement{MiniCorner::bottomRight, 1.0, 2.0, std::nullopt, false};
         }},
        {"enumeration object with a value", R"({"onboardingPhase":{"trayHint":1}})", {"onboardingPhase"},
         [](PersistedRuntime&) {}},
        {"positional top level", R"([true,"drag"])", {},
         [](PersistedRuntime& r) {
             r.has_completed_onboarding = true;
             r.onboarding_phase = OnboardingPhase::drag;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rerud::base::log::Capture capture;
        PersistedRuntime expected;
        c.expect(expected);
        EXPECT_EQ(parse_runtime(c.text), expected);
        testing::expect_ignored_paths(capture, c.warned);
    }
}

TEST(StateTime, FormsReadAndWritten) {
    struct Case {
        const char* text;
        std::optional<time::UtcDateTime> expected;
    };
    const std::vector<Case> cases = {
        {"2024-05-01T08:30:05Z", at(2024, 5, 1, 8, 30, 5)},
        {"2024-05-01t08:30:05z", at(2024, 5, 1, 8, 30, 5)},
        {"2024-05-01 08:30:05 UTC", at(2024, 5, 1, 8, 30, 5)},
        {"2024-05-01 08:30:05 +0200", at(2024, 5, 1, 6, 30, 5)},
        {"2024-05-01 08:30:05 +02", std::nullopt},
        {"2024-05-01 08:30:05 UTC x", std::nullopt},
        {"2024-05-01 08:30:05UTC", at(2024, 5, 1, 8, 30, 5)},
        {"2024-05-01T08:30:05utc", at(2024, 5, 1, 8, 30, 5)},
        {"2024-05-01T08:30:05.5Z\n ", at(2024, 5, 1, 8, 30, 5, 500'000'000)},
        {"2024-05-01T08:30:05.1234567891Z", at(2024, 5, 1, 8, 30, 5, 123'456'789)},
        {"2024-05-01T08:30:05-01:30", at(2024, 5, 1, 10, 0, 5)},
        {"2024-05-01T08:30:05\u221201:30", std::nullopt},
        {" 2024-05-01T08:30:05Z", std::nullopt},
        {"2024-05-01T08:30:05", std::nullopt},
        {"2024-05-01T08:30Z", std::nullopt},
        {"2024-05-01T08:30:05.Z", std::nullopt},
        {"2024-02-30T08:30:05Z", std::nullopt},
        {"2024-05-01", std::nullopt},
        // Only the years 0001..9999 after the offset: anything else would be written back
        // with a signed year that this reader refuses.
        {"0000-01-01T00:00:00+01:00", std::nullopt},
        {"0000-12-31T23:30:00-01:00", at(1, 1, 1, 0, 30, 0)},
        {"0000-06-01T00:00:00Z", std::nullopt},
        {"0001-01-01T00:00:00Z", at(1, 1, 1, 0, 0, 0)},
        {"9999-12-31T23:59:59Z", at(9999, 12, 31, 23, 59, 59)},
        {"9999-12-31T23:30:00-01:00", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_state_time(c.text), c.expected) << c.text;

    EXPECT_EQ(format_state_time(at(2024, 5, 1, 8, 30, 5)), "2024-05-01T08:30:05Z");
    EXPECT_EQ(format_state_time(at(2024, 5, 1, 8, 30, 5, 120'000)), "2024-05-01T08:30:05.000120Z");
    EXPECT_EQ(format_state_time(at(2024, 5, 1, 8, 30, 5, 1)), "2024-05-01T08:30:05.000000001Z");
}

TEST(StateOperations, PushRecentProject) {
    const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
    struct Case {
        const char* id;
        std::vector<std::string> expected;
    };
    for (const Case& c : std::vector<Case>{{"f", {"f", "a", "b", "c", "d"}},
                                           {"b", {"b", "a", "c", "d", "e"}},
                                           {"B", {"B", "a", "b", "c", "d"}},
                                           {"", {"", "a", "b", "c", "d"}}}) {
        std::vector<std::string> ids = five;
        push_recent_project(ids, c.id);
        EXPECT_EQ(ids, c.expected) << c.id;
    }
    std::vector<std::string> dupes = {"x", "a", "x"};
    push_recent_project(dupes, "x");
    EXPECT_EQ(dupes, (std::vector<std::string>{"x", "a"}));
}

TEST(StateOperations, IdleStartFor) {
    const DeferredIdleRecovery d{at(2024, 5, 1, 9), {"ABC", "x-1"}};
    EXPECT_EQ(d.idle_start_for("abc"), at(2024, 5, 1, 9));
    EXPECT_EQ(d.idle_start_for("X-1"), at(2024, 5, 1, 9));
    EXPECT_EQ(d.idle_start_for("abc "), std::nullopt);
    EXPECT_EQ(d.idle_start_for("ab"), std::nullopt);
}

}  // namespace
}  // namespace rure::core::settings
