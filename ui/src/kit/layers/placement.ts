// Placement of floating content beside an anchor, kept inside the window.

export type Side = 'bottom' | 'top';
export type Align = 'start' | 'center' | 'end';
export type Placement = `${Side}-${Align}`;

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width?: number;
  height?: number;
}
export interface Size {
  width: number;
  height: number;
}

export interface PlaceOptions {
  gap?: number;
  margin?: number;
  viewport: Size;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.max(lo, Math.min(v, hi));
}

export function placeFloating(
  anchor: Rect,
  content: Size,
  placement: Placement,
  { gap = 4, margin = 8, viewport }: PlaceOptions,
): { x: number; y: number; side: Side } {
  const [sideWanted, align] = placement.split('-') as [Side, Align];
  const below = viewport.height - anchor.bottom - gap - margin;
  const above = anchor.top - gap - margin;
  let side: Side = sideWanted;
  if (sideWanted === 'bottom' && content.height > below && (content.height <= above || above > below)) side = 'top';
  if (sideWanted === 'top' && content.height > above && (content.height <= below || below > above)) side = 'bottom';
  let y = side === 'bottom' ? anchor.bottom + gap : anchor.top - gap - content.height;
  y = clamp(y, margin, viewport.height - margin - content.height);
  let x: number;
  if (align === 'start') x = anchor.left;
  else if (align === 'end') x = anchor.right - content.width;
  else x = anchor.left + (anchor.right - anchor.left) / 2 - content.width / 2;
  x = clamp(x, margin, viewport.width - margin - content.width);
  return { x: Math.round(x), y: Math.round(y), side };
}

/** A 2D transform as its matrix entries (a b c d e f), and the point it scales about, in the
 *  element's own pixels from its top-left corner. */
export interface OwnTransform {
  a: number;
  b: number;
  c: number;
  d: number;
  e: number;
  f: number;
  originX: number;
  originY: number;
}

/**
 * The box an element is laid out in, in window coordinates, from its bounding box, its laid-out
 * size and its own transform: a pressed button scales itself a little, and a menu placed by the
 * scaled box ended short of the button's end. Transforms of the element's containers (a menu's
 * opening animation around a submenu's item) stay counted, as they move the element itself. A
 * transform that rotates or skews, or one that collapses the box, leaves the bounding box as is.
 */
export function layoutBox(box: Rect, layout: Size, own: OwnTransform | null): Rect {
  if (!own) return box;
  const { a, b, c, d, e, f, originX, originY } = own;
  if (a === 1 && b === 0 && c === 0 && d === 1 && e === 0 && f === 0) return box;
  if (b !== 0 || c !== 0 || !(a > 0) || !(d > 0) || !(layout.width > 0) || !(layout.height > 0)) return box;
  const boxWidth = box.right - box.left;
  const boxHeight = box.bottom - box.top;
  // Window pixels per pixel of the element's own, as its containers' transforms scale it.
  const kx = boxWidth / (a * layout.width);
  const ky = boxHeight / (d * layout.height);
  const left = box.left + kx * (originX * (a - 1) - e);
  const top = box.top + ky * (originY * (d - 1) - f);
  const width = boxWidth / a;
  const height = boxHeight / d;
  return { left, top, right: left + width, bottom: top + height, width, height };
}

/** An element's laid-out box in window coordinates, its own transform (a button's press) set aside. */
export function elementLayoutBox(node: HTMLElement): Rect {
  const box = node.getBoundingClientRect();
  const style = getComputedStyle(node);
  if (style.transform === 'none' || typeof DOMMatrixReadOnly === 'undefined') return box;
  let own: OwnTransform | null = null;
  try {
    const m = new DOMMatrixReadOnly(style.transform);
    const [originX, originY] = style.transformOrigin.split(' ').map((v) => parseFloat(v));
    if (m.is2D && Number.isFinite(originX) && Number.isFinite(originY)) own = { a: m.a, b: m.b, c: m.c, d: m.d, e: m.e, f: m.f, originX, originY };
  } catch {
    /* a transform the matrix cannot read: its bounding box */
  }
  return layoutBox(box, { width: node.offsetWidth, height: node.offsetHeight }, own);
}

/**
 * Calls `then` as each motion under way in the element's containers ends (a menu scaling in around
 * its item, a dialog sliding in around its button): what was placed against the element while it
 * moved is placed again where it comes to rest. A motion without end (a pulse) is not waited for.
 */
export function whenContainersSettle(node: Element, then: () => void): void {
  for (let up = node.parentElement; up; up = up.parentElement) {
    if (typeof up.getAnimations !== 'function') return;
    for (const motion of up.getAnimations()) {
      if (motion.playState === 'finished' || motion.playState === 'idle' || !Number.isFinite(Number(motion.effect?.getComputedTiming().endTime))) continue;
      motion.finished.then(then, () => {});
    }
  }
}

/** Submenus: to the right of their item when they fit or when there is as much room right as left. */
export function placeSubmenu(item: Rect, content: Size, viewport: Size): { x: number; y: number } {
  const gap = 6;
  const margin = 8;
  const roomRight = viewport.width - item.right - gap - margin;
  const roomLeft = item.left - gap - margin;
  let x = content.width <= roomRight || roomRight >= roomLeft ? item.right + gap : item.left - gap - content.width;
  let y = item.top - 5;
  x = clamp(x, margin, viewport.width - margin - content.width);
  y = clamp(y, margin, viewport.height - margin - content.height);
  return { x: Math.round(x), y: Math.round(y) };
}

/** Largest room above or below the anchor minus 12 px, at least 120 px. */
export function popoverMaxHeight(anchor: Rect, viewport: Size, gap = 4, margin = 8): number {
  const below = viewport.height - anchor.bottom - gap - margin;
  const above = anchor.top - gap - margin;
  return Math.max(120, Math.max(below, above) - 12);
}
