// Settings panes mounted as the settings page shows them: what a change sends and what the pane
// shows while and after it is stored.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import type { AppSnapshot, CompanionStatus, Pairing } from '../../src/core/wire';
import { feedbackState, resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import type { Webhook, WebhookTestResult } from '../../src/core/wire';
import AgentsPane from '../../src/views/main/settings/AgentsPane.svelte';
import BackupPane from '../../src/views/main/settings/BackupPane.svelte';
import BackupPasswordPrompt from '../../src/views/main/settings/BackupPasswordPrompt.svelte';
import GeneralPane from '../../src/views/main/settings/GeneralPane.svelte';
import AboutSettingsPane from '../../src/views/main/settings/AboutSettingsPane.svelte';
import CompanionPane from '../../src/views/main/settings/CompanionPane.svelte';
import WebhooksPane from '../../src/views/main/settings/WebhooksPane.svelte';
import McpPane from '../../src/views/main/settings/McpPane.svelte';
import SuitePane from '../../src/views/main/settings/SuitePane.svelte';
import ShortcutsPane from '../../src/views/main/settings/ShortcutsPane.svelte';
import TrayPane from '../../src/views/main/settings/TrayPane.svelte';
import TrackingPane from '../../src/views/main/settings/TrackingPane.svelte';
import ResetPane from '../../src/views/main/settings/ResetPane.svelte';
import HelpPane from '../../src/views/main/settings/HelpPane.svelte';
import { feedbackDialog } from '../../src/views/main/settings/feedback.svelte';
import SettingsView from '../../src/views/main/settings/SettingsView.svelte';
import { mainNav } from '../../src/views/main/nav.svelte';
import { resetSavesForTests, saveSettings, saveStatus } from '../../src/views/main/settings/save.svelte';
import { currencyOptions } from '../../src/views/main/settings/tracking';
import { backupPasswordPrompt } from '../../src/views/main/settings/backupPrompt.svelte';
import { cleanUpMounted, menuItem, mountForTest, settle, stubMatchMedia, unmountAll } from './helpers';

let target: HTMLElement;

function snapshot(settings: Record<string, unknown>, shell: Record<string, unknown> = {}): AppSnapshot {
  return { revision: 1, dataRevision: 1, currencyCode: 'EUR', timers: [], settings, shell: { os: 'linux', ...shell } } as unknown as AppSnapshot;
}

beforeEach(() => {
  resetTextsForTests('en');
  resetSavesForTests();
  target = document.body.appendChild(document.createElement('div'));
});
afterEach(() => {
  cleanUpMounted();
  appStore.snapshot = null;
  resetFeedbackForTests();
  vi.restoreAllMocks();
});

/** Opens the select with `id` and picks the option labelled `label`. */
async function choose(id: string, label: string) {
  document.getElementById(id)!.click();
  await settle();
  const option = Array.from(document.querySelectorAll<HTMLElement>('[role="menuitemradio"]')).find((o) => o.textContent?.trim() === label);
  expect(option).toBeDefined();
  option!.click();
  await settle();

}

/** Answers the question shown, confirming or cancelling it. */
const answerQuestion = (confirmed: boolean) => (confirmed ? feedbackState.confirm!.onconfirm() : feedbackState.confirm!.oncancel());

/** Settings patches as sent, none of them answered. */
function sendsNeverAnswered(): unknown[] {
  const patches: unknown[] = [];
  vi.spyOn(appCommands, 'updateSettings').mockImplementation((patch) => {
    patches.push(JSON.parse(JSON.stringify(patch)));
    return new Promise(() => {});
  });
  return patches;
}

describe('general pane', () => {
  /** Clicks the segment labelled `label`. */
  async function segment(label: string) {
    const button = Array.from(target.querySelectorAll<HTMLElement>('[role="radio"]')).find((b) => b.textContent?.trim() === label);
    expect(button).toBeDefined();
    button!.click();
    await settle();
  }

  it.each([
    ['an appearance', () => segment('Dark'), () => segment('System'), { appearance: 'system' }],
    ['a language', () => choose('settings-language', 'Deutsch'), () => choose('settings-language', 'System language'), { language: '' }],
  ])('going back to the stored choice while the change to another is on its way stores it again (%s)', async (_name, away, back, last) => {
    appStore.snapshot = snapshot({ appearance: 'system', launchAtLogin: false });
    // The first change is still on its way when the user goes back.
    const patches = sendsNeverAnswered();
    mountForTest(GeneralPane, { target });
    await settle();
    await away();
    await back();
    expect(patches).toHaveLength(2);
    expect(patches.at(-1)).toEqual(last);
  });

  it.each([
    ['absent', undefined],
    ['stored empty', ''],
    ['without texts of its own', 'fr'],
    ['with a region', 'de-DE'],
  ])('a language %s shows as the system language', async (_name, language) => {
    appStore.snapshot = snapshot({ appearance: 'system', launchAtLogin: false, language });
    mountForTest(GeneralPane, { target });
    await settle();
    expect(document.getElementById('settings-language')?.textContent?.trim()).toBe('System language');
  });

  // The answer to a change comes before the snapshot that shows it: the control keeps the choice
  // until a snapshot comes and then shows what that snapshot holds; a refused change springs back.
  const firstSwitch = () => target.querySelector<HTMLElement>('[role="switch"]')!;
  const darkSegment = () => Array.from(target.querySelectorAll<HTMLElement>('[role="radio"]')).find((b) => b.textContent?.trim() === 'Dark')!;
  const general = { pane: GeneralPane, shell: {}, stored: { appearance: 'system', launchAtLogin: false } };
  const about = { pane: AboutSettingsPane, shell: { updateChannel: 'inApp' }, stored: { updates: { automaticCheck: false } } };
  it.each([
    ['a switch', general, () => firstSwitch().click(), () => firstSwitch().getAttribute('aria-checked') === 'true', { launchAtLogin: true }],
    ['a choice', general, () => darkSegment().click(), () => darkSegment().getAttribute('aria-checked') === 'true', { appearance: 'dark' }],
    [
      'the automatic update check',
      about,
      () => firstSwitch().click(),
      () => firstSwitch().getAttribute('aria-checked') === 'true',
      { updates: { automaticCheck: true } },
    ],
  ])('a change shows until the snapshot after its answer, a refused one springs back (%s)', async (_name, { pane, shell, stored }, change, showsChange, changed) => {
    for (const [answer, next, shownAfterAnswer, shownAfterSnapshot] of [
      ['stored', { ...stored, ...changed }, true, true],
      ['stored, the snapshot keeps the old value', stored, true, false],
      ['refused', null, false, false],
    ] as const) {
      appStore.snapshot = snapshot(stored, shell);
      vi.spyOn(appCommands, 'updateSettings').mockImplementation(async () => {
        if (!next) throw new Error('refused');
        return undefined as never;
      });
      mountForTest(pane, { target });
      await settle();
      change();
      await settle();
      expect(showsChange(), `${answer}: after the answer`).toBe(shownAfterAnswer);
      if (next) appStore.apply({ ...snapshot(next, shell), revision: 2 });
      await settle();
      expect(showsChange(), `${answer}: after the snapshot`).toBe(shownAfterSnapshot);
      cleanUpMounted();
      resetSavesForTests();
      resetFeedbackForTests();
    }
  });
});

describe('tray pane', () => {
  const shell = (availability: string) => ({ miniTimer: { availability, canHideFromCapture: true } });
  const stored = { panelMode: 'auto', trayLabel: 'taskAndTime', miniTimer: { enabled: true, hideWhenIdle: false, hideFromCapture: false } };
  const switchIn = (row: string) => target.querySelector<HTMLElement>(`#${row} [role="switch"]`);

  it.each([
    ['the panel mode', () => choose('settings-panel-mode', 'Window'), { panelMode: 'window' }],
    ['the text beside the icon', () => choose('settings-tray-label', 'Time only'), { trayLabel: 'timeOnly' }],
    ['the mini timer', () => switchIn('mini-timer')!.click(), { miniTimer: { enabled: false, hideWhenIdle: false, hideFromCapture: false } }],
    ['hiding while idle', () => switchIn('mini-timer-idle')!.click(), { miniTimer: { enabled: true, hideWhenIdle: true, hideFromCapture: false } }],
    ['hiding from capture', () => switchIn('mini-timer-capture')!.click(), { miniTimer: { enabled: true, hideWhenIdle: false, hideFromCapture: true } }],
    ['hiding from capture by its label', () => target.querySelector<HTMLElement>('#mini-timer-capture .text label')!.click(), { miniTimer: { enabled: true, hideWhenIdle: false, hideFromCapture: true } }],
  ])('a change of %s saves that setting', async (_name, change, patch) => {
    appStore.snapshot = snapshot(stored, shell('available'));
    const patches = sendsNeverAnswered();
    mountForTest(TrayPane, { target });
    await settle();
    await change();
    await settle();
    expect(patches).toEqual([patch]);
    // The snapshot that shows the change, so that no later test starts from it still pending.
    appStore.apply({ ...snapshot({ ...stored, ...patch }, shell('available')), revision: 2 });
  });

  it('a mini timer the desktop cannot show is off and cannot be switched, and its options are hidden', async () => {
    appStore.snapshot = snapshot(stored, shell('needsLayerShell'));
    mountForTest(TrayPane, { target });
    await settle();
    const mini = switchIn('mini-timer')!;
    expect([mini.getAttribute('aria-checked'), (mini as HTMLButtonElement).disabled]).toEqual(['false', true]);
    expect(target.textContent).toContain('gtk-layer-shell');
    expect([switchIn('mini-timer-idle'), target.querySelector('#mini-timer-position')]).toEqual([null, null]);
  });
});

describe('shortcuts pane', () => {
  const hotkey = (over: Record<string, unknown> = {}) => ({
    accelerator: 'Ctrl+Alt+K', defaultAccelerator: 'Ctrl+Alt+T', status: 'active', message: null, trigger: null, configurable: false, ...over,
  });
  const buttonNamed = (text: string) =>
    Array.from(target.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent?.trim() === text);
  const status = () => target.querySelector('[data-hotkey-status]')?.textContent?.trim();
  async function mountWith(state: Record<string, unknown>) {
    appStore.snapshot = snapshot({}, { hotkey: state, toggleCommand: 'rure --toggle' });
    mountForTest(ShortcutsPane, { target });
    await settle();
  }

  it.each([
    ['Default', hotkey(), 'Ctrl+Alt+T'],
    ['Turn off', hotkey(), ''],
  ])('%s sends its shortcut', async (label, state, sent) => {
    const set = vi.spyOn(appCommands, 'setToggleShortcut').mockResolvedValue(hotkey({ accelerator: sent }) as never);
    await mountWith(state);
    buttonNamed(label)!.click();
    await settle();
    expect(set.mock.calls).toEqual([[sent]]);
  });

  it.each([
    ['Default', 'with the default set', true, hotkey({ accelerator: 'Ctrl+Alt+T' })],
    ['Turn off', 'with the shortcut off', true, hotkey({ accelerator: '', status: 'disabled' })],
    ['Default', 'with another shortcut set', false, hotkey()],
  ])('%s %s is disabled: %s', async (label, _state, disabled, state) => {
    await mountWith(state);
    expect(buttonNamed(label)!.disabled).toBe(disabled);
  });

  it('a session without global shortcuts offers the command to bind instead of the recorder and its buttons', async () => {
    await mountWith(hotkey({ status: 'unavailable' }));
    expect(target.querySelector<HTMLButtonElement>('.zv-recorder')!.disabled).toBe(true);
    expect([buttonNamed('Default'), buttonNamed('Turn off')]).toEqual([undefined, undefined]);
    expect(target.querySelector('#toggle-shortcut-command code')?.textContent).toBe('rure --toggle');
  });

  it('shows what the last change answered until the shell tells of a newer state', async () => {
    vi.spyOn(appCommands, 'setToggleShortcut').mockResolvedValue(hotkey({ status: 'rejected', message: 'Already used by another application' }) as never);
    await mountWith(hotkey());
    buttonNamed('Default')!.click();
    await settle();
    expect(status()).toBe('Rejected by the system · Already used by another application');
    appStore.apply({ ...snapshot({}, { hotkey: hotkey({ accelerator: 'Super+T' }) }), revision: 2 });
    await settle();
    expect(status()).toBe('Active');
  });

  it('a change that fails says so and keeps the shown state', async () => {
    vi.spyOn(appCommands, 'setToggleShortcut').mockRejectedValue('portal gone');
    await mountWith(hotkey());
    buttonNamed('Turn off')!.click();
    await settle();
    expect(feedbackState.toast?.message).toBe('Error — portal gone');
    expect([status(), buttonNamed('Turn off')!.disabled]).toEqual(['Active', false]);
  });
});

describe('tracking pane', () => {
  const nudge = {
    enabled: true, thresholdMinutes: 10, workHoursEnabled: true, workStartHour: 9, workEndHour: 17, workdays: [1, 2, 3, 4, 5],
    snoozeMinutes: 30, endOfDayEnabled: true, endOfDayHour: 18, endOfDayMinUntracked: 60, learnAppProjects: false,
  };
  const tracking = (change: Record<string, unknown> = {}) =>
    snapshot({
      nudge,
      reminder: { enabled: true, afterHours: 4 },
      idle: { detectionEnabled: true, timeoutMinutes: 10 },
      activityCaptureEnabled: true,
      activityCaptureTitles: false,
      billing: { defaultCurrencyCode: 'EUR', defaultRoundingIncrementMinutes: 15, defaultRoundingMode: 'up' },
      ...change,
    });
  const rows = () => Array.from(target.querySelectorAll('[data-settings-row]')).map((r) => r.getAttribute('data-settings-row'));
  /** Settings changes stored as the native side stores them: the next snapshot shows each change. */
  const storesSettings = () =>
    vi.spyOn(appCommands, 'updateSettings').mockImplementation(async (patch) => {
      const held = appStore.snapshot!;
      appStore.apply({ ...held, revision: held.revision + 1, settings: { ...held.settings, ...patch } } as AppSnapshot);
    });

  it.each<[string, string, Record<string, unknown>]>([
    ['nudge-threshold-select', '20 minutes', { nudge: { ...nudge, thresholdMinutes: 20 } }],
    ['nudge-work-start-select', '08:00', { nudge: { ...nudge, workStartHour: 8 } }],
    ['nudge-work-end-select', '16:00', { nudge: { ...nudge, workEndHour: 16 } }],
    ['nudge-eod-select', '20:00', { nudge: { ...nudge, endOfDayHour: 20 } }],
    ['reminder-after-select', '6 hours', { reminder: { enabled: true, afterHours: 6 } }],
    ['idle-after-select', '30 minutes', { idle: { detectionEnabled: true, timeoutMinutes: 30 } }],
    ['rounding-select', '30 min', { billing: { defaultCurrencyCode: 'EUR', defaultRoundingIncrementMinutes: 30, defaultRoundingMode: 'up' } }],
    ['rounding-mode-select', 'Round to nearest', { billing: { defaultCurrencyCode: 'EUR', defaultRoundingIncrementMinutes: 15, defaultRoundingMode: 'nearest' } }],
    ['currency-select', currencyOptions('EUR')[2].label, { billing: { defaultCurrencyCode: 'GBP', defaultRoundingIncrementMinutes: 15, defaultRoundingMode: 'up' } }],
  ])('%s: choosing %s saves that one field as a number in its stored record', async (id, label, patch) => {
    appStore.snapshot = tracking();
    const send = storesSettings();
    mountForTest(TrackingPane, { target });
    await settle();
    await choose(id, label);
    expect(send.mock.calls).toEqual([[patch]]);
  });

  it.each<[string, Record<string, unknown>, string[], string[]]>([
    ['everything on', {}, ['nudge-work-start', 'nudge-work-end', 'nudge-end-of-day-hour', 'reminder-after', 'idle-after', 'rounding-mode'], []],
    ['working hours off', { nudge: { ...nudge, workHoursEnabled: false } }, ['nudge-work-hours', 'nudge-end-of-day-hour'], ['nudge-work-start', 'nudge-work-end']],
    ['end of day off', { nudge: { ...nudge, endOfDayEnabled: false } }, ['nudge-end-of-day', 'nudge-work-start'], ['nudge-end-of-day-hour']],
    ['no rounding', { billing: { defaultCurrencyCode: 'EUR', defaultRoundingIncrementMinutes: 1, defaultRoundingMode: 'up' } }, ['rounding'], ['rounding-mode']],
  ])('with %s the pane shows the rows that apply', async (_name, change, shown, hidden) => {
    appStore.snapshot = tracking(change);
    mountForTest(TrackingPane, { target });
    await settle();
    expect(rows()).toEqual(expect.arrayContaining(shown));
    for (const id of hidden) expect(rows()).not.toContain(id);
  });

  // An increment below 1 rounds nothing, as 1 does: the choice says so.
  it.each([0, -5])('a default rounding increment of %s shows as no rounding', async (defaultRoundingIncrementMinutes) => {
    appStore.snapshot = tracking({ billing: { defaultCurrencyCode: 'EUR', defaultRoundingIncrementMinutes, defaultRoundingMode: 'up' } });
    mountForTest(TrackingPane, { target });
    await settle();
    expect(document.getElementById('rounding-select')!.textContent?.trim()).toBe('None');
  });

  // The app waits at least a minute, reminds after 4 hours in place of no time at all and of the
  // end of day from midnight for an hour before it: a stored figure below those (a hand-edited
  // file, an older version) shows what the app goes by.
  it.each<[string, string, Record<string, unknown>, string]>([
    ['nudge threshold of 0', 'nudge-threshold-select', { nudge: { ...nudge, thresholdMinutes: 0 } }, '1 minute'],
    ['nudge threshold of -10', 'nudge-threshold-select', { nudge: { ...nudge, thresholdMinutes: -10 } }, '1 minute'],
    ['idle time of 0', 'idle-after-select', { idle: { detectionEnabled: true, timeoutMinutes: 0 } }, '1 minute'],
    ['idle time of -5', 'idle-after-select', { idle: { detectionEnabled: true, timeoutMinutes: -5 } }, '1 minute'],
    ['reminder after 0 hours', 'reminder-after-select', { reminder: { enabled: true, afterHours: 0 } }, '4 hours'],
    ['reminder after -3 hours', 'reminder-after-select', { reminder: { enabled: true, afterHours: -3 } }, '4 hours'],
    ['end of day from hour -1', 'nudge-eod-select', { nudge: { ...nudge, endOfDayHour: -1 } }, '00:00'],
  ])('a stored %s shows the time the app goes by', async (_stored, id, change, shown) => {
    appStore.snapshot = tracking(change);
    mountForTest(TrackingPane, { target });
    await settle();
    expect(document.getElementById(id)!.textContent?.trim()).toBe(shown);
  });

  // The words of a row name its switch: a click on them saves the flipped value as a click on the
  // switch does.
  it.each<[string, Record<string, unknown>]>([
    ['nudge', { nudge: { ...nudge, enabled: false } }],
    ['nudge-work-hours', { nudge: { ...nudge, workHoursEnabled: false } }],
    ['nudge-end-of-day', { nudge: { ...nudge, endOfDayEnabled: false } }],
    ['nudge-learn-apps', { nudge: { ...nudge, learnAppProjects: true } }],
    ['reminder', { reminder: { enabled: false, afterHours: 4 } }],
    ['idle', { idle: { detectionEnabled: false, timeoutMinutes: 10 } }],
    ['activity-capture', { activityCaptureEnabled: false }],
    ['activity-titles', { activityCaptureTitles: true }],
  ])('a click on the label of the %s row flips its switch', async (row, patch) => {
    appStore.snapshot = tracking();
    const send = storesSettings();
    mountForTest(TrackingPane, { target });
    await settle();
    target.querySelector<HTMLElement>(`[data-settings-row="${row}"] .text label`)!.click();
    await settle();
    expect(send.mock.calls).toEqual([[patch]]);
  });

  it('window titles cannot be switched on while activity capture is off', async () => {
    appStore.snapshot = tracking({ activityCaptureEnabled: false });
    mountForTest(TrackingPane, { target });
    await settle();
    expect(target.querySelector<HTMLButtonElement>('[data-settings-row="activity-titles"] [role="switch"]')!.disabled).toBe(true);
  });

  it.each([
    ['empty', ''],
    ['of blanks only', '  '],
  ])('a default currency left %s shows the currency of the data', async (_name, defaultCurrencyCode) => {
    appStore.snapshot = { ...tracking({ billing: { defaultCurrencyCode, defaultRoundingIncrementMinutes: 1, defaultRoundingMode: 'up' } }), currencyCode: 'CHF' };
    mountForTest(TrackingPane, { target });
    await settle();
    expect(document.getElementById('currency-select')!.textContent?.trim()).toBe(currencyOptions('CHF')[3].label);
  });
});

describe('AI sessions pane', () => {
  it('two quick changes of the stop-after pauses of two tools both reach the settings', async () => {
    appStore.snapshot = snapshot({
      agents: { idleMinutes: { claude: 10, codex: 10 }, statuslineEnabled: true, projectMapping: {} },
    });
    vi.spyOn(appCommands, 'agentToolsStatus').mockResolvedValue([
      { tool: 'claude', enabled: true },
      { tool: 'codex', enabled: true },
    ] as never);
    // The first change is still on its way when the second is made.
    const patches = sendsNeverAnswered();
    mountForTest(AgentsPane, { target });
    await settle();
    await choose('agent-idle-claude', '30 min');
    await choose('agent-idle-codex', '60 min');
    expect(patches.at(-1)).toMatchObject({ agents: { idleMinutes: { claude: 30, codex: 60 } } });
  });

  it('a stop-after pause that is not among the offered ones is shown and offered in its place, one below a minute as a minute', async () => {
    appStore.snapshot = snapshot({
      agents: { idleMinutes: { claude: 45, codex: 1, antigravity: -5 }, statuslineEnabled: true, projectMapping: {} },
    });
    vi.spyOn(appCommands, 'agentToolsStatus').mockResolvedValue([
      { tool: 'claude', enabled: true },
      { tool: 'codex', enabled: true },
      { tool: 'antigravity', enabled: true },
    ] as never);
    mountForTest(AgentsPane, { target });
    await settle();
    for (const [tool, shown, offered] of [
      ['claude', '45 min', ['2 min', '5 min', '10 min', '15 min', '30 min', '45 min', '60 min']],
      ['codex', '1 min', ['1 min', '2 min', '5 min', '10 min', '15 min', '30 min', '60 min']],
      // A pause below a minute ends a session after a minute.
      ['antigravity', '1 min', ['1 min', '2 min', '5 min', '10 min', '15 min', '30 min', '60 min']],
    ] as const) {
      expect(document.getElementById(`agent-idle-${tool}`)!.textContent?.trim(), tool).toBe(shown);
      document.getElementById(`agent-idle-${tool}`)!.click();
      await settle();
      const options = Array.from(document.querySelectorAll<HTMLElement>('[role="menuitemradio"]'));
      expect(options.map((o) => o.textContent?.trim()), tool).toEqual(offered);
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      await settle();
    }
  });

  it('a tool just set up stays connected when the status asked for on opening answers after it', async () => {
    appStore.snapshot = snapshot({ agents: { idleMinutes: {}, statuslineEnabled: true, projectMapping: {} } });
    // The status asked for when the pane opened is slow and tells of the tool before its set-up.
    let answerFirst: (value: never) => void = () => {};
    let claudeOn = false;
    const status = vi.spyOn(appCommands, 'agentToolsStatus');
    status.mockImplementationOnce(() => new Promise((resolve) => (answerFirst = resolve)));
    status.mockImplementation(async () => [{ tool: 'claude', enabled: claudeOn }] as never);
    vi.spyOn(appCommands, 'setAgentToolEnabled').mockImplementation(async () => {
      claudeOn = true;
      return { ok: true } as never;
    });
    mountForTest(AgentsPane, { target });
    await settle();
    const setUp = Array.from(target.querySelectorAll<HTMLButtonElement>('button')).find(
      (b) => b.textContent?.trim() === 'Set up',
    );
    expect(setUp).toBeDefined();
    setUp!.click();
    await settle();
    feedbackState.confirm!.onconfirm();
    await settle();
    expect(target.textContent).toContain('Remove');
    answerFirst([{ tool: 'claude', enabled: false }] as never);
    await settle();
    expect(target.textContent).toContain('Remove');
  });

  it('a double-click on Set up asks once and sets the tool up once', async () => {
    appStore.snapshot = snapshot({ agents: { idleMinutes: {}, statuslineEnabled: true, projectMapping: {} } });
    let claudeOn = false;
    vi.spyOn(appCommands, 'agentToolsStatus').mockImplementation(async () => [{ tool: 'claude', enabled: claudeOn }] as never);
    const enable = vi.spyOn(appCommands, 'setAgentToolEnabled').mockImplementation(async () => {
      claudeOn = true;
      return { ok: true } as never;
    });
    mountForTest(AgentsPane, { target });
    await settle();
    const setUp = Array.from(target.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent?.trim() === 'Set up')!;
    // The second click comes while the status asked for before the question is on its way.
    setUp.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }));
    setUp.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 2 }));
    await settle();
    expect(feedbackState.confirm?.title).toBe('Enable Claude Code time tracking');
    feedbackState.confirm!.onconfirm();
    await settle();
    expect(feedbackState.confirm).toBeNull();
    expect(enable).toHaveBeenCalledTimes(1);
  });

  it.each<[string, boolean, { ok: boolean; message?: string }, string | null]>([
    ['cancelled writes no hook', false, { ok: true }, null],
    ['confirmed and set up says so', true, { ok: true }, 'Codex tracking active'],
    ['confirmed and refused says why', true, { ok: false, message: 'config.toml is not valid' }, 'Setup failed — config.toml is not valid'],
  ])('a set-up %s', async (_name, confirmed, result, toast) => {
    appStore.snapshot = snapshot({ agents: { idleMinutes: {}, statuslineEnabled: true, projectMapping: {} } });
    vi.spyOn(appCommands, 'agentToolsStatus').mockResolvedValue([] as never);
    const enable = vi.spyOn(appCommands, 'setAgentToolEnabled').mockResolvedValue(result as never);
    mountForTest(AgentsPane, { target });
    await settle();
    const setUps = Array.from(target.querySelectorAll<HTMLButtonElement>('button')).filter((b) => b.textContent?.trim() === 'Set up');
    setUps[1].click();
    await settle();
    expect(feedbackState.confirm?.title).toBe('Enable Codex time tracking');
    answerQuestion(confirmed);
    await settle();
    expect(enable.mock.calls).toEqual(confirmed ? [['codex', true]] : []);
    if (toast === null) {
      expect(feedbackState.toast).toBeNull();
    } else {
      expect(feedbackState.toast?.message).toMatch(new RegExp(`^${toast}`));
    }
  });

  it('removing a tool takes its hook out, and a tool without a stored pause stops after 15 minutes', async () => {
    appStore.snapshot = snapshot({ agents: { idleMinutes: {}, statuslineEnabled: true, projectMapping: {} } });
    vi.spyOn(appCommands, 'agentToolsStatus').mockResolvedValue([{ tool: 'claude', enabled: true }] as never);
    const enable = vi.spyOn(appCommands, 'setAgentToolEnabled').mockResolvedValue({ ok: true } as never);
    mountForTest(AgentsPane, { target });
    await settle();
    expect(document.getElementById('agent-idle-claude')!.textContent?.trim()).toBe('15 min');
    Array.from(target.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent?.trim() === 'Remove')!.click();
    await settle();
    expect(enable.mock.calls).toEqual([['claude', false]]);
  });
});

