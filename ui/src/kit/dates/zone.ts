// Local time in the program's zone. The web engine carries zone rules of its own, which can be
// older than the system's: where a zone's rules changed since, its `Date` and `Intl` would put
// typed times, day starts and shown times an hour away from what the program stores and reports.
// The snapshot therefore brings the zone's offsets (`shell.zoneOffsets`: rows [fromMs,
// offsetMinutes], each in force until the next, the last one marking the end of the list), and
// every local-time reading and building in the UI goes through here. Outside the list, or before
// any came (the mock backend, tests), the engine's own offset applies.

import { zoneGeneration } from './generation.svelte';

export interface LocalParts {
  year: number;
  /** 1..12 */
  month: number;
  day: number;
  hours: number;
  minutes: number;
  seconds: number;
  milliseconds: number;
  /** 0 = Sunday … 6 = Saturday */
  weekday: number;
}

const MINUTE = 60_000;
const DAY = 86_400_000;

let rows: readonly (readonly number[])[] = [];

function wellFormed(table: unknown): table is number[][] {
  if (!Array.isArray(table) || table.length < 2) return false;
  let last = -Infinity;
  for (const row of table) {
    if (!Array.isArray(row) || row.length < 2 || !Number.isFinite(row[0]) || !Number.isFinite(row[1])) return false;
    if (row[0] <= last) return false;
    last = row[0];
  }
  return true;
}

function sameRows(a: readonly (readonly number[])[], b: readonly (readonly number[])[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (a[i][0] !== b[i][0] || a[i][1] !== b[i][1]) return false;
  }
  return true;
}

/**
 * Takes the zone offsets of a snapshot; anything but a well-formed list leaves the engine's zone
 * in force. Another table than the one in force moves the zone generation on, so that every
 * local time derived since is derived again.
 */
export function setZoneOffsets(table: unknown): void {
  const next = wellFormed(table) ? table : [];
  if (sameRows(rows, next)) return;
  rows = next;
  zoneGeneration.bump();
}

/** The generation of the zone offsets in force; it changes with them (a reactive read). */
export function zoneOffsetsGeneration(): number {
  return zoneGeneration.value;
}

/** The local time's distance from UTC at an instant, in minutes east. */
export function offsetAt(ms: number): number {
  void zoneGeneration.value;
  const n = rows.length;
  if (n >= 2 && ms >= rows[0][0] && ms < rows[n - 1][0]) {
    let lo = 0;
    let hi = n - 1;
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if (rows[mid][0] <= ms) lo = mid;
      else hi = mid;
    }
    return rows[lo][1];
  }
  const own = -new Date(ms).getTimezoneOffset();
  return Number.isFinite(own) ? own : 0;
}

/** The instant moved by its local offset: its UTC fields are the local time's. */
export function shiftedToLocal(ms: number): number {
  return ms + offsetAt(ms) * MINUTE;
}

export function localParts(ms: number): LocalParts {
  const t = new Date(shiftedToLocal(ms));
  return {
    year: t.getUTCFullYear(),
    month: t.getUTCMonth() + 1,
    day: t.getUTCDate(),
    hours: t.getUTCHours(),
    minutes: t.getUTCMinutes(),
    seconds: t.getUTCSeconds(),
    milliseconds: t.getUTCMilliseconds(),
    weekday: t.getUTCDay(),
  };
}

/**
 * The instant a local time shows (month 1..12; fields past their range carry over as in
 * `Date.UTC`). A time the clocks skip is moved on by the skip (02:30 in a 02:00–03:00 skip is
 * the instant shown as 03:30); a time shown twice is its first showing.
 */
export function fromLocal(y: number, m: number, d: number, h = 0, mi = 0, s = 0, msec = 0): number {
  const asUtc = Date.UTC(y, m - 1, d, h, mi, s, msec);
  // Years 0..99 are not read as 1900.. by Date.UTC when set this way.
  const wall = y >= 0 && y < 100 ? new Date(asUtc).setUTCFullYear(y, m - 1, d) : asUtc;
  const before = offsetAt(wall - DAY);
  const after = offsetAt(wall + DAY);
  const first = wall - before * MINUTE;
  if (shiftedToLocal(first) === wall) return first;
  const second = wall - after * MINUTE;
  if (shiftedToLocal(second) === wall) return second;
  // In a skip: the wall time read with the offset before it lands past the skip by its length.
  return first;
}

/** The instant of local midnight `days` days after the local date of `ms`. */
export function localDayStart(ms: number, days = 0): number {
  const p = localParts(ms);
  return fromLocal(p.year, p.month, p.day + days);
}

/** The instant `days` local days later at the same local time of day. */
export function addLocalDays(ms: number, days: number): number {
  const p = localParts(ms);
  return fromLocal(p.year, p.month, p.day + days, p.hours, p.minutes, p.seconds, p.milliseconds);
}

/** The dash shown for a time the browser cannot read (a stored year before 1 or after 9999). */
export const unreadableTime = '\u2014';

/** `Intl` formatting of an instant in the program's local time; an unreadable one is the dash. */
export function formatLocal(format: Intl.DateTimeFormat, ms: number): string {
  const local = new Date(shiftedToLocal(ms));
  return Number.isFinite(local.getTime()) ? format.format(local) : unreadableTime;
}

/** An `Intl.DateTimeFormat` for `formatLocal`: the options with the UTC zone its shifted instants need. */
export function localFormat(locale: string | string[] | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  return new Intl.DateTimeFormat(locale, { ...options, timeZone: 'UTC' });
}
