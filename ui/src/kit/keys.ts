// Key labels, the host platform and accelerators of the global shortcut.

import { kitText } from '../core/texts.svelte';

export type HostOs = 'mac' | 'windows' | 'linux';

export function hostPlatform(): HostOs {
  const nav = (globalThis as { navigator?: Navigator & { userAgentData?: { platform?: string } } }).navigator;
  const info = (nav?.userAgentData?.platform || nav?.platform || nav?.userAgent || '').toLowerCase();
  if (/mac|iphone|ipad|darwin/.test(info)) return 'mac';
  if (info.includes('win')) return 'windows';
  return 'linux';
}

const germanKeyNames: Record<string, string> = {
  'kbd.ctrl': 'Strg',
  'kbd.shift': 'Umschalt',
  'kbd.space': 'Leertaste',
  'kbd.backspace': 'Rücktaste',
  'kbd.delete': 'Entf',
  'kbd.command': 'Befehl',
  'kbd.option': 'Wahl',
  'kbd.enter': 'Eingabe',
  'kbd.backspaceMac': 'Rückschritt',
  'kbd.deleteMac': 'Entfernen',
  'kbd.up': 'Pfeil hoch',
  'kbd.down': 'Pfeil runter',
  'kbd.left': 'Pfeil links',
  'kbd.right': 'Pfeil rechts',
};

/** Key names from the kit texts; the German names are the built-in default. */
export function keyNames(): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, fallback] of Object.entries(germanKeyNames)) {
    const text = kitText(key);
    out[key] = text === key ? fallback : text;
  }
  return out;
}

const arrows: Record<string, string> = { up: '↑', down: '↓', left: '←', right: '→' };

function visualKey(key: string, os: string, n: Record<string, string>): string {
  const k = key.toLowerCase();
  if (arrows[k]) return arrows[k];
  if (os === 'mac') {
    const mac: Record<string, string> = {
      mod: '⌘', ctrl: '⌃', alt: '⌥', shift: '⇧', enter: '↵', esc: 'Esc', tab: '⇥',
      space: n['kbd.space'], backspace: '⌫', delete: '⌦',
    };
    if (mac[k]) return mac[k];
  } else {
    const other: Record<string, string> = {
      mod: n['kbd.ctrl'], ctrl: n['kbd.ctrl'], alt: 'Alt', shift: n['kbd.shift'], enter: '↵', esc: 'Esc',
      tab: 'Tab', space: n['kbd.space'], backspace: n['kbd.backspace'], delete: n['kbd.delete'],
    };
    if (other[k]) return other[k];
  }
  return key.length === 1 ? key.toUpperCase() : key;
}

/** Key caps text: "⌘⇧K" on a Mac, "Ctrl+Shift+K" elsewhere. */
export function keyLabel(keys: string[], os: string = hostPlatform()): string {
  const n = keyNames();
  const parts = keys.map((k) => visualKey(k, os, n));
  return os === 'mac' ? parts.join('') : parts.join('+');
}

/** The spoken form of a key combination, parts joined with "+". */
export function keySpoken(keys: string[], os: string = hostPlatform()): string {
  const n = keyNames();
  const names: Record<string, string> = {
    up: n['kbd.up'], down: n['kbd.down'], left: n['kbd.left'], right: n['kbd.right'], enter: n['kbd.enter'],
  };
  return keys
    .map((key) => {
      const k = key.toLowerCase();
      if (names[k]) return names[k];
      if (os === 'mac') {
        const mac: Record<string, string> = {
          mod: n['kbd.command'], ctrl: 'Control', alt: n['kbd.option'], tab: 'Tab',
          backspace: n['kbd.backspaceMac'], delete: n['kbd.deleteMac'],
        };
        if (mac[k]) return mac[k];
      }
      return visualKey(key, os, n);
    })
    .join('+');
}

const modifierWords: Record<string, 'Ctrl' | 'Alt' | 'Shift' | 'Super'> = {
  ctrl: 'Ctrl', control: 'Ctrl', commandorcontrol: 'Ctrl', cmdorctrl: 'Ctrl', strg: 'Ctrl',
  alt: 'Alt', option: 'Alt',
  shift: 'Shift', umschalt: 'Shift',
  super: 'Super', meta: 'Super', logo: 'Super', win: 'Super', cmd: 'Super', command: 'Super',
};