describe('webhooks pane', () => {
  const hook = (name: string): Webhook => ({
    id: 'W1', name, url: 'https://hooks.example/in', events: ['time_entry_created'], isActive: true, retryAttempts: 3,
    timeoutMs: 30_000, hasSecret: false, createdAt: null, updatedAt: null, lastDelivery: null,
  });
  /**
   * Mounts the pane, adds a webhook and types a name and an address, leaving the address field (its
   * first save is asked for); answers the editor's fields by id and a way to type into them.
   */
  async function addInPane() {
    mountForTest(WebhooksPane, { target });
    await settle();
    Array.from(target.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent?.trim() === 'Add Webhook')!.click();
    await settle();
    const field = (id: string) => document.getElementById(id) as HTMLInputElement;
    const type = (id: string, text: string) => {
      field(id).value = text;
      field(id).dispatchEvent(new Event('input', { bubbles: true }));
    };
    type('webhook-name', 'Billing');
    type('webhook-url', 'https://hooks.example/in');
    field('webhook-url').dispatchEvent(new FocusEvent('blur'));
    await settle();
    return { field, type };
  }

  /** Mounts the pane, opens the first listed webhook and types a new name, whose save waits for its pause. */
  async function renameFirst() {
    mountForTest(WebhooksPane, { target });
    await settle();
    target.querySelector<HTMLButtonElement>('.zv-webhook-row')!.click();
    await settle();
    const name = document.getElementById('webhook-name') as HTMLInputElement;
    name.value = 'Billing EU';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
  }

  it('a rename followed by a click on the same webhook keeps the new name in the editor and in later saves', async () => {
    appStore.snapshot = snapshot({});
    let stored = hook('Billing');
    vi.spyOn(appCommands, 'listWebhooks').mockImplementation(async () => [stored]);
    vi.spyOn(appCommands, 'listWebhookDeliveries').mockResolvedValue([]);
    const save = vi.spyOn(appCommands, 'saveWebhook').mockImplementation(async (input) => {
      stored = { ...stored, name: (input as { name: string }).name, url: (input as { url: string }).url };
      return 'W1';
    });
    mountForTest(WebhooksPane, { target });
    await settle();
    const row = () => target.querySelector<HTMLButtonElement>('.zv-webhook-row')!;
    row().click();
    await settle();
    const name = document.getElementById('webhook-name') as HTMLInputElement;
    name.value = 'Billing EU';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    // Pressing on the row leaves the name field (which saves it), then the click selects the row.
    name.dispatchEvent(new FocusEvent('blur'));
    row().click();
    await settle();
    await new Promise((r) => setTimeout(r, 0));
    await settle();
    expect((document.getElementById('webhook-name') as HTMLInputElement).value).toBe('Billing EU');

    const url = document.getElementById('webhook-url') as HTMLInputElement;
    url.value = 'https://hooks.example/eu';
    url.dispatchEvent(new Event('input', { bubbles: true }));
    url.dispatchEvent(new FocusEvent('blur'));
    await settle();
    await new Promise((r) => setTimeout(r, 0));
    expect(save).toHaveBeenLastCalledWith(expect.objectContaining({ name: 'Billing EU', url: 'https://hooks.example/eu' }));
  });
  // The list asked for at opening is still on its way when a change elsewhere asks for it again; the
  // first answer, coming back last, holds the webhook as it was before that change.
  it.each<[string, (answer: { resolve: (l: Webhook[]) => void; reject: (e: unknown) => void }) => void]>([
    ['its rows', (first) => first.resolve([{ ...hook('Billing'), id: 'A' }, { ...hook('Archive'), id: 'B' }])],
    ['its failure', (first) => first.reject(new Error('store busy'))],
  ])('the list asked for before a change shows none of %s when it answers after the later one', async (_what, answerFirst) => {
    appStore.snapshot = snapshot({});
    const asked: { resolve: (l: Webhook[]) => void; reject: (e: unknown) => void }[] = [];
    vi.spyOn(appCommands, 'listWebhooks').mockImplementation(() => new Promise((resolve, reject) => asked.push({ resolve, reject })));
    vi.spyOn(appCommands, 'listWebhookDeliveries').mockResolvedValue([]);
    mountForTest(WebhooksPane, { target });
    await settle();
    appStore.snapshot = { ...appStore.snapshot!, revision: 2, dataRevision: 2 };
    await settle();
    expect(asked).toHaveLength(2);
    asked[1].resolve([{ ...hook('Archive'), id: 'B' }]);
    await settle();
    answerFirst(asked[0]);
    await settle();
    expect(Array.from(target.querySelectorAll('.zv-webhook-row')).map((r) => r.textContent?.includes('Archive'))).toEqual([true]);
    expect(target.querySelector('[role="alert"]')).toBeNull();
  });

  it('a sample result of one webhook is not shown under another chosen while it was on its way', async () => {
    appStore.snapshot = snapshot({});
    const a = { ...hook('Billing'), id: 'A' };
    const b = { ...hook('Archive'), id: 'B' };
    vi.spyOn(appCommands, 'listWebhooks').mockResolvedValue([a, b]);
    vi.spyOn(appCommands, 'listWebhookDeliveries').mockResolvedValue([]);
    let answer: (r: WebhookTestResult) => void = () => {};
    const sent = vi.spyOn(appCommands, 'testWebhook').mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    mountForTest(WebhooksPane, { target });
    await settle();
    const rows = () => Array.from(target.querySelectorAll<HTMLButtonElement>('.zv-webhook-row'));
    const sample = () => Array.from(target.querySelectorAll<HTMLButtonElement>('button')).find((x) => x.textContent?.trim() === 'Send sample')!;
    rows()[0].click();
    await settle();
    sample().click();
    await settle();
    expect(sent).toHaveBeenCalledWith('A');
    rows()[1].click();
    await settle();
    answer({ kind: 'httpError', statusCode: 500, message: null });
    await settle();
    expect((document.getElementById('webhook-name') as HTMLInputElement).value).toBe('Archive');
    expect(target.querySelector('[data-test-result]')).toBeNull();
    expect(sample().disabled).toBe(false);
  });

  // A sample clicked right after an edit goes to the webhook as the editor shows it, once stored: never
  // to the address the edit replaced, whose answer would be reported for the one shown.
  it.each<[string, string, boolean, string | null]>([
    ['an edit on its way is saved first', 'https://hooks.example/eu', true, 'https://hooks.example/eu'],
    ['an edit the store refuses sends none', 'https://hooks.example/eu', false, null],
    ['an edit not complete enough to save sends none', 'http://hooks.example/eu', true, null],
  ])('a sample sent within the save delay: %s', async (_what, typed, accepted, reached) => {
    appStore.snapshot = snapshot({});
    let stored = hook('Billing');
    vi.spyOn(appCommands, 'listWebhooks').mockImplementation(async () => [stored]);
    vi.spyOn(appCommands, 'listWebhookDeliveries').mockResolvedValue([]);
    let answer: () => void = () => {};
    vi.spyOn(appCommands, 'saveWebhook').mockImplementation(
      (input) =>
        new Promise<string>((resolve, reject) => {
          answer = () => {
            if (!accepted) return reject('database is locked');
            stored = { ...stored, url: (input as { url: string }).url };
            resolve('W1');
          };
        }),
    );
    const reachedUrls: string[] = [];
    const sent = vi.spyOn(appCommands, 'testWebhook').mockImplementation(async () => {
      reachedUrls.push(stored.url!);
      return { kind: 'success', statusCode: 204, message: null };
    });
    mountForTest(WebhooksPane, { target });
    await settle();
    target.querySelector<HTMLButtonElement>('.zv-webhook-row')!.click();
    await settle();
    const url = document.getElementById('webhook-url') as HTMLInputElement;
    url.value = typed;
    url.dispatchEvent(new Event('input', { bubbles: true }));
    // Pressing the button leaves the address field (which saves it), then the click sends.
    url.dispatchEvent(new FocusEvent('blur'));
    Array.from(target.querySelectorAll<HTMLButtonElement>('button'))
      .find((x) => x.textContent?.trim() === 'Send sample')!
      .click();
    await settle();
    expect(sent).not.toHaveBeenCalled();
    answer();
    await settle();
    await new Promise((r) => setTimeout(r, 0));
    await settle();
    expect(reachedUrls).toEqual(reached === null ? [] : [reached]);
    expect(target.querySelector('[data-test-result]')?.textContent ?? null).toBe(reached === null ? null : 'Success (204)');
  });

  it('a number typed into the retries field is saved when the settings are left with Escape', async () => {
    appStore.snapshot = snapshot({});
    vi.spyOn(appCommands, 'listWebhooks').mockResolvedValue([hook('Billing')]);
    vi.spyOn(appCommands, 'listWebhookDeliveries').mockResolvedValue([]);
    const save = vi.spyOn(appCommands, 'saveWebhook').mockResolvedValue('W1');
    mainNav.openSettings('webhooks');
    // Going back takes the page away, as the main window does.
    mountForTest(SettingsView, { target, props: { onback: unmountAll } });
    await settle();
    target.querySelector<HTMLButtonElement>('.zv-webhook-row')!.click();
    await settle();
    target.querySelector<HTMLButtonElement>('.more button[aria-expanded]')!.click();
    await settle();
    const retries = target.querySelector<HTMLInputElement>('[role="spinbutton"]')!;
    retries.focus();
    retries.value = '7';
    retries.dispatchEvent(new Event('input', { bubbles: true }));
    retries.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await settle();
    expect(target.querySelector('.zv-webhook-row')).toBeNull();
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ retryAttempts: 7 }));
  });

  /** Mounts the pane over webhooks Billing (A) and Archive (B), whose saves the store refuses. */
  async function refusingPane() {
    appStore.snapshot = snapshot({});
    vi.spyOn(appCommands, 'listWebhooks').mockResolvedValue([{ ...hook('Billing'), id: 'A' }, { ...hook('Archive'), id: 'B' }]);
    vi.spyOn(appCommands, 'listWebhookDeliveries').mockResolvedValue([]);
    vi.spyOn(appCommands, 'saveWebhook').mockRejectedValue('database is locked');
    mountForTest(WebhooksPane, { target });
    await settle();
    const rows = () => Array.from(target.querySelectorAll<HTMLButtonElement>('.zv-webhook-row'));
    rows()[0].click();
    await settle();
    const name = () => document.getElementById('webhook-name') as HTMLInputElement;
    name().value = 'Billing EU';
    name().dispatchEvent(new Event('input', { bubbles: true }));
    return { rows, name };
  }

  const away: [string, boolean, (rows: HTMLButtonElement[]) => void, string][] = [
    ['another webhook clicked within the save delay', false, (rows) => rows[1].click(), 'Archive'],
    ['"Add Webhook" clicked within the save delay', false, () => Array.from(target.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent?.trim() === 'Add Webhook')!.click(), ''],
    ['another webhook clicked after the refusal showed', true, (rows) => rows[1].click(), 'Archive'],
  ];
  it.each(away)('an edit the store refuses is named in a toast when %s', async (_name, leftField, click, shown) => {
    const { rows, name } = await refusingPane();
    if (leftField) {
      name().dispatchEvent(new FocusEvent('blur'));
      await settle();
      expect(target.querySelector('[data-webhook-error]')?.textContent).toBe('database is locked');
    }
    click(rows());
    await settle();
    await settle();
    expect(feedbackState.toast?.message).toContain('database is locked');
    expect(name().value).toBe(shown);
    expect(target.querySelector('[data-webhook-error]')?.textContent ?? '').not.toContain('database is locked');
  });

  // The removal asked for is on its way when the user goes on to another webhook or a new one; its
  // answer closes the editor of the removed webhook only, never the one chosen since.
  it.each<[string, () => void, string]>([
    ['another webhook', () => Array.from(target.querySelectorAll<HTMLButtonElement>('.zv-webhook-row'))[1].click(), 'Archive'],
    ['a new one', () => Array.from(target.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent?.trim() === 'Add Webhook')!.click(), ''],
  ])('a webhook removed while %s is chosen leaves that one in the editor', async (_what, chooseNext, shown) => {
    appStore.snapshot = snapshot({});
    let stored = [{ ...hook('Billing'), id: 'A' }, { ...hook('Archive'), id: 'B' }];
    vi.spyOn(appCommands, 'listWebhooks').mockImplementation(async () => stored);
    vi.spyOn(appCommands, 'listWebhookDeliveries').mockResolvedValue([]);
    let answer: () => void = () => {};
    const removed = vi.spyOn(appCommands, 'deleteWebhook').mockImplementation(
      (id) =>
        new Promise<void>((resolve) => {
          answer = () => {
            stored = stored.filter((w) => w.id !== id);
            resolve();
          };
        }),
    );
    mountForTest(WebhooksPane, { target });
    await settle();
    target.querySelector<HTMLButtonElement>('.zv-webhook-row')!.click();
    await settle();
    target.querySelector<HTMLButtonElement>('button[aria-label="More actions"]')!.click();
    await settle();
    Array.from(document.querySelectorAll<HTMLElement>('[role="menuitem"]')).find((i) => i.textContent?.includes('Remove webhook'))!.click();
    await settle();
    feedbackState.confirm!.onconfirm();
    await settle();
    expect(removed).toHaveBeenCalledWith('A');
    chooseNext();
    await settle();
    answer();
    await settle();
    await new Promise((r) => setTimeout(r, 0));
    await settle();
    expect((document.getElementById('webhook-name') as HTMLInputElement | null)?.value).toBe(shown);
    expect(Array.from(target.querySelectorAll('.zv-webhook-row')).map((r) => r.textContent?.includes('Archive'))).toEqual([true]);
  });

  // A new webhook's secret typed while its first save is still on its way is stored by the save
  // after it; once stored it leaves the field and the page, as it does when typed after that answer.
  it('a secret typed into a new webhook while its first save is on its way leaves the field once stored', async () => {
    appStore.snapshot = snapshot({});
    let stored: Webhook[] = [];
    vi.spyOn(appCommands, 'listWebhooks').mockImplementation(async () => stored);
    vi.spyOn(appCommands, 'listWebhookDeliveries').mockResolvedValue([]);
    const inputs: { id: string | null; secret: string | null }[] = [];
    const answers: (() => void)[] = [];
    vi.spyOn(appCommands, 'saveWebhook').mockImplementation((input) => {
      const sent = input as { id: string | null; name: string; url: string; secret: string | null };
      inputs.push({ id: sent.id, secret: sent.secret });
      return new Promise<string>((resolve) =>
        answers.push(() => {
          const had = stored.find((w) => w.id === 'N1')?.hasSecret ?? false;
          stored = [{ ...hook(sent.name), id: 'N1', url: sent.url, hasSecret: sent.secret === null ? had : sent.secret !== '' }];
          resolve('N1');
        }),
      );
    });
    const { field, type } = await addInPane();
    type('webhook-secret', 'k3y');
    field('webhook-secret').dispatchEvent(new FocusEvent('blur'));
    await settle();
    answers[0]();
    await settle();
    await new Promise((r) => setTimeout(r, 0));
    answers[1]?.();
    await settle();
    await new Promise((r) => setTimeout(r, 0));
    await settle();
    expect(inputs).toEqual([{ id: null, secret: null }, { id: 'N1', secret: 'k3y' }]);
    expect([field('webhook-secret').value, field('webhook-secret').placeholder]).toEqual(['', 'stored']);

    // A later edit keeps the stored secret instead of sending it again.
    type('webhook-name', 'Billing EU');
    field('webhook-name').dispatchEvent(new FocusEvent('blur'));
    await settle();
    answers[2]?.();
    await settle();
    expect(inputs[2]).toEqual({ id: 'N1', secret: null });
  });

  // A secret typed with a pause longer than the save delay in the middle is saved at the pause; the
  // rest typed after it is added to what the field holds, so the secret stored is the whole one typed.
  it('a secret typed with a pause is stored whole, and leaves its field once the field is left', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      appStore.snapshot = snapshot({});
      let stored = hook('Billing');
      vi.spyOn(appCommands, 'listWebhooks').mockImplementation(async () => [stored]);
      vi.spyOn(appCommands, 'listWebhookDeliveries').mockResolvedValue([]);
      const secrets: (string | null)[] = [];
      vi.spyOn(appCommands, 'saveWebhook').mockImplementation(async (input) => {
        const secret = (input as { secret: string | null }).secret;
        secrets.push(secret);
        if (secret !== null) stored = { ...stored, hasSecret: secret !== '' };
        return 'W1';
      });
      mountForTest(WebhooksPane, { target });
      await settle();
      target.querySelector<HTMLButtonElement>('.zv-webhook-row')!.click();
      await settle();
      const secret = () => document.getElementById('webhook-secret') as HTMLInputElement;
      const typeOn = (text: string) => {
        secret().value += text;
        secret().dispatchEvent(new Event('input', { bubbles: true }));
      };
      secret().focus();
      typeOn('s3cr');
      vi.advanceTimersByTime(600);
      await settle();
      typeOn('et-2');
      vi.advanceTimersByTime(600);
      await settle();
      expect(secrets).toEqual(['s3cr', 's3cret-2']);
      secret().blur();
      await settle();
      expect([secret().value, secret().placeholder]).toEqual(['', 'stored']);
    } finally {
      vi.useRealTimers();
    }
  });

  // The first save of a new webhook makes it a saved one: the editor stays the one being typed in,
  // with the field in use still focused and the options opened still open.
  it('a new webhook keeps its editor, the focused field and the opened options when its first save answers', async () => {
    appStore.snapshot = snapshot({});
    const archive = { ...hook('Archive'), id: 'A1' };
    let stored: Webhook[] = [archive];
    vi.spyOn(appCommands, 'listWebhooks').mockImplementation(async () => stored);
    vi.spyOn(appCommands, 'listWebhookDeliveries').mockResolvedValue([]);
    let answer!: () => void;
    vi.spyOn(appCommands, 'saveWebhook').mockImplementation((input) => {
      const sent = input as { name: string; url: string };
      return new Promise<string>((resolve) => (answer = () => {
        stored = [archive, { ...hook(sent.name), id: 'N1', url: sent.url }];
        resolve('N1');
      }));
    });
    const { field } = await addInPane();
    target.querySelector<HTMLButtonElement>('button[aria-label="More options"]')!.click();
    await settle();
    const secret = field('webhook-secret');
    secret.focus();
    answer();
    await settle();
    await new Promise((r) => setTimeout(r, 0));
    await settle();
    expect(target.querySelector('[data-webhook-error]')).toBeNull();
    expect(target.textContent).toContain('Edit webhook');
    expect([document.activeElement === secret, secret.isConnected]).toEqual([true, true]);
    expect(target.querySelector('input[aria-label="Timeout"]')).not.toBeNull();

    // Another webhook added or chosen gets an editor of its own, its options closed.
    const anew = () => [field('webhook-name').value, secret.isConnected, target.querySelector('input[aria-label="Timeout"]')];
    Array.from(target.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent?.trim() === 'Add Webhook')!.click();
    await settle();
    expect(anew()).toEqual(['', false, null]);
    target.querySelector<HTMLButtonElement>('button[aria-label="More options"]')!.click();
    await settle();
    target.querySelector<HTMLButtonElement>('.zv-webhook-row')!.click();
    await settle();
    expect(anew()).toEqual(['Archive', false, null]);
  });

  // The save waits out a short pause after each keystroke; a quit within it still stores the
  // edit, and the program ends only once the store has answered.
  it('an edit typed just before a quit is saved and the quit waits for its answer', async () => {
    appStore.snapshot = snapshot({});
    vi.spyOn(appCommands, 'listWebhooks').mockResolvedValue([hook('Billing')]);
    vi.spyOn(appCommands, 'listWebhookDeliveries').mockResolvedValue([]);
    let answer: () => void = () => {};
    const save = vi
      .spyOn(appCommands, 'saveWebhook')
      .mockImplementation(() => new Promise<string>((resolve) => (answer = () => resolve('W1'))));
    await renameFirst();
    expect(save).not.toHaveBeenCalled();

    const quit = async () => (globalThis as { __RURE_BEFORE_QUIT__?: () => Promise<void> }).__RURE_BEFORE_QUIT__?.();
    let finished = false;
    const quitting = quit().then(() => (finished = true));
    await settle();
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ name: 'Billing EU' }));
    expect(finished).toBe(false);
    answer();
    await quitting;

    // The pane, once gone, owes nothing: a later quit saves nothing more.
    unmountAll();
    await settle();
    await quit();
    expect(save).toHaveBeenCalledTimes(1);
  });

  // The removal is asked first; once confirmed, the edit still waiting for its pause is dropped
  // with the webhook, not sent after it.
  it.each([
    ['cancelled', false],
    ['confirmed', true],
  ])('removing a webhook with an edit waiting, %s', async (_name, confirmed) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      appStore.snapshot = snapshot({});
      let listed = [hook('Billing')];
      vi.spyOn(appCommands, 'listWebhooks').mockImplementation(async () => listed);
      vi.spyOn(appCommands, 'listWebhookDeliveries').mockResolvedValue([]);
      const save = vi.spyOn(appCommands, 'saveWebhook').mockResolvedValue('W1');
      const remove = vi.spyOn(appCommands, 'deleteWebhook').mockImplementation(async () => {
        listed = [];
        return undefined as never;
      });
      await renameFirst();
      target.querySelector<HTMLButtonElement>('button[aria-label="More actions"]')!.click();
      await settle();
      menuItem('Remove webhook …')!.click();
      await settle();
      expect(feedbackState.confirm?.tone).toBe('destructive');
      expect(remove).not.toHaveBeenCalled();
      answerQuestion(confirmed);
      await settle();
      vi.advanceTimersByTime(1_000);
      await settle();
      expect(remove.mock.calls).toEqual(confirmed ? [['W1']] : []);
      expect(save).toHaveBeenCalledTimes(confirmed ? 0 : 1);
      expect(document.getElementById('webhook-name') !== null).toBe(!confirmed);
    } finally {
      vi.useRealTimers();
    }
  });

  it('lists a webhook whose stored address carries a user and a password without them, and the editor holds it whole', async () => {
    appStore.snapshot = snapshot({});
    const stored = 'https://ops:hunter2@hooks.example/in';
    vi.spyOn(appCommands, 'listWebhooks').mockResolvedValue([{ ...hook('Imported'), url: stored }]);
    vi.spyOn(appCommands, 'listWebhookDeliveries').mockResolvedValue([]);
    mountForTest(WebhooksPane, { target });
    await settle();
    const row = target.querySelector<HTMLButtonElement>('.zv-webhook-row')!;
    expect(row.querySelector('.address')?.textContent).toBe('https://•••@hooks.example/in');
    expect(row.textContent).not.toContain('hunter2');
    row.click();
    await settle();
    expect((document.getElementById('webhook-url') as HTMLInputElement).value).toBe(stored);
  });

  it('closes the editor of a webhook that a reload no longer lists', async () => {
    appStore.snapshot = snapshot({});
    let listed = [hook('Billing')];
    vi.spyOn(appCommands, 'listWebhooks').mockImplementation(async () => listed);
    vi.spyOn(appCommands, 'listWebhookDeliveries').mockResolvedValue([]);
    mountForTest(WebhooksPane, { target });
    await settle();
    target.querySelector<HTMLButtonElement>('.zv-webhook-row')!.click();
    await settle();
    expect(document.getElementById('webhook-name')).not.toBeNull();
    // Deleted elsewhere, by the MCP server for one.
    listed = [];
    appStore.snapshot = { ...appStore.snapshot!, revision: 2, dataRevision: 2 };
    await settle();
    expect(document.getElementById('webhook-name')).toBeNull();
  });

  // Deleted elsewhere while an edit of it waits for its pause or is on its way: the editor closes,
  // and the save, which the store refuses, is named in a toast instead of vanishing with the editor.
  it.each<[string, boolean]>([
    ['waits for its pause', false],
    ['is on its way', true],
  ])('an edit of a webhook deleted elsewhere while it %s is named in a toast', async (_when, sentFirst) => {
    appStore.snapshot = snapshot({});
    let listed = [hook('Billing')];
    vi.spyOn(appCommands, 'listWebhooks').mockImplementation(async () => listed);
    vi.spyOn(appCommands, 'listWebhookDeliveries').mockResolvedValue([]);
    let answer: () => void = () => {};
    const save = vi.spyOn(appCommands, 'saveWebhook').mockImplementation(
      () => new Promise<string>((_resolve, reject) => (answer = () => reject('Webhook not found'))),
    );
    await renameFirst();
    if (sentFirst) {
      document.getElementById('webhook-name')!.dispatchEvent(new FocusEvent('blur'));
      await settle();
      expect(save).toHaveBeenCalledTimes(1);
    }
    listed = [];
    appStore.snapshot = { ...appStore.snapshot!, revision: 2, dataRevision: 2 };
    await settle();
    expect(document.getElementById('webhook-name')).toBeNull();
    answer();
    await settle();
    await settle();
    expect(save).toHaveBeenCalledTimes(1);
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ id: 'W1', name: 'Billing EU' }));
    expect(feedbackState.toast?.message).toContain('Webhook not found');
  });

  it('a webhook removed in the pane leaves no toast, also when its editor showed a refusal and the list came first', async () => {
    const { name } = await refusingPane();
    name().dispatchEvent(new FocusEvent('blur'));
    await settle();
    expect(target.querySelector('[data-webhook-error]')?.textContent).toBe('database is locked');
    let answer: () => void = () => {};
    const removed = vi.spyOn(appCommands, 'deleteWebhook').mockImplementation(() => new Promise<void>((resolve) => (answer = resolve)));
    vi.spyOn(appCommands, 'listWebhooks').mockResolvedValue([{ ...hook('Archive'), id: 'B' }]);
    target.querySelector<HTMLButtonElement>('[aria-label="More actions"]')!.click();
    await settle();
    menuItem('Remove webhook …')!.click();
    await settle();
    answerQuestion(true);
    await settle();
    expect(removed).toHaveBeenCalledWith('A');
    // The change the removal made reaches the pane before the removal's own answer.
    appStore.snapshot = { ...appStore.snapshot!, revision: 2, dataRevision: 2 };
    await settle();
    answer();
    await settle();
    await settle();
    expect(document.getElementById('webhook-name')).toBeNull();
    expect(feedbackState.toast).toBeNull();
  });

  it('leaving the pane with an edit the store refuses says so in a toast', async () => {
    await refusingPane();
    unmountAll();
    await settle();
    await settle();
    expect(feedbackState.toast?.message).toContain('database is locked');
  });
});

