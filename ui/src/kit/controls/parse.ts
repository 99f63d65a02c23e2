// Parsing and formatting rules of the amount, time and number controls.

/** The language whose marks an amount is written with: German "1.234,5", English "1,234.5". */
export type AmountLanguage = 'de' | 'en';

// Grouped digits start with a non-zero digit: "0.125" groups no thousands in German, it is the
// other language's decimal and is refused rather than read as 125.
const amountPatterns: Record<AmountLanguage, RegExp> = {
  de: /^([+-]?)(?:([1-9]\d{0,2}(?:\.\d{3})+|\d+)(?:,(\d+))?|,(\d+))$/,
  en: /^([+-]?)(?:([1-9]\d{0,2}(?:,\d{3})+|\d+)(?:\.(\d+))?|\.(\d+))$/,
};

/**
 * Amount text to a number with the language's decimal mark and digit groups: German
 * "1.234,5" → 1234.5 and ",5" → 0.5, English "1,234.5" and ".5". Null when it does not
 * parse, so a mark of the other language is never dropped or read as a group ("95.50" in
 * German is refused, not 9550 or 0).
 */
export function parseAmount(text: string, language: AmountLanguage = 'de'): number | null {
  const t = text.replace(/[\s\u00a0\u202f]/g, '');
  const m = amountPatterns[language].exec(t);
  if (!m) return null;
  const whole = m[2] ? m[2].replace(/[.,]/g, '') : '0';
  const frac = m[3] ?? m[4] ?? '';
  const value = Number(`${whole}${frac ? `.${frac}` : ''}`);
  if (!Number.isFinite(value)) return null;
  return m[1] === '-' ? -value : value;
}

export function formatAmount(
  value: number | null | undefined,
  minFraction = 2,
  maxFraction = 2,
  language: AmountLanguage = 'de',
): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return '';
  return new Intl.NumberFormat(language === 'en' ? 'en-US' : 'de-DE', {
    minimumFractionDigits: minFraction,
    maximumFractionDigits: Math.max(minFraction, maxFraction),
  }).format(value);
}

export interface ClockTime {
  h: number;
  m: number;
}

export function formatTime(t: ClockTime): string {
  return `${String(t.h).padStart(2, '0')}:${String(t.m).padStart(2, '0')}`;
}

/**
 * "9:3" → 09:30, "930" → 09:30, "9" → 09:00; null when it does not parse or is out of range. A point
 * or a comma parts hours and minutes as a colon does: the keypad's decimal key types a comma on
 * German and many other layouts.
 */
export function parseTimeText(text: string): ClockTime | null {
  const t = text.trim();
  let h: number;
  let m: number;
  let match = /^(\d{1,2})[:.,](\d{1,2})$/.exec(t);
  if (match) {
    h = Number(match[1]);
    m = match[2].length === 1 ? Number(match[2]) * 10 : Number(match[2]);
  } else if ((match = /^(\d{3,4})$/.exec(t))) {
    h = Number(match[1].slice(0, -2));
    m = Number(match[1].slice(-2));
  } else if ((match = /^(\d{1,2})$/.exec(t))) {
    h = Number(match[1]);
    m = 0;
  } else {
    return null;
  }
  if (h > 23 || m > 59) return null;
  return { h, m };
}

/** Adds minutes to a clock time, wrapping around midnight. */
export function stepTime(t: ClockTime, minutes: number): ClockTime {
  const total = (((t.h * 60 + t.m + minutes) % 1440) + 1440) % 1440;
  return { h: Math.floor(total / 60), m: total % 60 };
}

export function decimalsOf(step: number): number {
  const s = String(step);
  if (s.includes('e-')) return Number(s.split('e-')[1]);
  const dot = s.indexOf('.');
  return dot < 0 ? 0 : s.length - dot - 1;
}

/** Clamps to min and max and rounds to the decimals of `step` (not snapped to multiples). */
export function normalizeStepper(value: number, step = 1, min?: number, max?: number): number {
  let v = value;
  if (min !== undefined && v < min) v = min;
  if (max !== undefined && v > max) v = max;
  const d = decimalsOf(step);
  const f = 10 ** d;
  v = Math.round(v * f) / f;
  if (min !== undefined && v < min) v = min;
  if (max !== undefined && v > max) v = max;
  return v;
}

export function formatStepper(value: number, step = 1): string {
  return value.toFixed(decimalsOf(step)).replace('.', ',');
}

/** Typed stepper text: spaces removed, one comma read as a point; null for other text. */
export function parseStepperText(text: string): number | null {
  const t = text.replace(/\s/g, '');
  if ((t.match(/,/g) ?? []).length > 1) return null;
  const n = t.replace(',', '.');
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(n)) return null;
  return Number(n);
}

/** Key handling of the stepper: the new value, or null when the key does nothing. */
export function stepperKey(key: string, value: number, step = 1, min?: number, max?: number): number | null {
  switch (key) {
    case 'ArrowUp': return normalizeStepper(value + step, step, min, max);
    case 'ArrowDown': return normalizeStepper(value - step, step, min, max);
    case 'PageUp': return normalizeStepper(value + 10 * step, step, min, max);
    case 'PageDown': return normalizeStepper(value - 10 * step, step, min, max);
    case 'Home': return min === undefined ? null : min;
    case 'End': return max === undefined ? null : max;
    default: return null;
  }
}

/** Roving selection of segmented controls and swatches: next index or null. */
export function rovingIndex(key: string, index: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown': return (index + 1) % count;
    case 'ArrowLeft':
    case 'ArrowUp': return (index - 1 + count) % count;
    case 'Home': return 0;
    case 'End': return count - 1;
    default: return null;
  }
}
