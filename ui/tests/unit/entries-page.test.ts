import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { flushSync } from 'svelte';
import { cleanUpMounted, inTimeZone, mountForTest, settle } from './helpers';
import { appCommands } from '../../src/core/commands';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import type { Catalog, DayTimeline, EntryView, SavedFilter } from '../../src/core/wire';
import EntriesFilter from '../../src/views/main/pages/EntriesFilter.svelte';
import { expireToast, feedbackState, resetFeedbackForTests, showToast, undoToast } from '../../src/kit/layers/feedback.svelte';
import { entryDeleter, manyDeleteQuestion } from '../../src/views/entry/deleter.svelte';
import { drawnItems, virtualWindow } from '../../src/kit/frames/frames';
import { formatDateShort, formatDayLong, formatDayShort, formatTimeOfDay, formatTimeShort } from '../../src/views/format';
import { keptChips } from '../../src/views/main/pages/chipFit';
import { SavedFilterStore, savedFilters } from '../../src/views/main/pages/savedFilters.svelte';
import { moveEntries, setEntriesBillable } from '../../src/views/main/pages/bulk';
import { parallelClock, parallelIds as todayParallelIds } from '../../src/views/main/today';
import {
  appliedSavedFilter, batchSummary, chipCounts, dayKind, entryMatchesChip, entryMatchesFilter, entryStatus, entryStatusText, findSavedFilter,
  EntryDays, entrySpans, groupEntriesByDay, liveEntryMinutes, normaliseSavedFilter, parallelEntryIds, parallelIds, savedFilterInput, searchTerms, visibleChips,
  type EntryChip, type EntryFilter,
} from '../../src/views/main/pages/entries';

const at = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const iso = (ms: number) => new Date(ms).toISOString();

function entry(over: Partial<EntryView> = {}): EntryView {
  return {
    id: 'e1', description: 'Work', notes: null, clientId: 'C1', clientName: 'Acme', clientColor: null,
    projectId: 'P1', projectName: 'Website', startTime: iso(at(2026, 5, 12, 9)), endTime: iso(at(2026, 5, 12, 10)),
    durationMinutes: 60, isRunning: false, isManual: false, billable: true, origin: 'timer', ririMeetingUuid: null,
    invoiceRef: null, invoiceTitle: null, isInvoiced: false, draftInvoiceRef: null, earnings: 80, currencyCode: 'EUR',
    isIgnored: false, ...over,
  };
}

beforeEach(() => resetTextsForTests('en'));
afterEach(() => {
  cleanUpMounted();
  vi.restoreAllMocks();
  resetFeedbackForTests();
});

describe('chips and statuses', () => {
  const invoiced = entry({ invoiceRef: 'rerud:zuruz/invoice:RE-2026-014' });
  const cases: [string, EntryView, EntryChip[], string][] = [
    ['billable, open', entry(), ['all', 'open'], 'Not invoiced'],
    ['invoiced and billable is in "all" only', invoiced, ['all'], 'RE-2026-014'],
    ['invoice title wins over the reference', entry({ invoiceRef: 'x:1', invoiceTitle: ' May invoice ' }), ['all'], 'May invoice'],
    ['ignored without project is in no chip but "all"', entry({ projectId: null, isIgnored: true }), ['all'], 'Ignored'],
    ['without project', entry({ projectId: null }), ['all', 'unassigned'], 'No project'],
    ['internal client without project is unassigned only', entry({ projectId: null, clientId: 'rure-internal' }), ['all', 'unassigned'], 'No project'],
    ['internal client, any case', entry({ clientId: 'rure-internal', billable: false }), ['all', 'internal'], 'Internal'],
    ['from riri, not billable', entry({ origin: 'riri', billable: false }), ['all', 'riri'], 'Not billable'],
    ['in a draft invoice', entry({ draftInvoiceRef: 'D1' }), ['all', 'open'], 'In zuruz draft'],
    ['running beats everything', entry({ isRunning: true, projectId: null }), ['all', 'unassigned'], 'Running'],
  ];
  it.each(cases)('%s', (_, e, chips, status) => {
    expect((['all', 'open', 'internal', 'riri', 'unassigned'] as EntryChip[]).filter((c) => entryMatchesChip(e, c))).toEqual(chips);
    expect(entryStatusText(e)).toBe(status);
  });

  it('shows riri only when installed with entries or chosen, and unassigned only with entries or chosen', () => {
    const counts = chipCounts([entry(), entry({ id: 'e2', origin: 'riri' })]);
    expect(visibleChips(counts, 'all', true)).toEqual(['all', 'open', 'internal', 'riri']);
    expect(visibleChips(counts, 'all', false)).toEqual(['all', 'open', 'internal']);
    expect(visibleChips(chipCounts([entry()]), 'riri', true)).toEqual(['all', 'open', 'internal', 'riri']);
    expect(visibleChips(chipCounts([entry()]), 'unassigned', false)).toEqual(['all', 'open', 'internal', 'unassigned']);
  });

  it('runs the status of a stopped entry with a project through the remaining rules in order', () => {
    expect(entryStatus(entry({ billable: false }))).toBe('nonBillable');
    expect(entryStatus(entry({ draftInvoiceRef: 'D', clientId: 'RURE-INTERNAL' }))).toBe('draft');
  });
});

