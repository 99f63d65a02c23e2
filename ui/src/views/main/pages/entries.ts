// The entry list's rules: chips and statuses, the search, day groups, overlaps, saved filters and
// the texts of bulk actions and deletions.

import type { Catalog, EntryView, SavedFilter } from '../../../core/wire';
import { matchesSearchTexts, parseQuery, searchTexts } from '../../../kit/frames/frames';
import { uiText } from '../../../core/texts.svelte';
import { chosenClientId, idKey, isInternalId, sameId } from '../../entry/catalog.svelte';
import { invoiceLabel } from '../../entry/draft';
import { countedText, currencyKey } from '../../format';
import { fromLocal, localParts, zoneOffsetsGeneration } from '../../../kit/dates/zone';

export const entryPeriods = ['thisWeek', 'lastWeek', 'thisMonth', 'lastMonth', 'thisYear', 'allTime'] as const;
export type EntryPeriod = (typeof entryPeriods)[number];
export const entryChips = ['all', 'open', 'internal', 'riri', 'unassigned'] as const;
export type EntryChip = (typeof entryChips)[number];
export type EntryStatus = 'running' | 'ignored' | 'unassigned' | 'invoiced' | 'draft' | 'internal' | 'open' | 'nonBillable';

/** The fields of a listed entry the page reads. */
export type EntryRow = Pick<
  EntryView,
  | 'id' | 'startTime' | 'endTime' | 'isRunning' | 'durationMinutes' | 'description' | 'notes' | 'clientId' | 'clientName'
  | 'projectId' | 'projectName' | 'billable' | 'invoiceRef' | 'invoiceTitle' | 'draftInvoiceRef' | 'isIgnored' | 'origin'
  | 'earnings' | 'currencyCode'
>;

export interface EntryFilter {
  chip: EntryChip;
  query: string;
  clientId: string;
  period: EntryPeriod;
}

export const asPeriod = (value: unknown): EntryPeriod =>
  (entryPeriods as readonly unknown[]).includes(value) ? (value as EntryPeriod) : 'thisMonth';
export const asChip = (value: unknown): EntryChip =>
  (entryChips as readonly unknown[]).includes(value) ? (value as EntryChip) : 'all';

const isInvoiced = (e: Pick<EntryRow, 'invoiceRef'>) => Boolean(e.invoiceRef);

export function entryMatchesChip(e: EntryRow, chip: EntryChip): boolean {
  switch (chip) {
    case 'open':
      return e.billable && !isInvoiced(e) && Boolean(e.projectId);
    case 'internal':
      return Boolean(e.projectId) && isInternalId(e.clientId);
    case 'riri':
      return e.origin === 'riri';
    case 'unassigned':
      return !e.projectId && !e.isIgnored;
    default:
      return true;
  }
}

export function entryStatus(e: EntryRow): EntryStatus {
  if (e.isRunning) return 'running';
  if (!e.projectId) return e.isIgnored ? 'ignored' : 'unassigned';
  if (isInvoiced(e)) return 'invoiced';
  if (e.draftInvoiceRef) return 'draft';
  if (isInternalId(e.clientId)) return 'internal';
  return e.billable ? 'open' : 'nonBillable';
}

/** The text of a status: the invoice's label for invoiced entries. */
export function entryStatusText(e: EntryRow): string {
  const status = entryStatus(e);
  return status === 'invoiced' ? invoiceLabel(e.invoiceRef, e.invoiceTitle) : uiText(`main.entries.status.${status}`);
}

/** Minutes of an entry, a running one counted up to now. */
export function liveEntryMinutes(e: Pick<EntryRow, 'isRunning' | 'startTime' | 'durationMinutes'>, now: number): number {
  if (!e.isRunning) return e.durationMinutes;
  const start = Date.parse(e.startTime);
  return Number.isFinite(start) ? Math.max(0, Math.floor((now - start) / 60_000)) : e.durationMinutes;
}

export function chipCounts(rows: EntryRow[]): Record<EntryChip, number> {
  const counts = { all: 0, open: 0, internal: 0, riri: 0, unassigned: 0 };
  for (const row of rows) for (const chip of entryChips) if (entryMatchesChip(row, chip)) counts[chip] += 1;
  return counts;
}

/** All, open and internal always; riri and unassigned when chosen or when they hold entries (riri only when installed). */
export function visibleChips(counts: Record<EntryChip, number>, chosen: EntryChip, ririInstalled: boolean): EntryChip[] {
  return entryChips.filter((chip) => {
    if (chip === 'riri') return chosen === 'riri' || (ririInstalled && counts.riri > 0);
    if (chip === 'unassigned') return chosen === 'unassigned' || counts.unassigned > 0;
    return true;
  });
}

