// One layer stack per window: what Escape closes, what Ctrl+Enter confirms, where focus may go.

import { commitTypedText, composingKey } from '../keys';
// Loaded first: a shown tooltip takes an Escape before the stack hears it.
import '../tooltip';

export type LayerKind = 'popover' | 'dialog' | 'sheet';

export interface LayerInput {
  kind: LayerKind;
  element: () => HTMLElement | null | undefined;
  onEscape: () => void;
  onPrimary?: () => void;
  dirty?: () => boolean;
}

interface Layer {
  id: number;
  kind: LayerKind;
  onEscape: () => void;
  onPrimary?: () => void;
  data: {
    element: () => HTMLElement | null | undefined;
    opener: Element | null;
    dirty: () => boolean;
  };
}

const stack: Layer[] = [];
const counters = $state({ all: 0, modal: 0, dirtyTick: 0 });
let nextId = 1;

// A held Escape repeats its keydown some thirty times a second. Each press closes one layer (or,
// with none open, leaves a page, closes the side pane, hides the panel), so the repeats are taken
// here before any other listener sees them, where each would close what lay under the layer that
// the press closed. Registered when the window loads, ahead of every other key listener but the
// tooltip's, which takes a shown tooltip down and nothing else.
if (typeof window !== 'undefined') {
  window.addEventListener(
    'keydown',
    (event) => {
      if (event.key !== 'Escape' || !event.repeat || composingKey(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    },
    true,
  );
}
let listening = false;

const isModal = (l: Layer) => l.kind === 'dialog' || l.kind === 'sheet';

export const SHEET_ON_SHEET = '@rerud/ui: no sheet on a sheet — use a dialog or the same sheet';
export const SHEET_ON_DIALOG = '@rerud/ui: no sheet on a dialog';

export function anyLayerOpen(): boolean {
  return counters.all > 0;
}

/** An Escape left for the page: no earlier listener took it, no input method composes with it and no
 * layer is open (the stack closes the top one with it). A page closes its pane, leaves or hides
 * with it. */
export function pageEscape(event: KeyboardEvent): boolean {
  return event.key === 'Escape' && !event.defaultPrevented && !composingKey(event) && !anyLayerOpen();
}
export function modalLayerOpen(): boolean {
  return counters.modal > 0;
}
export function blockingLayerOpen(): boolean {
  void counters.dirtyTick;
  return counters.modal > 0 && stack.some((l) => isModal(l) && l.data.dirty());
}

function sync(): void {
  counters.all = stack.length;
  counters.modal = stack.filter(isModal).length;
  if (stack.length > 0 && !listening) {
    window.addEventListener('keydown', onKeyDown, true);
    listening = true;
  } else if (stack.length === 0 && listening) {
    window.removeEventListener('keydown', onKeyDown, true);
    listening = false;
  }
}

function topModal(): Layer | undefined {
  for (let i = stack.length - 1; i >= 0; i -= 1) if (isModal(stack[i])) return stack[i];
  return undefined;
}

/** The error a sheet push would raise now, or null when the push is allowed. */
export function sheetRefusal(): string | null {
  const top = topModal();
  if (!top) return null;
  return top.kind === 'sheet' ? SHEET_ON_SHEET : SHEET_ON_DIALOG;
}

/** Pushes a layer and returns the function that removes it (idempotent). */
export function pushLayer(input: LayerInput): () => void {
  if (input.kind === 'sheet') {
    const refusal = sheetRefusal();
    if (refusal) throw new Error(refusal);
  }
  if (input.kind !== 'popover') {
    while (stack.length > 0 && stack[stack.length - 1].kind === 'popover') {
      const pop = stack[stack.length - 1];
      pop.onEscape();
      const at = stack.indexOf(pop);
      if (at >= 0) stack.splice(at, 1);
    }
  }
  const layer: Layer = {
    id: nextId++,
    kind: input.kind,
    onEscape: input.onEscape,
    onPrimary: input.onPrimary,
    data: {
      element: input.element,
      opener: typeof document !== 'undefined' ? document.activeElement : null,
      dirty: input.dirty ?? (() => false),
    },
  };
  stack.push(layer);
  sync();
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    const at = stack.indexOf(layer);
    if (at < 0) return;
    const root = layer.data.element();
    stack.splice(at, 1);
    sync();
    restoreFocus(layer, root);
  };
}

/**
 * Pushes a layer from a component's effect, or returns null while a sheet would land on an open
 * sheet or dialog. The sheet then waits: the modal count is read here, so the effect runs again
 * when the layer below closes and the push goes through.
 */
export function pushLayerWhenFree(input: LayerInput): (() => void) | null {
  void modalLayerOpen();
  if (input.kind === 'sheet') {
    const refusal = sheetRefusal();
    if (refusal) {
      console.warn(refusal);
      return null;
    }
  }
  return pushLayer(input);
}

/** Tells blocking checks that a layer's dirty state may have changed. */
export function layerDirtyChanged(): void {
  counters.dirtyTick += 1;
}

/** Whether keyboard focus has fallen out of the page: to <body>, with an element taken away, or on
 * a control just disabled (the browser moves it to <body> at its next frame). */
export function focusLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected || active.matches(':disabled');
}

