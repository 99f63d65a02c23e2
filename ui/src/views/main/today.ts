// The figures and facts of the Today page: which first steps are done, which project the start row
// offers, which entries of the day ran in parallel.

import type { AppSnapshot, Catalog, DayTimeline, TimelineBlock } from '../../core/wire';
import { isInternalId, sameId, startChoice, startableNonInternal } from '../entry/catalog.svelte';
import { overlapTime, type MsSpan } from '../entry/strip';
import { parallelIds as overlappingIds } from './pages/entries';

export interface DayFacts {
  client: boolean;
  project: boolean;
  timer: boolean;
  internal: boolean;
}

export function dayFacts(catalog: Catalog | null | undefined, snapshot: AppSnapshot | null | undefined, todayMinutes: number): DayFacts {
  const project = startableNonInternal(catalog).size > 0;
  const client = project || Boolean(catalog?.clients.some((c) => c.isActive && !isInternalId(c.id)));
  const recent = snapshot?.recentProjectIds ?? [];
  const timers = snapshot?.timers ?? [];
  const timer = timers.length > 0 || recent.length > 0 || (snapshot?.timeline?.blocks.length ?? 0) > 0 || todayMinutes > 0;
  const projects = catalog?.projects ?? [];
  const internal =
    timers.some((t) => isInternalId(t.clientId)) ||
    recent.some((id) => isInternalId(projects.find((p) => sameId(p.id, id))?.clientId));
  return { client, project, timer, internal };
}

/** The start row's project: the choice while it can still be started, else the suggestion, the
 * first recent project, or the only ordinary project, when that one can be. */
export function defaultProject(
  chosen: string,
  catalog: Catalog | null | undefined,
  suggestionId: string | null | undefined,
  recentIds: string[],
  onlyOrdinary: string | null,
): string {
  return startChoice(catalog, chosen, suggestionId ?? recentIds[0] ?? onlyOrdinary);
}

type DaySpan = MsSpan & { entryId: string; running: boolean; counted: boolean };

// A timeline is never changed in place (each snapshot brings its own, and the held one stays
// while the day is as it was): its spans are read once, not at every tick of the clock. Nor is a
// block, and a changed timeline brings those that did not change as the ones held: each block's
// span is read once for the day it counts in.
const laidSpans = new WeakMap<DayTimeline, DaySpan[]>();
const blockSpan = new WeakMap<TimelineBlock, { dayStart: number; span: DaySpan }>();

function spanOf(b: TimelineBlock, dayStart: number): DaySpan {
  const known = blockSpan.get(b);
  if (known && Object.is(known.dayStart, dayStart)) return known.span;
  const start = Date.parse(b.start);
  const span = {
    entryId: b.entryId,
    start,
    end: Date.parse(b.end),
    running: b.running,
    // What today's total counts: entries with a project begun today (a block that begins at
    // the day's start is taken for one begun before it, whose block the day cuts there).
    counted: !b.unassigned && start > dayStart,
  };
  blockSpan.set(b, { dayStart, span });
  return span;
}

function spansOf(tl: DayTimeline): DaySpan[] {
  let spans = laidSpans.get(tl);
  if (!spans) {
    const dayStart = Date.parse(tl.dayStart);
    spans = tl.blocks.map((b) => spanOf(b, dayStart));
    laidSpans.set(tl, spans);
  }
  return spans;
}

/** The timeline's blocks as spans, a running block counted up to now. */
export function blockSpans(tl: DayTimeline, now: number): DaySpan[] {
  return spansOf(tl).map((s) => (s.running && s.end < now ? { ...s, end: now } : s));
}

/** Milliseconds of today's total during which another of the day's entries ran too, at `now`. */
function parallelTime(tl: DayTimeline, now: number): number {
  return overlapTime(blockSpans(tl, now), (s) => s.counted);
}

/**
 * The parallel part from `from` up to `until`: `total` at `from`, growing by `rate` (0 or 1) for
 * each millisecond of the clock. Between two of the day's starts or ends only the running ends
 * move, all with the clock, so the part grows at one rate there.
 */
interface ParallelPiece {
  from: number;
  until: number;
  total: number;
  rate: number;
}

const parallelPieces = new WeakMap<DayTimeline, ParallelPiece>();

function parallelPiece(tl: DayTimeline, now: number): ParallelPiece {
  const spans = spansOf(tl);
  const total = parallelTime(tl, now);
  if (!spans.some((s) => s.running)) return { from: -Infinity, until: Infinity, total, rate: 0 };
  let until = Infinity;
  for (const s of spans) {
    if (s.start > now && s.start < until) until = s.start;
    if (s.end > now && s.end < until) until = s.end;
  }
  // Past the last start or end the rate holds for good: any later instant gives it.
  const at = Number.isFinite(until) ? until : now + 60_000;
  return { from: now, until, total, rate: (parallelTime(tl, at) - total) / (at - now) };
}

/**
 * Whole minutes of today's total during which another of the day's entries ran too. Time when
 * only entries the total leaves out ran at once (two meetings without a project, timers begun
 * yesterday) is none of it. The day's entries are swept once for each stretch between their
 * starts and ends that the clock enters, not at each of its ticks.
 */
export function parallelMinutes(tl: DayTimeline | null | undefined, now: number): number {
  if (!tl) return 0;
  let piece = parallelPieces.get(tl);
  if (!piece || now < piece.from || now >= piece.until) {
    piece = parallelPiece(tl, now);
    parallelPieces.set(tl, piece);
  }
  const grown = piece.rate === 0 ? 0 : piece.rate * (now - piece.from);
  return Math.floor((piece.total + grown) / 60_000);
}

/** The entries that overlap another entry of the day, a running one counted up to `now`. */
export function parallelIds(tl: DayTimeline, now: number): Set<string> {
  const spans = blockSpans(tl, now)
    .map((s) => ({ id: s.entryId, start: s.start, end: s.end }))
    .sort((a, b) => a.start - b.start);
  return overlappingIds(spans, now);
}

/** The starts of the day's blocks, ascending, while one of them runs; null when none runs. */
export function runningDayStarts(tl: DayTimeline): number[] | null {
  if (!tl.blocks.some((b) => b.running)) return null;
  return tl.blocks.map((b) => Date.parse(b.start)).sort((a, b) => a - b);
}

/**
 * The instant the parallel marks are taken at for `now` (`starts` from `runningDayStarts`). The
 * clock only moves the end of a running block, and that end meets another block only once it
 * passes the other's start: between two starts the marks stay as they are, so every instant up to
 * the next start gives those of `now`, and the clock's tick each second leaves the day's rows alone.
 */
export function parallelClock(starts: number[] | null, now: number): number {
  if (!starts || starts.length === 0) return 0;
  let lo = 0;
  let hi = starts.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (starts[mid] < now) lo = mid + 1;
    else hi = mid;
  }
  return lo < starts.length ? starts[lo] : starts[starts.length - 1] + 1;
}

/** "HH:MM:SS" of whole seconds; hours are not capped. */
export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}
