// The command and event layer: every read and every change goes through `callCommand`, every
// native notification through `listenEvent`. Views use only `appCommands`, `appEvents` and the
// named subscriptions below.

import { framework, invokeNative } from './bridge';
import type {
  AlertPayload,
  AppSnapshot,
  CommandName,
  CommandResults,
  MiniTimerState,
  NavigationRequest,
  NudgeRequest,
  OverlayRequest,
  PanelHidden,
  PanelShown,
  ToastPayload,
} from './wire';

type Args = Record<string, unknown>;
type MockModule = typeof import('../mock/index');

let mockLoad: Promise<MockModule> | null = null;

/** What a release build says when opened outside the program's own windows (a developer meets it). */
export const OUTSIDE_APP_MESSAGE = 'Rure must be opened inside its own window; this build has no development backend.';

/** Loads the development mock once; concurrent first callers share the same load. */
function loadMock(): Promise<MockModule> {
  if (!__RURE_WITH_MOCK__) {
    return Promise.reject(new Error(OUTSIDE_APP_MESSAGE));
  }
  if (!mockLoad) mockLoad = import('../mock/index');
  return mockLoad;
}

/** Outside the web view, starts loading the development backend at once (no-op inside). */
export function preloadBackend(): void {
  if (!framework() && __RURE_WITH_MOCK__) loadMock().catch(() => {});
}

/** Calls a native command by name; resolves with its result or rejects with its error value. */
export function callCommand<T = unknown>(name: string, args: Args = {}): Promise<T> {
  const fw = framework();
  if (fw) return invokeNative<T>(fw, name, args);
  return loadMock().then((m) => m.mockInvoke(name, args) as Promise<T>);
}

export type Unlisten = () => void;

/** Subscribes to a native event; the handler receives the payload only. */
export async function listenEvent<T = unknown>(
  name: string,
  handler: (payload: T) => void,
): Promise<Unlisten> {
  const fw = framework();
  if (!fw) {
    const m = await loadMock();
    return m.mockListen(name, handler as (payload: unknown) => void);
  }
  const callbackId = fw.transformCallback((envelope) => {
    handler((envelope as { payload?: T } | undefined)?.payload as T);
  });
  let eventId: unknown;
  try {
    eventId = await invokeNative(fw, 'plugin:event|listen', {
      event: name,
      target: { kind: 'Any' },
      handler: callbackId,
    });
  } catch (error) {
    fw.unregisterCallback?.(callbackId);
    throw error;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    fw.unregisterCallback?.(callbackId);
    invokeNative(fw, 'plugin:event|unlisten', { event: name, eventId }).catch((error) => {
      console.warn('unlisten failed', name, error);
    });
  };
}

export const appEvents = {
  snapshot: 'rure://snapshot',
  toast: 'rure://toast',
  alert: 'rure://alert',
  panelShown: 'panel://shown',
  panelHidden: 'panel://hidden',
  panelOpenOverlay: 'panel://open-overlay',
  nudgeShow: 'nudge://show',
  nudgeHide: 'nudge://hide',
  mainNavigate: 'main://navigate',
  mainCloseRequested: 'main://close-requested',
  miniState: 'mini://state',
} as const;

export const updateProgressEvent = 'rerud://update-progress';

type Handler<T> = (payload: T) => void;
export const onSnapshot = (h: Handler<AppSnapshot>) => listenEvent(appEvents.snapshot, h);
export const onToast = (h: Handler<ToastPayload>) => listenEvent(appEvents.toast, h);
export const onAlert = (h: Handler<AlertPayload>) => listenEvent(appEvents.alert, h);
export const onPanelShown = (h: Handler<PanelShown>) => listenEvent(appEvents.panelShown, h);
export const onPanelHidden = (h: Handler<PanelHidden>) => listenEvent(appEvents.panelHidden, h);
export const onPanelOpenOverlay = (h: Handler<OverlayRequest>) => listenEvent(appEvents.panelOpenOverlay, h);
export const onNudgeShow = (h: Handler<NudgeRequest>) => listenEvent(appEvents.nudgeShow, h);
export const onNudgeHide = (h: Handler<{ nudgeId: string }>) => listenEvent(appEvents.nudgeHide, h);
export const onMainNavigate = (h: Handler<NavigationRequest>) => listenEvent(appEvents.mainNavigate, h);
export const onMainCloseRequested = (h: () => void) =>
  listenEvent(appEvents.mainCloseRequested, () => h());
export const onMiniState = (h: Handler<MiniTimerState>) => listenEvent(appEvents.miniState, h);

type Id = string;
/** `callCommand` for a command of the table, with the result type the table gives it. */
const c = <K extends CommandName>(name: K, args?: Args): Promise<CommandResults[K]> =>
  callCommand<CommandResults[K]>(name, args);

