// Development mock backend: an in-memory imitation of the native side, loaded only outside the web
// view and only in development and demo builds. It answers every command and emits the events.

import appEn from '../../../texts/en.json';
import appDe from '../../../texts/de.json';
import {
  buildDemo,
  INTERNAL_CLIENT_ID,
  INTERNAL_PROJECT_ID,
  makeClient,
  makeEntry,
  makeProject,
  type Client,
  type Entry,
  type Project,
} from './demo';
import { formatPlaceholders } from '../core/texts.svelte';
import { buildDayReview, buildReport, dayProposals, readReportQuery, type MockBooks, type ReviewBooks } from './reports';
import { settingsHandlers } from './settings';
import type {
  AppSettings,
  AppSnapshot,
  CommandName,
  CommandResults,
  CompanionStatus,
  DayTimeline,
  EntryView,
  MiniTimerState,
  NudgeKind,
  NudgeRequest,
  Pairing,
  ProposalSource,
  SavedFilter,
  UnassignedEntry,
  Webhook,
} from '../core/wire';
import { windowLabel } from '../core/bridge';
import { viewKindOf } from '../core/shell/views';
import { commandWindows, pluginCommands } from 'virtual:rure-access';
import { panelMockHandle, recordCall } from './panel';
import { bulkProjects, paletteHandlers } from './palette';
import { extraData } from './fixtures';

/** The start sources the native side knows, in its order. */
const START_SOURCES = ['panel', 'suggestion', 'chip', 'continue', 'tray', 'nudge', 'onboarding', 'recovery', 'mcp', 'deepLink', 'cli'];

// Command arguments arrive as the caller built them; each handler reads the keys it knows.
type Args = Record<string, any>;
type Handlers = { [K in CommandName]: (args: Args) => CommandResults[K] | Promise<CommandResults[K]> };
type StoredWebhook = Omit<Webhook, 'hasSecret'> & { secret: string | null };
type Listener = (payload: unknown) => void;

const DAY = 86_400_000;
const params = new URLSearchParams(globalThis.location?.search ?? '');
const param = (name: string) => params.get(name);
const navLang = globalThis.navigator?.language ?? 'de-DE';
const german = (param('lang') ?? navLang).toLowerCase().startsWith('de');
const isWindows = /win/i.test(globalThis.navigator?.platform ?? '');
const os = param('os') ?? (isWindows ? 'windows' : 'linux');

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const clone = <T>(v: T): T => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const iso = (ms: number) => new Date(ms).toISOString();

function text(key: string, ...args: unknown[]): string {
  const table = (german ? appDe : appEn) as Record<string, string>;
  const t = table[key] ?? (appEn as Record<string, string>)[key] ?? key;
  return args.length ? formatPlaceholders(t, args) : t.replace(/%%/g, '%');
}
const msg = (en: string, de: string) => (german ? de : en);

export function mockId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID().toUpperCase();
  const hex = Array.from({ length: 16 }, () => Math.floor(Math.random() * 16).toString(16)).join('');
  return `MOCK-${hex}-${Date.now()}`.toUpperCase();
}

// ---------------------------------------------------------------------------------------------
// State

const startNow = Date.now();
const demo = buildDemo({
  nowMs: startNow,
  german,
  empty: param('empty') === '1',
  timers: Math.max(0, Math.min(3, Number(param('timers') ?? '3') || 0)),
});

/** "bulk=N": N more finished entries spread over this month up to today, for measuring long lists. */
function bulkEntries(count: number): Entry[] {
  if (!(count > 0)) return [];
  const first = new Date(startNow);
  const monthStart = new Date(first.getFullYear(), first.getMonth(), 1).getTime();
  const span = Math.max(DAY, startNow - monthStart - 3_600_000);
  const projects = demo.projects.filter((p) => p.isActive);
  return Array.from({ length: Math.min(count, 50_000) }, (_, i) => {
    const project = projects[i % projects.length];
    const start = monthStart + Math.floor((span * i) / count);
    return makeEntry(
      {
        id: `BULK-${i}`,
        clientId: project.clientId,
        projectId: project.id,
        entryDescription: `Bulk entry ${i}`,
        startTime: iso(start),
        endTime: iso(start + 20 * 60_000),
        duration: 20,
        billable: i % 3 !== 0,
      },
      iso(start),
    );
  });
}

const state = {
  clients: demo.clients as Client[],
  projects: (demo.projects as Project[]).concat(bulkProjects(Number(param('bulkProjects') ?? 0), demo.clients.filter((c) => c.isActive && c.id !== INTERNAL_CLIENT_ID).map((c) => c.id), (id, clientId, name) => makeProject({ id, clientId, name }, iso(startNow)))),
  // "entries=0": the demo's clients and projects without any tracked time.
  entries: (param('entries') === '0' ? [] : demo.entries).concat(bulkEntries(Number(param('bulk') ?? 0))) as Entry[],
  settings: defaultSettings(),
  runtime: {
    onboardingCompleted: param('onboarding') !== '1',
    onboardingPhase: 'setup',
    recentProjectIds: [] as string[],
    internalHintDismissed: false,
    lastBackupAt: null as string | null,
    lastBackupFailure: null as { at: string; message: string } | null,
    backupPasswordSet: false,
    aiTools: { claude: false, codex: false, antigravity: false } as Record<string, boolean>,
  },
  panel: {
    period: 'thisMonth',
    customStart: null as string | null,
    customEnd: null as string | null,
    visible: true,
    mode: param('mode') === 'window' ? 'window' : 'popover',
    forcedOnboarding: false,
    highlight: null as Record<string, unknown> | null,
    firstPlayProjectId: null as string | null,
    openId: 0,
  },
  nudge: null as NudgeRequest | null,
  lastError: null as string | null,
  revision: 1,
  dataRevision: 1,
  savedFilters: [] as SavedFilter[],
  ignored: new Set<string>(),
  dismissed: new Map<number, Set<string>>(),
  webhooks: [] as StoredWebhook[],
  mcpClients: ['claudeCode', 'claudeDesktop', 'codex', 'cursor', 'windsurf', 'vscode'].map((client, i) => ({
    client,
    displayName: client.replace(/^./, (c) => c.toUpperCase()),
    installed: i === 0,
    available: i < 3,
    configPath: `/home/demo/.config/${client}/mcp.json`,
  })),
  pairings: [
    {
      id: 'PAIR-DEMO-0001',
      state: 'active',
      deviceName: msg('Demo phone', 'Demo-Telefon'),
      createdAt: startNow - 12 * DAY,
      expiresAt: startNow - 12 * DAY + 120_000,
      claimedAt: startNow - 12 * DAY + 30_000,
      lastSeenAt: startNow - 3_600_000,
      claimCode: null,
    },
  ] as Pairing[],
  hotkeyStatus: param('hotkey') === 'rejected' ? 'rejected' : param('hotkey') === 'portal' ? 'activePortal' : 'active',
  miniWidth: 0,
  update: null as null | { version: string; notes: string },
};

if (param('empty') !== '1') {
  state.savedFilters.push({ id: 'F1-DEMO', name: msg('Unbilled', 'Nicht abgerechnet'), chip: 'open', query: '', clientId: null, period: 'allTime' });
  state.webhooks.push({
    id: 'W1-DEMO',
    name: msg('Invoicing bridge', 'Rechnungsbrücke'),
    url: 'https://hooks.example.invalid/rure',
    events: ['time_entry_started', 'time_entry_stopped'],
    isActive: true,
    retryAttempts: 3,
    timeoutMs: 10_000,
    secret: 'demo-secret-1234',
    createdAt: iso(startNow - 30 * DAY),
    updatedAt: iso(startNow - 30 * DAY),
    lastDelivery: { status: 'delivered', responseCode: 200, at: iso(startNow - 2 * 3_600_000) },
  });
}
for (const extra of extraData(params, startNow)) {
  // First, so that what picks the first project (the nudges, the suggestions) picks one of these.
  state.clients.unshift(...extra.clients);
  state.projects.unshift(...extra.projects);
  state.entries.push(...extra.entries);
  if (extra.filterName !== null) state.savedFilters.push({ id: 'F-EXTRA', name: extra.filterName, chip: 'all', query: '', clientId: null, period: 'allTime' });
  if (extra.webhook) {
    state.webhooks.push({
      id: 'W-EXTRA',
      ...extra.webhook,
      events: ['time_entry_started'],
      isActive: true,
      retryAttempts: 3,
      timeoutMs: 10_000,
      secret: null,
      createdAt: iso(startNow),
      updatedAt: iso(startNow),
      lastDelivery: null,
    });
  }
}
if (param('errors') === '1') {
  state.settings.backup.autoEnabled = true;
  state.runtime.lastBackupFailure = { at: iso(startNow - 6 * 3_600_000), message: msg('The backup folder is not writable.', 'Der Sicherungsordner ist nicht beschreibbar.') };
}

