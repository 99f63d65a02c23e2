// The snapshot's records about the desktop around the app rather than the tracked time: the
// shell facts with the toggle shortcut and the mini timer's abilities, the tray's status
// texts, the backup state, the suite presence and the onboarding state. Written into the
// snapshot and read back from it by the desktop surface; `HotkeyState` is also the result of
// set_toggle_shortcut and `BackupStatus` that of backup_status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/ipc/enums.hpp>
#include <rure/core/locale.hpp>
#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::app::ipc {

using core::locale::HourCycle;
using core::time::UtcDateTime;

inline constexpr std::string_view kDefaultToggleAccelerator = "Ctrl+Super+T";

struct HotkeyState {
    std::string accelerator;
    std::string default_accelerator{kDefaultToggleAccelerator};
    HotkeyStatus status = HotkeyStatus::disabled;
    std::optional<std::string> message;
    std::optional<std::string> trigger;
    bool configurable = false;
    bool operator==(const HotkeyState&) const = default;
};

// The defaults are what a snapshot shows before the surface is set up, and what a read-back
// shell without the key holds.
struct MiniTimerShellState {
    MiniAvailability availability = MiniAvailability::noDisplay;
    MiniBackend backend = MiniBackend::none;
    bool can_hide_from_capture = false;
    bool visible = false;
    bool operator==(const MiniTimerShellState&) const = default;
};

struct ShellState {
    HostOs os = HostOs::linux;
    SessionKind session = SessionKind::unknown;
    PanelPresentation panel_mode = PanelPresentation::popover;
    bool tray_available = false;
    bool show_tray_hint = false;
    HotkeyState hotkey;
    bool app_learning_available = false;
    NudgeSurface nudge_surface = NudgeSurface::window;
    bool autostart_active = false;
    std::string toggle_command;
    std::string data_dir;
    std::string log_dir;
    std::string locale;
    std::uint8_t first_weekday = 1;
    HourCycle hour_cycle = HourCycle::h23;
    std::optional<bool> composited;
    MiniTimerShellState mini_timer;
    UpdateChannel update_channel = UpdateChannel::none;
    bool can_check_for_updates = false;
    std::optional<std::string> update_available;
    std::optional<std::string> update_notes;
    bool store_build = false;
    // The UTC offsets of the program's zone, which the UI's local times follow rather than the
    // web engine's own zone rules: rows [fromMs, offsetMinutes] from 1970 in order, each in
    // force until the next; the last row only marks where the list ends. Empty: none known.
    std::vector<std::vector<std::int64_t>> zone_offsets;
    bool operator==(const ShellState&) const = default;
};

struct StatusItem {
    TrayIconState icon_state = TrayIconState::idle;
    std::string title;
    std::string tooltip;
    std::string label;
    std::string window_title;
    std::vector<std::string> dot_colors;
    bool operator==(const StatusItem&) const = default;
};

struct BackupFailure {
    UtcDateTime at;
    std::string message;
    bool operator==(const BackupFailure&) const = default;
};

struct BackupStatus {
    std::optional<UtcDateTime> last_backup_at;
    bool encrypted = false;
    bool folder_reachable = false;
    bool busy = false;
    std::optional<BackupFailure> last_failure;
    bool operator==(const BackupStatus&) const = default;
};

struct SuiteStatus {
    bool riri_installed = false;
    bool zuruz_installed = false;
    std::optional<UtcDateTime> zuruz_sync_failed_at;
    std::vector<AgentTool> agent_hooks_broken;
    bool operator==(const SuiteStatus&) const = default;
};

struct OnboardingState {
    bool completed = false;
    OnboardingPhase phase = OnboardingPhase::setup;
    bool operator==(const OnboardingState&) const = default;
};

}  // namespace rure::app::ipc

namespace rure::core::record {

template <>
struct Describe<app::ipc::HotkeyState> {
    using R = app::ipc::HotkeyState;
    static constexpr auto value = record<R>(
        "HotkeyState", field("accelerator", &R::accelerator), field("defaultAccelerator", &R::default_accelerator),
        field("status", &R::status), field("message", &R::message), defaulted("trigger", &R::trigger),
        defaulted("configurable", &R::configurable));
};

template <>
struct Describe<app::ipc::MiniTimerShellState> {
    using R = app::ipc::MiniTimerShellState;
    static constexpr auto value = record<R>(
        "MiniTimerShellState", field("availability", &R::availability), field("backend", &R::backend),
        field("canHideFromCapture", &R::can_hide_from_capture), field("visible", &R::visible));
};

// `composited` and `miniTimer` may be missing (none, and the pre-surface mini timer); the
// array form still needs every element up to `storeBuild`.
template <>
struct Describe<app::ipc::ShellState> {
    using R = app::ipc::ShellState;
    static constexpr auto value = record<R>(
        "ShellState", field("os", &R::os), field("session", &R::session), field("panelMode", &R::panel_mode),
        field("trayAvailable", &R::tray_available), field("showTrayHint", &R::show_tray_hint),
        field("hotkey", &R::hotkey), field("appLearningAvailable", &R::app_learning_available),
        field("nudgeSurface", &R::nudge_surface), field("autostartActive", &R::autostart_active),
        field("toggleCommand", &R::toggle_command), field("dataDir", &R::data_dir), field("logDir", &R::log_dir),
        field("locale", &R::locale), field("firstWeekday", &R::first_weekday), field("hourCycle", &R::hour_cycle),
        defaulted("composited", &R::composited), defaulted("miniTimer", &R::mini_timer),
        field("updateChannel", &R::update_channel), field("canCheckForUpdates", &R::can_check_for_updates),
        field("updateAvailable", &R::update_available), field("updateNotes", &R::update_notes),
        field("storeBuild", &R::store_build), defaulted("zoneOffsets", &R::zone_offsets));
};

template <>
struct Describe<app::ipc::StatusItem> {
    using R = app::ipc::StatusItem;
    static constexpr auto value = record<R>(
        "StatusItem", field("iconState", &R::icon_state), field("title", &R::title), field("tooltip", &R::tooltip),
        field("label", &R::label), field("windowTitle", &R::window_title), field("dotColors", &R::dot_colors));
};

template <>
struct Describe<app::ipc::BackupFailure> {
    using R = app::ipc::BackupFailure;
    static constexpr auto value = record<R>("BackupFailure", field("at", &R::at), field("message", &R::message));
};

template <>
struct Describe<app::ipc::BackupStatus> {
    using R = app::ipc::BackupStatus;
    static constexpr auto value = record<R>(
        "BackupStatus", field("lastBackupAt", &R::last_backup_at), field("encrypted", &R::encrypted),
        field("folderReachable", &R::folder_reachable), field("busy", &R::busy),
        field("lastFailure", &R::last_failure));
};

template <>
struct Describe<app::ipc::SuiteStatus> {
    using R = app::ipc::SuiteStatus;
    static constexpr auto value = record<R>(
        "SuiteStatus", field("ririInstalled", &R::riri_installed), field("zuruzInstalled", &R::zuruz_installed),
        field("zuruzSyncFailedAt", &R::zuruz_sync_failed_at), field("agentHooksBroken", &R::agent_hooks_broken));
};

template <>
struct Describe<app::ipc::OnboardingState> {
    using R = app::ipc::OnboardingState;
    static constexpr auto value =
        record<R>("OnboardingState", field("completed", &R::completed), field("phase", &R::phase));
};

}  // namespace rure::core::record
