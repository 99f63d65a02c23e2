// Clicks on buttons whose action changes what stands under the pointer.

/**
 * The second (or a later) click of a double-click. The first click's answer may already have put
 * another button in this one's place (the next timer's Stop moving up, Start where Stop was), and
 * the user meant no second action. A single click counts 1; one from the keyboard counts 0.
 */
export function repeatedClick(event: MouseEvent | null | undefined): boolean {
  return (event?.detail ?? 0) > 1;
}
