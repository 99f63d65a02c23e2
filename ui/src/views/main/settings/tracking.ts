// The tracking pane's offered values and the nudge switch's follow-up question.

import { askChoice } from '../../../kit/layers/feedback.svelte';
import { uiText } from '../../../core/texts.svelte';
import type { AppSettings } from '../../../core/wire';
import { currencySymbol } from '../../format';
import { saveSettings } from './save.svelte';

export const nudgeThresholds = [5, 10, 15, 20, 30];
export const reminderHours = [2, 4, 6, 8];
export const idleMinutes = [5, 10, 15, 30];
export const dayHours = Array.from({ length: 24 }, (_, h) => h);
export const endOfDayHours = Array.from({ length: 11 }, (_, i) => 12 + i);
export const offeredCurrencies = ['EUR', 'USD', 'GBP', 'CHF', 'SEK', 'NOK', 'DKK', 'PLN', 'CZK', 'CAD', 'AUD', 'JPY'];

/** The offered values plus the stored one when it is not among them, ascending. */
export function withCurrent(values: number[], current: number | null | undefined): number[] {
  if (typeof current !== 'number' || !Number.isFinite(current) || values.includes(current)) return values;
  return [...values, current].sort((a, b) => a - b);
}

/** A stored count of minutes as the app counts it: below 1 minute is 1 minute. */
export const minutesInForce = (stored: number): number => Math.max(stored, 1);

/** A stored reminder time as the app counts it: none or less is 4 hours. */
export const reminderHoursInForce = (stored: number): number => (stored > 0 ? stored : 4);

export const hourLabel = (hour: number): string => `${String(hour).padStart(2, '0')}:00`;

export function numberOptions(values: number[], label: (n: number) => string) {
  return values.map((n) => ({ value: String(n), label: label(n) }));
}

/** The offered currencies and the shown one when it is not among them, labelled "EUR  €". */
export function currencyOptions(shown: string) {
  const codes = offeredCurrencies.includes(shown) || !shown ? offeredCurrencies : [...offeredCurrencies, shown];
  return codes.map((code) => ({ value: code, label: `${code}  ${currencySymbol(code)}` }));
}

/** Switches the nudge; switching it on without activity capture offers to turn capture on too (not
 * after a failed save). Answers whether the switch was stored. */
export async function setNudgeEnabled(settings: Pick<AppSettings, 'activityCaptureEnabled'>, on: boolean): Promise<boolean> {
  const saved = await saveSettings(['nudge', 'enabled'], on);
  if (!saved || !on || settings.activityCaptureEnabled) return saved;
  const enable = await askChoice({
    title: uiText('settings.general.nudge.captureAlert.title'),
    message: uiText('settings.general.nudge.captureAlert.message'),
    confirm: { label: uiText('settings.general.nudge.captureAlert.enable'), value: true },
    cancel: { label: uiText('settings.general.nudge.captureAlert.continueWithout'), value: false },
  });
  if (enable) await saveSettings(['activityCaptureEnabled'], true);
  return true;
}
