// The mock's report and day review answer in the shapes the native side sends; the figures follow
// the same rules, so the pages see realistic data in the demo.
import { describe, expect, it } from 'vitest';
import { makeClient, makeEntry, makeProject, type Entry } from '../../src/mock/demo';
import { buildDayReview, buildReport, readReportQuery, type MockBooks } from '../../src/mock/reports';
import type { DayTimeline } from '../../src/core/wire';

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const iso = (ms: number) => new Date(ms).toISOString();
const stamp = '2026-05-01T00:00:00Z';
const NOW = at(2026, 5, 20, 12);

function books(entries: Partial<Entry>[], now = NOW, firstWeekday = 2): MockBooks {
  const clients = [
    makeClient({ id: 'C1', name: 'Acme', hourlyRate: 60, currencyCode: 'EUR' }, stamp),
    makeClient({ id: 'C2', name: 'Bolt', hourlyRate: 120, currencyCode: 'USD' }, stamp),
  ];
  const projects = [
    makeProject({ id: 'P1', clientId: 'C1', name: 'Site', budgetType: 'hours', budgetAmount: 10, budgetPeriod: 'total' }, stamp),
    makeProject({ id: 'P2', clientId: 'C2', name: 'App' }, stamp),
  ];
  const list = entries.map((e, i) => makeEntry({ id: `E${i}`, startTime: stamp, ...e }, stamp));
  return {
    entries: list,
    clients,
    projects,
    now,
    defaultCurrency: 'EUR',
    earningsOf: (e, minutes) => {
      if (e.frozenEarnings != null && e.kgInvoiceRef) return e.frozenEarnings;
      const rate = clients.find((c) => c.id === (e.clientId ?? projects.find((p) => p.id === e.projectId)?.clientId))?.hourlyRate ?? 0;
      return e.billable ? (minutes / 60) * rate : 0;
    },
    text: (key) => (key === 'reports.noProject' ? 'No project' : key),
    presetRange: () => ({ start: null, end: null }),
    firstWeekday,
  };
}
const span = (start: number, minutes: number, p: Partial<Entry> = {}): Partial<Entry> => ({
  projectId: 'P1', clientId: 'C1', startTime: iso(start), endTime: iso(start + minutes * 60000), ...p,
});
const query = (start: string, end: string, granularity: string | null = 'day', compare: [string, string] | null = null) => ({
  period: 'custom', customStart: start, customEnd: end, compareStart: compare?.[0] ?? null, compareEnd: compare?.[1] ?? null, granularity, clientId: null,
});