describe('search and client filter', () => {
  const e = entry({ description: 'Rechnung prüfen', notes: 'Quartal', clientName: 'Müller GmbH' });
  it.each([
    ['', '', true],
    ['RECHNUNG', '', true],
    ['quartal müller', '', true],
    ['status:open rechnung', '', true],
    ['>100 rechnung', '', true],
    ['rechnung fehlt', '', false],
    ['', 'C2', false],
    ['', 'C1', true],
    // Another suite app may write the entry's client id in other letter case.
    ['', 'c1', true],
  ])('query %j, client %j', (query, clientId, hit) => {
    expect(entryMatchesFilter(e, { chip: 'all', clientId }, searchTerms(query))).toBe(hit);
  });
  // What a full-text query, a LIKE pattern or a regular expression would read as syntax is looked
  // for as the characters typed; a name:value token or a comparison is set aside, not searched.
  const typed = entry({ description: 'Call with O\'Brien: 100% "done" (v2) {a b}', notes: 'file_name C:\\temp 👩‍💻 İstanbul', clientName: 'Acme' });
  it.each([
    ['"', true],
    ['"done"', true],
    ['"done', true],
    ["o'brien", true],
    ['%', true],
    ['100%', true],
    ['1%', false],
    ['_', true],
    ['l_w', false],
    ['\\', true],
    ['*', false],
    ['.*', false],
    ['(v2)', true],
    ['(', true],
    ['{a b}', true],
    ['brien: 100%', true],
    ['👩‍💻', true],
    ['👩', true],
    ['İSTANBUL', true],
    ['col:term', true],
    ['col:term nothing', false],
    ['>=1.000,5', true],
    ['  acme  ', true],
    ['acme\ncall', true],
    ['x'.repeat(500), false],
  ])('typed query %j', (query, hit) => {
    expect(entryMatchesFilter(typed, { chip: 'all', clientId: '' }, searchTerms(query))).toBe(hit);
  });
  /** What the filter's two selects show and the clients offered, for a filter on `clientId` over `rows`. */
  function offeredClients(
    clientId: string,
    rows: { clientId: string | null }[],
    clients: { id: string; name: string; isActive: boolean }[] = [
      { id: 'C1', name: 'Acme', isActive: true },
      { id: 'C2', name: 'Old Studio', isActive: false },
    ],
  ): { shown: string[]; offered: string[] } {
    const catalog = { clients, projects: [] } as unknown as Catalog;
    const target = document.body.appendChild(document.createElement('div'));
    const filter: EntryFilter = { chip: 'all', query: '', clientId, period: 'lastMonth' };
    mountForTest(EntriesFilter, { target, props: { filter, bucketLabel: null, catalog, rows, onchange() {}, onclearbucket() {} } });
    flushSync();
    target.querySelector<HTMLButtonElement>('[aria-haspopup="dialog"]')!.click();
    flushSync();
    const selects = [...document.querySelectorAll<HTMLButtonElement>('.zv-select button.field')];
    const shown = selects.map((b) => b.textContent!.trim());
    selects[1].click();
    flushSync();
    const offered = [...document.querySelectorAll<HTMLElement>('[role="menuitemradio"]')].map((o) => o.textContent!.trim());
    return { shown, offered };
  }
  it('keeps the chosen archived client in the client select when the period shows none of its entries', () => {
    expect(offeredClients('C2', [])).toEqual({ shown: ['Last month', 'Old Studio'], offered: ['All clients', 'Acme', 'Old Studio'] });
  });
  // Another suite app may write "c2" for the client "C2" on the entries it books.
  it('offers an archived client whose entries of the period name it in other letter case', () => {
    expect(offeredClients('', [{ clientId: 'c2' }]).offered).toEqual(['All clients', 'Acme', 'Old Studio']);
  });
  // A name is shown trimmed and a blank one as "—": the client stands where that reads, as in the
  // reports' client select, not first for its leading blanks.
  it('lists a client by the name it shows, in German order', () => {
    const clients = ['Zoë', '  Zebra', 'Äpfel', 'Acme', '  ', 'Project 2', 'Project 10'].map((name, i) => ({ id: `C${i}`, name, isActive: true }));
    expect(offeredClients('', [], clients).offered).toEqual(['All clients', '—', 'Acme', 'Äpfel', 'Project 10', 'Project 2', 'Zebra', 'Zoë']);
  });
  // Pasted or synced text may hold an umlaut as its vowel and a combining mark.
  it.each([
    ['Mu\u0308ller GmbH', 'müller'],
    ['Müller GmbH', 'Mu\u0308ller'],
    ['Mu\u0308ller GmbH', 'MU\u0308LLER'],
    ['Müller GmbH', 'ü'],
    ['Mu\u0308ller GmbH', 'ü'],
  ])('finds a client stored as %j when searching %j', (clientName, query) => {
    expect(entryMatchesFilter(entry({ clientName }), { chip: 'all', clientId: '' }, searchTerms(query))).toBe(true);
  });
});

