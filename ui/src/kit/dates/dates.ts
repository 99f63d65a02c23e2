// Calendar dates and report periods: pure functions, all arithmetic on calendar values in UTC.

import { kitText } from '../../core/texts.svelte';
import { localParts } from './zone';

export interface CalDate {
  y: number;
  m: number;
  d: number;
}
export interface Range {
  start: CalDate | null;
  end: CalDate | null;
  selectingEnd?: boolean;
}
export type PeriodUnit = 'year' | 'quarter' | 'month' | 'week';
export interface Period {
  unit: PeriodUnit;
  year: number;
  index: number;
}
export type Lang = 'de' | 'en';

const DAY = 86_400_000;

export function isLeap(y: number): boolean {
  return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
}
export function daysInMonth(y: number, m: number): number {
  return [31, isLeap(y) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m - 1];
}
export function isValidDate(v: unknown): v is CalDate {
  if (!v || typeof v !== 'object') return false;
  const { y, m, d } = v as CalDate;
  return (
    Number.isInteger(y) && Number.isInteger(m) && Number.isInteger(d) &&
    y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m)
  );
}

/** The instant of a date's midnight in UTC; years 0 to 99 stay those years (`Date.UTC` reads them as 1900 to 1999). */
export function utcMidnight(date: CalDate): number {
  const t = new Date(0);
  t.setUTCFullYear(date.y, date.m - 1, date.d);
  return t.getTime();
}
function fromUtc(ms: number): CalDate {
  const t = new Date(ms);
  return { y: t.getUTCFullYear(), m: t.getUTCMonth() + 1, d: t.getUTCDate() };
}

export function parseIsoDate(text: unknown): CalDate | null {
  if (typeof text !== 'string') return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  if (!m) return null;
  const date = { y: Number(m[1]), m: Number(m[2]), d: Number(m[3]) };
  return isValidDate(date) ? date : null;
}

const pad2 = (n: number) => String(n).padStart(2, '0');
/** A year as the four digits every written date carries: shown with fewer, it would read back as another year. */
const year4 = (y: number) => String(y).padStart(4, '0');

export function formatIsoDate(date: CalDate): string {
  return `${year4(date.y)}-${pad2(date.m)}-${pad2(date.d)}`;
}

export function sameDate(a: CalDate | null | undefined, b: CalDate | null | undefined): boolean {
  return Boolean(a && b && a.y === b.y && a.m === b.m && a.d === b.d);
}

export function compareDates(a: CalDate, b: CalDate): number {
  return a.y - b.y || a.m - b.m || a.d - b.d;
}

export function addDays(date: CalDate, n: number): CalDate {
  return fromUtc(utcMidnight(date) + n * DAY);
}

export function addMonths(date: CalDate, n: number): CalDate {
  const total = date.y * 12 + (date.m - 1) + n;
  const y = Math.floor(total / 12);
  const m = (total % 12) + 1;
  return { y, m, d: Math.min(date.d, daysInMonth(y, m)) };
}

/** 0 Sunday … 6 Saturday. */
export function weekday(date: CalDate): number {
  return new Date(utcMidnight(date)).getUTCDay();
}

/**
 * The kit's number (0 Sunday … 6 Saturday) of a first weekday as the snapshot's shell gives it
 * (1 Sunday … 7 Saturday); any other value is Sunday, as the native calendar reads it.
 */
export function kitFirstWeekday(shellFirstWeekday: number): number {
  return Number.isInteger(shellFirstWeekday) && shellFirstWeekday >= 1 && shellFirstWeekday <= 7 ? shellFirstWeekday - 1 : 0;
}

export function weekdayOffset(date: CalDate, firstWeekday = 1): number {
  return (weekday(date) - firstWeekday + 7) % 7;
}

/** The first and last day a date is written for: years 1 to 9999, the four digits of "YYYY-MM-DD". */
export const firstDate: CalDate = { y: 1, m: 1, d: 1 };
export const lastDate: CalDate = { y: 9999, m: 12, d: 31 };

export function clampDate(date: CalDate, min?: CalDate | null, max?: CalDate | null): CalDate {
  if (min && compareDates(date, min) < 0) return min;
  if (max && compareDates(date, max) > 0) return max;
  return date;
}

export function todayDate(now = new Date()): CalDate {
  const local = localParts(now.getTime());
  return { y: local.year, m: local.month, d: local.day };
}

export function formatDisplayDate(date: CalDate, lang: Lang): string {
  return lang === 'de' ? `${pad2(date.d)}.${pad2(date.m)}.${year4(date.y)}` : `${date.m}/${date.d}/${year4(date.y)}`;
}

