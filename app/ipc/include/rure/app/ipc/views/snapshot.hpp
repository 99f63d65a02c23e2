// The whole UI state in one record: sent with "rure://snapshot" to every web view after each
// build, the answer of get_snapshot, and read back from the event by the desktop surface
// (from_text<AppSnapshot>). Keys in this order; `suggestion`, `untracked`, `nudge`,
// `recovery`, `idleRecovery` and `lastError` may be null or missing, everything else is
// required.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/ipc/views/day.hpp>
#include <rure/app/ipc/views/panel.hpp>
#include <rure/app/ipc/views/prompts.hpp>
#include <rure/app/ipc/views/shell.hpp>
#include <rure/core/record.hpp>
#include <rure/core/settings.hpp>

namespace rure::app::ipc {

// The build text every snapshot carries: one em dash.
inline constexpr std::string_view kAppBuild = "\u2014";

struct AppSnapshot {
    std::uint64_t revision = 0;
    std::uint64_t data_revision = 0;
    UtcDateTime now;
    std::string app_version;
    std::string app_build{kAppBuild};
    core::settings::AppSettings settings;
    std::string currency_code;
    std::vector<RunningTimer> timers;
    LiveTotal today;
    PanelData panel;
    DayTimeline timeline;
    std::optional<MenuSuggestion> suggestion;
    std::vector<SuggestionChip> chips;
    std::optional<UntrackedPhase> untracked;
    std::vector<UnassignedEntry> unassigned;
    OnboardingState onboarding;
    std::optional<NudgeRequest> nudge;
    std::optional<RecoveryPrompt> recovery;
    std::optional<IdleRecoveryPrompt> idle_recovery;
    std::optional<std::string> last_error;
    StatusItem status;
    ShellState shell;
    BackupStatus backup;
    std::vector<std::string> recent_project_ids;
    bool internal_hint_dismissed = false;
    SuiteStatus suite;
    bool operator==(const AppSnapshot&) const = default;
};

}  // namespace rure::app::ipc

namespace rure::core::record {

template <>
struct Describe<app::ipc::AppSnapshot> {
    using R = app::ipc::AppSnapshot;
    static constexpr auto value = record<R>(
        "AppSnapshot", field("revision", &R::revision), field("dataRevision", &R::data_revision),
        field("now", &R::now), field("appVersion", &R::app_version), field("appBuild", &R::app_build),
        field("settings", &R::settings), field("currencyCode", &R::currency_code), field("timers", &R::timers),
        field("today", &R::today), field("panel", &R::panel), field("timeline", &R::timeline),
        field("suggestion", &R::suggestion), field("chips", &R::chips), field("untracked", &R::untracked),
        field("unassigned", &R::unassigned), field("onboarding", &R::onboarding), field("nudge", &R::nudge),
        field("recovery", &R::recovery), field("idleRecovery", &R::idle_recovery),
        field("lastError", &R::last_error), field("status", &R::status), field("shell", &R::shell),
        field("backup", &R::backup), field("recentProjectIds", &R::recent_project_ids),
        field("internalHintDismissed", &R::internal_hint_dismissed), field("suite", &R::suite));
};

}  // namespace rure::core::record