function defaultSettings(): AppSettings {
  const lang = param('lang');
  return {
    language: lang === 'de' || lang === 'en' ? lang : null,
    appearance: param('theme') ?? 'system',
    panelMode: 'auto',
    trayLabel: param('trayLabel') ?? 'taskAndTime',
    toggleShortcut: isWindows ? 'Ctrl+Alt+T' : 'Ctrl+Super+T',
    launchAtLogin: false,
    reminder: { enabled: false, afterHours: 4.0 },
    idle: { detectionEnabled: false, timeoutMinutes: 15 },
    activityCaptureEnabled: true,
    activityCaptureTitles: false,
    nudge: {
      enabled: false,
      thresholdMinutes: 10,
      workHoursEnabled: true,
      workStartHour: 8,
      workEndHour: 19,
      workdays: [2, 3, 4, 5, 6],
      snoozeMinutes: 90,
      endOfDayEnabled: true,
      endOfDayHour: 17,
      endOfDayMinUntracked: 30,
      learnAppProjects: true,
    },
    billing: { defaultCurrencyCode: null, defaultRoundingIncrementMinutes: 1, defaultRoundingMode: 'nearest' },
    backup: { autoEnabled: false, intervalDays: 7, rotationCount: 5, folder: null },
    agents: { idleMinutes: { claude: 15, codex: 15, antigravity: 15 }, statuslineEnabled: true, projectMapping: {} },
    miniTimer: { enabled: param('mini') === '1', hideWhenIdle: false, hideFromCapture: true },
    updates: { automaticCheck: true },
  };
}

// ---------------------------------------------------------------------------------------------
// Figures

const clientOf = (id: string | null | undefined) => state.clients.find((c) => c.id === id) ?? null;
const projectOf = (id: string | null | undefined) => state.projects.find((p) => p.id === id) ?? null;

function rateOf(entry: Entry): number {
  const p = projectOf(entry.projectId);
  if (p?.hourlyRate != null) return p.hourlyRate;
  return clientOf(entry.clientId ?? p?.clientId)?.hourlyRate ?? 0;
}
function roundingOf(entry: Entry) {
  const p = projectOf(entry.projectId);
  const c = clientOf(entry.clientId ?? p?.clientId);
  return {
    incrementMinutes: p?.roundingIncrementMinutes ?? c?.roundingIncrementMinutes ?? state.settings.billing.defaultRoundingIncrementMinutes,
    mode: p?.roundingMode ?? c?.roundingMode ?? state.settings.billing.defaultRoundingMode,
  };
}
const currency = () => state.settings.billing.defaultCurrencyCode || 'EUR';

function earningsOf(entry: Entry): number {
  if (entry.frozenEarnings != null) return entry.frozenEarnings;
  if (!entry.billable) return 0;
  return (entry.duration / 60) * rateOf(entry);
}

function liveTotal(entries: Entry[], code = currency()) {
  const finished = entries.filter((e) => !e.isRunning);
  return {
    baseMinutes: finished.reduce((s, e) => s + e.duration, 0),
    baseEarnings: Math.round(finished.reduce((s, e) => s + earningsOf(e), 0) * 100) / 100,
    currencyCode: code,
    running: entries
      .filter((e) => e.isRunning)
      .map((e) => ({ entryId: e.id, startedAt: e.startTime, billable: e.billable, hourlyRate: rateOf(e), rounding: roundingOf(e) })),
  };
}

function localMidnight(ms: number, offsetDays = 0): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + offsetDays).getTime();
}

function periodRange(period: string, now = Date.now()): { start: number | null; end: number | null } {
  const today = localMidnight(now);
  const d = new Date(today);
  const weekday = (d.getDay() + 6) % 7; // Monday first
  switch (period) {
    case 'thisWeek':
      return { start: today - weekday * DAY, end: localMidnight(today, 7 - weekday) };
    case 'lastWeek':
      return { start: localMidnight(today, -weekday - 7), end: localMidnight(today, -weekday) };
    case 'lastMonth':
      return { start: new Date(d.getFullYear(), d.getMonth() - 1, 1).getTime(), end: new Date(d.getFullYear(), d.getMonth(), 1).getTime() };
    case 'thisYear':
      return { start: new Date(d.getFullYear(), 0, 1).getTime(), end: new Date(d.getFullYear() + 1, 0, 1).getTime() };
    case 'custom': {
      const s = state.panel.customStart ? Date.parse(`${state.panel.customStart}T00:00`) : today;
      const e = state.panel.customEnd ? Date.parse(`${state.panel.customEnd}T00:00`) + DAY : today + DAY;
      return { start: s, end: e };
    }
    case 'allTime':
      return { start: null, end: null };
    default:
      return { start: new Date(d.getFullYear(), d.getMonth(), 1).getTime(), end: new Date(d.getFullYear(), d.getMonth() + 1, 1).getTime() };
  }
}

function entriesIn(period: string): Entry[] {
  const { start, end } = periodRange(period);
  return state.entries.filter((e) => {
    const t = Date.parse(e.startTime);
    return (start === null || t >= start) && (end === null || t < end);
  });
}

/** A stored entry as the native side answers it: every key, in the native order. */
function entryView(e: Entry): EntryView {
  const p = projectOf(e.projectId);
  const c = clientOf(e.clientId ?? p?.clientId);
  const { origin, ririMeetingUuid } = entryOrigin(e);
  const invoiced = Boolean(e.kgInvoiceRef);
  return {
    id: e.id,
    description: e.entryDescription,
    notes: e.notes,
    clientId: e.clientId ?? p?.clientId ?? null,
    clientName: c?.name ?? null,
    clientColor: c?.color ?? null,
    projectId: e.projectId,
    projectName: p?.name ?? null,
    startTime: e.startTime,
    endTime: e.endTime,
    durationMinutes: e.isRunning ? Math.max(0, Math.floor((Date.now() - Date.parse(e.startTime)) / 60000)) : e.duration,
    isRunning: e.isRunning,
    isManual: e.isManual,
    billable: e.billable,
    origin,
    ririMeetingUuid,
    invoiceRef: e.kgInvoiceRef,
    invoiceTitle: null,
    isInvoiced: invoiced,
    draftInvoiceRef: null,
    earnings: Math.round(earningsOf(e) * 100) / 100,
    currencyCode: c?.currencyCode || currency(),
    isIgnored: state.ignored.has(e.id),
  };
}

/** The entries without a project, ignored or not, newest first, as the snapshot and the ignored list carry them. */
function withoutProject(ignored: boolean): UnassignedEntry[] {
  return state.entries
    .filter((e) => !e.projectId && state.ignored.has(e.id) === ignored)
    .sort((a, b) => b.startTime.localeCompare(a.startTime))
    .map((e) => ({
      id: e.id,
      description: e.entryDescription,
      startTime: e.startTime,
      endTime: e.endTime,
      durationMinutes: e.duration,
      ...entryOrigin(e),
      clientId: e.clientId,
    }));
}

/** Where an entry came from: a meeting of riri, a timer, a manual entry, time added later, or an import. */
function entryOrigin(e: Entry): { origin: string; ririMeetingUuid: string | null } {
  if (e.id.startsWith('riri-') && e.id.length > 5) return { origin: 'riri', ririMeetingUuid: e.id.slice(5) };
  if (e.projectId || !e.isManual) return { origin: e.isManual ? 'manual' : 'timer', ririMeetingUuid: null };
  const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(e.id);
  return { origin: uuid ? 'backfill' : 'import', ririMeetingUuid: null };
}

function dayTimeline(dayOffset: number): DayTimeline {
  const now = Date.now();
  const offset = Math.min(0, Math.trunc(dayOffset));
  const start = localMidnight(now, offset);
  const end = localMidnight(now, offset + 1);
  const windowStart = start + 7 * 3_600_000;
  const windowEnd = Math.min(end, Math.max(start + 19 * 3_600_000, offset === 0 ? now : 0));
  const day = state.entries
    .filter((e) => {
      const t = Date.parse(e.startTime);
      return t >= start && t < end;
    })
    .sort((a, b) => a.startTime.localeCompare(b.startTime));
  const laneEnds: number[] = [];
  const blocks = day.map((e) => {
    const s = Date.parse(e.startTime);
    const f = e.endTime ? Date.parse(e.endTime) : now;
    let lane = laneEnds.findIndex((x) => x <= s);
    if (lane < 0) {
      lane = laneEnds.length;
      laneEnds.push(f);
    } else laneEnds[lane] = f;
    const p = projectOf(e.projectId);
    const c = clientOf(e.clientId ?? p?.clientId);
    return {
      entryId: e.id,
      start: iso(s),
      end: iso(f),
      lane,
      unassigned: !e.projectId,
      running: e.isRunning,
      color: c?.color ?? null,
      description: e.entryDescription,
      notes: e.notes,
      clientName: c?.name ?? null,
      projectName: p?.name ?? null,
      projectId: e.projectId,
    };
  });
  const gaps: { start: string; end: string }[] = [];
  let cursor = windowStart;
  const spans = blocks.map((b) => [Date.parse(b.start), Date.parse(b.end)]).sort((a, b) => a[0] - b[0]);
  for (const [s, f] of spans) {
    if (s - cursor > 5 * 60000) gaps.push({ start: iso(cursor), end: iso(Math.min(s, windowEnd)) });
    cursor = Math.max(cursor, f);
  }
  if (windowEnd - cursor > 5 * 60000) gaps.push({ start: iso(cursor), end: iso(windowEnd) });
  const hourTicks: string[] = [];
  for (let t = windowStart; t <= windowEnd; t += 3_600_000) hourTicks.push(iso(t));
  const segments = state.settings.activityCaptureEnabled && blocks.length
    ? [{ start: blocks[0].start, end: blocks[0].end, topApps: ['Code'], topTitles: [] as string[] }]
    : [];
  return {
    dayOffset: offset,
    dayStart: iso(start),
    dayEnd: iso(end),
    isToday: dayOffset >= 0,
    window: { start: iso(windowStart), end: iso(windowEnd) },
    hourTicks,
    blocks,
    laneCount: Math.max(1, laneEnds.length),
    gaps,
    segments,
    trackedSeconds: blocks.reduce((s, b) => s + Math.max(0, (Date.parse(b.end) - Date.parse(b.start)) / 1000), 0) | 0,
    unassignedCount: day.filter((e) => !e.projectId).length,
    captureEnabled: Boolean(state.settings.activityCaptureEnabled),
  };
}

