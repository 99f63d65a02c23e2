// The payloads of the events sent to single windows (the panel, the nudge window, the main
// window and the mini timer) and the mini timer's whole view, which is also the result of
// mini_timer_ready. Written only, never read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/ipc/enums.hpp>
#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::app::ipc {

using core::time::UtcDateTime;

enum class OpenReason : std::uint8_t {
    tray, trayDouble, hotkey, menu, relaunch, deepLink, onboarding, nudge, notification, cli, miniTimer
};
enum class PanelOverlay : std::uint8_t { manualEntry, assignMeetings, editEntry, nudgeCard, onboardingSetup, addClient };
enum class ToastKind : std::uint8_t { success, error };
enum class AlertKind : std::uint8_t { recovery, idleRecovery, error, info };

struct ForegroundAppPayload {
    std::string platform_key;
    std::string display_name;
    UtcDateTime at;
    bool operator==(const ForegroundAppPayload&) const = default;
};

struct PanelShown {
    std::uint64_t open_id = 0;
    OpenReason reason = OpenReason::tray;
    PanelPresentation mode = PanelPresentation::popover;
    std::optional<ForegroundAppPayload> foreground;
    bool operator==(const PanelShown&) const = default;
};

struct PanelHidden {
    std::uint64_t open_id = 0;
    PanelHideReason reason = PanelHideReason::other;
    bool operator==(const PanelHidden&) const = default;
};

struct PanelOverlayRequest {
    PanelOverlay kind = PanelOverlay::manualEntry;
    std::optional<std::string> entry_id;
    bool operator==(const PanelOverlayRequest&) const = default;
};

struct NudgeRef {
    std::string nudge_id;
    bool operator==(const NudgeRef&) const = default;
};

struct Toast {
    ToastKind kind = ToastKind::success;
    std::string key;
    std::vector<std::string> args;
    bool operator==(const Toast&) const = default;
};

struct AlertPayload {
    AlertKind kind = AlertKind::info;
    std::string title_key;
    std::string message_key;
    std::vector<std::string> args;
    std::optional<std::string> prompt_id;
    bool operator==(const AlertPayload&) const = default;
};

struct MainNavigation {
    MainPage page = MainPage::heute;
    std::optional<SettingsTab> pane;
    std::optional<std::string> section;
    bool operator==(const MainNavigation&) const = default;
};

struct MiniTimerRow {
    std::string entry_id;
    std::string task;
    std::string time;
    std::string color;
    std::string stop_label;
    bool operator==(const MiniTimerRow&) const = default;
};

struct MiniTimerProject {
    std::string project_id;
    std::string name;
    std::optional<std::string> color;
    bool operator==(const MiniTimerProject&) const = default;
};

struct MiniTimerLabels {
    std::string running;
    std::string start;
    std::string parallel_hint;
    std::string open;
    std::string toggle;
    bool operator==(const MiniTimerLabels&) const = default;
};

struct MiniTimerState {
    TrayIconState icon_state = TrayIconState::idle;
    std::optional<std::string> task;
    std::optional<std::string> time;
    std::vector<std::string> dot_colors;
    std::uint32_t overflow = 0;
    std::string a11y_label;
    std::string a11y_hint;
    std::optional<std::string> entry_id;
    std::optional<std::string> color;
    std::optional<std::string> next_project_id;
    std::optional<std::string> next_project_name;
    std::optional<std::string> next_prefix;
    std::optional<std::string> action_label;
    std::vector<MiniTimerRow> rows;
    std::vector<MiniTimerProject> projects;
    MiniTimerLabels labels;
    bool opens_down = false;
    bool operator==(const MiniTimerState&) const = default;
};

}  // namespace rure::app::ipc

