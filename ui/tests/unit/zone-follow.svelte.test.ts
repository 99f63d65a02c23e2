import { afterEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { setZoneOffsets } from '../../src/kit/dates/zone';
import { appStore } from '../../src/core/store.svelte';
import type { AppSnapshot } from '../../src/core/wire';
import { formatTimeOfDay } from '../../src/views/format';
import { EntryDays, type EntryRow } from '../../src/views/main/pages/entries';
import { inTimeZone } from './helpers';

const utc = (text: string) => Date.parse(text);
const END = utc('2037-01-01T00:00:00Z');
const PLUS_THREE = [[0, 180], [END, 180]];
const MINUS_FIVE = [[0, -300], [END, -300]];

const row = (id: string, startTime: string) =>
  ({ id, startTime, endTime: startTime, isRunning: false, durationMinutes: 30, earnings: 0, currencyCode: 'EUR' }) as unknown as EntryRow;

const snapshot = (revision: number, zoneOffsets: unknown) => ({ revision, shell: { zoneOffsets } }) as unknown as AppSnapshot;

describe('a change of the program\u2019s zone', () => {
  inTimeZone('UTC');
  afterEach(() => {
    appStore.snapshot = null;
    setZoneOffsets(undefined);
  });

  it('moves shown times and day groups along when a snapshot brings other offsets', () => {
    const late = row('late', '2026-07-15T21:30:00Z');
    const noon = row('noon', '2026-07-15T12:00:00Z');
    const rows = [late, noon];
    const seen: { time: string; days: [string, string[]][] }[] = [];
    const stop = $effect.root(() => {
      const time = $derived(formatTimeOfDay(late.startTime));
      const days = $derived(new EntryDays(rows).group(rows, utc('2026-07-16T12:00:00Z')));
      $effect(() => {
        seen.push({ time, days: days.map((g) => [g.day, g.rows.map((r) => r.id)]) });
      });
    });
    try {
      appStore.apply(snapshot(1, PLUS_THREE));
      flushSync();
      appStore.apply(snapshot(2, MINUS_FIVE));
      flushSync();
      expect(seen.at(-1)).toEqual({ time: '16:30', days: [['2026-07-15', ['late', 'noon']]] });
      expect(seen.some((s) => s.time === '00:30')).toBe(true);
      const shown = seen.length;
      appStore.apply(snapshot(3, MINUS_FIVE.map((r) => [...r])));
      flushSync();
      expect(seen.length, 'the same offsets anew re-derive nothing').toBe(shown);
    } finally {
      stop();
    }
  });

  it("moves today's start for what reads it with a zone change, with or without a tick, and with the clock set back across midnight", () => {
    const days: number[] = [];
    const stop = $effect.root(() => {
      $effect(() => {
        days.push(appStore.today);
      });
    });
    const now = appStore.now;
    try {
      appStore.apply(snapshot(1, PLUS_THREE));
      // 01:30 on 16 July three hours east, 17:30 on 15 July five hours west.
      appStore.now = utc('2026-07-15T22:30:00Z');
      flushSync();
      expect(days.at(-1)).toBe(utc('2026-07-15T21:00:00Z'));
      appStore.apply(snapshot(2, MINUS_FIVE));
      flushSync();
      expect(days.at(-1), 'a zone change alone').toBe(utc('2026-07-15T05:00:00Z'));
      appStore.apply(snapshot(3, PLUS_THREE));
      appStore.now = utc('2026-07-15T22:30:01Z');
      flushSync();
      expect(days.at(-1), 'a zone change and a tick in one frame').toBe(utc('2026-07-15T21:00:00Z'));
      appStore.now = utc('2026-07-15T20:59:59Z');
      flushSync();
      expect(days.at(-1), 'the clock set back before midnight').toBe(utc('2026-07-14T21:00:00Z'));
    } finally {
      stop();
      appStore.now = now;
    }
  });

  it('puts a row grouped before under its new day when grouped again', () => {
    const late = row('late', '2026-07-15T21:30:00Z');
    const rows = [late, row('noon', '2026-07-15T12:00:00Z')];
    setZoneOffsets(MINUS_FIVE);
    expect(new EntryDays(rows).group(rows, 0).map((g) => g.day)).toEqual(['2026-07-15']);
    setZoneOffsets(PLUS_THREE);
    const groups = new EntryDays(rows).group(rows, 0);
    expect(groups.map((g) => [g.day, g.dayStart, g.rows.map((r) => r.id)])).toEqual([
      ['2026-07-16', utc('2026-07-15T21:00:00Z'), ['late']],
      ['2026-07-15', utc('2026-07-14T21:00:00Z'), ['noon']],
    ]);
  });
});
