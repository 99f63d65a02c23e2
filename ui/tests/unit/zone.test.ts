import { afterEach, describe, expect, it } from 'vitest';
import {
  addLocalDays, formatLocal, fromLocal, localDayStart, localFormat, localParts, offsetAt, setZoneOffsets,
} from '../../src/kit/dates/zone';
import { todayDate } from '../../src/kit/dates/dates';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import type { AppSnapshot } from '../../src/core/wire';
import { localDateText, manualEntryInput, parseLocal, stopAtInstant, type EntryDraft } from '../../src/views/entry/draft';
import { hourLabel } from '../../src/views/entry/strip';
import { formatDateText, formatDayShort, formatTimeOfDay, formatTimeShort } from '../../src/views/format';
import { dayKind, groupEntriesByDay, type EntryRow } from '../../src/views/main/pages/entries';
import { bucketTexts, localDateOf } from '../../src/views/main/pages/reports/reportLogic';
import { backupDay } from '../../src/views/main/banners';
import { inTimeZone } from './helpers';

const utc = (text: string) => Date.parse(text);
const END = utc('2037-01-01T00:00:00Z');

// The program's zone is three hours east of UTC all year (as Cairo in summer), while the web
// engine runs in UTC: the table decides.
const PLUS_THREE = [[0, 180], [END, 180]];
// A zone with summer time: +01, +02 from 29 March 01:00 UTC, +01 again from 25 October 01:00 UTC.
const BERLIN_2026 = [
  [0, 60],
  [utc('2026-03-29T01:00:00Z'), 120],
  [utc('2026-10-25T01:00:00Z'), 60],
  [END, 60],
];

function draft(start: Date, end: Date): EntryDraft {
  return { clientId: 'C1', projectId: 'P1', description: 'Review', notes: '', billable: true, start, end };
}

const row = (id: string, startTime: string) =>
  ({ id, startTime, endTime: startTime, isRunning: false, durationMinutes: 30, earnings: 0, currencyCode: 'EUR' }) as unknown as EntryRow;

