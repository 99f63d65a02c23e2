// Pure functions behind the live minutes and earnings of a `LiveTotal`.

import type { LiveTotal, RoundingRule } from './wire';

export type { LiveTotal, RoundingRule };

/** Whole minutes from `startedAt` to `nowMs`, rounded down, never below 0. */
export function elapsedMinutes(startedAt: string, nowMs: number): number {
  const start = Date.parse(startedAt);
  if (!Number.isFinite(start)) return 0;
  return Math.max(0, Math.floor((nowMs - start) / 60000));
}

export function roundBilledMinutes(minutes: number, rule: RoundingRule | null | undefined): number {
  const n = Math.max(1, rule?.incrementMinutes ?? 1);
  if (n <= 1 || minutes <= 0) return Math.max(0, minutes);
  const ratio = minutes / n;
  let q: number;
  if (rule?.mode === 'up') q = Math.ceil(ratio);
  else if (rule?.mode === 'down') q = Math.floor(ratio);
  else q = Math.floor(ratio + 0.5);
  return q * n;
}

export function liveMinutes(total: LiveTotal | null | undefined, nowMs: number): number {
  if (!total) return 0;
  let sum = total.baseMinutes ?? 0;
  for (const part of total.running ?? []) sum += elapsedMinutes(part.startedAt, nowMs);
  return sum;
}

export function liveEarnings(total: LiveTotal | null | undefined, nowMs: number): number {
  if (!total) return 0;
  let sum = total.baseEarnings ?? 0;
  for (const part of total.running ?? []) {
    if (!part.billable) continue;
    sum += (roundBilledMinutes(elapsedMinutes(part.startedAt, nowMs), part.rounding) / 60) * part.hourlyRate;
  }
  return sum;
}
