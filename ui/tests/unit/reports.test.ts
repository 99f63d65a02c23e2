import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests, setUiLanguage, uiText } from '../../src/core/texts.svelte';
import type { OpenByClient, ReportData, ReportKpis, SavedFile } from '../../src/core/wire';
import { catalogCache } from '../../src/views/entry/catalog.svelte';
import { mainNav } from '../../src/views/main/nav.svelte';
import ReportsPage from '../../src/views/main/pages/reports/ReportsPage.svelte';
import {
  agingText,
  budgetFigures,
  bucketTexts,
  clientEntriesRequest,
  entriesPeriodFor,
  kpiTiles,
  localDaysSince,
  meterWidths,
  oldestOpen,
  openTotals,
  previousShortName,
  rangeName,
  reportQueryFor,
  rhythmOpacity,
  rhythmShown,
  selectionForUnit,
  shareOf,
  zuruzBillLink,
  type ReportSelection,
} from '../../src/views/main/pages/reports/reportLogic';
import DateRangePicker from '../../src/views/main/pages/reports/DateRangePicker.svelte';
import { billItems, exportPending, saveExport, timesheetExport } from '../../src/views/main/pages/reports/billing';
import { setZoneOffsets } from '../../src/kit/dates/zone';
import { feedbackState, resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import { formatLongDate, kitFirstWeekday } from '../../src/kit/dates/dates';
import { cleanUpMounted, clientsCatalog, menuItem, mountForTest, settle, showCatalog, unmountAll } from './helpers';

beforeEach(() => resetTextsForTests('en'));

const custom = (start: string, end: string): ReportSelection => ({ kind: 'custom', start, end });
const period = (unit: 'week' | 'month' | 'quarter' | 'year', year: number, index: number): ReportSelection => ({
  kind: 'period',
  period: { unit, year, index },
});

describe('report query and its comparison range', () => {
  const cases: [string, ReportSelection, [string, string, string | null, string | null, string]][] = [
    ['custom 10–19 May', custom('2026-05-10', '2026-05-19'), ['2026-05-10', '2026-05-19', '2026-04-30', '2026-05-09', 'day']],
    ['a custom end before its start is one day', custom('2026-05-10', '2026-05-01'), ['2026-05-10', '2026-05-10', '2026-05-09', '2026-05-09', 'day']],
    ['a whole leap year as a custom range (366 days back)', custom('2024-01-01', '2024-12-31'), ['2024-01-01', '2024-12-31', '2022-12-31', '2023-12-31', 'week']],
    ['two years as a custom range', custom('2024-01-01', '2025-12-31'), ['2024-01-01', '2025-12-31', '2021-12-31', '2023-12-31', 'month']],
    ['62 custom days still use days', custom('2026-01-01', '2026-03-03'), ['2026-01-01', '2026-03-03', '2025-10-31', '2025-12-31', 'day']],
    ['400 custom days still use weeks', custom('2025-01-01', '2026-02-04'), ['2025-01-01', '2026-02-04', '2023-11-28', '2024-12-31', 'week']],
    ['401 custom days use months', custom('2025-01-01', '2026-02-05'), ['2025-01-01', '2026-02-05', '2023-11-27', '2024-12-31', 'month']],
    ['63 custom days use weeks', custom('2026-01-01', '2026-03-04'), ['2026-01-01', '2026-03-04', '2025-10-30', '2025-12-31', 'week']],
    ['March', period('month', 2026, 3), ['2026-03-01', '2026-03-31', '2026-02-01', '2026-02-28', 'day']],
    ['January compares with December', period('month', 2026, 1), ['2026-01-01', '2026-01-31', '2025-12-01', '2025-12-31', 'day']],
    ['Q1', period('quarter', 2026, 1), ['2026-01-01', '2026-03-31', '2025-10-01', '2025-12-31', 'week']],
    ['ISO week 1 of 2026', period('week', 2026, 1), ['2025-12-29', '2026-01-04', '2025-12-22', '2025-12-28', 'day']],
    ['ISO week 1 of 2027 compares with week 53 of 2026', period('week', 2027, 1), ['2027-01-04', '2027-01-10', '2026-12-28', '2027-01-03', 'day']],
    ['ISO week 53 of 2032 runs into 2033', period('week', 2032, 53), ['2032-12-27', '2033-01-02', '2032-12-20', '2032-12-26', 'day']],
    ['a year', period('year', 2026, 1), ['2026-01-01', '2026-12-31', '2025-01-01', '2025-12-31', 'month']],
    ['the first year of the calendar has nothing before it', period('year', 1, 1), ['0001-01-01', '0001-12-31', null, null, 'month']],
    ['custom days of the years 99 and 100 count as the days they are', custom('0099-12-01', '0100-01-31'), ['0099-12-01', '0100-01-31', '0099-09-30', '0099-11-30', 'day']],
    ['custom days from 1 January of the year 1 have nothing before them', custom('0001-01-01', '0001-01-05'), ['0001-01-01', '0001-01-05', null, null, 'day']],
    ['custom days right after them compare with them', custom('0001-01-06', '0001-01-10'), ['0001-01-06', '0001-01-10', '0001-01-01', '0001-01-05', 'day']],
    ['a custom range whose comparison would begin before the year 1 has none', custom('0002-01-01', '0005-01-01'), ['0002-01-01', '0005-01-01', null, null, 'month']],
    ['all days from the year 1 to today have nothing to compare with', custom('0001-01-01', '2026-05-14'), ['0001-01-01', '2026-05-14', null, null, 'month']],
  ];
  it.each(cases)('%s', (_name, sel, [start, end, cs, ce, granularity]) => {
    expect(reportQueryFor(sel, null)).toEqual({
      period: 'custom',
      customStart: start,
      customEnd: end,
      compareStart: cs,
      compareEnd: ce,
      granularity,
      clientId: null,
    });
  });

  it('carries the chosen client, and none for "all clients"', () => {
    expect(reportQueryFor(period('month', 2026, 3), 'C1').clientId).toBe('C1');
    expect(reportQueryFor(period('month', 2026, 3), '').clientId).toBeNull();
  });
});

describe('switching the period type', () => {
  const march = period('month', 2026, 3);
  it.each([
    ['quarter', march, { kind: 'period', period: { unit: 'quarter', year: 2026, index: 1 } }],
    ['custom', march, { kind: 'custom', start: '2026-03-01', end: '2026-03-31' }],
    ['year', custom('2025-12-30', '2026-01-05'), { kind: 'period', period: { unit: 'year', year: 2025, index: 1 } }],
    ['week', march, { kind: 'period', period: { unit: 'week', year: 2026, index: 9 } }],
  ] as const)('to %s', (unit, sel, expected) => expect(selectionForUnit(sel, unit, '2026-05-14')).toEqual(expected));
});

describe('the entries period of a selection', () => {
  // 14 May 2026 is a Thursday.
  it.each([
    ['this month', period('month', 2026, 5), 'thisMonth'],
    ['last month', period('month', 2026, 4), 'lastMonth'],
    ['this week', custom('2026-05-11', '2026-05-17'), 'thisWeek'],
    ['last week as a period', period('week', 2026, 19), 'lastWeek'],
    ['this year', period('year', 2026, 1), 'thisYear'],
    ['a custom range', custom('2026-05-10', '2026-05-19'), 'allTime'],
    ['an earlier month', period('month', 2026, 2), 'allTime'],
  ])('%s', (_name, sel, expected) => expect(entriesPeriodFor(sel, '2026-05-14')).toBe(expected));

  // The first weekday as the snapshot's shell gives it: 1 Sunday … 7 Saturday. The entries
  // page's weeks start on that day, so only a range of that week is "thisWeek".
  it.each([
    ['Monday: the week from Monday', 2, custom('2026-05-11', '2026-05-17'), 'thisWeek'],
    ['Monday: the week before as a period', 2, period('week', 2026, 19), 'lastWeek'],
    ['Sunday: the week from Sunday', 1, custom('2026-05-10', '2026-05-16'), 'thisWeek'],
    ['Sunday: a week from Monday is no entries week', 1, custom('2026-05-11', '2026-05-17'), 'allTime'],
    ['Saturday: the week from Saturday', 7, custom('2026-05-09', '2026-05-15'), 'thisWeek'],
    ['out of range: read as Sunday', 9, custom('2026-05-10', '2026-05-16'), 'thisWeek'],
  ])('first weekday %s', (_name, firstWeekday, sel, expected) =>
    expect(entriesPeriodFor(sel, '2026-05-14', firstWeekday)).toBe(expected),
  );
});

describe('a client link opens the entries of the range the reports show', () => {
  // Week 20 of 2026 runs from Monday 11 to Sunday 17 May; today is Thursday 14 May.
  const week20 = period('week', 2026, 20);
  const monday = new Date(2026, 4, 11).toISOString();
  it.each([
    ['Monday first: the entries week', week20, 2, { clientId: 'C1', period: 'thisWeek' }],
    ['Sunday first: the same seven days', week20, 1, {
      clientId: 'C1', period: 'allTime', bucket: { start: monday, granularity: 'week', label: 'Week of May 11, 2026' },
    }],
    ['Saturday first, an earlier week: its seven days', period('week', 2026, 3), 7, {
      clientId: 'C1', period: 'allTime',
      bucket: { start: new Date(2026, 0, 12).toISOString(), granularity: 'week', label: 'Week of Jan 12, 2026' },
    }],
    ['Sunday first, this month', period('month', 2026, 5), 1, { clientId: 'C1', period: 'thisMonth' }],
    ['an earlier month: all entries', period('month', 2026, 2), 2, { clientId: 'C1', period: 'allTime' }],
    ['Sunday first, a custom week', custom('2026-05-10', '2026-05-16'), 1, { clientId: 'C1', period: 'thisWeek' }],
  ])('%s', (_name, sel, firstWeekday, expected) =>
    expect(clientEntriesRequest(sel, 'C1', '2026-05-14', firstWeekday, 'en-US')).toEqual(expected),
  );
});

describe('range names', () => {
  it.each([
    ['month', period('month', 2026, 5), 'May 2026', 'Apr'],
    ['week', period('week', 2026, 20), 'Week 20 2026', 'Wk 19'],
    ['quarter', period('quarter', 2026, 1), 'Q1 2026', 'Q4'],
    ['year', period('year', 2026, 1), '2026', '2025'],
    ['custom range', custom('2026-05-10', '2026-05-19'), 'May 10, 2026 – May 19, 2026', 'before'],
    ['custom day', custom('2026-05-10', '2026-05-10'), 'May 10, 2026', 'before'],
    ['the first year of the calendar, with none before it', period('year', 1, 1), '1', 'before'],
    ['custom days of the year 1 name that year', custom('0001-01-01', '0001-01-31'), 'Jan 1, 1 – Jan 31, 1', 'before'],
  ])('%s', (_name, sel, name, short) => {
    expect(rangeName(sel, 'en-US')).toBe(name);
    expect(previousShortName(sel, 'en-US')).toBe(short);
  });
  it('German week label', () => {
    setUiLanguage('de');
    expect(rangeName(period('week', 2026, 20), 'de-DE')).toBe('KW 20 2026');
    expect(rangeName(period('month', 2026, 3), 'de-DE')).toBe('März 2026');
  });
});

describe('timeline bucket texts', () => {
  // The Thursday, 5 March 2026, at local midnight, as the report's buckets start.
  const thursday = new Date(2026, 2, 5).toISOString();
  it.each([
    ['en-US', 'day', '5', 'Thu, Mar 5'],
    ['en-US', 'week', '3/5', 'Mar 5'],
    ['en-GB', 'week', '05/03', '5 Mar'],
    ['de-DE', 'week', '5.3.', '5. März'],
    ['en-US', 'month', 'Mar', 'Mar 2026'],
  ] as const)('%s %s: axis %s, tooltip %s', (locale, granularity, axis, tip) => {
    expect(bucketTexts(thursday, granularity, locale)).toMatchObject({ axis, tip });
  });
});

describe('key figures', () => {
  const kpis = (p: Partial<ReportKpis>): ReportKpis => ({
    totalMinutes: 600,
    billableMinutes: 375,
    earningsByCurrency: [{ code: 'EUR', amount: 1000 }],
    billableShare: 0.625,
    effectiveRate: 100,
    ...p,
  });
  const notes = (now: ReportKpis, prev: ReportKpis | null) =>
    Object.fromEntries(kpiTiles(now, prev, 'Apr').map((t) => [t.key, [t.value, t.note ?? null]]));

  it('rounds shares half away from zero and compares in percentage points', () => {
    const n = notes(kpis({}), kpis({ totalMinutes: 500, billableShare: 0.6, earningsByCurrency: [{ code: 'EUR', amount: 800 }], effectiveRate: 96 }));
    expect(n.share).toEqual(['63 %', 'Apr 60 % · +3 percentage points']);
    expect(n.time).toEqual(['10:00', 'Apr 8:20 · +1:40']);
    expect(n.revenue[1]).toBe('Apr €800.00 · +25 %');
    expect(n.rate).toEqual(['€100.00', 'Revenue ÷ billable hours · Apr €96.00']);
  });

  it.each([
    ['less time, same share', kpis({ totalMinutes: 540 }), kpis({}), 'time', 'Apr 10:00 · \u22121:00'],
    ['no change in share', kpis({}), kpis({}), 'share', 'Apr 63 % · ±0 percentage points'],
    ['points come from the unrounded shares', kpis({ billableShare: 0.624 }), kpis({ billableShare: 0.615 }), 'share', 'Apr 62 % · +1 percentage points'],
    ['a lower share', kpis({ billableShare: 0.5 }), kpis({ billableShare: 0.6 }), 'share', 'Apr 60 % · \u221210 percentage points'],
    ['no change in time', kpis({}), kpis({}), 'time', 'Apr 10:00 · ±0:00'],
    ['no change in revenue', kpis({}), kpis({}), 'revenue', 'Apr €1,000.00 · ±0 %'],
    ['previous revenue 0 shows only the amount', kpis({}), kpis({ earningsByCurrency: [{ code: 'EUR', amount: 0 }] }), 'revenue', 'Apr €0.00'],
    ['other currencies give no revenue note', kpis({}), kpis({ earningsByCurrency: [{ code: 'USD', amount: 5 }] }), 'revenue', null],
    ['a previous range in two currencies gives no revenue note', kpis({}), kpis({ earningsByCurrency: [{ code: 'EUR', amount: 800 }, { code: 'USD', amount: 5 }] }), 'revenue', null],
    ['a previous range without a rate leaves the rate note bare', kpis({}), kpis({ effectiveRate: null }), 'rate', 'Revenue ÷ billable hours'],
    ['current without money shares the previous currency', kpis({ earningsByCurrency: [] }), kpis({}), 'revenue', 'Apr €1,000.00 · \u2212100 %'],
    ['a previous range without time is no comparison', kpis({}), kpis({ totalMinutes: 0 }), 'time', null],
    // 69 of 120 minutes is 57.5 %, which the fraction holds a hair below.
    ['a share of exactly one half rounds away from zero', kpis({ billableShare: 0.55 }), kpis({ billableShare: 69 / 120 }), 'share', 'Apr 58 % · \u22123 percentage points'],
  ] as const)('%s', (_name, now, prev, key, note) => expect(notes(now, prev)[key][1]).toBe(note));

  // Minutes whose share lies exactly on a half percent, as 69 of 120 (57.5 %), which the
  // division gives a hair below.
  it.each([
    [69, 120, 58],
    [23, 40, 58],
    [29, 200, 15],
    [1, 3, 33],
    [0, 0, 0],
  ])('%i of %i minutes are %i %', (part, total, percent) => expect(shareOf(part, total)).toBe(percent));

  it('shows "—" for revenue and rate without money', () => {
    const n = notes(kpis({ earningsByCurrency: [], effectiveRate: null }), null);
    expect(n.revenue).toEqual(['—', null]);
    expect(n.rate).toEqual(['—', 'Revenue ÷ billable hours']);
  });
});

describe('share meters and the age of open time', () => {
  it.each([
    ['parts over their sum', [3, 1], undefined, [0.75, 0.25]],
    ['parts over a larger scale', [1, 1], 4, [0.25, 0.25]],
    ['a scale below the sum is ignored', [2, 2], 1, [0.5, 0.5]],
    ['negative and invalid values count as 0 and are not drawn', [-1, Number.NaN, 2], undefined, [1]],
    ['nothing at all', [0, 0], 10, []],
  ] as const)('%s', (_name, values, scale, widths) => {
    const parts = values.map((value) => ({ value, pattern: 'solid' as const }));
    expect(meterWidths(parts, scale).map((p) => p.width)).toEqual(widths);
  });

  it.each([
    ['1:1:1', [10, 10, 10], '33 % under 30 days · 34 % 30–60 days · 33 % over 60 days'],
    ['one bucket', [0, 0, 50], 'all over 60 days'],
    ['two buckets', [30, 10, 0], '75 % under 30 days · 25 % 30–60 days'],
  ] as const)('%s', (_name, [under30, days30to60, over60], text) => {
    expect(agingText({ under30, days30to60, over60 })).toBe(text);
  });

  const openRow = (currencyCode: string, amount: number) => ({
    clientId: 'x', openMinutes: 1, currencyCode, amount, oldestStart: '2026-01-01T00:00:00Z', under30: amount, days30to60: 0, over60: 0,
  });

  it('sums open amounts per currency, largest first', () => {
    expect(openTotals([openRow('EUR', 10), openRow('USD', 50), openRow('EUR', 30)])).toEqual([
      { code: 'USD', amount: 50 },
      { code: 'EUR', amount: 40 },
    ]);
  });

  it('adds up a currency code written in another letter case as one, shown upper case', () => {
    expect(openTotals([openRow('usd', 10), openRow('USD', 50), openRow('Eur', 30)])).toEqual([
      { code: 'USD', amount: 60 },
      { code: 'EUR', amount: 30 },
    ]);
  });
});

describe('billing link and work rhythm', () => {
  it.each([
    ['the graph organisation', { id: 'C1', kgOrgId: 'Org_42' }, 'zuruz://bill?org=org_42'],
    ['the client id when there is none', { id: 'ABC-1', kgOrgId: null }, 'zuruz://bill?org=abc-1'],
    ['an id with other characters', { id: 'a/b?c', kgOrgId: null }, 'zuruz://open'],
    ['an id longer than 64', { id: 'x'.repeat(65), kgOrgId: null }, 'zuruz://open'],
    ['no client', null, 'zuruz://open'],
  ])('%s', (_name, client, link) => expect(zuruzBillLink(client)).toBe(link));

  const grid = (day: number, hour: number) => Array.from({ length: 7 }, (_, d) => Array.from({ length: 24 }, (_, h) => (d === day && h === hour ? 30 : 0)));
  it.each([
    ['only before 06:00', grid(0, 5), false],
    ['only after 22:59', grid(6, 23), false],
    ['at 06:00', grid(2, 6), true],
    ['at 22:00', grid(4, 22), true],
  ])('%s', (_name, rhythm, shown) => expect(rhythmShown(rhythm)).toBe(shown));
});

describe('rhythm cells', () => {
  it.each([
    ['an empty cell is not filled', 0, 10, null],
    ['the largest cell is filled fully', 10, 10, 1],
    ['half the largest', 5, 10, 0.57],
  ])('%s', (_name, value, scale, opacity) => {
    const o = rhythmOpacity(value, scale);
    if (opacity === null) expect(o).toBeNull();
    else expect(o).toBeCloseTo(opacity, 10);
  });
});

describe('billing open time', () => {
  // The program's zone is three hours east of UTC: 22:30 UTC on 31 March is already 1 April there.
  const END = Date.UTC(2100, 0, 1);
  beforeEach(() => setZoneOffsets([[0, 180], [END, 180]]));
  afterEach(() => {
    setZoneOffsets(undefined);
    resetFeedbackForTests();
    vi.restoreAllMocks();
  });
  const lateMarch = '2026-03-31T22:30:00Z';
  const row = (clientId: string, oldestStart: string) =>
    ({ clientId, oldestStart, openMinutes: 60, amount: 100, currencyCode: 'EUR', under30: 100, days30to60: 0, over60: 0 }) as OpenByClient;

  it('finds the row open the longest, and none without rows', () => {
    const rows = [row('A', '2026-03-02T09:00:00Z'), row('B', '2026-03-01T01:00:00+02:00'), row('C', '2026-03-01T00:30:00Z')];
    expect(oldestOpen(rows)?.clientId).toBe('B');
    expect(oldestOpen([])).toBeNull();
  });

  it.each([
    ['local calendar days', lateMarch, 1],
    ['today', '2026-04-02T12:00:00Z', 0],
    // Work booked ahead (a day typed for next week) is no days old, as its age counts it.
    ['a start after today', '2026-04-09T09:00:00Z', 0],
  ])('counts the days since the oldest open time: %s', (_name, start, days) => {
    expect(localDaysSince(start, '2026-04-02')).toBe(days);
  });

  it.each([
    ['with zuruz', true, ['Bill in zuruz', 'Export timesheet as PDF…']],
    ['without zuruz', false, ['Export timesheet as PDF…']],
  ] as const)('offers billing %s', (_name, installed, labels) => {
    const items = billItems(row('C1', lateMarch), { id: 'C1', kgOrgId: null }, installed, '2026-05-14');
    expect(items.map((i) => ('label' in i ? i.label : null))).toEqual(labels);
  });

  it('exports a timesheet from the local day of the oldest open time to today, for all of it', () => {
    const pdf = vi.spyOn(appCommands, 'exportTimesheetPdf').mockResolvedValue({ path: null });
    const [item] = billItems(row('C7', lateMarch), null, false, '2026-05-14');
    if (item.kind === undefined) item.onselect!();
    expect(pdf).toHaveBeenCalledWith('C7', {
      period: 'custom',
      customStart: '2026-04-01',
      customEnd: '2026-05-14',
      compareStart: null,
      compareEnd: null,
      granularity: null,
      clientId: null,
    });
  });

  // A cancelled save dialog answers no path, or an empty one: nothing is said.
  it.each([
    ['a written file', { path: '/home/demo/Documents/acme.pdf' }, 'Saved: /home/demo/Documents/acme.pdf'],
    ['a cancelled dialog (no path)', { path: null }, null],
    ['a cancelled dialog (empty path)', { path: '' }, null],
  ] as const)('tells of %s', async (_name, answer, toast) => {
    saveExport('test:toast', () => Promise.resolve(answer as SavedFile));
    await settle();
    expect(feedbackState.toast?.message ?? null).toBe(toast);
  });
});

describe('budget figures', () => {
  // An hours budget's limit comes as its hours times 60, which for some hours lands a hair
  // below the whole minute (4.1 × 60 = 245.99999999999997).
  it.each([
    ['an hours budget of 4.1 hours', { budgetType: 'hours', consumed: 120, limit: 4.1 * 60, currencyCode: 'EUR' }, '02:00 / 04:06'],
    ['an hours budget of 8.2 hours', { budgetType: 'hours', consumed: 492, limit: 8.2 * 60, currencyCode: 'EUR' }, '08:12 / 08:12'],
    ['an hours budget of whole hours', { budgetType: 'hours', consumed: 59, limit: 600, currencyCode: 'EUR' }, '00:59 / 10:00'],
  ])('%s', (_name, budget, text) => expect(budgetFigures(budget)).toBe(text));
});

describe('the range picker follows the week start', () => {
  afterEach(cleanUpMounted);

  /** The range the picker hands back after its chip `chip`, and the first weekday its grid shows. */
  function pick(shellFirstWeekday: number, chip: string): { range: string[]; firstColumn: string } {
    const target = document.createElement('div');
    document.body.appendChild(target);
    let range: string[] = [];
    mountForTest(DateRangePicker, {
      target,
      props: {
        start: '2026-05-14',
        end: '2026-05-14',
        today: '2026-05-14',
        firstWeekday: kitFirstWeekday(shellFirstWeekday),
        ondone: (start: string, end: string) => (range = [start, end]),
      },
    });
    flushSync();
    const button = (name: string) => [...target.querySelectorAll('button')].find((b) => b.textContent?.trim() === name)!;
    button(chip).click();
    flushSync();
    button('Done').click();
    return { range, firstColumn: target.querySelector('[role="columnheader"]')?.textContent ?? '' };
  }

  // Thursday 14 May 2026; the shell numbers weekdays 1 Sunday … 7 Saturday.
  it.each([
    ['Sunday', 1, ['2026-05-10', '2026-05-16'], ['2026-05-03', '2026-05-09'], 'Sun'],
    ['Monday', 2, ['2026-05-11', '2026-05-17'], ['2026-05-04', '2026-05-10'], 'Mon'],
    ['Saturday', 7, ['2026-05-09', '2026-05-15'], ['2026-05-02', '2026-05-08'], 'Sat'],
  ])('weeks from %s', (_name, firstWeekday, thisWeek, lastWeek, firstColumn) => {
    expect(pick(firstWeekday, 'This week')).toEqual({ range: thisWeek, firstColumn });
    unmountAll();
    expect(pick(firstWeekday, 'Last week').range).toEqual(lastWeek);
  });
});

describe('the range picker shows the month of a quick pick', () => {
  afterEach(cleanUpMounted);

  it('turns to last month when "Last month" is chosen', () => {
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(DateRangePicker, {
      target,
      props: { start: '2026-05-14', end: '2026-05-14', today: '2026-05-14', ondone: () => {} },
    });
    flushSync();
    expect(target.textContent).toContain('May 2026');
    [...target.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Last month')!.click();
    flushSync();
    expect(target.textContent).toContain('April 2026');
    expect(target.textContent).not.toContain('May 2026');
  });
});

describe('the range picker keeps to the years a date is written for', () => {
  afterEach(cleanUpMounted);

  // A range is written "YYYY-MM-DD": its month arrows stop at January of the year 1 and December of
  // 9999, and the grid offers no day of the years 0 or 10000 that those months' rows show.
  it.each([
    ['0001-01-03', 'Previous month', 'Next month', '0000-12-31'],
    ['9999-12-30', 'Next month', 'Previous month', '10000-01-01'],
  ])('from %s the "%s" arrow is off and no day beyond is offered', (day, off, on, beyond) => {
    const target = document.body.appendChild(document.createElement('div'));
    const ondone = vi.fn();
    mountForTest(DateRangePicker, { target, props: { start: day, end: day, today: day, firstWeekday: 0, ondone } });
    flushSync();
    const arrow = (name: string) => target.querySelector<HTMLButtonElement>(`button[aria-label="${name}"]`)!;
    expect(arrow(off).disabled).toBe(true);
    expect(arrow(on).disabled).toBe(false);
    arrow(off).click();
    flushSync();
    const cells = [...target.querySelectorAll<HTMLButtonElement>('[role="gridcell"]')];
    const [y, m, d] = beyond.split('-').map(Number);
    const outside = cells.filter((c) => c.getAttribute('aria-label') === formatLongDate({ y, m, d }, 'en'));
    expect(outside).toHaveLength(1);
    expect(outside[0].disabled).toBe(true);
    expect(cells.some((c) => c.textContent === String(Number(day.slice(8))) && !c.disabled)).toBe(true);
  });
});

describe('the reports page', () => {
  afterEach(() => {
    cleanUpMounted();
    resetFeedbackForTests();
    vi.restoreAllMocks();
    vi.useRealTimers();
    appStore.now = Date.now();
  });

  const reportOf = (clientId: string, name: string, totalMinutes: number) =>
    ({
      query: reportQueryFor(period('month', 2026, 5), null),
      range: { start: new Date(2026, 4, 1).toISOString(), end: new Date(2026, 5, 1).toISOString() },
      kpis: { totalMinutes, billableMinutes: totalMinutes, earningsByCurrency: [], billableShare: 1, effectiveRate: null } satisfies ReportKpis,
      previousKpis: null,
      clients: [{ id: clientId, name, totalMinutes, earnings: 0, billableMinutes: totalMinutes, currencyCode: 'EUR', projects: [] }],
      timeline: { granularity: 'day', buckets: [], averageMinutes: 0 },
      rhythm: Array.from({ length: 7 }, () => Array<number>(24).fill(0)),
      budgets: [], openItems: { openMinutes: 0, totalsByCurrency: [], oldestDays: null, aging: null },
      invoicedThisYear: [], openByClient: [],
    }) as unknown as ReportData;
  const report = reportOf('C1', 'Acme', 90);

  async function show() {
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(ReportsPage, { target });
    await settle();
    return target;
  }

  const clientSelect = (target: HTMLElement) => target.querySelector<HTMLButtonElement>('.zv-select button.field')!;
  async function chooseClient(target: HTMLElement, name: string) {
    clientSelect(target).click();
    flushSync();
    [...document.querySelectorAll<HTMLElement>('[role="menuitemradio"]')].find((o) => o.textContent?.trim() === name)!.click();
    await settle();
  }

  // Opened on 31 May, the shown month is this month; after midnight it is last month, and the
  // client's link opens it as that.
  it('opens a client of the shown month as the month it now is', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 4, 31, 23, 58));
    appStore.now = Date.now();
    vi.spyOn(appCommands, 'getReport').mockResolvedValue(report);
    const target = await show();
    const client = () => [...target.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Acme')!;
    client().click();
    expect(mainNav.entriesRequest).toMatchObject({ clientId: 'C1', period: 'thisMonth' });

    vi.setSystemTime(new Date(2026, 5, 1, 0, 2));
    appStore.now = Date.now();
    flushSync();
    client().click();
    expect(mainNav.entriesRequest).toMatchObject({ clientId: 'C1', period: 'lastMonth' });
  });

  // The entries filter's client select names and orders the clients the same way.
  it('names a client by its trimmed name, one without a name "—", and lists each where that name reads', async () => {
    showCatalog(clientsCatalog(['C1', 'Zoë'], ['C2', '  Zebra'], ['C3', 'Acme'], ['C4', '  ']));
    vi.spyOn(appCommands, 'getReport').mockResolvedValue(report);
    const target = await show();
    clientSelect(target).click();
    flushSync();
    const offered = [...document.querySelectorAll<HTMLElement>('[role="menuitemradio"]')].map((o) => o.textContent!.trim());
    expect(offered).toEqual(['All clients', '—', 'Acme', 'Zebra', 'Zoë']);
  });

  // Another window deletes the client the report is filtered by: the filter falls back to all
  // clients, where the select went blank and the report went on asking for the gone client.
  it('falls back to all clients when the chosen client is deleted while shown', async () => {
    showCatalog(clientsCatalog(['C1', 'Acme'], ['C2', 'Beta']));
    const getReport = vi.spyOn(appCommands, 'getReport').mockResolvedValue(report);
    const target = await show();
    const select = () => clientSelect(target);
    await chooseClient(target, 'Beta');
    expect(select().textContent!.trim()).toBe('Beta');
    expect(getReport.mock.lastCall![0].clientId).toBe('C2');

    catalogCache.value = clientsCatalog(['C1', 'Acme']);
    await settle();
    expect(select().textContent!.trim()).toBe('All clients');
    expect(getReport.mock.lastCall![0].clientId).toBeNull();
  });

  // With one client chosen, the exports and a bar of the timeline carry that client, as the figures
  // shown do; and it stays chosen and listed once it is archived in another window.
  it('exports and opens entries for the chosen client, also once it is archived', async () => {
    showCatalog(clientsCatalog(['C1', 'Acme'], ['C2', 'Beta']));
    const withBar = {
      ...report,
      timeline: { granularity: 'day', averageMinutes: 90, buckets: [{ start: new Date(2026, 4, 4).toISOString(), billableMinutes: 90, internalMinutes: 0, isWeekend: false }] },
    } as ReportData;
    const getReport = vi.spyOn(appCommands, 'getReport').mockResolvedValue(withBar);
    const csv = vi.spyOn(appCommands, 'exportReportCsv').mockResolvedValue({ path: null });
    const pdf = vi.spyOn(appCommands, 'exportTimesheetPdf').mockResolvedValue({ path: null });
    const target = await show();
    const select = () => clientSelect(target);
    await chooseClient(target, 'Beta');
    const chosen = getReport.mock.lastCall![0];
    expect(chosen.clientId).toBe('C2');

    const fromMenu = async (text: string) => {
      [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === uiText('main.berichte.export'))!.click();
      await settle();
      menuItem(text)!.click();
      await settle();
    };
    await fromMenu(uiText('main.berichte.export.csv'));
    expect(csv).toHaveBeenCalledWith(chosen);
    await fromMenu('Acme');
    expect(pdf).toHaveBeenCalledWith('C1', chosen);

    target.querySelector<HTMLButtonElement>('button.bar')!.click();
    expect(mainNav.entriesRequest).toMatchObject({ clientId: 'C2', bucket: { granularity: 'day' } });

    const archived = clientsCatalog(['C1', 'Acme'], ['C2', 'Beta']);
    archived.clients[1].isActive = false;
    catalogCache.value = archived;
    await settle();
    expect(select().textContent!.trim()).toBe('Beta');
    expect(getReport.mock.lastCall![0].clientId).toBe('C2');
  });

  // A client and project another suite app stored with blank names: every tab names them as the
  // unknown client and project, in texts, button labels and the export menu.
  it.each(['', '  '])('names a client and project stored with the blank name %j as unknown on every tab', async (blank) => {
    showCatalog(clientsCatalog(['C1', blank]));
    const project = { id: 'P1', name: blank, totalMinutes: 90, earnings: 0, billableMinutes: 90 };
    const budget = { projectId: 'P1', projectName: blank, clientName: blank, state: 'onTrack', budgetType: 'hours', consumed: 60, limit: 600, currencyCode: 'EUR', dailyAverage: 10, runway: null };
    const open = { clientId: 'C1', openMinutes: 90, currencyCode: 'EUR', amount: 150, oldestStart: new Date(2026, 4, 4).toISOString(), under30: 90, days30to60: 0, over60: 0 };
    const blanks = reportOf('C1', blank, 90);
    vi.spyOn(appCommands, 'getReport').mockResolvedValue({
      ...blanks, clients: [{ ...blanks.clients[0], projects: [project] }], budgets: [budget], openByClient: [open],
    } as unknown as ReportData);
    const target = await show();
    const texts = (selector: string) => [...target.querySelectorAll<HTMLElement>(selector)].map((e) => e.textContent?.trim());
    const labelled = (label: string) => target.querySelector(`button[aria-label="${label}"]`);
    expect(texts('.client-name')).toEqual(['Unknown Client']);
    expect(labelled(uiText('main.berichte.rowActions', 'Unknown Client'))).not.toBeNull();
    (labelled(uiText('main.berichte.expand', 'Unknown Client')) as HTMLElement).click();
    await settle();
    expect(texts('.project-name')).toEqual(['Unknown Project']);

    [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === uiText('main.berichte.export'))!.click();
    await settle();
    expect(menuItem('Unknown Client')).toBeDefined();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();

    const tab = (name: string) => [...target.querySelectorAll<HTMLElement>('[role="tab"]')].find((t) => t.textContent?.trim().startsWith(name))!;
    tab('Budgets').click();
    await settle();
    expect(texts('[data-project] .project-name, [data-project] .client')).toEqual(['Unknown Project', 'Unknown Client']);
    tab('Billing').click();
    await settle();
    expect(texts('.client-name')).toEqual(['Unknown Client']);
  });

  it('counts the budgets not on track in the budgets tab', async () => {
    const budget = (state: string) => ({ projectId: state, projectName: state, clientName: 'Acme', state, budgetType: 'hours', consumed: 60, limit: 600, currencyCode: 'EUR', dailyAverage: 10, runway: null });
    vi.spyOn(appCommands, 'getReport').mockResolvedValue({ ...report, budgets: [budget('onTrack'), budget('tight'), budget('over')] } as unknown as ReportData);
    const target = await show();
    const tabs = [...target.querySelectorAll('[role="tab"]')].map((t) => t.textContent?.trim());
    expect(tabs).toContain('Budgets ⚠ 2');
  });

  // An endless budget amount (a hand-edited store) comes with no number for its limit: the budgets
  // tab leaves it out, as the project page does, rather than show it used up against nothing.
  it('shows only the budgets whose figures are numbers', async () => {
    const budget = (projectId: string, limit: number | null) => ({ projectId, projectName: projectId, clientName: 'Acme', state: 'onTrack', budgetType: 'hours', consumed: 60, limit, currencyCode: 'EUR', dailyAverage: 10, runway: null });
    vi.spyOn(appCommands, 'getReport').mockResolvedValue({ ...report, budgets: [budget('P1', 600), budget('P2', null)] } as unknown as ReportData);
    const target = await show();
    [...target.querySelectorAll<HTMLElement>('[role="tab"]')].find((t) => t.textContent?.trim().startsWith('Budgets'))!.click();
    await settle();
    expect([...target.querySelectorAll<HTMLElement>('[data-project]')].map((row) => row.dataset.project)).toEqual(['P1']);
  });

  // A timesheet is rendered before its save dialog shows, for a long history for seconds: a click
  // meanwhile on the same export, from the row or the page's menu, starts no second one; another
  // export still may. The export works again once it has answered, and once it has failed.
  it('offers an export under way again only once it has answered', async () => {
    vi.spyOn(appCommands, 'getReport').mockResolvedValue(report);
    const answers: ((r: { path: string | null }) => void)[] = [];
    const failures: ((e: Error) => void)[] = [];
    const pdf = vi.spyOn(appCommands, 'exportTimesheetPdf').mockImplementation(
      () =>
        new Promise((resolve, reject) => {
          answers.push(resolve);
          failures.push(reject);
        }),
    );
    const csv = vi.spyOn(appCommands, 'exportReportCsv').mockResolvedValue({ path: null });
    const target = await show();
    const open = async (label: string) => {
      [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.getAttribute('aria-label') === label || b.textContent?.trim() === label)!.click();
      await settle();
    };
    const rowItem = async () => {
      await open(uiText('main.berichte.rowActions', 'Acme'));
      return menuItem(uiText('reports.timesheet.export'))!;
    };
    const pageItem = async (text: string) => {
      await open(uiText('main.berichte.export'));
      return menuItem(text)!;
    };
    const closeMenu = async () => {
      document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      await settle();
    };

    (await rowItem()).click();
    await settle();
    expect(pdf).toHaveBeenCalledTimes(1);

    const again = await rowItem();
    expect(again.getAttribute('aria-disabled')).toBe('true');
    again.click();
    await settle();
    await closeMenu();
    const fromPage = await pageItem('Acme');
    expect(fromPage.getAttribute('aria-disabled')).toBe('true');
    fromPage.click();
    await settle();
    await closeMenu();
    expect(pdf).toHaveBeenCalledTimes(1);

    (await pageItem(uiText('main.berichte.export.csv'))).click();
    await settle();
    expect(csv).toHaveBeenCalledTimes(1);

    answers[0]!({ path: null });
    await settle();
    const answered = await rowItem();
    expect(answered.getAttribute('aria-disabled')).toBeNull();
    answered.click();
    await settle();
    expect(pdf).toHaveBeenCalledTimes(2);

    failures[1]!(new Error('Kein Speicherplatz'));
    await settle();
    (await pageItem('Acme')).click();
    await settle();
    expect(pdf).toHaveBeenCalledTimes(3);

    // The exports under way are kept for the whole window: the last one answers, so that the
    // tests after this one can export Acme's timesheet again.
    answers[2]!({ path: null });
    await settle();
    expect(exportPending(timesheetExport('C1'))).toBe(false);
  });

  // The month shown first failed to load; the month before is still on its way when it is chosen.
  it('shows no failure of the period left while the chosen one is still loading', async () => {
    const getReport = vi.spyOn(appCommands, 'getReport').mockRejectedValueOnce(new Error('store busy')).mockReturnValue(new Promise(() => {}));
    const target = await show();
    expect(target.textContent).toContain(uiText('main.berichte.loadError.title'));

    target.querySelector<HTMLButtonElement>('button[aria-label="Previous period"]')!.click();
    await settle();
    expect(getReport).toHaveBeenCalledTimes(2);
    expect(target.textContent).not.toContain(uiText('main.berichte.loadError.title'));
    expect(target.querySelector('[role="status"]')).not.toBeNull();
  });

  // The month shown first answers at once; the month before is still on its way when it is chosen.
  it('shows no figures of the period left while the chosen one is still loading, then the chosen one', async () => {
    let answerEarlier: (r: ReportData) => void = () => {};
    const asked: string[] = [];
    vi.spyOn(appCommands, 'getReport').mockImplementation((q) => {
      asked.push(JSON.stringify(q));
      if (asked.length === 1) return Promise.resolve(reportOf('C1', 'Acme', 90));
      return new Promise<ReportData>((resolve) => (answerEarlier = resolve));
    });
    const target = await show();
    const clientRows = () => [...target.querySelectorAll('tr.client')].map((r) => r.getAttribute('data-client'));
    expect(clientRows()).toEqual(['C1']);

    target.querySelector<HTMLButtonElement>('button[aria-label="Previous period"]')!.click();
    await settle();
    expect(asked).toHaveLength(2);
    expect(clientRows()).toEqual([]);
    expect(target.querySelector('[role="status"]')).not.toBeNull();

    answerEarlier(reportOf('C2', 'Beta', 30));
    await settle();
    expect(clientRows()).toEqual(['C2']);
  });
});
