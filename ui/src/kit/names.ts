// The order of names in lists and pickers: letters before case and accents, numbers by value
// ("Project 2" before "Project 10"). The collator is made on first use: making one loads the
// engine's collation data, work that no window needs before its first frame.

let nameCollator: Intl.Collator | null = null;

/** Compares two names for sorting (negative when `a` comes first). */
export function compareNames(a: string, b: string): number {
  nameCollator ??= new Intl.Collator('de', { sensitivity: 'base', numeric: true });
  return nameCollator.compare(a, b);
}
