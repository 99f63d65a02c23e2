// A figure worked out from a value that changes far more often than the figure does, as the clock's
// second and the pixel or the minute a page draws of it.

import { untrack } from 'svelte';

/**
 * Call while a component starts: `read` works the figure out again with each change of what it
 * reads, and what reads `value` hears of it only when the figure is another one (by `===`: a
 * number, a text). A derived of the clock instead marks each reader of the figure, and every row
 * that reads those, to be checked again at each tick of the clock, only to find the same figure.
 */
export function held<T>(read: () => T): { readonly value: T } {
  let value = $state.raw(untrack(read));
  $effect.pre(() => {
    value = read();
  });
  return {
    get value() {
      return value;
    },
  };
}
