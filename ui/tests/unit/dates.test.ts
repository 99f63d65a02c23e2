import { describe, expect, it } from 'vitest';
import {
  addDays, addMonths, formatDateRange, formatDisplayDate, formatIsoDate, gridKeyTarget, isoWeekOf, matchPreset,
  monthGrid, parseDisplayDate, parseIsoDate, periodLabel, periodOf, periodRange, rangePresets, rangeStep,
  dayState, shiftPeriod, weekdayNames, weeksInYear, canStep, formatMonthYear, isValidDate, periodWithin,
} from '../../src/kit/dates/dates';

const d = (y: number, m: number, day: number) => ({ y, m, d: day });

describe('ISO dates', () => {
  it('parses a leading date and validates it', () => {
    expect(parseIsoDate('2024-02-30')).toBeNull();
    expect(parseIsoDate('2024-02-29T10:00')).toEqual(d(2024, 2, 29));
    expect(parseIsoDate('2023-02-29')).toBeNull();
    expect(parseIsoDate('x')).toBeNull();
    expect(formatIsoDate(d(5, 3, 7))).toBe('0005-03-07');
  });
  // Century years are leap years only every 400 years; year 0 has no four-digit form to write.
  it.each([
    [d(2000, 2, 29), true],
    [d(2400, 2, 29), true],
    [d(1900, 2, 29), false],
    [d(2100, 2, 29), false],
    [d(0, 1, 1), false],
    [d(1, 1, 1), true],
    [d(9999, 12, 31), true],
    [d(10000, 1, 1), false],
  ] as const)('%o is a valid date: %s', (date, valid) => {
    expect(isValidDate(date)).toBe(valid);
  });
});