describe('settings view', () => {
  it('opens the phone pane asked for each time the settings open, also when the feature was known to be on before', async () => {
    appStore.snapshot = snapshot({});
    vi.spyOn(appCommands, 'companionStatus').mockResolvedValue({
      enabled: true, listening: true, port: 47820, error: null, pairings: [], receivedThisSession: 0,
    });
    // The second opening finds the answer of the first one: whether the feature is on only shows
    // once its own answer came, and that answer says the same.
    for (const opening of ['first', 'second']) {
      mainNav.openSettings('companion');
      mountForTest(SettingsView, { target, props: { onback: unmountAll } });
      await settle();
      expect(document.getElementById('companion-pair'), `${opening} opening`).not.toBeNull();
      unmountAll();
      await settle();
    }
  });

  it.each<[string, string, boolean, boolean, string]>([
    ['a query in the search field clears it', 'eur', true, false, ''],
    ['an empty search field leaves the settings', '', true, true, ''],
    ['focus outside the search leaves the settings, the query kept', 'eur', false, true, 'eur'],
  ])('Escape: %s', async (_name, typed, inSearch, leaves, left) => {
    appStore.snapshot = snapshot({ appearance: 'system', launchAtLogin: false });
    const onback = vi.fn();
    mainNav.openSettings('general');
    mountForTest(SettingsView, { target, props: { onback } });
    await settle();
    const search = target.querySelector<HTMLInputElement>('.side input')!;
    search.value = typed;
    search.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    (inSearch ? search : target.querySelector('h1')!).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect([onback.mock.calls.length, search.value]).toEqual([leaves ? 1 : 0, left]);
  });

  it('choosing another pane forgets a failed save', async () => {
    appStore.snapshot = snapshot({ appearance: 'system', launchAtLogin: false });
    mainNav.openSettings('general');
    mountForTest(SettingsView, { target, props: { onback: unmountAll } });
    await settle();
    vi.spyOn(appCommands, 'updateSettings').mockRejectedValue('read-only');
    await saveSettings(['launchAtLogin'], true);
    expect(saveStatus()).toBe('error');
    Array.from(target.querySelectorAll<HTMLButtonElement>('.side button.pane')).find((b) => b.textContent?.trim() === 'Reset')!.click();
    await settle();
    expect(saveStatus()).toBe('saved');
  });

  it('a setting asked for on a pane that is not shown marks nothing on the pane shown instead', async () => {
    appStore.snapshot = snapshot({ appearance: 'system', launchAtLogin: false }, { os: 'macos' });
    mainNav.openSettings('tray', 'language');
    mountForTest(SettingsView, { target, props: { onback: unmountAll } });
    await settle();
    expect(target.querySelector('[data-settings-row="language"]')).not.toBeNull();
    expect(target.querySelector('[data-highlighted]')).toBeNull();
  });

  it('a setting asked for again while its row is still marked is scrolled to again', async () => {
    appStore.snapshot = snapshot({ appearance: 'system', launchAtLogin: false });
    const scrolledTo: (string | null)[] = [];
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(function (this: Element) {
      scrolledTo.push(this.getAttribute('data-settings-row'));
    });
    mainNav.openSettings('general', 'language');
    mountForTest(SettingsView, { target, props: { onback: unmountAll } });
    await settle();
    // The user scrolls away and asks for the same setting again (from the palette).
    mainNav.openSettings('general', 'language');
    await settle();
    expect(scrolledTo).toEqual(['language', 'language']);
    expect(target.querySelector('[data-settings-row="language"]')?.hasAttribute('data-highlighted')).toBe(true);
  });

  it.each([
    { motion: 'allowed', reduced: false, behavior: 'smooth' },
    { motion: 'reduced', reduced: true, behavior: 'auto' },
  ])('with motion $motion the marked row scrolls into the middle with behaviour $behavior', async ({ reduced, behavior }) => {
    appStore.snapshot = snapshot({ appearance: 'system', launchAtLogin: false });
    stubMatchMedia((query) => query.includes('reduced-motion') && reduced);
    const scrolls: ScrollIntoViewOptions[] = [];
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation((options) => {
      scrolls.push(options as ScrollIntoViewOptions);
    });
    mainNav.openSettings('general', 'language');
    mountForTest(SettingsView, { target, props: { onback: unmountAll } });
    await settle();
    expect(scrolls).toEqual([{ block: 'center', behavior }]);
  });
});

