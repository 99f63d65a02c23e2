import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, type Component } from 'svelte';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import type { AppSnapshot, DayTimeline, TimelineBlock } from '../../src/core/wire';
import DaySection from '../../src/views/main/DaySection.svelte';
import * as today from '../../src/views/main/today';
import { cleanUpMounted, clockReach, countedClock, mountForTest, settle } from './helpers';

// The marks are counted where the section takes them.
vi.mock('../../src/views/main/today', async (original) => {
  const real = await original<typeof import('../../src/views/main/today')>();
  return { ...real, parallelIds: vi.fn(real.parallelIds) };
});

// The Today page's day on a crowded day: two thousand finished entries and a timer that runs.
const snapshotBefore = appStore.snapshot;
const nowBefore = appStore.now;
beforeEach(() => {
  resetTextsForTests('en');
  // Development builds note once per row that the rows' elements are kept in a plain object.
  const warn = console.warn.bind(console);
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => {
    if (!String(args[0]).includes('binding_property_non_reactive')) warn(...args);
  });
});
afterEach(() => {
  cleanUpMounted();
  appStore.snapshot = snapshotBefore;
  appStore.now = nowBefore;
  vi.restoreAllMocks();
});

const day = new Date(2026, 4, 12).getTime();
const at = (h: number, m = 0, s = 0) => day + ((h * 60 + m) * 60 + s) * 1000;
const iso = (t: number) => new Date(t).toISOString();
const block = (entryId: string, start: number, end: number, running = false): TimelineBlock => ({
  entryId, start: iso(start), end: iso(end), lane: 0, unassigned: false, running,
  color: null, description: entryId, notes: null, clientName: 'Acme', projectName: 'Site', projectId: 'p1',
});

// A snapshot of today with these blocks in a window of the whole day or of the hours given.
function holdDay(blocks: TimelineBlock[], now: number, revision = 1, window = { start: day, end: at(24) }): void {
  const tl = {
    dayOffset: 0, dayStart: iso(day), dayEnd: iso(at(24)), isToday: true, window: { start: iso(window.start), end: iso(window.end) },
    hourTicks: [], blocks, laneCount: 1, gaps: [], segments: [], trackedSeconds: 0, unassignedCount: 0, captureEnabled: false,
  } as DayTimeline;
  appStore.snapshot = {
    revision, dataRevision: revision, now: iso(now), currencyCode: 'EUR', timers: [], recentProjectIds: [],
    settings: { language: 'en' }, timeline: tl,
  } as unknown as AppSnapshot;
}

function showDay(blocks: TimelineBlock[], now: number): HTMLElement {
  holdDay(blocks, now);
  vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({ clients: [], projects: [] });
  appStore.now = now;
  const target = document.body.appendChild(document.createElement('div'));
  mountForTest(DaySection as Component, { target });
  return target;
}

