import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, tick } from 'svelte';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { AppSnapshot, EntryView, SavedFilter } from '../../src/core/wire';
import { feedbackState, resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import { entryDeleter } from '../../src/views/entry/deleter.svelte';
import { moveEntries } from '../../src/views/main/pages/bulk';
import { catalogCache } from '../../src/views/entry/catalog.svelte';
import { formatDayShort } from '../../src/views/format';
import { mainNav } from '../../src/views/main/nav.svelte';
import EntriesPage from '../../src/views/main/pages/EntriesPage.svelte';
import { cleanUpMounted, clientsCatalog, clockReach, countedClock, menuItem, mountForTest, settle, settleRequests, showCatalog } from './helpers';

beforeEach(() => resetTextsForTests('en'));
afterEach(() => {
  cleanUpMounted();
  vi.restoreAllMocks();
});

it.each([
  [{ period: 'custom' }, 'thisMonth', 'Filter · This month'],
  [{ period: 'fortnight' }, 'thisMonth', 'Filter · This month'],
  [{}, 'allTime', 'Filter · All time'],
  [{ period: 'lastWeek' }, 'lastWeek', 'Filter · Last week'],
])('a request for %j lists %s', async (request, listed, shown) => {
  const list = vi.spyOn(appCommands, 'listEntries').mockResolvedValue([]);
  vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
  mainNav.openEntriesFor(request);
  mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
  flushSync();
  await tick();
  expect(list).toHaveBeenLastCalledWith(listed);
  expect(document.body.textContent).toContain(shown);
});

const listed = (id: string, description: string): EntryView =>
  ({
    id, description, notes: null, clientId: 'C1', clientName: 'Acme', clientColor: null, projectId: 'P1', projectName: 'Website',
    startTime: '2026-05-12T09:00:00Z', endTime: '2026-05-12T10:00:00Z', durationMinutes: 60, isRunning: false, isManual: false,
    billable: true, origin: 'timer', ririMeetingUuid: null, invoiceRef: null, invoiceTitle: null, isInvoiced: false,
    draftInvoiceRef: null, earnings: 80, currencyCode: 'EUR', isIgnored: false,
  }) as EntryView;

/** The listed row whose text names `name`. */
const listRow = (name: string) => [...document.querySelectorAll<HTMLElement>('[role="row"]:not(.head)')].find((r) => r.textContent?.includes(name))!;

/** Types `query` into the page's search field. */
async function searchFor(query: string): Promise<void> {
  const search = document.querySelector<HTMLInputElement>('input[type="search"]')!;
  search.value = query;
  search.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

// The month shown first answers at once; the week asked for next is still on its way.
it('shows no entries of the period left while the chosen one is still loading, then the chosen one', async () => {
  let answerWeek: (rows: EntryView[]) => void = () => {};
  vi.spyOn(appCommands, 'listEntries').mockImplementation((period) =>
    period === 'thisMonth' ? Promise.resolve([listed('m', 'Month work')]) : new Promise((resolve) => (answerWeek = resolve)),
  );
  vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
  mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
  await settle();
  expect(document.body.textContent).toContain('Month work');

  mainNav.openEntriesFor({ period: 'lastWeek' });
  await settle();
  expect(document.body.textContent).toContain('Filter · Last week');
  expect(document.body.textContent).not.toContain('Month work');
  expect(document.querySelector('[role="status"][aria-label="Loading…"]')).not.toBeNull();

  answerWeek([listed('w', 'Week work')]);
  await settle();
  expect(document.body.textContent).toContain('Week work');
});

// The month failed to load; the week asked for next is still on its way and has not failed.
it('shows no failure of the period left while the chosen one is still loading', async () => {
  vi.spyOn(appCommands, 'listEntries').mockImplementation((period) =>
    period === 'thisMonth' ? Promise.reject(new Error('store busy')) : new Promise(() => {}),
  );
  vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
  mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
  await settle();
  expect(document.body.textContent).toContain(uiText('main.eintraege.loadError.title'));

  mainNav.openEntriesFor({ period: 'lastWeek' });
  await settle();
  expect(document.body.textContent).not.toContain(uiText('main.eintraege.loadError.title'));
  expect(document.querySelector('[role="status"][aria-label="Loading…"]')).not.toBeNull();
});

// Another suite app may store a client or project with a blank name: its rows name it as unknown.
it('names the client and project of each row, a blank name as the unknown one', async () => {
  vi.spyOn(appCommands, 'listEntries').mockResolvedValue([
    listed('a', 'Acme work'),
    { ...listed('b', 'Blank work'), clientName: ' ', projectName: '' },
    { ...listed('c', 'Loose work'), projectId: null, projectName: null },
  ]);
  vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
  mainNav.openEntriesFor({ period: 'allTime' });
  mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
  await settle();
  const place = (name: string) => listRow(name).querySelector('.line-1 .meta')?.textContent;
  expect([place('Acme work'), place('Blank work'), place('Loose work')]).toEqual([
    '· Acme · Website',
    '· Unknown Client · Unknown Project',
    `· ${uiText('main.entries.chip.unassigned')}`,
  ]);
});

// A link may name the client in other letter case (the clients page of a project that another suite
// app wrote with "c1"); the client may then be deleted in another window.
it('names the filtered client in the select as the catalog spells it, and lists all clients once it is deleted', async () => {
  vi.spyOn(appCommands, 'listEntries').mockResolvedValue([listed('a', 'Acme work'), { ...listed('b', 'Beta work'), clientId: 'C2', clientName: 'Beta' }]);
  vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
  showCatalog(clientsCatalog(['C1', 'Acme'], ['C2', 'Beta']));
  mainNav.openEntriesFor({ clientId: 'c1', period: 'allTime' });
  mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
  await settle();
  document.querySelector<HTMLButtonElement>('button[aria-haspopup="dialog"]')!.click();
  await settle();
  const clientSelect = () => [...document.querySelectorAll<HTMLButtonElement>('.zv-select button.field')][1];
  expect(clientSelect().textContent!.trim()).toBe('Acme');
  expect(document.body.textContent).not.toContain('Beta work');

  catalogCache.value = clientsCatalog(['C2', 'Beta']);
  await settle();
  expect(clientSelect().textContent!.trim()).toBe('All clients');
  expect(document.body.textContent).toContain('Beta work');
});

// Only Acme's entries are listed and a link asks for Beta's.
it('says nothing matches a client with no entries, and its reset shows all clients again', async () => {
  vi.spyOn(appCommands, 'listEntries').mockResolvedValue([listed('a', 'Acme work')]);
  vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
  showCatalog(clientsCatalog(['C1', 'Acme'], ['C2', 'Beta']));
  mainNav.openEntriesFor({ clientId: 'C2', period: 'allTime' });
  mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
  await settle();
  expect(document.body.textContent).toContain(uiText('main.entries.noHits'));
  [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === uiText('main.entries.resetFilter'))!.click();
  await settle();
  expect(document.body.textContent).toContain('Acme work');
});

// The page shows the month of 31 May from 23:59:30; at midnight "this month" is June and the rows of
// May are no answer for it: none of them is shown while June is asked for. A list that names its own
// days does not change with the clock.
it.each([
  [{ period: 'thisMonth' }, ['thisMonth', 'thisMonth'], false],
  [{ period: 'thisWeek' }, ['thisWeek', 'thisWeek'], false],
  [{}, ['allTime'], true],
])('a list for %j is asked for as %j across midnight', async (request, asked, kept) => {
  const before = appStore.now;
  try {
    appStore.now = new Date(2026, 4, 31, 23, 59, 30).getTime();
    const list = vi
      .spyOn(appCommands, 'listEntries')
      .mockResolvedValueOnce([listed('m', 'May work')])
      .mockImplementation(() => new Promise(() => {}));
    vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
    mainNav.openEntriesFor(request);
    mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
    await settle();
    expect(document.body.textContent).toContain('May work');
    appStore.now += 20_000;
    await settle();
    appStore.now += 20_000;
    await settle();
    expect(list.mock.calls.map((call) => call[0])).toEqual(asked);
    expect(document.body.textContent?.includes('May work')).toBe(kept);
  } finally {
    appStore.now = before;
  }
});

// The store behind the page: every write is a new data revision, as the program's snapshot after it;
// a list answers from a timer, after the writes made meanwhile, with the entries as they were when
// it was asked for.
describe('the list while a run of writes goes on', () => {
  const snapshotBefore = appStore.snapshot;
  afterEach(() => {
    appStore.snapshot = snapshotBefore;
    resetFeedbackForTests();
  });

  function store(count: number) {
    const stored = new Map<string, EntryView>(Array.from({ length: count }, (_, i) => [`e${i}`, listed(`e${i}`, `Work ${i}`)]));
    let revision = 1;
    const written = () => {
      revision += 1;
      appStore.snapshot = { revision, dataRevision: revision } as unknown as AppSnapshot;
    };
    written();
    const list = vi.spyOn(appCommands, 'listEntries').mockImplementation(() => {
      const rows = [...stored.values()];
      return new Promise((resolve) => setTimeout(() => resolve(rows), 0));
    });
    vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
    vi.spyOn(appCommands, 'deleteEntry').mockImplementation(async (id: string) => {
      stored.delete(id);
      written();
    });
    vi.spyOn(appCommands, 'getEntry').mockImplementation(async (id: string) => stored.get(id) ?? null);
    vi.spyOn(appCommands, 'updateEntry').mockImplementation((async (id: string, input: { projectId: string | null }) => {
      const e = { ...stored.get(id)!, projectId: input.projectId, projectName: 'Shop' };
      stored.set(id, e);
      written();
      return e;
    }) as unknown as typeof appCommands.updateEntry);
    return { stored, list, written };
  }

  const shownRows = () => [...document.querySelectorAll('[role="row"]')].map((r) => r.textContent ?? '');

  it.each([
    ['deleting', (rows: EntryView[]) => {
      const done = entryDeleter.many(rows);
      void Promise.resolve().then(() => feedbackState.confirm?.onconfirm());
      return done;
    }],
    ['moving to a project', (rows: EntryView[]) => moveEntries(rows, 'P2', 'C1')],
  ] as const)('%s 10 entries loads the list about twice and shows the store as it is at the end', async (_, run) => {
    const { stored, list } = store(12);
    mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
    await settleRequests(() => list.mock.calls.length);
    expect(shownRows().filter((r) => r.includes('Work'))).toHaveLength(12);
    const before = list.mock.calls.length;

    await run([...stored.values()].slice(0, 10));
    await settleRequests(() => list.mock.calls.length);
    expect(list.mock.calls.length - before).toBeLessThanOrEqual(2);
    const shown = shownRows().filter((r) => r.includes('Work'));
    expect(shown).toHaveLength(stored.size);
    for (const e of stored.values()) expect(shown.some((r) => r.includes(e.description!) && r.includes(e.projectName!))).toBe(true);
  });

  it('shows a write that lands while a list is on its way', async () => {
    const { stored, list, written } = store(2);
    mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
    await settleRequests(() => list.mock.calls.length);
    written();
    await settle();
    // The list asked for is on its way; the entry is deleted before it answers without it changing.
    stored.delete('e1');
    written();
    await settleRequests(() => list.mock.calls.length);
    expect(shownRows().filter((r) => r.includes('Work'))).toHaveLength(1);
  });
});

// Today holds two overlapping entries of an hour and one running for two hours; yesterday one of an
// hour.
describe('the entries of two days', () => {
  const local = (dayOffset: number, h: number, m = 0) => new Date(2026, 4, 12 + dayOffset, h, m).toISOString();
  const rows = [
    { ...listed('done', 'Morning work'), startTime: local(0, 6), endTime: local(0, 7), earnings: 0 },
    { ...listed('late', 'Review call'), startTime: local(0, 6, 30), endTime: local(0, 7, 30), earnings: 0 },
    { ...listed('run', 'Live work'), startTime: local(0, 10), endTime: null, isRunning: true, durationMinutes: 0, earnings: 0 },
    { ...listed('old', 'Old work'), startTime: local(-1, 9), endTime: local(-1, 10), earnings: 0 },
  ];
  let before = 0;
  beforeEach(() => {
    before = appStore.now;
    appStore.now = new Date(2026, 4, 12, 12).getTime();
  });
  afterEach(() => void (appStore.now = before));

  // A click on the selection box of the listed entry named `name`; the selection bar; its Delete … chosen.
  const select = async (name: string) => {
    listRow(name).querySelector<HTMLInputElement>('input[type="checkbox"]')!.click();
    await settle();
  };
  const bar = () => document.querySelector('[role="toolbar"][aria-label="Edit selection"]');
  const remove = async () => {
    bar()!.querySelector<HTMLButtonElement>('button[aria-label="More actions"]')!.click();
    await settle();
    menuItem(uiText('main.batch.delete'))!.click();
    await settle();
  };
  const mountList = async () => {
    vi.spyOn(appCommands, 'listEntries').mockResolvedValue(rows);
    vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
    mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
    await settle();
  };

  // A search for the morning's entry hides the entry it ran beside.
  it('sums each day with the running entry up to now, and marks an entry parallel to one the search hides', async () => {
    // Wide enough for the source column, where the mark is.
    vi.spyOn(Element.prototype, 'clientWidth', 'get').mockReturnValue(1200);
    await mountList();
    const headings = () => [...document.querySelectorAll('.group')].map((g) => g.textContent?.trim());
    const today = new Date(2026, 4, 12).getTime();
    expect(headings()).toEqual([
      `Today, ${formatDayShort(today)} · 4:00 · incl. 2:00 running`,
      `Yesterday, ${formatDayShort(today - 86_400_000)} · 1:00`,
    ]);
    await searchFor('morning');
    expect(headings()).toEqual([`Today, ${formatDayShort(today)} · 1:00`]);
    expect(document.querySelector('[role="grid"]')?.textContent).toContain('Timer · parallel');
  });

  // The clock passes whole minutes of the running entry; the later entry starts at 12:30.
  it("redraws the parallel marks only as the running entry's end passes another entry's start", async () => {
    vi.spyOn(Element.prototype, 'clientWidth', 'get').mockReturnValue(1200);
    let reads = 0;
    const counted = (row: EntryView) => {
      const r = { ...row };
      Object.defineProperty(r, 'id', { enumerable: true, get: () => (reads += 1, row.id) });
      return r;
    };
    const later = { ...listed('later', 'Later call'), startTime: local(0, 12, 30), endTime: local(0, 13), durationMinutes: 30, earnings: 0 };
    vi.spyOn(appCommands, 'listEntries').mockResolvedValue([...rows.map(counted), counted(later)]);
    vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
    mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
    await settle();
    const marked = () => document.querySelector('[role="grid"]')?.textContent?.match(/parallel/g)?.length;
    expect(marked()).toBe(2);
    const drawn = reads;
    for (const minute of [1, 2, 3, 29]) {
      appStore.now = new Date(2026, 4, 12, 12, minute).getTime();
      await settle();
    }
    expect(reads).toBe(drawn);
    expect(document.querySelector('.group')?.textContent).toContain('· 4:59 · incl. 2:29 running');
    appStore.now = new Date(2026, 4, 12, 12, 31).getTime();
    await settle();
    expect(marked()).toBe(4);
  });

  it('leaves an entry deleted with its undo still offered out of the list and its day', async () => {
    entryDeleter.hidden.add('late');
    try {
      await mountList();
      expect(document.querySelector('.group')?.textContent).toContain('· 3:00 · incl. 2:00 running');
      expect(document.body.textContent).not.toContain('Review call');
    } finally {
      entryDeleter.hidden.clear();
    }
  });

  it('keeps the selection when its deletion is declined and clears it once confirmed', async () => {
    const many = vi.spyOn(entryDeleter, 'many').mockResolvedValue(false);
    await mountList();
    await select('Morning work');
    expect(bar()?.textContent).toContain('1 selected');
    await remove();
    expect(bar()?.textContent).toContain('1 selected');
    many.mockResolvedValue(true);
    await remove();
    expect(many.mock.calls.map(([entries]) => entries.map((e) => e.id))).toEqual([['done'], ['done']]);
    expect(bar()).toBeNull();
  });

  it('deletes only the selected entries the search still shows', async () => {
    const many = vi.spyOn(entryDeleter, 'many').mockResolvedValue(false);
    await mountList();
    await select('Morning work');
    await searchFor('review');
    expect(bar()).toBeNull();
    await select('Review call');
    await remove();
    expect(many.mock.calls.map(([entries]) => entries.map((e) => e.id))).toEqual([['late']]);
  });
});

// Alpha and Beta are listed; the pane reads the entry it shows.
describe('the pane of the entries page', () => {
  const rows = [listed('a', 'Alpha'), { ...listed('b', 'Beta'), startTime: '2026-05-12T11:00:00Z', endTime: '2026-05-12T12:00:00Z' }];
  const pane = () => document.querySelector('aside.pane');
  const mountOn = async (request: Parameters<typeof mainNav.openEntriesFor>[0]) => {
    vi.spyOn(appCommands, 'listEntries').mockResolvedValue(rows);
    vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
    const read = vi.spyOn(appCommands, 'getEntry').mockImplementation(async (id: string) => rows.find((r) => r.id === id)!);
    mainNav.openEntriesFor(request);
    mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
    await settle();
    return read;
  };

  it('opens on a row opened and then follows the focus, but a focus alone opens nothing', async () => {
    const read = await mountOn({ period: 'allTime' });
    listRow('Alpha').focus();
    await settle();
    expect(pane()).toBeNull();
    listRow('Alpha').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    await settle();
    listRow('Beta').focus();
    await settle();
    expect(pane()).not.toBeNull();
    expect(read.mock.calls.map(([id]) => id)).toEqual(['a', 'b']);
  });

  it('shows the entry a link names', async () => {
    const read = await mountOn({ period: 'allTime', entryId: 'b' });
    expect(pane()).not.toBeNull();
    expect(read.mock.calls.map(([id]) => id)).toEqual(['b']);
  });
});

// A bar of the reports opens the entries of its bucket; the bucket gives way to a search, a period
// chosen or a saved filter applied, and the list is of that period.
describe('a bucket from the reports', () => {
  const bucket = { start: '2026-05-11', granularity: 'week', label: 'Week 20' };
  const saved = { id: 'f1', name: 'Open at Acme', chip: 'open', query: '', clientId: null, period: 'lastMonth' } as SavedFilter;
  const openFilter = async () => {
    document.querySelector<HTMLButtonElement>('button[aria-haspopup="dialog"]')!.click();
    await settle();
  };
  const pick = async (text: string) => {
    [...document.querySelectorAll<HTMLElement>('[role="menuitemradio"]')].find((o) => o.textContent?.trim() === text)!.click();
    await settle();
  };
  // The bucket's entries come oldest first, the period's newest first, each of one start in the
  // store's order: the rows of one start stand alike in both, the last stored first.
  it('lists entries of one start in the order a period lists them', async () => {
    const rowOrder = () =>
      [...document.querySelectorAll<HTMLElement>('[role="row"]:not(.head)')].map((r) => r.textContent!.match(/Work \d/)?.[0]).filter(Boolean);
    vi.spyOn(appCommands, 'getBucketEntries').mockResolvedValue([listed('b1', 'Work 1'), listed('b2', 'Work 2'), listed('b3', 'Work 3')]);
    vi.spyOn(appCommands, 'listEntries').mockResolvedValue([listed('p3', 'Work 3'), listed('p2', 'Work 2'), listed('p1', 'Work 1')]);
    mainNav.openEntriesFor({ bucket });
    mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
    await settle();
    expect(rowOrder()).toEqual(['Work 3', 'Work 2', 'Work 1']);
    await searchFor('work');
    expect(rowOrder()).toEqual(['Work 3', 'Work 2', 'Work 1']);
  });

  it.each<[string, () => Promise<void>, string]>([
    ['a search', () => searchFor('work'), 'allTime'],
    ['a period chosen', async () => {
      await openFilter();
      document.querySelector<HTMLButtonElement>('.zv-select button.field')!.click();
      await settle();
      await pick('Last week');
    }, 'lastWeek'],
    ['a saved filter applied', async () => {
      await openFilter();
      [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Open at Acme')!.click();
      await settle();
    }, 'lastMonth'],
  ])('gives way to %s', async (_name, act, period) => {
    const buckets = vi.spyOn(appCommands, 'getBucketEntries').mockResolvedValue([listed('b', 'Bucket work')]);
    const list = vi.spyOn(appCommands, 'listEntries').mockResolvedValue([listed('p', 'Period work')]);
    vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([saved]);
    mainNav.openEntriesFor({ bucket });
    mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
    await settle();
    expect(buckets.mock.calls).toEqual([['2026-05-11', 'week']]);
    expect(document.body.textContent).toContain('Bucket work');
    await act();
    expect(list.mock.calls.at(-1)).toEqual([period]);
    expect(document.body.textContent).toContain('Period work');
    expect(document.body.textContent).not.toContain('Bucket work');
  });
});

// A running timer listed among finished entries: only its minutes move with the clock.
describe('the entries page as the clock ticks', () => {
  const start = new Date('2026-05-12T11:00:00Z').getTime();
  const rows = (n: number) => [
    { ...listed('run', 'Running work'), startTime: '2026-05-12T10:30:00Z', endTime: null, isRunning: true, durationMinutes: 0 } as unknown as EntryView,
    ...Array.from({ length: n }, (_, i) => listed(`e${i}`, `Work ${i}`)),
  ];
  const showList = async (n: number, now: number) => {
    vi.spyOn(appCommands, 'listEntries').mockResolvedValue(rows(n));
    vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
    appStore.now = now;
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(EntriesPage, { target });
    await settle();
    return target;
  };

  it('has a tick of the clock reach as many readers with 200 entries listed as with 20, none of the rows', async () => {
    const [few, many] = await clockReach([20, 200], async (n) => {
      await showList(n, start);
      expect(listRow('Work 0')).toBeDefined();
    });
    expect(many).toBe(few);
  });

  it("shows the running entry's minutes and its day's sum move as the minute turns", async () => {
    countedClock();
    await showList(20, start);
    const shown = () => listRow('Running work').textContent;
    const before = shown();
    expect(before).toContain('0:30');
    for (let s = 1; s < 60; s += 1) {
      appStore.now = start + s * 1000;
      flushSync();
    }
    expect(shown()).toBe(before);
    appStore.now = start + 60_000;
    flushSync();
    expect(shown()).toContain('0:31');
    expect(document.body.textContent).toContain('20:31 · €1,680.00 · incl. 0:31 running');
  });

  // Shown from 23:59:30 on 12 May with an entry of that morning.
  it.each([
    ['this month', '', 1],
    ['a search over all time', 'morning', 0],
  ])('names the listed day anew when midnight passes, listing %s, and asks again only for a period counted from today', async (_, query, asked) => {
    const day = new Date(2026, 4, 12).getTime();
    const morning = { ...listed('m', 'Morning work'), startTime: new Date(day + 9 * 3_600_000).toISOString(), endTime: new Date(day + 10 * 3_600_000).toISOString() };
    const list = vi.spyOn(appCommands, 'listEntries').mockResolvedValue([morning]);
    vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
    appStore.now = new Date(2026, 4, 12, 23, 59, 30).getTime();
    mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
    await settle();
    if (query) await searchFor(query);
    const heading = () => document.querySelector('.group')?.textContent?.trim();
    expect(heading()).toContain(`Today, ${formatDayShort(day)}`);
    const calls = list.mock.calls.length;
    appStore.now = new Date(2026, 4, 13, 0, 0, 1).getTime();
    await settleRequests(() => list.mock.calls.length);
    expect(heading()).toContain(`Yesterday, ${formatDayShort(day)}`);
    expect(list.mock.calls.length - calls).toBe(asked);
  });
});
