// The Today page's heading and the panel's figures (its status line, the period's sum, a client's
// row) while a timer runs: what they show moves once a minute at most, and they format their day,
// time and money again only when it does, not at every tick of the clock.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import type { AppSnapshot, Catalog } from '../../src/core/wire';
import { localDayStart } from '../../src/kit/dates/zone';
import { cleanUpMounted, countedClock, mountForTest, settle, showCatalog } from './helpers';

const formatted = vi.hoisted(() => ({ money: 0, day: 0, clock: 0 }));
vi.mock('../../src/views/format', async (importOriginal) => {
  const format = await importOriginal<typeof import('../../src/views/format')>();
  return {
    ...format,
    formatMoney: (...args: Parameters<typeof format.formatMoney>) => {
      formatted.money += 1;
      return format.formatMoney(...args);
    },
    formatDayLong: (...args: Parameters<typeof format.formatDayLong>) => {
      formatted.day += 1;
      return format.formatDayLong(...args);
    },
    formatClock: (...args: Parameters<typeof format.formatClock>) => {
      formatted.clock += 1;
      return format.formatClock(...args);
    },
  };
});

const { formatDayLong, formatMoney } = await import('../../src/views/format');
const { default: TodayPage } = await import('../../src/views/main/TodayPage.svelte');
const { default: PanelHome } = await import('../../src/views/panel/PanelHome.svelte');

const at = (day: number, h: number, m = 0, s = 0) => new Date(2026, 4, day, h, m, s).getTime();
const iso = (t: number) => new Date(t).toISOString();
// A billable timer at 60 an hour since 09:00 on 14 May, an hour and 10.00 already booked that day.
const started = at(14, 9);
const today = { baseMinutes: 60, baseEarnings: 10, currencyCode: 'EUR', running: [
  { entryId: 'run', startedAt: iso(started), billable: true, hourlyRate: 60, rounding: { mode: 'none', minutes: 1 } },
] };
const catalog = {
  clients: [{ id: 'C1', name: 'Acme', isActive: true, currencyCode: 'EUR', hourlyRate: 60 }],
  projects: [{ id: 'P1', clientId: 'C1', name: 'Site', isActive: true, hourlyRate: 60 }],
} as unknown as Catalog;
const snapshotAt = (now: number) =>
  ({
    revision: 1, dataRevision: 1, recentProjectIds: ['P1'], settings: { language: 'en' }, currencyCode: 'EUR', today,
    timers: [{ entryId: 'run', startedAt: iso(started), description: 'Design', projectId: 'P1', projectName: 'Site', clientId: 'C1', clientName: 'Acme' }],
    timeline: {
      dayOffset: 0, dayStart: iso(at(14, 0)), isToday: true, window: { start: iso(at(14, 7)), end: iso(at(14, 19)) },
      hourTicks: [], laneCount: 1, gaps: [], segments: [],
      blocks: [{ entryId: 'run', start: iso(started), end: iso(now), lane: 0, running: true, projectId: 'P1' }],
    },
    panel: { period: 'thisMonth', clients: [{ id: 'C1', name: 'Acme', color: null, currencyCode: 'EUR', totals: today, projects: [], hasRunningTimer: true }], totals: today, clientsError: null, defaultExpandedClientIds: [], highlight: null, firstPlayProjectId: null, showOnboarding: false },
    shell: { os: 'linux', panelMode: 'popover' },
    unassigned: [],
  }) as unknown as AppSnapshot;

const tickTo = (now: number) => {
  appStore.now = now;
  flushSync();
};

beforeEach(() => {
  resetTextsForTests('en');
  showCatalog(catalog);
  vi.spyOn(appCommands, 'getDayTimeline').mockReturnValue(new Promise(() => {}));
  appStore.stopClock();
});
afterEach(() => {
  cleanUpMounted();
  appStore.snapshot = null;
  vi.restoreAllMocks();
});

describe('the figures beside a running timer as the clock ticks', () => {
  const counts = () => [formatted.money, formatted.day, formatted.clock];
  it.each([
    ['the Today page heading', () => mountForTest(TodayPage, { target: document.body.appendChild(document.createElement('div')) }), ['.sub'], 1],
    ['the panel status line, period sum and client row', () => mountForTest(PanelHome, { target: document.body.appendChild(document.createElement('div')), props: { onheight: () => {} } }), ['.status', '.sum', '.client-row .figure'], 3],
  ])('%s formats its money and day again only when the minute turns', async (_, mount, selectors, figures) => {
    appStore.now = at(14, 15, 0, 1);
    appStore.snapshot = snapshotAt(appStore.now);
    mount();
    await settle();
    const shown = () => selectors.map((selector) => document.querySelector(selector)!.textContent!.replace(/\s+/g, ' ')).join(' | ');
    // 6 h 00 min running since 09:00 at 60 an hour, beside the 10.00 booked.
    const [before, after] = [formatMoney(370, 'EUR'), formatMoney(371, 'EUR')];
    expect(shown().split(before).length - 1).toBe(figures);
    formatted.money = formatted.day = formatted.clock = 0;
    for (let s = 2; s < 60; s += 1) tickTo(at(14, 15, 0, s));
    expect(counts()).toEqual([0, 0, 0]);
    tickTo(at(14, 15, 1, 0));
    expect(shown().split(after).length - 1).toBe(figures);
    expect(formatted.money).toBe(figures);
  });

  it('heads the Today page with the new day once midnight passes', async () => {
    appStore.now = at(14, 23, 59, 58);
    appStore.snapshot = snapshotAt(appStore.now);
    mountForTest(TodayPage, { target: document.body.appendChild(document.createElement('div')) });
    await settle();
    const heading = () => document.querySelector('.sub')!.textContent!;
    expect(heading()).toContain(formatDayLong(at(14, 12)));
    tickTo(at(14, 23, 59, 59));
    tickTo(at(15, 0, 0, 1));
    expect(heading()).toContain(formatDayLong(at(15, 12)));
  });

  it("has a tick of the clock reach nothing that reads today's start, which still hears of midnight", () => {
    const clock = countedClock();
    appStore.now = at(14, 23, 59, 58);
    const reached = clock.reached();
    const days: number[] = [];
    const stop = $effect.root(() => {
      $effect(() => {
        days.push(appStore.today);
      });
    });
    flushSync();
    expect(clock.reached()).toBe(reached);
    tickTo(at(14, 23, 59, 59));
    tickTo(at(15, 0, 0, 1));
    tickTo(at(15, 0, 0, 2));
    expect(days).toEqual([localDayStart(at(14, 12)), localDayStart(at(15, 12))]);
    expect(appStore.today).toBe(localDayStart(at(15, 0, 0, 2)));
    stop();
  });
});