export function modifierName(word: string): 'Ctrl' | 'Alt' | 'Shift' | 'Super' | null {
  return modifierWords[word.toLowerCase()] ?? null;
}

const keyAliases: Record<string, string> = {
  return: 'Enter', esc: 'Escape', pgup: 'PageUp', pgdown: 'PageDown', ins: 'Insert', del: 'Delete',
  ',': 'Comma', '.': 'Period', '-': 'Minus', '=': 'Equal', '/': 'Slash', ';': 'Semicolon', "'": 'Quote',
  '`': 'Backquote', '[': 'BracketLeft', ']': 'BracketRight', '\\': 'Backslash',
  eingabe: 'Enter', 'bild aufwärts': 'PageUp', 'bild auf': 'PageUp', 'bild abwärts': 'PageDown',
  'bild ab': 'PageDown', hoch: 'Up', herunter: 'Down', links: 'Left', rechts: 'Right', einfg: 'Insert',
  entf: 'Delete', pos1: 'Home', ende: 'End', leertaste: 'Space', rücktaste: 'Backspace',
};

const modifierOrder = ['Ctrl', 'Alt', 'Shift', 'Super'] as const;

/** Canonical accelerator of typed text, or null when it is not one. */
export function normalizeAccelerator(text: string): string | null {
  const parts = text.split('+').map((p) => p.trim());
  if (parts.some((p) => p.length === 0)) return null;
  const mods = new Set<string>();
  let keypad = false;
  let key: string | null = null;
  for (const part of parts) {
    const mod = modifierName(part);
    if (mod) {
      mods.add(mod);
      continue;
    }
    const lower = part.toLowerCase();
    if (lower === 'num' || lower === 'zahlenblock') {
      keypad = true;
      continue;
    }
    if (key !== null) return null;
    key = keyAliases[lower] ?? (part.length === 1 ? part.toUpperCase() : part);
  }
  if (key === null) return null;
  if (keypad) {
    if (!/^[0-9]$/.test(key)) return null;
    key = `Num${key}`;
  }
  return [...modifierOrder.filter((m) => mods.has(m)), key].join('+');
}

const codeNames: Record<string, string> = {
  Space: 'Space', Enter: 'Enter', NumpadEnter: 'Enter', Tab: 'Tab', ArrowUp: 'Up', ArrowDown: 'Down',
  ArrowLeft: 'Left', ArrowRight: 'Right', Home: 'Home', End: 'End', PageUp: 'PageUp', PageDown: 'PageDown',
  Insert: 'Insert', Delete: 'Delete', Backspace: 'Backspace', Minus: 'Minus', Equal: 'Equal',
  BracketLeft: 'BracketLeft', BracketRight: 'BracketRight', Backslash: 'Backslash', Semicolon: 'Semicolon',
  Quote: 'Quote', Backquote: 'Backquote', Comma: 'Comma', Period: 'Period', Slash: 'Slash',
};

/** The key name of a physical key code, or null for modifiers and unknown codes. */
export function keyNameOfCode(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return `Num${m[1]}`;
  m = /^F([1-9][0-9]?)$/.exec(code);
  if (m) return `F${m[1]}`;
  return codeNames[code] ?? null;
}

/** True when the key event is the Super key itself. */
export function isSuperKey(event: Pick<KeyboardEvent, 'key' | 'code'>): boolean {
  if (['MetaLeft', 'MetaRight', 'OSLeft', 'OSRight'].includes(event.code)) return true;
  return ['Meta', 'OS', 'Super', 'Hyper'].includes(event.key) && !keyNameOfCode(event.code);
}

// The character a key types by itself: a letter in lower case, a digit of the row or the keypad,
// the space, a punctuation mark.
function baseCharacter(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (m) return m[1];
  const punct: Record<string, string> = {
    Space: ' ', Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';',
    Quote: "'", Backquote: '`', Comma: ',', Period: '.', Slash: '/',
  };
  return punct[code] ?? null;
}

/**
 * The character a key press stands for in a shortcut, letters in lower case. It is the typed one when
 * that is a Latin letter, a digit or an ASCII mark, so that Ctrl+N is the key that types "n" on an
 * AZERTY or Dvorak keyboard too; a key that types another script (Cyrillic, Greek), an accented
 * letter or a dead key stands for the character of the same key on a US keyboard.
 */
