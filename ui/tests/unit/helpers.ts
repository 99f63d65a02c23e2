// What the unit test files share: components mounted for one test and taken down after it, the wait
// for Svelte's updates, a time zone for a block of tests, and a catalog of clients and projects.
import { flushSync, mount, tick, unmount } from 'svelte';
import * as signals from 'svelte/internal/client';
import { afterAll, beforeAll, expect, onTestFinished, vi } from 'vitest';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import type { Catalog } from '../../src/core/wire';
import { catalogCache } from '../../src/views/entry/catalog.svelte';
import { newEntry } from '../../src/views/entry/overlays.svelte';

const mounted: ReturnType<typeof mount>[] = [];

/** Mounts as `mount` does and keeps the component, so that the clean-up after the test unmounts it. */
export const mountForTest: typeof mount = (component, options) => {
  const view = mount(component, options);
  mounted.push(view);
  return view;
};

/** Unmounts every component mounted for the test so far, first mounted first. */
export function unmountAll(): void {
  for (const view of mounted.splice(0)) unmount(view);
}

/**
 * The clean-up after each test that mounts: its components unmounted, then the document emptied.
 * A file's `afterEach` calls it first, before it puts back the shared state the components read.
 */
export function cleanUpMounted(): void {
  unmountAll();
  document.body.innerHTML = '';
}

/** Counts the size observers made from now on, until the test's `vi.unstubAllGlobals()`. */
export function countResizeObservers(): { made: number } {
  const counted = { made: 0 };
  const Base = globalThis.ResizeObserver;
  vi.stubGlobal(
    'ResizeObserver',
    class extends Base {
      constructor(callback: ResizeObserverCallback) {
        super(callback);
        counted.made += 1;
      }
    },
  );
  return counted;
}

/** Lets pending answers and the updates they cause run: five ticks, then a flush. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await tick();
  flushSync();
}

/** Settles until no more requests are asked for (`calls` counts them), with answers that come from a timer. */
export async function settleRequests(calls: () => number): Promise<void> {
  let before = -1;
  while (before !== calls()) {
    before = calls();
    await new Promise((r) => setTimeout(r, 5));
    await settle();
  }
}

/** Opens the picker inside `host` by its face; its search field and a key press sent to it. */
export async function openPickerIn(host: HTMLElement): Promise<{ search: HTMLInputElement; key: (name: string) => void }> {
  host.querySelector<HTMLButtonElement>('button.face')!.click();
  await tick();
  flushSync();
  const search = document.querySelector<HTMLInputElement>('input.search')!;
  const key = (name: string) => {
    search.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
    flushSync();
  };
  return { search, key };
}

/** The item of the open menu whose text is `text`, if one is shown. */
export function menuItem(text: string): HTMLElement | undefined {
  const items = document.querySelectorAll<HTMLElement>('[role="menuitem"]');
  return [...items].find((item) => item.textContent?.trim() === text);
}

/** Runs the tests of the enclosing `describe` with the clocks of time zone `zone`. */
export function inTimeZone(zone: string): void {
  beforeAll(() => {
    vi.stubEnv('TZ', zone);
  });
  afterAll(() => {
    vi.unstubAllEnvs();
  });
}

/** A catalog of active clients, each given as [id, name], and no projects. */
export const clientsCatalog = (...clients: [string, string][]): Catalog =>
  ({ clients: clients.map(([id, name]) => ({ id, name, isActive: true })), projects: [] }) as unknown as Catalog;

/** Empties the window's catalog, one cache for every view, and drops a load still on its way: the
 * next test's view loads the catalog its own test gives it, not one an earlier test loaded for the
 * same revision. */
export function forgetCatalog(): void {
  catalogCache.written();
  catalogCache.value = null;
}

/** Makes `catalog` the window's catalog for the test; a reload answers with what the cache then
 * holds, so the test changes the catalog (another window deleting a client) by setting it there. */
export function showCatalog(catalog: Catalog): void {
  const kept = catalogCache.value;
  onTestFinished(() => void (catalogCache.value = kept));
  catalogCache.value = catalog;
  vi.spyOn(appCommands, 'getCatalog').mockImplementation(async () => catalogCache.value!);
}

/** Today in the gap tests: 14 May 2026, its strip from 08:00 to 18:00 drawn 600 pixels wide with two
 * gaps, 09:00 to 10:00 and 14:00 to 15:00. */
