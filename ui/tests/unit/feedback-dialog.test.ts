// The feedback dialog of the main window as the user meets it: a message sent through the app, and the
// dialog closed and opened again while it is on its way.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appCommands } from '../../src/core/commands';
import { resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import { feedbackState, resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import { pushLayer } from '../../src/kit/layers/stack.svelte';
import { feedbackDialog, feedbackDraft } from '../../src/views/main/settings/feedback.svelte';
import FeedbackHost from '../../src/views/main/settings/FeedbackHost.svelte';
import { cleanUpMounted, mountForTest, settle } from './helpers';

let answer: { resolve: () => void; reject: (error: unknown) => void };

beforeEach(() => {
  resetTextsForTests('en');
  vi.spyOn(appCommands, 'sendFeedback').mockImplementation(
    () => new Promise<void>((resolve, reject) => (answer = { resolve, reject })),
  );
  mountForTest(FeedbackHost, { target: document.body.appendChild(document.createElement('div')) });
});
afterEach(() => {
  cleanUpMounted();
  feedbackDialog.open = false;
  Object.assign(feedbackDraft, { kind: 'bug', message: '', email: '', includeSystem: true, includeLogs: false, sending: false, failed: false, emailTouched: false });
  resetFeedbackForTests();
  vi.restoreAllMocks();
});

const messageField = () => document.querySelector<HTMLTextAreaElement>('[role="dialog"] textarea');
const button = (label: string) =>
  Array.from(document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')).find(
    (b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label,
  );

const nextFrame = () => new Promise((done) => requestAnimationFrame(done));

async function write(text: string) {
  const field = messageField()!;
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

async function sendAndClose(text: string) {
  feedbackDialog.show();
  await settle();
  await write(text);
  button(uiText('feedback.send'))!.click();
  await settle();
  button(uiText('common.close'))!.click();
  await settle();
  expect(document.querySelector('[role="dialog"]')).toBeNull();
}

describe('sending feedback', () => {
  it.each([
    ['fails', false, 'The export crashes', true],
    ['arrives', true, '', false],
  ] as const)('a dialog closed while its message is sent, and the send %s', async (_outcome, arrives, left, banner) => {
    await sendAndClose('The export crashes');
    if (arrives) answer.resolve();
    else answer.reject('feedback not sent: HTTP 503');
    await settle();
    expect(feedbackState.toast?.message ?? null).toBe(arrives ? uiText('feedback.thanks') : null);
    feedbackDialog.show();
    await settle();
    expect(messageField()?.value).toBe(left);
    expect(document.querySelector('[role="dialog"] [role="alert"]') !== null).toBe(banner);
  });

  it('keeps what was written after the message went off when that message arrives', async () => {
    await sendAndClose('The export crashes');
    feedbackDialog.show();
    await settle();
    await write('The export crashes on PDF too');
    answer.resolve();
    await settle();
    expect(appCommands.sendFeedback).toHaveBeenCalledWith('bug', 'The export crashes', null, expect.any(String), false);
    expect(feedbackState.toast?.message).toBe(uiText('feedback.thanks'));
    feedbackDialog.show();
    await settle();
    expect(messageField()?.value).toBe('The export crashes on PDF too');
  });
});

describe('what the feedback carries', () => {
  const checkbox = (label: string) =>
    Array.from(document.querySelectorAll<HTMLInputElement>('[role="dialog"] input[type="checkbox"]')).find(
      (c) => document.getElementById(c.getAttribute('aria-labelledby') ?? '')?.textContent?.trim() === label,
    );
  const kind = (label: string) =>
    Array.from(document.querySelectorAll<HTMLButtonElement>('[role="dialog"] [role="radio"]')).find((b) => b.textContent?.trim() === label);
  async function typeEmail(address: string) {
    const field = document.querySelector<HTMLInputElement>('[role="dialog"] input[type="email"]')!;
    field.value = address;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
  }

  it.each<[string, { logs?: boolean; idea?: boolean; noSystem?: boolean; email?: string }, [string, string | null, boolean, boolean]]>([
    ['a bug with its logs and a reply address', { logs: true, email: ' me@example.org ' }, ['bug', 'me@example.org', true, true]],
    ['logs ticked before switching to an idea', { logs: true, idea: true }, ['idea', null, true, false]],
    ['the system line unticked', { noSystem: true }, ['bug', null, false, false]],
  ])('%s', async (_name, steps, [sentKind, email, withSystem, logs]) => {
    const mail = vi.spyOn(appCommands, 'openExternal').mockResolvedValue(undefined as never);
    feedbackDialog.show();
    await settle();
    await write('  The export crashes  ');
    if (steps.logs) checkbox(uiText('feedback.includeLogs'))!.click();
    if (steps.noSystem) checkbox(uiText('feedback.includeSystem'))!.click();
    if (steps.idea) kind(uiText('feedback.kind.idea'))!.click();
    if (steps.email) await typeEmail(steps.email);
    await settle();
    button(uiText('feedback.ratherMail'))!.click();
    button(uiText('feedback.send'))!.click();
    await settle();
    const [args] = vi.mocked(appCommands.sendFeedback).mock.calls;
    expect([args[0], args[1], args[2], args[3] !== null, args[4]]).toEqual([sentKind, 'The export crashes', email, withSystem, logs]);
    const body = decodeURIComponent(String(mail.mock.calls[0][0]).split('body=')[1]);
    expect(body.startsWith('The export crashes')).toBe(true);
    expect(body.includes('\n--\n')).toBe(withSystem);
  });

  it('an address without a dot stops the send and is named once sending was tried', async () => {
    feedbackDialog.show();
    await settle();
    await write('Hello');
    await typeEmail('me@example');
    expect(document.querySelector('[role="dialog"]')!.textContent).not.toContain(uiText('feedback.email.invalid'));
    button(uiText('feedback.send'))!.click();
    await settle();
    expect(appCommands.sendFeedback).not.toHaveBeenCalled();
    expect(document.querySelector('[role="dialog"]')!.textContent).toContain(uiText('feedback.email.invalid'));
  });

  it('a message that arrived leaves the logs unticked for the next one, the kind, address and system line kept', async () => {
    feedbackDialog.show();
    await settle();
    await write('It hangs');
    checkbox(uiText('feedback.includeLogs'))!.click();
    checkbox(uiText('feedback.includeSystem'))!.click();
    await typeEmail('me@example.org');
    button(uiText('feedback.send'))!.click();
    await settle();
    answer.resolve();
    await settle();
    feedbackDialog.show();
    await settle();
    expect([checkbox(uiText('feedback.includeLogs'))!.checked, checkbox(uiText('feedback.includeSystem'))!.checked]).toEqual([false, false]);
    expect([feedbackDraft.kind, feedbackDraft.email]).toEqual(['bug', 'me@example.org']);
  });

  it('a failed send shows its banner until the dialog is closed', async () => {
    feedbackDialog.show();
    await settle();
    await write('It hangs');
    button(uiText('feedback.send'))!.click();
    await settle();
    answer.reject('offline');
    await settle();
    expect(document.querySelector('[role="dialog"] [role="alert"]')).not.toBeNull();
    button(uiText('common.close'))!.click();
    await settle();
    feedbackDialog.show();
    await settle();
    expect(document.querySelector('[role="dialog"] [role="alert"]')).toBeNull();
    expect(messageField()?.value).toBe('It hangs');
  });
});

describe('opening the feedback dialog', () => {
  it.each([
    ['at once', false],
    ['once the entry sheet open beside the page is closed', true],
  ])('puts the focus into the message field when it shows %s', async (_when, behindSheet) => {
    const sheet = document.body.appendChild(document.createElement('div'));
    const closeSheet = behindSheet ? pushLayer({ kind: 'sheet', element: () => sheet, onEscape: () => {} }) : null;
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    feedbackDialog.show();
    await settle();
    await nextFrame();
    expect(messageField() === null).toBe(behindSheet);
    closeSheet?.();
    await settle();
    await nextFrame();
    expect(document.activeElement).toBe(messageField());
  });
});
