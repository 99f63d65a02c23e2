// The reports page's rules that need no view: the selection and its comparison range, the query,
// range names, key-figure notes, share meters and the billing tab's figures.

import {
  addDays,
  compareDates,
  daysInMonth,
  firstDate,
  formatIsoDate,
  kitFirstWeekday,
  parseIsoDate,
  periodOf,
  periodRange,
  rangePresets,
  shiftPeriod,
  utcMidnight,
  type CalDate,
  type Period,
  type PeriodUnit,
} from '../../../../kit/dates/dates';
import { formatLocal, fromLocal, localFormat, localParts } from '../../../../kit/dates/zone';
import { uiText } from '../../../../core/texts.svelte';
import { currencyKey, formatClock, formatMoney, hoursMinutes } from '../../../format';
import type {
  BudgetRow,
  CurrencyAmount,
  OpenByClient,
  ReportGranularity,
  ReportKpis,
  ReportQuery,
} from '../../../../core/wire';

export type ReportSelection =
  | { kind: 'period'; period: Period }
  | { kind: 'custom'; start: string; end: string };
export type ReportTab = 'zeitraum' | 'abrechnung' | 'budgets';
export type UnitChoice = PeriodUnit | 'custom';

const MINUS = '\u2212';
const DAY = 86_400_000;

const utcOf = (text: string) => utcMidnight(parseIsoDate(text)!);
/** Days from `a` to `b` ("YYYY-MM-DD" each). */
export function daysFrom(a: string, b: string): number {
  return Math.round((utcOf(b) - utcOf(a)) / DAY);
}
const shiftDate = (text: string, n: number) => formatIsoDate(addDays(parseIsoDate(text)!, n));

/** The selection of the month that contains `today`. */
export function initialSelection(today: string): ReportSelection {
  return { kind: 'period', period: periodOf(today, 'month')! };
}

/** The selection's first and last day; a custom range ending before its start is its start day. */
export function selectionRange(sel: ReportSelection): { start: string; end: string } {
  if (sel.kind === 'period') return periodRange(sel.period);
  return { start: sel.start, end: sel.end < sel.start ? sel.start : sel.end };
}

/**
 * The range to compare with: one period back, or as many days right before a custom range; none
 * when that would begin before the first day a date is written for.
 */
export function previousSelection(sel: ReportSelection): ReportSelection | null {
  if (sel.kind === 'period') {
    const p = shiftPeriod(sel.period, -1);
    return p ? { kind: 'period', period: p } : null;
  }
  const { start, end } = selectionRange(sel);
  const first = addDays(parseIsoDate(start)!, -(daysFrom(start, end) + 1));
  if (compareDates(first, firstDate) < 0) return null;
  return { kind: 'custom', start: formatIsoDate(first), end: shiftDate(start, -1) };
}

export function reportGranularity(sel: ReportSelection): ReportGranularity {
  if (sel.kind === 'period') {
    return sel.period.unit === 'year' ? 'month' : sel.period.unit === 'quarter' ? 'week' : 'day';
  }
  const { start, end } = selectionRange(sel);
  const n = daysFrom(start, end) + 1;
  return n <= 62 ? 'day' : n <= 400 ? 'week' : 'month';
}

export function reportQueryFor(sel: ReportSelection, clientId: string | null): ReportQuery {
  const { start, end } = selectionRange(sel);
  const prev = previousSelection(sel);
  const p = prev ? selectionRange(prev) : null;
  return {
    period: 'custom',
    customStart: start,
    customEnd: end,
    compareStart: p?.start ?? null,
    compareEnd: p?.end ?? null,
    granularity: reportGranularity(sel),
    clientId: clientId || null,
  };
}

/** The timesheet query of a billing row: from its oldest open day to today, unfiltered. */
export function billingQuery(oldestStart: string, today: string): ReportQuery {
  return {
    period: 'custom',
    customStart: localDateOf(oldestStart),
    customEnd: today,
    compareStart: null,
    compareEnd: null,
    granularity: null,
    clientId: null,
  };
}

