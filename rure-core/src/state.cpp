#include "rure/core/state.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <cstdio>

#include "detail/file_text.hpp"
#include "detail/json_fields.hpp"
#include "detail/rfc3339.hpp"
#include "rure/core/lenient.hpp"
#include "rure/core/text.hpp"

namespace rure::core::settings {
namespace {

using detail::field;
using detail::required_field;

constexpr auto kPhaseNames = std::to_array<std::string_view>({"quickTrack", "nudge",    "timeline",
                                                                  "drag",       "trayHint", "setup"});
constexpr auto kCornerNames = std::to_array<std::string_view>({"topLeft", "topRight", "bottomLeft",
                                                                   "bottomRight"});

bool read_time(const Json& v, UtcDateTime& out) {
    if (!v.is_string()) return false;
    const auto t = parse_state_time(v.get_ref<const std::string&>());
    if (!t) return false;
    out = *t;
    return true;
}

Json opt_time_json(const std::optional<UtcDateTime>& t) {
    return t ? Json(format_state_time(*t)) : Json(nullptr);
}

Json text_list_json(const std::vector<std::string>& items) {
    Json j = Json::array();
    for (const auto& s : items) j.push_back(s);
    return j;
}

Json count_map_json(const std::map<std::string, std::int64_t>& counts) {
    Json j = Json::object();
    for (const auto& [key, n] : counts) j[key] = n;
    return j;
}

}  // namespace

std::string_view to_text(OnboardingPhase value) noexcept { return detail::enum_name(kPhaseNames, value); }
std::string_view to_text(MiniCorner value) noexcept { return detail::enum_name(kCornerNames, value); }
std::optional<OnboardingPhase> onboarding_phase_from_text(std::string_view text) noexcept {
    return detail::enum_from_name<OnboardingPhase>(kPhaseNames, text);
}
std::optional<MiniCorner> mini_corner_from_text(std::string_view text) noexcept {
    return detail::enum_from_name<MiniCorner>(kCornerNames, text);
}

// ---- times ----

std::string format_state_time(UtcDateTime instant) {
    const time::Date d = instant.date();
    const std::uint32_t sod = instant.seconds_of_day();
    char year[16];
    if (d.year >= 0 && d.year <= 9999) {
        std::snprintf(year, sizeof year, "%04d", d.year);
    } else {
        std::snprintf(year, sizeof year, "%+05d", d.year);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s-%02u-%02uT%02u:%02u:%02u", year, d.month, d.day, sod / 3600, sod / 60 % 60,
                  sod % 60);
    std::string out(buf);
    const std::uint32_t ns = instant.nanos();
    if (ns != 0) {
        char frac[16];
        if (ns % 1'000'000 == 0) {
            std::snprintf(frac, sizeof frac, ".%03u", ns / 1'000'000);
        } else if (ns % 1'000 == 0) {
            std::snprintf(frac, sizeof frac, ".%06u", ns / 1'000);
        } else {
            std::snprintf(frac, sizeof frac, ".%09u", ns);
        }
        out += frac;
    }
    out += 'Z';
    return out;
}

std::optional<UtcDateTime> parse_state_time(std::string_view input) {
    return detail::parse_rfc3339(text::trim_end(input), true);
}

// ---- encoders ----

Json to_json(const NudgeRuntime& v) {
    Json j = Json::object();
    j["lastShownAt"] = opt_time_json(v.last_shown_at);
    j["snoozedUntil"] = opt_time_json(v.snoozed_until);
    j["mutedUntil"] = opt_time_json(v.muted_until);
    j["suppressedApps"] = text_list_json(v.suppressed_apps);
    j["ignoreCounts"] = count_map_json(v.ignore_counts);
    j["lastDayStartDate"] = opt_time_json(v.last_day_start_date);
    j["lastReviewDate"] = opt_time_json(v.last_review_date);
    return j;
}

Json to_json(const DeferredIdleRecovery& v) {
    Json j = Json::object();
    j["idleStart"] = format_state_time(v.idle_start);
    j["entryIds"] = text_list_json(v.entry_ids);
    return j;
}

Json to_json(const AgentTrackingFlags& v) {
    Json j = Json::object();
    j["claude"] = v.claude;
    j["codex"] = v.codex;
    j["antigravity"] = v.antigravity;
    return j;
}

Json to_json(const MiniPlacement& v) {
    Json j = Json::object();
    j["corner"] = std::string(to_text(v.corner));
    j["dx"] = detail::float_json(v.dx);
    j["dy"] = detail::float_json(v.dy);
    j["monitor"] = detail::opt_text_json(v.monitor);
    if (v.taskbar) j["taskbar"] = true;
    return j;
}

Json to_json(const MiniTimerRuntime& v) {
    Json j = Json::object();
    j["placement"] = v.placement ? to_json(*v.placement) : Json(nullptr);
    return j;
}

Json to_json(const PersistedRuntime& v) {
    Json j = Json::object();
    j["hasCompletedOnboarding"] = v.has_completed_onboarding;
    j["onboardingPhase"] = v.onboarding_phase ? Json(std::string(to_text(*v.onboarding_phase))) : Json(nullptr);
    j["recentProjectIds"] = text_list_json(v.recent_project_ids);
    Json assoc = Json::object();
    for (const auto& [app, counts] : v.app_project_associations) assoc[app] = count_map_json(counts);
    j["appProjectAssociations"] = std::move(assoc);
    j["nudge"] = to_json(v.nudge);
    j["lastBackupAt"] = opt_time_json(v.last_backup_at);
    j["lastUpdateCheckAt"] = opt_time_json(v.last_update_check_at);
    if (v.deferred_idle_recovery) j["deferredIdleRecovery"] = to_json(*v.deferred_idle_recovery);
    j["agentTrackingEnabled"] = to_json(v.agent_tracking_enabled);
    j["didBackfillFrozenEarnings"] = v.did_backfill_frozen_earnings;
    j["autoBackupDefaultApplied"] = v.auto_backup_default_applied;
    j["storeRecoveryBackupPath"] = detail::opt_text_json(v.store_recovery_backup_path);
    j["windowCloseHintShown"] = v.window_close_hint_shown;
    j["miniTimer"] = to_json(v.mini_timer);
    j["internalHintDismissed"] = v.internal_hint_dismissed;
    return j;
}

// ---- strict decoders ----

std::optional<NudgeRuntime> decode_nudge_runtime(const Json& value) {
    using R = NudgeRuntime;
    const auto time_or_null = detail::nullable(read_time);
    return detail::decode_record<R>(value, field("lastShownAt", &R::last_shown_at, time_or_null),
                                    field("snoozedUntil", &R::snoozed_until, time_or_null),
                                    field("mutedUntil", &R::muted_until, time_or_null),
                                    field("suppressedApps", &R::suppressed_apps, detail::read_text_list),
                                    field("ignoreCounts", &R::ignore_counts, detail::read_i64_map),
                                    field("lastDayStartDate", &R::last_day_start_date, time_or_null),
                                    field("lastReviewDate", &R::last_review_date, time_or_null));
}

std::optional<DeferredIdleRecovery> decode_deferred_idle_recovery(const Json& value) {
    using R = DeferredIdleRecovery;
    return detail::decode_record<R>(value, required_field("idleStart", &R::idle_start, read_time),
                                    required_field("entryIds", &R::entry_ids, detail::read_text_list));
}

std::optional<AgentTrackingFlags> decode_agent_tracking_flags(const Json& value) {
    using R = AgentTrackingFlags;
    return detail::decode_record<R>(value, field("claude", &R::claude, detail::read_bool),
                                    field("codex", &R::codex, detail::read_bool),
                                    field("antigravity", &R::antigravity, detail::read_bool));
}

std::optional<MiniPlacement> decode_mini_placement(const Json& value) {
    using R = MiniPlacement;
    return detail::decode_record<R>(
        value, required_field("corner", &R::corner, detail::enum_reader<MiniCorner>(kCornerNames)),
        required_field("dx", &R::dx, detail::read_f64), required_field("dy", &R::dy, detail::read_f64),
        field("monitor", &R::monitor, detail::read_opt_text), field("taskbar", &R::taskbar, detail::read_bool));
}

std::optional<MiniTimerRuntime> decode_mini_timer_runtime(const Json& value) {
    using R = MiniTimerRuntime;
    return detail::decode_record<R>(
        value, field("placement", &R::placement, detail::nullable(detail::record_reader(decode_mini_placement))));
}

namespace {

// Application name → project id → count.
bool read_associations(const Json& v, std::map<std::string, std::map<std::string, std::int64_t>>& out) {
    if (!v.is_object()) return false;
    std::map<std::string, std::map<std::string, std::int64_t>> assoc;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!detail::read_i64_map(it.value(), assoc[it.key()])) return false;
    }
    out = std::move(assoc);
    return true;
}

}  // namespace

