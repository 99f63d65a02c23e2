// The mini timer's rules that need no document: its frame, the geometry of the multi-timer mark,
// the title parts, when a size is worth reporting, and the pointer tracker that tells a click from
// a drag.

import { isolatedName } from '../../kit/names';

export type MiniFrame = 'rounded' | 'square' | 'native';
export type MiniPointerPhase = 'down' | 'dragStart' | 'dragMove' | 'dragEnd' | 'up';

const frames: readonly string[] = ['rounded', 'square', 'native'];

/** The frame the native side set, else the page's `frame` parameter, else "rounded". */
export function resolveMiniFrame(global: unknown, search: string): MiniFrame {
  if (typeof global === 'string' && frames.includes(global)) return global as MiniFrame;
  try {
    const q = new URLSearchParams(search).get('frame');
    if (q && frames.includes(q)) return q as MiniFrame;
  } catch {
    /* fall through */
  }
  return 'rounded';
}

export const MINI_DOT = 5;
export const MINI_GAP = 3;
export const MINI_FIRST_DOT = 18;
export const MINI_OVERFLOW_WIDTH = 14;
export const MINI_MAX_DOTS = 4;
export const MINI_MIN_WIDTH = 22;
export const MINI_DRAG_THRESHOLD = 4;
export const MINI_LIST_CLOSE_MS = 1500;

export function miniDotLeft(i: number): number {
  return MINI_FIRST_DOT + i * (MINI_DOT + MINI_GAP);
}

export function miniCompositeWidth(dots: number, overflow: number): number {
  const n = Math.min(Math.max(dots, 0), MINI_MAX_DOTS);
  return Math.max(miniDotLeft(n) + (overflow > 0 ? MINI_OVERFLOW_WIDTH : 0), MINI_MIN_WIDTH);
}

/** Task and time (empty texts count as none) and the full text, joined by " - " when both exist. */
export function splitMiniTitle(task: string | null | undefined, time: string | null | undefined): {
  task: string | null;
  time: string | null;
  full: string;
} {
  const t = task ? task : null;
  const d = time ? time : null;
  return { task: t, time: d, full: t && d ? `${isolatedName(t)} - ${d}` : (t ?? d ?? '') };
}

/** Rounded-up size when it is worth a report (a width above 0, a change of more than half a pixel). */
export function sizeToReport(
  width: number,
  height: number,
  last: { width: number; height: number },
): { width: number; height: number } | null {
  const w = Math.ceil(width);
  const h = Math.ceil(height);
  if (!(w > 0)) return null;
  if (Math.abs(w - last.width) <= 0.5 && Math.abs(h - last.height) <= 0.5) return null;
  return { width: w, height: h };
}

export interface TrackerHooks {
  send: (phase: MiniPointerPhase, dx: number, dy: number) => void;
  /** Runs `flush` before the next frame; one request per frame is enough. */
  frame: (flush: () => void) => void;
  capture?: (pointerId: number) => void;
}

export interface PointerLike {
  pointerId: number;
  button?: number;
  clientX: number;
  clientY: number;
  movementX?: number;
  movementY?: number;
}

/** Tells a click on the bar from a drag: "down" … "up", or "down", "dragStart", "dragMove"…, "dragEnd". */
export class MiniDragTracker {
  #pointer: number | null = null;
  #press = { x: 0, y: 0 };
  #last = { x: 0, y: 0 };
  #acc = { x: 0, y: 0 };
  #dragging = false;
  #scheduled = false;
  readonly #hooks: TrackerHooks;

  constructor(hooks: TrackerHooks) {
    this.#hooks = hooks;
  }

  get dragging(): boolean {
    return this.#dragging;
  }

  down(e: PointerLike): void {
    if (e.button !== undefined && e.button !== 0 && e.button !== -1) return;
    if (this.#pointer === e.pointerId) this.cancel(e.pointerId);
    else if (this.#pointer !== null) return;
    this.#pointer = e.pointerId;
    this.#press = { x: e.clientX, y: e.clientY };
    this.#last = { x: e.clientX, y: e.clientY };
    this.#acc = { x: 0, y: 0 };
    this.#dragging = false;
    this.#hooks.send('down', e.clientX, e.clientY);
    try {
      this.#hooks.capture?.(e.pointerId);
    } catch {
      /* capture is a nicety */
    }
  }

  move(e: PointerLike): void {
    if (e.pointerId !== this.#pointer) return;
    const dx = e.movementX ?? e.clientX - this.#last.x;
    const dy = e.movementY ?? e.clientY - this.#last.y;
    this.#acc.x += dx;
    this.#acc.y += dy;
    this.#last = { x: e.clientX, y: e.clientY };
    if (!this.#dragging) {
      if (Math.hypot(e.clientX - this.#press.x, e.clientY - this.#press.y) < MINI_DRAG_THRESHOLD) return;
      this.#dragging = true;
      this.#hooks.send('dragStart', 0, 0);
    }
    if (!this.#scheduled) {
      this.#scheduled = true;
      this.#hooks.frame(() => {
        this.#scheduled = false;
        this.#flush();
      });
    }
  }

  up(e: PointerLike): void {
    if (e.pointerId !== this.#pointer) return;
    this.#pointer = null;
    if (this.#dragging) this.#end();
    else this.#hooks.send('up', 0, 0);
  }

  /** Cancel or lost capture: a drag ends, a press just stops. */
  cancel(pointerId: number): void {
    if (pointerId !== this.#pointer) return;
    this.#pointer = null;
    if (this.#dragging) this.#end();
  }

  #flush(): void {
    if (!this.#dragging) return;
    const { x, y } = this.#acc;
    if (x === 0 && y === 0) return;
    this.#acc = { x: 0, y: 0 };
    this.#hooks.send('dragMove', x, y);
  }

  #end(): void {
    this.#flush();
    this.#dragging = false;
    this.#hooks.send('dragEnd', 0, 0);
  }
}
