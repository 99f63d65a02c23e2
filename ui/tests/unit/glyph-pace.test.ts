import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { atTick } from '../../src/kit/ticking';
import { frameAt, nextChange, paceAnimations, type Reel } from '../../src/views/play/pace';
import { stubMatchMedia } from './helpers';

// The running timer's beat as the style sheet has it: scale 1 at 0, 28, 56 and 100 %, 1.14 at
// 14 %, 1.08 at 42 %, over 1.6 s (linear between keyframes here, for readable numbers).
const beatKeys: [number, number][] = [[0, 1], [0.14, 1.14], [0.28, 1], [0.42, 1.08], [0.56, 1], [1, 1]];
function beatScale(t: number): number {
  const at = (t % 1600) / 1600;
  for (let i = 1; i < beatKeys.length; i += 1) {
    const [o0, v0] = beatKeys[i - 1];
    const [o1, v1] = beatKeys[i];
    if (at <= o1) return Math.round((v0 + ((v1 - v0) * (at - o0)) / (o1 - o0)) * 1000) / 1000;
  }
  return 1;
}

describe('glyph reels', () => {
  // The beat read eight times a second: 13 frames of 123 ms; the last six rest at scale 1.
  const beat: Reel = { period: 1600, frames: Array.from({ length: 13 }, (_, k) => `transform:scale(${beatScale((k * 1600) / 13)})`) };

  it('shows the frame of the moment, a timer that fires a hair early counting as on time', () => {
    const cases: [number, number][] = [
      [0, 0],
      [122.5, 0],
      [122.6, 1], // frame 1 begins at 123.08 ms
      [123.2, 1],
      [1599, 12],
      [1599.7, 0],
      [1600 + 250, 2],
    ];
    for (const [t, frame] of cases) expect(frameAt(beat, t), `at ${t} ms`).toBe(frame);
  });

  it('waits over the rest for the next frame that draws differently', () => {
    // The beat moves until 56 % (frame 8, at 62 %, is the first at rest): from there on nothing
    // changes until frame 1 of the next cycle (frame 0 rests as well).
    expect(beat.frames.slice(8).every((f) => f === 'transform:scale(1)')).toBe(true);
    expect(beat.frames[7]).not.toBe('transform:scale(1)');
    expect(nextChange(beat, 0)).toBeCloseTo(1600 / 13);
    expect(nextChange(beat, (7 * 1600) / 13)).toBeCloseTo((8 * 1600) / 13);
    expect(nextChange(beat, (8 * 1600) / 13)).toBeCloseTo(1600 + 1600 / 13);
    expect(nextChange(beat, 1000)).toBeCloseTo(1600 + 1600 / 13);
    expect(nextChange(beat, 1600 + 10)).toBeCloseTo(1600 + 1600 / 13);
    expect(nextChange({ period: 8000, frames: ['a', 'a', 'a'] }, 10)).toBe(Infinity);
    expect(nextChange({ period: 1000, frames: ['a'] }, 10)).toBe(Infinity);
  });
});