describe('day groups', () => {
  it('groups by local day newest first, sums live minutes, running minutes and earnings per currency', () => {
    const now = at(2026, 5, 12, 12);
    const rows = [
      entry({ id: 'a', startTime: iso(at(2026, 5, 11, 9)), earnings: 50 }),
      entry({ id: 'b', startTime: iso(at(2026, 5, 12, 8)), earnings: 10, currencyCode: 'USD' }),
      entry({ id: 'c', startTime: iso(at(2026, 5, 12, 11)), isRunning: true, endTime: null, durationMinutes: 0, earnings: 0 }),
      entry({ id: 'd', startTime: iso(at(2026, 5, 12, 9)), earnings: 20 }),
    ];
    const groups = groupEntriesByDay(rows, now);
    expect(groups.map((g) => g.rows.map((r) => r.id))).toEqual([['c', 'd', 'b'], ['a']]);
    expect(groups[0]).toMatchObject({ minutes: 180, runningMinutes: 60 });
    expect([...groups[0].earnings]).toEqual([['USD', 10], ['EUR', 20]]);
    expect(liveEntryMinutes(rows[2], now)).toBe(60);
  });

  it('sums a currency code written in another letter case as one, shown upper case', () => {
    const rows = [
      entry({ id: 'a', earnings: 50, currencyCode: 'usd' }),
      entry({ id: 'b', earnings: 10, currencyCode: 'USD' }),
      entry({ id: 'c', earnings: 20, currencyCode: '' }),
    ];
    const [day] = groupEntriesByDay(rows, at(2026, 5, 12, 12), 'eur');
    expect([...day.earnings]).toEqual([['USD', 60], ['EUR', 20]]);
  });

  it('orders rows by their instant, also within one second where the written fraction differs', () => {
    // The native side writes no fraction at a whole second and three digits for milliseconds.
    const rows = [
      entry({ id: 'whole', startTime: '2026-05-12T08:00:00Z' }),
      entry({ id: 'later', startTime: '2026-05-12T08:00:00.250Z' }),
      entry({ id: 'next', startTime: '2026-05-12T08:00:01Z' }),
    ];
    const [day] = groupEntriesByDay(rows, at(2026, 5, 12, 12));
    expect(day.rows.map((r) => r.id)).toEqual(['next', 'later', 'whole']);
  });

  // The days of a list are ordered once and a search only keeps rows of them: the groups are those
  // of grouping and sorting what the search keeps, row for row and sum for sum.
  describe('of a list ordered once, for what a filter keeps', () => {
    function groupedAfresh(rows: EntryView[], now: number) {
      const dayOf = (r: EntryView) => {
        const t = Date.parse(r.startTime);
        const d = new Date(Number.isFinite(t) ? t : 0);
        return [d.getFullYear(), d.getMonth() + 1, d.getDate()].map((n) => String(n).padStart(2, '0')).join('-');
      };
      const startOf = (r: EntryView) => (Number.isFinite(Date.parse(r.startTime)) ? Date.parse(r.startTime) : -Infinity);
      const days = [...new Set(rows.map(dayOf))].sort().reverse();
      return days.map((day) => {
        const inDay = rows.filter((r) => dayOf(r) === day);
        const earnings = new Map<string, number>();
        for (const r of inDay) {
          const code = (r.currencyCode || 'EUR').toUpperCase();
          if (r.earnings > 0) earnings.set(code, (earnings.get(code) ?? 0) + r.earnings);
        }
        return {
          day,
          ids: [...inDay].sort((a, b) => startOf(b) - startOf(a) || 0).map((r) => r.id),
          minutes: inDay.reduce((sum, r) => sum + liveEntryMinutes(r, now), 0),
          running: inDay.filter((r) => r.isRunning).reduce((sum, r) => sum + liveEntryMinutes(r, now), 0),
          earnings: [...earnings],
        };
      });
    }
    const now = at(2026, 5, 12, 12);
    const rows = [
      entry({ id: 'late', description: 'Audit call', startTime: iso(at(2026, 5, 11, 22)), endTime: iso(at(2026, 5, 12, 1)), earnings: 0.1 }),
      entry({ id: 'over', description: 'Audit review', startTime: iso(at(2026, 5, 11, 23)), endTime: iso(at(2026, 5, 12, 0, 30)), earnings: 0.2, currencyCode: 'usd' }),
      entry({ id: 'run', description: 'Website build', startTime: iso(at(2026, 5, 12, 11)), endTime: null, isRunning: true, durationMinutes: 0, earnings: 0 }),
      entry({ id: 'same1', description: 'Audit notes', startTime: '2026-05-12T08:00:00Z', earnings: 0.3 }),
      entry({ id: 'same2', description: 'Website copy', startTime: '2026-05-12T08:00:00.000Z', earnings: 0.7, clientId: 'C2' }),
      entry({ id: 'frac', description: 'Audit plan', startTime: '2026-05-12T08:00:00.250Z', projectId: null, earnings: 0 }),
      entry({ id: 'bad', description: 'Imported audit', startTime: 'not a time', earnings: 5 }),
      entry({ id: 'old', description: 'Website launch', startTime: iso(at(2025, 12, 31, 23, 59)), earnings: 12.5 }),
    ];
    const days = new EntryDays(rows);
    it.each<[string, EntryFilter]>([
      ['everything', { chip: 'all', query: '', clientId: '', period: 'allTime' }],
      ['a search for audit', { chip: 'all', query: 'audit', clientId: '', period: 'allTime' }],
      ['a search no row matches', { chip: 'all', query: 'zebra', clientId: '', period: 'allTime' }],
      ['one client and a search', { chip: 'all', query: 'website', clientId: 'C1', period: 'allTime' }],
      ['the unassigned chip', { chip: 'unassigned', query: '', clientId: '', period: 'allTime' }],
    ])('%s', (_, filter) => {
      const kept = rows.filter((r) => entryMatchesFilter(r, filter, searchTerms(filter.query)));
      const groups = days.group(kept, now);
      expect(groups.map((g) => ({
        day: g.day, ids: g.rows.map((r) => r.id), minutes: g.minutes, running: g.runningMinutes, earnings: [...g.earnings],
      }))).toEqual(groupedAfresh(kept, now));
      expect(groups).toEqual(groupEntriesByDay(kept, now));
    });
    it('orders rows it was not made from as well', () => {
      const other = [entry({ id: 'x', startTime: iso(at(2026, 5, 12, 7)) }), entry({ id: 'y', startTime: iso(at(2026, 5, 12, 9)) })];
      expect(days.group(other, now).map((g) => g.rows.map((r) => r.id))).toEqual([['y', 'x']]);
    });
  });

  it.each([
    ['today', at(2026, 5, 12), at(2026, 5, 12, 15), 'today'],
    ['the day before', at(2026, 5, 11), at(2026, 5, 12, 15), 'yesterday'],
    ['two days before', at(2026, 5, 10), at(2026, 5, 12, 15), 'other'],
  ])('%s', (_, day, now, kind) => {
    expect(dayKind(day, now)).toBe(kind);
  });

  // In Berlin half past midnight on 12 May is still 11 May by the UTC clock.
  describe('in a zone ahead of UTC', () => {
    inTimeZone('Europe/Berlin');
    it('puts each entry under the local day it started on, around midnight', () => {
      const rows = [
        entry({ id: 'early', startTime: iso(at(2026, 5, 12, 0, 30)), endTime: iso(at(2026, 5, 12, 1)) }),
        entry({ id: 'late', startTime: iso(at(2026, 5, 11, 23, 30)), endTime: iso(at(2026, 5, 12, 0, 15)) }),
      ];
      const groups = groupEntriesByDay(rows, at(2026, 5, 12, 12));
      expect(groups.map((g) => [g.day, g.dayStart, g.rows.map((r) => r.id)])).toEqual([
        ['2026-05-12', at(2026, 5, 12), ['early']],
        ['2026-05-11', at(2026, 5, 11), ['late']],
      ]);
    });
  });

  // Berlin's clocks went forward on 29 March 2026: that day had 23 hours.
  describe('on the day after a day of 23 hours', () => {
    inTimeZone('Europe/Berlin');
    it('names that day yesterday and the one before it by its date', () => {
      const now = new Date(2026, 2, 30, 12).getTime();
      expect([dayKind(new Date(2026, 2, 29).getTime(), now), dayKind(new Date(2026, 2, 28).getTime(), now)]).toEqual(['yesterday', 'other']);
    });
  });
});