std::optional<PersistedRuntime> decode_persisted_runtime(const Json& value) {
    using R = PersistedRuntime;
    using detail::nullable;
    using detail::record_reader;
    const auto time_or_null = nullable(read_time);
    return detail::decode_record<R>(
        value, field("hasCompletedOnboarding", &R::has_completed_onboarding, detail::read_bool),
        field("onboardingPhase", &R::onboarding_phase, nullable(detail::enum_reader<OnboardingPhase>(kPhaseNames))),
        field("recentProjectIds", &R::recent_project_ids, detail::read_text_list),
        field("appProjectAssociations", &R::app_project_associations, read_associations),
        field("nudge", &R::nudge, record_reader(decode_nudge_runtime)),
        field("lastBackupAt", &R::last_backup_at, time_or_null),
        field("lastUpdateCheckAt", &R::last_update_check_at, time_or_null),
        field("deferredIdleRecovery", &R::deferred_idle_recovery,
              nullable(record_reader(decode_deferred_idle_recovery))),
        field("agentTrackingEnabled", &R::agent_tracking_enabled, record_reader(decode_agent_tracking_flags)),
        field("didBackfillFrozenEarnings", &R::did_backfill_frozen_earnings, detail::read_bool),
        field("autoBackupDefaultApplied", &R::auto_backup_default_applied, detail::read_bool),
        field("storeRecoveryBackupPath", &R::store_recovery_backup_path, detail::read_opt_text),
        field("windowCloseHintShown", &R::window_close_hint_shown, detail::read_bool),
        field("miniTimer", &R::mini_timer, record_reader(decode_mini_timer_runtime)),
        field("internalHintDismissed", &R::internal_hint_dismissed, detail::read_bool));
}

