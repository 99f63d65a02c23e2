// The records the native side sends to the web UI: the snapshot of "rure://snapshot" and
// `get_snapshot`, the payloads of the other events and the results of the commands. One
// description for the views, the client state, the command wrappers and the development mock.
// Records carry more keys than listed where the UI reads none of them.

export type Iso = string;
export type Id = string;

export interface RoundingRule {
  incrementMinutes: number;
  mode: string;
}
export interface RunningPart {
  entryId?: Id;
  startedAt: Iso;
  billable: boolean;
  hourlyRate: number;
  rounding: RoundingRule;
}
export interface LiveTotal {
  baseMinutes: number;
  baseEarnings: number;
  currencyCode?: string;
  running: RunningPart[];
}

export interface RunningTimer {
  entryId: Id;
  startedAt: Iso;
  description: string | null;
  projectId: Id | null;
  projectName: string | null;
  clientId: Id | null;
  clientName: string | null;
  clientColor: string | null;
  billable: boolean;
  isAgentSession: boolean;
  lastHeartbeat: Iso | null;
}

export interface PanelProject {
  id: Id;
  clientId: Id;
  name: string;
  totals: LiveTotal;
  runningEntryIds: Id[];
}
export interface PanelClient {
  id: Id;
  name: string;
  color: string | null;
  currencyCode: string;
  totals: LiveTotal;
  projects: PanelProject[];
  hasRunningTimer: boolean;
}
export interface PanelData {
  period: string;
  range: { start: Iso | null; end: Iso | null };
  totals: LiveTotal;
  clients: PanelClient[];
  clientsError: string | null;
  defaultExpandedClientIds: Id[];
  visible: boolean;
  mode: string;
  showOnboarding: boolean;
  highlight: Record<string, unknown> | null;
  firstPlayProjectId: Id | null;
}

export interface SuggestionReason {
  kind: 'recent' | 'app';
  appName?: string | null;
  appKey?: string | null;
  iconDataUrl?: string | null;
  untrackedMinutes?: number | null;
}
export interface SuggestionChip {
  projectId: Id;
  projectName: string;
  clientId: Id;
  clientName: string;
  clientColor: string | null;
}
export interface MenuSuggestion extends SuggestionChip {
  reason: SuggestionReason;
}
export interface UntrackedPhase {
  workingSince: Iso;
  backdatedStart: Iso;
  minutes: number | null;
}
export interface UnassignedEntry {
  id: Id;
  description: string | null;
  startTime: Iso;
  endTime: Iso | null;
  durationMinutes: number;
  origin: string;
  ririMeetingUuid: string | null;
  clientId: Id | null;
}

export type NudgeKind = 'forgotToStart' | 'dayStart' | 'endOfDayReview' | 'aiSession';
export type NudgeSurface = 'window' | 'notification' | 'panelCard';
export type NudgeAction =
  | 'track'
  | 'later'
  | 'muteToday'
  | 'review'
  | 'bookActive'
  | 'bookWallclock'
  | 'discard'
  | 'close'
  | 'timeout';
export interface NudgeSuggestion {
  clientId: Id;
  projectId: Id;
  projectName: string;
}
export interface AISessionSummary {
  entryId: Id | null;
  clientId: Id;
  projectId: Id;
  projectName: string;
  start: Iso;
  end: Iso;
  wallclockMinutes: number;
  activeMinutes: number;
  choiceAvailable: boolean;
}
/** A nudge: the payload of "nudge://show" and the snapshot's `nudge`. */
export interface NudgeRequest {
  id: Id;
  kind: NudgeKind;
  untrackedStart: Iso;
  shownAt: Iso;
  suggestion?: NudgeSuggestion | null;
  dominantAppName?: string | null;
  review?: { untrackedMinutes: number; blockCount: number } | null;
  aiSession?: AISessionSummary | null;
  dismissAfterSeconds: number;
  surface: NudgeSurface;
}