function runningEntries(): Entry[] {
  return state.entries.filter((e) => e.isRunning).sort((a, b) => a.startTime.localeCompare(b.startTime));
}

function timerLabel(e: Entry): string {
  return e.entryDescription?.trim() || projectOf(e.projectId)?.name || text('menubar.project.unknown');
}

/** The status title of the running timers: the newest one's label and elapsed time. */
function statusTitle(running: Entry[]): string {
  const last = running[running.length - 1];
  return `${timerLabel(last)} · ${elapsedText(last.startTime)}`;
}

function elapsedText(startIso: string, now = Date.now()): string {
  const m = Math.max(0, Math.floor((now - Date.parse(startIso)) / 60000));
  return `${Math.floor(m / 60)}:${String(m % 60).padStart(2, '0')}`;
}

// ---------------------------------------------------------------------------------------------
// Snapshot

export function buildSnapshot(): AppSnapshot {
  const now = Date.now();
  const running = runningEntries();
  const todayStart = localMidnight(now);
  const todays = state.entries.filter((e) => {
    const t = Date.parse(e.startTime);
    return t >= todayStart && t < todayStart + DAY;
  });
  const periodEntries = entriesIn(state.panel.period);
  const { start: rs, end: re } = periodRange(state.panel.period);
  const activeClients = state.clients.filter((c) => c.isActive);
  const panelClients = activeClients
    .map((c) => {
      const ps = state.projects.filter((p) => p.clientId === c.id && p.isActive);
      const ce = periodEntries.filter((e) => (e.clientId ?? projectOf(e.projectId)?.clientId) === c.id && e.projectId);
      return {
        id: c.id,
        name: c.name,
        color: c.color,
        currencyCode: c.currencyCode || currency(),
        totals: liveTotal(ce, c.currencyCode || currency()),
        projects: ps.map((p) => ({
          id: p.id,
          clientId: c.id,
          name: p.name,
          totals: liveTotal(ce.filter((e) => e.projectId === p.id), c.currencyCode || currency()),
          runningEntryIds: running.filter((e) => e.projectId === p.id).map((e) => e.id),
        })),
        hasRunningTimer: running.some((e) => (e.clientId ?? projectOf(e.projectId)?.clientId) === c.id),
      };
    })
    .sort((a, b) => (b.totals.baseMinutes - a.totals.baseMinutes) || a.name.localeCompare(b.name));
  const firstProject = state.projects.find((p) => p.id !== INTERNAL_PROJECT_ID && p.isActive) ?? null;
  const suggestion = firstProject && running.length === 0
    ? {
        projectId: firstProject.id,
        projectName: firstProject.name,
        clientId: firstProject.clientId,
        clientName: clientOf(firstProject.clientId)?.name ?? '',
        clientColor: clientOf(firstProject.clientId)?.color ?? null,
        reason: { kind: 'recent' as const },
      }
    : null;
  const chips = state.projects
    .filter((p) => p.isActive && p.id !== INTERNAL_PROJECT_ID && p.id !== suggestion?.projectId)
    .slice(0, 3)
    .map((p) => ({ projectId: p.id, projectName: p.name, clientId: p.clientId, clientName: clientOf(p.clientId)?.name ?? '', clientColor: clientOf(p.clientId)?.color ?? null }));
  const todayMinutes = todays.reduce((s, e) => s + (e.isRunning ? Math.max(0, Math.floor((now - Date.parse(e.startTime)) / 60000)) : e.duration), 0);
  const iconState = running.length === 0 ? 'idle' : running.length === 1 ? 'running' : 'multi';
  const locale = param('locale') ?? (globalThis.navigator?.language || 'de-DE');
  const region = (() => {
    try {
      return new Intl.Locale(locale).region ?? '';
    } catch {
      return '';
    }
  })();
  const firstWeekday = region === 'US' || region === 'CA' || region === 'JP' ? 1 : 2;
  const hourCycle = region === 'US' || region === 'CA' ? 'h12' : 'h23';
  const updates = param('updates') ?? 'inApp';
  const suite = param('suite') ?? 'all';
  const unassigned = withoutProject(false);
  return {
    revision: state.revision,
    dataRevision: state.dataRevision,
    now: iso(now),
    appVersion: param('version') ?? '0.1.0-mock',
    appBuild: '1',
    settings: clone(state.settings),
    currencyCode: currency(),
    timers: running.map((e) => {
      const p = projectOf(e.projectId);
      const c = clientOf(e.clientId ?? p?.clientId);
      return {
        entryId: e.id,
        startedAt: e.startTime,
        description: e.entryDescription,
        projectId: e.projectId,
        projectName: p?.name ?? null,
        clientId: e.clientId ?? p?.clientId ?? null,
        clientName: c?.name ?? null,
        clientColor: c?.color ?? null,
        billable: e.billable,
        isAgentSession: false,
        lastHeartbeat: e.lastHeartbeat,
      };
    }),
    today: liveTotal(todays.filter((e) => e.projectId)),
    panel: {
      period: state.panel.period,
      range: { start: rs === null ? null : iso(rs), end: re === null ? null : iso(re) },
      totals: liveTotal(periodEntries),
      clients: panelClients,
      clientsError: null,
      defaultExpandedClientIds: panelClients.slice(0, 2).map((c) => c.id),
      visible: state.panel.visible,
      mode: state.panel.mode,
      showOnboarding: !state.runtime.onboardingCompleted || state.panel.forcedOnboarding,
      highlight: state.panel.highlight,
      firstPlayProjectId: state.panel.firstPlayProjectId,
    },
    timeline: dayTimeline(0),
    suggestion,
    chips,
    untracked: running.length === 0 ? { workingSince: iso(now - 23 * 60000), backdatedStart: iso(now - 23 * 60000), minutes: 23 } : null,
    unassigned,
    onboarding: { completed: state.runtime.onboardingCompleted, phase: state.runtime.onboardingPhase },
    nudge: clone(state.nudge),
    recovery: null,
    idleRecovery: null,
    lastError: state.lastError,
    status: {
      iconState,
      title: running.length ? statusTitle(running) : 'Rure',
      tooltip: text('tray.today', `${Math.floor(todayMinutes / 60)}:${String(todayMinutes % 60).padStart(2, '0')}`),
      label: running.length ? elapsedText(running[running.length - 1].startTime) : '',
      windowTitle: 'Rure',
      dotColors: running.map((e) => clientOf(e.clientId)?.color ?? '#A09B90').slice(0, 4),
    },
    shell: {
      os,
      session: os === 'linux' ? (param('session') === 'wayland' ? 'wayland' : 'x11') : os,
      panelMode: state.panel.mode,
      trayAvailable: true,
      showTrayHint: false,
      hotkey: {
        accelerator: state.settings.toggleShortcut,
        defaultAccelerator: 'Ctrl+Super+T',
        status: state.hotkeyStatus,
        message: state.hotkeyStatus === 'rejected' ? msg('The desktop refused this shortcut.', 'Der Desktop hat dieses Kürzel abgelehnt.') : null,
        trigger: state.hotkeyStatus === 'activePortal' ? state.settings.toggleShortcut : null,
        configurable: state.hotkeyStatus === 'activePortal',
      },
      appLearningAvailable: true,
      nudgeSurface: 'window',
      autostartActive: Boolean(state.settings.launchAtLogin),
      toggleCommand: 'rure --toggle',
      dataDir: '/home/demo/.local/share/rure',
      logDir: '/home/demo/.local/share/rure/logs',
      locale,
      firstWeekday,
      hourCycle,
      composited: param('composited') === '0' ? false : true,
      miniTimer: {
        availability: param('miniAvail') ?? (os === 'macos' ? 'noDisplay' : 'available'),
        backend: 'floating',
        canHideFromCapture: true,
        visible: Boolean(state.settings.miniTimer.enabled),
      },
      updateChannel: updates === 'blocked' ? 'none' : updates,
      canCheckForUpdates: updates === 'inApp',
      updateAvailable: updates === 'inApp' ? (state.update?.version ?? null) : null,
      updateNotes: updates === 'inApp' ? (state.update?.notes ?? null) : null,
      storeBuild: param('store') === '1',
    },
    backup: {
      lastBackupAt: state.runtime.lastBackupAt,
      encrypted: state.runtime.backupPasswordSet,
      folderReachable: param('errors') !== '1',
      busy: false,
      lastFailure: clone(state.runtime.lastBackupFailure),
    },
    recentProjectIds: [...state.runtime.recentProjectIds],
    internalHintDismissed: state.runtime.internalHintDismissed,
    suite: {
      ririInstalled: suite === 'all' || suite === 'riri' || !['zuruz'].includes(suite),
      zuruzInstalled: suite === 'all' || suite === 'zuruz' || !['riri'].includes(suite),
      zuruzSyncFailedAt: param('errors') === '1' ? iso(now - 2 * 3_600_000) : null,
      agentHooksBroken: param('errors') === '1' ? ['claude'] : [],
    },
  };
}

