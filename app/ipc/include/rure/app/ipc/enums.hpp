// The enumerations the web UI and the native program exchange, with their wire names in
// declaration order: read from the snapshot's text, from command arguments and input records,
// and written into results, events and the snapshot. The names are the same in every
// direction. Enumerations owned by lower libraries carry their descriptions there
// (Appearance, PanelModeSetting, TrayLabelMode, RoundingMode, BudgetType, BudgetPeriod,
// OnboardingPhase, WebhookEvent, HourCycle, TrayIconState, ReportGranularity, ProposalKind,
// DeliveryStatus, ProposalSource); the rest are here.
#pragma once

#include <cstdint>

#include <rure/core/calc/report_timeline.hpp>
#include <rure/core/calc/source_key.hpp>
#include <rure/core/calc/status_title.hpp>
#include <rure/core/locale.hpp>
#include <rure/core/model.hpp>
#include <rure/core/record.hpp>
#include <rure/core/settings.hpp>
#include <rure/core/state.hpp>
#include <rure/core/webhook_event.hpp>
#include <rure/storage/day_review.hpp>
#include <rure/storage/entry_write_types.hpp>
#include <rure/storage/records.hpp>

namespace rure::app::ipc {

using core::BudgetPeriod;
using core::BudgetType;
using core::ProposalKind;
using core::RoundingMode;
using core::WebhookEvent;
using core::calc::report_timeline::ReportGranularity;
using core::calc::status_title::TrayIconState;
using core::locale::HourCycle;
using core::settings::Appearance;
using core::settings::OnboardingPhase;
using core::settings::PanelModeSetting;
using core::settings::TrayLabelMode;
using storage::DeliveryStatus;
using storage::IdleRecoveryChoice;
using storage::ProposalSource;
using storage::RecoveryChoice;

enum class Period : std::uint8_t { thisWeek, lastWeek, thisMonth, lastMonth, thisYear, custom, allTime };
enum class EntrySource : std::uint8_t { timer, manual, riri, backfill, import };
enum class NudgeKind : std::uint8_t { forgotToStart, dayStart, endOfDayReview, aiSession };
enum class NudgeSurface : std::uint8_t { window, notification, panelCard };
enum class PanelPresentation : std::uint8_t { popover, window };
enum class HostOs : std::uint8_t { windows, linux, macos, other };
enum class SessionKind : std::uint8_t { windows, x11, wayland, macos, unknown };
enum class UpdateChannel : std::uint8_t { inApp, notConfigured, none };
enum class HotkeyStatus : std::uint8_t { active, activePortal, rejected, unavailable, disabled };
enum class MiniAvailability : std::uint8_t { available, needsLayerShell, unsupportedDesktop, noDisplay };
enum class MiniBackend : std::uint8_t { none, floating, layerShell };
enum class SuggestionReasonKind : std::uint8_t { app, recent };
enum class BudgetState : std::uint8_t { onTrack, tight, over };
enum class AgentTool : std::uint8_t { claude, codex, antigravity };
enum class McpClient : std::uint8_t { claudeDesktop, claudeCode, cursor, codex, vscode, windsurf };
enum class StartMode : std::uint8_t { replace, parallel };
enum class StartSource : std::uint8_t {
    panel, suggestion, chip, continue_, tray, nudge, onboarding, recovery, mcp, deepLink, cli
};
enum class NudgeAction : std::uint8_t {
    track, later, muteToday, review, bookActive, bookWallclock, discard, close, timeout
};
enum class MiniPointerPhase : std::uint8_t { down, up, dragStart, dragMove, dragEnd };
enum class PanelHideReason : std::uint8_t {
    toggle, esc, blur, timerStarted, openSettings, openReports, openMain, quit, close, trayMenu, other
};
enum class PanelHoldReason : std::uint8_t { ime, drag };
enum class SettingsTab : std::uint8_t {
    general, tray, shortcuts, tracking, agents, suite, companion, mcp, webhooks, backup, reset, help, about
};
enum class MainPage : std::uint8_t { heute, eintraege, berichte, kunden, einstellungen };

}  // namespace rure::app::ipc

namespace rure::core::record {

#define RURE_IPC_ENUM(Type, ...)                                                        \
    template <>                                                                         \
    struct Describe<app::ipc::Type> {                                                   \
        static constexpr auto value = enumeration<app::ipc::Type>({__VA_ARGS__});      \
    }

RURE_IPC_ENUM(Period, "thisWeek", "lastWeek", "thisMonth", "lastMonth", "thisYear", "custom", "allTime");
RURE_IPC_ENUM(EntrySource, "timer", "manual", "riri", "backfill", "import");
RURE_IPC_ENUM(NudgeKind, "forgotToStart", "dayStart", "endOfDayReview", "aiSession");
RURE_IPC_ENUM(NudgeSurface, "window", "notification", "panelCard");
RURE_IPC_ENUM(PanelPresentation, "popover", "window");
RURE_IPC_ENUM(HostOs, "windows", "linux", "macos", "other");
RURE_IPC_ENUM(SessionKind, "windows", "x11", "wayland", "macos", "unknown");
RURE_IPC_ENUM(UpdateChannel, "inApp", "notConfigured", "none");
RURE_IPC_ENUM(HotkeyStatus, "active", "activePortal", "rejected", "unavailable", "disabled");
RURE_IPC_ENUM(MiniAvailability, "available", "needsLayerShell", "unsupportedDesktop", "noDisplay");
RURE_IPC_ENUM(MiniBackend, "none", "floating", "layerShell");
RURE_IPC_ENUM(SuggestionReasonKind, "app", "recent");
RURE_IPC_ENUM(BudgetState, "onTrack", "tight", "over");
RURE_IPC_ENUM(AgentTool, "claude", "codex", "antigravity");
RURE_IPC_ENUM(McpClient, "claudeDesktop", "claudeCode", "cursor", "codex", "vscode", "windsurf");
RURE_IPC_ENUM(StartMode, "replace", "parallel");
RURE_IPC_ENUM(StartSource, "panel", "suggestion", "chip", "continue", "tray", "nudge", "onboarding", "recovery",
              "mcp", "deepLink", "cli");
RURE_IPC_ENUM(NudgeAction, "track", "later", "muteToday", "review", "bookActive", "bookWallclock", "discard",
              "close", "timeout");
RURE_IPC_ENUM(MiniPointerPhase, "down", "up", "dragStart", "dragMove", "dragEnd");
RURE_IPC_ENUM(PanelHideReason, "toggle", "esc", "blur", "timerStarted", "openSettings", "openReports", "openMain",
              "quit", "close", "trayMenu", "other");
RURE_IPC_ENUM(PanelHoldReason, "ime", "drag");
RURE_IPC_ENUM(SettingsTab, "general", "tray", "shortcuts", "tracking", "agents", "suite", "companion", "mcp",
              "webhooks", "backup", "reset", "help", "about");
RURE_IPC_ENUM(MainPage, "heute", "eintraege", "berichte", "kunden", "einstellungen");
RURE_IPC_ENUM(RecoveryChoice, "resume", "stopAtHeartbeat", "discard");
RURE_IPC_ENUM(IdleRecoveryChoice, "asBreak", "keep", "discardStop");

#undef RURE_IPC_ENUM

}  // namespace rure::core::record
