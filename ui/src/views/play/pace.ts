// The glyph's endless animations, moved on a few times a second.
//
// A CSS animation that never ends makes the web view draw a frame at every refresh of the display
// for as long as the page is shown: with the panel open and a timer running, the 18-pixel mark in
// its header kept the program and its web process drawing sixty frames a second. The marks are
// at most a few dozen pixels wide and their shapes move by about a pixel, so here the animations
// are paused and moved on by a timer instead: the style sheet's keyframes, durations and easings
// unchanged, sampled `fps` times a second, and not at all while the page is hidden. Under reduced
// motion nothing moves: the animations stay at their start, as the style sheet has them.
//
// Several motions rest for part of each cycle (the running timer's beat stands still for the last
// 44 % of its 1.6 s): a sample that lands where the drawing already shown holds its values is not
// taken, because every sample makes the web view lay out, paint and composite a frame, and keeps
// the display's refresh ticking for a while after it.
import { prefersReducedMotion } from '../../kit/theme.svelte';

export const glyphFramesPerSecond = 8;

type Keyframe = { offset: number; values: string | null };

// Keyframe members that say where and how, not what is drawn.
const placing = new Set(['offset', 'computedOffset', 'easing', 'composite']);

/** A keyframe's drawn values as one text (null when it names none), in the order of its members. */
function keyframeValues(frame: Record<string, unknown>): string | null {
  const drawn = Object.keys(frame)
    .filter((k) => !placing.has(k))
    .sort()
    .map((k) => `${k}:${String(frame[k])}`);
  return drawn.length > 0 ? drawn.join(';') : null;
}

/**
 * The drawn values at `offset` (0 to 1 within one cycle) when they are known without running the
 * animation: at a keyframe, or between two neighbouring keyframes that hold the same values. Null
 * while the shape moves, where only the animation itself knows its values.
 */
export function restingValues(frames: readonly Keyframe[], offset: number): string | null {
  for (let i = 0; i < frames.length; i += 1) {
    const here = frames[i];
    if (here.offset === offset) return here.values;
    const next = frames[i + 1];
    if (next && here.offset < offset && offset < next.offset) {
      return here.values !== null && here.values === next.values ? here.values : null;
    }
  }
  return null;
}

/** One animation as an endless loop of keyframes, read once when the pacing starts. */
export type Loop = { duration: number; direction: PlaybackDirection; frames: Keyframe[] };

/**
 * The loop of `animation`; null when it is not a plain endless loop of keyframes whose values can
 * be read (an effect-wide easing, a delay, an unknown duration).
 */
export function loopOf(animation: Animation): Loop | null {
  const effect = animation.effect as KeyframeEffect | null;
  if (!effect || typeof effect.getKeyframes !== 'function') return null;
  const timing = effect.getComputedTiming();
  const duration = Number(timing.duration);
  if (!(duration > 0) || (timing.delay ?? 0) !== 0 || (timing.easing ?? 'linear') !== 'linear') return null;
  const frames = effect.getKeyframes().map((f) => ({
    offset: Number(f.computedOffset ?? f.offset),
    values: keyframeValues(f as Record<string, unknown>),
  }));
  return { duration, direction: timing.direction ?? 'normal', frames };
}

/** What `loop` draws at `time` ms after its start, when its keyframes tell (see `restingValues`). */
export function restingAt(loop: Loop | null, time: number): string | null {
  if (!loop) return null;
  const cycle = Math.floor(time / loop.duration);
  const within = (time - cycle * loop.duration) / loop.duration;
  const backwards =
    loop.direction === 'reverse' ||
    (loop.direction === 'alternate' && cycle % 2 === 1) ||
    (loop.direction === 'alternate-reverse' && cycle % 2 === 0);
  return restingValues(loop.frames, backwards ? 1 - within : within);
}

/** Paces every animation inside `root`; the returned function stops the pacing. */
export function paceAnimations(root: Element | undefined, fps = glyphFramesPerSecond): () => void {
  if (!root || typeof root.getAnimations !== 'function') return () => {};
  const animations = root.getAnimations({ subtree: true });
  if (animations.length === 0) return () => {};
  for (const a of animations) a.pause();
  const loops = animations.map(loopOf);
  const origin = performance.now();
  let timer: ReturnType<typeof setInterval> | null = null;
  // What each animation shows since the last sample taken, as far as its keyframes tell.
  let shown: (string | null)[] | null = null;
  const step = (): void => {
    const at = performance.now() - origin;
    const next = loops.map((loop) => restingAt(loop, at));
    if (shown && next.every((values, i) => values !== null && values === shown![i])) return;
    for (const a of animations) a.currentTime = at;
    shown = next;
  };
  const halt = (): void => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const resume = (): void => {
    if (prefersReducedMotion()) {
      halt();
      for (const a of animations) a.currentTime = 0;
      shown = null;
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