// The search texts of a listed entry, made once per entry the list reads: a keystroke then only
// compares (rows are read anew, never changed in place).
const entrySearchTexts = new WeakMap<EntryRow, string[]>();

function searchTextsOf(e: EntryRow): string[] {
  let texts = entrySearchTexts.get(e);
  if (!texts) entrySearchTexts.set(e, (texts = searchTexts([e.description, e.notes, e.clientName, e.projectName])));
  return texts;
}

/** In the chip, of the client when one is chosen, and every term (as searchTerms gives them) in the texts of the entry. */
export function entryMatchesFilter(e: EntryRow, filter: Pick<EntryFilter, 'chip' | 'clientId'>, terms: string[]): boolean {
  if (!entryMatchesChip(e, filter.chip)) return false;
  if (filter.clientId && !sameId(e.clientId, filter.clientId)) return false;
  return terms.length === 0 || matchesSearchTexts(searchTextsOf(e), terms);
}

/** The plain terms of a search; field tokens and amount comparisons are set aside. */
export const searchTerms = (query: string): string[] => parseQuery(query).terms;

export interface DayGroup {
  day: string;
  dayStart: number;
  rows: EntryRow[];
  minutes: number;
  runningMinutes: number;
  earnings: Map<string, number>;
}

function localDayKey(ms: number): { key: string; start: number } {
  const d = localParts(ms);
  const start = fromLocal(d.year, d.month, d.day);
  return { key: `${d.year}-${String(d.month).padStart(2, '0')}-${String(d.day).padStart(2, '0')}`, start };
}

/**
 * Newest start first, by instant: the written texts do not sort as text within one second (a
 * whole second has no fraction, "08:00:00Z" after "08:00:00.250Z"). Unreadable starts last.
 */
export function newestStartFirst(a: { startTime: string | null }, b: { startTime: string | null }): number {
  const ta = Date.parse(a.startTime ?? '');
  const tb = Date.parse(b.startTime ?? '');
  return (Number.isFinite(tb) ? tb : -Infinity) - (Number.isFinite(ta) ? ta : -Infinity) || 0;
}

// The instant and the local day of a listed entry's start, read once per entry the list reads
// (rows are read anew, never changed in place); an unreadable start counts as the oldest.
// The local day is kept with the zone offsets' generation it was read under and read again under
// another.
interface StartOf {
  at: number;
  day: string;
  dayStart: number;
  zone: number;
}
const entryStarts = new WeakMap<EntryRow, StartOf>();

function startOf(row: EntryRow): StartOf {
  const zone = zoneOffsetsGeneration();
  let start = entryStarts.get(row);
  if (!start || start.zone !== zone) {
    const t = Date.parse(row.startTime);
    const { key, start: dayStart } = localDayKey(Number.isFinite(t) ? t : 0);
    entryStarts.set(row, (start = { at: Number.isFinite(t) ? t : -Infinity, day: key, dayStart, zone }));
  }
  return start;
}

/**
 * The rows of one list ordered once (newest day first, within a day newest start first, rows
 * starting at the same instant as listed), so that the days of any part of them (what a search
 * keeps) are grouped without sorting again.
 */
export class EntryDays {
  readonly #ordered: EntryRow[];

  constructor(rows: EntryRow[]) {
    this.#ordered = [...rows].sort((a, b) => {
      const sa = startOf(a);
      const sb = startOf(b);
      return sa.day < sb.day ? 1 : sa.day > sb.day ? -1 : sb.at - sa.at || 0;
    });
  }

  /** One group per local day of the start of `rows` (some of the rows ordered), as groupEntriesByDay. */
  group(rows: EntryRow[], now: number, fallbackCurrency = 'EUR'): DayGroup[] {
    const groups = new Map<string, DayGroup>();
    for (const row of rows) {
      const { day, dayStart } = startOf(row);
      let g = groups.get(day);
      if (!g) groups.set(day, (g = { day, dayStart, rows: [], minutes: 0, runningMinutes: 0, earnings: new Map() }));
      const minutes = liveEntryMinutes(row, now);
      g.minutes += minutes;
      if (row.isRunning) g.runningMinutes += minutes;
      if (row.earnings > 0) {
        const code = currencyKey(row.currencyCode || fallbackCurrency);
        g.earnings.set(code, (g.earnings.get(code) ?? 0) + row.earnings);
      }
    }
    const kept = new Set(rows);
    let placed = 0;
    for (const row of this.#ordered) {
      if (!kept.has(row)) continue;
      groups.get(startOf(row).day)!.rows.push(row);
      placed += 1;
    }
    const out = [...groups.values()].sort((a, b) => (a.day < b.day ? 1 : a.day > b.day ? -1 : 0));
    // Rows of another list (or one row twice) are not in the order made: they are ordered here.
    if (placed !== rows.length) return new EntryDays(rows).group(rows, now, fallbackCurrency);
    return out;
  }
}