/**
 * German "D.M." with optional year, English "M/D" with optional year, or an ISO date. A day typed
 * without its year is of `defaultYear`; with a `latest` day, one that would lie after it (30 December
 * typed on 3 January in a field that takes no later day than today) is of the year before.
 */
export function parseDisplayDate(text: string, lang: Lang, defaultYear: number, latest?: CalDate | null): CalDate | null {
  const t = text.trim();
  const isoDate = /^\d{4}-\d{2}-\d{2}$/.test(t) ? parseIsoDate(t) : null;
  if (isoDate) return isoDate;
  let day: { m: number; d: number; year: string | undefined } | null = null;
  if (lang === 'de') {
    const m = /^(\d{1,2})\.(\d{1,2})\.(\d{2}|\d{4})?$/.exec(t);
    if (m) day = { m: Number(m[2]), d: Number(m[1]), year: m[3] };
  } else {
    const m = /^(\d{1,2})\/(\d{1,2})(?:\/(\d{2}|\d{4}))?$/.exec(t);
    if (m) day = { m: Number(m[1]), d: Number(m[2]), year: m[3] };
  }
  if (!day) return null;
  const inYear = (y: number): CalDate | null => {
    const date = { y, m: day.m, d: day.d };
    return isValidDate(date) ? date : null;
  };
  if (day.year) return inYear(day.year.length === 2 ? 2000 + Number(day.year) : Number(day.year));
  // Compared as typed, so that a day this year lacks (29 February) goes back a year only where it
  // would lie after the latest day, and is refused where it would lie before it.
  if (latest && compareDates({ y: defaultYear, m: day.m, d: day.d }, latest) > 0) {
    const before = inYear(defaultYear - 1);
    if (before && compareDates(before, latest) <= 0) return before;
  }
  return inYear(defaultYear);
}