describe('display forms', () => {
  it.each([
    ['1.1.', 'de', d(2025, 1, 1)],
    ['1.1.25', 'de', d(2025, 1, 1)],
    ['5.3.2026', 'de', d(2026, 3, 5)],
    ['31.4.2025', 'de', null],
    ['5.3', 'de', null],
    ['2025-06-01', 'de', d(2025, 6, 1)],
    ['3/5', 'en', d(2025, 3, 5)],
    ['3/5/26', 'en', d(2026, 3, 5)],
    ['13/1', 'en', null],
    ['2025-06-01x', 'de', null],
    // 29 February only in a leap year, also when the year is left out (the default year 2025).
    ['29.2.', 'de', null],
    ['29.2.25', 'de', null],
    ['29.02.2024', 'de', d(2024, 2, 29)],
    ['2/29/2025', 'en', null],
    ['2/29/24', 'en', d(2024, 2, 29)],
    // The other language's order is refused, never read with day and month swapped.
    ['5.3.2026', 'en', null],
    ['3/5/2026', 'de', null],
    ['1.1.100', 'de', null],
    ['٥.٣.', 'de', null],
  ] as const)('%s (%s)', (text, lang, expected) => {
    expect(parseDisplayDate(text, lang, 2025)).toEqual(expected);
  });
  // In a field that takes no day after `latest` (today), a day typed without its year is the last
  // such day up to it: around the turn of the year that is one of the year before.
  it.each([
    ['30.12.', 'de', d(2027, 1, 3), d(2026, 12, 30)],
    ['12/30', 'en', d(2027, 1, 3), d(2026, 12, 30)],
    ['3.1.', 'de', d(2027, 1, 3), d(2027, 1, 3)],
    ['1/1', 'en', d(2027, 1, 3), d(2027, 1, 1)],
    ['4.1.', 'de', d(2027, 1, 3), d(2026, 1, 4)],
    // 29 February of the year before, the last there was.
    ['29.2.', 'de', d(2025, 1, 3), d(2024, 2, 29)],
    ['2/29', 'en', d(2026, 1, 3), null],
    // A day this year lacks that would lie before the latest day is no day, as without one.
    ['29.2.', 'de', d(2025, 3, 3), null],
    ['2/29', 'en', d(2025, 12, 31), null],
    // A year typed is kept, also after the latest day (the field holds it at that day).
    ['30.12.2027', 'de', d(2027, 1, 3), d(2027, 12, 30)],
    ['12/30/27', 'en', d(2027, 1, 3), d(2027, 12, 30)],
    ['2027-12-30', 'de', d(2027, 1, 3), d(2027, 12, 30)],
    // The day before the first year of the calendar has no year before to go to.
    ['2.1.', 'de', d(1, 1, 1), d(1, 1, 2)],
  ] as const)('%s (%s) up to %o', (text, lang, latest, expected) => {
    expect(parseDisplayDate(text, lang, latest.y, latest)).toEqual(expected);
  });
  it('formats per language', () => {
    expect(formatDisplayDate(d(2025, 3, 5), 'de')).toBe('05.03.2025');
    expect(formatDisplayDate(d(2025, 3, 5), 'en')).toBe('3/5/2025');
  });
  // A shown date is read again when its field is left: a year of fewer than four digits, shown as
  // typed, would come back as another year ("01.01.25" is 2025).
  it.each([
    ['0025-01-01', 'de', '01.01.0025'],
    ['0025-01-01', 'en', '1/1/0025'],
    ['0001-12-31', 'de', '31.12.0001'],
    ['0999-06-15', 'en', '6/15/0999'],
  ] as const)('shows %s in %s as %s, which reads back as the same day', (iso, lang, shown) => {
    const date = parseIsoDate(iso)!;
    expect(formatDisplayDate(date, lang)).toBe(shown);
    expect(parseDisplayDate(shown, lang, 2025)).toEqual(date);
  });
  it('names months and weekdays in the UI language', () => {
    expect(formatMonthYear(d(2025, 3, 1), 'de')).toBe('März 2025');
    expect(formatMonthYear(d(2025, 3, 1), 'en')).toBe('March 2025');
    expect(weekdayNames('de', 1)[0]).toBe('Mo');
    expect(weekdayNames('en', 0)[0]).toBe('Sun');
  });
  it('formats ranges', () => {
    expect(formatDateRange(d(2025, 3, 1), d(2025, 3, 31), 'de')).toBe('März 2025');
    expect(formatDateRange(d(2025, 3, 3), d(2025, 3, 9), 'de')).toBe('03.–09.03.2025');
    expect(formatDateRange(d(2025, 3, 1), d(2025, 3, 15), 'de')).toBe('01.–15.03.2025');
    expect(formatDateRange(d(2025, 3, 3), d(2025, 4, 9), 'de')).toBe('03.03.–09.04.2025');
    expect(formatDateRange(d(2024, 12, 30), d(2025, 1, 2), 'en')).toBe('30.12.2024–02.01.2025');
    expect(formatDateRange(d(2025, 3, 3), d(2025, 3, 3), 'en')).toBe('03.03.2025');
    expect(formatDateRange(d(99, 3, 3), d(2025, 3, 3), 'de')).toBe('03.03.0099–03.03.2025');
  });
});

