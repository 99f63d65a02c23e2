// Geometry and hit testing of the day strip: blocks in lanes, hatched stretches without an entry,
// folding of lanes, drags that snap to five minutes, and the time two or more entries overlap.

import type { DayTimeline, TimelineBlock } from '../../core/wire';
import { localParts } from '../../kit/dates/zone';
import { namesLine } from '../../kit/names';
import { formatTimeOfDay } from '../format';
import { localDateText } from './draft';

export const LANE_HEIGHT = 14;
export const BAND_PAD = 2;
export const MIN_BLOCK_WIDTH = 4;
export const MIN_HIT_WIDTH = 2;
export const HIT_SLOP = 5;
export const SHOWN_LANES = 2;
export const TOOLTIP_WIDTH = 220;
export const DRAG_THRESHOLD = 3;
export const SNAP_MS = 300_000;
export const DEFAULT_WIDTH = 600;
const MIN_HATCH_MS = 60_000;

export interface MsSpan {
  start: number;
  end: number;
}

export interface StripBlock extends MsSpan {
  entryId: string;
  lane: number;
  running: boolean;
  unassigned: boolean;
  color: string | null;
  description: string | null;
  clientName: string | null;
  projectName: string | null;
}

export interface StripWindow extends MsSpan {}

const ms = (iso: string) => Date.parse(iso);

/** The timeline's blocks in milliseconds, a running block reaching at least to now, hidden ones left out. */
export function stripBlocks(tl: DayTimeline, now: number, hidden: ReadonlySet<string> = new Set()): StripBlock[] {
  return reachingTo(laidBlocks(tl, hidden), now);
}

// A block is never changed in place, and a timeline that changed brings the blocks that did not
// as the ones held (see the store): each is laid out once, and stays the object it was.
const laidOnce = new WeakMap<TimelineBlock, StripBlock>();

function laidBlock(b: TimelineBlock): StripBlock {
  let laid = laidOnce.get(b);
  if (!laid) {
    laid = {
      entryId: b.entryId,
      start: ms(b.start),
      end: ms(b.end),
      lane: b.lane,
      running: b.running,
      unassigned: !b.projectId,
      color: b.color,
      description: b.description,
      clientName: b.clientName,
      projectName: b.projectName,
    };
    laidOnce.set(b, laid);
  }
  return laid;
}

/** The timeline's blocks in milliseconds as the timeline gives them, hidden ones left out. */
export function laidBlocks(tl: DayTimeline, hidden: ReadonlySet<string> = new Set()): StripBlock[] {
  return tl.blocks.filter((b) => !hidden.has(b.entryId)).map(laidBlock);
}

/**
 * `blocks` with each running block reaching at least to `now`. The finished ones stay the objects
 * they are, so that as the clock moves a strip of a crowded day draws only the running ones again.
 */
export function reachingTo(blocks: StripBlock[], now: number): StripBlock[] {
  return blocks.map((b) => (b.running && b.end < now ? { ...b, end: now } : b));
}

export function fractionOf(win: StripWindow, t: number): number {
  const len = win.end - win.start;
  if (!(len > 0)) return 0;
  return Math.min(1, Math.max(0, (t - win.start) / len));
}

export function xOf(win: StripWindow, t: number, width: number): number {
  return fractionOf(win, t) * width;
}

/**
 * The clock as a strip `width` pixels wide draws it: `now` held at the start of the pixel's worth
 * of time it falls in. The running block's end and the now line then move only by whole pixels
 * (a pixel of a working day is a minute or more), so the clock's tick each second leaves the band
 * alone.
 */
export function pixelClock(win: StripWindow, width: number, now: number): number {
  const pixel = (win.end - win.start) / width;
  return pixel > 0 && Number.isFinite(pixel) ? Math.floor(now / pixel) * pixel : now;
}

/**
 * The left edge of something `w` pixels wide placed at `left` in a band `width` pixels wide: where
 * it is placed, moved left only as far as keeps it inside the band (an entry of a second at the
 * window's end drawn at its minimum width, the more chip at a late start).
 */
export function keptInside(left: number, w: number, width: number): number {
  return Math.max(0, Math.min(left, width - w));
}

export function instantAt(win: StripWindow, x: number, width: number): number {
  const f = width > 0 ? Math.min(1, Math.max(0, x / width)) : 0;
  return win.start + f * (win.end - win.start);
}

