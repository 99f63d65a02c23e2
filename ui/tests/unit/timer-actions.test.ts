import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { AppSnapshot, MenuSuggestion, RunningTimer, SuggestionChip } from '../../src/core/wire';
import { feedbackState, resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import { choicePrompt, meetingQueue } from '../../src/views/entry/overlays.svelte';
import {
  openCatalog, openMeetingFlow, startChip, startInternal, startProject, startSuggestion, stopEntryTimers, stopEveryTimer,
  switchToProject,
} from '../../src/views/entry/timerActions.svelte';

let revision = 100;
function running(count: number, untracked = false): void {
  const timers = Array.from({ length: count }, (_, i) => ({ entryId: `E${i}`, description: `T${i}` }) as RunningTimer);
  revision += 1;
  appStore.apply({
    revision,
    timers,
    untracked: untracked ? { workingSince: '', backdatedStart: '', minutes: 20 } : null,
    settings: { language: 'en' },
  } as unknown as AppSnapshot);
}

const suggestion = { projectId: 'P1', projectName: 'Website' } as MenuSuggestion;
const chip = { projectId: 'P2', projectName: 'Shop' } as SuggestionChip;
type Sent = { projectId: string; mode: string; source: string; backdateToUntracked: boolean };
const sent = (): Sent[] => start.mock.calls.map((c) => (c as [Sent])[0]);
let start: MockInstance<(request: Record<string, unknown>) => Promise<void>>;

beforeEach(() => {
  resetTextsForTests('en');
  resetFeedbackForTests();
  start = vi.spyOn(appCommands, 'startTimer').mockResolvedValue(undefined);
});
afterEach(() => {
  choicePrompt.cancel();
  vi.restoreAllMocks();
});

describe('starting a timer', () => {
  it('starts in parallel without a question when asked to, even with two timers running', async () => {
    running(2, true);
    expect(await startProject('P1', 'Website', { parallel: true, backdateToUntracked: true })).toBe(true);
    expect(choicePrompt.current).toBeNull();
    expect(sent()).toEqual([{ projectId: 'P1', description: null, mode: 'parallel', backdateToUntracked: false, source: 'panel' }]);
  });

  const answers: ['confirm' | 'alternative' | null, string | null][] = [
    ['confirm', 'replace'],
    ['alternative', 'parallel'],
    [null, null],
  ];
  it.each(answers)('with one timer running, the answer %s sends %s', async (answer, mode) => {
    running(1);
    const started = startProject('P1', 'Website', { description: 'Specs' });
    expect(choicePrompt.current).toMatchObject({
      title: '1 timer is running',
      message: 'Switch to “Website”, or start it in parallel?',
      confirmLabel: 'Stop and switch',
      alternativeLabel: 'Start in parallel',
    });
    choicePrompt.current!.resolve(answer);
    expect(await started).toBe(mode !== null);
    expect(sent().map((r) => r.mode)).toEqual(mode ? [mode] : []);
  });

  it.each(['', '   '])('names a project stored with the blank name %j as the unknown project in the question', async (name) => {
    running(1);
    const started = startProject('P1', name);
    expect(choicePrompt.current?.message).toBe('Switch to “Unknown Project”, or start it in parallel?');
    choicePrompt.current!.resolve(null);
    expect(await started).toBe(false);
  });

  it('names the number of running timers in the question', async () => {
    running(2);
    const started = startProject('P1', 'Website');
    expect(choicePrompt.current?.title).toBe('2 timers are running');
    choicePrompt.current!.resolve(null);
    expect(await started).toBe(false);
  });

  // With one timer running: the start, whether it asks (then answered "Stop and switch"), and what it sends.
  const starts: [string, () => Promise<boolean>, boolean, Partial<Sent>][] = [
    ['a chip in parallel', () => startChip(chip, true), false, { projectId: 'P2', mode: 'parallel', source: 'chip' }],
    ['a chip', () => startChip(chip, false), true, { projectId: 'P2', mode: 'replace', source: 'chip' }],
    ['a suggestion in parallel', () => startSuggestion(suggestion, true), false, { projectId: 'P1', mode: 'parallel', source: 'suggestion' }],
    ['a switch', () => switchToProject('P3'), false, { projectId: 'P3', mode: 'replace', source: 'panel' }],
  ];
  it.each(starts)('starts %s with the right mode and source', async (_name, run, asks, expected) => {
    running(1);
    const started = run();
    expect(choicePrompt.current !== null).toBe(asks);
    if (asks) choicePrompt.current!.resolve('confirm');
    expect(await started).toBe(true);
    expect(sent()).toEqual([{ description: null, backdateToUntracked: false, ...expected }]);
  });

  it('backdates a suggestion only while no timer runs', async () => {
    running(0, true);
    await startSuggestion(suggestion, false);
    running(1, true);
    const second = startSuggestion(suggestion, false);
    choicePrompt.current!.resolve('confirm');
    await second;
    expect(sent().map((r) => [r.source, r.backdateToUntracked])).toEqual([['suggestion', true], ['suggestion', false]]);
  });

  it('sends one request for two quick starts', async () => {
    running(0);
    let finish!: () => void;
    start.mockImplementation(() => new Promise<void>((r) => (finish = r)));
    const first = startProject('P1', 'Website');
    const second = startProject('P1', 'Website');
    expect(await second).toBe(false);
    finish();
    expect(await first).toBe(true);
    expect(start).toHaveBeenCalledTimes(1);
  });

  it('answers an open question with none when a new one is asked', async () => {
    running(1);
    const first = startProject('P1', 'Website');
    const second = startProject('P2', 'Shop');
    expect(await first).toBe(false);
    choicePrompt.current!.resolve('confirm');
    expect(await second).toBe(true);
    expect(sent().map((r) => r.projectId)).toEqual(['P2']);
  });
});

describe('failures reach the user as one notice', () => {
  it('reports a refused start and a failed internal project', async () => {
    running(0);
    start.mockRejectedValueOnce('Client or project not found');
    expect(await startProject('P9', 'Gone')).toBe(false);
    expect(feedbackState.toast?.message).toBe("Time Tracking Error — Couldn't start timer: Client or project not found");
    vi.spyOn(appCommands, 'ensureInternalProject').mockRejectedValueOnce(new Error('locked'));
    expect(await startInternal()).toBe(false);
    expect(feedbackState.toast?.message).toBe("Time Tracking Error — Couldn't start timer: locked");
  });

  it('reports a failed stop of every timer', async () => {
    vi.spyOn(appCommands, 'stopAllTimers').mockRejectedValueOnce('disk full');
    await stopEveryTimer();
    expect(feedbackState.toast?.message).toContain('Stopping the timer failed');
    expect(feedbackState.toast?.message).toContain('(disk full)');
  });

  // The native side answers a stop its store refused in the words of a failed stop (in the UI's
  // language), with the store's reason: the notice tells it once.
  it.each(['en', 'de'] as const)('tells a stop the store refused once, worded as the native side sent it (%s)', async (lang) => {
    resetTextsForTests(lang);
    const answer = uiText('timer.error.saveFailed', 'database error: database is locked');
    vi.spyOn(appCommands, 'stopTimer').mockRejectedValueOnce(answer);
    await stopEntryTimers(['E1']);
    const single = feedbackState.toast?.message;
    vi.spyOn(appCommands, 'stopAllTimers').mockRejectedValueOnce(answer);
    await stopEveryTimer();
    for (const message of [single, feedbackState.toast?.message]) {
      expect(message).toBe(`${uiText('timer.error.title')} — ${answer}`);
    }
  });

  it('goes on stopping the next timer after a failed stop', async () => {
    const stop = vi.spyOn(appCommands, 'stopTimer').mockRejectedValueOnce('disk full').mockResolvedValue(undefined);
    await stopEntryTimers(['E1', 'E2']);
    expect(stop.mock.calls.map((c) => c[0])).toEqual(['E1', 'E2']);
    expect(feedbackState.toast?.message).toContain('Stopping the timer failed');
    expect(feedbackState.toast?.message).toContain('(disk full)');
  });
});

describe('opening from anywhere', () => {
  it('opens the meeting flow only when meetings wait for a project', () => {
    const shown = meetingQueue.seq;
    appStore.apply({ revision: ++revision, timers: [], unassigned: [], settings: { language: 'en' } } as unknown as AppSnapshot);
    openMeetingFlow();
    expect(meetingQueue.seq).toBe(shown);
    const waiting = [{ entryId: 'm1', title: 'Standup' }];
    appStore.apply({ revision: ++revision, timers: [], unassigned: waiting, settings: { language: 'en' } } as unknown as AppSnapshot);
    openMeetingFlow();
    expect(meetingQueue.seq).toBe(shown + 1);
    expect(meetingQueue.open).toBe(true);
    expect(meetingQueue.queue).toEqual(waiting);
  });

  it('opens a catalog target on the clients page of the main window and ignores a refusal', async () => {
    const open = vi.spyOn(appCommands, 'openMainWindow').mockRejectedValueOnce('window not found');
    await expect(openCatalog({ kind: 'project', id: 'p1' })).resolves.toBeUndefined();
    expect(open.mock.calls).toEqual([['kunden', 'project-p1']]);
  });
});