describe('parallel entries', () => {
  it('marks overlapping entries with the one holding the latest end, a running one up to now', () => {
    const rows = [
      entry({ id: 'a', startTime: iso(at(2026, 5, 12, 9)), endTime: iso(at(2026, 5, 12, 12)) }),
      entry({ id: 'b', startTime: iso(at(2026, 5, 12, 10)), endTime: iso(at(2026, 5, 12, 10, 30)) }),
      entry({ id: 'c', startTime: iso(at(2026, 5, 12, 12)), endTime: iso(at(2026, 5, 12, 13)) }),
      entry({ id: 'd', startTime: iso(at(2026, 5, 12, 12, 30)), endTime: null, isRunning: true }),
    ];
    expect([...parallelEntryIds(rows, at(2026, 5, 12, 14))].sort()).toEqual(['a', 'b', 'c', 'd']);
    expect([...parallelEntryIds(rows.slice(0, 1).concat(rows[2]), at(2026, 5, 12, 14))]).toEqual([]);
  });

  // An entry of no time (written with its end at its start, or before it) ran beside nothing, and
  // the entry it lies in ran beside nothing because of it.
  const t = (h: number, m = 0) => iso(at(2026, 5, 12, h, m));
  it.each([
    ['inside a finished entry', { startTime: t(9, 30), endTime: t(9, 30) }, []],
    ['at the start of a finished entry', { startTime: t(9), endTime: t(9) }, []],
    ['inside a running entry', { startTime: t(11), endTime: t(11) }, []],
    ['ending before it starts', { startTime: t(9, 40), endTime: t(9, 20) }, []],
    ['of 59 seconds inside a finished entry', { startTime: t(9, 30), endTime: iso(at(2026, 5, 12, 9, 30) + 59_000) }, ['host', 'short']],
  ])('an entry %s', (_, times, marked) => {
    const rows = [
      entry({ id: 'host', startTime: t(9), endTime: t(10) }),
      entry({ id: 'short', ...times }),
      entry({ id: 'run', startTime: t(10, 30), endTime: null, isRunning: true }),
    ];
    const now = at(2026, 5, 12, 12);
    expect([...parallelEntryIds(rows, now)].sort()).toEqual(marked);
    // The Today page marks the day's blocks by the same rule.
    const block = (id: string, start: string, end: string, running = false) => ({ entryId: id, start, end, running });
    const tl = {
      dayStart: t(0),
      blocks: [block('host', t(9), t(10)), block('short', times.startTime, times.endTime), block('run', t(10, 30), t(11, 30), true)],
    } as unknown as DayTimeline;
    expect([...todayParallelIds(tl, now)].sort()).toEqual(marked);
  });

  // The spans are ordered once per list; the clock only moves the running entry's end.
  const running = entry({ id: 'run', startTime: iso(at(2026, 5, 12, 9)), endTime: null, isRunning: true });
  const later = entry({ id: 'later', startTime: iso(at(2026, 5, 12, 9, 30)), endTime: iso(at(2026, 5, 12, 9, 45)) });
  it.each([
    ['the running entry reaches past the later one', at(2026, 5, 12, 10), ['later', 'run']],
    ['the clock still before the later one starts', at(2026, 5, 12, 9, 20), []],
    ['no clock yet (0) ends the running entry before it began', 0, []],
  ])('%s', (_, now, ids) => {
    const spans = entrySpans([later, running]);
    expect(spans.map((s) => [s.id, s.end])).toEqual([['run', null], ['later', at(2026, 5, 12, 9, 45)]]);
    expect([...parallelIds(spans, now)].sort()).toEqual(ids);
  });

  // A running entry from 9:00 beside entries closed before it, inside it, of no time, and to come.
  it('takes the same marks at the instant the clock gives them as at the clock itself', () => {
    const t = (h: number, m = 0) => iso(at(2026, 5, 12, h, m));
    const rows = [
      entry({ id: 'run', startTime: t(9), endTime: null, isRunning: true }),
      entry({ id: 'before', startTime: t(8), endTime: t(9, 10) }),
      entry({ id: 'inside', startTime: t(9, 30), endTime: t(9, 40) }),
      entry({ id: 'zero', startTime: t(10), endTime: t(10) }),
      entry({ id: 'next', startTime: t(10, 15), endTime: t(11) }),
      entry({ id: 'tie', startTime: t(10, 15), endTime: t(10, 20) }),
    ];
    const spans = entrySpans(rows);
    const starts = spans.map((s) => s.start);
    for (let now = at(2026, 5, 12, 7); now <= at(2026, 5, 12, 12); now += 60_000) {
      expect([...parallelIds(spans, parallelClock(starts, now))].sort(), new Date(now).toISOString()).toEqual([...parallelIds(spans, now)].sort());
    }
  });

  it('leaves out entries whose times do not parse', () => {
    expect(entrySpans([entry({ id: 'x', startTime: 'soon' }), entry({ id: 'y', endTime: 'later' })])).toEqual([]);
  });
});