const formatterCache = new Map<string, Intl.DateTimeFormat>();
function formatter(lang: Lang, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${lang}|${JSON.stringify(options)}`;
  let f = formatterCache.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(lang === 'de' ? 'de-DE' : 'en-US', { ...options, timeZone: 'UTC' });
    formatterCache.set(key, f);
  }
  return f;
}

export function monthName(m: number, lang: Lang): string {
  return formatter(lang, { month: 'long' }).format(utcMidnight({ y: 2000, m, d: 1 }));
}

export function formatMonthYear(date: CalDate, lang: Lang): string {
  return `${monthName(date.m, lang)} ${date.y}`;
}

/** Short weekday names starting with `firstWeekday`; a trailing dot is dropped. */
export function weekdayNames(lang: Lang, firstWeekday = 1): string[] {
  const f = formatter(lang, { weekday: 'short' });
  // 2 January 2000 was a Sunday.
  return Array.from({ length: 7 }, (_, i) => f.format(utcMidnight({ y: 2000, m: 1, d: 2 + ((firstWeekday + i) % 7) })).replace(/\.$/, ''));
}

export function formatLongDate(date: CalDate, lang: Lang): string {
  return formatter(lang, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' }).format(utcMidnight(date));
}

export function formatDateRange(start: CalDate, end: CalDate, lang: Lang): string {
  const full = (d: CalDate) => `${pad2(d.d)}.${pad2(d.m)}.${year4(d.y)}`;
  if (sameDate(start, end)) return full(start);
  if (start.y === end.y && start.m === end.m && start.d === 1 && end.d === daysInMonth(end.y, end.m)) {
    return formatMonthYear(start, lang);
  }
  if (start.y === end.y && start.m === end.m) return `${pad2(start.d)}.–${full(end)}`;
  if (start.y === end.y) return `${pad2(start.d)}.${pad2(start.m)}.–${full(end)}`;
  return `${full(start)}–${full(end)}`;
}

export interface MonthCell {
  date: CalDate;
  inMonth: boolean;
}

export function monthGrid(month: { y: number; m: number }, firstWeekday = 1): MonthCell[][] {
  const first = { y: month.y, m: month.m, d: 1 };
  const offset = weekdayOffset(first, firstWeekday);
  const days = daysInMonth(month.y, month.m);
  const rows = Math.ceil((offset + days) / 7);
  let cursor = addDays(first, -offset);
  const out: MonthCell[][] = [];
  for (let r = 0; r < rows; r += 1) {
    const row: MonthCell[] = [];
    for (let c = 0; c < 7; c += 1) {
      row.push({ date: cursor, inMonth: cursor.y === month.y && cursor.m === month.m });
      cursor = addDays(cursor, 1);
    }
    out.push(row);
  }
  return out;
}

/** Day reached by a grid key from `day`, or null when the key is not handled. */
export function gridKeyTarget(
  day: CalDate,
  key: string,
  shift: boolean,
  firstWeekday = 1,
  min?: CalDate | null,
  max?: CalDate | null,
): CalDate | null {
  let next: CalDate;
  switch (key) {
    case 'ArrowLeft': next = addDays(day, -1); break;
    case 'ArrowRight': next = addDays(day, 1); break;
    case 'ArrowUp': next = addDays(day, -7); break;
    case 'ArrowDown': next = addDays(day, 7); break;
    case 'Home': next = addDays(day, -weekdayOffset(day, firstWeekday)); break;
    case 'End': next = addDays(day, 6 - weekdayOffset(day, firstWeekday)); break;
    case 'PageUp': next = addMonths(day, shift ? -12 : -1); break;
    case 'PageDown': next = addMonths(day, shift ? 12 : 1); break;
    default: return null;
  }
  return clampDate(next, min, max);
}

export function rangeStep(range: Range, day: CalDate): Range {
  if (!range.selectingEnd || !range.start) return { start: day, end: day, selectingEnd: true };
  if (compareDates(day, range.start) < 0) return { start: day, end: range.start, selectingEnd: false };
  return { start: range.start, end: day, selectingEnd: false };
}

export function dayState(
  day: CalDate,
  selection: { value?: CalDate | null; start?: CalDate | null; end?: CalDate | null },
): 'single' | 'start' | 'end' | 'inside' | 'none' {
  if (selection.value) return sameDate(day, selection.value) ? 'single' : 'none';
  const { start, end } = selection;
  if (start && end && sameDate(start, end) && sameDate(day, start)) return 'single';
  if (start && sameDate(day, start)) return 'start';
  if (end && sameDate(day, end)) return 'end';
  if (start && end && compareDates(day, start) > 0 && compareDates(day, end) < 0) return 'inside';
  return 'none';
}

export interface RangePreset {
  id: 'thisMonth' | 'lastMonth' | 'lastWeek' | 'thisWeek' | 'today';
  label: string;
  start: CalDate;
  end: CalDate;
}

export function rangePresetTexts(): Record<RangePreset['id'], string> {
  const pick = (key: string, fallback: string) => {
    const t = kitText(key);
    return t === key ? fallback : t;
  };
  return {
    thisMonth: pick('dateRange.thisMonth', 'Dieser Monat'),
    lastMonth: pick('dateRange.lastMonth', 'Letzter Monat'),
    lastWeek: pick('dateRange.lastWeek', 'Letzte Woche'),
    thisWeek: pick('dateRange.thisWeek', 'Diese Woche'),
    today: pick('dateRange.oneDay', 'Ein Tag'),
  };
}

export function rangePresets(
  today: CalDate,
  firstWeekday = 1,
  texts: Record<RangePreset['id'], string> = rangePresetTexts(),
): RangePreset[] {
  const monthStart = { y: today.y, m: today.m, d: 1 };
  const monthEnd = { y: today.y, m: today.m, d: daysInMonth(today.y, today.m) };
  const prev = addMonths(monthStart, -1);
  const weekStart = addDays(today, -weekdayOffset(today, firstWeekday));
  return [
    { id: 'thisMonth', label: texts.thisMonth, start: monthStart, end: monthEnd },
    { id: 'lastMonth', label: texts.lastMonth, start: prev, end: { y: prev.y, m: prev.m, d: daysInMonth(prev.y, prev.m) } },
    { id: 'lastWeek', label: texts.lastWeek, start: addDays(weekStart, -7), end: addDays(weekStart, -1) },
    { id: 'thisWeek', label: texts.thisWeek, start: weekStart, end: addDays(weekStart, 6) },
    { id: 'today', label: texts.today, start: today, end: today },
  ];
}

export function matchPreset(presets: RangePreset[], start: CalDate | null, end: CalDate | null): RangePreset['id'] | null {
  return presets.find((p) => sameDate(p.start, start) && sameDate(p.end, end))?.id ?? null;
}

// Periods ---------------------------------------------------------------------------------

function week1Start(year: number): number {
  const jan4 = utcMidnight({ y: year, m: 1, d: 4 });
  const wd = (new Date(jan4).getUTCDay() + 6) % 7; // Monday 0
  return jan4 - wd * DAY;
}

export function weeksInYear(year: number): number {
  return Math.round((week1Start(year + 1) - week1Start(year)) / (7 * DAY));
}

export function isoWeekOf(date: CalDate): { year: number; week: number } {
  const t = utcMidnight(date);
  const wd = (new Date(t).getUTCDay() + 6) % 7;
  const thursday = t + (3 - wd) * DAY;
  const year = new Date(thursday).getUTCFullYear();
  const week = Math.floor((thursday - week1Start(year)) / (7 * DAY)) + 1;
  return { year, week };
}

export function periodOf(isoDate: string, unit: PeriodUnit): Period | null {
  const date = parseIsoDate(isoDate);
  if (!date) return null;
  switch (unit) {
    case 'year': return { unit, year: date.y, index: 1 };
    case 'quarter': return { unit, year: date.y, index: Math.floor((date.m - 1) / 3) + 1 };
    case 'month': return { unit, year: date.y, index: date.m };
    default: {
      const w = isoWeekOf(date);
      return { unit: 'week', year: w.year, index: w.week };
    }
  }
}

export function periodRange(p: Period): { start: string; end: string } {
  let start: CalDate;
  let end: CalDate;
  if (p.unit === 'week') {
    start = fromUtc(week1Start(p.year) + (p.index - 1) * 7 * DAY);
    end = addDays(start, 6);
  } else if (p.unit === 'year') {
    start = { y: p.year, m: 1, d: 1 };
    end = { y: p.year, m: 12, d: 31 };
  } else {
    const months = p.unit === 'quarter' ? 3 : 1;
    const firstMonth = p.unit === 'quarter' ? 3 * (p.index - 1) + 1 : p.index;
    start = { y: p.year, m: firstMonth, d: 1 };
    const last = addMonths(start, months - 1);
    end = { y: last.y, m: last.m, d: daysInMonth(last.y, last.m) };
  }
  return { start: formatIsoDate(start), end: formatIsoDate(end) };
}

const monthsPer: Record<Exclude<PeriodUnit, 'week'>, number> = { year: 12, quarter: 3, month: 1 };

export function shiftPeriod(p: Period, n: number): Period | null {
  if (p.unit === 'week') {
    const start = parseIsoDate(periodRange(p).start)!;
    const moved = addDays(start, 7 * n);
    if (moved.y < 1 || moved.y > 9998) return null;
    const w = isoWeekOf(moved);
    if (w.year < 1 || w.year > 9998) return null;
    return { unit: 'week', year: w.year, index: w.week };
  }
  const per = monthsPer[p.unit];
  const firstMonth = p.unit === 'quarter' ? 3 * (p.index - 1) + 1 : p.unit === 'month' ? p.index : 1;
  const number = (p.year - 1) * 12 + firstMonth - 1 + n * per;
  if (number < 0) return null;
  const year = Math.floor(number / 12) + 1;
  if (year < 1 || year > 9998) return null;
  const month = (number % 12) + 1;
  const index = p.unit === 'year' ? 1 : p.unit === 'quarter' ? Math.floor((month - 1) / 3) + 1 : month;
  return { unit: p.unit, year, index };
}

export function samePeriod(a: Period | null | undefined, b: Period | null | undefined): boolean {
  return Boolean(a && b && a.unit === b.unit && a.year === b.year && a.index === b.index);
}

const germanMonths = ['Januar', 'Februar', 'März', 'April', 'Mai', 'Juni', 'Juli', 'August', 'September', 'Oktober', 'November', 'Dezember'];

export interface PeriodTexts {
  months?: string[];
  quarter?: string; // "Q{quarter} {year}"
  week?: string; // "KW {week} {year}"
}

export function periodLabel(p: Period, texts: PeriodTexts = {}): string {
  switch (p.unit) {
    case 'year':
      return String(p.year);
    case 'month':
      return `${(texts.months ?? germanMonths)[p.index - 1]} ${p.year}`;
    case 'quarter':
      return (texts.quarter ?? 'Q{quarter} {year}').replace('{quarter}', String(p.index)).replace('{year}', String(p.year));
    default:
      return (texts.week ?? 'KW {week} {year}').replace('{week}', String(p.index)).replace('{year}', String(p.year));
  }
}

/** Period texts of the UI language. */
export function periodTexts(lang: Lang): PeriodTexts {
  return {
    months: Array.from({ length: 12 }, (_, i) => monthName(i + 1, lang)),
    quarter: kitText('period.quarter'),
    week: kitText('period.week'),
  };
}

/** Whether a period may be chosen: it starts neither before the minimum nor after the maximum. */
export function periodWithin(p: Period, min?: string | null, max?: string | null): boolean {
  const start = periodRange(p).start;
  return !(min && start < min) && !(max && start > max);
}

export function canStep(p: Period, n: number, min?: string | null, max?: string | null): boolean {
  const next = shiftPeriod(p, n);
  if (!next) return false;
  const start = periodRange(next).start;
  if (n < 0 && min && start < min) return false;
  if (n > 0 && max && start > max) return false;
  return true;
}
