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