describe('suite pane', () => {
  const description = (row: string) => target.querySelector(`#${row} .desc`)?.textContent?.trim();
  const withSuite = (ririInstalled: boolean, zuruzInstalled: boolean, origins: string[]) =>
    ({ ...snapshot({}), suite: { ririInstalled, zuruzInstalled }, unassigned: origins.map((origin, i) => ({ id: `U${i}`, origin })) }) as unknown as AppSnapshot;

  // Only meetings brought over from riri count, not other entries without a project.
  it.each([
    ['none waits', [], '✓ riri found'],
    ['one waits', ['riri', 'tracker'], '✓ riri found · 1 meeting waits for a project'],
    ['several wait', ['riri', 'riri', 'tracker'], '✓ riri found · 2 meetings wait for a project'],
  ])('an installed riri tells when %s', async (_name, origins, text) => {
    appStore.snapshot = withSuite(true, false, origins);
    mountForTest(SuitePane, { target });
    await settle();
    expect(description('suite-riri')).toBe(text);
    expect(description('suite-zuruz')).toContain('zuruz is not installed');
  });

  it('an app not installed offers its own page, an installed one is found', async () => {
    appStore.snapshot = withSuite(false, false, ['riri']);
    const opened = vi.spyOn(appCommands, 'openExternal').mockResolvedValue(undefined as never);
    mountForTest(SuitePane, { target });
    await settle();
    expect(description('suite-riri')).toContain('riri is not installed');
    for (const row of ['suite-riri', 'suite-zuruz']) target.querySelector<HTMLButtonElement>(`#${row} button`)!.click();
    await settle();
    expect(opened.mock.calls).toEqual([['https://rerud.app/riri'], ['https://rerud.app/zuruz']]);
    appStore.apply({ ...withSuite(false, true, []), revision: 2 });
    await settle();
    expect([description('suite-zuruz'), target.querySelector('#suite-zuruz button')]).toEqual(['✓ zuruz found', null]);
  });
});