describe('saved filters', () => {
  const saved = (over: Partial<SavedFilter>): SavedFilter => ({ id: 'f', name: 'F', chip: 'all', query: '', clientId: null, period: 'thisMonth', ...over });
  it('normalises unknown chips and missing clients, and finds the filter equal to the current one', () => {
    expect(normaliseSavedFilter(saved({ chip: 'weird', clientId: null, period: 'custom' }))).toEqual({ chip: 'all', query: '', clientId: '', period: 'thisMonth' });
    const current: EntryFilter = { chip: 'open', query: ' acme ', clientId: 'C1', period: 'allTime' };
    const list = [saved({ id: 'x', chip: 'open', query: 'acme', clientId: null, period: 'allTime' }), saved({ id: 'y', chip: 'open', query: 'acme', clientId: 'C1', period: 'allTime' })];
    expect(findSavedFilter(list, current)?.id).toBe('y');
    expect(savedFilterInput('  Open at Acme ', { ...current, clientId: '' })).toEqual({ name: 'Open at Acme', chip: 'open', query: 'acme', clientId: null, period: 'allTime' });
  });

  // Ids compare ignoring letter case, as the store compares them; a client gone since is all clients.
  it.each([
    ['its client', 'C1', ['C1'], 'C1'],
    ['its client kept in other letter case', 'c1', ['C1'], 'C1'],
    ['a client deleted since', 'C9', ['C1'], ''],
    ['no catalog read yet', 'C9', null, 'C9'],
  ] as const)('applies a saved filter on %s', (_name, clientId, ids, expected) => {
    const catalog = ids ? ({ clients: ids.map((id) => ({ id, name: id, isActive: true })), projects: [] } as unknown as Catalog) : null;
    expect(appliedSavedFilter(saved({ clientId }), catalog).clientId).toBe(expected);
  });

  it('marks a saved filter on a client kept in other letter case as the current one once it is applied', () => {
    const catalog = { clients: [{ id: 'C1', name: 'Acme', isActive: true }], projects: [] } as unknown as Catalog;
    const acme = saved({ id: 'acme', chip: 'open', clientId: 'c1' });
    const list = [saved({ id: 'all', chip: 'open' }), acme];
    expect(findSavedFilter(list, appliedSavedFilter(acme, catalog))?.id).toBe('acme');
  });

  it('keeps the list read after a save or delete when a list asked for before it answers after', async () => {
    const asked: ((list: SavedFilter[]) => void)[] = [];
    vi.spyOn(appCommands, 'listSavedFilters').mockImplementation(() => new Promise((resolve) => asked.push(resolve)));
    vi.spyOn(appCommands, 'deleteSavedFilter').mockResolvedValue(null as never);
    const store = new SavedFilterStore();
    const open = saved({ id: 'open', name: 'Open' });
    const acme = saved({ id: 'acme', name: 'Acme' });
    // The page asks for the list as it is shown; "Acme" is deleted before that answer comes.
    const shown = store.load();
    const removed = store.remove('acme');
    await vi.waitFor(() => expect(asked).toHaveLength(2));
    asked[1]([open]);
    await removed;
    asked[0]([open, acme]);
    await shown;
    expect(store.list.map((f) => f.id)).toEqual(['open']);
  });

  /** Mounts the filter button for `filter` over no clients and no rows, and opens its menu. */
  function openFilterMenu(filter: EntryFilter) {
    const target = document.body.appendChild(document.createElement('div'));
    const catalog = { clients: [], projects: [] } as unknown as Catalog;
    mountForTest(EntriesFilter, { target, props: { filter, bucketLabel: null, catalog, rows: [], onchange() {}, onclearbucket() {} } });
    flushSync();
    target.querySelector<HTMLButtonElement>('[aria-haspopup="dialog"]')!.click();
    flushSync();
  }

  // The delete answers with the list without the filter, so the next filter's delete button stands
  // where the first one was, under a double-click's second click.
  it('deletes only the filter whose delete was double-clicked', async () => {
    const open = saved({ id: 'open', name: 'Open' });
    const acme = saved({ id: 'acme', name: 'Acme' });
    const kept = savedFilters.list;
    savedFilters.list = [open, acme];
    onTestFinished(() => void (savedFilters.list = kept));
    vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([acme]);
    const remove = vi.spyOn(appCommands, 'deleteSavedFilter').mockResolvedValue(null as never);
    openFilterMenu({ chip: 'all', query: '', clientId: '', period: 'thisMonth' });
    const firstDelete = () => document.querySelector<HTMLButtonElement>('ul.saved li button[aria-label]')!;
    const click = (detail: number) =>
      firstDelete().dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail }));
    click(1);
    await settle();
    expect(firstDelete().getAttribute('aria-label')).toContain('Acme');
    click(2);
    await settle();
    expect(remove.mock.calls).toEqual([['open']]);
  });

  // A list that could not be read is not an empty one: the menu says so and can ask again.
  it('says the saved filters could not be read, where it would claim there are none, and reads them again on Try again', async () => {
    const kept = savedFilters.list;
    savedFilters.list = [];
    onTestFinished(() => {
      savedFilters.list = kept;
      savedFilters.failed = false;
    });
    const list = vi.spyOn(appCommands, 'listSavedFilters').mockRejectedValueOnce('database is locked');
    await savedFilters.load();
    openFilterMenu({ chip: 'all', query: '', clientId: '', period: 'thisMonth' });
    const menu = () => document.querySelector('.filter-pop')!.textContent ?? '';
    expect(menu()).toContain('Rure could not read its local database just now.');
    expect(menu()).not.toContain('No saved filters yet.');

    list.mockResolvedValueOnce([saved({ id: 'open', name: 'Open' })]);
    const retry = [...document.querySelectorAll<HTMLButtonElement>('.filter-pop button')].find((b) => b.textContent?.trim() === 'Try again')!;
    retry.click();
    await settle();
    expect(list).toHaveBeenCalledTimes(2);
    expect(document.querySelector('ul.saved')?.textContent).toContain('Open');
    expect(menu()).not.toContain('could not read');
  });

  // An input method for Japanese or Chinese ends its composition with Enter: the name is not done yet.
  it('saves the filter under its name with Enter, and not with an Enter that ends a composition', async () => {
    vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
    const store = vi.spyOn(appCommands, 'saveFilter').mockResolvedValue(null as never);
    openFilterMenu({ chip: 'open', query: '', clientId: '', period: 'allTime' });
    const name = document.querySelector<HTMLInputElement>('form.save input')!;
    name.value = 'Open at';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    const enter = (init: KeyboardEventInit) => name.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init }));
    enter({ isComposing: true, keyCode: 229 });
    enter({ keyCode: 229 });
    await settle();
    expect(store).not.toHaveBeenCalled();
    enter({});
    await vi.waitFor(() => expect(store).toHaveBeenCalledWith(expect.objectContaining({ name: 'Open at', chip: 'open' })));
  });
});

describe('texts of bulk actions', () => {
  it.each([
    ['en', 'project', 2, 1, 0, '2 entries moved to the project. 1 invoiced or running entry was left as it was.'],
    ['en', 'billable', 0, 3, 0, '0 entries changed. 3 invoiced or running entries were left as they were.'],
    ['en', 'billable', 1, 0, 2, '1 entry changed. 2 could not be saved.'],
    ['de', 'billable', 1, 0, 2, '1 Eintrag geändert. 2 konnten nicht gespeichert werden.'],
    ['de', 'project', 2, 0, 1, '2 Einträge ins Projekt verschoben. 1 konnte nicht gespeichert werden.'],
  ] as const)('in %s %s %i done, %i skipped, %i failed', (lang, kind, done, skipped, failed, text) => {
    resetTextsForTests(lang);
    expect(batchSummary(kind, done, skipped, failed)).toBe(text);
  });

  it.each([
    [[60, 30], 1, 'Delete 2 entries?', '1:30 of tracked time disappears from every report. 1 invoiced or running entry stays.', 'Delete 2 entries'],
    [[45], 0, 'Delete 1 entry?', '0:45 of tracked time disappears from every report.', 'Delete 1 entry'],
  ])('deleting %j with %i kept', (durations, kept, title, message, confirmLabel) => {
    expect(manyDeleteQuestion(durations.map((durationMinutes) => ({ durationMinutes })), kept)).toEqual({ title, message, confirmLabel });
  });
});

