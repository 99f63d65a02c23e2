// Keyboard focus in a list whose rows come and go with the data: a row that goes away while it holds
// the focus (a timer stopped from its own stop button) hands the focus to the row that takes its
// place, the same control in it, or to `fallback` once the list is empty.

import { tick, untrack } from 'svelte';
import { focusableIn, focusLost } from './layers/stack.svelte';

interface Held {
  row: number;
  control: number;
}

/** Call while a component starts: `list` answers the list element (its children are the rows),
 * `rows` reads the data the rows are drawn from. */
export function keepFocusInRows(
  list: () => HTMLElement | null | undefined,
  rows: () => unknown,
  fallback?: () => HTMLElement | null | undefined,
): void {
  let held: Held | null = null;
  // Both follow the rows alone: the list element itself goes away with the last row.
  $effect.pre(() => {
    void rows();
    held = untrack(() => heldIn(list()));
  });
  $effect(() => {
    void rows();
    const was = held;
    held = null;
    if (was && focusLost()) untrack(() => land(was, list(), fallback));
  });
}

/** Runs a row's action that disables its controls while it runs (an accept that removes its row
 * once booked): the focus those controls drop to the page body comes back to the row that takes
 * the place of the one it was in, or to `fallback` once the list is empty. Run from a control
 * outside the list (an "accept all" that stays disabled once nothing is left), the focus it drops
 * goes to `fallback`. */
export async function keepingRowFocus<T>(
  list: () => HTMLElement | null | undefined,
  action: () => Promise<T>,
  fallback?: () => HTMLElement | null | undefined,
): Promise<T> {
  const held = heldIn(list());
  const hadFocus = !focusLost();
  try {
    return await action();
  } finally {
    if (hadFocus) {
      await tick();
      if (focusLost()) {
        if (held) land(held, list(), fallback);
        else fallback?.()?.focus({ preventScroll: true });
      }
    }
  }
}

function heldIn(root: HTMLElement | null | undefined): Held | null {
  const active = document.activeElement as HTMLElement | null;
  if (!root || !active || !root.contains(active)) return null;
  const items = [...root.children] as HTMLElement[];
  const row = items.findIndex((r) => r.contains(active));
  return row >= 0 ? { row, control: focusableIn(items[row]).indexOf(active) } : null;
}

/** The title of the view holding `el` (the nearest one above it), where focus goes when the row it
 * was on has gone with no row left to take its place. */
export function viewTitleOf(el: HTMLElement | null | undefined): HTMLElement | null {
  for (let at = el?.parentElement; at; at = at.parentElement) {
    const title = at.querySelector<HTMLElement>('[data-zv-page-title]');
    if (title) return title;
  }
  return null;
}

function land(was: Held, root: HTMLElement | null | undefined, fallback?: () => HTMLElement | null | undefined): void {
  const items = [...(root?.children ?? [])] as HTMLElement[];
  // A list can keep other children than its rows (a table's head, its empty note): one with
  // nothing to focus counts as no row left.
  const controls = items.length === 0 ? [] : focusableIn(items[Math.min(was.row, items.length - 1)]);
  const target = controls[was.control] ?? controls[0] ?? fallback?.();
  target?.focus({ preventScroll: true });
}

/** Call while a component starts: when `shown` changes, a block that comes or goes above `anchor`
 * (a selection bar over its list) leaves `anchor` where it was in `scroller`'s view, so the row
 * under the pointer stays the one the next click lands on. The engine's own scroll anchoring does
 * not hold a list scrolled to its very top, nor in an engine without it. */
export function keepInPlace(
  scroller: () => HTMLElement | null | undefined,
  anchor: () => HTMLElement | null | undefined,
  shown: () => unknown,
): void {
  let top: number | null = null;
  $effect.pre(() => {
    void shown();
    top = untrack(() => anchor()?.getBoundingClientRect().top ?? null);
  });
  $effect(() => {
    void shown();
    untrack(() => {
      const el = anchor();
      const box = scroller();
      if (top === null || !el || !box) return;
      const moved = el.getBoundingClientRect().top - top;
      top = null;
      if (moved !== 0) box.scrollTop += moved;
    });
  });
}