/** The local calendar date of an instant as "YYYY-MM-DD". */
export function localDateOf(instant: string | number | Date): string {
  const ms = instant instanceof Date ? instant.getTime() : typeof instant === 'string' ? Date.parse(instant) : instant;
  const d = localParts(ms);
  return formatIsoDate({ y: d.year, m: d.month, d: d.day });
}

/**
 * The entries page's period with the same range as the selection, else "allTime". `firstWeekday`
 * is the shell's (1 Sunday … 7 Saturday), the day the entries page's weeks start on.
 */
export function entriesPeriodFor(sel: ReportSelection, today: string, firstWeekday = 2): string {
  const { start, end } = selectionRange(sel);
  const presets = rangePresets(parseIsoDate(today)!, kitFirstWeekday(firstWeekday), {
    thisMonth: '', lastMonth: '', lastWeek: '', thisWeek: '', today: '',
  });
  const range = (id: string) => presets.find((p) => p.id === id)!;
  const t = parseIsoDate(today)!;
  const candidates: [string, CalDate, CalDate][] = [
    ['thisMonth', range('thisMonth').start, range('thisMonth').end],
    ['lastMonth', range('lastMonth').start, range('lastMonth').end],
    ['thisWeek', range('thisWeek').start, range('thisWeek').end],
    ['lastWeek', range('lastWeek').start, range('lastWeek').end],
    ['thisYear', { y: t.y, m: 1, d: 1 }, { y: t.y, m: 12, d: daysInMonth(t.y, 12) }],
  ];
  const hit = candidates.find(([, s, e]) => formatIsoDate(s) === start && formatIsoDate(e) === end);
  return hit ? hit[0] : 'allTime';
}

/**
 * What opens the entries page for one client of the selection: its period as `entriesPeriodFor`
 * finds it; a week (weeks here run from Monday) that no entries week matches opens as a week
 * bucket from its Monday, so the page lists the same seven days and not all entries.
 */
export function clientEntriesRequest(
  sel: ReportSelection,
  clientId: string,
  today: string,
  firstWeekday: number,
  locale: string,
): { clientId: string; period: string; bucket?: { start: string; granularity: ReportGranularity; label: string } } {
  const period = entriesPeriodFor(sel, today, firstWeekday);
  if (period !== 'allTime' || sel.kind !== 'period' || sel.period.unit !== 'week') return { clientId, period };
  const monday = parseIsoDate(selectionRange(sel).start)!;
  const start = new Date(fromLocal(monday.y, monday.m, monday.d)).toISOString();
  return { clientId, period, bucket: { start, granularity: 'week', label: bucketTexts(start, 'week', locale).label } };
}

/** The selection after choosing a unit: the period of that unit around the current start, or the range as custom. */
export function selectionForUnit(sel: ReportSelection, unit: UnitChoice, today: string): ReportSelection {
  const { start, end } = selectionRange(sel);
  if (unit === 'custom') return { kind: 'custom', start, end };
  const period = periodOf(start, unit) ?? periodOf(today, unit);
  return period ? { kind: 'period', period } : sel;
}

export function unitOf(sel: ReportSelection): UnitChoice {
  return sel.kind === 'custom' ? 'custom' : sel.period.unit;
}

function monthNameOf(m: number, locale: string, width: 'long' | 'short'): string {
  return new Intl.DateTimeFormat(locale, { month: width, timeZone: 'UTC' }).format(Date.UTC(2000, m - 1, 1));
}

/** A date as day, short month and year in the locale. */
export function formatRangeDate(text: string, locale: string): string {
  return new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' }).format(utcOf(text));
}