describe('bulk project and billable runs', () => {
  // The native side as the runs meet it: each answer a turn of the event loop later; `elsewhere`
  // writes for another window or the phone once a write of the run has landed.
  function backend(entries: EntryView[], elsewhere: (id: string, stored: Map<string, EntryView>) => void = () => {}) {
    const stored = new Map(entries.map((e) => [e.id, e]));
    const later = () => new Promise((resolve) => setTimeout(resolve, 0));
    const write = async (id: string, change: Partial<EntryView>) => {
      await later();
      const e = stored.get(id);
      if (!e) throw new Error('Time entry not found');
      if (e.invoiceRef) throw new Error('Invoiced — read-only');
      stored.set(id, { ...e, ...change });
      elsewhere(id, stored);
    };
    vi.spyOn(appCommands, 'getEntry').mockImplementation((async (id: string) => {
      await later();
      return stored.get(id) ?? null;
    }) as typeof appCommands.getEntry);
    vi.spyOn(appCommands, 'assignEntry').mockImplementation(((id: string, projectId: string) =>
      write(id, { projectId, clientId: 'C2' })) as typeof appCommands.assignEntry);
    vi.spyOn(appCommands, 'updateEntry').mockImplementation(((id: string, input: Record<string, unknown>) =>
      write(id, {
        projectId: input.projectId as string, clientId: input.clientId as string, description: input.description as string,
        notes: input.notes as string | null, billable: input.billable as boolean, startTime: input.startTime as string,
        endTime: input.endTime as string, isRunning: false,
      })) as typeof appCommands.updateEntry);
    return stored;
  }
  const listed = () => [entry({ id: 'a' }), entry({ id: 'b' }), entry({ id: 'c' })];

  it.each([
    ['moving to a project', (list: EntryView[]) => moveEntries(list, 'P2', 'C2'), { projectId: 'P2', billable: true }],
    ['setting not billable', (list: EntryView[]) => setEntriesBillable(list, false), { projectId: 'P1', billable: false }],
  ] as const)('%s keeps what was changed elsewhere while the run went on', async (_, run, changed) => {
    const phone = { description: 'Fixed on the phone', notes: 'Call notes', endTime: iso(at(2026, 5, 12, 10, 45)) };
    const stored = backend(listed(), (id, s) => {
      if (id === 'a') s.set('c', { ...s.get('c')!, ...phone });
    });
    await run(listed());
    expect(stored.get('c')).toMatchObject({ ...phone, ...changed });
    expect(stored.get('b')).toMatchObject({ description: 'Work', ...changed });
  });

  it('runs a billable change chosen while a move still runs after it, on the moved entries', async () => {
    const stored = backend(listed());
    const clicked = listed();
    const texts = await Promise.all([moveEntries(clicked, 'P2', 'C2'), setEntriesBillable(clicked, false)]);
    expect(texts).toEqual(['3 entries moved to the project.', '3 entries changed.']);
    expect([...stored.values()].map((e) => [e.id, e.projectId, e.billable])).toEqual([
      ['a', 'P2', false], ['b', 'P2', false], ['c', 'P2', false],
    ]);
  });

  it('leaves an entry started or invoiced meanwhile as it is, and counts one deleted meanwhile as not saved', async () => {
    const stored = backend([
      entry({ id: 'a', isRunning: true, endTime: '' }), entry({ id: 'b', invoiceRef: 'x:1' }), entry({ id: 'd' }),
    ]);
    const text = await moveEntries([entry({ id: 'a' }), entry({ id: 'b' }), entry({ id: 'c' }), entry({ id: 'd' })], 'P2', 'C2');
    expect(text).toBe('1 entry moved to the project. 2 invoiced or running entries were left as they were. 1 could not be saved.');
    expect(stored.get('a')).toMatchObject({ isRunning: true, projectId: 'P1', endTime: '' });
    expect(stored.get('b')?.projectId).toBe('P1');
  });

  it('moves an entry without a project by assigning it, and one with a project by an edit with the new client, locked', async () => {
    const stored = backend([entry({ id: 'loose', projectId: null, clientId: null }), entry({ id: 'kept' })]);
    const text = await moveEntries([entry({ id: 'loose' }), entry({ id: 'kept' })], 'P2', 'C2');
    expect(text).toBe('2 entries moved to the project.');
    expect(vi.mocked(appCommands.assignEntry).mock.calls).toEqual([['loose', 'P2']]);
    expect(vi.mocked(appCommands.updateEntry).mock.calls).toEqual([
      ['kept', expect.objectContaining({ projectId: 'P2', clientId: 'C2', unlockInvoiced: false })],
    ]);
    expect([...stored.values()].map((e) => [e.id, e.projectId, e.clientId])).toEqual([['loose', 'P2', 'C2'], ['kept', 'P2', 'C2']]);
  });

  it('changes billable only on stopped, not invoiced entries with a project whose flag differs', async () => {
    const stored = backend([
      entry({ id: 'plain' }), entry({ id: 'same', billable: false }), entry({ id: 'loose', projectId: null }),
      entry({ id: 'run', isRunning: true }), entry({ id: 'inv', invoiceRef: 'x:1' }),
    ]);
    const text = await setEntriesBillable([...stored.values()], false);
    expect(text).toBe('1 entry changed. 4 invoiced or running entries were left as they were.');
    expect(vi.mocked(appCommands.updateEntry).mock.calls).toEqual([
      ['plain', expect.objectContaining({ billable: false, projectId: 'P1', unlockInvoiced: false })],
    ]);
    expect(stored.get('plain')?.billable).toBe(false);
  });

  // The program never stores an entry of the internal client as billable: asking for it changes
  // nothing, so such an entry is left as it is, not written and counted as changed.
  it('leaves entries of the internal client not billable when billable is chosen', async () => {
    const internal = { clientId: 'rure-internal', clientName: 'Internal', projectId: 'RURE-INTERNAL-GENERAL', billable: false };
    const stored = backend([entry({ id: 'plain', billable: false }), entry({ id: 'own', ...internal })]);
    const text = await setEntriesBillable([...stored.values()], true);
    expect(text).toBe('1 entry changed. 1 invoiced or running entry was left as it was.');
    expect(vi.mocked(appCommands.updateEntry).mock.calls.map(([id]) => id)).toEqual(['plain']);
  });
});

