// A text that changes every second, such as a running timer's elapsed time: a Svelte action.
//
// Svelte shows a changed text by setting the value of its text node. WebKit answers every such
// change by running its display-refresh clock for a while afterwards: a clock that changed once a
// second kept the program and its web process waking some fifty times a second more. Putting a
// new text node in place of the old one repaints the same few pixels without that.
export function tickingText(node: HTMLElement, text: string) {
  node.textContent = text;
  return {
    update(next: string) {
      if (node.textContent !== next) node.textContent = next;
    },
  };
}

/** Milliseconds from `now` to the page clock's next tick, just after the next whole second. Every
 * timer that waits for it fires with the clock, so what they change is drawn in the clock's frame
 * rather than in frames of their own. */
export function untilNextTick(now = Date.now()): number {
  return 1000 - (now % 1000) + 5;
}
