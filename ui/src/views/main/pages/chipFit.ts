// How many chips of a filter row fit beside the menu button that takes the rest.

/** The number of leading chips kept: trailing chips are dropped while the row is too wide; once one is
 * dropped the row also holds the gap and the menu button (whose width may depend on what it shows). */
export function keptChips(widths: number[], gap: number, available: number, buttonWidth: (kept: number) => number): number {
  const rowWidth = (n: number) => widths.slice(0, n).reduce((sum, w) => sum + w, 0) + Math.max(0, n - 1) * gap;
  if (rowWidth(widths.length) <= available) return widths.length;
  let kept = widths.length;
  while (kept > 0) {
    kept -= 1;
    const button = buttonWidth(kept);
    if (rowWidth(kept) + (kept > 0 ? gap : 0) + button <= available) break;
  }
  return kept;
}