export interface StatusItem {
  iconState: 'idle' | 'running' | 'multi';
  title: string;
  tooltip: string;
  label: string;
  windowTitle: string;
  dotColors: string[];
}
export interface HotkeyState {
  accelerator: string;
  defaultAccelerator: string;
  status: string;
  message: string | null;
  trigger: string | null;
  configurable: boolean;
}
export interface ShellState {
  os: string;
  session: string;
  panelMode: string;
  trayAvailable: boolean;
  showTrayHint: boolean;
  hotkey: HotkeyState;
  appLearningAvailable: boolean;
  nudgeSurface: NudgeSurface;
  autostartActive: boolean;
  toggleCommand: string;
  dataDir: string;
  logDir: string;
  locale: string;
  firstWeekday: number;
  hourCycle: string;
  composited: boolean;
  miniTimer: { availability: string; backend: string; canHideFromCapture: boolean; visible: boolean };
  updateChannel: string;
  canCheckForUpdates: boolean;
  updateAvailable: string | null;
  updateNotes: string | null;
  storeBuild: boolean;
}
export interface BackupStatus {
  lastBackupAt: Iso | null;
  encrypted: boolean;
  folderReachable: boolean;
  busy: boolean;
  lastFailure: { at: Iso; message: string } | null;
}
export interface SuiteStatus {
  ririInstalled: boolean;
  zuruzInstalled: boolean;
  zuruzSyncFailedAt: Iso | null;
  agentHooksBroken: string[];
}

/** The settings record; the web UI sends changes of it as patches (`update_settings`). */
export interface AppSettings {
  language: 'de' | 'en' | null;
  appearance: string;
  panelMode: string;
  trayLabel: string;
  toggleShortcut: string;
  launchAtLogin: boolean;
  reminder: { enabled: boolean; afterHours: number };
  idle: { detectionEnabled: boolean; timeoutMinutes: number };
  activityCaptureEnabled: boolean;
  activityCaptureTitles: boolean;
  nudge: {
    enabled: boolean;
    thresholdMinutes: number;
    workHoursEnabled: boolean;
    workStartHour: number;
    workEndHour: number;
    workdays: number[];
    snoozeMinutes: number;
    endOfDayEnabled: boolean;
    endOfDayHour: number;
    endOfDayMinUntracked: number;
    learnAppProjects: boolean;
  };
  billing: { defaultCurrencyCode: string | null; defaultRoundingIncrementMinutes: number; defaultRoundingMode: string };
  backup: { autoEnabled: boolean; intervalDays: number; rotationCount: number; folder: string | null };
  agents: { idleMinutes: Record<string, number>; statuslineEnabled: boolean; projectMapping: Record<string, string> };
  miniTimer: { enabled: boolean; hideWhenIdle: boolean; hideFromCapture: boolean };
  updates: { automaticCheck: boolean };
}

export interface TimelineBlock {
  entryId: Id;
  start: Iso;
  /** For a running entry, the time the timeline was built. */
  end: Iso;
  lane: number;
  /** The entry has no project. */
  unassigned: boolean;
  running: boolean;
  /** The client's colour. */
  color: string | null;
  description: string | null;
  notes: string | null;
  clientName: string | null;
  projectName: string | null;
  projectId: Id | null;
}
export interface Span {
  start: Iso;
  end: Iso;
}
/** A stretch of captured activity: the applications and window titles seen most, most first. */
export interface ActivitySegment extends Span {
  topApps: string[];
  topTitles: string[];
}
/** One day's blocks, gaps and activity: the snapshot's `timeline` and `get_day_timeline`. */
export interface DayTimeline {
  dayOffset: number;
  dayStart: Iso;
  dayEnd: Iso;
  isToday: boolean;
  window: Span;
  hourTicks: Iso[];
  blocks: TimelineBlock[];
  laneCount: number;
  gaps: Span[];
  segments: ActivitySegment[];
  trackedSeconds: number;
  unassignedCount: number;
  captureEnabled: boolean;
}

