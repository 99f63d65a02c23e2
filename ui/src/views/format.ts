import { localeTag, uiText } from '../core/texts.svelte';
import type { RunningTimer } from '../core/wire';

/** "1:05" style hours and minutes of a minute count. */
export function hoursMinutes(minutes: number): string {
  const m = Math.max(0, Math.floor(minutes));
  return `${Math.floor(m / 60)}:${String(m % 60).padStart(2, '0')}`;
}

export function money(amount: number, currency: string): string {
  try {
    return new Intl.NumberFormat(localeTag(), { style: 'currency', currency }).format(amount);
  } catch {
    return `${amount.toFixed(2)} ${currency}`;
  }
}

/** A running timer's title: its trimmed description, else its project's name, else the fallback
 * ("Unknown project" unless given). */
export function timerLabel(timer: Pick<RunningTimer, 'description' | 'projectName'>, fallback?: string): string {
  return timer.description?.trim() || timer.projectName || (fallback ?? uiText('menubar.project.unknown'));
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
