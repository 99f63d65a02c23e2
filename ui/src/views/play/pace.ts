// The glyph's endless animations, shown as still frames that change with the page clock.
//
// A CSS animation that never ends makes the web view draw a frame at every refresh of the display
// for as long as the page is shown. Stepping it by hand a few times a second still cost a whole
// frame each time (the page's rendering, a fresh shared buffer handed to the program, the
// window's repaint): eight steps a second kept the program and its web process waking some fifty
// times a second for an 18-pixel mark. So each animation is read once into a reel: what it draws
// (its transform, opacity or dashes, as the style sheet's keyframes, durations and easings give
// them) at `fps` evenly spread moments of its cycle. Then the animations are switched off and the
// page shows the reels' frames as inline styles, at the page clock's ticks only (just after each
// whole second, in the clock's own task: `atTick`): the glyph changes in the same frame as the
// running times, so it costs no frame of its own, and a tick whose frame draws the same as the
// one shown changes nothing. What the running times of the same tick left to lay out is laid out
// before a new frame is shown, so that each is laid out in its own box (see `layOutAlone`). The
// motion is sampled once a second rather than played. Nothing moves while the page is hidden.
// Under reduced motion the style sheet keeps the animations, paused at their start.
import { followReducedMotion, prefersReducedMotion } from '../../kit/theme.svelte';
import { atTick, layOutAlone } from '../../kit/ticking';

export const glyphFramesPerSecond = 8;

/** One animation's frames: what it draws at `frames.length` evenly spread moments of `period` ms. */
export type Reel = { period: number; frames: string[] };

// Where `t` ms after the start falls: the start of its cycle and the frame shown (a moment a
// hair before a frame's start counts as on time, so a timer that fires early still moves on).
function place(reel: Reel, t: number): { cycle: number; frame: number } {
  const length = reel.period / reel.frames.length;
  const at = t + 0.5;
  const cycle = Math.floor(at / reel.period) * reel.period;
  return { cycle, frame: Math.min(reel.frames.length - 1, Math.floor((at - cycle) / length)) };
}

/** The frame of `reel` shown `t` ms after the start. */
export function frameAt(reel: Reel, t: number): number {
  return place(reel, t).frame;
}

/** When, in ms after the start, the first frame after `t` begins that draws differently from the
 * one shown at `t`; Infinity when every frame draws the same. */
export function nextChange(reel: Reel, t: number): number {
  const count = reel.frames.length;
  const { cycle, frame } = place(reel, t);
  for (let step = 1; step <= count; step += 1) {
    if (reel.frames[(frame + step) % count] !== reel.frames[frame]) return cycle + ((frame + step) * reel.period) / count;
  }
  return Infinity;
}

// Keyframe members that say where and how, not what is drawn.
const placing = new Set(['offset', 'computedOffset', 'easing', 'composite']);
const cssName = (member: string): string =>
  member === 'cssOffset' ? 'offset' : member.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);

/** A shape's animation as frames, and how to show them on the shape. */
type Film = {
  reel: Reel;
  shape: ElementCSSInlineStyle;
  properties: string[];
  // Per frame, the drawn value of each property.
  values: string[][];
};

/** Reads `animation` at `fps` moments a second of its cycle; null when it cannot be read. */
function shoot(animation: Animation, fps: number): Film | null {
  const effect = animation.effect as KeyframeEffect | null;
  const shape = effect?.target as (Element & ElementCSSInlineStyle) | null | undefined;
  if (!effect || !shape?.style || typeof effect.getKeyframes !== 'function') return null;
  const properties = [
    ...new Set(effect.getKeyframes().flatMap((f) => Object.keys(f).filter((k) => !placing.has(k)).map(cssName))),
  ];
  const timing = effect.getComputedTiming();
  const duration = Number(timing.duration);
  const alternates = timing.direction === 'alternate' || timing.direction === 'alternate-reverse';
  const period = duration > 0 ? (alternates ? 2 : 1) * duration + Number(timing.delay ?? 0) : 0;
  const count = period > 0 ? Math.max(1, Math.round((period * fps) / 1000)) : 1;
  animation.pause();
  const values: string[][] = [];
  for (let k = 0; k < count; k += 1) {
    animation.currentTime = (k * period) / count;
    const drawn = getComputedStyle(shape);
    values.push(properties.map((p) => drawn.getPropertyValue(p)));
  }
  return { reel: { period: period || 1, frames: values.map((v) => v.join(';')) }, shape, properties, values };
}

/** Shows every animation inside `root` as frames; the returned function gives them back to the
 * style sheet. */
export function paceAnimations(root: Element | undefined, fps = glyphFramesPerSecond): () => void {
  if (!root || typeof root.getAnimations !== 'function') return () => {};
  let films: Film[] = [];
  let shown: number[] = [];
  let origin = performance.now();
  // Cancels the wait for the tick of the next frame; null while none is awaited.
  let timer: (() => void) | null = null;

  const halt = (): void => {
    timer?.();
    timer = null;
  };
  // Back to the style sheet: its animations start again (paused at their start under reduced motion).
  const release = (): void => {
    halt();
    for (const film of films) {
      for (const p of [...film.properties, 'animation']) film.shape.style.removeProperty(p);
    }
    films = [];
    shown = [];
  };
  // `onTick`: shown at a clock tick, rather than as the glyph (re)appears with the rest of the page.
  const step = (onTick = true): void => {
    timer = null;
    const t = performance.now() - origin;
    let laidOut = !onTick;
    films.forEach((film, i) => {
      const k = frameAt(film.reel, t);
      if (shown[i] !== undefined && film.reel.frames[k] === film.reel.frames[shown[i]]) return;
      if (!laidOut) layOutAlone(root);
      laidOut = true;
      film.properties.forEach((p, j) => film.shape.style.setProperty(p, film.values[k][j]));
      shown[i] = k;
    });
    // The first clock tick at or after the next frame that draws differently.
    const next = Math.min(...films.map((film) => nextChange(film.reel, t)));
    if (!Number.isFinite(next) || document.hidden) return;
    const wait = Math.max(0, Math.ceil(next - t));
    timer = atTick(() => step(), wait);
  };
  const resume = (): void => {
    if (prefersReducedMotion()) {
      release();
      return;
    }
    if (films.length === 0) {
      const animations = root.getAnimations({ subtree: true });
      const shot = animations.map((a) => shoot(a, fps));
      if (shot.some((f) => f === null)) {
        // Not readable as frames: the style sheet goes on drawing them.
        for (const a of animations) a.play();
        return;
      }
      films = shot as Film[];
      for (const film of films) film.shape.style.setProperty('animation', 'none');
      origin = performance.now();
    }
    // The frame of the moment is shown also while hidden, so the page shows it when it appears.
    if (timer === null) step(false);
  };
  const onVisibility = (): void => (document.hidden ? halt() : resume());
  document.addEventListener('visibilitychange', onVisibility);
  const stopFollowing = followReducedMotion(() => resume());
  resume();
  return () => {
    release();
    document.removeEventListener('visibilitychange', onVisibility);
    stopFollowing();
  };
}