/** The whole UI state: the payload of "rure://snapshot" and the result of `get_snapshot`. */
export interface AppSnapshot {
  revision: number;
  dataRevision: number;
  now: Iso;
  appVersion: string;
  appBuild: string;
  settings: AppSettings;
  currencyCode: string;
  timers: RunningTimer[];
  today: LiveTotal;
  panel: PanelData;
  timeline: DayTimeline;
  suggestion: MenuSuggestion | null;
  chips: SuggestionChip[];
  untracked: UntrackedPhase | null;
  unassigned: UnassignedEntry[];
  onboarding: { completed: boolean; phase: string };
  nudge: NudgeRequest | null;
  recovery: Record<string, unknown> | null;
  idleRecovery: Record<string, unknown> | null;
  lastError: string | null;
  status: StatusItem;
  shell: ShellState;
  backup: BackupStatus;
  recentProjectIds: Id[];
  internalHintDismissed: boolean;
  suite: SuiteStatus;
}

/** The mini timer's state: the payload of "mini://state" and the result of `mini_timer_ready`. */
export interface MiniTimerState {
  iconState: 'idle' | 'running' | 'multi';
  task: string | null;
  time: string | null;
  dotColors: string[];
  overflow: number;
  a11yLabel: string;
  a11yHint: string;
  entryId: Id | null;
  color: string | null;
  nextProjectId: Id | null;
  nextProjectName: string | null;
  nextPrefix: string | null;
  actionLabel: string | null;
  rows: { entryId: Id; task: string; time: string; color: string; stopLabel: string }[];
  projects: { projectId: Id; name: string; color: string }[];
  labels: { running: string; start: string; parallelHint: string; open: string; toggle: string };
  opensDown: boolean;
}

export interface ToastPayload {
  kind?: string;
  key: string;
  args?: unknown[];
}
export interface PanelShown {
  openId: number;
  reason: string;
  mode: string;
  /** The application in front when the panel was shown, when the desktop knows it. */
  foreground: { platformKey: string; displayName: string; at: Iso } | null;
}
export interface PanelHidden {
  openId: number;
  reason: string;
}

// Catalog and entries

/** A client of the catalog. */
export interface Client {
  id: string;
  name: string;
  color: string | null;
  currencyCode: string | null;
  hourlyRate: number;
  isActive: boolean;
  kgOrgId: string | null;
  roundingIncrementMinutes: number | null;
  roundingMode: string | null;
  createdAt: string;
  updatedAt: string;
}

/** A project of the catalog. */
export interface Project {
  id: Id;
  clientId: Id;
  name: string;
  projectDescription: string | null;
  /** Money per hour; 0 or below falls back to the client's rate (null only for a value that is not finite). */
  hourlyRate: number | null;
  billableDefault: boolean;
  isActive: boolean;
  kgEngagementId: string | null;
  roundingIncrementMinutes: number | null;
  roundingMode: string | null;
  budgetType: string | null;
  /** Hours for an hours budget, money for a money budget; sent also without a budget. */
  budgetAmount: number;
  budgetPeriod: string | null;
  createdAt: string;
  updatedAt: string;
}