/** The selection's name: "May 2026", "Week 20 2026", "Q2 2026", "2026", or its dates. */
export function rangeName(sel: ReportSelection, locale: string): string {
  if (sel.kind === 'custom') {
    const { start, end } = selectionRange(sel);
    return start === end ? formatRangeDate(start, locale) : `${formatRangeDate(start, locale)} – ${formatRangeDate(end, locale)}`;
  }
  const p = sel.period;
  const fill = (key: string, names: Record<string, number>) =>
    Object.entries(names).reduce((t, [k, v]) => t.replace(`{${k}}`, String(v)), uiText(key));
  switch (p.unit) {
    case 'year': return String(p.year);
    case 'month': return `${monthNameOf(p.index, locale, 'long')} ${p.year}`;
    case 'quarter': return fill('main.berichte.quarterLabel', { quarter: p.index, year: p.year });
    default: return fill('main.berichte.weekLabel', { week: p.index, year: p.year });
  }
}

/** The short name of the comparison range used in the key-figure notes. */
export function previousShortName(sel: ReportSelection, locale: string): string {
  if (sel.kind === 'custom') return uiText('main.berichte.before');
  const prev = previousSelection(sel);
  if (!prev || prev.kind !== 'period') return uiText('main.berichte.before');
  const p = prev.period;
  switch (p.unit) {
    case 'month': return monthNameOf(p.index, locale, 'short');
    case 'week': return uiText('main.berichte.weekShort', p.index);
    case 'quarter': return uiText('main.berichte.quarterShort', p.index);
    default: return String(p.year);
  }
}

const halfAway = (v: number) => Math.sign(v) * Math.round(Math.abs(v));

/**
 * A fraction as a whole percentage, rounded half away from zero. The fraction of a division lies a
 * hair off its value (69 of 120 minutes give 57.49999999999999 %), so the percentage is read to 12
 * digits first: a half stays a half.
 */
export function percentOf(fraction: number): number {
  return Number.isFinite(fraction) ? halfAway(Number((fraction * 100).toPrecision(12))) : 0;
}
/** `part` of `total` as a whole percentage; 0 of a zero total. */
export function shareOf(part: number, total: number): number {
  return total > 0 ? percentOf(part / total) : 0;
}

const sign = (n: number) => (n > 0 ? '+' : n < 0 ? MINUS : '±');

/** A signed minute difference, "+1:30", "−0:15" or "±0:00". */
export function signedMinutes(diff: number): string {
  return `${sign(diff)}${hoursMinutes(Math.abs(diff))}`;
}

export function joinAmounts(list: CurrencyAmount[]): string {
  return list.length ? list.map((a) => formatMoney(a.amount, a.code)).join(' · ') : '—';
}

/** The currency both key-figure sets share, if any. */
export function sharedCurrency(now: ReportKpis, prev: ReportKpis | null): string | null {
  if (!prev || prev.earningsByCurrency.length !== 1) return null;
  const code = prev.earningsByCurrency[0].code;
  if (now.earningsByCurrency.length === 0) return code;
  return now.earningsByCurrency.length === 1 && now.earningsByCurrency[0].code === code ? code : null;
}

export interface KpiTile {
  key: 'time' | 'revenue' | 'share' | 'rate';
  label: string;
  value: string;
  note?: string;
}