describe('arithmetic and grid', () => {
  it('clamps months and carries days', () => {
    expect(addMonths(d(2025, 3, 31), 1)).toEqual(d(2025, 4, 30));
    expect(addMonths(d(2024, 1, 31), 1)).toEqual(d(2024, 2, 29));
    expect(addDays(d(2024, 12, 31), 1)).toEqual(d(2025, 1, 1));
    expect(gridKeyTarget(d(2024, 1, 31), 'PageDown', false)).toEqual(d(2024, 2, 29));
    expect(gridKeyTarget(d(2024, 1, 31), 'PageDown', true)).toEqual(d(2025, 1, 31));
    expect(gridKeyTarget(d(2025, 3, 5), 'Home', false, 1)).toEqual(d(2025, 3, 3));
    expect(gridKeyTarget(d(2025, 3, 5), 'End', false, 1)).toEqual(d(2025, 3, 9));
    expect(gridKeyTarget(d(2025, 3, 5), 'Home', false, 0)).toEqual(d(2025, 3, 2));
    expect(gridKeyTarget(d(2025, 3, 5), 'End', false, 0)).toEqual(d(2025, 3, 8));
    expect(gridKeyTarget(d(2025, 3, 5), 'ArrowUp', false, 1, d(2025, 3, 1))).toEqual(d(2025, 3, 1));
    expect(gridKeyTarget(d(2025, 3, 5), 'a', false)).toBeNull();
  });
  it('lays out month grids from the first weekday', () => {
    const mon = monthGrid({ y: 2025, m: 3 }, 1);
    expect(mon[0][0].date).toEqual(d(2025, 2, 24));
    expect(mon.length).toBe(6);
    const sun = monthGrid({ y: 2025, m: 3 }, 0);
    expect(sun[0][0].date).toEqual(d(2025, 2, 23));
    expect(sun[0][6].date).toEqual(d(2025, 3, 1));
    expect(sun.length).toBe(6);
    // February 2021 begins on a Monday and fills four weeks exactly: no row of the next month.
    const feb = monthGrid({ y: 2021, m: 2 }, 1);
    expect(feb.length).toBe(4);
    expect(feb[3][6]).toEqual({ date: d(2021, 2, 28), inMonth: true });
  });
  it('selects ranges in two steps', () => {
    let r = rangeStep({ start: null, end: null }, d(2025, 3, 10));
    expect(r).toEqual({ start: d(2025, 3, 10), end: d(2025, 3, 10), selectingEnd: true });
    r = rangeStep(r, d(2025, 3, 4));
    expect(r).toEqual({ start: d(2025, 3, 4), end: d(2025, 3, 10), selectingEnd: false });
    expect(dayState(d(2025, 3, 5), r)).toBe('inside');
    expect(dayState(d(2025, 3, 4), r)).toBe('start');
    expect(dayState(d(2025, 3, 10), r)).toBe('end');
    expect(dayState(d(2025, 3, 4), { value: d(2025, 3, 4) })).toBe('single');
    expect(dayState(d(2025, 3, 4), { start: d(2025, 3, 4), end: d(2025, 3, 4) })).toBe('single');
  });
  it('offers presets in order and matches them', () => {
    const p = rangePresets(d(2025, 3, 5), 1, { thisMonth: 'a', lastMonth: 'b', lastWeek: 'c', thisWeek: 'd', today: 'e' });
    expect(p.map((x) => x.id)).toEqual(['thisMonth', 'lastMonth', 'lastWeek', 'thisWeek', 'today']);
    expect(p[1].start).toEqual(d(2025, 2, 1));
    expect(p[1].end).toEqual(d(2025, 2, 28));
    expect(p[2].start).toEqual(d(2025, 2, 24));
    expect(p[3].end).toEqual(d(2025, 3, 9));
    expect(matchPreset(p, d(2025, 3, 3), d(2025, 3, 9))).toBe('thisWeek');
    expect(matchPreset(p, d(2025, 3, 3), d(2025, 3, 8))).toBeNull();
  });
  // Weeks start on the first weekday the user set, also when today is that day or the last of its
  // week and the week runs across a year end; last month of a 31st is the whole month before.
  it.each([
    ['the first weekday, Sunday first', d(2027, 1, 3), 0, [d(2026, 12, 27), d(2027, 1, 2)], [d(2027, 1, 3), d(2027, 1, 9)]],
    ['the last weekday, Sunday first', d(2027, 1, 9), 0, [d(2026, 12, 27), d(2027, 1, 2)], [d(2027, 1, 3), d(2027, 1, 9)]],
    ['the last weekday, Monday first', d(2027, 1, 3), 1, [d(2026, 12, 21), d(2026, 12, 27)], [d(2026, 12, 28), d(2027, 1, 3)]],
    ['the first weekday, Monday first', d(2027, 1, 4), 1, [d(2026, 12, 28), d(2027, 1, 3)], [d(2027, 1, 4), d(2027, 1, 10)]],
  ] as const)('gives the weeks of %s', (_name, today, firstWeekday, lastWeek, thisWeek) => {
    const p = rangePresets(today, firstWeekday, { thisMonth: '', lastMonth: '', lastWeek: '', thisWeek: '', today: '' });
    expect(p.filter((x) => x.id === 'lastWeek' || x.id === 'thisWeek').map((x) => [x.start, x.end])).toEqual([lastWeek, thisWeek]);
  });
  it.each([
    [d(2026, 3, 31), d(2026, 2, 1), d(2026, 2, 28)],
    [d(2024, 3, 31), d(2024, 2, 1), d(2024, 2, 29)],
    [d(2027, 1, 1), d(2026, 12, 1), d(2026, 12, 31)],
  ])('gives last month of %o', (today, start, end) => {
    const p = rangePresets(today, 1, { thisMonth: '', lastMonth: '', lastWeek: '', thisWeek: '', today: '' });
    expect(p.find((x) => x.id === 'lastMonth')).toMatchObject({ start, end });
  });
});

