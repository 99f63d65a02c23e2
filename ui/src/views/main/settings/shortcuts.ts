// The toggle shortcut as the shortcuts pane shows it: which keys, whether the desktop's portal
// binding differs from the stored one, and the key labels per platform.

import { modifierName, normalizeAccelerator } from '../../../kit/keys';
import type { HotkeyState } from '../../../core/wire';

type Lookup = (key: string) => string;

export interface WindowShortcut {
  id: string;
  labelKey: string;
  keys: string[];
}

export const windowShortcuts: WindowShortcut[] = [
  { id: 'search', labelKey: 'settings.shortcuts.window.search', keys: ['mod', 'K'] },
  { id: 'new', labelKey: 'settings.shortcuts.window.new', keys: ['mod', 'N'] },
  { id: 'pages', labelKey: 'settings.shortcuts.window.pages', keys: ['mod', '1–4'] },
  { id: 'settings', labelKey: 'settings.shortcuts.window.settings', keys: ['mod', ','] },
  { id: 'stop', labelKey: 'settings.shortcuts.window.stop', keys: ['mod', 'shift', 'S'] },
  { id: 'sidebar', labelKey: 'settings.shortcuts.window.sidebar', keys: ['mod', '\\'] },
  { id: 'reports-search', labelKey: 'settings.shortcuts.window.reportsSearch', keys: ['mod', 'F'] },
];

const triggers = (h: Pick<HotkeyState, 'trigger'>): string[] =>
  (h.trigger ?? '')
    .split(', ')
    .map((t) => t.trim())
    .filter(Boolean);

/** The keys shown in the recorder: the stored accelerator, or the portal's first trigger. */
export function shownAccelerator(h: Pick<HotkeyState, 'status' | 'accelerator' | 'trigger'>): string {
  if (h.status !== 'activePortal') return h.accelerator ?? '';
  const first = triggers(h)[0];
  if (!first) return '';
  return normalizeAccelerator(first) ?? first;
}

/** True when the desktop binds the toggle to other keys than the stored accelerator. */
export function portalTriggerDiffers(h: Pick<HotkeyState, 'status' | 'accelerator' | 'trigger'>): boolean {
  if (h.status !== 'activePortal' || !h.trigger) return false;
  const own = normalizeAccelerator(h.accelerator ?? '');
  if (!own) return true;
  return !triggers(h).some((t) => normalizeAccelerator(t)?.toLowerCase() === own.toLowerCase());
}

export function hotkeyTone(status: string): 'ok' | 'warn' | 'neutral' {
  if (status === 'active' || status === 'activePortal') return 'ok';
  if (status === 'rejected' || status === 'unavailable') return 'warn';
  return 'neutral';
}

const namedKeys: Record<string, string> = {
  Space: 'space', Enter: 'enter', Tab: 'tab', Backspace: 'backspace', Delete: 'delete', Insert: 'insert',
  Home: 'home', End: 'end', PageUp: 'pageUp', PageDown: 'pageDown', Escape: 'escape',
};
const arrows: Record<string, string> = { Up: '↑', Down: '↓', Left: '←', Right: '→' };
const punctuation: Record<string, string> = {
  Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';', Quote: "'",
  Backquote: '`', Comma: ',', Period: '.', Slash: '/',
};
const macModifiers: Record<string, string> = { Ctrl: '⌃', Alt: '⌥', Shift: '⇧', Super: '⌘' };

/** The labels of an accelerator's keys, e.g. ["Ctrl", "Alt", "T"]. */
export function shortcutKeyLabels(accelerator: string, text: Lookup, os: string): string[] {
  const key = (name: string) => text(`settings.general.shortcut.key.${name}`);
  return accelerator
    .split('+')
    .map((p) => p.trim())
    .filter(Boolean)
    .map((part) => {
      const mod = modifierName(part);
      if (mod && os === 'macos') return macModifiers[mod];
      if (mod === 'Super') return os === 'windows' ? key('superWindows') : 'Super';
      if (mod) return key(mod.toLowerCase());
      if (namedKeys[part]) return key(namedKeys[part]);
      if (arrows[part]) return arrows[part];
      if (punctuation[part]) return punctuation[part];
      const num = /^Num([0-9])$/.exec(part);
      if (num) return `Num ${num[1]}`;
      if ([...part].length === 1) return part.toUpperCase();
      return part;
    });
}