/** One group per local day of the start, newest day first, rows newest start first. */
export function groupEntriesByDay(rows: EntryRow[], now: number, fallbackCurrency = 'EUR'): DayGroup[] {
  return new EntryDays(rows).group(rows, now, fallbackCurrency);
}

/** "today", "yesterday" (also across a day of 23 or 25 hours) or another day, for a group's local midnight. */
export function dayKind(dayStart: number, now: number): 'today' | 'yesterday' | 'other' {
  const today = localDayKey(now);
  if (dayStart === today.start) return 'today';
  const yesterday = localDayKey(today.start - 3_600_000);
  return dayStart === yesterday.start ? 'yesterday' : 'other';
}

/** Entries that ran at the same time as another entry, a running one counted up to now. */
export function parallelEntryIds(rows: EntryRow[], now: number): Set<string> {
  return parallelIds(entrySpans(rows), now);
}

/** Entries as spans ordered by start; a span without an end (a running entry) ends at the clock. */
export type EntrySpan = { id: string; start: number; end: number | null };

export function entrySpans(rows: EntryRow[]): EntrySpan[] {
  return rows
    .map((r) => ({ id: r.id, start: Date.parse(r.startTime), end: r.endTime ? Date.parse(r.endTime) : null }))
    .filter((s) => Number.isFinite(s.start) && (s.end === null || Number.isFinite(s.end)))
    .sort((a, b) => a.start - b.start);
}

/**
 * The ids of spans that overlap another, with open spans ending at `now`; one pass over ordered
 * spans. A span of no time (its end at its start, or before it) ran beside nothing.
 */
export function parallelIds(spans: EntrySpan[], now: number): Set<string> {
  const out = new Set<string>();
  let latest = -Infinity;
  let holder: string | null = null;
  for (const s of spans) {
    const end = s.end ?? now;
    if (!Number.isFinite(end) || !(end > s.start)) continue;
    if (holder !== null && s.start < latest) {
      out.add(s.id);
      out.add(holder);
    }
    if (end > latest) {
      latest = end;
      holder = s.id;
    }
  }
  return out;
}

/** A saved filter as the page's filter: an unknown chip is "all", a missing client all clients. */
export function normaliseSavedFilter(f: Pick<SavedFilter, 'chip' | 'query' | 'clientId' | 'period'>): EntryFilter {
  return { chip: asChip(f.chip), query: f.query ?? '', clientId: f.clientId ?? '', period: asPeriod(f.period) };
}

/** A saved filter as it is applied: a client gone from the catalog since it was saved (deleted) is
 * all clients, where a filter on it would match no entry; with no catalog read yet it is kept. */
export function appliedSavedFilter(
  f: Pick<SavedFilter, 'chip' | 'query' | 'clientId' | 'period'>,
  catalog: Pick<Catalog, 'clients'> | null,
): EntryFilter {
  const filter = normaliseSavedFilter(f);
  filter.clientId = chosenClientId(catalog, filter.clientId);
  return filter;
}

export function savedFilterInput(name: string, filter: EntryFilter) {
  return {
    name: name.trim(),
    chip: filter.chip,
    query: filter.query.trim(),
    clientId: filter.clientId || null,
    period: filter.period,
  };
}

export function findSavedFilter(list: SavedFilter[], filter: EntryFilter): SavedFilter | null {
  const query = filter.query.trim();
  return (
    list.find((f) => {
      const n = normaliseSavedFilter(f);
      // Client ids compare ignoring letter case: one kept in other case is applied as the catalog's spelling.
      return (
        n.chip === filter.chip &&
        n.query.trim() === query &&
        idKey(n.clientId) === idKey(filter.clientId) &&
        n.period === filter.period
      );
    }) ?? null
  );
}

/** The one toast after a project or billable run. */
export function batchSummary(kind: 'project' | 'billable', done: number, skipped: number, failed: number): string {
  const parts = [countedText(`main.batch.${kind}.done`, done)];
  if (skipped > 0) parts.push(countedText('main.batch.skipped', skipped));
  if (failed > 0) parts.push(countedText('main.batch.failed', failed));
  return parts.join(' ');
}