describe('periods', () => {
  it('finds ISO weeks', () => {
    expect(isoWeekOf(d(2021, 1, 1))).toEqual({ year: 2020, week: 53 });
    expect(weeksInYear(2020)).toBe(53);
    expect(weeksInYear(2021)).toBe(52);
    expect(periodOf('2021-01-01', 'week')).toEqual({ unit: 'week', year: 2020, index: 53 });
    expect(periodOf('2025-08-15', 'quarter')).toEqual({ unit: 'quarter', year: 2025, index: 3 });
    expect(periodOf('nope', 'month')).toBeNull();
  });
  // A year begun on each weekday: 31 December and 1 January lie in the week of the Thursday of
  // their week, so week 1 can start in December and 1 January can lie in week 52 or 53 of the year
  // before; week 53 exists only in a year that begins on a Thursday (or a Wednesday in a leap
  // year). Stepping from the week of 1 January goes to the weeks on either side of it.
  it.each([
    ['Monday', 2018, [2017, 52], [2018, 1], 52, '2018-01-01', [2017, 52], [2018, 2]],
    ['Tuesday', 2019, [2019, 1], [2019, 1], 52, '2018-12-31', [2018, 52], [2019, 2]],
    ['Wednesday', 2020, [2020, 1], [2020, 1], 52, '2019-12-30', [2019, 52], [2020, 2]],
    ['Thursday', 2015, [2015, 1], [2015, 1], 52, '2014-12-29', [2014, 52], [2015, 2]],
    ['Friday', 2021, [2020, 53], [2020, 53], 53, '2020-12-28', [2020, 52], [2021, 1]],
    ['Friday', 2027, [2026, 53], [2026, 53], 53, '2026-12-28', [2026, 52], [2027, 1]],
    ['Saturday', 2022, [2021, 52], [2021, 52], 52, '2021-12-27', [2021, 51], [2022, 1]],
    ['Sunday', 2023, [2022, 52], [2022, 52], 52, '2022-12-26', [2022, 51], [2023, 1]],
  ] as const)('a year begun on a %s (%i)', (_day, year, dec31, jan1, weeksBefore, weekStart, before, after) => {
    const week = (w: readonly [number, number]) => ({ unit: 'week', year: w[0], index: w[1] });
    const p = periodOf(`${year}-01-01`, 'week')!;
    expect([periodOf(`${year - 1}-12-31`, 'week'), p]).toEqual([week(dec31), week(jan1)]);
    expect(weeksInYear(year - 1)).toBe(weeksBefore);
    expect(periodRange(p)).toEqual({ start: weekStart, end: formatIsoDate(addDays(parseIsoDate(weekStart)!, 6)) });
    expect([shiftPeriod(p, -1), shiftPeriod(p, 1)]).toEqual([week(before), week(after)]);
    expect(periodOf(`${year}-01-04`, 'week')).toEqual(week([year, 1]));
  });
  it('gives ranges', () => {
    expect(periodRange({ unit: 'week', year: 2020, index: 53 })).toEqual({ start: '2020-12-28', end: '2021-01-03' });
    expect(periodRange({ unit: 'quarter', year: 2025, index: 1 })).toEqual({ start: '2025-01-01', end: '2025-03-31' });
    expect(periodRange({ unit: 'month', year: 2024, index: 2 })).toEqual({ start: '2024-02-01', end: '2024-02-29' });
    expect(periodRange({ unit: 'year', year: 2025, index: 1 })).toEqual({ start: '2025-01-01', end: '2025-12-31' });
  });
  it('shifts and refuses the impossible', () => {
    expect(shiftPeriod({ unit: 'quarter', year: 1, index: 1 }, -1)).toBeNull();
    expect(shiftPeriod({ unit: 'week', year: 2021, index: 52 }, 1)).toEqual({ unit: 'week', year: 2022, index: 1 });
    expect(shiftPeriod({ unit: 'month', year: 2025, index: 12 }, 1)).toEqual({ unit: 'month', year: 2026, index: 1 });
    expect(shiftPeriod({ unit: 'quarter', year: 2025, index: 1 }, -1)).toEqual({ unit: 'quarter', year: 2024, index: 4 });
    expect(shiftPeriod({ unit: 'year', year: 9998, index: 1 }, 1)).toBeNull();
    expect(canStep({ unit: 'month', year: 2025, index: 3 }, -1, '2025-03-01')).toBe(false);
    expect(canStep({ unit: 'month', year: 2025, index: 3 }, 1, null, '2025-04-01')).toBe(true);
  });
  // The bounds are inclusive: a period starting on the minimum or the maximum day may be chosen,
  // one starting a day outside may not.
  it.each([
    [{ unit: 'month', year: 2025, index: 4 }, -1, '2025-03-01', null, true],
    [{ unit: 'month', year: 2025, index: 4 }, -1, '2025-03-02', null, false],
    [{ unit: 'month', year: 2025, index: 3 }, 1, null, '2025-04-01', true],
    [{ unit: 'month', year: 2025, index: 3 }, 1, null, '2025-03-31', false],
    [{ unit: 'week', year: 2025, index: 10 }, 1, null, '2025-03-09', false],
    [{ unit: 'week', year: 2025, index: 10 }, 1, null, '2025-03-10', true],
  ] as const)('steps %o by %i within %s … %s: %s', (p, n, min, max, allowed) => {
    expect(canStep(p, n, min, max)).toBe(allowed);
  });
  it.each([
    [{ unit: 'quarter', year: 2025, index: 2 }, '2025-04-01', '2025-04-01', true],
    [{ unit: 'quarter', year: 2025, index: 2 }, '2025-04-02', null, false],
    [{ unit: 'quarter', year: 2025, index: 2 }, null, '2025-03-31', false],
    [{ unit: 'quarter', year: 2025, index: 2 }, '2025-01-01', '2025-12-31', true],
  ] as const)('%o lies within %s … %s: %s', (p, min, max, within) => {
    expect(periodWithin(p, min, max)).toBe(within);
  });
  it('labels periods with the caller texts', () => {
    expect(periodLabel({ unit: 'month', year: 2025, index: 3 })).toBe('März 2025');
    expect(periodLabel({ unit: 'quarter', year: 2025, index: 2 })).toBe('Q2 2025');
    expect(periodLabel({ unit: 'week', year: 2025, index: 7 })).toBe('KW 7 2025');
    expect(periodLabel({ unit: 'week', year: 2025, index: 7 }, { week: 'W{week} {year}' })).toBe('W7 2025');
    expect(periodLabel({ unit: 'year', year: 2025, index: 1 })).toBe('2025');
  });
});