describe('glyph pacing', () => {
  // Stand-ins for the glyph's CSS animations: a shape with its style and an engine that draws the
  // beat at the animation's current time.
  type Fake = Animation & { shape: HTMLElement; playing: boolean; currentTime: number };
  function fakeBeat(duration = 1600): Fake {
    const shape = document.createElement('span');
    const a = {
      shape,
      playing: true,
      currentTime: 0,
      pause() {
        this.playing = false;
      },
      play() {
        this.playing = true;
      },
      effect: {
        target: shape,
        getKeyframes: () => beatKeys.map(([offset, v]) => ({ offset, computedOffset: offset, easing: 'ease-out', composite: 'auto', transform: `scale(${v})` })),
        getComputedTiming: () => ({ duration, delay: 0, direction: 'normal' }),
      },
    };
    return a as unknown as Fake;
  }
  let animations: Fake[] = [];
  // Each time the drawing's layout is brought up to date: when, and the first shape's transform.
  let laidOut: { at: number; transform: string }[] = [];
  const root = () =>
    ({
      getAnimations: () => animations,
      getBoundingClientRect: () => {
        laidOut.push({ at: performance.now(), transform: animations[0].shape.style.transform });
        return new DOMRect();
      },
    }) as unknown as Element;
  let hidden = false;
  let reduced = false;
  let media: { listener: (() => void) | null } = { listener: null };
  // Every inline change of the first shape's transform, with its time.
  let changes: { at: number; transform: string }[] = [];

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance', 'Date'] });
    // The pacing starts on a whole second of the clock: its ticks fall at 1005, 2005, ... ms.
    vi.setSystemTime(Date.UTC(2026, 0, 1, 10));
    hidden = false;
    reduced = false;
    changes = [];
    laidOut = [];
    animations = [fakeBeat(), fakeBeat()];
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    vi.spyOn(window, 'getComputedStyle').mockImplementation((el) => {
      const a = animations.find((x) => x.shape === el)!;
      const styleOf = el as HTMLElement;
      return {
        getPropertyValue: (p: string) =>
          p === 'transform' ? (styleOf.style.animation === 'none' ? styleOf.style.transform || 'none' : `scale(${beatScale(a.currentTime)})`) : '',
      } as CSSStyleDeclaration;
    });
    media = stubMatchMedia(() => reduced);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    delete (document as { hidden?: boolean }).hidden;
  });

  // Records the first shape's transform changes synchronously (the fake timers run in between).
  function watch(): void {
    const shape = animations[0].shape;
    const record = () => changes.push({ at: performance.now(), transform: shape.style.transform });
    const set = shape.style.setProperty.bind(shape.style);
    shape.style.setProperty = (p: string, v: string | null, prio?: string) => {
      const before = shape.style.transform;
      set(p, v, prio);
      if (p === 'transform' && shape.style.transform !== before) record();
    };
  }

  it('turns the animations off and shows their frames at the clock ticks only, each change once', () => {
    watch();
    const stop = paceAnimations(root());
    expect(animations.every((a) => !a.playing && a.shape.style.animation === 'none')).toBe(true);
    vi.advanceTimersByTime(6100);
    // The frame of the start at once, then the frame of each tick's moment where it draws
    // differently: at 1005 ms the beat rests (frame 8) as at the start, so nothing changes.
    const frame = (k: number) => `scale(${beatScale((k * 1600) / 13)})`;
    expect(changes).toEqual([
      { at: 0, transform: frame(0) },
      { at: 2005, transform: frame(3) },
      { at: 3005, transform: frame(11) },
      { at: 4005, transform: frame(6) },
      { at: 5005, transform: frame(1) },
      { at: 6005, transform: frame(9) },
    ]);
    expect(animations[1].shape.style.transform).toBe(animations[0].shape.style.transform);
    // Before each tick's new frame is shown, what waits (the running times of the same tick) is
    // laid out, so that the frame is laid out in the drawing alone; the first frame waits for the
    // page's own layout.
    expect(laidOut).toEqual(changes.slice(1).map((c, i) => ({ at: c.at, transform: changes[i].transform })));
    // One timer at a time, and none left once stopped; the style sheet has the shapes back.
    expect(vi.getTimerCount()).toBe(1);
    stop();
    expect(vi.getTimerCount()).toBe(0);
    expect(animations.every((a) => a.shape.style.animation === '' && a.shape.style.transform === '')).toBe(true);
  });

  it("shows a new frame in the clock's own task, so that the tick draws one frame and not two", () => {
    watch();
    const stop = paceAnimations(root());
    // The page clock, waiting for every tick.
    const ticks: number[] = [];
    let cancelClock = (): void => {};
    const clock = (): void => {
      ticks.push(performance.now());
      cancelClock = atTick(clock);
    };
    cancelClock = atTick(clock);
    try {
      expect(vi.getTimerCount()).toBe(1);
      // 1005 ms: the clock alone (the beat rests); 2005 ms: the clock and frame 3 in the one timer.
      vi.advanceTimersToNextTimer();
      expect(ticks).toEqual([1005]);
      expect(changes.map((c) => c.at)).toEqual([0]);
      vi.advanceTimersToNextTimer();
      expect(ticks).toEqual([1005, 2005]);
      expect(changes.map((c) => c.at)).toEqual([0, 2005]);
    } finally {
      cancelClock();
      stop();
    }
    expect(vi.getTimerCount()).toBe(0);
  });

  it('moves nothing while the page is hidden and shows the frame of the moment once it shows again', () => {
    const stop = paceAnimations(root());
    vi.advanceTimersByTime(250);
    hidden = true;
    document.dispatchEvent(new Event('visibilitychange'));
    expect(vi.getTimerCount()).toBe(0);
    const still = animations[0].shape.style.transform;
    vi.advanceTimersByTime(5000);
    expect(animations[0].shape.style.transform).toBe(still);
    hidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
    // 5250 ms is frame 3 of the fourth cycle.
    expect(animations[0].shape.style.transform).toBe(`scale(${beatScale((3 * 1600) / 13)})`);
    expect(vi.getTimerCount()).toBe(1);
    stop();
  });

  it('shows the frame of the moment on a page that is hidden from the start, and waits for it to show', () => {
    hidden = true;
    const stop = paceAnimations(root());
    expect(animations[0].shape.style.animation).toBe('none');
    expect(animations[0].shape.style.transform).toBe(`scale(${beatScale(0)})`);
    expect(vi.getTimerCount()).toBe(0);
    hidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
    expect(vi.getTimerCount()).toBe(1);
    stop();
  });

  it('leaves the animations to the style sheet under reduced motion, also when it is chosen later', () => {
    reduced = true;
    const stopStill = paceAnimations(root());
    vi.advanceTimersByTime(1000);
    expect(animations.every((a) => a.playing && a.shape.style.animation === '')).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
    stopStill();

    reduced = false;
    animations = [fakeBeat()];
    const stop = paceAnimations(root());
    vi.advanceTimersByTime(500);
    reduced = true;
    media.listener!();
    expect(animations[0].shape.style.animation).toBe('');
    expect(animations[0].shape.style.transform).toBe('');
    expect(vi.getTimerCount()).toBe(0);
    // Motion allowed again: the animations the style sheet started anew are read again.
    animations = [fakeBeat()];
    reduced = false;
    media.listener!();
    expect(animations[0].shape.style.animation).toBe('none');
    expect(vi.getTimerCount()).toBe(1);
    stop();
  });

  it('reads each animation at its own length and shows each at the tick', () => {
    animations = [fakeBeat(1600), fakeBeat(3200)];
    const stop = paceAnimations(root(), 4);
    // 4 frames a second: the 1.6 s beat in 6 frames of 267 ms, the 3.2 s one in 13 of 246 ms;
    // at the tick of 1005 ms the first shows its frame 3, the second its frame 4.
    vi.advanceTimersByTime(1004);
    expect(animations.every((a) => a.shape.style.transform === 'scale(1)')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(animations[0].shape.style.transform).toBe(`scale(${beatScale((3 * 1600) / 6)})`);
    expect(animations[1].shape.style.transform).toBe(`scale(${beatScale((4 * 3200) / 13)})`);
    stop();
  });

  it('leaves a drawing without animations, or a page without the animation interface, alone', () => {
    animations = [];
    expect(() => paceAnimations(root())()).not.toThrow();
    expect(vi.getTimerCount()).toBe(0);
    expect(() => paceAnimations(document.createElement('div'))()).not.toThrow();
    expect(() => paceAnimations(undefined)()).not.toThrow();
  });
});
