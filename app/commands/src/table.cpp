#include "rure/app/commands/table.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/inputs.hpp>
#include <rure/core/settings.hpp>

#include "entries.hpp"
#include "entries_agent_bodies.hpp"
#include "entries_backup_bodies.hpp"
#include "entries_catalog_bodies.hpp"
#include "entries_companion_bodies.hpp"
#include "entries_entry_bodies.hpp"
#include "entries_mcp_bodies.hpp"
#include "entries_report_bodies.hpp"
#include "entries_webhook_bodies.hpp"
#include "entries_shortcut_bodies.hpp"
#include "entries_update_bodies.hpp"
#include "entries_suite_bodies.hpp"

namespace rure::app::commands {
namespace {

using core::time::Date;
using core::time::UtcDateTime;

constexpr CommandSpec row(std::string_view name, Runs runs, std::initializer_list<Context> context,
                          std::initializer_list<ArgSpec> args, std::string_view result, EntryFn entry = nullptr) {
    CommandSpec spec;
    spec.name = name;
    spec.runs = runs;
    for (const Context c : context) spec.context[spec.context_count++] = c;
    for (const ArgSpec& a : args) spec.args[spec.arg_count++] = a;
    spec.result = result;
    spec.entry = entry;
    return spec;
}

// A command whose body belongs to a part not in this build has no entry: once its context
// and arguments are obtained it answers "Command {} is not available yet".
constexpr std::array<CommandSpec, kCommandCount> kTable = {
    row("start_timer", Runs::blocking_task, {Context::state}, {arg<ipc::StartTimerRequest>("request")}, "text", &entries::start_timer),
    row("stop_timer", Runs::blocking_task, {Context::state}, {arg<std::string>("entryId")}, "nothing", &entries::stop_timer),
    row("stop_timer_at", Runs::blocking_task, {Context::state}, {arg<std::string>("entryId"), arg<UtcDateTime>("endTime")}, "nothing", &entries::stop_timer_at),
    row("stop_all_timers", Runs::blocking_task, {Context::state}, {}, "nothing", &entries::stop_all_timers),
    row("update_running_entry", Runs::main_thread, {Context::state}, {arg<std::string>("entryId"), arg<ipc::RunningEntryUpdate>("input")}, "nothing", &entries::update_running_entry),
    row("resolve_recovery", Runs::blocking_task, {Context::state}, {arg<std::string>("promptId"), arg<ipc::RecoveryChoice>("choice")}, "nothing", &entries::resolve_recovery),
    row("resolve_idle_recovery", Runs::blocking_task, {Context::state}, {arg<std::string>("promptId"), arg<ipc::IdleRecoveryChoice>("choice")}, "nothing", &entries::resolve_idle_recovery),
    row("list_entries", Runs::blocking_task, {Context::state}, {arg<ipc::Period>("period")}, "list of EntryView", &entries::list_entries),
    row("get_project_entries", Runs::blocking_task, {Context::state}, {arg<std::string>("projectId"), arg<ipc::Period>("period")}, "list of EntryView", &entries::get_project_entries),
    row("get_bucket_entries", Runs::main_thread, {Context::state}, {arg<UtcDateTime>("start"), arg<ipc::ReportGranularity>("granularity")}, "list of EntryView", &entries::get_bucket_entries),
    row("search_entries", Runs::blocking_task, {Context::state}, {arg<std::string>("query")}, "SearchResult", &entries::search_entries),
    row("get_entry", Runs::main_thread, {Context::state}, {arg<std::string>("entryId")}, "optional EntryView", &entries::get_entry),
    row("add_manual_entry", Runs::main_thread, {Context::state}, {arg<ipc::ManualEntryInput>("input")}, "text", &entries::add_manual_entry),
    row("update_entry", Runs::main_thread, {Context::state}, {arg<std::string>("entryId"), arg<ipc::EntryUpdate>("input")}, "nothing", &entries::update_entry),
    row("assign_entry", Runs::main_thread, {Context::state}, {arg<std::string>("entryId"), arg<std::string>("projectId")}, "nothing", &entries::assign_entry),
    row("delete_entry", Runs::main_thread, {Context::state}, {arg<std::string>("entryId"), arg<bool>("unlockInvoiced")}, "nothing", &entries::delete_entry),
    row("set_entry_ignored", Runs::main_thread, {Context::state}, {arg<std::string>("entryId"), arg<bool>("ignored")}, "nothing", &entries::set_entry_ignored),
    row("list_ignored_entries", Runs::main_thread, {Context::state}, {}, "list of UnassignedEntry", &entries::list_ignored_entries),
    row("get_day_timeline", Runs::main_thread, {Context::state}, {arg<std::int32_t>("dayOffset")}, "DayTimeline", &entries::get_day_timeline),
    row("prepare_backfill", Runs::main_thread, {Context::state}, {arg<UtcDateTime>("start"), arg<UtcDateTime>("end")}, "BackfillProposal", &entries::prepare_backfill),
    row("list_saved_filters", Runs::main_thread, {Context::state}, {}, "list of SavedFilter", &entries::list_saved_filters),
    row("save_filter", Runs::main_thread, {Context::state}, {arg<ipc::SavedFilterInput>("input")}, "SavedFilter", &entries::save_filter),
    row("delete_saved_filter", Runs::main_thread, {Context::state}, {arg<std::string>("filterId")}, "nothing", &entries::delete_saved_filter),
    row("get_catalog", Runs::main_thread, {Context::state}, {}, "Catalog", &entries::get_catalog),
    row("create_client", Runs::main_thread, {Context::state}, {arg<ipc::ClientInput>("input")}, "text: the new client's id", &entries::create_client),
    row("update_client", Runs::main_thread, {Context::state}, {arg<std::string>("clientId"), arg<ipc::ClientInput>("input")}, "nothing", &entries::update_client),
    row("delete_client", Runs::main_thread, {Context::state}, {arg<std::string>("clientId")}, "DeleteOutcome", &entries::delete_client),
    row("restore_client", Runs::main_thread, {Context::state}, {arg<std::string>("clientId")}, "nothing", &entries::restore_client),
    row("permanently_delete_client", Runs::main_thread, {Context::state}, {arg<std::string>("clientId")}, "nothing", &entries::permanently_delete_client),
    row("create_project", Runs::main_thread, {Context::state}, {arg<ipc::ProjectInput>("input")}, "text", &entries::create_project),
    row("update_project", Runs::main_thread, {Context::state}, {arg<std::string>("projectId"), arg<ipc::ProjectInput>("input")}, "nothing", &entries::update_project),
    row("delete_project", Runs::main_thread, {Context::state}, {arg<std::string>("projectId")}, "DeleteOutcome", &entries::delete_project),
    row("restore_project", Runs::main_thread, {Context::state}, {arg<std::string>("projectId")}, "nothing", &entries::restore_project),
    row("permanently_delete_project", Runs::main_thread, {Context::state}, {arg<std::string>("projectId")}, "nothing", &entries::permanently_delete_project),
    row("project_delete_plan", Runs::main_thread, {Context::state}, {arg<std::string>("projectId")}, "ProjectDeletePlan", &entries::project_delete_plan),
    row("delete_project_and_entries", Runs::main_thread, {Context::state}, {arg<std::string>("projectId")}, "DeleteOutcome", &entries::delete_project_and_entries),
    row("ensure_internal_project", Runs::main_thread, {Context::state}, {}, "Project", &entries::ensure_internal_project),
    row("get_day_review", Runs::main_thread, {Context::state}, {arg<std::int32_t>("dayOffset")}, "DayReview", &entries::get_day_review),
    row("accept_day_proposals", Runs::main_thread, {Context::state}, {arg<std::int32_t>("dayOffset"), arg<std::vector<ipc::ProposalChoice>>("choices")}, "AcceptProposalsResult", &entries::accept_day_proposals),
    row("set_day_proposal_dismissed", Runs::main_thread, {Context::state}, {arg<std::int32_t>("dayOffset"), arg<std::string>("key"), arg<bool>("dismissed")}, "DayReview", &entries::set_day_proposal_dismissed),
    row("get_meeting_proposals", Runs::main_thread, {Context::state}, {}, "list of MeetingProposal", &entries::get_meeting_proposals),
    row("get_report", Runs::blocking_task, {Context::state}, {arg<ipc::ReportQuery>("query")}, "ReportData", &entries::get_report),
    row("export_csv", Runs::blocking_task, {Context::app, Context::state}, {arg<ipc::Period>("period")}, "SavedPathResult", &entries::export_csv),
    row("export_report_csv", Runs::blocking_task, {Context::app, Context::state}, {arg<ipc::ReportQuery>("query")}, "SavedPathResult", &entries::export_report_csv),
    row("export_timesheet_pdf", Runs::blocking_task, {Context::app, Context::state}, {arg<std::string>("clientId"), arg<ipc::ReportQuery>("query")}, "SavedPathResult", &entries::export_timesheet_pdf),
    row("backup_status", Runs::main_thread, {Context::state}, {}, "BackupStatus", &entries::backup_status),
    row("backup_create", Runs::blocking_task, {Context::app, Context::state}, {}, "SavedPathResult", &entries::backup_create),
    row("backup_pick_file", Runs::blocking_task, {Context::app, Context::state}, {}, "optional BackupFileInfo", &entries::backup_pick_file),
    row("backup_choose_folder", Runs::blocking_task, {Context::app, Context::state}, {}, "optional text", &entries::backup_choose_folder),
    row("backup_restore", Runs::blocking_task, {Context::app, Context::state}, {arg<std::string>("path"), opt<std::string>("password")}, "nothing", &entries::backup_restore),
    row("backup_set_password", Runs::blocking_task, {Context::state}, {opt<std::string>("password")}, "nothing", &entries::backup_set_password),
    row("reset_all_entries", Runs::blocking_task, {Context::state}, {}, "nothing", &entries::reset_all_entries),
    row("get_snapshot", Runs::main_thread, {Context::state}, {}, "AppSnapshot", &entries::get_snapshot),
    row("clear_error", Runs::main_thread, {Context::state}, {}, "nothing"),
    row("dismiss_internal_hint", Runs::main_thread, {Context::state}, {}, "nothing", &entries::dismiss_internal_hint),
    row("open_main_window", Runs::task, {Context::window}, {opt<ipc::MainPage>("page"), opt<std::string>("section")}, "nothing", &entries::open_main_window),
    row("open_settings_window", Runs::task, {Context::window}, {opt<ipc::SettingsTab>("tab"), opt<std::string>("section")}, "nothing", &entries::open_settings_window),
    row("open_reports_window", Runs::task, {Context::window}, {}, "nothing", &entries::open_reports_window),
    row("close_main_window", Runs::main_thread, {Context::app}, {arg<bool>("force")}, "nothing", &entries::close_main_window),
    row("main_set_dirty", Runs::main_thread, {Context::window}, {arg<bool>("dirty")}, "nothing", &entries::main_set_dirty),
    row("open_external", Runs::main_thread, {}, {arg<std::string>("target")}, "nothing", &entries::open_external),
    row("reveal_path", Runs::main_thread, {}, {arg<std::string>("path")}, "nothing", &entries::reveal_path),
    row("open_data_folder", Runs::main_thread, {}, {}, "nothing", &entries::open_data_folder),
    row("open_log_folder", Runs::main_thread, {}, {}, "nothing", &entries::open_log_folder),
    row("update_settings", Runs::main_thread, {Context::state}, {arg<core::settings::SettingsPatch>("patch")}, "nothing", &entries::update_settings),
    row("quit_app", Runs::task, {Context::app}, {}, "nothing", &entries::quit_app),
    row("panel_ready", Runs::main_thread, {Context::app}, {}, "nothing"),
    row("panel_touch", Runs::main_thread, {Context::app}, {}, "nothing"),
    row("panel_esc_root", Runs::main_thread, {Context::app}, {}, "nothing"),
    row("panel_hide", Runs::main_thread, {Context::app}, {arg<ipc::PanelHideReason>("reason")}, "nothing"),
    row("panel_set_hold", Runs::main_thread, {Context::app}, {arg<ipc::PanelHoldReason>("reason"), arg<bool>("active")}, "nothing"),
    row("panel_set_modal", Runs::main_thread, {Context::app}, {arg<std::int32_t>("delta")}, "nothing"),
    row("panel_report_height", Runs::main_thread, {Context::app}, {arg<double>("height")}, "nothing"),
    row("panel_set_period", Runs::main_thread, {Context::state}, {arg<ipc::Period>("period"), opt<Date>("customStart"), opt<Date>("customEnd")}, "nothing"),
    row("mini_timer_ready", Runs::main_thread, {Context::app}, {}, "MiniTimerState"),
    row("mini_timer_report_size", Runs::main_thread, {Context::app}, {arg<double>("width"), arg<double>("height")}, "nothing"),
    row("mini_timer_reset_position", Runs::main_thread, {Context::app}, {}, "nothing"),
    row("mini_timer_pointer", Runs::main_thread, {Context::app}, {arg<ipc::MiniPointerPhase>("phase"), arg<double>("dx"), arg<double>("dy")}, "nothing"),
    row("nudge_ready", Runs::main_thread, {Context::app}, {}, "nothing"),
    row("nudge_report_height", Runs::main_thread, {Context::app}, {arg<std::string>("nudgeId"), arg<double>("height")}, "nothing"),
    row("nudge_act", Runs::blocking_task, {Context::state}, {arg<std::string>("nudgeId"), arg<ipc::NudgeAction>("action")}, "nothing", &entries::nudge_act),
    row("onboarding_set_phase", Runs::main_thread, {Context::state}, {arg<ipc::OnboardingPhase>("phase")}, "nothing", &entries::onboarding_set_phase),
    row("onboarding_close", Runs::main_thread, {Context::state}, {}, "nothing", &entries::onboarding_close),
    row("onboarding_reopen_setup", Runs::main_thread, {Context::state}, {}, "nothing", &entries::onboarding_reopen_setup),
    row("onboarding_complete_setup", Runs::blocking_task, {Context::state}, {arg<ipc::OnboardingSetupInput>("input")}, "OnboardingSetupResult", &entries::onboarding_complete_setup),
    row("suite_search", Runs::task, {Context::state}, {arg<std::string>("query")}, "list of SuiteSearchHit", &entries::suite_search),
    row("suite_commands", Runs::task, {Context::state}, {}, "list of SuiteCommand", &entries::suite_commands),
    row("suite_intent_availability", Runs::task, {Context::state}, {}, "IntentAvailability", &entries::suite_intent_availability),
    row("resolve_sentence", Runs::task, {Context::state}, {arg<std::string>("sentence")}, "list of ResolvedIntent", &entries::resolve_sentence),
    row("invoke_suite_action", Runs::task, {Context::state}, {arg<std::string>("actionId"), arg<std::string>("paramsJson")}, "SuiteActionResult", &entries::invoke_suite_action),
    row("run_suite_own_action", Runs::task, {Context::state}, {arg<std::string>("actionId"), arg<std::string>("paramsJson")}, "text", &entries::run_suite_own_action),
    row("open_suite_ask_link", Runs::task, {Context::state}, {arg<std::string>("rowId")}, "nothing", &entries::open_suite_ask_link),
    row("refresh_suite_contacts", Runs::task, {Context::state}, {}, "flag", &entries::refresh_suite_contacts),
    row("retry_suite_sync", Runs::task, {Context::state}, {}, "flag", &entries::retry_suite_sync),
    row("mcp_status", Runs::task, {Context::app}, {}, "McpStatus", &entries::mcp_status),
    row("install_mcp", Runs::task, {Context::app}, {arg<ipc::McpClient>("client")}, "nothing", &entries::install_mcp),
    row("uninstall_mcp", Runs::task, {Context::app}, {arg<ipc::McpClient>("client")}, "nothing", &entries::uninstall_mcp),
    row("agent_tools_status", Runs::task, {Context::state}, {}, "list of AgentToolStatus", &entries::agent_tools_status),
    row("set_agent_tool_enabled", Runs::task, {Context::state}, {arg<ipc::AgentTool>("tool"), arg<bool>("enabled")}, "AgentToolResult", &entries::set_agent_tool_enabled),
    row("list_webhooks", Runs::blocking_task, {Context::state}, {}, "list of Webhook", &entries::list_webhooks),
    row("save_webhook", Runs::blocking_task, {Context::state}, {arg<ipc::WebhookInput>("input")}, "text", &entries::save_webhook),
    row("delete_webhook", Runs::blocking_task, {Context::state}, {arg<std::string>("id")}, "nothing", &entries::delete_webhook),
    row("test_webhook", Runs::task, {Context::state}, {arg<std::string>("id")}, "WebhookTestResult", &entries::test_webhook),
    row("list_webhook_deliveries", Runs::blocking_task, {Context::state}, {opt<std::string>("webhookId"), arg<std::uint32_t>("limit")}, "list of WebhookDelivery", &entries::list_webhook_deliveries),
    row("companion_status", Runs::task, {Context::state}, {}, "CompanionStatus", &entries::companion_status),
    row("companion_start_pairing", Runs::task, {Context::state}, {}, "PairingOffer", &entries::companion_start_pairing),
    row("companion_revoke", Runs::task, {Context::state}, {arg<std::string>("id")}, "CompanionStatus", &entries::companion_revoke),
    row("check_for_updates", Runs::task, {Context::state}, {}, "UpdateCheckResult", &entries::check_for_updates),
    row("download_update", Runs::task, {Context::state}, {}, "text", &entries::download_update),
    row("install_update", Runs::task, {Context::state}, {arg<std::vector<std::string>>("confirmedTimerIds")}, "nothing", &entries::install_update),
    row("send_feedback", Runs::task, {Context::state}, {arg<std::string>("kind"), arg<std::string>("message"), opt<std::string>("email"), opt<std::string>("system"), arg<bool>("includeLogs")}, "nothing", &entries::send_feedback),
    row("whats_new_media", Runs::task, {Context::app}, {arg<std::string>("version"), arg<std::string>("file")}, "raw bytes", &entries::whats_new_media),
    row("whats_new_from_swift", Runs::main_thread, {}, {}, "false", &entries::whats_new_from_swift),
    row("set_toggle_shortcut", Runs::task, {Context::state}, {arg<std::string>("accelerator")}, "HotkeyState", &entries::set_toggle_shortcut),
    row("configure_toggle_shortcut", Runs::task, {Context::state}, {}, "nothing", &entries::configure_toggle_shortcut),
};

constexpr std::size_t count_runs(Runs runs) {
    std::size_t n = 0;
    for (const CommandSpec& spec : kTable) n += spec.runs == runs ? 1 : 0;
    return n;
}
static_assert(count_runs(Runs::main_thread) == 61 && count_runs(Runs::task) == 29 &&
              count_runs(Runs::blocking_task) == 25);

constexpr bool names_in_length_range() {
    for (const CommandSpec& spec : kTable) {
        if (spec.name.size() < kShortestName || spec.name.size() > kLongestName) return false;
    }
    return true;
}
static_assert(names_in_length_range());

// The table's indices grouped by the length of the name, built once.
struct TableByLength {
    std::array<std::vector<std::uint8_t>, kLongestName + 1> indices;
    TableByLength() {
        for (std::size_t i = 0; i < kTable.size(); ++i) indices[kTable[i].name.size()].push_back(static_cast<std::uint8_t>(i));
    }
};

const TableByLength& table_by_length() {
    static const TableByLength* by_length = new TableByLength;  // never destroyed: read by detached workers
    return *by_length;
}

}  // namespace

std::span<const CommandSpec> command_table() noexcept { return kTable; }

const CommandSpec* find_command(std::string_view name) noexcept {
    if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
    for (const std::uint8_t i : table_by_length().indices[name.size()]) {
        if (std::char_traits<char>::compare(kTable[i].name.data(), name.data(), name.size()) == 0) return &kTable[i];
    }
    return nullptr;
}

}  // namespace rure::app::commands
