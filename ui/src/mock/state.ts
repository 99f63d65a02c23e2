// The mock's state: the demo data it starts from, the figures read from it, and the operations on
// entries and records that several command groups share.

import appEn from '../../../texts/en.json';
import appDe from '../../../texts/de.json';
import { buildDemo, INTERNAL_CLIENT_ID, makeEntry, makeProject, type Client, type Entry, type Project } from './demo';
import { formatPlaceholders } from '../core/texts.svelte';
import { daysIntoWeek, type MockBooks } from './reports';
import { type AppSettings, type CommandName, type CommandResults, type DayTimeline, type EntryView, type NudgeRequest, type Pairing, type SavedFilter, type UnassignedEntry, type Webhook } from '../core/wire';
import { bulkProjects } from './palette';
import { formatClock } from '../views/format';
import { roundBilledMinutes } from '../core/live';
import { extraData } from './fixtures';

/** The start sources the native side knows, in its order. */
export const START_SOURCES = ['panel', 'suggestion', 'chip', 'continue', 'tray', 'nudge', 'onboarding', 'recovery', 'mcp', 'deepLink', 'cli'];

// Command arguments arrive as the caller built them; each handler reads the keys it knows.
export type Args = Record<string, any>;
export type Handlers = { [K in CommandName]: (args: Args) => CommandResults[K] | Promise<CommandResults[K]> };
export type StoredWebhook = Omit<Webhook, 'hasSecret'> & { secret: string | null };
export type Listener = (payload: unknown) => void;

export const DAY = 86_400_000;
export const params = new URLSearchParams(globalThis.location?.search ?? '');
export const param = (name: string) => params.get(name);
export const navLang = globalThis.navigator?.language ?? 'de-DE';
export const german = (param('lang') ?? navLang).toLowerCase().startsWith('de');
export const isWindows = /win/i.test(globalThis.navigator?.platform ?? '');
export const os = param('os') ?? (isWindows ? 'windows' : 'linux');

export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
export const clone = <T>(v: T): T => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
export const iso = (ms: number) => new Date(ms).toISOString();

export function text(key: string, ...args: unknown[]): string {
  const table = (german ? appDe : appEn) as Record<string, string>;
  const t = table[key] ?? (appEn as Record<string, string>)[key] ?? key;
  return args.length ? formatPlaceholders(t, args) : t.replace(/%%/g, '%');
}
export const msg = (en: string, de: string) => (german ? de : en);

export function mockId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID().toUpperCase();
  const hex = Array.from({ length: 16 }, () => Math.floor(Math.random() * 16).toString(16)).join('');
  return `MOCK-${hex}-${Date.now()}`.toUpperCase();
}

// ---------------------------------------------------------------------------------------------
// State

export const startNow = Date.now();
export const demo = buildDemo({
  nowMs: startNow,
  german,
  empty: param('empty') === '1',
  timers: Math.max(0, Math.min(3, Number(param('timers') ?? '3') || 0)),
});

/** `count` (at most `most`) finished entries named `name` and numbered from 0, each `i`-th for the
 * `i`-th active project in turn and lasting from `startOf(i)` to `endOf(start)`, every third unbilled. */
function finishedEntries(count: number, most: number, name: string, startOf: (i: number) => number, endOf: (start: number) => number): Entry[] {
  if (!(count > 0)) return [];
  const projects = demo.projects.filter((p) => p.isActive);
  return Array.from({ length: Math.min(count, most) }, (_, i) => {
    const project = projects[i % projects.length];
    const start = startOf(i);
    const end = endOf(start);
    return makeEntry(
      {
        id: `${name.toUpperCase()}-${i}`,
        clientId: project.clientId,
        projectId: project.id,
        entryDescription: `${name[0].toUpperCase()}${name.slice(1)} entry ${i}`,
        startTime: iso(start),
        endTime: iso(end),
        duration: Math.round((end - start) / 60_000),
        billable: i % 3 !== 0,
      },
      iso(start),
    );
  });
}

/** "bulk=N": N more finished entries spread over this month up to today, for measuring long lists. */
export function bulkEntries(count: number): Entry[] {
  const first = new Date(startNow);
  const monthStart = new Date(first.getFullYear(), first.getMonth(), 1).getTime();
  const span = Math.max(DAY, startNow - monthStart - 3_600_000);
  return finishedEntries(count, 50_000, 'bulk', (i) => monthStart + Math.floor((span * i) / count), (start) => start + 20 * 60_000);
}

/** "today=N": N more finished entries today, one after the other from 07:00 to half an hour ago,
 * for measuring the day strip of a crowded day. */
export function todayEntries(count: number): Entry[] {
  const first = localMidnight(startNow, 0) + 7 * 3_600_000;
  const span = Math.max(60_000 * count, startNow - 30 * 60_000 - first);
  const slot = Math.floor(span / Math.max(1, Math.min(count, 2_000)));
  return finishedEntries(count, 2_000, 'today', (i) => first + slot * i, (start) => start + Math.max(1_000, Math.floor(slot * 0.8)));
}

