// The glyph's endless animations, moved on a few times a second.
//
// A CSS animation that never ends makes the web view draw a frame at every refresh of the display
// for as long as the page is shown: with the panel open and a timer running, the 18-pixel mark in
// its header kept the program and its web process drawing sixty frames a second. The marks are
// at most a few dozen pixels wide and their shapes move by about a pixel, so here the animations
// are paused and moved on by a timer instead: the style sheet's keyframes, durations and easings
// unchanged, sampled `fps` times a second, and not at all while the page is hidden. Under reduced
// motion nothing moves: the animations stay at their start, as the style sheet has them.
import { prefersReducedMotion } from '../../kit/theme.svelte';

export const glyphFramesPerSecond = 8;

/** Paces every animation inside `root`; the returned function stops the pacing. */
export function paceAnimations(root: Element | undefined, fps = glyphFramesPerSecond): () => void {
  if (!root || typeof root.getAnimations !== 'function') return () => {};
  const animations = root.getAnimations({ subtree: true });
  if (animations.length === 0) return () => {};
  for (const a of animations) a.pause();
  const origin = performance.now();
  let timer: ReturnType<typeof setInterval> | null = null;
  const step = (): void => {
    const at = performance.now() - origin;
    for (const a of animations) a.currentTime = at;
  };
  const halt = (): void => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const resume = (): void => {
    if (prefersReducedMotion()) {
      halt();
      for (const a of animations) a.currentTime = 0;
      return;
    }
    if (timer !== null || document.hidden) return;
    step();
    timer = setInterval(step, 1000 / fps);
  };
  const onVisibility = (): void => (document.hidden ? halt() : resume());
  const reduced = globalThis.matchMedia?.('(prefers-reduced-motion: reduce)');
  document.addEventListener('visibilitychange', onVisibility);
  reduced?.addEventListener?.('change', resume);
  resume();
  return () => {
    halt();
    document.removeEventListener('visibilitychange', onVisibility);
    reduced?.removeEventListener?.('change', resume);
  };
}
