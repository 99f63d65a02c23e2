// A text that changes every second, such as a running timer's elapsed time: a Svelte action.
//
// Svelte shows a changed text by setting the value of its text node. WebKit answers every such
// change by running its display-refresh clock for a while afterwards: a clock that changed once a
// second kept the program and its web process waking some fifty times a second more. Putting a
// new text node in place of the old one repaints the same few pixels without that.
//
// A text in the flow of the page also has every box around it measured and laid out anew when
// it changes: the rows, lists and columns it sits in, up to the page's scroller, and WebKit then
// repaints most of the window once a second. So the element keeps its size from the text's shape
// (the same text with every digit a 0, drawn invisibly by the style sheet's `.zv-ticking::before`),
// and the text itself is drawn over it inside a positioned, contained box: a change inside that
// box is measured, laid out and repainted there alone. The shape changes only when the text gains
// or loses a digit (once an hour at most for a running time), and only then is the row laid out.
// What another change left to lay out is laid out before the text changes (`layOutAlone`), so that
// a second running time, or the glyph's beat, changing for the same frame does not make WebKit lay
// out the whole page.
export function tickingText(node: HTMLElement, text: string) {
  node.classList.add('zv-ticking');
  const box = document.createElement('span');
  box.className = 'zv-ticking-box';
  const shown = document.createElement('span');
  box.append(shown);
  const show = (next: string): void => {
    const shape = tickingShape(next);
    if (node.dataset.shape !== shape) node.dataset.shape = shape;
    shown.textContent = next;
  };
  show(text);
  node.replaceChildren(box);
  return {
    update(next: string) {
      if (shown.textContent === next) return;
      layOutAlone(shown);
      show(next);
    },
  };
}

/**
 * Lays out what is waiting for the next frame, before a change inside `node` is made.
 *
 * WebKit lays out a change inside a box of fixed size (a contained box, a drawing) in that box
 * alone, but only while it is the one such place waiting for the next frame: with two in different
 * places (the running time and the glyph's beat, or two running times) it lays out the whole page,
 * and then repaints every box whose place depends on the page's (each visually hidden label of the
 * page, say), which comes to most of the window. With what an earlier change of the same tick left
 * laid out first, each is laid out in its own box, and the frame repaints the pixels that changed.
 * When nothing waits (one running time alone), this does nothing.
 */
export function layOutAlone(node: Element): void {
  // Reading a box's place brings the layout up to date.
  node.getBoundingClientRect();
}

/** What a ticking text takes the room of: the text with every digit a 0 (its digits are tabular,
 * so every digit is as wide as a 0). */
export function tickingShape(text: string): string {
  return text.replace(/\d/g, '0');
}

/** Milliseconds from `now` to the page clock's next tick, just after the next whole second. */
function untilNextTick(now: number): number {
  return 1000 - (now % 1000) + 5;
}

// What waits for a tick, each with the moment it is due by the monotonic clock, and the one timer
// for the earliest of them. Each wait is due after as long as a timer of its own would take (the
// page clock set back or forward between two waits moves none of them), and the waits for one tick,
// begun at different moments of the second, come due within a millisecond or two of one another:
// all that are due within `kSameTick` of the earliest run in its task.
interface Wait {
  readonly due: number;
  readonly run: () => void;
}
const kSameTick = 50;
const waits = new Set<Wait>();
let timer: ReturnType<typeof setTimeout> | null = null;
let timerFor = Infinity;

function schedule(): void {
  let next = Infinity;
  for (const wait of waits) next = Math.min(next, wait.due);
  if (next === timerFor) return;
  if (timer !== null) clearTimeout(timer);
  timer = null;
  timerFor = next;
  if (Number.isFinite(next)) timer = setTimeout(() => fire(next), Math.max(0, next - performance.now()));
}

function fire(earliest: number): void {
  timer = null;
  timerFor = Infinity;
  const due = [...waits].filter((wait) => wait.due <= earliest + kSameTick).sort((a, b) => a.due - b.due);
  for (const wait of due) {
    // One that an earlier run of this tick cancelled stays cancelled.
    if (!waits.delete(wait)) continue;
    // One that fails is reported as a timer of its own would be, and keeps the others running.
    try {
      wait.run();
    } catch (error) {
      queueMicrotask(() => {
        throw error;
      });
    }
  }
  schedule();
}

/**
 * Runs `run` at the page clock's tick just after the first whole second that follows `delay` ms
 * from now (as `untilNextTick` counts); the returned function cancels it. Everything that waits for
 * the same tick (the clock, the glyph's next frame) runs in one task, so what it changes is drawn in
 * one frame: two timers set for the same moment fire as two tasks, and the web view may well draw a
 * frame between them.
 */
export function atTick(run: () => void, delay = 0): () => void {
  const wait = Math.max(0, delay);
  // Each wait of its own, also when the same function waits twice.
  const entry: Wait = { due: performance.now() + wait + untilNextTick(Date.now() + wait), run };
  waits.add(entry);
  schedule();
  return () => {
    if (waits.delete(entry)) schedule();
  };
}
