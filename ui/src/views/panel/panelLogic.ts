// The panel's rules that need no document: its wanted height, its frame, which sections show, the
// start candidates, the client order, the period it asks the native side for, the remembered
// collapse state and the keyboard chords.

import type { AppSnapshot, Catalog, PanelClient, ShellState } from '../../core/wire';
import { clientName, isInternalId, projectName, sameId, startChoice, startableNonInternal } from '../entry/catalog.svelte';
import { periodRange, samePeriod, todayDate, type Period } from '../../kit/dates/dates';
import { compareNames, namesLine } from '../../kit/names';
import { shortcutCharacter } from '../../kit/keys';

/** Content height of the onboarding and its finish page, whatever they hold. */
export const ONBOARDING_HEIGHT = 540;
export const PANEL_MIN_HEIGHT = 480;
export const PANEL_MAX_HEIGHT = 720;
export const PANEL_BAR_HEIGHT = 28;

/** The window height the panel asks for, from the measured height of its home. */
export function panelHeight(measured: number, onboarding: boolean, windowMode: boolean): number {
  let h: number;
  if (onboarding) h = ONBOARDING_HEIGHT;
  else if (!Number.isFinite(measured) || measured <= 0) h = PANEL_MAX_HEIGHT;
  else h = Math.round(Math.min(PANEL_MAX_HEIGHT, Math.max(PANEL_MIN_HEIGHT, measured)));
  return windowMode ? h + PANEL_BAR_HEIGHT : h;
}

export type PanelFrameStyle = 'rounded' | 'square' | 'none';

export function panelFrame(shell: Pick<ShellState, 'panelMode' | 'os' | 'composited'> | null | undefined): PanelFrameStyle {
  if (!shell || shell.panelMode === 'window') return 'none';
  const composited = shell.composited !== false;
  if (shell.os !== 'windows' && composited) return 'rounded';
  if (shell.os === 'linux' && !composited) return 'square';
  return 'none';
}

/** The document is transparent behind a rounded frame (inside the web view only on Linux). */
export function panelTransparent(frame: PanelFrameStyle, os: string | undefined, inside: boolean): boolean {
  return frame === 'rounded' && (!inside || os === 'linux');
}

export interface PanelFacts {
  hasActivity: boolean;
  canStart: boolean;
  showClients: boolean;
  meetingsWaiting: number;
}

export function panelFacts(snap: AppSnapshot, catalog: Catalog | null | undefined): PanelFacts {
  const clients = snap.panel?.clients ?? [];
  const ordinary = clients.filter((c) => !isInternalId(c.id));
  const startable = startableNonInternal(catalog).size > 0;
  const hasActivity =
    (snap.timers?.length ?? 0) > 0 || (snap.recentProjectIds?.length ?? 0) > 0 || (snap.timeline?.blocks.length ?? 0) > 0;
  const canStart = ordinary.some((c) => c.projects.length > 0) || startable || hasActivity;
  const showClients = ordinary.length > 0 || startable || hasActivity;
  const meetingsWaiting = snap.suite?.ririInstalled ? (snap.unassigned ?? []).filter((u) => u.origin === 'riri').length : 0;
  return { hasActivity, canStart, showClients, meetingsWaiting };
}

export type PanelSection = 'empty' | 'noProject' | 'normal';

/** The empty state shows only when nothing can start, no client shows and no load failed. */
export function panelSection(facts: PanelFacts, clientsError: boolean): PanelSection {
  if (clientsError) return 'normal';
  if (!facts.canStart && !facts.showClients) return 'empty';
  if (!facts.canStart) return 'noProject';
  return 'normal';
}

export interface StartCandidate {
  source: 'suggestion' | 'chip';
  projectId: string;
  projectName: string;
  clientName: string;
  clientColor: string | null;
  reason: string;
}

/** The reason shown with the snapshot's suggestion: its application, or the "recent" text. */
export function suggestionReason(snap: Pick<AppSnapshot, 'suggestion'>, recentText: string): string {
  const reason = snap.suggestion?.reason;
  return reason?.kind === 'app' && reason.appName ? reason.appName : recentText;
}

/** At most two: the suggestion, then the chips; each project once, none that already runs. */
export function startCandidates(snap: AppSnapshot, recentText: string): StartCandidate[] {
  const timers = snap.timers ?? [];
  const out: StartCandidate[] = [];
  const offer = (c: StartCandidate) => {
    if (out.length >= 2 || out.some((o) => sameId(o.projectId, c.projectId))) return;
    if (timers.some((t) => sameId(t.projectId, c.projectId))) return;
    out.push(c);
  };
  const s = snap.suggestion;
  if (s) {
    offer({
      source: 'suggestion',
      projectId: s.projectId,
      projectName: s.projectName,
      clientName: s.clientName,
      clientColor: s.clientColor,
      reason: suggestionReason(snap, recentText),
    });
  }
  for (const chip of snap.chips ?? []) {
    offer({
      source: 'chip',
      projectId: chip.projectId,
      projectName: chip.projectName,
      clientName: chip.clientName,
      clientColor: chip.clientColor,
      reason: recentText,
    });
  }
  return out;
}

