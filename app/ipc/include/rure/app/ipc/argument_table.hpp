// The command arguments whose types this library reads, by command and key: the enumerations
// the web UI passes as arguments and the input records. Every other argument (identifiers,
// texts, numbers, flags) is read the same way by its plain type (args.hpp); the command table
// declares them with its commands.
#pragma once

#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/inputs.hpp>
#include <rure/core/settings.hpp>

namespace rure::app::ipc {

template <class T>
struct ArgumentSpec {
    using type = T;
    std::string_view command;
    std::string_view key;
    bool optional = false;  // a missing key or null gives none
};

inline constexpr auto kArgumentTable = std::make_tuple(
    ArgumentSpec<NudgeAction>{"nudge_act", "action"}, ArgumentSpec<RecoveryChoice>{"resolve_recovery", "choice"},
    ArgumentSpec<IdleRecoveryChoice>{"resolve_idle_recovery", "choice"},
    ArgumentSpec<OnboardingPhase>{"onboarding_set_phase", "phase"},
    ArgumentSpec<ReportGranularity>{"get_bucket_entries", "granularity"},
    ArgumentSpec<Period>{"export_csv", "period"}, ArgumentSpec<Period>{"get_project_entries", "period"},
    ArgumentSpec<Period>{"list_entries", "period"}, ArgumentSpec<Period>{"panel_set_period", "period"},
    ArgumentSpec<AgentTool>{"set_agent_tool_enabled", "tool"}, ArgumentSpec<McpClient>{"install_mcp", "client"},
    ArgumentSpec<McpClient>{"uninstall_mcp", "client"}, ArgumentSpec<PanelHideReason>{"panel_hide", "reason"},
    ArgumentSpec<PanelHoldReason>{"panel_set_hold", "reason"},
    ArgumentSpec<MiniPointerPhase>{"mini_timer_pointer", "phase"},
    ArgumentSpec<SettingsTab>{"open_settings_window", "tab", true},
    ArgumentSpec<MainPage>{"open_main_window", "page", true},
    ArgumentSpec<core::settings::SettingsPatch>{"update_settings", "patch"},
    ArgumentSpec<ClientInput>{"create_client", "input"}, ArgumentSpec<ClientInput>{"update_client", "input"},
    ArgumentSpec<ProjectInput>{"create_project", "input"}, ArgumentSpec<ProjectInput>{"update_project", "input"},
    ArgumentSpec<ReportQuery>{"get_report", "query"}, ArgumentSpec<ReportQuery>{"export_report_csv", "query"},
    ArgumentSpec<ReportQuery>{"export_timesheet_pdf", "query"},
    ArgumentSpec<StartTimerRequest>{"start_timer", "request"},
    ArgumentSpec<ManualEntryInput>{"add_manual_entry", "input"}, ArgumentSpec<EntryUpdate>{"update_entry", "input"},
    ArgumentSpec<SavedFilterInput>{"save_filter", "input"},
    ArgumentSpec<RunningEntryUpdate>{"update_running_entry", "input"},
    ArgumentSpec<std::vector<ProposalChoice>>{"accept_day_proposals", "choices"},
    ArgumentSpec<WebhookInput>{"save_webhook", "input"},
    ArgumentSpec<OnboardingSetupInput>{"onboarding_complete_setup", "input"});

// Calls `fn(spec)` for each row of the table, in order.
template <class Fn>
constexpr void for_each_argument(Fn&& fn) {
    std::apply([&](const auto&... spec) { (fn(spec), ...); }, kArgumentTable);
}

}  // namespace rure::app::ipc