export const gapDay = {
  at: (h: number) => new Date(2026, 4, 14, h).toISOString(),
  x: (h: number) => ((h + 0.5 - 8) / 10) * 600,
  timeline() {
    const at = gapDay.at;
    return {
      dayOffset: 0, dayStart: at(0), dayEnd: at(24), isToday: true, window: { start: at(8), end: at(18) },
      hourTicks: [], blocks: [], laneCount: 1, gaps: [{ start: at(9), end: at(10) }, { start: at(14), end: at(15) }],
      segments: [], trackedSeconds: 0, unassignedCount: 0, captureEnabled: false,
    };
  },
};

/** Each proposal for a gap is held until the test answers it. */
export function holdBackfills(): { start: string; answer: () => void }[] {
  const answers: { start: string; answer: () => void }[] = [];
  vi.spyOn(appCommands, 'prepareBackfill').mockImplementation(
    (start: string, end: string) =>
      new Promise((resolve) =>
        answers.push({ start, answer: () => resolve({ start, end, description: null, suggestedClientId: null, suggestedProjectId: null } as never) }),
      ),
  );
  return answers;
}

/** A click on the day strip in `host` at `x` pixels. */
export function clickStrip(host: HTMLElement, x: number): void {
  const band = host.querySelector<HTMLElement>('.band')!;
  for (const type of ['pointerdown', 'pointerup']) band.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: 10 }));
  flushSync();
}

/** Two gaps of the strip in `host` clicked, the first one's proposal answering last: the entry that
 * opens is the one for the gap clicked last. */
export async function expectTheGapClickedLastOpens(host: HTMLElement, answers: { start: string; answer: () => void }[]): Promise<void> {
  clickStrip(host, gapDay.x(9));
  clickStrip(host, gapDay.x(14));
  expect(answers.map((a) => a.start)).toEqual([gapDay.at(9), gapDay.at(14)]);
  answers[1].answer();
  await settle();
  answers[0].answer();
  await settle();
  expect(newEntry.open).toBe(true);
  expect(newEntry.initial?.start.toISOString()).toBe(gapDay.at(14));
}

/**
 * Stands in for the system's media queries (colour scheme, reduced motion): `matches` answers each
 * query when it is read. `listener` holds the change handler last added, null once it is removed.
 */
export function stubMatchMedia(matches: (query: string) => boolean): { listener: (() => void) | null } {
  const changes: { listener: (() => void) | null } = { listener: null };
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (query: string) =>
      ({
        get matches() {
          return matches(query);
        },
        media: query,
        addEventListener: (_: string, f: () => void) => {
          changes.listener = f;
        },
        removeEventListener: () => {
          changes.listener = null;
        },
      }) as unknown as MediaQueryList,
  );
  return changes;
}

interface Reactive {
  f: number;
  reactions: Reactive[] | null;
}
const DERIVED = 1 << 1;

/**
 * Follows the store's clock with a value of the test's own until the test ends, read wherever the
 * clock is read, and tells how many effects (a row's attributes, a text, a block of the template)
 * a tick marks to be checked again: each one that reads the clock, itself or through values
 * derived from it, however few of them then find a change. The graph is walked as Svelte walks it
 * when a value changes.
 */
export function countedClock(): { reached: () => number } {
  const store = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(appStore), 'now')!;
  const clock = signals.state(store.get!.call(appStore)) as Reactive;
  Object.defineProperty(appStore, 'now', {
    configurable: true,
    get: () => {
      signals.get(clock);
      return store.get!.call(appStore);
    },
    set: (now: number) => {
      signals.set(clock, now);
      store.set!.call(appStore, now);
    },
  });
  onTestFinished(() => {
    delete (appStore as { now?: number }).now;
  });
  return {
    reached() {
      const seen = new Set<Reactive>();
      let effects = 0;
      const walk = (from: Reactive) => {
        for (const reaction of from.reactions ?? []) {
          if (seen.has(reaction)) continue;
          seen.add(reaction);
          if (reaction.f & DERIVED) walk(reaction);
          else effects += 1;
        }
      };
      walk(clock);
      return effects;
    },
  };
}

/** How many effects a tick of the clock reaches in what `show` draws of each of `sizes` (of rows,
 * entries), each drawn alone and taken down after. */
export async function clockReach(sizes: number[], show: (n: number) => Promise<void>): Promise<number[]> {
  const reached: number[] = [];
  for (const n of sizes) {
    const clock = countedClock();
    await show(n);
    reached.push(clock.reached());
    cleanUpMounted();
  }
  return reached;
}
