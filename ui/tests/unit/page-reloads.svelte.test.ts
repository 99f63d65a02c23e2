import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Component } from 'svelte';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import type { AppSnapshot, DayReview, ReportData } from '../../src/core/wire';
import { mainNav } from '../../src/views/main/nav.svelte';
import DayReviewPage from '../../src/views/main/pages/review/DayReviewPage.svelte';
import ReportsPage from '../../src/views/main/pages/reports/ReportsPage.svelte';
import { cleanUpMounted, mountForTest, settle, settleRequests } from './helpers';

// The pages beside the entries list while a run of writes goes on (a bulk delete in the entries
// page of the same window): every write is a new data revision; the store answers from a timer,
// after the writes made meanwhile, with what it held when asked.
const snapshotBefore = appStore.snapshot;
beforeEach(() => resetTextsForTests('en'));
afterEach(() => {
  cleanUpMounted();
  appStore.snapshot = snapshotBefore;
  vi.restoreAllMocks();
});

const reportOf = (held: number, minutes = 90) =>
  ({
    range: { start: new Date(2026, 4, 1).toISOString(), end: new Date(2026, 5, 1).toISOString() },
    kpis: { totalMinutes: minutes, billableMinutes: minutes, earningsByCurrency: [], billableShare: 1, effectiveRate: null },
    previousKpis: null,
    clients: [{ id: 'C1', name: `Acme ${held}`, totalMinutes: minutes, earnings: 0, billableMinutes: minutes, currencyCode: 'EUR', projects: [] }],
    timeline: { granularity: 'day', buckets: [], averageMinutes: 0 },
    rhythm: Array.from({ length: 7 }, () => Array<number>(24).fill(0)),
    budgets: [], openItems: { openMinutes: 0, totalsByCurrency: [], oldestDays: null, aging: null },
    invoicedThisYear: [], openByClient: [],
  }) as unknown as ReportData;
const reviewOf = (dismissedCount: number): DayReview => ({
  dayOffset: 0, dayStart: '2026-05-14T00:00:00Z', day: '2026-05-14', proposals: [], dismissedCount, captureEnabled: true,
});

type Asked = ReturnType<typeof vi.spyOn>;
const pages: [string, Component, (held: () => number) => Asked, (held: number) => void][] = [
  [
    'reports',
    ReportsPage as Component,
    (held) => vi.spyOn(appCommands, 'getReport').mockImplementation(() => later(reportOf(held()))),
    (held) => expect(document.querySelector('tr.client')?.textContent).toContain(`${held}`),
  ],
  [
    'day review',
    DayReviewPage as Component,
    (held) => vi.spyOn(appCommands, 'getDayReview').mockImplementation(() => later(reviewOf(held()))),
    (held) => expect(document.body.textContent).toContain(`${held}`),
  ],
];

function later<T>(value: T): Promise<T> {
  return new Promise((resolve) => setTimeout(() => resolve(value), 0));
}

describe('a page open while a run of writes goes on', () => {
  it.each(pages)('the %s page loads about twice for 20 writes and shows the store as it is at the end', async (_, page, answering, shows) => {
    let revision = 1;
    let held = 100;
    const written = () => {
      revision += 1;
      held += 1;
      appStore.snapshot = { revision, dataRevision: revision, currencyCode: 'EUR', timers: [], settings: {} } as unknown as AppSnapshot;
    };
    written();
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({ clients: [], projects: [] });
    const asked = answering(() => held);
    mainNav.openReview(0);
    mountForTest(page, { target: document.body.appendChild(document.createElement('div')) });
    await settleRequests(() => asked.mock.calls.length);
    const before = asked.mock.calls.length;

    for (let i = 0; i < 20; i += 1) {
      written();
      await settle();
    }
    await settleRequests(() => asked.mock.calls.length);
    expect(asked.mock.calls.length - before).toBeLessThanOrEqual(2);
    shows(held);
  });
});