describe('phone pairing pane', () => {
  const phone = (id: string, deviceName: string): Pairing => ({
    id, state: 'active', deviceName, createdAt: 1_700_000_000, expiresAt: 1_700_000_600, claimedAt: 1_700_000_100, lastSeenAt: null, claimCode: null,
  });
  const status = (pairings: Pairing[]): CompanionStatus => ({ enabled: true, listening: true, port: 47820, error: null, pairings, receivedThisSession: 0 });
  const rowOf = (id: string) => document.getElementById(`companion-${id}`);
  const buttonIn = (root: ParentNode, text: string) =>
    Array.from(root.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent?.trim() === text)!;

  it('a pairing that cannot start says why and leaves the button free for another try', async () => {
    appStore.snapshot = snapshot({});
    vi.spyOn(appCommands, 'companionStatus').mockResolvedValue(status([]));
    vi.spyOn(appCommands, 'companionStartPairing').mockRejectedValue('port 47820 is in use');
    mountForTest(CompanionPane, { target });
    await settle();
    buttonIn(target, 'Pair a phone …').click();
    await settle();
    expect(target.querySelector('[role="alert"]')?.textContent).toContain('port 47820 is in use');
    expect(buttonIn(target, 'Pair a phone …').disabled).toBe(false);
  });

  it('an unpaired phone is gone at once, even when a status asked for before the unpairing answers after it', async () => {
    appStore.snapshot = snapshot({});
    const both = status([phone('A', 'Pixel'), phone('B', 'Fairphone')]);
    const asked: ((s: CompanionStatus) => void)[] = [];
    vi.spyOn(appCommands, 'companionStatus').mockImplementation(() => new Promise((resolve) => asked.push(resolve)));
    vi.spyOn(appCommands, 'companionRevoke').mockResolvedValue(status([phone('B', 'Fairphone')]));
    mountForTest(CompanionPane, { target });
    await settle();
    asked[0](both);
    await settle();
    expect(rowOf('A')).not.toBeNull();

    // Something else changes meanwhile, and the pane asks for the status again.
    appStore.snapshot = { ...appStore.snapshot!, revision: 2 };
    await settle();
    expect(asked).toHaveLength(2);
    buttonIn(rowOf('A')!, 'Unpair').click();
    await settle();
    buttonIn(target.querySelector('.confirm')!, 'Unpair').click();
    await settle();
    expect(rowOf('A')).toBeNull();

    asked[1](both);
    await settle();
    expect(rowOf('A')).toBeNull();
    expect(rowOf('B')).not.toBeNull();
  });

  it('a phone that goes elsewhere while its unpairing is being confirmed leaves the other phones free to unpair', async () => {
    appStore.snapshot = snapshot({});
    let current = status([phone('A', 'Pixel'), phone('B', 'Fairphone')]);
    vi.spyOn(appCommands, 'companionStatus').mockImplementation(async () => current);
    const revoke = vi.spyOn(appCommands, 'companionRevoke').mockResolvedValue(status([]));
    mountForTest(CompanionPane, { target });
    await settle();
    buttonIn(rowOf('A')!, 'Unpair').click();
    await settle();
    expect(target.querySelector('.confirm')).not.toBeNull();

    // The phone unpairs itself (or another rerud app removes it): the next status no longer has it.
    current = status([phone('B', 'Fairphone')]);
    appStore.snapshot = { ...appStore.snapshot!, revision: 2 };
    await settle();
    expect(rowOf('A')).toBeNull();
    expect(target.querySelector('.confirm')).toBeNull();
    const unpairB = buttonIn(rowOf('B')!, 'Unpair');
    expect(unpairB.disabled).toBe(false);
    unpairB.click();
    await settle();
    buttonIn(target.querySelector('.confirm')!, 'Unpair').click();
    await settle();
    expect(revoke).toHaveBeenCalledWith('B');
  });

  // The native side lets the port go once nothing needs it, an expired QR code included.
  it.each([
    { name: 'a QR code up', left: 300, pairings: [] as Pairing[], warned: true },
    { name: 'an expired QR code and no paired phone', left: -5, pairings: [] as Pairing[], warned: false },
    { name: 'an expired QR code and a paired phone', left: -5, pairings: [phone('A', 'Pixel')], warned: true },
  ])('a listener that is not running raises the reachability notice with $name: $warned', async ({ left, pairings, warned }) => {
    appStore.snapshot = snapshot({});
    vi.spyOn(appCommands, 'companionStatus').mockResolvedValue({ ...status(pairings), listening: false, port: null });
    vi.spyOn(appCommands, 'companionStartPairing').mockResolvedValue({
      id: 'O', qrSvg: '<svg xmlns="http://www.w3.org/2000/svg"/>', expiresAt: Math.floor(Date.now() / 1000) + left,
    });
    mountForTest(CompanionPane, { target });
    await settle();
    buttonIn(target, 'Pair a phone …').click();
    await settle();
    await settle();
    expect(target.querySelector('[data-offer-phase]')?.getAttribute('data-offer-phase')).toBe(left > 0 ? 'showing' : 'expired');
    expect(target.textContent?.includes('Phones cannot reach this computer right now')).toBe(warned);
  });
});