describe('local time by the program\u2019s zone offsets', () => {
  inTimeZone('UTC');
  afterEach(() => setZoneOffsets(undefined));

  it('stores a typed time as the instant of that time in the program\u2019s zone', () => {
    setZoneOffsets(PLUS_THREE);
    const start = parseLocal('2026-07-15', '09:00')!;
    const end = parseLocal('2026-07-15', '01:30')!;
    expect(start.toISOString()).toBe('2026-07-15T06:00:00.000Z');
    const input = manualEntryInput(draft(start, end));
    expect(input.startTime).toBe('2026-07-15T06:00:00.000Z');
    expect(input.endTime).toBe('2026-07-15T22:30:00.000Z');
    expect(localDateText(new Date(utc('2026-07-15T22:30:00Z')))).toBe('2026-07-16');
    // A stop typed as 23:30 at 00:10 local lies ahead today, so it means yesterday's.
    const stop = stopAtInstant(new Date(utc('2026-07-15T12:00:00Z')), '23:30', new Date(utc('2026-07-15T21:10:00Z')));
    expect((stop as Date).toISOString()).toBe('2026-07-15T20:30:00.000Z');
  });

  it('groups, names and counts days by the program\u2019s local dates', () => {
    setZoneOffsets(PLUS_THREE);
    const now = utc('2026-07-15T22:30:00Z');
    const groups = groupEntriesByDay([row('late', '2026-07-15T21:30:00Z'), row('noon', '2026-07-15T09:00:00Z')], now);
    expect(groups.map((g) => [g.day, g.dayStart, g.rows.map((r) => r.id)])).toEqual([
      ['2026-07-16', utc('2026-07-15T21:00:00Z'), ['late']],
      ['2026-07-15', utc('2026-07-14T21:00:00Z'), ['noon']],
    ]);
    expect(dayKind(groups[0].dayStart, now)).toBe('today');
    expect(dayKind(groups[1].dayStart, now)).toBe('yesterday');
    expect(todayDate(new Date(now))).toEqual({ y: 2026, m: 7, d: 16 });
    expect(localDateOf('2026-07-15T21:30:00Z')).toBe('2026-07-16');
    expect(backupDay('2026-07-15T20:59:00Z', now)).toBe('earlier');
    expect(backupDay('2026-07-15T21:00:00Z', now)).toBe('today');
  });

  it('takes the offsets from each snapshot, and today starts at the program\u2019s midnight', () => {
    const now = appStore.now;
    try {
      appStore.apply({ revision: 1, shell: { zoneOffsets: PLUS_THREE } } as unknown as AppSnapshot);
      appStore.now = utc('2026-07-15T22:30:00Z');
      expect(appStore.today).toBe(utc('2026-07-15T21:00:00Z'));
      appStore.apply({ revision: 2, shell: { zoneOffsets: BERLIN_2026 } } as unknown as AppSnapshot);
      expect(appStore.today).toBe(utc('2026-07-15T22:00:00Z'));
    } finally {
      appStore.snapshot = null;
      appStore.now = now;
    }
  });

  it('shows times, dates and hour ticks in the program\u2019s local time', () => {
    resetTextsForTests('en');
    setZoneOffsets(PLUS_THREE);
    const t = utc('2026-07-15T21:30:00Z');
    expect(formatTimeOfDay(t)).toBe('00:30');
    expect(formatTimeShort(t)).toMatch(/^12:30\s?AM$|^00:30$/);
    expect(formatDayShort(t)).toContain('16');
    expect(formatDayShort(t)).toMatch(/Thursday/);
    expect(hourLabel(utc('2026-07-14T21:00:00Z'), utc('2026-07-15T06:00:00Z'))).toBe('09');
    expect(bucketTexts('2026-07-15T21:00:00Z', 'day', 'en-GB').axis).toBe('16');
  });

  it('shows a date text of another app as the day it names', () => {
    resetTextsForTests('en');
    // Five hours west of UTC all year (as New York in winter).
    setZoneOffsets([[0, -300], [END, -300]]);
    const shown = (y: number, m: number, d: number) => formatLocal(localFormat('en', { dateStyle: 'short' }), fromLocal(y, m, d, 12));
    const cases: [string, string][] = [
      ['2026-03-14', shown(2026, 3, 14)],
      [' 2026-03-14 ', shown(2026, 3, 14)],
      ['2026-03-14T09:30:00Z', shown(2026, 3, 14)],
      ['2026-03-14T02:00:00Z', shown(2026, 3, 13)],
      ['2026-03-14T23:30:00+02:00', shown(2026, 3, 14)],
      ['2026-02-30', '\u2014'],
      ['2026-02-30T10:00:00Z', '\u2014'],
      ['2026-13-01', '\u2014'],
      ['0000-01-01', '\u2014'],
      ['not a date', '\u2014'],
    ];
    for (const [text, expected] of cases) {
      expect([text, formatDateText(text)]).toEqual([text, expected]);
    }
  });

  it('resolves skipped and repeated hours as the program does', () => {
    setZoneOffsets(BERLIN_2026);
    const cases: [string, number[], string][] = [
      ['an hour before the spring change', [2026, 3, 29, 1, 30], '2026-03-29T00:30:00.000Z'],
      ['a skipped time moves on by the skip', [2026, 3, 29, 2, 30], '2026-03-29T01:30:00.000Z'],
      ['an hour after the spring change', [2026, 3, 29, 3, 30], '2026-03-29T01:30:00.000Z'],
      ['a repeated time is its first showing', [2026, 10, 25, 2, 30], '2026-10-25T00:30:00.000Z'],
      ['an hour after the autumn change', [2026, 10, 25, 3, 30], '2026-10-25T02:30:00.000Z'],
      ['a summer afternoon', [2026, 7, 1, 15, 0], '2026-07-01T13:00:00.000Z'],
      ['a winter afternoon', [2026, 12, 1, 15, 0], '2026-12-01T14:00:00.000Z'],
    ];
    for (const [name, [y, m, d, h, mi], expected] of cases) {
      expect(new Date(fromLocal(y, m, d, h, mi)).toISOString(), name).toBe(expected);
    }
    const noon = utc('2026-03-28T11:00:00Z');
    expect(new Date(addLocalDays(noon, 1)).toISOString()).toBe('2026-03-29T10:00:00.000Z');
    expect(new Date(addLocalDays(noon + 250, -1)).toISOString()).toBe('2026-03-27T11:00:00.250Z');
    // A year below 100 stays that year, not one of the 1900s (before the table: the engine's UTC).
    expect(new Date(fromLocal(25, 7, 1, 15, 0)).toISOString()).toBe('0025-07-01T15:00:00.000Z');
    expect(new Date(localDayStart(noon, 1)).toISOString()).toBe('2026-03-28T23:00:00.000Z');
    expect(new Date(localDayStart(noon, 2)).toISOString()).toBe('2026-03-29T22:00:00.000Z');
    expect(localParts(utc('2026-10-25T00:59:59Z'))).toMatchObject({ day: 25, hours: 2, minutes: 59, weekday: 0 });
    expect(localParts(utc('2026-10-25T01:00:00Z'))).toMatchObject({ day: 25, hours: 2, minutes: 0 });
  });
});