// ---- operations ----

std::optional<UtcDateTime> DeferredIdleRecovery::idle_start_for(std::string_view entry_id) const {
    for (const auto& id : entry_ids) {
        if (text::eq_ascii_ignore_case(id, entry_id)) return idle_start;
    }
    return std::nullopt;
}

void push_recent_project(std::vector<std::string>& ids, std::string_view project_id) {
    ids.erase(std::remove(ids.begin(), ids.end(), project_id), ids.end());
    ids.insert(ids.begin(), std::string(project_id));
    if (ids.size() > kRecentProjectLimit) ids.resize(kRecentProjectLimit);
}

PersistedRuntime parse_runtime(std::string_view text) {
    return lenient::decode(
        text, PersistedRuntime{}, [](const PersistedRuntime& r) { return to_json(r); },
        [](const Json& v) { return decode_persisted_runtime(v); });
}

PersistedRuntime load_runtime(const std::filesystem::path& path) {
    const auto content = detail::read_utf8_file(path);
    if (!content) return PersistedRuntime{};
    return parse_runtime(*content);
}

rerud::base::expected<void, CoreError> save_runtime(const PersistedRuntime& runtime,
                                                    const std::filesystem::path& path) {
    return write_json_file(to_json(runtime), path);
}

}  // namespace rure::core::settings