describe('entryDeleter.many', () => {
  it('asks about the deletable entries only, deletes them one by one and reports failures', async () => {
    const deleted: string[] = [];
    vi.spyOn(appCommands, 'deleteEntry').mockImplementation(async (id: string) => {
      if (id === 'b') throw new Error('locked');
      deleted.push(id);
    });
    vi.spyOn(appCommands, 'getEntry').mockImplementation(async (id: string) => (deleted.includes(id) ? null : entry({ id })));
    const asked = entryDeleter.many([entry({ id: 'a' }), entry({ id: 'b' }), entry({ id: 'c', isRunning: true })]);
    await Promise.resolve();
    expect(feedbackState.confirm?.title).toBe('Delete 2 entries?');
    expect(feedbackState.confirm?.message).toBe('2:00 of tracked time disappears from every report. 1 invoiced or running entry stays.');
    feedbackState.confirm?.onconfirm();
    expect(await asked).toBe(true);
    expect(deleted).toEqual(['a']);
    expect(feedbackState.toast?.message).toBe('1 deleted, 1 not.');
  });

  // After a failed delete the entry is looked up: gone means deleted elsewhere meanwhile; a
  // lookup that fails too leaves the failure standing.
  it.each([
    ['counts an entry deleted elsewhere meanwhile as deleted, not as a failure', () => Promise.resolve(null), '2 entries deleted.'],
    ['counts a failed delete whose lookup fails too as a failure', () => Promise.reject(new Error('store busy')), '1 deleted, 1 not.'],
  ] as const)('%s', async (_, lookup, toast) => {
    vi.spyOn(appCommands, 'deleteEntry').mockImplementation(async (id: string) => {
      if (id === 'b') throw new Error('Time entry not found');
    });
    vi.spyOn(appCommands, 'getEntry').mockImplementation(lookup);
    const asked = entryDeleter.many([entry({ id: 'a' }), entry({ id: 'b' })]);
    await Promise.resolve();
    feedbackState.confirm?.onconfirm();
    expect(await asked).toBe(true);
    expect(feedbackState.toast?.message).toBe(toast);
  });

  it('at a quit lets the deletes already confirmed finish before the quit goes on', async () => {
    const answers: (() => void)[] = [];
    const deleted: string[] = [];
    vi.spyOn(appCommands, 'deleteEntry').mockImplementation(
      (id: string) => new Promise<void>((resolve) => answers.push(() => (deleted.push(id), resolve()))),
    );
    const asked = entryDeleter.many([entry({ id: 'a' }), entry({ id: 'b' })]);
    await Promise.resolve();
    feedbackState.confirm?.onconfirm();
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    let finished = false;
    const quitting = (globalThis as { __RURE_BEFORE_QUIT__?: () => Promise<void> }).__RURE_BEFORE_QUIT__!().then(
      () => (finished = true),
    );
    answers[0]();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    expect(finished).toBe(false);
    answers[1]();
    await quitting;
    expect(deleted).toEqual(['a', 'b']);
    expect(await asked).toBe(true);
  });

  it('tells that nothing may be deleted once the undo offered for another entry has gone, without ending it', async () => {
    const deleteEntry = vi.spyOn(appCommands, 'deleteEntry').mockResolvedValue(undefined);
    entryDeleter.one(entry({ id: 'before', description: 'Before' }));
    expect(await entryDeleter.many([entry({ id: 'inv', invoiceRef: 'x:1' })])).toBe(false);
    expect([feedbackState.toast?.message, deleteEntry.mock.calls.length]).toEqual(['Entry “Before” deleted', 0]);
    undoToast(feedbackState.toast!.id);
    expect([entryDeleter.hidden.has('before'), feedbackState.toast?.message]).toEqual([false, 'Invoiced and running entries are not deleted.']);
    expect(deleteEntry).not.toHaveBeenCalled();
  });

  it('answers no without asking when nothing may be deleted, and no when declined', async () => {
    expect(await entryDeleter.many([entry({ isRunning: true })])).toBe(false);
    expect(feedbackState.toast?.message).toBe('Invoiced and running entries are not deleted.');
    const asked = entryDeleter.many([entry()]);
    await Promise.resolve();
    feedbackState.confirm?.oncancel();
    expect(await asked).toBe(false);
  });
});

describe('entryDeleter.one', () => {
  const setVisibility = (state: DocumentVisibilityState) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
    document.dispatchEvent(new Event('visibilitychange'));
  };
  afterEach(() => setVisibility('visible'));

  it('hides the entry at once, deletes it when the page is hidden, and lets it reappear', async () => {
    const deleteEntry = vi.spyOn(appCommands, 'deleteEntry').mockResolvedValue(undefined);
    entryDeleter.one(entry({ id: 'gone', description: ' Review ' }));
    expect(entryDeleter.hidden.has('gone')).toBe(true);
    // The undo is offered for eight seconds.
    expect(feedbackState.toast).toMatchObject({ message: 'Entry “Review” deleted', durationMs: 8000 });
    setVisibility('visible');
    expect(deleteEntry).not.toHaveBeenCalled();
    setVisibility('hidden');
    expect(deleteEntry).toHaveBeenCalledWith('gone');
    await vi.waitFor(() => expect(entryDeleter.hidden.has('gone')).toBe(false));
  });

  it('at a quit deletes the entry still offered for undo and lets the quit go on once that is answered', async () => {
    let answer: () => void = () => {};
    const deleteEntry = vi
      .spyOn(appCommands, 'deleteEntry')
      .mockImplementation(() => new Promise<void>((resolve) => (answer = resolve)));
    entryDeleter.one(entry({ id: 'quit' }));
    const finish = (globalThis as { __RURE_BEFORE_QUIT__?: () => Promise<void> }).__RURE_BEFORE_QUIT__;
    expect(finish).toBeTypeOf('function');
    let finished = false;
    const quitting = finish!().then(() => (finished = true));
    expect(deleteEntry).toHaveBeenCalledWith('quit');
    expect(feedbackState.toast).toBeNull();
    await new Promise((r) => setTimeout(r, 0));
    expect(finished).toBe(false);
    answer();
    await quitting;
    expect(entryDeleter.hidden.has('quit')).toBe(false);
    // Nothing more is offered: a second quit sends nothing.
    await finish!();
    expect(deleteEntry).toHaveBeenCalledTimes(1);
  });

  it('at a quit leaves a toast that offers no deletion', async () => {
    const deleteEntry = vi.spyOn(appCommands, 'deleteEntry').mockResolvedValue(undefined);
    entryDeleter.one(entry({ id: 'undone' }));
    undoToast(feedbackState.toast!.id);
    showToast('Filter “Week” deleted.', { undo: () => {} });
    await (globalThis as { __RURE_BEFORE_QUIT__?: () => Promise<void> }).__RURE_BEFORE_QUIT__?.();
    expect(deleteEntry).not.toHaveBeenCalled();
    expect(feedbackState.toast?.message).toBe('Filter “Week” deleted.');
  });

  it.each([
    ['is taken', (id: number) => undoToast(id), ['first']],
    ['runs out', (id: number) => expireToast(id), ['first', 'second']],
  ])('tells a failed deletion once the next one\'s undo offer %s, without ending it', async (_, end, sent) => {
    const deleteEntry = vi.spyOn(appCommands, 'deleteEntry').mockImplementation(async (id: string) => {
      if (id === 'first') throw new Error('database is locked');
    });
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(entry({ id: 'first' }));
    entryDeleter.one(entry({ id: 'first', description: 'First' }));
    entryDeleter.one(entry({ id: 'second', description: 'Second' }));
    await vi.waitFor(() => expect(entryDeleter.hidden.has('first')).toBe(false));
    expect(deleteEntry).not.toHaveBeenCalledWith('second');
    expect(entryDeleter.hidden.has('second')).toBe(true);
    expect(feedbackState.toast?.message).toBe('Entry “Second” deleted');
    end(feedbackState.toast!.id);
    expect(feedbackState.toast?.message).toBe('Deleting failed: database is locked');
    expect(deleteEntry.mock.calls.map(([id]) => id)).toEqual(sent);
  });

  it.each([
    ['is gone, deleted elsewhere meanwhile', 'Time entry not found', null, null],
    ['is still there', 'database is locked', entry({ id: 'kept' }), 'Deleting failed: database is locked'],
  ])('tells a deletion that failed only when the entry %s', async (_, refusal, stored, told) => {
    vi.spyOn(appCommands, 'deleteEntry').mockRejectedValue(new Error(refusal));
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(stored);
    entryDeleter.one(entry({ id: 'kept' }));
    expireToast(feedbackState.toast!.id);
    await vi.waitFor(() => expect(entryDeleter.hidden.has('kept')).toBe(false));
    expect(feedbackState.toast?.message ?? null).toBe(told);
  });

  // An entry open in two editors (Today's side pane and the entry sheet over it), deleted in the
  // one and then in the other: the second delete is the first one, still offered for undo.
  it.each([
    ['its undo brings the entry back and nothing is deleted', (id: number) => undoToast(id), []],
    ['its time running out deletes the entry once', (id: number) => expireToast(id), ['twice']],
  ])('keeps the undo of an entry deleted again while it is offered: %s', async (_, end, sent) => {
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(null);
    const deleteEntry = vi.spyOn(appCommands, 'deleteEntry').mockResolvedValue(undefined);
    entryDeleter.one(entry({ id: 'twice', description: 'Twice' }));
    const offer = feedbackState.toast!.id;
    entryDeleter.one(entry({ id: 'twice', description: 'Twice' }));
    await settle();
    expect([feedbackState.toast?.id, deleteEntry.mock.calls.length, entryDeleter.hidden.has('twice')]).toEqual([offer, 0, true]);
    end(offer);
    await settle();
    expect(deleteEntry.mock.calls.map(([id]) => id)).toEqual(sent);
    expect(entryDeleter.hidden.has('twice')).toBe(false);
    expect(feedbackState.toast).toBeNull();
  });

  it('ignores entries that are invoiced or running', () => {
    entryDeleter.one(entry({ id: 'run', isRunning: true }));
    entryDeleter.one(entry({ id: 'inv', invoiceRef: 'x:1' }));
    expect([entryDeleter.hidden.has('run'), entryDeleter.hidden.has('inv')]).toEqual([false, false]);
  });
});