/** The four key-figure tiles with their comparison notes. */
export function kpiTiles(now: ReportKpis, previous: ReportKpis | null, short: string): KpiTile[] {
  const prev = previous && previous.totalMinutes > 0 ? previous : null;
  const code = sharedCurrency(now, prev);
  const amountIn = (k: ReportKpis, c: string) => k.earningsByCurrency.find((a) => a.code === c)?.amount ?? 0;

  let revenueNote: string | undefined;
  if (prev && code) {
    const before = amountIn(prev, code);
    revenueNote = `${short} ${formatMoney(before, code)}`;
    if (before !== 0) {
      const change = percentOf((amountIn(now, code) - before) / Math.abs(before));
      revenueNote += ` · ${change === 0 ? '±0' : `${sign(change)}${Math.abs(change)}`} %`;
    }
  }
  let shareNote: string | undefined;
  if (prev) {
    const points = percentOf(now.billableShare - prev.billableShare);
    shareNote = `${short} ${percentOf(prev.billableShare)} % · ${
      points === 0 ? uiText('main.berichte.points.same') : uiText('main.berichte.points', `${sign(points)}${Math.abs(points)}`)
    }`;
  }
  const firstCode = now.earningsByCurrency[0]?.code;
  let rateNote = uiText('main.berichte.kpi.rateHow');
  if (code && prev?.effectiveRate != null) rateNote += ` · ${short} ${formatMoney(prev.effectiveRate, code)}`;
  return [
    {
      key: 'time',
      label: uiText('reports.kpi.time'),
      value: hoursMinutes(now.totalMinutes),
      note: prev ? `${short} ${hoursMinutes(prev.totalMinutes)} · ${signedMinutes(now.totalMinutes - prev.totalMinutes)}` : undefined,
    },
    { key: 'revenue', label: uiText('reports.kpi.revenue'), value: joinAmounts(now.earningsByCurrency), note: revenueNote },
    { key: 'share', label: uiText('reports.kpi.billableShare'), value: `${percentOf(now.billableShare)} %`, note: shareNote },
    {
      key: 'rate',
      label: uiText('main.berichte.kpi.rate'),
      value: now.effectiveRate != null && firstCode ? formatMoney(now.effectiveRate, firstCode) : '—',
      note: rateNote,
    },
  ];
}

export type MeterPattern = 'solid' | 'stripes' | 'hatch' | 'neutral';
export interface MeterPart {
  value: number;
  pattern: MeterPattern;
}

/** Widths (0–1) of a share meter's parts: each part over the larger of the sum and the scale. */
export function meterWidths(parts: MeterPart[], scale?: number): { width: number; pattern: MeterPattern }[] {
  const clean = parts.map((p) => ({ pattern: p.pattern, value: Number.isFinite(p.value) && p.value > 0 ? p.value : 0 }));
  const sum = clean.reduce((s, p) => s + p.value, 0);
  const base = Math.max(sum, Number.isFinite(scale) && (scale ?? 0) > 0 ? scale! : 0);
  return clean.filter((p) => p.value > 0 && base > 0).map((p) => ({ pattern: p.pattern, width: p.value / base }));
}

/** The three age shares of a billing row: outer two rounded, the middle the rest (at least 0). */
export function agingPercents(row: Pick<OpenByClient, 'under30' | 'days30to60' | 'over60'>): [number, number, number] {
  const total = Math.max(0, row.under30) + Math.max(0, row.days30to60) + Math.max(0, row.over60);
  const under = shareOf(Math.max(0, row.under30), total);
  const over = shareOf(Math.max(0, row.over60), total);
  return [under, total > 0 ? Math.max(0, 100 - under - over) : 0, over];
}

const agingKeys = ['reports.openItems.under30', 'reports.openItems.days30to60', 'reports.openItems.over60'];

/** "all under 30 days" when one age holds everything, else the non-zero shares joined. */
export function agingText(row: Pick<OpenByClient, 'under30' | 'days30to60' | 'over60'>): string {
  const amounts = [row.under30, row.days30to60, row.over60];
  const present = amounts.map((a, i) => (a > 0 ? i : -1)).filter((i) => i >= 0);
  if (present.length === 1) return uiText('main.berichte.age.all', uiText(agingKeys[present[0]]));
  const pct = agingPercents(row);
  return present.map((i) => `${pct[i]} % ${uiText(agingKeys[i])}`).join(' · ');
}

/** Not-billed totals summed per currency (codes in any letter case as one), largest first. */
export function openTotals(rows: OpenByClient[]): CurrencyAmount[] {
  const sums = new Map<string, number>();
  for (const r of rows) {
    const code = currencyKey(r.currencyCode);
    sums.set(code, (sums.get(code) ?? 0) + r.amount);
  }
  return [...sums].map(([code, amount]) => ({ code, amount })).sort((a, b) => b.amount - a.amount);
}

