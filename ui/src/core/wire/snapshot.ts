// The snapshot of "rure://snapshot" and `get_snapshot`, the parts it is made of, the mini timer's
// state and the payloads of the tray panel's and the toasts' events.

import type { Id, Iso } from './base';
import type { NudgeRequest, NudgeSurface } from './nudge';
import type { AppSettings } from './settings';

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
  /** The zone's offsets as rows [fromMs, offsetMinutes]: see kit/dates/zone.ts. */
  zoneOffsets?: number[][];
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