/** Gaps minus activity segments, pieces under a minute dropped. */
export function hatchPieces(gaps: MsSpan[], segments: MsSpan[]): MsSpan[] {
  const out: MsSpan[] = [];
  for (const gap of gaps) {
    let pieces: MsSpan[] = [{ ...gap }];
    for (const seg of segments) {
      if (seg.end <= gap.start || seg.start >= gap.end) continue;
      const next: MsSpan[] = [];
      for (const p of pieces) {
        if (seg.end <= p.start || seg.start >= p.end) {
          next.push(p);
          continue;
        }
        if (seg.start > p.start) next.push({ start: p.start, end: seg.start });
        if (seg.end < p.end) next.push({ start: seg.end, end: p.end });
      }
      pieces = next;
    }
    out.push(...pieces.filter((p) => p.end - p.start >= MIN_HATCH_MS));
  }
  return out;
}

export interface Folding {
  lanes: number;
  visible: StripBlock[];
  hidden: StripBlock[];
  /** The earliest start among the hidden blocks, where the "more" chip sits. */
  moreAt: number | null;
}

export function foldLanes(blocks: StripBlock[], laneCount: number, expanded: boolean): Folding {
  const count = Math.max(1, laneCount);
  if (count <= SHOWN_LANES || expanded) return { lanes: count, visible: blocks, hidden: [], moreAt: null };
  const visible = blocks.filter((b) => b.lane < SHOWN_LANES);
  const hidden = blocks.filter((b) => b.lane >= SHOWN_LANES);
  const moreAt = hidden.length ? Math.min(...hidden.map((b) => b.start)) : null;
  return { lanes: SHOWN_LANES, visible, hidden, moreAt };
}

export function keyboardOrder(blocks: StripBlock[]): StripBlock[] {
  return [...blocks].sort((a, b) => a.start - b.start || a.lane - b.lane);
}

/** The next block for Arrow Right (+1) or Left (-1), without wrapping; from outside the order, the first or last. */
export function stepBlock(order: StripBlock[], fromId: string | null, dir: 1 | -1): StripBlock | null {
  if (order.length === 0) return null;
  const at = fromId === null ? -1 : order.findIndex((b) => b.entryId === fromId);
  if (at < 0) return dir > 0 ? order[0] : order[order.length - 1];
  const next = at + dir;
  return next >= 0 && next < order.length ? order[next] : order[at];
}

export type HitTarget =
  | { kind: 'block'; block: StripBlock }
  | { kind: 'segment'; span: MsSpan; index: number }
  | { kind: 'gap'; span: MsSpan; index: number };

interface Candidate<T> {
  item: T;
  distance: number;
}

function nearest<T extends MsSpan>(items: T[], x: number, win: StripWindow, width: number): Candidate<T> | null {
  let best: Candidate<T> | null = null;
  for (const item of items) {
    const left = xOf(win, item.start, width);
    const w = Math.max(MIN_HIT_WIDTH, xOf(win, item.end, width) - left);
    if (x < left - HIT_SLOP || x > left + w + HIT_SLOP) continue;
    const distance = Math.abs(x - (left + w / 2));
    if (!best || distance < best.distance) best = { item, distance };
  }
  return best;
}

/**
 * The part of an activity segment inside the gap it lies in. Segments are laid on whole minutes
 * and may reach up to a minute into the entries around their gap; what a click books is only
 * the untracked time, so that it is not refused as an overlap with an entry of the same project.
 */
function untrackedPart(segment: MsSpan, gaps: MsSpan[]): MsSpan {
  const gap = gaps.find((g) => g.start < segment.end && segment.start < g.end);
  if (!gap) return { start: segment.start, end: segment.end };
  return { start: Math.max(segment.start, gap.start), end: Math.min(segment.end, gap.end) };
}

/** What lies under a point of the band: a block of that lane, or in the first lane also an activity segment or gap. */
export function hitTest(
  x: number,
  y: number,
  input: { win: StripWindow; width: number; lanes: number; blocks: StripBlock[]; segments: MsSpan[]; gaps: MsSpan[] },
): HitTarget | null {
  const { win, width } = input;
  if (width <= 0) return null;
  const lane = Math.min(Math.max(0, Math.floor((y - BAND_PAD) / LANE_HEIGHT)), Math.max(0, input.lanes - 1));
  const inLane = keyboardOrder(input.blocks.filter((b) => b.lane === lane));
  const block = nearest(inLane, x, win, width);
  if (lane > 0) return block ? { kind: 'block', block: block.item } : null;
  const segs = input.segments.map((s, index) => ({ ...s, index }));
  const seg = nearest(segs, x, win, width);
  let other: HitTarget | null = null;
  let distance = Infinity;
  if (seg) {
    other = { kind: 'segment', span: untrackedPart(seg.item, input.gaps), index: seg.item.index };
    distance = seg.distance;
  } else {
    const gaps = input.gaps.map((g, index) => ({ ...g, index }));
    const gap = nearest(gaps, x, win, width);
    if (gap) {
      other = { kind: 'gap', span: { start: gap.item.start, end: gap.item.end }, index: gap.item.index };
      distance = gap.distance;
    }
  }
  if (block && (!other || distance >= block.distance)) return { kind: 'block', block: block.item };
  return other;
}

