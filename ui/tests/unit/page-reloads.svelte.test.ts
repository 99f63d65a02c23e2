import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Component } from 'svelte';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import type { AppSnapshot, Catalog, DayReview, DayTimeline, EntryView, ReportData } from '../../src/core/wire';
import EntryEditor from '../../src/views/entry/EntryEditor.svelte';
import DaySection from '../../src/views/main/DaySection.svelte';
import { mainNav } from '../../src/views/main/nav.svelte';
import { emptyFigures } from '../../src/views/main/pages/clients';
import ClientsPage from '../../src/views/main/pages/ClientsPage.svelte';
import ClientsProject from '../../src/views/main/pages/ClientsProject.svelte';
import PanelDay from '../../src/views/panel/PanelDay.svelte';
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

// Snapshots come without a data change too (each minute, a panel shown or hidden, a setting): what a
// view loaded by command stays as it is until the data revision moves.
describe('a view that loads by command', () => {
  const catalog = {
    clients: [{ id: 'C1', name: 'Acme', color: null, currencyCode: 'EUR', hourlyRate: 80, isActive: true }],
    projects: [{ id: 'P1', clientId: 'C1', name: 'Website', hourlyRate: 0, billableDefault: true, isActive: true, budgetType: null }],
  } as unknown as Catalog;
  const entry = { id: 'e1', description: 'Call', clientId: 'C1', projectId: 'P1', startTime: '2026-05-13T08:00:00Z',
    endTime: '2026-05-13T09:00:00Z', isRunning: false, billable: true } as unknown as EntryView;
  const mount = (view: Component, props: Record<string, unknown> = {}) => {
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(view, { target, props });
    return target;
  };
  const earlierDay = (view: Component) => async () => {
    const asked = vi.spyOn(appCommands, 'getDayTimeline').mockReturnValue(new Promise<DayTimeline>(() => {}));
    const target = mount(view);
    await settle();
    target.querySelector<HTMLButtonElement>('button[aria-label="Previous day"]')!.click();
    return asked;
  };
  const views: [string, () => Promise<Asked>][] = [
    ["the Today page's earlier day", earlierDay(DaySection as Component)],
    ["the panel's earlier day", earlierDay(PanelDay as Component)],
    ['the entry editor', async () => {
      const asked = vi.spyOn(appCommands, 'getEntry').mockResolvedValue(entry);
      mount(EntryEditor as unknown as Component, { entryId: 'e1' });
      return asked;
    }],
    ["the clients page's figures", async () => {
      mainNav.openKunden({ kind: 'list' });
      const asked = vi.spyOn(appCommands, 'getReport').mockResolvedValue(reportOf(1));
      mount(ClientsPage as Component);
      return asked;
    }],
    ["a project page's entries", async () => {
      const asked = vi.spyOn(appCommands, 'getProjectEntries').mockResolvedValue([]);
      mount(ClientsProject as Component, { catalog, project: catalog.projects[0], figures: emptyFigures() });
      return asked;
    }],
  ];

  it.each(views)('%s is read again on a data change only', async (_, open) => {
    appStore.snapshot = {
      revision: 1, dataRevision: 1, now: '2026-05-14T10:00:00Z', currencyCode: 'EUR', timers: [], recentProjectIds: [],
      settings: { language: 'en' }, timeline: null,
    } as unknown as AppSnapshot;
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue(catalog);
    const asked = await open();
    await settle();
    expect(asked).toHaveBeenCalledTimes(1);
    appStore.snapshot = { ...appStore.snapshot, revision: 2 };
    await settle();
    expect(asked).toHaveBeenCalledTimes(1);
    appStore.snapshot = { ...appStore.snapshot, revision: 3, dataRevision: 2 };
    await settle();
    expect(asked).toHaveBeenCalledTimes(2);
  });
});