function restoreFocus(layer: Layer, root: HTMLElement | null | undefined): void {
  const opener = layer.data.opener as HTMLElement | null;
  if (!opener || !opener.isConnected || !document.hasFocus()) return;
  const active = document.activeElement;
  const lost = focusLost() || (root && active ? root.contains(active) : false);
  if (lost) opener.focus({ preventScroll: true });
}

const focusableSelector =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]';

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(focusableSelector)).filter((el) => {
    const ti = el.getAttribute('tabindex');
    if (ti !== null && Number(ti) < 0) return false;
    // A roving tab stop left on a disabled button (a calendar day past the last allowed one) takes no focus.
    if (el.matches(':disabled')) return false;
    if (el.closest('[inert]')) return false;
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden') return false;
    return el.getClientRects().length > 0 || el === document.activeElement;
  });
}

/** The parts of the view around the focused control, nearest first: where the focus goes should that
 * control be gone when a layer it opened closes (`focusInPlace`). */
export function placeOfFocus(): HTMLElement[] {
  const place: HTMLElement[] = [];
  for (let at = document.activeElement?.parentElement; at && at !== document.body; at = at.parentElement) place.push(at);
  return place;
}

/** Focus lost (the control a layer was opened from went while it was open: its entry deleted, its
 * timer stopped): gives it to the first control left in the nearest part of `place` still shown, as
 * the one in its place. */
export function focusInPlace(place: HTMLElement[]): void {
  if (!focusLost() || !document.hasFocus()) return;
  const left = place.find((el) => el.isConnected);
  (left ? focusableIn(left)[0] : undefined)?.focus({ preventScroll: true });
}

/** Focuses a layer initially: keep focus inside, else the given element, autofocus mark, first focusable, root. */
export function initialFocus(root: HTMLElement, preferred?: HTMLElement | null): void {
  if (root.contains(document.activeElement)) return;
  const target =
    preferred ??
    root.querySelector<HTMLElement>('[data-zv-autofocus]') ??
    focusableIn(root)[0] ??
    root;
  if (target === root && !root.hasAttribute('tabindex')) root.setAttribute('tabindex', '-1');
  target.focus({ preventScroll: true });
}

/** Where a held Enter means more line breaks, not an answer. */
function typingArea(target: EventTarget | null): boolean {
  return target instanceof HTMLTextAreaElement || (target instanceof HTMLElement && target.isContentEditable);
}

function onKeyDown(event: KeyboardEvent): void {
  if (composingKey(event) || stack.length === 0) return;
  const top = stack[stack.length - 1];
  if (event.key === 'Enter' && event.repeat && isModal(top) && !typingArea(event.target)) {
    // A held Enter repeats into the dialog its first press opened (a start asking whether to
    // switch): the repeat would press the focused button and answer a question nobody read.
    event.preventDefault();
    event.stopPropagation();
    return;
  }
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    commitTypedText();
    top.onEscape();
    return;
  }
  if (event.key === 'Enter' && (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey) {
    if (isModal(top) && top.onPrimary) {
      event.preventDefault();
      event.stopPropagation();
      commitTypedText();
      top.onPrimary();
    }
    return;
  }
  if (event.key === 'Tab') {
    const modal = topModal();
    const root = modal?.data.element();
    if (!modal || !root) return;
    event.preventDefault();
    event.stopPropagation();
    const items = focusableIn(root);
    if (items.length === 0) {
      if (!root.hasAttribute('tabindex')) root.setAttribute('tabindex', '-1');
      root.focus();
      return;
    }
    const active = document.activeElement as HTMLElement | null;
    const index = active ? items.indexOf(active) : -1;
    if (index < 0) {
      (event.shiftKey ? items[items.length - 1] : items[0]).focus();
      return;
    }
    const next = event.shiftKey
      ? items[(index - 1 + items.length) % items.length]
      : items[(index + 1) % items.length];
    next.focus();
  }
}

/** Test hook. */
export function layerCountForTests(): number {
  return stack.length;
}