describe('mock report', () => {
  it('splits an entry over the day buckets it overlaps and marks weekends', () => {
    // Friday 15 May 22:00 to Saturday 01:30.
    const r = buildReport(books([span(at(2026, 5, 15, 22), 210)]), query('2026-05-15', '2026-05-17'));
    expect(r.timeline.buckets.map((b) => [b.billableMinutes, b.isWeekend])).toEqual([[120, false], [90, true], [0, true]]);
    expect(r.timeline.averageMinutes).toBe(105);
    expect(r.rhythm[4][22] + r.rhythm[4][23]).toBe(120);
    expect(r.rhythm[5][0] + r.rhythm[5][1]).toBe(90);
  });

  it.each([
    ['week', '2026-05-06', '2026-05-20', 3],
    ['month', '2026-03-15', '2026-05-20', 3],
  ])('groups %s buckets from the start of the unit, never as weekends', (granularity, start, end, count) => {
    const r = buildReport(books([span(at(2026, 5, 16, 9), 60)]), query(start, end, granularity));
    expect(r.timeline.buckets).toHaveLength(count);
    expect(r.timeline.buckets.every((b) => !b.isWeekend)).toBe(true);
    expect(r.timeline.buckets.reduce((s, b) => s + b.totalMinutes, 0)).toBe(60);
  });

  // Week buckets start on the shell's first weekday, as the native timeline's weeks do.
  it.each([
    ['Sunday', 1, [at(2026, 5, 3), at(2026, 5, 10), at(2026, 5, 17)]],
    ['Monday', 2, [at(2026, 5, 4), at(2026, 5, 11), at(2026, 5, 18)]],
    ['Saturday', 7, [at(2026, 5, 2), at(2026, 5, 9), at(2026, 5, 16)]],
  ])('starts week buckets on %s when weeks start there', (_, firstWeekday, starts) => {
    // Saturday 16 May 09:00, an hour: in the week that Saturday starts, else in the one before.
    const r = buildReport(books([span(at(2026, 5, 16, 9), 60)], NOW, firstWeekday), query('2026-05-06', '2026-05-20', 'week'));
    expect(r.timeline.buckets.map((b) => b.start)).toEqual(starts.map(iso));
    expect(r.timeline.buckets.map((b) => b.totalMinutes)).toEqual(firstWeekday === 7 ? [0, 0, 60] : [0, 60, 0]);
  });

  it('stops the timeline at 1,200 buckets from the start of a longer range', () => {
    const r = buildReport(books([]), query('2020-01-01', '2026-05-20', 'day'));
    expect(r.timeline.buckets).toHaveLength(1200);
    expect(r.timeline.buckets[0].start).toBe(iso(at(2020, 1, 1)));
    expect(r.timeline.buckets[1199].start).toBe(iso(at(2020, 1, 1 + 1199)));
  });

  it('gives empty figures for a range without entries', () => {
    const r = buildReport(books([]), query('2026-05-01', '2026-05-03'));
    expect(r.kpis).toEqual({ totalMinutes: 0, billableMinutes: 0, earningsByCurrency: [], billableShare: 0, effectiveRate: null });
    expect(r.timeline.averageMinutes).toBe(0);
    expect(r.rhythm).toHaveLength(7);
    expect(r.rhythm.every((row) => row.length === 24 && row.every((v) => v === 0))).toBe(true);
    expect(r.previousKpis).toBeNull();
  });

  it('keeps currencies apart, compares with the previous range and lists time without a project', () => {
    const r = buildReport(
      books([
        span(at(2026, 5, 12, 9), 60),
        span(at(2026, 5, 12, 11), 30, { projectId: 'P2', clientId: 'C2' }),
        span(at(2026, 5, 13, 9), 30, { projectId: null, billable: false }),
        span(at(2026, 5, 5, 9), 120),
      ]),
      query('2026-05-10', '2026-05-19', 'day', ['2026-04-30', '2026-05-09']),
    );
    expect(r.kpis.earningsByCurrency).toEqual([{ code: 'EUR', amount: 60 }, { code: 'USD', amount: 60 }]);
    expect(r.kpis.effectiveRate).toBeNull();
    expect(r.previousKpis?.totalMinutes).toBe(120);
    const acme = r.clients.find((c) => c.id === 'C1')!;
    expect(acme.projects.map((p) => [p.id, p.name, p.totalMinutes])).toEqual([['P1', 'Site', 60], ['none:C1', 'No project', 30]]);
    expect([acme.billableMinutes, acme.internalMinutes]).toEqual([60, 30]);
  });

  it('prices a running timer, the only entry of its range, by its minutes so far', () => {
    const running = { projectId: 'P1', clientId: 'C1', startTime: iso(NOW - 90 * 60000), endTime: null, isRunning: true, duration: 0 };
    const r = buildReport(books([running]), query('2026-05-20', '2026-05-20'));
    expect(r.kpis).toMatchObject({ totalMinutes: 90, billableMinutes: 90, earningsByCurrency: [{ code: 'EUR', amount: 90 }], effectiveRate: 60 });
    const acme = r.clients.find((c) => c.id === 'C1')!;
    expect([acme.earnings, acme.projects[0].earnings]).toEqual([90, 90]);
  });

  it('ages open work by local days and leaves invoiced work out', () => {
    const r = buildReport(
      books([
        span(at(2026, 4, 20, 9), 60), // 30 days back
        span(at(2026, 4, 21, 9), 60), // 29 days back
        span(at(2026, 5, 1, 9), 60, { kgInvoiceRef: 'INV-1', frozenEarnings: 99 }),
      ]),
      query('2026-05-01', '2026-05-31'),
    );
    expect(r.openByClient).toHaveLength(1);
    expect(r.openByClient[0]).toMatchObject({ clientId: 'C1', openMinutes: 120, amount: 120, under30: 60, days30to60: 60, over60: 0 });
    expect(r.openItems.aging).toMatchObject({ currencyCode: 'EUR', under30: 60, days30to60: 60 });
    expect(r.invoicedThisYear).toEqual([{ code: 'EUR', amount: 99 }]);
  });

  it('rounds a client\'s, a project\'s and an age\'s money once, as the key figures do', () => {
    // Three open entries of 0.4 cents each: a cent in every sum.
    const b = { ...books([span(at(2026, 5, 11, 9), 1), span(at(2026, 5, 12, 9), 1), span(at(2026, 5, 13, 9), 1)]), earningsOf: () => 0.004 };
    const r = buildReport(b, query('2026-05-01', '2026-05-31'));
    expect(r.kpis.earningsByCurrency).toEqual([{ code: 'EUR', amount: 0.01 }]);
    expect([r.clients[0].earnings, r.clients[0].projects[0].earnings]).toEqual([0.01, 0.01]);
    expect(r.openByClient[0]).toMatchObject({ amount: 0.01, under30: 0.01, days30to60: 0, over60: 0 });
  });

  it.each([
    [540, 'tight'],
    [601, 'over'],
    [60, 'onTrack'],
  ])('an hours budget of 10 with %i minutes is %s', (minutes, state) => {
    const r = buildReport(books([span(at(2026, 5, 1, 8), minutes)]), query('2026-05-01', '2026-05-31'));
    expect(r.budgets[0]).toMatchObject({ projectId: 'P1', limit: 600, consumed: minutes, state, paceFraction: null, dailyAverage: 0, runway: null });
  });

  it('refuses a query without a period', () => {
    expect(() => readReportQuery({ customStart: '2026-05-01' })).toThrow(/query/);
    expect(() => readReportQuery({ period: 'custom', customStart: '1.5.2026' })).toThrow(/customStart/);
  });
});