export function shortcutCharacter(event: Pick<KeyboardEvent, 'key' | 'code'>): string | null {
  if (/^[\x21-\x7e]$/.test(event.key)) return event.key.toLowerCase();
  return baseCharacter(event.code);
}

/** True when the key press produced a character through AltGr (never a shortcut). */
export function producedByAltGr(
  event: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'> & {
    getModifierState?: (k: string) => boolean;
  },
  superHeld: boolean,
): boolean {
  if (event.getModifierState?.('AltGraph')) return true;
  if (!(event.ctrlKey && event.altKey) || superHeld || event.metaKey) return false;
  if ([...event.key].length !== 1) return false;
  if (!/^[\u0020-\u024F\u2000-\u206F\u20A0-\u20CF]$/.test(event.key)) return false;
  const base = baseCharacter(event.code);
  if (base === null) return true;
  // A key that types a Latin letter types its own one under the layout: the "a" of the AZERTY key
  // where a US keyboard has Q, the "s" of the Dvorak key where it has the semicolon. AltGr makes a
  // sign or an accented letter of a letter key ("@", "€", "ł").
  if (/^[a-z]$/i.test(event.key)) return false;
  if (/^[a-z]$/.test(base)) return true;
  if (event.shiftKey) return false;
  return event.key !== base;
}

/** The accelerator of one key press while recording, or null when it yields none. */
export function acceleratorFromEvent(
  event: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'> & {
    getModifierState?: (k: string) => boolean;
  },
  superHeld: boolean,
): string | null {
  const codeName = keyNameOfCode(event.code);
  if (!codeName) return null;
  // A key that types a Latin letter is named by that letter, the one the desktop then binds, so the
  // key pressed on an AZERTY or Dvorak keyboard is the one shown and bound; a key of another script
  // keeps the name of its code.
  const name = /^[a-z]$/i.test(event.key) ? event.key.toUpperCase() : codeName;
  const sup = superHeld || event.metaKey;
  if (!event.ctrlKey && !event.altKey && !sup) return null;
  if (producedByAltGr(event, superHeld)) return null;
  const mods: string[] = [];
  if (event.ctrlKey) mods.push('Ctrl');
  if (event.altKey) mods.push('Alt');
  if (event.shiftKey) mods.push('Shift');
  if (sup) mods.push('Super');
  return [...mods, name].join('+');
}

/**
 * Whether a key press belongs to an input method's composition, such as the Enter that ends one.
 * Some engines send that Enter with `isComposing` already false but with the key code 229.
 */
export function composingKey(event: Pick<KeyboardEvent, 'isComposing' | 'keyCode'>): boolean {
  return event.isComposing || event.keyCode === 229;
}

/**
 * A keydown handler that sends a field's text with Enter (Shift+Enter passes `true`); an Enter
 * that ends an input method's composition stays with the input method.
 */
export function onEnter(send: (shift: boolean) => void): (event: KeyboardEvent) => void {
  return (event) => {
    if (event.key !== 'Enter' || composingKey(event)) return;
    event.preventDefault();
    // A held key repeats: what the first press sent may already be answered, and a repeat would
    // send it again (a second timer of the same project).
    if (event.repeat) return;
    send(event.shiftKey);
  };
}

// A field that takes its typed text on Enter or on leaving the field holds the text meanwhile. Keys
// that act on the whole dialog, pane or page before the field sees them (Escape, Ctrl+Enter) commit
// it first, so that what was typed is what gets saved, or counts as unsaved input. Only the focused
// field takes typing, so one commit waits at a time.
let typedCommit: (() => void) | null = null;

/** Marks `commit` as the one that takes the text being typed into the focused field. */
export function holdTypedText(commit: () => void): void {
  typedCommit = commit;
}

/** Clears the mark of `commit`, for a field that committed its text or went away. */
export function releaseTypedText(commit: () => void): void {
  if (typedCommit === commit) typedCommit = null;
}

/** Commits the text a field holds from typing, if any. */
export function commitTypedText(): void {
  const commit = typedCommit;
  typedCommit = null;
  commit?.();
}