describe('backup pane', () => {
  const backupSnapshot = () =>
    ({
      ...snapshot({ backup: { autoEnabled: false, intervalDays: 1, rotationCount: 7, folder: null } }),
      backup: { lastBackupAt: null, encrypted: false, folderReachable: true, busy: false, lastFailure: null },
    }) as AppSnapshot;
  const buttonNamed = (text: string) =>
    Array.from(target.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent?.trim() === text)!;
  // The password question is one for the whole window: one a test leaves open (a password of only
  // blanks cannot be sent) is cancelled, as its dialog's Cancel does.
  afterEach(() => backupPasswordPrompt.answer(null));

  // Each opens a native file dialog, which takes a moment to come up over the window.
  it.each([
    ['Restore…', 'backupPickFile'],
    ['Choose Folder…', 'backupChooseFolder'],
  ] as const)('a double-click on %s opens one dialog', async (label, command) => {
    appStore.snapshot = backupSnapshot();
    let answer: (value: null) => void = () => {};
    const dialog = vi.spyOn(appCommands, command).mockImplementation((() => new Promise<null>((resolve) => (answer = resolve))) as never);
    mountForTest(BackupPane, { target });
    await settle();
    const button = buttonNamed(label);
    button.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }));
    await settle();
    button.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 2 }));
    await settle();
    expect(dialog).toHaveBeenCalledTimes(1);
    // Once the dialog is answered (here: cancelled) the button opens it again.
    answer(null);
    await settle();
    button.click();
    await settle();
    expect(dialog).toHaveBeenCalledTimes(2);
  });

  // The native side words each failure in the user's language, the folder's included: it is shown
  // as it came, once.
  it.each([
    ['Back Up Now…', 'backupCreate', 'Operation failed: No space left on device'],
    ['Restore…', 'backupPickFile', 'This file is not a Rure backup or it is damaged.'],
    ['Choose Folder…', 'backupChooseFolder', 'Could not remember the folder: Permission denied'],
  ] as const)('a failure of %s shows the native text as the notice', async (label, command, text) => {
    appStore.snapshot = backupSnapshot();
    vi.spyOn(appCommands, command).mockRejectedValue(text);
    mountForTest(BackupPane, { target });
    await settle();
    buttonNamed(label).click();
    await settle();
    expect(target.querySelector('[data-backup-notice] [role="alert"]')?.textContent).toBe(text);
  });

  it.each([
    ['stored', true, '✓ Backup password set. New backups will be encrypted.', ''],
    ['refused', false, 'The password could not be saved to the system credential store.', ' \tpass word\t '],
  ])('a backup password typed with blanks around it is sent without them (%s)', async (_name, stored, notice, left) => {
    appStore.snapshot = backupSnapshot();
    const set = vi.spyOn(appCommands, 'backupSetPassword').mockImplementation(async () => {
      if (!stored) throw new Error('no keyring');
      return undefined as never;
    });
    mountForTest(BackupPane, { target });
    await settle();
    const field = document.getElementById('backup-password-field') as HTMLInputElement;
    field.value = ' \tpass word\t ';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    buttonNamed('Save').click();
    await settle();
    expect(set.mock.calls).toEqual([['pass word']]);
    expect(target.querySelector('[data-backup-notice]')?.textContent?.trim()).toBe(notice);
    expect(field.value).toBe(left);
  });

  it.each([
    ['cancelled', false, []],
    ['confirmed', true, [[null]]],
  ])('removing the backup password, %s', async (_name, confirmed, calls) => {
    const encrypted = backupSnapshot();
    encrypted.backup = { ...encrypted.backup!, encrypted: true };
    appStore.snapshot = encrypted;
    const set = vi.spyOn(appCommands, 'backupSetPassword').mockResolvedValue(undefined as never);
    mountForTest(BackupPane, { target });
    await settle();
    buttonNamed('Remove').click();
    await settle();
    expect(feedbackState.confirm?.tone).toBe('destructive');
    answerQuestion(confirmed);
    await settle();
    expect(set.mock.calls).toEqual(calls);
  });

  it('an interval chosen is sent with the stored schedule around it', async () => {
    appStore.snapshot = backupSnapshot();
    const patches = sendsNeverAnswered();
    mountForTest(BackupPane, { target });
    await settle();
    await choose('backup-interval-select', 'Weekly');
    expect(patches).toEqual([{ backupSchedule: { autoEnabled: false, intervalDays: 7, rotationCount: 7 } }]);
    appStore.apply({ ...snapshot({ backup: { autoEnabled: false, intervalDays: 7, rotationCount: 7, folder: null } }), revision: 2 });
  });

  it.each([
    ['saved', { path: '/home/me/Backups/rure-2026.rurebackup' }, '✓ Backup saved: rure-2026.rurebackup'],
    ['cancelled in its dialog', { path: null }, ''],
  ])('a backup %s tells so, or nothing', async (_name, answer, notice) => {
    appStore.snapshot = backupSnapshot();
    vi.spyOn(appCommands, 'backupCreate').mockResolvedValue(answer as never);
    mountForTest(BackupPane, { target });
    await settle();
    buttonNamed('Back Up Now…').click();
    await settle();
    expect(target.querySelector('[data-backup-notice]')?.textContent?.trim()).toBe(notice);
  });

  it('a restore cancelled at its question restores nothing and asks no password', async () => {
    appStore.snapshot = backupSnapshot();
    const summary = { clients: 1, projects: 2, entries: 3, earliest: null, latest: null };
    vi.spyOn(appCommands, 'backupPickFile').mockResolvedValue({ path: '/b/x.rurebackup', encrypted: true, summary } as never);
    const restore = vi.spyOn(appCommands, 'backupRestore').mockResolvedValue(undefined as never);
    mountForTest(BackupPane, { target });
    await settle();
    buttonNamed('Restore…').click();
    await settle();
    expect(feedbackState.confirm?.title).toBe('Restore backup?');
    feedbackState.confirm!.oncancel();
    await settle();
    expect(restore).not.toHaveBeenCalled();
    expect(backupPasswordPrompt.open).toBe(false);
  });

  // The password of an encrypted backup is read as it was set: blanks around it are no part of it.
  it.each([
    ['blanks around it', ' \tpass word\t ', false, [['/b/x.zamtbackup', 'pass word']]],
    ['only blanks', ' \t ', true, []],
  ])('a restore password typed with %s', async (_name, typed, disabled, calls) => {
    appStore.snapshot = backupSnapshot();
    const summary = { clients: 1, projects: 2, entries: 3, earliest: null, latest: null };
    vi.spyOn(appCommands, 'backupPickFile').mockResolvedValue({ path: '/b/x.zamtbackup', encrypted: true, summary } as never);
    const restore = vi.spyOn(appCommands, 'backupRestore').mockResolvedValue(undefined as never);
    vi.spyOn(appCommands, 'quitApp').mockResolvedValue(undefined as never);
    mountForTest(BackupPane, { target });
    mountForTest(BackupPasswordPrompt, { target });
    await settle();
    buttonNamed('Restore…').click();
    await settle();
    feedbackState.confirm!.onconfirm();
    await settle();
    expect(backupPasswordPrompt.open).toBe(true);
    const field = target.querySelector<HTMLInputElement>('[role="dialog"] input[type="password"]')!;
    field.value = typed;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    expect(buttonNamed('Restore').disabled).toBe(disabled);
    buttonNamed('Restore').click();
    await settle();
    expect(restore.mock.calls).toEqual(calls);
  });

  it('a backup running in the background blocks both manual buttons', async () => {
    const running = backupSnapshot();
    running.backup = { ...running.backup!, busy: true };
    appStore.snapshot = running;
    mountForTest(BackupPane, { target });
    await settle();
    expect([buttonNamed('Restore…').disabled, buttonNamed('Back Up Now…').disabled]).toEqual([true, true]);
    expect(target.textContent).toContain('Working…');
  });

  // The folder row already warns of an unreachable folder: the manual row does not repeat it.
  it.each([
    ['no folder', null, true, true],
    ['a reachable folder', '/b/', true, true],
    ['an unreachable folder', '/b/', false, false],
  ])('the last automatic failure is shown or not with %s', async (_name, folder, reachable, shown) => {
    const failed = backupSnapshot();
    (failed.settings as unknown as { backup: { folder: string | null } }).backup.folder = folder;
    failed.backup = { ...failed.backup!, folderReachable: reachable, lastFailure: { at: '2026-03-01T10:00:00Z', message: 'Disk full' } };
    appStore.snapshot = failed;
    mountForTest(BackupPane, { target });
    await settle();
    expect(target.textContent?.includes('Disk full')).toBe(shown);
  });
});

