import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { AppSnapshot, Webhook } from '../../src/core/wire';
import { rankSettingsEntries } from '../../src/kit/frames/frames';
import { feedbackState, resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import { formatCountdown, offerPhase, orderedPairings, secondsLeft, type PairingView } from '../../src/kit/settings/companion';
import { trimBlanks } from '../../src/kit/settings/secret';
import { backupIntervalOptions, restoreMessage } from '../../src/views/main/settings/backup';
import { BackupPasswordPrompt, lastPathSegment } from '../../src/views/main/settings/backupPrompt.svelte';
import { SequencedPoller } from '../../src/views/main/settings/companionGate.svelte';
import { diagnosticsLine, feedbackMailto, validateFeedback } from '../../src/views/main/settings/feedback.svelte';
import {
  entryVisible,
  normalizePane,
  settingsVisibility,
  visibleGroups,
  visibleSearchEntries,
  withCompanion,
  type SettingsVisibility,
} from '../../src/views/main/settings/model';
import { resetSavesForTests, saveSettings, saveStatus } from '../../src/views/main/settings/save.svelte';
import { portalTriggerDiffers, shortcutKeyLabels, shownAccelerator } from '../../src/views/main/settings/shortcuts';
import { currencyOptions, hourLabel, setNudgeEnabled, withCurrent } from '../../src/views/main/settings/tracking';
import { countedText } from '../../src/views/format';
import {
  clampRetries,
  isDraftComplete,
  listedAddress,
  newWebhookDraft,
  testResultText,
  toWebhookInput,
  webhookBadge,
  webhookMeta,
} from '../../src/views/main/settings/webhooks';

const linux: SettingsVisibility = { os: 'linux', miniTimer: 'available', miniTimerCapture: false, updateChannel: 'inApp' };

beforeEach(() => {
  resetTextsForTests('en');
  resetFeedbackForTests();
  resetSavesForTests();
});
afterEach(() => vi.restoreAllMocks());

describe('settings panes and search', () => {
  const entries = (v = linux, companion: boolean | null = true) =>
    withCompanion(visibleSearchEntries(v), companion).map((e) => ({
      id: e.id,
      label: uiText(e.labelKey),
      paneLabel: uiText(`settings.pane.${e.pane}`),
      keywords: e.keywords,
    }));
  const found = (query: string, v = linux) => rankSettingsEntries(entries(v), query, 8).map((e) => e.id);

  it.each([
    ['eur', 'currency'],
    ['ueber', 'about-version'],
    ['shortcut', 'toggle-shortcut'],
    // Case, blanks around, an umlaut typed as a capital, as a vowel with a combining mark, an accent.
    ['  WÄHRUNG  ', 'currency'],
    ['U\u0308ber', 'about-version'],
    ['Protokóll', 'help-logs'],
  ])('"%s" finds %s first', (query, id) => {
    expect(found(query)[0]).toBe(id);
  });

  it('keeps index order for equal scores, finds a pane by its label, and finds nothing for no match', () => {
    expect(found('update').slice(0, 2)).toEqual(['auto-updates', 'check-updates']);
    expect(found('tray')).toEqual(['panel-mode', 'tray-label', 'mini-timer']);
    expect(found('uber')).toEqual([]);
    expect(found('qqq')).toEqual([]);
  });

  it.each<[string, Partial<SettingsVisibility>, string[]]>([
    ['macOS has no tray pane and no update channel check', { os: 'macos', miniTimer: 'noDisplay' }, ['panel-mode', 'tray-label', 'mini-timer']],
    ['no update channel hides the update entries', { updateChannel: 'none' }, ['auto-updates', 'check-updates']],
    ['a mini timer needing layer shell hides its capture entry', { miniTimer: 'needsLayerShell', miniTimerCapture: true }, ['mini-timer-capture']],
    ['a desktop without a mini timer hides both mini entries', { miniTimer: 'unsupportedDesktop' }, ['mini-timer', 'mini-timer-capture']],
  ])('%s', (_name, change, hidden) => {
    const v = { ...linux, ...change };
    const ids = visibleSearchEntries(v).map((e) => e.id);
    for (const id of hidden) expect(ids).not.toContain(id);
    if (v.os === 'macos') expect(visibleGroups(v).flatMap((g) => g.panes.map((p) => p.id))).not.toContain('tray');
  });

  it('shows the capture entry only when the mini timer is available and can hide', () => {
    expect(entryVisible('mini-timer-capture', { ...linux, miniTimerCapture: true })).toBe(true);
    expect(entryVisible('mini-timer-capture', linux)).toBe(false);
    expect(settingsVisibility(undefined)).toEqual({ os: 'linux', miniTimer: 'noDisplay', miniTimerCapture: false, updateChannel: 'none' });
  });

  it('drops the companion pane and its entry unless the feature is known to be on', () => {
    for (const on of [null, false]) {
      expect(withCompanion(visibleGroups(linux), on).flatMap((g) => g.panes.map((p) => p.id))).not.toContain('companion');
      expect(entries(linux, on).map((e) => e.id)).not.toContain('companion-pair');
    }
    expect(withCompanion(visibleGroups(linux), true).flatMap((g) => g.panes.map((p) => p.id))).toContain('companion');
  });

  it.each([
    ['agenttools', 'agents'],
    ['data', 'backup'],
    ['webhooks', 'webhooks'],
    ['nonsense', null],
    ['', null],
    [null, null],
  ])('normalizePane(%s) is %s', (text, pane) => {
    expect(normalizePane(text)).toBe(pane);
  });

  it('applies answers of the companion poller only in order', async () => {
    const answers: ((v: boolean) => void)[] = [];
    const poller = new SequencedPoller(() => new Promise<boolean>((r) => answers.push(r)));
    const first = poller.refresh();
    const second = poller.refresh();
    answers[1](true);
    await second;
    answers[0](false);
    await first;
    expect([poller.value, poller.answered, poller.started]).toEqual([true, 2, 2]);
  });
});

describe('saving settings', () => {
  function snapshot(settings: Record<string, unknown>) {
    appStore.apply({ revision: Date.now(), settings: { language: 'en', ...settings } } as unknown as AppSnapshot);
  }

  it('shows saving until both of two saves answered; the last answer decides the flag', async () => {
    snapshot({ idle: { detectionEnabled: true, timeoutMinutes: 15 } });
    const pending: { resolve: () => void; reject: (e: unknown) => void }[] = [];
    const send = vi
      .spyOn(appCommands, 'updateSettings')
      .mockImplementation(() => new Promise<void>((resolve, reject) => pending.push({ resolve, reject })));
    const a = saveSettings(['idle', 'timeoutMinutes'], 30);
    const b = saveSettings(['launchAtLogin'], true);
    expect(send.mock.calls.map((c) => c[0])).toEqual([{ idle: { detectionEnabled: true, timeoutMinutes: 30 } }, { launchAtLogin: true }]);
    expect(saveStatus()).toBe('saving');
    pending[0].reject('refused');
    expect(await a).toBe(false);
    expect(saveStatus()).toBe('saving');
    pending[1].resolve();
    expect(await b).toBe(true);
    expect(saveStatus()).toBe('saved');
    expect(feedbackState.toast?.message).toBe('Error — refused');
  });

  it('asks about activity capture only after switching the nudge on without it', async () => {
    snapshot({ nudge: { enabled: false, thresholdMinutes: 10 }, activityCaptureEnabled: false });
    const send = vi.spyOn(appCommands, 'updateSettings').mockResolvedValue(undefined);
    const flow = setNudgeEnabled({ activityCaptureEnabled: false }, true);
    await vi.waitFor(() => expect(feedbackState.confirm?.title).toBe('Enable activity capture?'));
    expect(send.mock.calls[0][0]).toEqual({ nudge: { enabled: true, thresholdMinutes: 10 } });
    feedbackState.confirm?.oncancel();
    await flow;
    expect(send).toHaveBeenCalledTimes(1);

    await setNudgeEnabled({ activityCaptureEnabled: false }, false);
    expect(feedbackState.confirm).toBeNull();

    // Capture already on: the nudge is switched on without a question.
    await setNudgeEnabled({ activityCaptureEnabled: true }, true);
    expect(feedbackState.confirm).toBeNull();

    // A nudge that was not stored asks nothing more; the refusal is the toast.
    send.mockRejectedValueOnce('Settings are read-only');
    await setNudgeEnabled({ activityCaptureEnabled: false }, true);
    expect(feedbackState.confirm).toBeNull();
    expect(feedbackState.toast?.message).toBe('Error — Settings are read-only');
  });
});

describe('shortcuts', () => {
  const state = (accelerator: string, trigger: string | null, status = 'activePortal') => ({ status, accelerator, trigger });
  it.each([
    ['same keys in German', state('Ctrl+Alt+T', 'Strg+Alt+T'), 'Ctrl+Alt+T', false],
    ['other keys', state('Ctrl+Super+T', 'Strg+Alt+T'), 'Ctrl+Alt+T', true],
    ['second trigger matches', state('Ctrl+Alt+T', 'Super+K, ctrl+alt+t'), 'Super+K', false],
    ['no trigger', state('Ctrl+Alt+T', null), '', false],
    ['not a portal binding', state('Ctrl+Alt+T', 'Super+K', 'active'), 'Ctrl+Alt+T', false],
    ['unparsable accelerator', state('Hyper', 'Strg+Alt+T'), 'Ctrl+Alt+T', true],
  ])('%s', (_name, h, shown, differs) => {
    expect(shownAccelerator(h)).toBe(shown);
    expect(portalTriggerDiffers(h)).toBe(differs);
  });

  it.each([
    ['Ctrl+Alt+T', 'linux', ['Ctrl', 'Alt', 'T']],
    ['Ctrl+Super+Up', 'windows', ['Ctrl', 'Win', '↑']],
    ['Ctrl+Shift+Comma', 'macos', ['⌃', '⇧', ',']],
    ['Alt+Num5', 'linux', ['Alt', 'Num 5']],
    ['Super+PageDown', 'linux', ['Super', 'Page Down']],
    ['Alt+f12', 'linux', ['Alt', 'f12']],
  ])('labels %s on %s', (accelerator, os, labels) => {
    expect(shortcutKeyLabels(accelerator, uiText, os)).toEqual(labels);
  });
});

describe('tracking choices', () => {
  it.each([
    [[5, 10, 15, 20, 30], 45, [5, 10, 15, 20, 30, 45]],
    [[2, 4, 6, 8], 1, [1, 2, 4, 6, 8]],
    [[2, 4, 6, 8], 4, [2, 4, 6, 8]],
  ])('offers %j plus the stored %s', (values, stored, offered) => {
    expect(withCurrent(values, stored)).toEqual(offered);
  });

  it('labels hours and keeps an unusual currency selectable', () => {
    expect(withCurrent([12, 13], 9).map(hourLabel)).toEqual(['09:00', '12:00', '13:00']);
    const options = currencyOptions('NZD');
    expect(options.at(-1)?.value).toBe('NZD');
    expect(options[0].label).toMatch(/^EUR {2}€$/);
    expect(currencyOptions('EUR').length).toBe(12);
  });

  // A stored reminder of 1.5 hours is offered too; its count is written with the UI language's
  // decimal mark, not the program's point.
  it.each([
    ['en', 'settings.general.idle.minutes', 1, '1 minute'],
    ['en', 'settings.general.idle.minutes', 0, '0 minutes'],
    ['en', 'settings.general.reminder.hours', 2, '2 hours'],
    ['en', 'settings.general.reminder.hours', 1.5, '1.5 hours'],
    ['de', 'settings.general.reminder.hours', 1.5, '1,5 Stunden'],
    ['de', 'settings.general.reminder.hours', 1, '1 Stunde'],
    ['de', 'settings.general.idle.minutes', 1200, '1200 Minuten'],
    ['de', 'webhook.delivery.attempts', 1, '1 Versuch'],
    ['de', 'webhook.delivery.attempts', 2, '2 Versuche'],
    ['en', 'webhook.delivery.attempts', 1, '1 attempt'],
    ['de', 'main.banner.ago.days', 1, 'vor 1 Tag'],
    ['de', 'main.banner.ago.days', 3, 'vor 3 Tagen'],
    ['en', 'main.banner.ago.days', 1, '1 day ago'],
  ] as const)('in %s counts %s of %d as %j', (lang, key, n, label) => {
    resetTextsForTests(lang);
    expect(countedText(key, n)).toBe(label);
  });
});

describe('counted texts beside a figure', () => {
  // The open-items figures put the count second in the sentence: a name or a time comes first.
  it.each([
    ['de', 'main.berichte.open.totalNote', 1, '12:30', '12:30 h · 1 Kunde'],
    ['de', 'main.berichte.open.totalNote', 4, '12:30', '12:30 h · 4 Kunden'],
    ['en', 'main.berichte.open.totalNote', 1, '12:30', '12:30 h · 1 client'],
    ['de', 'main.berichte.open.oldestNote', 1, 'Bergmann & Kolb', 'Bergmann & Kolb · vor 1 Tag'],
    ['de', 'main.berichte.open.oldestNote', 119, 'Bergmann & Kolb', 'Bergmann & Kolb · vor 119 Tagen'],
    ['en', 'main.berichte.open.oldestNote', 1, 'Bergmann & Kolb', 'Bergmann & Kolb · 1 day ago'],
  ] as const)('in %s counts %s of %d beside %j', (lang, key, n, other, label) => {
    resetTextsForTests(lang);
    expect(countedText(key, n, other)).toBe(label);
  });
});

describe('webhook drafts', () => {
  const hook = (over: Partial<Webhook>): Webhook => ({
    id: 'W1', name: 'Bridge', url: 'https://x.invalid', events: ['time_entry_stopped', 'time_entry_created'], isActive: true,
    retryAttempts: 3, timeoutMs: 10_000, hasSecret: true, createdAt: null, updatedAt: null, lastDelivery: null, ...over,
  });

  it.each([
    ['complete', { name: 'A', url: 'https://x.invalid/in', events: ['time_entry_created'] }, true],
    ['http', { name: 'A', url: 'http://x.invalid/in', events: ['time_entry_created'] }, false],
    ['blank name', { name: '  ', url: 'https://x.invalid', events: ['time_entry_created'] }, false],
    ['no event', { name: 'A', url: 'https://x.invalid', events: [] }, false],
    ['no host', { name: 'A', url: 'https://', events: ['time_entry_created'] }, false],
  ])('%s draft is complete: %s', (_name, draft, complete) => {
    expect(isDraftComplete(draft)).toBe(complete);
  });

  it('sends the secret only when typed or removed, events in table order, clamped numbers', () => {
    const base = { ...newWebhookDraft(), id: 'W1', name: 'A', url: 'https://x.invalid', events: ['client_created', 'time_entry_created'] };
    expect(toWebhookInput(base)).toMatchObject({ secret: null, events: ['time_entry_created', 'client_created'], retryAttempts: 3, timeoutMs: 30_000 });
    expect(toWebhookInput({ ...base, removeSecret: true }).secret).toBe('');
    expect(toWebhookInput({ ...base, id: null, removeSecret: true }).secret).toBeNull();
    expect(toWebhookInput({ ...base, secret: 's3cret', removeSecret: true }).secret).toBe('s3cret');
    expect(toWebhookInput({ ...base, retryAttempts: 0, timeoutMs: 45_000.7 })).toMatchObject({ retryAttempts: 0, timeoutMs: 45_000 });
    expect([clampRetries(Number.NaN), clampRetries(12.9), toWebhookInput({ ...base, timeoutMs: 10 }).timeoutMs]).toEqual([0, 10, 1_000]);
  });

  it.each([
    ['a user and a password', 'https://user:pa55@hooks.example/in?k=1', 'https://•••@hooks.example/in?k=1'],
    ['a token as the user', 'https://tok3n@hooks.example/in', 'https://•••@hooks.example/in'],
    ['an @ in the password', 'https://u:p@ss@hooks.example/in', 'https://•••@hooks.example/in'],
    ['an @ after the host only', 'https://hooks.example/in?to=a@b.example#x@y', 'https://hooks.example/in?to=a@b.example#x@y'],
    ['an IPv6 host with a user', 'HTTPS://u:p@[2001:db8::1]:8443/in', 'HTTPS://•••@[2001:db8::1]:8443/in'],
    ['no user part', 'https://bücher.example/in', 'https://bücher.example/in'],
    ['no scheme', 'user:pass@hooks.example', 'user:pass@hooks.example'],
  ])('lists an address with %s without it in the clear', (_name, url, listed) => {
    expect(listedAddress(url)).toBe(listed);
  });

  it.each([
    ['as typed', 'https://example.com/hook'],
    ['a leading no-break space', '\u00a0https://example.com/hook'],
    ['a trailing no-break space', 'https://example.com/hook\u00a0'],
    ['narrow no-break spaces', '\u202fhttps://example.com/hook\u202f'],
    ['blanks and a line break', ' https://example.com/hook\t\n'],
  ])('sends an address pasted with %s without the white space', (_name, url) => {
    const draft = { ...newWebhookDraft(), name: 'A', url, events: ['time_entry_created'] };
    expect(isDraftComplete(draft)).toBe(true);
    expect(toWebhookInput(draft).url).toBe('https://example.com/hook');
  });

  it('describes a row by its events, last delivery and state', () => {
    const time = () => '14:05';
    expect(webhookMeta(hook({ lastDelivery: { status: 'failed', responseCode: 500, at: '2026-01-01T13:05:00Z' } }), uiText, time)).toBe(
      'Events: Time Entry Stopped, Time Entry Created · last 14:05 · Failed',
    );
    expect(webhookMeta(hook({ events: ['custom_a', 'custom_b'] }), uiText, time)).toBe('Events: custom_a,custom_b');
    expect(webhookMeta(hook({ events: [] }), uiText, time)).toBe('');
    expect(webhookBadge(hook({ lastDelivery: { status: 'failed', responseCode: null, at: null } })).tone).toBe('warn');
    expect(webhookBadge(hook({ isActive: false })).key).toBe('webhook.inactive');
  });

  it.each([
    [{ kind: 'success', statusCode: null, message: null }, 'Success (200)'],
    [{ kind: 'httpError', statusCode: 502, message: null }, 'Error: HTTP 502'],
    [{ kind: 'invalidUrl', statusCode: null, message: null }, 'Error: Invalid URL'],
    [{ kind: 'error', statusCode: null, message: 'timed out' }, 'Error: timed out'],
  ])('test result %j reads %s', (result, text) => {
    expect(testResultText(result, uiText)).toBe(text);
  });
});

describe('backup', () => {
  it.each([
    ['/home/me/Backups/', 'Backups'],
    ['C:\\Users\\me\\Backups\\', 'Backups'],
    ['rure.rurebackup', 'rure.rurebackup'],
    ['/', '/'],
  ])('last segment of %s is %s', (path, last) => {
    expect(lastPathSegment(path)).toBe(last);
  });

  it('asks the restore question with counts, the range when known and plain line breaks', () => {
    const summary = { clients: 2, projects: 5, entries: 120, earliest: '2026-01-05', latest: '2026-12-01' };
    const message = restoreMessage(summary, uiText, (iso) => iso.slice(0, 7));
    expect(message).toBe(
      'This backup contains 2 clients, 5 projects and 120 entries (2026-01 – 2026-12).\n\nYour current data will be replaced (a safety copy is created beforehand). Rure must be restarted afterwards.',
    );
    expect(restoreMessage({ ...summary, latest: null }, uiText, String)).toContain('120 entries.\n');
  });

  it.each([
    ['en', { clients: 1, projects: 1, entries: 1 }, 'This backup contains 1 client, 1 project and 1 entry.'],
    ['en', { clients: 0, projects: 2, entries: 0 }, 'This backup contains 0 clients, 2 projects and 0 entries.'],
    ['de', { clients: 1, projects: 1, entries: 1 }, 'Diese Sicherung enthält 1 Kunde, 1 Projekt und 1 Eintrag.'],
    ['de', { clients: 2, projects: 0, entries: 2 }, 'Diese Sicherung enthält 2 Kunden, 0 Projekte und 2 Einträge.'],
  ] as const)('counts each kind of the restore question in its own number (%s, %o)', (lang, counts, first) => {
    resetTextsForTests(lang);
    const message = restoreMessage({ ...counts, earliest: null, latest: null }, uiText, String);
    expect(message.split('\n')[0]).toBe(first);
  });

  it('lists an unusual interval as daily so it stays selected', () => {
    expect(backupIntervalOptions(7, uiText).map((o) => o.label)).toEqual(['Daily', 'Weekly', 'Every 2 weeks']);
    expect(backupIntervalOptions(3, uiText).at(-1)).toEqual({ value: '3', label: 'Daily' });
  });

  it('answers an open password question with null when a new one is asked', async () => {
    const prompt = new BackupPasswordPrompt();
    const first = prompt.ask('a.rurebackup');
    const second = prompt.ask('b.rurebackup');
    expect(await first).toBeNull();
    expect([prompt.fileName, prompt.seq, prompt.open]).toEqual(['b.rurebackup', 2, true]);
    prompt.answer('pw');
    expect(await second).toBe('pw');
    expect(trimBlanks(' \tpw word\t ')).toBe('pw word');
    expect(trimBlanks(' \n pw')).toBe('\n pw');
  });
});

describe('phone pairing', () => {
  const pairing = (id: string, state: string, lastSeenAt: number | null, createdAt = 0): PairingView => ({
    id, state, deviceName: null, createdAt, expiresAt: 0, claimedAt: null, lastSeenAt, claimCode: null,
  });

  it('counts down and expires on the client clock', () => {
    expect(formatCountdown(secondsLeft(1061, 1000))).toBe('1:01');
    expect(formatCountdown(600)).toBe('10:00');
    expect(secondsLeft(1000, 1000.5)).toBe(0);
    const offer = { id: 'O', qrSvg: '', expiresAt: 1000 };
    expect(offerPhase(offer, [pairing('O', 'waiting', null)], 999)).toBe('showing');
    expect(offerPhase(offer, [pairing('O', 'waiting', null)], 1000)).toBe('expired');
    expect(offerPhase(offer, [pairing('O', 'active', 999)], 1000)).toBe('paired');
  });

  it('lists active phones by last contact, then the rest; the offer is hidden until paired', () => {
    const list = [pairing('X', 'expired', null, 50), pairing('A', 'active', 10), pairing('B', 'active', null, 20), pairing('O', 'waiting', null, 90)];
    const offer = { id: 'O', qrSvg: '', expiresAt: 2000 };
    expect(orderedPairings(list, offer, 100).map((p) => p.id)).toEqual(['B', 'A', 'X']);
    const paired = list.map((p) => (p.id === 'O' ? { ...p, state: 'active', lastSeenAt: 95 } : p));
    expect(orderedPairings(paired, offer, 100).map((p) => p.id)).toEqual(['O', 'B', 'A', 'X']);
  });
});

describe('feedback', () => {
  it.each([
    ['   ', '', 'empty'],
    ['a'.repeat(8001), '', 'tooLong'],
    [` ${'a'.repeat(8000)} `, '', null],
    ['hi', 'me@example', 'email'],
    ['hi', 'me @x.org', 'email'],
    ['hi', `${'a'.repeat(250)}@x.org`, 'email'],
    ['hi', ' me@x.org ', null],
  ])('message %# is %s', (message, email, problem) => {
    expect(validateFeedback(message, email)).toBe(problem);
  });

  it('counts the message and the address in characters, an emoji as one', () => {
    // 8,000 emoji are 16,000 UTF-16 units; the address is 250 characters and 255 units.
    expect(validateFeedback('😀'.repeat(8000), '')).toBeNull();
    expect(validateFeedback('😀'.repeat(8001), '')).toBe('tooLong');
    expect(validateFeedback('hi', `${'ü'.repeat(240)}@${'😀'.repeat(5)}.org`)).toBeNull();
  });

  it('builds the mail address with the system block only when included', () => {
    expect(feedbackMailto('a@b.c', 'Rure: Feedback', ' Hi & bye ', null)).toBe('mailto:a@b.c?subject=Rure%3A%20Feedback&body=Hi%20%26%20bye');
    expect(decodeURIComponent(feedbackMailto('a@b.c', 'S', 'Hi', 'Rure 1 (7) · Linux').split('body=')[1])).toBe('Hi\n\n--\nRure 1 (7) · Linux');
  });

  it.each([
    ['linux', 'wayland', 'Rure 0.19.4 (b7) · Linux (Wayland)'],
    ['macos', 'macos', 'Rure 0.19.4 (b7) · macOS'],
    ['haiku', 'x11', 'Rure 0.19.4 (b7) · haiku (X11)'],
  ])('describes %s/%s', (os, session, line) => {
    expect(diagnosticsLine({ appVersion: '0.19.4', shell: { os, session } } as AppSnapshot, 'b7')).toBe(line);
  });
});
