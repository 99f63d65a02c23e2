// Clicks on buttons whose action changes what stands under the pointer, and what a pointer's
// enter and leave tell.

/**
 * Whether the pointer can rest over what it entered: a mouse or a pen can, a finger cannot. A
 * finger's enter and leave come only with its touch and its lift, so a leave is no sign that the
 * user has gone elsewhere, and an enter no sign that they linger.
 */
export function hovers(event: PointerEvent): boolean {
  return event.pointerType !== 'touch';
}

// Whether the latest key press is a held key's repeat. A held Enter clicks the focused button again
// at each repeat (some thirty times a second), and those clicks count 0 like a single press.
let keyRepeating = false;
if (typeof window !== 'undefined') {
  const released = () => void (keyRepeating = false);
  window.addEventListener('keydown', (e) => void (keyRepeating = e.repeat), { capture: true });
  window.addEventListener('keyup', released, { capture: true });
  window.addEventListener('blur', released);
}

/**
 * The second (or a later) click of a double-click, or a click of a held key's repeat. The first
 * click's answer may already have put another button in this one's place (the next timer's Stop
 * moving up, Start where Stop was), and the user meant no second action. A single click counts 1;
 * one from the keyboard counts 0.
 */
export function repeatedClick(event: MouseEvent | null | undefined): boolean {
  const count = event?.detail ?? 0;
  return count > 1 || (count === 0 && event != null && keyRepeating);
}

/** A click handler that runs `action` for a single click and ignores a double-click's later ones
 * and a held key's repeats. */
export function firstClickOnly(action: (event: MouseEvent) => unknown): (event: MouseEvent) => void {
  return (event) => {
    if (!repeatedClick(event)) void action(event);
  };
}

/**
 * `action` run once at a time: a call while an earlier one still runs is ignored. For buttons
 * whose action takes a moment before anything shows (a native dialog coming up, a status read
 * before a question), where a double-click's second click would run it a second time.
 */
export function oneAtATime<A extends unknown[]>(action: (...args: A) => Promise<unknown>): (...args: A) => Promise<void> {
  let running = false;
  return async (...args: A) => {
    if (running) return;
    running = true;
    try {
      await action(...args);
    } finally {
      running = false;
    }
  };
}