/** One time entry as the entry lists, search and the editor read it. */
export interface EntryView {
  id: Id;
  description: string | null;
  notes: string | null;
  /** The entry's own client, else its project's client. */
  clientId: Id | null;
  clientName: string | null;
  clientColor: string | null;
  projectId: Id | null;
  projectName: string | null;
  startTime: Iso;
  endTime: Iso | null;
  /** Whole minutes; for a running entry the minutes elapsed when the list was read. */
  durationMinutes: number;
  isRunning: boolean;
  isManual: boolean;
  billable: boolean;
  /** Where the entry came from ("timer", "manual", "riri", "backfill", "import"). */
  origin: string;
  ririMeetingUuid: string | null;
  invoiceRef: string | null;
  invoiceTitle: string | null;
  /** True when `invoiceRef` is set and not empty. */
  isInvoiced: boolean;
  /** A draft invoice of the suite that already holds the entry; never set for an invoiced entry. */
  draftInvoiceRef: string | null;
  earnings: number;
  /** The currency of `earnings`: the client's, else the app's default. */
  currencyCode: string;
  isIgnored: boolean;
}
export interface Catalog {
  clients: Client[];
  projects: Project[];
}
export interface ProjectDeletePlan {
  deleteCount: number;
  deleteMinutes: number;
  keepCount: number;
  running: boolean;
}
export interface EntrySearch {
  entries: EntryView[];
  truncated: boolean;
}
/** A suggested entry for an untracked span. */
export interface Backfill {
  start: Iso;
  end: Iso;
  description: string;
  suggestedClientId: Id | null;
  suggestedProjectId: Id | null;
}
export type ProposalKind = 'activity' | 'gap' | 'meeting' | 'aiSession';
export type ProposalSource =
  | 'ririProject'
  | 'ririClient'
  | 'attendeeClient'
  | 'earlierTitle'
  | 'earlierAttendees'
  | 'learnedApp'
  | 'dominantApp'
  | 'neutral'
  | 'aiSession';
/** A project suggested for a riri meeting entry that still has no project. */
export interface MeetingProposal {
  entryId: Id;
  projectId: Id;
  source: ProposalSource;
}
/** One thing the day review would add. */
export interface DayProposal {
  key: string;
  kind: ProposalKind;
  source: ProposalSource;
  start: Iso;
  end: Iso;
  durationMinutes: number;
  projectId: Id | null;
  clientId: Id | null;
  projectName: string | null;
  clientName: string | null;
  description: string | null;
  appName: string | null;
  entryId: Id | null;
  invoiced: boolean;
}
export interface DayReview {
  dayOffset: number;
  dayStart: Iso;
  day: string;
  proposals: DayProposal[];
  dismissedCount: number;
  captureEnabled: boolean;
}
export type ProposalChoice = {
  key: string;
  projectId: Id | null;
};
export interface AcceptProposalsResult {
  accepted: number;
  skipped: number;
  failed: number;
  error: string | null;
  review: DayReview;
}
export interface SavedFilter {
  id: Id;
  name: string;
  /** "all", "open", "riri", "internal" or "unassigned". */
  chip: string;
  query: string;
  clientId: Id | null;
  period: string;
}
/** What deleting a client or project did: gone, or kept inactive because something still needs it. */
export type DeleteOutcome = 'deleted' | 'archived';

// Reports and exports

export type ReportGranularity = 'day' | 'week' | 'month';
/** The query of `get_report` and the report exports (a type, so that it passes as command arguments). */
export type ReportQuery = {
  period: string;
  customStart: string | null;
  customEnd: string | null;
  compareStart: string | null;
  compareEnd: string | null;
  granularity: ReportGranularity | null;
  clientId: Id | null;
};
export interface CurrencyAmount {
  code: string;
  amount: number;
}
export interface ReportKpis {
  totalMinutes: number;
  billableMinutes: number;
  earningsByCurrency: CurrencyAmount[];
  /** A fraction: 1 means 100 %. */
  billableShare: number;
  effectiveRate: number | null;
}
export interface ReportProjectRow {
  id: Id;
  name: string;
  billableMinutes: number;
  internalMinutes: number;
  totalMinutes: number;
  earnings: number;
}
export interface ReportClientRow {
  id: Id;
  name: string;
  currencyCode: string;
  billableMinutes: number;
  internalMinutes: number;
  totalMinutes: number;
  earnings: number;
  projects: ReportProjectRow[];
}
export interface ReportBucket {
  start: Iso;
  billableMinutes: number;
  internalMinutes: number;
  totalMinutes: number;
  isWeekend: boolean;
}
export interface ReportTimeline {
  granularity: ReportGranularity;
  buckets: ReportBucket[];
  averageMinutes: number;
}
export type BudgetState = 'onTrack' | 'tight' | 'over';
export interface BudgetRow {
  projectId: Id;
  projectName: string;
  clientName: string;
  currencyCode: string;
  budgetType: 'hours' | 'money';
  /** Minutes for an hours budget, money for a money budget (also `limit` and `dailyAverage`). */
  consumed: number;
  limit: number;
  fraction: number;
  paceFraction: number | null;
  state: BudgetState;
  runway: Iso | null;
  dailyAverage: number;
}
export interface AgingBucket {
  currencyCode: string;
  under30: number;
  days30to60: number;
  over60: number;
}
export interface OpenItems {
  openMinutes: number;
  totalsByCurrency: CurrencyAmount[];
  oldestDays: number | null;
  aging: AgingBucket | null;
}
export interface OpenByClient {
  clientId: Id;
  openMinutes: number;
  currencyCode: string;
  amount: number;
  oldestStart: Iso;
  under30: number;
  days30to60: number;
  over60: number;
}
export interface ReportData {
  query: ReportQuery;
  range: { start: Iso; end: Iso };
  kpis: ReportKpis;
  previousKpis: ReportKpis | null;
  clients: ReportClientRow[];
  timeline: ReportTimeline;
  /** Minutes by weekday (Monday first) and local hour. */
  rhythm: number[][];
  budgets: BudgetRow[];
  openItems: OpenItems;
  invoicedThisYear: CurrencyAmount[];
  openByClient: OpenByClient[];
}
/** The written file; no path when the save dialog was cancelled. */
export interface SavedFile {
  path: string | null;
}