export const state = {
  clients: demo.clients as Client[],
  projects: (demo.projects as Project[]).concat(bulkProjects(Number(param('bulkProjects') ?? 0), demo.clients.filter((c) => c.isActive && c.id !== INTERNAL_CLIENT_ID).map((c) => c.id), (id, clientId, name) => makeProject({ id, clientId, name }, iso(startNow)))),
  // "entries=0": the demo's clients and projects without any tracked time.
  entries: (param('entries') === '0' ? [] : demo.entries).concat(bulkEntries(Number(param('bulk') ?? 0)), todayEntries(Number(param('today') ?? 0))) as Entry[],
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

export function defaultSettings(): AppSettings {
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

export const clientOf = (id: string | null | undefined) => state.clients.find((c) => c.id === id) ?? null;
export const projectOf = (id: string | null | undefined) => state.projects.find((p) => p.id === id) ?? null;

// As the native side prices an entry: a project rate of 0 (none of its own) leaves it to the client's.
export function rateOf(entry: Entry): number {
  const p = projectOf(entry.projectId);
  if ((p?.hourlyRate ?? 0) > 0) return p!.hourlyRate!;
  return clientOf(entry.clientId ?? p?.clientId)?.hourlyRate ?? 0;
}
// The rule in force: the project's increment, else the client's, else the default, each with its own
// mode or the default one.
export function roundingOf(entry: Entry) {
  const p = projectOf(entry.projectId);
  const c = clientOf(entry.clientId ?? p?.clientId);
  const { defaultRoundingIncrementMinutes, defaultRoundingMode } = state.settings.billing;
  const own = [p, c].find((r) => (r?.roundingIncrementMinutes ?? 0) > 0);
  return own
    ? { incrementMinutes: own.roundingIncrementMinutes!, mode: own.roundingMode ?? defaultRoundingMode }
    : { incrementMinutes: Math.max(1, defaultRoundingIncrementMinutes), mode: defaultRoundingMode };
}
export const currency = () => state.settings.billing.defaultCurrencyCode || 'EUR';

/** An entry's earnings for `minutes` of it (its stored duration unless given: a running entry's minutes so far). */
export function earningsOf(entry: Entry, minutes = entry.duration): number {
  if (entry.frozenEarnings != null) return entry.frozenEarnings;
  if (!entry.billable) return 0;
  return (roundBilledMinutes(minutes, roundingOf(entry)) / 60) * rateOf(entry);
}

export function liveTotal(entries: Entry[], code = currency()) {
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

export function localMidnight(ms: number, offsetDays = 0): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + offsetDays).getTime();
}

/** The shell's locale as the mock reports it: the tag, its region and the first weekday (1 Sunday … 7 Saturday). */
export function mockLocale(): { locale: string; region: string; firstWeekday: number } {
  const locale = param('locale') ?? (globalThis.navigator?.language || 'de-DE');
  const region = (() => {
    try {
      return new Intl.Locale(locale).region ?? '';
    } catch {
      return '';
    }
  })();
  return { locale, region, firstWeekday: region === 'US' || region === 'CA' || region === 'JP' ? 1 : 2 };
}

export function periodRange(period: string, now = Date.now()): { start: number | null; end: number | null } {
  const today = localMidnight(now);
  const d = new Date(today);
  const weekday = daysIntoWeek(today, mockLocale().firstWeekday);
  switch (period) {
    case 'thisWeek':
      return { start: localMidnight(today, -weekday), end: localMidnight(today, 7 - weekday) };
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

export function entriesIn(period: string): Entry[] {
  const { start, end } = periodRange(period);
  return state.entries.filter((e) => {
    const t = Date.parse(e.startTime);
    return (start === null || t >= start) && (end === null || t < end);
  });
}

/** A stored entry as the native side answers it: every key, in the native order. */
export function entryView(e: Entry): EntryView {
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
export function withoutProject(ignored: boolean): UnassignedEntry[] {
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
export function entryOrigin(e: Entry): { origin: string; ririMeetingUuid: string | null } {
  if (e.id.startsWith('riri-') && e.id.length > 5) return { origin: 'riri', ririMeetingUuid: e.id.slice(5) };
  if (e.projectId || !e.isManual) return { origin: e.isManual ? 'manual' : 'timer', ririMeetingUuid: null };
  const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(e.id);
  return { origin: uuid ? 'backfill' : 'import', ririMeetingUuid: null };
}

export function dayTimeline(dayOffset: number): DayTimeline {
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

/** While no timer runs, the mock has always been untracked for the last 23 minutes. */
export const UNTRACKED_MINUTES = 23;
export const untrackedSince = (now: number) => now - UNTRACKED_MINUTES * 60_000;

export function runningEntries(): Entry[] {
  return state.entries.filter((e) => e.isRunning).sort((a, b) => a.startTime.localeCompare(b.startTime));
}

export function timerLabel(e: Entry): string {
  return e.entryDescription?.trim() || projectOf(e.projectId)?.name || text('menubar.project.unknown');
}

/** The colour of a running timer's client in upper case, the tray's amber without one. */
export function timerColor(e: Entry): string {
  return (clientOf(e.clientId ?? projectOf(e.projectId)?.clientId)?.color ?? '#E9B949').toUpperCase();
}

/** The start of the timer that has run longest. */
export function earliestStart(running: Entry[]): string {
  return running.reduce((first, e) => (Date.parse(e.startTime) < Date.parse(first) ? e.startTime : first), running[0].startTime);
}

/** The status title: one timer's label and elapsed time, or for several the time since the earliest start. */
export function statusTitle(running: Entry[], now = Date.now()): string {
  if (running.length === 0) return '';
  if (running.length === 1) return `${timerLabel(running[0])} - ${elapsedText(running[0].startTime, now)}`;
  return elapsedText(earliestStart(running), now);
}

/** Hours of at least two digits and minutes since the start, as the tray and the mini timer show them (00:05, 123:00). */
export function elapsedText(startIso: string, now = Date.now()): string {
  return formatClock((now - Date.parse(startIso)) / 60000 || 0);
}

export const log = (...args: unknown[]) => console.info('[mock]', ...args);

// The native store's checks of a record's name, with its texts (which it gives in English only).
const NAME_LIMIT = 100;
/** A name is given and at most 100 characters long. */
export function checkNameShape(label: string, name: string): void {
  if (!name.trim()) throw `${label} is required`;
  if ([...name].length > NAME_LIMIT) throw `${label} is too long (maximum ${NAME_LIMIT} characters)`;
}
/** No other record holds the name, in any letter case. */
export function checkNameFree(name: string, others: readonly (string | null)[], duplicate: string): void {
  const wanted = name.toLowerCase();
  if (others.some((other) => other?.toLowerCase() === wanted)) throw duplicate;
}

export function requireEntry(id: string): Entry {
  const e = state.entries.find((x) => x.id === id);
  if (!e) throw msg('Entry not found.', 'Eintrag nicht gefunden.');
  return e;
}

export function touchRecent(projectId: string | null): void {
  if (!projectId) return;
  state.runtime.recentProjectIds = [projectId, ...state.runtime.recentProjectIds.filter((x) => x !== projectId)].slice(0, 5);
}

/** Moves an entry onto a project: its client comes along, and the project's billable default. */
export function assignEntry(e: Entry, project: Project): void {
  e.projectId = project.id;
  e.clientId = project.clientId;
  e.billable = project.billableDefault;
  e.updatedAt = iso(Date.now());
}

export function stopEntry(e: Entry, at: number): void {
  e.isRunning = false;
  e.endTime = iso(at);
  e.duration = Math.max(0, Math.round((at - Date.parse(e.startTime)) / 60000));
  e.updatedAt = iso(Date.now());
}

export function validateSpan(startIso: string, endIso: string): { start: number; end: number } {
  const start = Date.parse(startIso);
  let end = Date.parse(endIso);
  if (!Number.isFinite(start) || !Number.isFinite(end)) throw msg('Invalid time.', 'Ungültige Zeit.');
  if (end === start) throw msg('Start and end are the same.', 'Start und Ende sind gleich.');
  while (end < start) end += DAY;
  if (end - start > DAY) throw msg('An entry cannot be longer than 24 hours.', 'Ein Eintrag darf nicht länger als 24 Stunden sein.');
  return { start, end };
}

/** Refuses a span that shares time with a finished entry of the project; running ones do not count. */
export function refuseOverlap(projectId: string, start: number, end: number): void {
  const overlaps = (e: Entry) => e.projectId === projectId && e.endTime !== null && Date.parse(e.endTime) > start && Date.parse(e.startTime) < end;
  if (state.entries.some(overlaps)) throw text('entry.error.overlap');
}

export function applyEntryInput(e: Entry, input: Args): void {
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

/** Takes the input's values for keys the record has, so a record keeps the native keys and order. */
export function mergeKnownKeys<T extends { id: string; updatedAt: string | null }>(record: T, input: Args | undefined): void {
  const target = record as Record<string, unknown>;
  for (const [key, value] of Object.entries(clone(input ?? {}))) if (key in target && key !== 'id') target[key] = value;
  record.updatedAt = iso(Date.now());
}

export function books(): MockBooks {
  return { entries: state.entries, clients: state.clients, projects: state.projects, now: Date.now(), defaultCurrency: currency(), earningsOf, text, presetRange: (period) => periodRange(period), firstWeekday: mockLocale().firstWeekday };
}
