// The order of names in lists and pickers: letters before case and accents, numbers by value
// ("Project 2" before "Project 10"). The collator is made on first use: making one loads the
// engine's collation data, work that no window needs before its first frame.

let nameCollator: Intl.Collator | null = null;

/** Compares two names for sorting (negative when `a` comes first). */
export function compareNames(a: string, b: string): number {
  nameCollator ??= new Intl.Collator('de', { sensitivity: 'base', numeric: true });
  return nameCollator.compare(a, b);
}

/** The most of a name a two-line cell (`.zv-name-lines`) is given: two lines of the narrowest
 * glyphs across the widest cell stay well below it. */
export const LINE_CLAMP_CHARS = 1_000;

/** A name for a cell that shows at most two lines. A word that may break anywhere is laid out one
 * line after the other, each line shaping the rest of the word again, so a name of thousands of
 * characters costs time that grows with its square: seconds for one cell, in every layout of the
 * page, for lines that are cut off unseen. The cell gets the start of such a name and an ellipsis;
 * a surrogate pair at the cut is never split. */
export function clampedName(name: string): string {
  if (name.length <= LINE_CLAMP_CHARS) return name;
  let end = LINE_CLAMP_CHARS;
  const last = name.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${name.slice(0, end)}…`;
}

// Letters written right to left (Hebrew, Arabic, Syriac, Thaana, N'Ko, Samaritan, Mandaic and
// their presentation forms) and the marks that set a direction: a text holding none of them
// cannot move the figures or words set beside it.
const directional =
  /[\u0590-\u08FF\u200E\u200F\u202A-\u202E\u2066-\u2069\uFB1D-\uFDFF\uFE70-\uFEFC]|\uD802[\uDC00-\uDFFF]|\uD803[\uDC00-\uDFFF]|\uD83A[\uDC00-\uDFFF]|\uD83B[\uDC00-\uDEFF]/;

/** A user's name set inside a composed text ("client · project", "name 1:30"): one written right
 * to left, or carrying direction marks, is wrapped in a first-strong isolate (U+2068 … U+2069),
 * so its direction cannot reorder the separator, times and names around it, nor an embedding or
 * override it leaves open spill past its end. Any other name comes back as it is. */
export function isolatedName(name: string): string {
  return directional.test(name) ? `\u2068${name}\u2069` : name;
}

/** Names shown in one line, each isolated as above, joined by " · ". */
export function namesLine(names: readonly string[]): string {
  return names.map(isolatedName).join(' · ');
}