describe('mock day review', () => {
  const timeline = (gaps: [number, number][], captureEnabled: boolean): DayTimeline => ({
    dayOffset: -1,
    dayStart: iso(at(2026, 5, 19)),
    dayEnd: iso(at(2026, 5, 20)),
    isToday: false,
    window: { start: iso(at(2026, 5, 19, 7)), end: iso(at(2026, 5, 19, 19)) },
    hourTicks: [],
    blocks: [],
    laneCount: 1,
    gaps: gaps.map(([s, e]) => ({ start: iso(s), end: iso(e) })),
    segments: [],
    trackedSeconds: 0,
    unassignedCount: 0,
    captureEnabled,
  });
  const review = (gaps: [number, number][], capture: boolean, dismissed: string[] = []) =>
    buildDayReview(
      { ...books([]), timeline: timeline(gaps, capture), dismissed: new Set(dismissed), ignored: new Set(), learnedProjectId: 'P1', meetingSource: () => null },
      capture,
    );

  it('keys spans by their start minute, skips short gaps and counts hidden proposals', () => {
    const first = at(2026, 5, 19, 9);
    const r = review([[first, first + 20 * 60000], [at(2026, 5, 19, 11), at(2026, 5, 19, 11, 10)], [at(2026, 5, 19, 14), at(2026, 5, 19, 15)]], false);
    expect(r.day).toBe('2026-05-19');
    expect(r.proposals.map((p) => [p.key, p.kind, p.durationMinutes])).toEqual([
      [`range-${Math.floor(first / 60000)}`, 'gap', 20],
      [`range-${Math.floor(at(2026, 5, 19, 14) / 60000)}`, 'gap', 60],
    ]);
    const hidden = review([[first, first + 20 * 60000]], false, [`range-${Math.floor(first / 60000)}`]);
    expect([hidden.proposals.length, hidden.dismissedCount]).toEqual([0, 1]);
  });

  it('proposes captured activity with the learned project when capture is on', () => {
    const r = review([[at(2026, 5, 19, 9), at(2026, 5, 19, 10)]], true);
    expect(r.proposals[0]).toMatchObject({ kind: 'activity', source: 'learnedApp', appName: 'Code', projectId: 'P1', clientName: 'Acme' });
    expect(Object.keys(r.proposals[0])).toHaveLength(14);
  });
});