export function miniView(): MiniTimerState {
  const running = runningEntries();
  const rowsWanted = Math.max(running.length, Math.min(6, Number(param('timers') ?? running.length) || 0));
  const rows = running.slice(0, 6).map((e) => ({
    entryId: e.id,
    task: param('task') ?? timerLabel(e),
    time: elapsedText(e.startTime),
    color: (clientOf(e.clientId)?.color ?? '#A09B90').toUpperCase(),
    stopLabel: text('miniTimer.stop', param('task') ?? timerLabel(e)),
  }));
  while (rows.length < Math.min(6, rowsWanted)) {
    const task = msg('Made-up timer', 'Erfundener Timer');
    rows.push({ entryId: `MOCK-ROW-${rows.length}`, task, time: '0:05', color: '#E9B949', stopLabel: text('miniTimer.stop', task) });
  }
  const last = running[running.length - 1];
  const next = state.projects.find((p) => p.id === 'P11-DEMO-0000-0000-000000000000') ?? state.projects[0];
  const iconState = running.length === 0 ? 'idle' : running.length === 1 ? 'running' : 'multi';
  return {
    iconState,
    task: running.length === 1 ? (param('task') ?? timerLabel(last)) : null,
    time: last ? elapsedText(last.startTime) : null,
    dotColors: running.slice(0, 4).map((e) => (clientOf(e.clientId)?.color ?? '#A09B90').toUpperCase()),
    overflow: Math.max(0, running.length - 4),
    a11yLabel: running.length ? text('miniTimer.a11y.running', statusTitle(running)) : text('miniTimer.a11y.idle'),
    a11yHint: text('miniTimer.a11y.hint'),
    entryId: running.length === 1 ? last.id : null,
    color: last ? (clientOf(last.clientId)?.color ?? null)?.toUpperCase() ?? null : (clientOf(next?.clientId)?.color ?? null)?.toUpperCase() ?? null,
    nextProjectId: running.length ? null : (next?.id ?? null),
    nextProjectName: running.length ? null : (next?.name ?? null),
    nextPrefix: running.length ? null : text('miniTimer.next'),
    actionLabel:
      running.length === 1
        ? text('miniTimer.stop', param('task') ?? timerLabel(last))
        : running.length === 0 && next
          ? text('miniTimer.start', next.name)
          : null,
    rows,
    projects: state.projects
      .filter((p) => p.id.startsWith('P1') || p.id.startsWith('P2'))
      .slice(0, 2)
      .map((p) => ({ projectId: p.id, name: p.name, color: (clientOf(p.clientId)?.color ?? '#A09B90').toUpperCase() })),
    labels: {
      running: text('miniTimer.list.running'),
      start: text('miniTimer.list.start'),
      parallelHint: text('miniTimer.list.parallelHint'),
      open: text('miniTimer.list.open'),
      toggle: text('miniTimer.list.toggle'),
    },
    opensDown: param('down') === '1',
  };
}

// ---------------------------------------------------------------------------------------------
// Events

const listeners = new Map<string, Listener[]>();

export function mockListen(name: string, handler: Listener): Promise<() => void> {
  const list = listeners.get(name) ?? [];
  list.push(handler);
  listeners.set(name, list);
  return Promise.resolve(() => {
    const now = listeners.get(name) ?? [];
    const at = now.indexOf(handler);
    if (at >= 0) now.splice(at, 1);
  });
}

function emit(name: string, payload?: unknown): void {
  for (const h of [...(listeners.get(name) ?? [])]) {
    try {
      h(clone(payload));
    } catch (error) {
      console.error('[mock] listener failed', name, error);
    }
  }
}

export function publish(dataChanged = true): void {
  state.revision += 1;
  if (dataChanged) state.dataRevision += 1;
  emit('rure://snapshot', buildSnapshot());
  emit('mini://state', miniView());
}

// Clock: publish without data change just after every full minute. While snapshots are made to
// fail, the native publisher could not build one either, so the clock stays silent. "clock=off"
// stops it for a page that pushes states of its own, which an ordinary publish would replace.
if (typeof window !== 'undefined' && param('clock') !== 'off') {
  const tick = () => {
    if (!snapshotFailure) publish(false);
  };
  const first = 60_000 - (Date.now() % 60_000) + 50;
  setTimeout(() => {
    tick();
    setInterval(tick, 60_000);
  }, first);
}

function showPanel(reason: string): void {
  state.panel.visible = true;
  state.panel.openId += 1;
  emit('panel://shown', { openId: state.panel.openId, reason, mode: state.panel.mode, foreground: { platformKey: 'code', displayName: 'Code', at: iso(Date.now()) } });
  publish(false);
}

function hidePanel(reason: string, comeBack = true): void {
  state.panel.visible = false;
  state.panel.period = 'thisMonth';
  state.panel.customStart = null;
  state.panel.customEnd = null;
  state.panel.forcedOnboarding = false;
  emit('panel://hidden', { openId: state.panel.openId, reason });
  publish(false);
  // A browser preview never stays empty: the panel comes back by itself, unless a test shows it.
  if (comeBack) setTimeout(() => showPanel('tray'), 1200);
}

function makeNudge(kind: NudgeKind = 'forgotToStart'): NudgeRequest {
  const now = Date.now();
  const p = state.projects.find((x) => x.id !== INTERNAL_PROJECT_ID && x.isActive);
  const suggestion = kind === 'endOfDayReview' || !p ? null : { clientId: p.clientId, projectId: p.id, projectName: p.name };
  return {
    id: mockId(),
    kind,
    untrackedStart: iso(now - (kind === 'aiSession' ? 95 : 23) * 60000),
    shownAt: iso(now),
    suggestion,
    dominantAppName: kind === 'forgotToStart' ? 'Code' : null,
    review: kind === 'endOfDayReview' ? { untrackedMinutes: 74, blockCount: 3 } : null,
    aiSession:
      kind === 'aiSession' && p
        ? {
            entryId: state.entries.find((e) => !e.isRunning)?.id ?? null,
            clientId: p.clientId,
            projectId: p.id,
            projectName: p.name,
            start: iso(now - 95 * 60000),
            end: iso(now - 5 * 60000),
            wallclockMinutes: 90,
            activeMinutes: 30,
            choiceAvailable: true,
          }
        : null,
    dismissAfterSeconds: 15,
    surface: 'window',
  };
}
if (param('nudge')) state.nudge = makeNudge(param('nudge') as NudgeKind);

// ---------------------------------------------------------------------------------------------
// Commands

const log = (...args: unknown[]) => console.info('[mock]', ...args);

function requireEntry(id: string): Entry {
  const e = state.entries.find((x) => x.id === id);
  if (!e) throw msg('Entry not found.', 'Eintrag nicht gefunden.');
  return e;
}

function touchRecent(projectId: string | null): void {
  if (!projectId) return;
  state.runtime.recentProjectIds = [projectId, ...state.runtime.recentProjectIds.filter((x) => x !== projectId)].slice(0, 5);
}