/** The row with the earliest open start. */
export function oldestOpen(rows: OpenByClient[]): OpenByClient | null {
  return rows.reduce<OpenByClient | null>((o, r) => (!o || Date.parse(r.oldestStart) < Date.parse(o.oldestStart) ? r : o), null);
}

/** Whole local calendar days from an instant to `today`; work booked ahead of today is 0 days old. */
export function localDaysSince(instant: string, today: string): number {
  return Math.max(0, daysFrom(localDateOf(instant), today));
}

/** The link that opens zuruz's billing for a client: its graph organisation, else its own id. */
export function zuruzBillLink(client: { id: string; kgOrgId: string | null } | null | undefined): string {
  const value = (client?.kgOrgId || client?.id || '').toLowerCase();
  return /^[a-z0-9_-]{1,64}$/.test(value) ? `zuruz://bill?org=${value}` : 'zuruz://open';
}

/** The rhythm grid shows only when some minutes lie between 06:00 and 22:59. */
export function rhythmShown(rhythm: number[][]): boolean {
  return rhythm.some((row) => row.slice(6, 23).some((v) => v > 0));
}

/** The fill opacity of a rhythm cell; null for an empty cell. */
export function rhythmOpacity(value: number, scale: number): number | null {
  return value > 0 ? 0.14 + (0.86 * value) / Math.max(1, scale) : null;
}

/** Tooltip date, axis label and entries-page label of a timeline bucket. */
export function bucketTexts(startIso: string, granularity: ReportGranularity, locale: string) {
  const ms = Date.parse(startIso);
  const d = localParts(ms);
  const f = (o: Intl.DateTimeFormatOptions) => formatLocal(localFormat(locale, o), ms);
  if (granularity === 'day') {
    return {
      tip: f({ weekday: 'short', day: 'numeric', month: 'short' }),
      axis: String(d.day),
      label: f({ weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' }),
    };
  }
  if (granularity === 'week') {
    return {
      tip: f({ day: 'numeric', month: 'short' }),
      axis: f({ day: 'numeric', month: 'numeric' }),
      label: uiText('main.entries.bucket.week', f({ day: 'numeric', month: 'short', year: 'numeric' })),
    };
  }
  return { tip: f({ month: 'short', year: 'numeric' }), axis: f({ month: 'short' }), label: f({ month: 'long', year: 'numeric' }) };
}

/** The average text under the timeline chart. */
export function averageText(granularity: ReportGranularity, minutes: number): string {
  const key = granularity === 'day' ? 'reports.timeline.averageDay' : granularity === 'week' ? 'reports.timeline.averageWeek' : 'reports.timeline.averageMonth';
  return uiText(key, hoursMinutes(minutes));
}

const budgetStates: unknown[] = ['onTrack', 'tight', 'over'];
/** Whether a budget row can be shown: a known state, and numbers for its use and its limit (an
 * endless budget amount, hand-written into the store, comes with no number for its limit). */
export function readableBudget(b: Pick<BudgetRow, 'projectId' | 'state' | 'consumed' | 'limit'> | null | undefined): boolean {
  return typeof b?.projectId === 'string' && budgetStates.includes(b.state) && Number.isFinite(b.consumed) && Number.isFinite(b.limit);
}

/**
 * The budget figures "consumed / limit" in the budget's unit. An hours limit is its hours times
 * 60 and can lie a hair below its whole minute (4.1 hours give 245.99999999999997), so hours show
 * the nearest whole minute.
 */
export function budgetFigures(b: { budgetType: string; consumed: number; limit: number; currencyCode: string }): string {
  const one = (v: number) => (b.budgetType === 'hours' ? formatClock(Math.round(v)) : formatMoney(v, b.currencyCode));
  return `${one(b.consumed)} / ${one(b.limit)}`;
}
