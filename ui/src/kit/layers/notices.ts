// Keyboard rule of the notice host, and the choosable-item check of context menus.

import { shortcutCharacter } from '../keys';
import { menuHasItems, type MenuItem } from './menu';

/** Ctrl+Z or Cmd+Z (no Shift, no Alt; the Z as the layout types it), not yet handled and not typed into a field. */
export function undoChord(
  e: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey' | 'defaultPrevented' | 'target'>,
): boolean {
  if (e.defaultPrevented || shortcutCharacter(e) !== 'z' || e.shiftKey || e.altKey || !(e.ctrlKey || e.metaKey)) return false;
  return !typedInto(e.target);
}

export function typedInto(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  const el = target as HTMLElement;
  return Boolean(el.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]')) || el.isContentEditable === true;
}

/** Where a context menu opens: below the target for a keyboard event, else at the pointer. */
export function contextPoint(
  e: Pick<MouseEvent, 'detail' | 'clientX' | 'clientY' | 'target'>,
): { x: number; y: number } {
  const fromKeyboard = !e.detail && e.clientX === 0 && e.clientY === 0;
  const target = e.target as Element | null;
  if (fromKeyboard && target && typeof target.getBoundingClientRect === 'function') {
    const r = target.getBoundingClientRect();
    return { x: r.left, y: r.bottom };
  }
  return { x: e.clientX, y: e.clientY };
}

export function choosable(items: MenuItem[]): boolean {
  return menuHasItems(items);
}