function startTimer(request: Args): Entry {
  const now = Date.now();
  if (request?.mode === 'replace') {
    for (const e of runningEntries()) stopEntry(e, now);
  }
  const p = projectOf(request?.projectId);
  if (request?.projectId && !p) throw msg('Project not found.', 'Projekt nicht gefunden.');
  const start = request?.backdate && state.nudge?.untrackedStart ? Date.parse(state.nudge.untrackedStart) : now;
  const e = makeEntry(
    {
      id: mockId(),
      clientId: request?.clientId ?? p?.clientId ?? null,
      projectId: p?.id ?? null,
      entryDescription: request?.description?.trim() || (p ? text('menubar.workingOn', p.name) : null),
      startTime: iso(typeof request?.startTime === 'string' ? Date.parse(request.startTime) : start),
      endTime: null,
      isRunning: true,
      billable: request?.billable ?? p?.billableDefault ?? true,
      lastHeartbeat: iso(now),
    },
    iso(now),
  );
  state.entries.push(e);
  touchRecent(e.projectId);
  if (state.nudge) {
    emit('nudge://hide', { nudgeId: state.nudge.id });
    state.nudge = null;
  }
  publish();
  hidePanel('timerStarted');
  return e;
}

function stopEntry(e: Entry, at: number): void {
  e.isRunning = false;
  e.endTime = iso(at);
  e.duration = Math.max(0, Math.round((at - Date.parse(e.startTime)) / 60000));
  e.updatedAt = iso(Date.now());
}

function validateSpan(startIso: string, endIso: string): { start: number; end: number } {
  const start = Date.parse(startIso);
  let end = Date.parse(endIso);
  if (!Number.isFinite(start) || !Number.isFinite(end)) throw msg('Invalid time.', 'Ungültige Zeit.');
  if (end === start) throw msg('Start and end are the same.', 'Start und Ende sind gleich.');
  while (end < start) end += DAY;
  if (end - start > DAY) throw msg('An entry cannot be longer than 24 hours.', 'Ein Eintrag darf nicht länger als 24 Stunden sein.');
  return { start, end };
}

function applyEntryInput(e: Entry, input: Args): void {
  if ('projectId' in input) {
    const p = projectOf(input.projectId);
    e.projectId = p?.id ?? null;
    e.clientId = input.clientId ?? p?.clientId ?? e.clientId;
  }
  if ('description' in input) e.entryDescription = input.description ?? null;
  if ('notes' in input) e.notes = input.notes ?? null;
  if ('billable' in input) e.billable = Boolean(input.billable);
  if (input.startTime && (input.endTime || e.endTime)) {
    const span = validateSpan(input.startTime, input.endTime ?? e.endTime!);
    e.startTime = iso(span.start);
    e.endTime = iso(span.end);
    e.duration = Math.round((span.end - span.start) / 60000);
  } else if (input.startTime) {
    e.startTime = iso(Date.parse(input.startTime));
  }
  e.updatedAt = iso(Date.now());
}

function companionStatus(): CompanionStatus {
  return { enabled: true, listening: true, port: 47_820, error: null, pairings: clone(state.pairings), receivedThisSession: 0 };
}

/** Takes the input's values for keys the record has, so a record keeps the native keys and order. */
function mergeKnownKeys<T extends { id: string; updatedAt: string | null }>(record: T, input: Args | undefined): void {
  const target = record as Record<string, unknown>;
  for (const [key, value] of Object.entries(clone(input ?? {}))) if (key in target && key !== 'id') target[key] = value;
  record.updatedAt = iso(Date.now());
}

function catalogDelete(kind: 'client' | 'project', id: string): 'deleted' | 'archived' {
  if (id === INTERNAL_CLIENT_ID || id === INTERNAL_PROJECT_ID) throw text('internal.error.protected');
  if (kind === 'client') {
    const c = clientOf(id);
    if (!c) throw msg('Client not found.', 'Kunde nicht gefunden.');
    const used = state.projects.some((p) => p.clientId === id && p.isActive) || state.entries.some((e) => e.clientId === id);
    if (used) {
      c.isActive = false;
      for (const p of state.projects) if (p.clientId === id) p.isActive = false;
    } else state.clients = state.clients.filter((x) => x.id !== id);
    c.updatedAt = iso(Date.now());
    publish();
    return used ? 'archived' : 'deleted';
  }
  const p = projectOf(id);
  if (!p) throw msg('Project not found.', 'Projekt nicht gefunden.');
  const used = state.entries.some((e) => e.projectId === id);
  if (used) {
    p.isActive = false;
    p.updatedAt = iso(Date.now());
  } else state.projects = state.projects.filter((x) => x.id !== id);
  publish();
  return used ? 'archived' : 'deleted';
}

function books(): MockBooks {
  return { entries: state.entries, clients: state.clients, projects: state.projects, now: Date.now(), defaultCurrency: currency(), earningsOf, text, presetRange: (period) => periodRange(period) };
}

/** The mock's meeting hint for a riri entry: the first client project of the demo, "from riri's client". */
function meetingHint(entryId: string): { projectId: string; source: ProposalSource } | null {
  const e = state.entries.find((x) => x.id === entryId);
  if (!e || !e.id.startsWith('riri-') || e.projectId || state.ignored.has(e.id)) return null;
  const p = state.projects.find((x) => x.clientId !== INTERNAL_CLIENT_ID);
  return p ? { projectId: p.id, source: 'ririClient' } : null;
}

function reviewBooks(offset: number): ReviewBooks {
  const learned = state.projects.find((x) => x.clientId !== INTERNAL_CLIENT_ID && x.isActive);
  return { ...books(), timeline: dayTimeline(offset), dismissed: state.dismissed.get(offset) ?? new Set(), ignored: state.ignored, learnedProjectId: learned?.id ?? null, meetingSource: meetingHint };
}
const dayReview = (offset: number) => buildDayReview(reviewBooks(offset), Boolean(state.settings.activityCaptureEnabled));

/** "exportCancel=1" answers every export as a cancelled save dialog, "exportFail=1" as a failed write. */
async function exportFile(path: string): Promise<{ path: string | null }> {
  await sleep(150);
  if (param('exportFail') === '1') throw text('menubar.export.error');
  return { path: param('exportCancel') === '1' ? null : path };
}

function updateFails(step: string): void {
  if (param('updateFail') === step) throw msg(`The update ${step} failed.`, `Update-Schritt „${step}“ fehlgeschlagen.`);
}

const DEMO_BACKUP_PASSWORD = 'rure-demo';