describe("the Today page's day section", () => {
  // A row names the entry's client and project as the strip's tooltip does.
  it.each<[string, Partial<TimelineBlock>, string]>([
    ['client and project', {}, '· Acme · Site'],
    ['a project of no client', { clientName: null }, '· Site'],
    ['a project whose names are gone', { clientName: null, projectName: '  ' }, '· —'],
    ['no project', { projectId: null, clientName: null, projectName: null, unassigned: true }, '· No project'],
  ])('names %s', async (_, names, place) => {
    const target = showDay([{ ...block('a', at(9), at(10)), ...names }], at(12));
    await settle();
    expect(target.querySelector('[data-entry-row] .meta:not(.tabular)')?.textContent?.trim()).toBe(place);
  });

  it('takes the parallel marks again only when the running timer reaches another entry, not on every tick', async () => {
    // Entries of 20 s each from 12:00 on, one after the other; the timer started at 11:00 and,
    // as of 11:05, reaches none of them.
    const finished = Array.from({ length: 2000 }, (_, i) => block(`e${i}`, at(12, 0, 20 * i), at(12, 0, 20 * i + 20)));
    const target = showDay([block('timer', at(11), at(11, 5), true), ...finished], at(11, 5));
    await settle();
    const marked = () => [...target.querySelectorAll('[data-entry-row]')].filter((r) => r.textContent?.includes('parallel'));
    expect(target.querySelectorAll('[data-entry-row]')).toHaveLength(2000);
    expect(marked()).toHaveLength(0);

    const taken = vi.mocked(today.parallelIds).mock.calls.length;
    for (let s = 1; s <= 30; s++) {
      appStore.now = at(11, 5, s);
      flushSync();
    }
    expect(vi.mocked(today.parallelIds).mock.calls.length).toBe(taken);

    // Past 12:00 the timer runs beside the first entry.
    appStore.now = at(12, 0, 1);
    flushSync();
    expect(marked().map((r) => r.getAttribute('data-entry-row'))).toEqual(['e0']);
  });

  it("draws again only the running block as the clock moves the strip's pixels", async () => {
    // A whole day over the strip's 600 px: a pixel is 144 s. One finished entry counts the reads
    // of what the strip maps of it.
    let reads = 0;
    const counted = block('counted', at(8), at(9));
    Object.defineProperty(counted, 'description', { enumerable: true, get: () => (reads += 1, 'counted') });
    const finished = Array.from({ length: 500 }, (_, i) => block(`e${i}`, at(12, 0, 20 * i), at(12, 0, 20 * i + 20)));
    const target = showDay([counted, block('timer', at(10), at(10), true), ...finished], at(11));
    await settle();
    const timer = () => parseFloat(target.querySelector<HTMLElement>('.band [data-entry-id="timer"]')!.style.width);
    const before = { reads, width: timer() };
    for (let m = 1; m <= 10; m++) {
      appStore.now = at(11, m);
      flushSync();
    }
    expect(timer()).toBeGreaterThan(before.width);
    expect(reads).toBe(before.reads);
  });

  // The timer started at 11:00 and reaches the first of the finished entries at 12:00; a pixel of
  // the strip's 600 is 144 s of the day.
  const crowded = (n: number) => [
    block('timer', at(11), at(11, 59, 50), true),
    ...Array.from({ length: n }, (_, i) => block(`e${i}`, at(12, 0, 20 * i), at(12, 0, 20 * i + 20))),
  ];

  it('has a tick of the clock reach as many readers with 200 entries in the day as with 20, none of the rows or blocks', async () => {
    const [few, many] = await clockReach([20, 200], async (n) => {
      const target = showDay(crowded(n), at(11, 59, 50));
      await settle();
      expect(target.querySelectorAll('[data-entry-row]')).toHaveLength(n);
      expect(target.querySelectorAll('.band [data-entry-id]')).toHaveLength(n + 1);
    });
    expect(many).toBe(few);
  });

  it('shows at each second what a day drawn afresh at that second shows', async () => {
    countedClock();
    const ticked = showDay(crowded(30), at(11, 59, 50));
    await settle();
    for (let t = at(11, 59, 51); t <= at(12, 2, 30); t += 1000) {
      appStore.now = t;
      flushSync();
      if ((t / 1000) % 16 !== 0) continue;
      const fresh = document.body.appendChild(document.createElement('div'));
      mountForTest(DaySection as Component, { target: fresh });
      flushSync();
      expect(ticked.innerHTML).toBe(fresh.innerHTML);
      fresh.remove();
    }
    expect(ticked.querySelector('[data-entry-row="e0"]')?.textContent).toContain('parallel');
  });

  it('shows after a snapshot with another timeline, with no tick in between, what a day drawn afresh shows', async () => {
    const finished = [block('b', at(10), at(10, 30)), block('a', at(11), at(12, 10))];
    const shown = showDay(finished, at(12, 30));
    await settle();
    // A timer started at 12:08 runs beside the entry of 11:00, and a window of 8:00 to 16:00 makes
    // the strip's pixel 48 s.
    holdDay([...finished, block('timer', at(12, 8), at(12, 8), true)], at(12, 30), 2, { start: at(8), end: at(16) });
    flushSync();
    const fresh = document.body.appendChild(document.createElement('div'));
    mountForTest(DaySection as Component, { target: fresh });
    flushSync();
    expect(shown.innerHTML).toBe(fresh.innerHTML);
    expect(shown.querySelector('[data-entry-row="a"]')?.textContent).toContain('parallel');
    expect(shown.querySelector('[data-entry-row="b"]')?.textContent).not.toContain('parallel');
  });
});