/** One wrapper per native command: exact command names and argument keys. */
export const appCommands = {
  getSnapshot: () => c('get_snapshot'),
  openMainWindow: (page: string | null = null, section: string | null = null) =>
    c('open_main_window', { page, section }),
  openSettingsWindow: (tab: string | null = null, section: string | null = null) =>
    c('open_settings_window', { tab, section }),
  openReportsWindow: () => c('open_reports_window'),
  mainSetDirty: (dirty: boolean) => c('main_set_dirty', { dirty }),
  closeMainWindow: (force: boolean) => c('close_main_window', { force }),
  quitApp: () => c('quit_app'),
  openExternal: (target: string) => c('open_external', { target }),
  revealPath: (path: string) => c('reveal_path', { path }),
  openDataFolder: () => c('open_data_folder'),
  openLogFolder: () => c('open_log_folder'),
  clearError: () => c('clear_error'),
  updateSettings: (patch: Args) => c('update_settings', { patch }),
  setToggleShortcut: (accelerator: string) => c('set_toggle_shortcut', { accelerator }),
  configureToggleShortcut: () => c('configure_toggle_shortcut'),
  checkForUpdates: () => c('check_for_updates'),
  downloadUpdate: () => c('download_update'),
  installUpdate: (confirmedTimerIds: Id[]) => c('install_update', { confirmedTimerIds }),
  whatsNewMedia: (version: string, file: string) => c('whats_new_media', { version, file }),
  whatsNewFromSwift: () => c('whats_new_from_swift'),
  sendFeedback: (kind: string, message: string, email: string | null, system: string | null, includeLogs: boolean) =>
    c('send_feedback', { kind, message, email, system, includeLogs }),
  panelReady: () => c('panel_ready'),
  panelReportHeight: (height: number) => c('panel_report_height', { height }),
  panelSetModal: (delta: number) => c('panel_set_modal', { delta }),
  panelSetHold: (reason: string, active: boolean) => c('panel_set_hold', { reason, active }),
  panelEscRoot: () => c('panel_esc_root'),
  panelHide: (reason: string) => c('panel_hide', { reason }),
  panelTouch: () => c('panel_touch'),
  panelSetPeriod: (period: string, customStart: string | null = null, customEnd: string | null = null) =>
    c('panel_set_period', { period, customStart, customEnd }),
  startTimer: (request: Args) => c('start_timer', { request }),
  stopTimer: (entryId: Id) => c('stop_timer', { entryId }),
  stopTimerAt: (entryId: Id, endTime: string) => c('stop_timer_at', { entryId, endTime }),
  stopAllTimers: () => c('stop_all_timers'),
  updateRunningEntry: (entryId: Id, input: Args) => c('update_running_entry', { entryId, input }),
  resolveRecovery: (promptId: Id, choice: string) => c('resolve_recovery', { promptId, choice }),
  resolveIdleRecovery: (promptId: Id, choice: string) =>
    c('resolve_idle_recovery', { promptId, choice }),
  getEntry: (entryId: Id) => c('get_entry', { entryId }),
  getProjectEntries: (projectId: Id, period: string) =>
    c('get_project_entries', { projectId, period }),
  getDayTimeline: (dayOffset: number) => c('get_day_timeline', { dayOffset }),
  prepareBackfill: (start: string, end: string) => c('prepare_backfill', { start, end }),
  addManualEntry: (input: Args) => c('add_manual_entry', { input }),
  updateEntry: (entryId: Id, input: Args) => c('update_entry', { entryId, input }),
  deleteEntry: (entryId: Id, unlockInvoiced = false) =>
    c('delete_entry', { entryId, unlockInvoiced }),
  setEntryIgnored: (entryId: Id, ignored: boolean) => c('set_entry_ignored', { entryId, ignored }),
  listIgnoredEntries: () => c('list_ignored_entries'),
  getMeetingProposals: () => c('get_meeting_proposals'),
  getDayReview: (dayOffset: number) => c('get_day_review', { dayOffset }),
  acceptDayProposals: (dayOffset: number, choices: Args[]) =>
    c('accept_day_proposals', { dayOffset, choices }),
  setDayProposalDismissed: (dayOffset: number, key: string, dismissed: boolean) =>
    c('set_day_proposal_dismissed', { dayOffset, key, dismissed }),
  suiteSearch: (query: string) => c('suite_search', { query }),
  suiteCommands: () => c('suite_commands'),
  openSuiteAskLink: (rowId: Id) => c('open_suite_ask_link', { rowId }),
  refreshSuiteContacts: () => c('refresh_suite_contacts'),
  invokeSuiteAction: (actionId: string, paramsJson: string) =>
    c('invoke_suite_action', { actionId, paramsJson }),
  suiteIntentAvailability: () => c('suite_intent_availability'),
  resolveSentence: (sentence: string) => c('resolve_sentence', { sentence }),
  runSuiteOwnAction: (actionId: string, paramsJson: string) =>
    c('run_suite_own_action', { actionId, paramsJson }),
  listSavedFilters: () => c('list_saved_filters'),
  saveFilter: (input: Args) => c('save_filter', { input }),
  deleteSavedFilter: (filterId: Id) => c('delete_saved_filter', { filterId }),
  assignEntry: (entryId: Id, projectId: Id) => c('assign_entry', { entryId, projectId }),
  searchEntries: (query: string) => c('search_entries', { query }),
  getBucketEntries: (start: string, granularity: string) =>
    c('get_bucket_entries', { start, granularity }),
  listEntries: (period: string) => c('list_entries', { period }),
  getCatalog: () => c('get_catalog'),
  ensureInternalProject: () => c('ensure_internal_project'),
  dismissInternalHint: () => c('dismiss_internal_hint'),
  createClient: (input: Args) => c('create_client', { input }),
  updateClient: (clientId: Id, input: Args) => c('update_client', { clientId, input }),
  deleteClient: (clientId: Id) => c('delete_client', { clientId }),
  restoreClient: (clientId: Id) => c('restore_client', { clientId }),
  permanentlyDeleteClient: (clientId: Id) => c('permanently_delete_client', { clientId }),
  createProject: (input: Args) => c('create_project', { input }),
  updateProject: (projectId: Id, input: Args) => c('update_project', { projectId, input }),
  deleteProject: (projectId: Id) => c('delete_project', { projectId }),
  restoreProject: (projectId: Id) => c('restore_project', { projectId }),
  permanentlyDeleteProject: (projectId: Id) => c('permanently_delete_project', { projectId }),
  projectDeletePlan: (projectId: Id) => c('project_delete_plan', { projectId }),
  deleteProjectAndEntries: (projectId: Id) => c('delete_project_and_entries', { projectId }),
  getReport: (query: Args) => c('get_report', { query }),
  exportCsv: (period: string) => c('export_csv', { period }),
  exportReportCsv: (query: Args) => c('export_report_csv', { query }),
  exportTimesheetPdf: (clientId: Id, query: Args) =>
    c('export_timesheet_pdf', { clientId, query }),
  listWebhooks: () => c('list_webhooks'),
  saveWebhook: (input: Args) => c('save_webhook', { input }),
  deleteWebhook: (id: Id) => c('delete_webhook', { id }),
  testWebhook: (id: Id) => c('test_webhook', { id }),
  listWebhookDeliveries: (webhookId: Id, limit = 50) =>
    c('list_webhook_deliveries', { webhookId, limit }),
  companionStatus: () => c('companion_status'),
  companionStartPairing: () => c('companion_start_pairing'),
  companionRevoke: (id: Id) => c('companion_revoke', { id }),
  mcpStatus: () => c('mcp_status'),
  installMcp: (client: string) => c('install_mcp', { client }),
  uninstallMcp: (client: string) => c('uninstall_mcp', { client }),
  agentToolsStatus: () => c('agent_tools_status'),
  retrySuiteSync: () => c('retry_suite_sync'),
  setAgentToolEnabled: (tool: string, enabled: boolean) =>
    c('set_agent_tool_enabled', { tool, enabled }),
  backupStatus: () => c('backup_status'),
  backupCreate: () => c('backup_create'),
  backupPickFile: () => c('backup_pick_file'),
  backupRestore: (path: string, password: string | null) =>
    c('backup_restore', { path, password }),
  backupSetPassword: (password: string | null) => c('backup_set_password', { password }),
  backupChooseFolder: () => c('backup_choose_folder'),
  resetAllEntries: () => c('reset_all_entries'),
  onboardingSetPhase: (phase: string) => c('onboarding_set_phase', { phase }),
  onboardingCompleteSetup: (input: Args) => c('onboarding_complete_setup', { input }),
  onboardingClose: () => c('onboarding_close'),
  onboardingReopenSetup: () => c('onboarding_reopen_setup'),
  nudgeAct: (nudgeId: Id, action: string) => c('nudge_act', { nudgeId, action }),
  nudgeReportHeight: (nudgeId: Id, height: number) => c('nudge_report_height', { nudgeId, height }),
  nudgeReady: () => c('nudge_ready'),
  miniTimerReady: () => c('mini_timer_ready'),
  miniTimerReportSize: (width: number, height: number) =>
    c('mini_timer_report_size', { width, height }),
  miniTimerPointer: (phase: string, dx: number, dy: number) =>
    c('mini_timer_pointer', { phase, dx, dy }),
  miniTimerResetPosition: () => c('mini_timer_reset_position'),
};

export type AppCommands = typeof appCommands;