describe('reset pane', () => {
  it.each([
    ['confirmed', true, 1],
    ['cancelled', false, 0],
  ])('deletes the entries only after the question is %s', async (_name, confirmed, resets) => {
    const reset = vi.spyOn(appCommands, 'resetAllEntries').mockResolvedValue(undefined as never);
    mountForTest(ResetPane, { target });
    await settle();
    target.querySelector<HTMLButtonElement>('button')!.click();
    await settle();
    expect(reset).not.toHaveBeenCalled();
    expect(feedbackState.confirm?.tone).toBe('destructive');
    answerQuestion(confirmed);
    await settle();
    expect(reset).toHaveBeenCalledTimes(resets);
  });

  it('a reset that fails says so', async () => {
    vi.spyOn(appCommands, 'resetAllEntries').mockRejectedValue('database is locked');
    mountForTest(ResetPane, { target });
    await settle();
    target.querySelector<HTMLButtonElement>('button')!.click();
    await settle();
    feedbackState.confirm!.onconfirm();
    await settle();
    expect(feedbackState.toast?.message).toBe('Error — database is locked');
    expect(target.querySelector<HTMLButtonElement>('button')!.disabled).toBe(false);
  });
});

describe('help pane', () => {
  it.each<[string, 'openLogFolder' | 'openDataFolder']>([
    ['logs', 'openLogFolder'],
    ['data', 'openDataFolder'],
  ])('the %s button opens its folder and names a failure', async (id, command) => {
    const open = vi.spyOn(appCommands, command).mockRejectedValue('no file manager');
    mountForTest(HelpPane, { target });
    await settle();
    target.querySelector<HTMLButtonElement>(`[data-settings-row="help-${id}"] button`)!.click();
    await settle();
    expect(open).toHaveBeenCalledTimes(1);
    expect(feedbackState.toast?.message).toBe('Error — no file manager');
  });

  it('the feedback button opens the feedback dialog', async () => {
    mountForTest(HelpPane, { target });
    await settle();
    target.querySelector<HTMLButtonElement>('[data-settings-row="help-feedback"] button')!.click();
    expect(feedbackDialog.open).toBe(true);
    feedbackDialog.open = false;
  });
});