describe('chips that fit', () => {
  it.each([
    ['all fit', [50, 50, 50], 200, 3],
    ['the last moves into the menu', [50, 50, 50], 150, 1],
    ['room for two and the button', [50, 50, 50, 50], 180, 2],
    ['nothing fits beside the button', [100, 100], 90, 0],
  ])('%s', (_, widths, available, kept) => {
    expect(keptChips(widths, 6, available, () => 40)).toBe(kept);
  });
});

describe('rows in view of a long list', () => {
  // A heading of 36 px, then rows of 37 px: tops 0, 36, 73, 110, …
  const offsets = [0, 36, ...Array.from({ length: 100 }, (_, i) => 36 + 37 * (i + 1))];
  it.each([
    ['the start: the row holding the bottom edge is the last', 0, 200, 0, { start: 0, end: 6, before: 0 }],
    ['a view inside the list, two more on each side', 1000, 1400, 2, { start: 25, end: 40, before: 36 + 37 * 24 }],
    ['past the end: the last rows', 99_999, 100_400, 2, { start: 99, end: 101, before: 36 + 37 * 98 }],
  ])('%s', (_, top, bottom, overscan, expected) => {
    const win = virtualWindow(offsets, top, bottom, overscan);
    expect(win).toMatchObject(expected);
    expect(win.before + (offsets[win.end] - offsets[win.start]) + win.after).toBe(offsets.at(-1));
  });
  it('has nothing to show for an empty list', () => {
    expect(virtualWindow([0], 0, 500)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });
  // The window holds items 25 to 39; the focused row may lie above it, inside it or below it.
  const range = (from: number, to: number) => Array.from({ length: to - from }, (_, k) => from + k);
  it.each<[string, number, number[], number]>([
    ['no focused row: the window alone', -1, range(25, 40), 0],
    ['a focused row inside the window: the window alone', 30, range(25, 40), 0],
    ['a focused row above first, the room of the rows between as the gap', 3, [3, ...range(25, 40)], 37 * 21],
    ['a focused row below last', 90, [...range(25, 40), 90], 37 * 50],
    ['an index past the list: the window alone', 101, range(25, 40), 0],
  ])('draws %s', (_, keep, indices, gap) => {
    const drawn = drawnItems(offsets, { start: 25, end: 40 }, keep);
    expect(drawn.items.map((d) => d.index)).toEqual(indices);
    expect(drawn.items.map((d) => d.gap).filter((g) => g !== 0)).toEqual(gap ? [gap] : []);
    const drawnHeight = drawn.items.reduce((sum, d) => sum + d.gap + offsets[d.index + 1] - offsets[d.index], 0);
    expect(drawn.before).toBe(offsets[indices[0]]);
    expect(drawn.before + drawnHeight + drawn.after).toBe(offsets.at(-1));
  });
});

describe('times the browser cannot read', () => {
  // An entry stored before its years were checked may carry "-0001-…" or "+10000-…", texts a
  // browser's Date reads as no time: every time format shows a dash rather than throwing.
  const unreadable = ['-0001-12-31T23:00:00Z', '+10000-01-01T00:30:00Z', 'garbage'];
  const formats = { formatTimeOfDay, formatTimeShort, formatDateShort, formatDayShort, formatDayLong };
  for (const text of unreadable) {
    for (const [name, format] of Object.entries(formats)) {
      it(`${name} of ${text}`, () => {
        expect(format(text)).toBe('—');
        expect(format(Date.parse(text))).toBe('—');
      });
    }
  }
  it('a readable time is formatted as before', () => {
    expect(formatTimeOfDay(new Date(2026, 4, 12, 9, 5))).toBe('09:05');
    expect(formatDateShort('2026-05-12T09:05:00Z')).not.toBe('—');
  });
});