// A candidate's names and its reason (an application's name) are set in one line each isolated,
// so a client written right to left cannot move its reason before it, nor an override left open in
// a name turn the rest of the line around.

/** The second line of a candidate: client and reason, or the reason alone. */
export function candidateMeta(c: StartCandidate): string {
  return namesLine([c.clientName?.trim() ?? '', c.reason].filter(Boolean));
}
/** The candidate's project as shown: a blank name reads as the unknown project. */
export const candidateProject = (c: Pick<StartCandidate, 'projectName'>): string => projectName({ name: c.projectName });
/** Project and client names joined, or the project alone. */
export function candidateName(c: Pick<StartCandidate, 'projectName' | 'clientName'>): string {
  return namesLine([candidateProject(c), c.clientName?.trim() ?? ''].filter(Boolean));
}
/** The hover title of a candidate's row: its project, client and reason. */
export function candidateTitle(c: StartCandidate): string {
  return namesLine([candidateProject(c), c.clientName?.trim() ?? '', c.reason].filter(Boolean));
}

/** Clients by live minutes, most first; ties by the name each row shows. */
export function sortClients(clients: PanelClient[], minutesOf: (c: PanelClient) => number): PanelClient[] {
  return clients
    .map((c) => ({ c, m: minutesOf(c), name: clientName(c) }))
    .sort((a, b) => b.m - a.m || compareNames(a.name, b.name))
    .map((x) => x.c);
}

/** The quick start's project: a still startable choice is kept, else the startable candidate, else none. */
export function panelDefaultProject(
  chosen: string,
  catalog: Catalog | null | undefined,
  snap: Pick<AppSnapshot, 'suggestion' | 'recentProjectIds'>,
  soleProjectId: string | null,
): string {
  return startChoice(catalog, chosen, snap.suggestion?.projectId ?? snap.recentProjectIds?.[0] ?? soleProjectId);
}

export function currentMonth(now = new Date()): Period {
  const d = todayDate(now);
  return { unit: 'month', year: d.y, index: d.m };
}

/** What `panel_set_period` is sent for a picked period. */
export function periodRequest(
  picked: Period,
  now = new Date(),
): { period: 'thisMonth' | 'custom'; customStart: string | null; customEnd: string | null } {
  if (samePeriod(picked, currentMonth(now))) return { period: 'thisMonth', customStart: null, customEnd: null };
  const r = periodRange(picked);
  return { period: 'custom', customStart: r.start, customEnd: r.end };
}

/** The clients head: the month's name (with its year when that is not this year), else the period's label. */
export function periodHeadLabel(p: Period, locale: string, otherLabel: (p: Period) => string, now = new Date()): string {
  if (p.unit !== 'month') return otherLabel(p);
  const month = new Intl.DateTimeFormat(locale, { month: 'long', timeZone: 'UTC' }).format(
    new Date(Date.UTC(p.year, p.index - 1, 1)),
  );
  return p.year === todayDate(now).y ? month : `${month} ${p.year}`;
}

/** The last day of the current month, the latest the period picker may reach. */
export function latestPeriodDay(now = new Date()): string {
  return periodRange(currentMonth(now)).end;
}
export interface SectionFlags {
  running: boolean;
  sugg: boolean;
  clients: boolean;
}
export const SECTIONS_KEY = 'rure.popover.expanded';

/** The stored collapse flags over the defaults (all open); anything unreadable keeps the defaults. */
export function readSections(storage: Pick<Storage, 'getItem'> | null | undefined): SectionFlags {
  const flags: SectionFlags = { running: true, sugg: true, clients: true };
  try {
    const raw = storage?.getItem(SECTIONS_KEY);
    if (!raw) return flags;
    const stored = JSON.parse(raw);
    if (!stored || typeof stored !== 'object') return flags;
    for (const k of ['running', 'sugg', 'clients'] as const) {
      if (typeof stored[k] === 'boolean') flags[k] = stored[k];
    }
  } catch {
    /* defaults */
  }
  return flags;
}

export function writeSections(storage: Pick<Storage, 'setItem'> | null | undefined, flags: SectionFlags): void {
  try {
    storage?.setItem(SECTIONS_KEY, JSON.stringify(flags));
  } catch {
    /* ignored */
  }
}

/** "H:MM:SS" from `startedAt` to now: whole seconds, hours unpadded, never negative. */
export function runningElapsed(startedAt: string, nowMs: number): string {
  const start = Date.parse(startedAt);
  const s = Number.isFinite(start) ? Math.max(0, Math.floor((nowMs - start) / 1000)) : 0;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${Math.floor(s / 3600)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

export type PanelChord = 'new' | 'search' | 'settings';

/** The panel's chords: the primary modifier (Meta on macOS, else Control) with N, K or comma. */
export function panelChord(
  e: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>,
  mac: boolean,
): PanelChord | null {
  const primary = mac ? e.metaKey : e.ctrlKey;
  const other = mac ? e.ctrlKey : e.metaKey;
  if (!primary || other || e.altKey || e.shiftKey) return null;
  const key = shortcutCharacter(e);
  if (key === 'n') return 'new';
  if (key === 'k') return 'search';
  if (key === ',') return 'settings';
  return null;
}
