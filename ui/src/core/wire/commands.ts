// What each command answers, and the results only a command gives (updates, onboarding).

import type { Id } from './base';
import type { Catalog, DeleteOutcome, Project, ProjectDeletePlan } from './catalog';
import type { AcceptProposalsResult, Backfill, DayReview, EntrySearch, EntryView, MeetingProposal, SavedFilter } from './entries';
import type { AgentToolStatus, BackupFileInfo, CompanionStatus, McpStatus, OkMessage, PairingOffer, Webhook, WebhookDelivery, WebhookTestResult } from './integrations';
import type { ReportData, SavedFile } from './reports';
import type { AppSnapshot, BackupStatus, DayTimeline, HotkeyState, MiniTimerState, UnassignedEntry } from './snapshot';
import type { IntentAvailability, ResolvedIntent, SuiteActionResult, SuiteCommand, SuiteSearchHit } from './suite';

export interface UpdateCheck {
  available: boolean;
  version: string | null;
  notes: string | null;
  message: string | null;
}
export interface OnboardingResult {
  ok: boolean;
  entryId: Id | null;
  error: string | null;
}

/** What each command answers; `void` for commands that answer nothing. */
export interface CommandResults {
  get_snapshot: AppSnapshot;
  open_main_window: void;
  open_settings_window: void;
  open_reports_window: void;
  main_set_dirty: void;
  close_main_window: void;
  quit_app: void;
  open_external: void;
  reveal_path: void;
  open_data_folder: void;
  open_log_folder: void;
  clear_error: void;
  update_settings: void;
  set_toggle_shortcut: HotkeyState;
  configure_toggle_shortcut: void;
  check_for_updates: UpdateCheck;
  download_update: void;
  install_update: void;
  /** A data URL of the media file, or null when the release has none. */
  whats_new_media: string | null;
  whats_new_from_swift: boolean;
  send_feedback: void;
  panel_ready: void;
  panel_report_height: void;
  panel_set_modal: void;
  panel_set_hold: void;
  panel_esc_root: void;
  panel_hide: void;
  panel_touch: void;
  panel_set_period: void;
  start_timer: void;
  stop_timer: void;
  stop_timer_at: void;
  stop_all_timers: void;
  update_running_entry: void;
  resolve_recovery: void;
  resolve_idle_recovery: void;
  /** Null when no entry has the id. */
  get_entry: EntryView | null;
  get_project_entries: EntryView[];
  get_day_timeline: DayTimeline;
  prepare_backfill: Backfill;
  add_manual_entry: void;
  update_entry: void;
  delete_entry: void;
  set_entry_ignored: void;
  list_ignored_entries: UnassignedEntry[];
  get_meeting_proposals: MeetingProposal[];
  get_day_review: DayReview;
  accept_day_proposals: AcceptProposalsResult;
  set_day_proposal_dismissed: DayReview;
  suite_search: SuiteSearchHit[];
  suite_commands: SuiteCommand[];
  open_suite_ask_link: void;
  refresh_suite_contacts: boolean;
  invoke_suite_action: SuiteActionResult;
  suite_intent_availability: IntentAvailability;
  resolve_sentence: ResolvedIntent[];
  run_suite_own_action: string;
  list_saved_filters: SavedFilter[];
  save_filter: SavedFilter;
  delete_saved_filter: void;
  assign_entry: void;
  search_entries: EntrySearch;
  get_bucket_entries: EntryView[];
  list_entries: EntryView[];
  get_catalog: Catalog;
  ensure_internal_project: Project;
  dismiss_internal_hint: void;
  /** The new client's id. */
  create_client: Id;
  update_client: void;
  delete_client: DeleteOutcome;
  restore_client: void;
  permanently_delete_client: void;
  /** The new project's id. */
  create_project: Id;
  update_project: void;
  delete_project: DeleteOutcome;
  restore_project: void;
  permanently_delete_project: void;
  project_delete_plan: ProjectDeletePlan;
  delete_project_and_entries: DeleteOutcome;
  get_report: ReportData;
  export_csv: SavedFile;
  export_report_csv: SavedFile;
  export_timesheet_pdf: SavedFile;
  list_webhooks: Webhook[];
  /** The webhook's id. */
  save_webhook: Id;
  delete_webhook: void;
  test_webhook: WebhookTestResult;
  list_webhook_deliveries: WebhookDelivery[];
  companion_status: CompanionStatus;
  companion_start_pairing: PairingOffer;
  companion_revoke: CompanionStatus;
  mcp_status: McpStatus;
  install_mcp: void;
  uninstall_mcp: void;
  agent_tools_status: AgentToolStatus[];
  retry_suite_sync: void;
  set_agent_tool_enabled: OkMessage;
  backup_status: BackupStatus;
  backup_create: SavedFile;
  /** The chosen file, or null when the user cancelled. */
  backup_pick_file: BackupFileInfo | null;
  backup_restore: void;
  backup_set_password: void;
  /** The chosen folder, or null when the user cancelled. */
  backup_choose_folder: string | null;
  reset_all_entries: void;
  onboarding_set_phase: void;
  onboarding_complete_setup: OnboardingResult;
  onboarding_close: void;
  onboarding_reopen_setup: void;
  nudge_act: void;
  nudge_report_height: void;
  nudge_ready: void;
  mini_timer_ready: MiniTimerState;
  mini_timer_report_size: void;
  mini_timer_pointer: void;
  mini_timer_reset_position: void;
}

export type CommandName = keyof CommandResults;