// Suite

/** The suite apps: the meetings app, this app, the invoicing app, the suite core, the contacts app. */
export type SuiteApp = 'riri' | 'rure' | 'zuruz' | 'core' | 'zar';
export type ContactPresence = 'available' | 'dnd' | 'busy' | 'away';
export type IntentState = 'ready' | 'cloud' | 'needsModel' | 'needsConsent';
export type SuiteActionOutcome =
  | 'done'
  | 'failed'
  | 'queued'
  | 'timerRunning'
  | 'notInstalled'
  | 'unknownAction'
  | 'notOffered'
  | 'invalidParams';
/** A JSON object written as the suite holds it. */
export type JsonObject = Record<string, unknown>;

export interface IntentOption {
  value: string;
  label: string;
}
export interface IntentChoice {
  options: IntentOption[];
  value: string;
  note: string | null;
}
/** One parameter of a candidate; `choice` is left out (not null) when there are no alternatives. */
export interface IntentFact {
  id: string;
  label: string;
  value: string;
  assumed: boolean;
  choice?: IntentChoice;
}
/** One candidate action for a typed sentence. */
export interface ResolvedIntent {
  id: string;
  app: SuiteApp;
  actionId: string;
  title: string;
  facts: IntentFact[];
  params: JsonObject;
  adjustInApp: boolean;
}
/** One action a suite app offers in the palette. */
export interface SuiteCommand {
  id: string;
  actionId: string;
  app: SuiteApp;
  title: string;
  client: string | null;
  paramsJson: string;
  asks: boolean;
  running: boolean;
  startsInBackground: boolean;
}
export interface SuiteActionRef {
  actionId: string;
  title: string;
  titleDe: string | null;
  titleEn: string | null;
  params: JsonObject;
}
export interface MeetingRef {
  urn: string;
  title: string | null;
  start: string | null;
}
/** Details of a hit by its `type`; dates are texts as the graph holds them. */
export type SuiteItemFacts =
  | { type: 'meeting'; start: string | null; durationSeconds: number | null; attendeeCount: number }
  | { type: 'task'; done: boolean; assignee: string | null; meeting: MeetingRef | null }
  | { type: 'timeEntry'; project: string | null; client: string | null; start: string | null; durationMinutes: number | null }
  | { type: 'call'; start: string | null; durationSeconds: number | null; participantCount: number }
  | { type: 'contact'; status: ContactPresence | null; observedAt: string | null; zarRunning: boolean }
  | {
      type: 'invoice';
      number: string | null;
      customer: string | null;
      grossCents: number | null;
      currencyCode: string | null;
      issueDate: string | null;
      state: string | null;
    }
  | { type: 'expense'; vendor: string | null; grossCents: number | null; currencyCode: string | null; date: string | null };