const handlers: Handlers = {
  get_snapshot: () => buildSnapshot(),
  open_main_window: (a) => {
    log('open_main_window', a);
    emit('main://navigate', { page: a.page ?? 'heute', pane: null, section: a.section ?? null });
    hidePanel('openMain');
  },
  open_settings_window: (a) => {
    log('open_settings_window', a);
    emit('main://navigate', { page: 'einstellungen', pane: a.tab ?? null, section: a.section ?? null });
    hidePanel('openSettings');
  },
  open_reports_window: () => {
    emit('main://navigate', { page: 'berichte', pane: null, section: null });
    hidePanel('openReports');
  },
  main_set_dirty: (a) => log('main_set_dirty', a.dirty),
  close_main_window: (a) => log('close_main_window', a.force),
  quit_app: () => log('quit_app'),
  open_external: (a) => {
    log('open_external', a.target);
    if (typeof a.target === 'string' && /^https?:\/\//i.test(a.target)) window.open(a.target, '_blank', 'noopener,noreferrer');
  },
  reveal_path: (a) => log('reveal_path', a.path),
  open_data_folder: () => log('open_data_folder'),
  open_log_folder: () => log('open_log_folder'),
  clear_error: () => {
    state.lastError = null;
    publish(false);
  },
  update_settings: (a) => {
    const patch = a.patch ?? {};
    const settings = state.settings as unknown as Record<string, unknown>;
    const keys = ['language', 'appearance', 'panelMode', 'trayLabel', 'launchAtLogin', 'reminder', 'idle', 'activityCaptureEnabled', 'activityCaptureTitles', 'nudge', 'billing', 'agents', 'updates'];
    for (const k of keys) {
      if (!(k in patch)) continue;
      const cur = settings[k];
      settings[k] = cur && typeof cur === 'object' && !Array.isArray(cur) && patch[k] && typeof patch[k] === 'object' ? { ...cur, ...clone(patch[k]) } : clone(patch[k]);
    }
    if (patch.backupSchedule && typeof patch.backupSchedule === 'object') state.settings.backup = { ...state.settings.backup, ...clone(patch.backupSchedule) };
    publish(false);
  },
  set_toggle_shortcut: async (a) => {
    await sleep(150);
    state.settings.toggleShortcut = String(a.accelerator ?? '').trim();
    publish(false);
    return buildSnapshot().shell.hotkey;
  },
  configure_toggle_shortcut: () => log('configure_toggle_shortcut'),
  check_for_updates: async () => {
    await sleep(400);
    updateFails('check');
    const version = param('update');
    if (version) state.update = { version, notes: param('updateNotes') ?? msg('Faster reports and fixes.', 'Schnellere Berichte und Korrekturen.') };
    publish(false);
    return { available: Boolean(version), version: version ?? null, notes: state.update?.notes ?? null, message: version ? null : msg('Rure is up to date.', 'Rure ist aktuell.') };
  },
  download_update: async () => {
    updateFails('download');
    const total = 24 * 1024 * 1024;
    for (let i = 1; i <= 13; i += 1) {
      await sleep(150);
      emit('rerud://update-progress', { downloaded: Math.round((total * i) / 13), total });
    }
  },
  install_update: async () => {
    await sleep(600);
    updateFails('install');
  },
  whats_new_media: () => null,
  whats_new_from_swift: () => false,
  send_feedback: async (a) => {
    await sleep(500);
    log('send_feedback', a);
  },
  panel_ready: () => undefined,
  panel_report_height: () => undefined,
  panel_set_modal: () => undefined,
  panel_set_hold: () => undefined,
  panel_esc_root: () => hidePanel('escape'),
  panel_hide: (a) => hidePanel(a.reason ?? 'other'),
  panel_touch: () => undefined,
  panel_set_period: (a) => {
    state.panel.period = a.period;
    state.panel.customStart = a.customStart ?? null;
    state.panel.customEnd = a.customEnd ?? null;
    publish(false);
  },
  start_timer: (a) => {
    const request = a.request ?? {};
    // The native decoder refuses a source it does not know, with this text.
    if (request.source !== undefined && !START_SOURCES.includes(request.source)) {
      throw `invalid args \`request\` for command \`start_timer\`: unknown variant \`${request.source}\`, expected one of ${START_SOURCES.map((v) => `\`${v}\``).join(', ')}`;
    }
    startTimer(request);
  },
  stop_timer: (a) => {
    const e = requireEntry(a.entryId);
    if (e.isRunning) stopEntry(e, Date.now());
    publish();
  },
  stop_timer_at: (a) => {
    const e = requireEntry(a.entryId);
    const now = Date.now();
    let at = Date.parse(a.endTime);
    if (!Number.isFinite(at) || at <= Date.parse(e.startTime)) throw text('timer.error.stopAtBeforeStart');
    if (at > now + 90_000) throw text('timer.error.stopAtFuture');
    if (at > now) at = now;
    stopEntry(e, at);
    publish();
  },
  stop_all_timers: () => {
    for (const e of runningEntries()) stopEntry(e, Date.now());
    publish();
  },
  update_running_entry: (a) => {
    const e = requireEntry(a.entryId);
    applyEntryInput(e, a.input ?? {});
    publish();
  },
  resolve_recovery: () => publish(),
  resolve_idle_recovery: () => publish(),
  get_entry: (a) => {
    const e = state.entries.find((x) => x.id === a.entryId);
    return e ? entryView(e) : null;
  },
  get_project_entries: async (a) => {
    await sleep(80);
    return entriesIn(a.period).filter((e) => e.projectId === a.projectId).map(entryView);
  },
  get_day_timeline: (a) => dayTimeline(Number(a.dayOffset) || 0),
  prepare_backfill: (a) => {
    const span = validateSpan(a.start, a.end);
    const p = state.projects.find((x) => x.id !== INTERNAL_PROJECT_ID && x.isActive) ?? null;
    const c = clientOf(p?.clientId);
    return {
      start: iso(span.start),
      end: iso(span.end),
      description: text('timeline.backfill.suggestion'),
      suggestedClientId: c?.isActive ? c.id : null,
      suggestedProjectId: p?.id ?? null,
    };
  },
  add_manual_entry: (a) => {
    const input = a.input ?? {};
    const span = validateSpan(input.startTime, input.endTime);
    const p = projectOf(input.projectId);
    state.entries.push(
      makeEntry(
        {
          id: mockId(),
          clientId: input.clientId ?? p?.clientId ?? null,
          projectId: p?.id ?? null,
          entryDescription: input.description ?? null,
          notes: input.notes ?? null,
          startTime: iso(span.start),
          endTime: iso(span.end),
          isManual: true,
          billable: input.billable ?? p?.billableDefault ?? true,
        },
        iso(Date.now()),
      ),
    );
    touchRecent(p?.id ?? null);
    publish();
  },
  update_entry: (a) => {
    const e = requireEntry(a.entryId);
    if (e.kgInvoiceRef && !a.input?.unlockInvoiced) throw text('entry.invoiced.locked');
    applyEntryInput(e, a.input ?? {});
    publish();
  },
  delete_entry: (a) => {
    const e = requireEntry(a.entryId);
    if (e.kgInvoiceRef && !a.unlockInvoiced) throw text('entry.invoiced.locked');
    state.entries = state.entries.filter((x) => x.id !== e.id);
    publish();
  },
  set_entry_ignored: (a) => {
    requireEntry(a.entryId);
    if (a.ignored) state.ignored.add(a.entryId);
    else state.ignored.delete(a.entryId);
    publish();
  },
  list_ignored_entries: () => withoutProject(true),
  get_meeting_proposals: () =>
    state.entries.flatMap((e) => {
      const hint = meetingHint(e.id);
      return hint ? [{ entryId: e.id, ...hint }] : [];
    }),
  get_day_review: (a) => dayReview(Math.min(0, Math.trunc(Number(a.dayOffset) || 0))),
  accept_day_proposals: (a) => {
    const offset = Math.min(0, Math.trunc(Number(a.dayOffset) || 0));
    const open = dayProposals(reviewBooks(offset));
    let accepted = 0;
    let skipped = 0;
    let failed = 0;
    let error: string | null = null;
    for (const choice of Array.isArray(a.choices) ? a.choices : []) {
      const p = open.find((x) => x.key === choice?.key);
      const projectId = p?.kind === 'aiSession' ? p.projectId : (choice?.projectId ?? p?.projectId ?? null);
      if (!p || !projectId || p.invoiced) {
        skipped += 1;
        continue;
      }
      const project = projectOf(projectId);
      if (!project || !project.isActive) {
        failed += 1;
        error ??= msg('Project not found.', 'Projekt nicht gefunden.');
        continue;
      }
      if (p.entryId) {
        const e = requireEntry(p.entryId);
        e.projectId = project.id;
        e.clientId = project.clientId;
      } else {
        const now = iso(Date.now());
        state.entries.push(makeEntry({ id: mockId(), startTime: p.start, endTime: p.end, projectId: project.id, clientId: project.clientId, entryDescription: p.description, isManual: true, billable: project.billableDefault }, now));
      }
      accepted += 1;
    }
    if (accepted) publish();
    return { accepted, skipped, failed, error, review: dayReview(offset) };
  },
  set_day_proposal_dismissed: (a) => {
    const offset = Math.min(0, Math.trunc(Number(a.dayOffset) || 0));
    const set = state.dismissed.get(offset) ?? new Set<string>();
    if (a.dismissed) set.add(a.key);
    else set.delete(a.key);
    state.dismissed.set(offset, set);
    return dayReview(offset);
  },
  ...paletteHandlers({ param, german, text, handlers: () => handlers as unknown as Record<string, (a: Args) => unknown> }),
  list_saved_filters: () => clone(state.savedFilters),
  save_filter: (a) => {
    const input = a.input ?? {};
    const chip = String(input.chip ?? '');
    if (!['all', 'open', 'riri', 'internal', 'unassigned'].includes(chip)) throw `unknown filter chip ${chip}`;
    const name = String(input.name ?? '').trim();
    // A filter saved under a name already taken replaces that one.
    const same = state.savedFilters.find((x) => x.name === name);
    const f = { id: same?.id ?? mockId(), name, chip, query: String(input.query ?? ''), clientId: input.clientId || null, period: String(input.period ?? 'thisMonth') };
    state.savedFilters = [...state.savedFilters.filter((x) => x.id !== f.id), f].sort((x, y) => x.name.localeCompare(y.name));
    return clone(f);
  },
  delete_saved_filter: (a) => {
    state.savedFilters = state.savedFilters.filter((x) => x.id !== a.filterId);
  },
  assign_entry: (a) => {
    const e = requireEntry(a.entryId);
    const p = projectOf(a.projectId);
    if (!p) throw msg('Project not found.', 'Projekt nicht gefunden.');
    e.projectId = p.id;
    e.clientId = p.clientId;
    publish();
  },
  search_entries: (a) => {
    const q = String(a.query ?? '').toLowerCase();
    const hits = state.entries.filter((e) => (e.entryDescription ?? '').toLowerCase().includes(q));
    return { entries: hits.slice(0, 100).map(entryView), truncated: hits.length > 100 };
  },
  get_bucket_entries: (a) => {
    const day = String(a.start ?? '').slice(0, 10);
    return state.entries.filter((e) => e.startTime.slice(0, 10) === day).map(entryView);
  },
  list_entries: async (a) => {
    await sleep(80);
    return entriesIn(a.period).sort((x, y) => y.startTime.localeCompare(x.startTime)).map(entryView);
  },
  get_catalog: () => ({ clients: clone(state.clients), projects: clone(state.projects) }),
  ensure_internal_project: () => {
    const p = projectOf(INTERNAL_PROJECT_ID);
    if (!p) throw msg('Project not found.', 'Projekt nicht gefunden.');
    return clone(p);
  },
  dismiss_internal_hint: () => {
    state.runtime.internalHintDismissed = true;
    publish(false);
  },
  create_client: (a) => {
    const input = a.input ?? {};
    if (!String(input.name ?? '').trim()) throw msg('A client needs a name.', 'Ein Kunde braucht einen Namen.');
    const c = makeClient({ ...clone(input), id: mockId(), name: String(input.name).trim() }, iso(Date.now()));
    state.clients.push(c);
    publish();
    return c.id;
  },
  update_client: (a) => {
    if (a.clientId === INTERNAL_CLIENT_ID) throw text('internal.error.protected');
    const c = clientOf(a.clientId);
    if (!c) throw msg('Client not found.', 'Kunde nicht gefunden.');
    mergeKnownKeys(c, a.input);
    publish();
  },
  delete_client: (a) => catalogDelete('client', a.clientId),
  restore_client: (a) => {
    const c = clientOf(a.clientId);
    if (c) c.isActive = true;
    publish();
  },
  permanently_delete_client: (a) => {
    if (a.clientId === INTERNAL_CLIENT_ID) throw text('internal.error.protected');
    state.clients = state.clients.filter((c) => c.id !== a.clientId);
    const gone = new Set(state.projects.filter((p) => p.clientId === a.clientId).map((p) => p.id));
    state.projects = state.projects.filter((p) => !gone.has(p.id));
    state.entries = state.entries.filter((e) => e.clientId !== a.clientId && !gone.has(e.projectId ?? ''));
    publish();
  },
  create_project: (a) => {
    const input = a.input ?? {};
    if (!clientOf(input.clientId)) throw msg('Choose a client first.', 'Zuerst einen Kunden wählen.');
    if (!String(input.name ?? '').trim()) throw msg('A project needs a name.', 'Ein Projekt braucht einen Namen.');
    const p = makeProject({ ...clone(input), id: mockId(), clientId: input.clientId, name: String(input.name).trim() }, iso(Date.now()));
    state.projects.push(p);
    publish();
    return p.id;
  },
  update_project: (a) => {
    if (a.projectId === INTERNAL_PROJECT_ID) throw text('internal.error.protected');
    const p = projectOf(a.projectId);
    if (!p) throw msg('Project not found.', 'Projekt nicht gefunden.');
    mergeKnownKeys(p, a.input);
    publish();
  },
  delete_project: (a) => catalogDelete('project', a.projectId),
  restore_project: (a) => {
    const p = projectOf(a.projectId);
    if (p) p.isActive = true;
    publish();
  },
  permanently_delete_project: (a) => {
    if (a.projectId === INTERNAL_PROJECT_ID) throw text('internal.error.protected');
    state.projects = state.projects.filter((p) => p.id !== a.projectId);
    state.entries = state.entries.filter((e) => e.projectId !== a.projectId);
    publish();
  },
  project_delete_plan: (a) => {
    const list = state.entries.filter((e) => e.projectId === a.projectId);
    const del = list.filter((e) => !e.kgInvoiceRef && !e.isRunning);
    return { deleteCount: del.length, deleteMinutes: del.reduce((s, e) => s + e.duration, 0), keepCount: list.length - del.length, running: list.some((e) => e.isRunning) };
  },
  delete_project_and_entries: (a) => {
    if (a.projectId === INTERNAL_PROJECT_ID) throw text('internal.error.protected');
    state.entries = state.entries.filter((e) => e.projectId !== a.projectId || e.kgInvoiceRef || e.isRunning);
    return catalogDelete('project', a.projectId);
  },
  get_report: async (a) => {
    await sleep(80);
    if (param('reportFail') === '1') throw msg('The database could not be read.', 'Die Datenbank konnte nicht gelesen werden.');
    return buildReport(books(), a.query);
  },
  export_csv: () => exportFile('/home/demo/Documents/rure-export.csv'),
  export_report_csv: (a) => {
    readReportQuery(a.query);
    return exportFile('/home/demo/Documents/rure-report.csv');
  },
  export_timesheet_pdf: (a) => {
    readReportQuery(a.query);
    const c = clientOf(a.clientId);
    if (!c) return { path: null };
    return exportFile(`/home/demo/Documents/${c.name.replace(/[^\p{L}\p{N}]+/gu, '-')}-timesheet.pdf`);
  },
  list_webhooks: () =>
    state.webhooks.map((w) => ({
      id: w.id,
      name: w.name,
      url: w.url,
      events: clone(w.events),
      isActive: w.isActive,
      retryAttempts: w.retryAttempts,
      timeoutMs: w.timeoutMs,
      hasSecret: Boolean(w.secret),
      createdAt: w.createdAt,
      updatedAt: w.updatedAt,
      lastDelivery: clone(w.lastDelivery),
    })),
  save_webhook: (a) => {
    const input = a.input ?? {};
    if (!/^https:\/\//i.test(String(input.url ?? ''))) throw msg('Webhooks need an HTTPS address.', 'Webhooks brauchen eine HTTPS-Adresse.');
    const existing = state.webhooks.find((w) => w.id === input.id);
    const now = iso(Date.now());
    if (existing) {
      mergeKnownKeys(existing, input);
      return existing.id;
    }
    const id = mockId();
    state.webhooks.push({
      id,
      name: input.name ?? null,
      url: input.url,
      events: clone(input.events ?? []),
      isActive: input.isActive ?? true,
      retryAttempts: input.retryAttempts ?? 3,
      timeoutMs: input.timeoutMs ?? 10_000,
      secret: input.secret ?? null,
      createdAt: now,
      updatedAt: now,
      lastDelivery: null,
    });
    return id;
  },
  delete_webhook: (a) => {
    state.webhooks = state.webhooks.filter((w) => w.id !== a.id);
  },
  test_webhook: async () => {
    await sleep(700);
    return { kind: 'success', statusCode: 200, message: null };
  },
  list_webhook_deliveries: (a) => {
    const now = Date.now();
    const webhookId = a.webhookId || state.webhooks[0]?.id;
    if (!state.webhooks.some((w) => w.id === webhookId)) return [];
    const delivery = (n: number, event: string, ago: number, status: string, responseCode: number, attempts: number) => ({
      id: `${webhookId}-D${n}`,
      webhookId,
      event,
      status,
      attempts,
      responseCode,
      responseBody: null,
      createdAt: iso(now - ago),
      lastAttemptAt: iso(now - ago),
      nextRetryAt: status === 'retrying' ? iso(now + 300_000) : null,
    });
    return [
      delivery(3, 'time_entry_started', 600_000, 'retrying', 502, 2),
      delivery(2, 'time_entry_stopped', 2 * 3_600_000, 'delivered', 200, 1),
      delivery(1, 'time_entry_started', 3 * 3_600_000, 'delivered', 200, 1),
    ].slice(0, Math.min(500, Math.max(1, Number(a.limit) || 1)));
  },
  companion_status: () => companionStatus(),
  companion_start_pairing: () => {
    const id = mockId();
    setTimeout(() => {
      const at = Date.now();
      state.pairings.push({ id, state: 'active', deviceName: msg('New phone', 'Neues Telefon'), createdAt: at - 5000, expiresAt: at + 115_000, claimedAt: at, lastSeenAt: at, claimCode: null });
      publish(false);
    }, 5000);
    return { id, qrSvg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#fff"/><rect x="1" y="1" width="3" height="3"/></svg>', expiresAt: Date.now() + 120_000 };
  },
  companion_revoke: (a) => {
    state.pairings = state.pairings.filter((p) => p.id !== a.id);
    return companionStatus();
  },
  mcp_status: () => ({ bundled: true, runtimePath: '/opt/rure/bin/rerud-mcp', clients: clone(state.mcpClients) }),
  install_mcp: (a) => {
    const row = state.mcpClients.find((c) => c.client === a.client);
    if (!row) throw msg('Unknown AI client.', 'Unbekannter KI-Client.');
    row.installed = true;
  },
  uninstall_mcp: (a) => {
    const row = state.mcpClients.find((c) => c.client === a.client);
    if (row) row.installed = false;
  },
  agent_tools_status: () =>
    ['claude', 'codex', 'antigravity'].map((tool) => ({
      tool,
      displayName: tool.replace(/^./, (c) => c.toUpperCase()),
      detected: tool !== 'antigravity',
      enabled: state.runtime.aiTools[tool],
      idleMinutes: state.settings.agents.idleMinutes[tool] ?? 5,
      configPath: tool === 'antigravity' ? null : `/home/demo/.${tool}/settings.json`,
      error: param('errors') === '1' && tool === 'claude' ? msg('The hook no longer works.', 'Der Hook funktioniert nicht mehr.') : null,
    })),
  retry_suite_sync: () => publish(false),
  set_agent_tool_enabled: (a) => {
    state.runtime.aiTools[a.tool] = Boolean(a.enabled);
    publish(false);
    return { ok: true, message: null };
  },
  backup_status: () => buildSnapshot().backup,
  backup_create: async () => {
    await sleep(600);
    state.runtime.lastBackupAt = iso(Date.now());
    publish(false);
    return { path: '/home/demo/.local/share/rure/backups/rure-demo.rurebackup' };
  },
  backup_pick_file: () => ({
    path: '/home/demo/Downloads/rure-demo.rurebackup',
    encrypted: true,
    summary: { clients: state.clients.length, projects: state.projects.length, entries: state.entries.length, earliest: null, latest: null, createdAt: iso(Date.now() - DAY), appVersion: '0.1.0-mock', modelVersion: '1' },
    source: 'rure',
  }),
  backup_restore: async (a) => {
    await sleep(800);
    if (!a.path) throw msg('No backup file chosen.', 'Keine Sicherungsdatei gewählt.');
    if (a.password == null || a.password === '') throw msg('This backup is protected by a password.', 'Diese Sicherung ist mit einem Passwort geschützt.');
    if (a.password !== DEMO_BACKUP_PASSWORD) throw msg('Wrong password.', 'Falsches Passwort.');
    publish();
  },
  backup_set_password: (a) => {
    state.runtime.backupPasswordSet = typeof a.password === 'string' && a.password.length > 0;
    publish(false);
  },
  backup_choose_folder: () => {
    state.settings.backup.folder = '/home/demo/Backups';
    publish(false);
    return state.settings.backup.folder;
  },
  reset_all_entries: () => {
    state.entries = [];
    publish();
  },
  onboarding_set_phase: (a) => {
    state.runtime.onboardingPhase = a.phase;
    publish(false);
  },
  onboarding_complete_setup: async (a) => {
    await sleep(300);
    const input = a.input ?? {};
    const c = makeClient({ id: mockId(), name: input.clientName || msg('My client', 'Mein Kunde'), hourlyRate: Number(input.hourlyRate) || 0, color: '#E9B949' }, iso(Date.now()));
    const p = makeProject({ id: mockId(), clientId: c.id, name: input.projectName || msg('First project', 'Erstes Projekt') }, iso(Date.now()));
    state.clients.push(c);
    state.projects.push(p);
    state.panel.firstPlayProjectId = p.id;
    state.runtime.onboardingPhase = 'quickTrack';
    publish();
    return { ok: true, entryId: null, error: null };
  },
  onboarding_close: () => {
    state.runtime.onboardingCompleted = true;
    state.panel.forcedOnboarding = false;
    publish(false);
  },
  onboarding_reopen_setup: () => {
    state.panel.forcedOnboarding = true;
    state.runtime.onboardingPhase = 'setup';
    publish(false);
  },
  nudge_act: (a) => {
    const n = state.nudge;
    if (!n || n.id !== a.nudgeId) return;
    emit('nudge://hide', { nudgeId: n.id });
    state.nudge = null;
    if (a.action === 'track' && n.suggestion) {
      startTimer({
        projectId: n.suggestion.projectId,
        description: n.dominantAppName ?? n.suggestion.projectName,
        startTime: n.kind === 'forgotToStart' ? n.untrackedStart : undefined,
      });
    } else if (a.action === 'review') {
      showPanel('nudge');
    } else if (a.action === 'discard' && n.aiSession?.entryId) {
      const gone = n.aiSession.entryId;
      state.entries = state.entries.filter((e) => e.id !== gone);
    }
    publish();
  },
  nudge_report_height: () => undefined,
  // Like the native side: a page that reports ready gets the nudge presented in its window
  // again, never one meant for the panel card or a notification.
  nudge_ready: () => {
    setTimeout(() => {
      if (state.nudge?.surface === 'window') emit('nudge://show', clone(state.nudge));
    }, 50);
  },
  mini_timer_ready: () => miniView(),
  mini_timer_report_size: (a) => {
    state.miniWidth = Number(a.width) || 0;
  },
  mini_timer_pointer: (a) => {
    if (a.phase === 'up') {
      if (state.panel.visible) hidePanel('miniTimer');
      else showPanel('miniTimer');
    } else if (a.phase !== 'down') {
      log('mini_timer_pointer', a);
    }
  },
  mini_timer_reset_position: () => log('mini_timer_reset_position'),
};

Object.assign(handlers, settingsHandlers({ ...handlers } as Record<string, (a: Args) => any>, { param, settings: () => state.settings, webhookSecret: (id) => { const w = state.webhooks.find((x) => x.id === id); return w ? { get: () => w.secret, set: (v) => (w.secret = v) } : null; }, publish, newId: mockId, german }));

/** Test hook: the names of the commands the mock answers. */
export const mockCommandNames = Object.keys(handlers);

/** Test hook: makes the next `get_snapshot` calls fail with `text` (null to stop). */
let snapshotFailure: string | null = param('failSnapshot');

/**
 * Test hook: how calls of a command fail. "refused" rejects with the text, as the native side
 * refuses; "transport" rejects with an `Error` of the text, as a broken bridge does; "silent"
 * never answers. The query parameter "refuse" (repeatable) refuses from the start: "name" with a
 * demo text, or "name:text".
 */
type MockFailure = { kind: 'refused' | 'transport' | 'silent'; text: string };
const commandFailures = new Map<string, MockFailure>();
const refusedText = () => msg('The command was refused.', 'Der Befehl wurde abgelehnt.');
for (const value of params.getAll('refuse')) {
  const at = value.indexOf(':');
  const name = at < 0 ? value : value.slice(0, at);
  if (name) commandFailures.set(name, { kind: 'refused', text: at < 0 ? refusedText() : value.slice(at + 1) });
}

/** True when the native side lets the window whose view runs here call `name`. */
export function mockAllows(name: string, label = viewKindOf(windowLabel())): boolean {
  if (pluginCommands.includes(name)) return true;
  return commandWindows[name]?.includes(label) ?? false;
}

export function mockInvoke<K extends CommandName>(name: K, args?: Args): Promise<CommandResults[K]>;
export function mockInvoke(name: string, args?: Args): Promise<unknown>;
export async function mockInvoke(name: string, args: Args = {}): Promise<unknown> {
  await sleep(10);
  if (!mockAllows(name)) {
    // The native refusal text; logged as an error so that the browser tests fail on it.
    const refusal = `Command ${name} not allowed by ACL`;
    console.error(`[mock] ${refusal} (window "${viewKindOf(windowLabel())}")`);
    throw refusal;
  }
  if (name === 'get_snapshot' && snapshotFailure) throw snapshotFailure;
  const failure = commandFailures.get(name);
  if (failure) {
    lastArgs.set(name, clone(args ?? {}));
    recordCall(name, args);
    if (failure.kind === 'silent') return new Promise(() => {});
    throw failure.kind === 'transport' ? new Error(failure.text) : failure.text;
  }
  const handler = Object.hasOwn(handlers, name) ? (handlers[name as CommandName] as (args: Args) => unknown) : undefined;
  if (!handler) {
    console.warn(`[mock] unknown command ${name}`, args);
    throw `not implemented in mock: ${name}`;
  }
  lastArgs.set(name, clone(args ?? {}));
  recordCall(name, args);
  return clone(await handler(args ?? {}));
}

/** Test hook: the arguments of each command's latest call. */
const lastArgs = new Map<string, Args>();

// Debugging handle.
if (typeof window !== 'undefined') {
  (window as unknown as { __rureMock: unknown }).__rureMock = {
    snapshot: () => buildSnapshot(),
    publish: (dataChanged = true) => publish(dataChanged),
    miniView: () => miniView(),
    get miniWidth() {
      return state.miniWidth;
    },
    nudge: (kind: NudgeKind = 'forgotToStart') => {
      state.nudge = makeNudge(kind);
      emit('nudge://show', clone(state.nudge));
      publish(false);
    },
    showPanel: (reason = 'tray') => showPanel(reason),
    hidePanel: (reason = 'other', comeBack = true) => hidePanel(reason, comeBack),
    toast: (key = 'menubar.export.success', kind = 'success') => emit('rure://toast', { kind, key, args: [] }),
    overlay: (kind?: string, entryId?: string) => emit('panel://open-overlay', { kind: kind ?? null, entryId: entryId ?? null }),
    error: (message: string) => {
      state.lastError = message;
      publish(false);
    },
    invoke: (name: string, args: Args = {}) => mockInvoke(name, args),
    lastArgs: (name: string) => clone(lastArgs.get(name) ?? null),
    // Marks entries as billed in the invoicing app, as its sync would.
    invoice: (entryIds: string[], ref = 'urn:kg:invoice:mock-001') => {
      for (const e of state.entries) if (entryIds.includes(e.id)) e.kgInvoiceRef = ref;
      publish();
    },
    failSnapshot: (message: string | null) => {
      snapshotFailure = message;
    },
    // Makes calls of `name` fail (see `MockFailure`); a null text answers them again.
    refuse: (name: string, text: string | null = refusedText(), kind: MockFailure['kind'] = 'refused') => {
      if (text === null) commandFailures.delete(name);
      else commandFailures.set(name, { kind, text });
    },
    ...panelMockHandle({ emit, makeNudge, buildSnapshot, miniView, publish, state }),
  };
}
