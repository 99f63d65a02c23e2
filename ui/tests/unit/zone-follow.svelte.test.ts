import { afterEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { setZoneOffsets } from '../../src/kit/dates/zone';
import { appStore } from '../../src/core/store.svelte';
import type { AppSnapshot } from '../../src/core/wire';
import { formatTimeOfDay } from '../../src/views/format';
import type { EntryRow } from '../../src/views/main/pages/entries';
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

  it('moves shown times along when a snapshot brings other offsets', () => {
    const late = row('late', '2026-07-15T21:30:00Z');
    const seen: { time: string }[] = [];
    const stop = $effect.root(() => {
      const time = $derived(formatTimeOfDay(late.startTime));
      $effect(() => {
        seen.push({ time });
      });
    });
    try {
      appStore.apply(snapshot(1, PLUS_THREE));
      flushSync();
      appStore.apply(snapshot(2, MINUS_FIVE));
      flushSync();
      expect(seen.at(-1)).toEqual({ time: '16:30' });
      expect(seen.some((s) => s.time === '00:30')).toBe(true);
      const shown = seen.length;
      appStore.apply(snapshot(3, MINUS_FIVE.map((r) => [...r])));
      flushSync();
      expect(seen.length, 'the same offsets anew re-derive nothing').toBe(shown);
    } finally {
      stop();
    }
  });
});