/** One item found in the suite graph. */
export interface SuiteSearchHit {
  kind: string;
  app: SuiteApp;
  urn: string;
  title: string;
  facts: SuiteItemFacts;
  deepLink: string | null;
  actions: SuiteActionRef[];
}
export interface SuiteActionResult {
  outcome: SuiteActionOutcome;
  app: SuiteApp;
  line: string | null;
}
export interface IntentAvailability {
  state: IntentState;
  host: string | null;
  settings: string | null;
  reason: string | null;
}

// Webhooks, companion, MCP, agents, backup files

/** "pending", "delivered", "retrying" or "failed". */
export type DeliveryStatus = string;
export interface Webhook {
  id: Id;
  name: string | null;
  url: string | null;
  events: string[];
  isActive: boolean;
  retryAttempts: number;
  timeoutMs: number;
  hasSecret: boolean;
  createdAt: Iso | null;
  updatedAt: Iso | null;
  lastDelivery: { status: DeliveryStatus; responseCode: number | null; at: Iso | null } | null;
}
export interface WebhookTestResult {
  /** "success", "httpError", "invalidUrl" or "error". */
  kind: string;
  statusCode: number | null;
  message: string | null;
}
export interface WebhookDelivery {
  id: Id;
  webhookId: Id | null;
  event: string | null;
  status: DeliveryStatus | null;
  attempts: number;
  responseCode: number | null;
  responseBody: string | null;
  createdAt: Iso | null;
  lastAttemptAt: Iso | null;
  nextRetryAt: Iso | null;
}
/** A phone pairing; times are integers as the companion service keeps them. */
export interface Pairing {
  id: Id;
  /** "waiting", "expired" or "active". */
  state: string;
  deviceName: string | null;
  createdAt: number;
  expiresAt: number;
  claimedAt: number | null;
  lastSeenAt: number | null;
  claimCode: string | null;
}
export interface CompanionStatus {
  enabled: boolean;
  listening: boolean;
  port: number | null;
  /** Why the companion is not listening. */
  error: string | null;
  pairings: Pairing[];
  receivedThisSession: number;
}
export interface PairingOffer {
  id: Id;
  qrSvg: string;
  expiresAt: number;
}
export interface McpClientRow {
  client: string;
  displayName: string;
  /** The server entry is in the client's configuration. */
  installed: boolean;
  /** The client is present on this machine. */
  available: boolean;
  configPath: string;
}
export interface McpStatus {
  bundled: boolean;
  runtimePath: string | null;
  clients: McpClientRow[];
}
export interface AgentToolStatus {
  tool: string;
  displayName: string;
  detected: boolean;
  enabled: boolean;
  idleMinutes: number;
  configPath: string | null;
  error: string | null;
}
export interface OkMessage {
  ok: boolean;
  message: string | null;
}
export interface BackupSummary {
  clients: number;
  projects: number;
  entries: number;
  earliest: Iso | null;
  latest: Iso | null;
  createdAt: Iso;
  appVersion: string;
  modelVersion: string;
}
/** A backup file the user picked. */
export interface BackupFileInfo {
  path: string;
  encrypted: boolean;
  summary: BackupSummary;
  /** "rure", or "macos" for a store of the older macOS app. */
  source: string;
}

// Updates, onboarding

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

// Event payloads beside the snapshot, the nudge and the mini timer state

export interface AlertPayload {
  kind: 'recovery' | 'error' | 'info' | 'idleRecovery';
  titleKey: string;
  messageKey: string;
  args: unknown[];
  promptId: Id | null;
}
export interface OverlayRequest {
  kind: string | null;
  entryId: Id | null;
}
export interface NavigationRequest {
  page: string | null;
  pane: string | null;
  section: string | null;
}