describe('MCP pane', () => {
  const client = (id: string, installed: boolean) => ({
    client: id,
    displayName: id === 'cursor' ? 'Cursor' : 'Codex',
    installed,
    available: true,
    configPath: `/home/u/.${id}/mcp.json`,
  });
  const buttons = () => Array.from(target.querySelectorAll<HTMLButtonElement>('button')).map((b) => b.textContent?.trim());

  it('a status that cannot be read on opening is shown with its reason', async () => {
    vi.spyOn(appCommands, 'mcpStatus').mockRejectedValue('home directory unavailable');
    mountForTest(McpPane, { target });
    await settle();
    expect(target.querySelector('[role="alert"]')?.textContent).toContain('home directory unavailable');
  });

  it('a failed adding is named under its own client until that client is added, and a failed reload until the next one answers', async () => {
    const status = { bundled: true, runtimePath: '/r/rerud-mcp', clients: [client('cursor', false), client('codex', false)] } as never;
    const mcpStatus = vi.spyOn(appCommands, 'mcpStatus').mockResolvedValue(status);
    const install = vi.spyOn(appCommands, 'installMcp');
    mountForTest(McpPane, { target });
    await settle();
    const add = async (id: string) => {
      target.querySelector<HTMLButtonElement>(`[data-settings-row="mcp-${id}"] button`)!.click();
      await settle();
    };
    const alerts = () =>
      Array.from(target.querySelectorAll('[role="alert"]')).map((a) => [a.closest('[data-settings-row]')?.getAttribute('data-settings-row') ?? '', a.textContent?.replace('⚠', '').trim()]);

    install.mockRejectedValueOnce('cursor config is locked');
    mcpStatus.mockRejectedValueOnce('runtime busy');
    await add('cursor');
    expect(alerts()).toEqual([['mcp-cursor', 'cursor config is locked'], ['', 'runtime busy']]);

    install.mockRejectedValueOnce('codex config is locked');
    await add('codex');
    expect(alerts()).toEqual([['mcp-cursor', 'cursor config is locked'], ['mcp-codex', 'codex config is locked']]);

    install.mockResolvedValueOnce(null as never);
    await add('cursor');
    expect(alerts()).toEqual([['mcp-codex', 'codex config is locked']]);
  });

  it('a build without the server shows only the server row and the warning', async () => {
    vi.spyOn(appCommands, 'mcpStatus').mockResolvedValue({ bundled: false, runtimePath: '', clients: [client('cursor', false)] } as never);
    mountForTest(McpPane, { target });
    await settle();
    expect(Array.from(target.querySelectorAll('[data-settings-row]')).map((r) => r.getAttribute('data-settings-row'))).toEqual(['mcp-server']);
    expect(target.querySelector('[role="alert"]')?.textContent).toContain("The MCP server isn't bundled in this build.");
    expect(buttons()).toEqual([]);
  });

  it('a client just added stays set up when a status asked for before its adding answers after it', async () => {
    const installed = new Set<string>();
    const now = () =>
      ({ bundled: true, runtimePath: '/r/rerud-mcp', clients: ['cursor', 'codex'].map((id) => client(id, installed.has(id))) }) as never;
    // The status asked for after Cursor's adding is slow (it prepares the runtime): Codex is
    // added meanwhile, and that status tells of the clients before it.
    let answerSlow: () => void = () => {};
    const mcpStatus = vi.spyOn(appCommands, 'mcpStatus').mockImplementation(async () => now());
    vi.spyOn(appCommands, 'installMcp').mockImplementation(async (id) => {
      installed.add(id);
      if (id === 'cursor') {
        const before = now();
        mcpStatus.mockImplementationOnce(() => new Promise((resolve) => (answerSlow = () => resolve(before))));
      }
      return null as never;
    });
    mountForTest(McpPane, { target });
    await settle();
    const add = (index: number) => target.querySelectorAll<HTMLButtonElement>('button')[index]!.click();
    add(0);
    await settle();
    add(1);
    await settle();
    expect(buttons()).toEqual(['Add again', 'Add again']);
    answerSlow();
    await settle();
    expect(buttons()).toEqual(['Add again', 'Add again']);
  });
});