/** Rounds an instant to the nearest five minutes, halves away from zero. */
export function snapInstant(t: number): number {
  return Math.sign(t) * Math.round(Math.abs(t) / SNAP_MS) * SNAP_MS;
}

/** The span a drag between two x positions asks for, or null when it covers 3 px or less or snaps to nothing. */
export function dragSpan(fromX: number, toX: number, win: StripWindow, width: number): MsSpan | null {
  if (Math.abs(toX - fromX) <= DRAG_THRESHOLD) return null;
  const left = snapInstant(instantAt(win, Math.min(fromX, toX), width));
  const right = snapInstant(instantAt(win, Math.max(fromX, toX), width));
  return right > left ? { start: left, end: right } : null;
}

/**
 * Milliseconds during which two or more spans overlap; spans that do not end after they start are
 * ignored. With `counts`, only the time during which at least one of the overlapping spans is a
 * counted one.
 */
export function overlapTime<T extends MsSpan>(spans: T[], counts: (span: T) => boolean = () => true): number {
  const events: [number, number, number][] = [];
  for (const s of spans) {
    const counted = counts(s) ? 1 : 0;
    if (s.end > s.start) events.push([s.start, 1, counted], [s.end, -1, -counted]);
  }
  events.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let depth = 0;
  let countedDepth = 0;
  let previous = 0;
  let total = 0;
  for (const [time, delta, counted] of events) {
    if (depth >= 2 && countedDepth >= 1) total += time - previous;
    depth += delta;
    countedDepth += counted;
    previous = time;
  }
  return total;
}

/**
 * The label under an hour tick: the hour the clock shows there, two digits, and "24" at the end of
 * the day (the next day's midnight). On the days whose clocks change the ticks still lie whole
 * hours after the day's start, so counting those hours would label every tick after the change
 * an hour off the clock the entries' times are shown in.
 */
export function hourLabel(dayStart: number, tick: number): string {
  const at = new Date(tick);
  if (tick > dayStart && localDateText(at) !== localDateText(new Date(dayStart))) return '24';
  return String(localParts(tick).hours).padStart(2, '0');
}

/**
 * Where the hour labels stand below a strip `width` wide: at each tick's x, kept at least 10 px (and
 * half a label) from either edge, every `step`-th tick labelled with the least step at which no two
 * labels `labelWidth` wide come nearer than `gap` to each other (large text, a narrow window).
 */
export function axisLabels(xs: number[], width: number, labelWidth: number, gap = 4): { index: number; x: number }[] {
  const inset = Math.max(10, labelWidth / 2);
  const at = xs.map((x, index) => ({ index, x: Math.min(Math.max(inset, x), width - inset) }));
  for (let step = 1; step < at.length; step += 1) {
    const kept = at.filter((_, i) => i % step === 0);
    if (kept.every((l, i) => i === 0 || l.x - kept[i - 1].x >= labelWidth + gap)) return kept;
  }
  return at.slice(0, 1);
}

/** The client and project of a block: the unassigned text, the names joined by " · ", or "—". */
export function blockPlace(block: Pick<StripBlock, 'unassigned' | 'clientName' | 'projectName'>, unassigned: string): string {
  if (block.unassigned) return unassigned;
  const parts = [(block.clientName ?? '').trim(), (block.projectName ?? '').trim()].filter(Boolean);
  return parts.length ? namesLine(parts) : '—';
}

/** "2h 05m" of a span. */
export function spanDuration(span: MsSpan): string {
  const minutes = Math.max(0, Math.floor((span.end - span.start) / 60_000));
  return `${Math.floor(minutes / 60)}h ${String(minutes % 60).padStart(2, '0')}m`;
}

export const clockText = (t: number): string => formatTimeOfDay(t);
