// Work a window puts off until its first frame is on screen.

/**
 * Runs `run` once after the next frame has been drawn: a frame callback, then a task after it
 * (the callback itself still runs before that frame paints). A hidden window draws no frames, so
 * `run` also runs after `limitMs` without one. The returned function cancels what has not run.
 */
export function afterFirstFrame(run: () => void, limitMs = 500): () => void {
  let pending = true;
  let frame: number | null = null;
  let afterFrame: ReturnType<typeof setTimeout> | null = null;
  const fallback = setTimeout(() => fire(), limitMs);
  function stop(): void {
    pending = false;
    clearTimeout(fallback);
    if (afterFrame !== null) clearTimeout(afterFrame);
    if (frame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
  }
  function fire(): void {
    if (!pending) return;
    stop();
    run();
  }
  if (typeof requestAnimationFrame === 'function') {
    frame = requestAnimationFrame(() => {
      frame = null;
      afterFrame = setTimeout(() => fire(), 0);
    });
  }
  return stop;
}