namespace rure::core::record {

template <>
struct Describe<app::ipc::OpenReason> {
    static constexpr auto value = enumeration<app::ipc::OpenReason>(
        {"tray", "trayDouble", "hotkey", "menu", "relaunch", "deepLink", "onboarding", "nudge", "notification", "cli",
         "miniTimer"});
};
template <>
struct Describe<app::ipc::PanelOverlay> {
    static constexpr auto value = enumeration<app::ipc::PanelOverlay>(
        {"manualEntry", "assignMeetings", "editEntry", "nudgeCard", "onboardingSetup", "addClient"});
};
template <>
struct Describe<app::ipc::ToastKind> {
    static constexpr auto value = enumeration<app::ipc::ToastKind>({"success", "error"});
};
template <>
struct Describe<app::ipc::AlertKind> {
    static constexpr auto value = enumeration<app::ipc::AlertKind>({"recovery", "idleRecovery", "error", "info"});
};

template <>
struct Describe<app::ipc::ForegroundAppPayload> {
    using R = app::ipc::ForegroundAppPayload;
    static constexpr auto value = record<R>("ForegroundApp", field("platformKey", &R::platform_key),
                                            field("displayName", &R::display_name), field("at", &R::at));
};
template <>
struct Describe<app::ipc::PanelShown> {
    using R = app::ipc::PanelShown;
    static constexpr auto value = record<R>("PanelShown", field("openId", &R::open_id), field("reason", &R::reason),
                                            field("mode", &R::mode), field("foreground", &R::foreground));
};
template <>
struct Describe<app::ipc::PanelHidden> {
    using R = app::ipc::PanelHidden;
    static constexpr auto value =
        record<R>("PanelHidden", field("openId", &R::open_id), field("reason", &R::reason));
};
template <>
struct Describe<app::ipc::PanelOverlayRequest> {
    using R = app::ipc::PanelOverlayRequest;
    static constexpr auto value =
        record<R>("PanelOverlayRequest", field("kind", &R::kind), field("entryId", &R::entry_id));
};
template <>
struct Describe<app::ipc::NudgeRef> {
    using R = app::ipc::NudgeRef;
    static constexpr auto value = record<R>("NudgeRef", field("nudgeId", &R::nudge_id));
};
template <>
struct Describe<app::ipc::Toast> {
    using R = app::ipc::Toast;
    static constexpr auto value =
        record<R>("Toast", field("kind", &R::kind), field("key", &R::key), field("args", &R::args));
};
template <>
struct Describe<app::ipc::AlertPayload> {
    using R = app::ipc::AlertPayload;
    static constexpr auto value = record<R>(
        "AlertPayload", field("kind", &R::kind), field("titleKey", &R::title_key),
        field("messageKey", &R::message_key), field("args", &R::args), field("promptId", &R::prompt_id));
};
template <>
struct Describe<app::ipc::MainNavigation> {
    using R = app::ipc::MainNavigation;
    static constexpr auto value = record<R>("MainNavigation", field("page", &R::page), field("pane", &R::pane),
                                            field("section", &R::section));
};
template <>
struct Describe<app::ipc::MiniTimerRow> {
    using R = app::ipc::MiniTimerRow;
    static constexpr auto value = record<R>(
        "MiniTimerRow", field("entryId", &R::entry_id), field("task", &R::task), field("time", &R::time),
        field("color", &R::color), field("stopLabel", &R::stop_label));
};
template <>
struct Describe<app::ipc::MiniTimerProject> {
    using R = app::ipc::MiniTimerProject;
    static constexpr auto value = record<R>("MiniTimerProject", field("projectId", &R::project_id),
                                            field("name", &R::name), field("color", &R::color));
};
template <>
struct Describe<app::ipc::MiniTimerLabels> {
    using R = app::ipc::MiniTimerLabels;
    static constexpr auto value = record<R>(
        "MiniTimerLabels", field("running", &R::running), field("start", &R::start),
        field("parallelHint", &R::parallel_hint), field("open", &R::open), field("toggle", &R::toggle));
};
template <>
struct Describe<app::ipc::MiniTimerState> {
    using R = app::ipc::MiniTimerState;
    static constexpr auto value = record<R>(
        "MiniTimerState", field("iconState", &R::icon_state), field("task", &R::task), field("time", &R::time),
        field("dotColors", &R::dot_colors), field("overflow", &R::overflow), field("a11yLabel", &R::a11y_label),
        field("a11yHint", &R::a11y_hint), field("entryId", &R::entry_id), field("color", &R::color),
        field("nextProjectId", &R::next_project_id), field("nextProjectName", &R::next_project_name),
        field("nextPrefix", &R::next_prefix), field("actionLabel", &R::action_label), field("rows", &R::rows),
        field("projects", &R::projects), field("labels", &R::labels), field("opensDown", &R::opens_down));
};

}  // namespace rure::core::record
