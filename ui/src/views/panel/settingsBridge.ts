// Settings writes and the shortcut's key labels as the onboarding needs them. The settings view
// has its own forms of these; this file is the one place the panel reaches them from.

import { appStore } from '../../core/store.svelte';
import { uiText } from '../../core/texts.svelte';
import { askChoice } from '../../kit/layers/feedback.svelte';
import { modifierName } from '../../kit/keys';
import { reportError } from '../notice';

/** Saves one settings value; a failure is reported and answered false. */
export async function saveSetting(path: string[], value: unknown): Promise<boolean> {
  try {
    await appStore.settingsWriter.change(path, value);
    return true;
  } catch (error) {
    void reportError(error);
    return false;
  }
}

/** Switches the nudge; switching it on without activity capture offers to switch that on too. */
export async function switchNudge(on: boolean): Promise<void> {
  await saveSetting(['nudge', 'enabled'], on);
  if (!on || appStore.settings?.activityCaptureEnabled) return;
  const enable = await askChoice<boolean>({
    title: uiText('settings.tracking.capturePrompt.title'),
    message: uiText('settings.tracking.capturePrompt.message'),
    confirm: { label: uiText('settings.tracking.capturePrompt.enable'), value: true },
    cancel: { label: uiText('settings.tracking.capturePrompt.without'), value: false },
  });
  if (enable) await saveSetting(['activityCaptureEnabled'], true);
}

const macModifiers: Record<string, string> = { Ctrl: '⌃', Alt: '⌥', Shift: '⇧', Super: '⌘' };
const named: Record<string, string> = {
  Ctrl: 'ctrl', Alt: 'alt', Shift: 'shift', Space: 'space', Enter: 'enter', Tab: 'tab', Backspace: 'backspace',
  Delete: 'delete', Insert: 'insert', Home: 'home', End: 'end', PageUp: 'pageUp', PageDown: 'pageDown', Escape: 'escape',
};
const characters: Record<string, string> = {
  Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';', Quote: "'",
  Backquote: '`', Comma: ',', Period: '.', Slash: '/', Up: '↑', Down: '↓', Left: '←', Right: '→',
};

/** The labels of an accelerator's keys in the UI language. */
export function shortcutKeyLabels(accelerator: string, os: string): string[] {
  return accelerator
    .split('+')
    .map((p) => p.trim())
    .filter(Boolean)
    .map((part) => {
      const key = modifierName(part) ?? part;
      if (os === 'macos' && macModifiers[key]) return macModifiers[key];
      if (key === 'Super') return os === 'windows' ? uiText('settings.general.shortcut.key.superWindows') : 'Super';
      if (named[key]) return uiText(`settings.general.shortcut.key.${named[key]}`);
      if (characters[key]) return characters[key];
      if (/^Num\d$/.test(key)) return `Num ${key.slice(3)}`;
      return key.length === 1 ? key.toUpperCase() : key;
    });
}
