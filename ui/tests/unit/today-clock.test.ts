// The parallel part of today's total as the clock moves: the figure of every instant is the one the
// day's entries give at that instant, while the entries are swept only when the clock enters
// another stretch between their starts and ends, not at each tick of a running timer.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { DayTimeline } from '../../src/core/wire';

const sweeps = vi.hoisted(() => ({ count: 0 }));
vi.mock('../../src/views/entry/strip', async (importOriginal) => {
  const strip = await importOriginal<typeof import('../../src/views/entry/strip')>();
  return {
    ...strip,
    overlapTime: (...args: Parameters<typeof strip.overlapTime>) => {
      sweeps.count += 1;
      return strip.overlapTime(...args);
    },
  };
});

const { overlapTime } = await import('../../src/views/entry/strip');
const { blockSpans, parallelMinutes } = await import('../../src/views/main/today');

const day = new Date(2026, 4, 12).getTime();
const at = (h: number, m = 0, s = 0) => day + h * 3_600_000 + m * 60_000 + s * 1000;
const iso = (t: number) => new Date(t).toISOString();
type Shape = [id: string, start: number, end: number, running?: boolean, unassigned?: boolean];
const timeline = (shape: Shape[]) =>
  ({
    dayStart: iso(day),
    blocks: shape.map(([entryId, start, end, running = false, unassigned = false]) => ({
      entryId, start: iso(start), end: iso(end), running, unassigned, lane: 0,
    })),
  }) as unknown as DayTimeline;

/** The figure as the day's entries give it at `now`, swept anew. */
const sweptAt = (tl: DayTimeline, now: number) => Math.floor(overlapTime(blockSpans(tl, now), (s) => s.counted) / 60_000);

beforeEach(() => {
  sweeps.count = 0;
});

describe('the parallel part of today as the clock moves', () => {
  // Each day with the instants the clock is read at: every 97 seconds through the day, forwards,
  // then the same instants in a shuffled order (a clock set back, a window shown again later).
  const instants = Array.from({ length: Math.floor(86_400 / 97) }, (_, i) => day + i * 97_000);
  const shuffled = [...instants].sort((a, b) => ((a * 7919) % 1_000_003) - ((b * 7919) % 1_000_003));
  it.each<[string, Shape[]]>([
    ['a timer running alone', [['run', at(9), at(9), true]]],
    ['a timer running over finished entries, one inside it, one later', [
      ['run', at(9), at(9, 30), true], ['inside', at(10), at(11)], ['later', at(14), at(15, 30)], ['before', at(7), at(8)],
    ]],
    ['two timers running at once beside an entry', [['a', at(8), at(8), true], ['b', at(9), at(9), true], ['c', at(12), at(13)]]],
    ['a timer begun yesterday beside meetings without a project', [
      ['y', at(0), at(1), true], ['m1', at(9), at(10), false, true], ['m2', at(9, 30), at(10), false, true], ['e', at(11), at(12)],
    ]],
    ['a running block whose end lies after now (a clock behind the store)', [['run', at(10), at(16), true], ['e', at(12), at(13)]]],
    ['a day where nothing runs', [['a', at(9), at(10)], ['b', at(9, 30), at(11)]]],
    ['entries of no length and touching ones under a timer', [
      ['run', at(6), at(6), true], ['zero', at(9), at(9)], ['t1', at(10), at(11)], ['t2', at(11), at(12)],
    ]],
  ])('reads at every instant what the entries give then: %s', (_, shape) => {
    for (const order of [instants, shuffled]) {
      const tl = timeline(shape);
      const reference = timeline(shape);
      const shown = order.map((now) => parallelMinutes(tl, now));
      const expected = order.map((now) => sweptAt(reference, now));
      expect(shown).toEqual(expected);
    }
  });

  it("sweeps a crowded day's entries once for a minute of ticks of its running timer", () => {
    const finished: Shape[] = Array.from({ length: 60 }, (_, i) => [`e${i}`, at(7, i * 6), at(7, i * 6 + 5)]);
    // The timer began at 12:00 beside the last entries; the clock ticks at 15:00 and after.
    const shape: Shape[] = [...finished, ['run', at(12), at(12), true], ['beside', at(12, 10), at(12, 40)]];
    const expected = sweptAt(timeline(shape), at(15));
    expect(expected).toBeGreaterThan(0);
    sweeps.count = 0;
    const tl = timeline(shape);
    const shown = Array.from({ length: 60 }, (_, s) => parallelMinutes(tl, at(15, 0, s)));
    expect(shown).toEqual(Array(60).fill(expected));
    // The stretch after the day's last end is read once, with the instant that gives its rate.
    expect(sweeps.count).toBeLessThanOrEqual(2);
  });
});