describe('an unreadable time', () => {
  afterEach(() => setZoneOffsets(undefined));

  it('is shown as a dash by the local formats of the pages, with or without offsets', () => {
    // The formats of the project's entries, the budgets' runway, the open items, a client's
    // oldest open entry and the backups.
    const formats: Intl.DateTimeFormatOptions[] = [
      { day: 'numeric', month: 'short' },
      { day: 'numeric', month: 'short', year: 'numeric' },
      { day: 'numeric', month: 'long' },
      { dateStyle: 'medium', timeStyle: 'short' },
      { dateStyle: 'short' },
    ];
    for (const table of [undefined, [[0, 180], [END, 180]]]) {
      setZoneOffsets(table);
      for (const options of formats) {
        for (const ms of [Date.parse('not a time'), Date.parse(''), Infinity, 9e15]) {
          expect(formatLocal(localFormat('en-GB', options), ms), `${JSON.stringify(options)} ${ms}`).toBe('\u2014');
        }
      }
      expect(formatLocal(localFormat('en-GB', { dateStyle: 'short' }), utc('2026-07-15T12:00:00Z'))).toBe('15/07/2026');
    }
  });
});

describe('without the program\u2019s zone offsets', () => {
  inTimeZone('Europe/Berlin');
  afterEach(() => setZoneOffsets(undefined));

  it('follows the web engine\u2019s zone before a table came, outside it and for a malformed one', () => {
    const july = utc('2026-07-01T12:00:00Z');
    expect(offsetAt(july)).toBe(120);
    for (const table of [null, [], [[0, 180]], [[0, 180], [0, 180]], [[0, 'x'], [END, 180]], 'rows']) {
      setZoneOffsets(table);
      expect(offsetAt(july), JSON.stringify(table)).toBe(120);
    }
    setZoneOffsets(PLUS_THREE);
    expect(offsetAt(july)).toBe(180);
    // The first row is in force from its instant on; the last only marks where the table ends.
    expect(offsetAt(0)).toBe(180);
    expect(offsetAt(END - 1)).toBe(180);
    expect(offsetAt(END)).toBe(60);
    expect(offsetAt(utc('2040-07-01T12:00:00Z'))).toBe(120);
    expect(offsetAt(utc('1969-07-01T12:00:00Z'))).toBe(60);
    setZoneOffsets(undefined);
    expect(parseLocal('2026-03-29', '02:30')!.toISOString()).toBe('2026-03-29T01:30:00.000Z');
    expect(parseLocal('2026-10-25', '02:30')!.toISOString()).toBe('2026-10-25T00:30:00.000Z');
  });
});
