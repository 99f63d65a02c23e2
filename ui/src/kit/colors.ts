// Colour helpers shared by the theme and the colour picker.

/** "#" plus six upper-case hex digits, or null for anything but 3 or 6 hex digits. */
export function hexColor(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  let s = text.trim();
  if (s.startsWith('#')) s = s.slice(1);
  if (/^[0-9a-fA-F]{3}$/.test(s)) s = s.split('').map((ch) => ch + ch).join('');
  if (!/^[0-9a-fA-F]{6}$/.test(s)) return null;
  return `#${s.toUpperCase()}`;
}

// What a stored colour may be to reach a style: a hex colour, a colour word, one colour function
// with plain arguments, or one of the theme's variables. Colours come from users and synced
// devices; anything else (a second rule, an image address) would become part of the style.
const colourForms = [
  /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i,
  /^[a-z]+$/i,
  /^(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch)\([-+0-9.%a-z\s,/]*\)$/i,
  /^var\(--[a-z0-9-]+\)$/i,
];

// A text of those forms may still be no colour ("reddish", "rgb(1,2)"): the style would drop it and
// leave the element unpainted, so the page's own style parser has the last word where there is one.
let probe: CSSStyleDeclaration | null | undefined;
function styleTakes(s: string): boolean {
  if (probe === undefined) probe = (globalThis as { document?: Document }).document?.createElement('span').style ?? null;
  if (!probe) return true;
  probe.color = '';
  probe.color = s;
  return probe.color !== '';
}

// Words every style property takes that name no colour: a dot would take its parent's background
// or none.
const noColourWords = /^(?:inherit|initial|unset|revert|revert-layer)$/i;

/** The trimmed text when it is a colour the views may draw with, else null. */
export function cssColor(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const s = text.trim();
  return colourForms.some((form) => form.test(s)) && !noColourWords.test(s) && styleTakes(s) ? s : null;
}

export function sameColor(a: unknown, b: unknown): boolean {
  const x = hexColor(a);
  const y = hexColor(b);
  return x !== null && x === y;
}

function channels(color: string): [number, number, number] | null {
  const hex = hexColor(color);
  if (!hex) return null;
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}

export function relativeLuminance(color: string): number {
  const rgb = channels(color);
  if (!rgb) return 0;
  const [r, g, b] = rgb.map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrastRatio(a: string, b: string): number {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  const [hi, lo] = la >= lb ? [la, lb] : [lb, la];
  return (hi + 0.05) / (lo + 0.05);
}

export function darkenForContrast(color: string, background: string, minimum = 3): string {
  const rgb = channels(color) ?? [0, 0, 0];
  let candidate = '#000000';
  for (let s = 50; s >= 0; s -= 1) {
    candidate =
      '#' +
      rgb
        .map((ch) => Math.round((ch * s) / 50).toString(16).padStart(2, '0'))
        .join('')
        .toUpperCase();
    if (contrastRatio(candidate, background) >= minimum) return candidate;
  }
  return candidate;
}

const lightSubstitutes: Record<string, string> = {
  '#4FB6C9': '#1F8EA3',
  '#5B8DEF': '#3A6FD8',
  '#E8789A': '#C4486F',
  '#A77BDC': '#8350C4',
};

// Drawn colours by theme and stored colour. Views ask again on every render (the day strip for
// each of its blocks at each tick of the clock), while a user has a few dozen colours at most;
// the darkening for the light theme tries up to fifty shades, so answers are kept.
const themedColors = new Map<string, string | null>();
const themedColorsKept = 256;

/** The colour to draw a user-chosen colour with in the given theme; null when the text is no colour. */
export function themedColorFor(color: string, theme: 'dark' | 'light'): string | null {
  const key = `${theme} ${color}`;
  const known = themedColors.get(key);
  if (known !== undefined) return known;
  const drawn = drawnColor(color, theme);
  if (themedColors.size >= themedColorsKept) themedColors.clear();
  themedColors.set(key, drawn);
  return drawn;
}

function drawnColor(color: string, theme: 'dark' | 'light'): string | null {
  const drawable = cssColor(color);
  if (drawable === null || theme === 'dark') return drawable;
  const hex = hexColor(drawable);
  if (!hex) return drawable;
  return lightSubstitutes[hex] ?? darkenForContrast(hex, '#FCFCFA', 3);
}
