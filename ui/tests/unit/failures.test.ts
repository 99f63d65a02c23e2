// What the user reads when a command fails: every kind of rejection the native side, the bridge or
// the browser can produce becomes a readable text in the UI language, and the shared reporting
// paths show it.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appCommands } from '../../src/core/commands';
import { errorText } from '../../src/core/store.svelte';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import { feedbackState, resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import { startProject, stopEntryTimer } from '../../src/views/entry/timerActions.svelte';
import { reportError, tryOrReport } from '../../src/views/notice';
import { saveExport } from '../../src/views/main/pages/reports/billing';
import { resetSavesForTests, saveSettings, saveStatus } from '../../src/views/main/settings/save.svelte';

const generic = { en: 'That did not work. Please try again.', de: 'Das hat nicht geklappt. Bitte versuche es noch einmal.' };

beforeEach(() => {
  resetFeedbackForTests();
  resetSavesForTests();
});
afterEach(() => vi.restoreAllMocks());

// Rejection, and the text shown for it (null: the general text of the UI language).
const kinds: [string, unknown, string | null][] = [
  ['a native refusal in German', 'Der Eintrag überschneidet sich mit einem anderen.', 'Der Eintrag überschneidet sich mit einem anderen.'],
  ['a native refusal with blanks around it', '  Disk full\n', 'Disk full'],
  ['a transport failure of the bridge', 'malformed IPC reply', 'malformed IPC reply'],
  ['an Error', new Error('IPC channel unavailable'), 'IPC channel unavailable'],
  ['an Error without a message', new Error(''), null],
  ['a record with a message', { message: 'refused to open x' }, 'refused to open x'],
  ['a record with an error text', { error: 'Command x not allowed by ACL' }, 'Command x not allowed by ACL'],
  ['a record with a nested message', { message: { message: 'inner' } }, 'inner'],
  ['a record without text', { code: 7 }, null],
  ['an empty record', {}, null],
  ['a blank text', '   ', null],
  ['nothing (null)', null, null],
  ['nothing (undefined)', undefined, null],
  ['a number', 404, '404'],
];

describe('errorText', () => {
  it.each(kinds)('%s', (_name, error, shown) => {
    for (const lang of ['en', 'de'] as const) {
      resetTextsForTests(lang);
      const text = errorText(error);
      expect(text).toBe(shown ?? generic[lang]);
      expect(text).not.toMatch(/\[object |^undefined$|^null$|^\{/);
    }
  });
});

describe('shared reporting paths', () => {
  beforeEach(() => resetTextsForTests('de'));

  // Each path runs a command that fails with `error`; the toast it leaves.
  const paths: [string, (error: unknown) => Promise<unknown>, (text: string) => string][] = [
    ['reportError', (error) => reportError(error), (t) => `Fehler — ${t}`],
    ['tryOrReport', (error) => tryOrReport(() => Promise.reject(error)), (t) => `Fehler — ${t}`],
    [
      'a settings save',
      (error) => {
        vi.spyOn(appCommands, 'updateSettings').mockRejectedValue(error);
        return saveSettings(['launchAtLogin'], true);
      },
      (t) => `Fehler — ${t}`,
    ],
    [
      'a timer start',
      (error) => {
        vi.spyOn(appCommands, 'startTimer').mockRejectedValue(error);
        return startProject('P1', 'Website', { parallel: true });
      },
      (t) => `Fehler bei der Zeiterfassung — Der Timer konnte nicht gestartet werden: ${t}`,
    ],
    [
      'a timer stop',
      (error) => {
        vi.spyOn(appCommands, 'stopTimer').mockRejectedValue(error);
        return stopEntryTimer('E1');
      },
      (t) => expect.stringContaining(`(${t})`) as unknown as string,
    ],
    [
      'an export',
      async (error) => {
        saveExport('csv', () => Promise.reject(error));
        await vi.waitFor(() => expect(feedbackState.toast).not.toBeNull());
      },
      (t) => `Fehler — ${t}`,
    ],
  ];

  it.each(paths)('%s shows the failure as a toast', async (_name, run, toast) => {
    for (const [error, text] of [
      ['Zugriff verweigert', 'Zugriff verweigert'],
      [new Error('IPC channel unavailable'), 'IPC channel unavailable'],
      [undefined, generic.de],
    ] as const) {
      resetFeedbackForTests();
      await run(error);
      expect(feedbackState.toast?.message).toEqual(toast(text));
    }
  });

  it('a failed settings save is "Not saved" and answers false', async () => {
    vi.spyOn(appCommands, 'updateSettings').mockRejectedValue('Nur lesbar');
    expect(await saveSettings(['launchAtLogin'], true)).toBe(false);
    expect(saveStatus()).toBe('error');
  });
});
