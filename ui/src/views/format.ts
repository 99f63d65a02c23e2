import { countedKey, localeTag, uiText } from '../core/texts.svelte';
import type { RunningTimer } from '../core/wire';
import { isValidDate } from '../kit/dates/dates';
import { formatLocal, localFormat, localParts, unreadableTime } from '../kit/dates/zone';

/**
 * A counted text: the key's ".one" form for a count of 1, else its ".other" form, the count first.
 * A whole count is written as it is; a fraction (a stored reminder of 1.5 hours) with the decimal
 * mark of the current locale, so a German text does not show the program's point.
 */
export function countedText(key: string, count: number, ...rest: unknown[]): string {
  const shown = Number.isInteger(count) ? count : new Intl.NumberFormat(localeTag()).format(count);
  return uiText(countedKey(key, count), shown, ...rest);
}

export { countedKey };

/** "1:05" style hours and minutes of a minute count. */
export function hoursMinutes(minutes: number): string {
  const m = Math.max(0, Math.floor(minutes));
  return `${Math.floor(m / 60)}:${String(m % 60).padStart(2, '0')}`;
}

/**
 * A currency code as totals group it: ISO 4217 codes are upper case, so a client's "usd" and
 * another's "USD" add up as one currency. ASCII letters are raised, nothing else changes.
 */
export function currencyKey(code: string): string {
  return code.replace(/[a-z]/g, (c) => c.toUpperCase());
}

const moneyFormats = new Map<string, Intl.NumberFormat>();

/** A currency amount in the current locale; EUR when no code is given or the code is not accepted. */
export function formatMoney(amount: number, currency?: string | null): string {
  const locale = localeTag();
  const code = currency || 'EUR';
  const key = `${locale}|${code}`;
  let format = moneyFormats.get(key);
  if (!format) {
    try {
      format = new Intl.NumberFormat(locale, { style: 'currency', currency: code });
    } catch {
      format = new Intl.NumberFormat(locale, { style: 'currency', currency: 'EUR' });
    }
    moneyFormats.set(key, format);
  }
  return format.format(amount);
}
export const money = formatMoney;

/** "H:MM" of a number of seconds, floored to whole minutes. */
export function formatDuration(seconds: number): string {
  return hoursMinutes(Math.floor(Math.max(0, seconds) / 60));
}

/** "HH:MM" of whole minutes. */
export function formatClock(minutes: number): string {
  const m = Math.max(0, Math.floor(minutes));
  return `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`;
}

const asDate = (t: Date | number | string) => (t instanceof Date ? t : new Date(typeof t === 'string' ? Date.parse(t) : t));

const readable = (d: Date) => Number.isFinite(d.getTime());

/** "HH:MM" in local time. */
export function formatTimeOfDay(t: Date | number | string): string {
  const d = asDate(t);
  if (!readable(d)) return unreadableTime;
  const local = localParts(d.getTime());
  return `${String(local.hours).padStart(2, '0')}:${String(local.minutes).padStart(2, '0')}`;
}
const dateStyles = {
  time: { timeStyle: 'short' },
  date: { dateStyle: 'short' },
  dayShort: { weekday: 'long', day: 'numeric', month: 'short' },
  dayLong: { weekday: 'long', day: 'numeric', month: 'long' },
} satisfies Record<string, Intl.DateTimeFormatOptions>;
const dateFormats = new Map<string, Intl.DateTimeFormat>();
/** One formatter per locale and style: building one costs more than formatting thousands of dates. */
function dateFormat(style: keyof typeof dateStyles): Intl.DateTimeFormat {
  const key = `${localeTag()}|${style}`;
  let format = dateFormats.get(key);
  if (!format) {
    format = localFormat(localeTag(), dateStyles[style]);
    dateFormats.set(key, format);
  }
  return format;
}
/** A time in one of the styles; the dash for a time the browser cannot read, where the format throws. */
function formatIn(style: keyof typeof dateStyles, t: Date | number | string): string {
  const d = asDate(t);
  return readable(d) ? formatLocal(dateFormat(style), d.getTime()) : unreadableTime;
}
const leadingDate = /^\s*(\d{4})-(\d{2})-(\d{2})(.*)$/s;
/**
 * The short date of a date text another app wrote: a calendar date alone ("2026-03-14") is that
 * day in every zone, where the engine would read it as midnight UTC and show the day before west
 * of it; a time stamp is the local day of its instant. A date no calendar has (2026-02-30), which
 * the engine rolls into the next month, is the dash.
 */
export function formatDateText(text: string): string {
  const m = leadingDate.exec(text);
  if (!m) return formatDateShort(text);
  const day = { y: Number(m[1]), m: Number(m[2]), d: Number(m[3]) };
  if (!isValidDate(day)) return unreadableTime;
  if (m[4].trim() !== '') return formatDateShort(text);
  const midnight = new Date(0);
  midnight.setUTCFullYear(day.y, day.m - 1, day.d);
  return dateFormat('date').format(midnight);
}
export function formatTimeShort(t: Date | number | string): string {
  return formatIn('time', t);
}
export function formatDateShort(t: Date | number | string): string {
  return formatIn('date', t);
}
export function formatDayShort(t: Date | number | string): string {
  return formatIn('dayShort', t);
}
export function formatDayLong(t: Date | number | string): string {
  return formatIn('dayLong', t);
}

/** A running timer's or an entry's title: its trimmed description, else its project's trimmed
 * name, else the fallback ("Unknown project" unless given). */
export function timerLabel(timer: Pick<RunningTimer, 'description' | 'projectName'>, fallback?: string): string {
  return timer.description?.trim() || timer.projectName?.trim() || (fallback ?? uiText('menubar.project.unknown'));
}

/** The symbol of a currency in the current locale ("€", "$"), or the code itself. */
export function currencySymbol(currency: string): string {
  try {
    const parts = new Intl.NumberFormat(localeTag(), { style: 'currency', currency }).formatToParts(0);
    return parts.find((p) => p.type === 'currency')?.value ?? currency;
  } catch {
    return currency;
  }
}

/** The name of the month `day` (a time in it) lies in, in the UI's language ("May", "Mai"). */
export function monthName(day: number): string {
  return formatLocal(localFormat(localeTag(), { month: 'long' }), day);
}
