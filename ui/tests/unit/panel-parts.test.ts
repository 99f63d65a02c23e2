import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { flushSync } from 'svelte';
import PanelDay from '../../src/views/panel/PanelDay.svelte';
import MeetingFlow from '../../src/views/panel/MeetingFlow.svelte';
import { meetingQueue, newEntry } from '../../src/views/entry/overlays.svelte';
import { panelSession } from '../../src/views/panel/session.svelte';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { MeetingProgress, meetingDefaultProject, meetingTime, meetingTitle } from '../../src/views/panel/meetingFlow.svelte';
import {
  clientChips,
  matchedClient,
  matchedProject,
  onboardingShortcut,
  phaseView,
  projectChips,
  trayHint,
  welcomeFacts,
} from '../../src/views/panel/onboarding';
import { choosable, contextPoint, undoChord } from '../../src/kit/layers/notices';
import { feedbackState, resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import { anyLayerOpen } from '../../src/kit/layers/stack.svelte';
import ContextMenuHost from '../../src/kit/layers/ContextMenuHost.svelte';
import { confirmAction, showNotice, tryOrReport } from '../../src/views/notice';
import { resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { AppSnapshot, Catalog, DayTimeline, EntryView, PanelClient, ShellState, UnassignedEntry } from '../../src/core/wire';
import { cleanUpMounted, clickStrip, expectTheGapClickedLastOpens, gapDay, holdBackfills, mountForTest, settle } from './helpers';

const total = { baseMinutes: 0, baseEarnings: 0, running: [] };
function client(id: string, name: string, projects: string[] = []): PanelClient {
  return {
    id,
    name,
    color: null,
    currencyCode: 'EUR',
    totals: total,
    projects: projects.map((p, i) => ({ id: `${id}-P${i}`, clientId: id, name: p, totals: total, runningEntryIds: [] })),
    hasRunningTimer: false,
  };
}

describe('meeting flow', () => {
  it('walks save, skip, save to two assigned and done', () => {
    const p = new MeetingProgress(3);
    expect([p.position, p.last, p.done]).toEqual([1, false, false]);
    p.markAssigned();
    p.advance();
    p.advance();
    expect(p.last).toBe(true);
    p.markAssigned();
    p.advance();
    expect([p.done, p.assigned]).toEqual([true, 2]);
    p.advance();
    p.markAssigned();
    expect([p.index, p.assigned]).toEqual([3, 2]);
  });

  const catalog = {
    clients: [{ id: 'C1', isActive: true }, { id: 'C2', isActive: false }],
    projects: [
      { id: 'a', clientId: 'C1', name: 'alpha', isActive: true },
      { id: 'b', clientId: 'C1', name: 'Beta', isActive: true },
      { id: 'z', clientId: 'C1', name: 'Archived', isActive: false },
      { id: 'c', clientId: 'C2', name: 'Gone', isActive: true },
    ],
  } as unknown as Catalog;
  it.each([
    ['capitals sort first in plain order', 'C1', 'b'],
    ['a client id in other letter case, as the meeting app wrote it', 'c1', 'b'],
    ['no client proposes nothing', null, ''],
    ['an archived client has nothing startable', 'C2', ''],
  ])('%s', (_n, clientId, id) => {
    expect(meetingDefaultProject({ clientId }, catalog)).toBe(id);
  });
  it('without a catalog nothing is proposed', () => {
    expect(meetingDefaultProject({ clientId: 'C1' }, null)).toBe('');
  });

  it('titles and times of an entry', () => {
    expect(meetingTitle({ description: '  Kickoff ' }, 'Meeting')).toBe('Kickoff');
    expect(meetingTitle({ description: '   ' }, 'Meeting')).toBe('Meeting');
    const start = new Date(2026, 2, 2, 9, 5).toISOString();
    expect(meetingTime({ startTime: start, endTime: null })).toBe('09:05–?');
  });
});

describe('onboarding', () => {
  const clients = [client('C1', 'Nordlicht Studio', ['Website', 'Logo']), client('RURE-INTERNAL', 'Internal', ['Admin']), client('C2', 'Atelier', [])];

  it('a name equal apart from case and blanks picks the client and its project', () => {
    const c = matchedClient(clients, '  nordlicht STUDIO ', 'en');
    expect(c?.id).toBe('C1');
    expect(matchedProject(c, 'website ', 'en')?.id).toBe('C1-P0');
    expect(matchedClient(clients, 'internal', 'en')).toBeNull();
    expect(matchedClient(clients, '   ', 'en')).toBeNull();
  });

  it('offers six client chips at most, all of them once one matches', () => {
    const eight = Array.from({ length: 8 }, (_, i) => client(`C${i}`, `Client ${i}`));
    expect(clientChips(eight, '', 'en')).toHaveLength(6);
    expect(clientChips(eight, 'client 7', 'en')).toHaveLength(6);
    expect(clientChips(eight, 't 7', 'en').map((c) => c.id)).toEqual(['C7']);
    expect(clientChips([client('C1', '  ')], '', 'en')).toEqual([]);
  });

  it('offers the matched client projects that contain the typed name', () => {
    const c = clients[0];
    expect(projectChips(c, 'web', 'en').map((p) => p.name)).toEqual(['Website']);
    expect(projectChips(c, 'website', 'en').map((p) => p.name)).toEqual(['Website', 'Logo']);
    expect(projectChips(null, '', 'en')).toEqual([]);
  });

  it.each([
    ['setup', 'setup'],
    ['quickTrack', 'welcome'],
    ['drag', 'welcome'],
    ['trayHint', 'welcome'],
    [null, 'welcome'],
  ])('the native phase %s shows the %s page', (phase, view) => {
    expect(phaseView(phase)).toBe(view);
  });

  it('counts only ordinary clients as steps done', () => {
    expect(welcomeFacts([client('RURE-INTERNAL', 'Internal', ['Admin'])])).toEqual({ hasClient: false, hasProject: false });
    expect(welcomeFacts(clients)).toEqual({ hasClient: true, hasProject: true });
    expect(welcomeFacts([client('C2', 'Atelier', []), client('RURE-INTERNAL', 'Internal', ['Admin'])])).toEqual({ hasClient: true, hasProject: false });
  });

  const shell = (over: Partial<ShellState>) =>
    ({ os: 'linux', trayAvailable: true, showTrayHint: false, hotkey: { status: 'active', accelerator: 'Ctrl+Alt+T' }, ...over }) as ShellState;
  it.each([
    ['Linux without a tray', shell({ trayAvailable: false }), 'linux'],
    ['Linux with a tray', shell({}), null],
    ['Windows asking for the hint', shell({ os: 'windows', showTrayHint: true }), 'windows'],
    ['Linux with a tray asking for it', shell({ showTrayHint: true }), 'windows'],
  ])('tray hint on %s', (_n, s, hint) => {
    expect(trayHint(s)).toBe(hint);
  });

  const parts = (accelerator: string, os: string) => (os === 'macos' ? ['⌃', '⇧', 'K'] : accelerator.split('+'));
  it.each([
    ['an active shortcut', shell({}), 'Ctrl+Alt+T'],
    ['a shortcut through the portal', shell({ hotkey: { status: 'activePortal', accelerator: 'Super+Space' } as ShellState['hotkey'] }), 'Super+Space'],
    ['no rejected shortcut', shell({ hotkey: { status: 'rejected', accelerator: 'Ctrl+Alt+T' } as ShellState['hotkey'] }), null],
    ['no empty shortcut', shell({ hotkey: { status: 'active', accelerator: '' } as ShellState['hotkey'] }), null],
    ['macOS keys without a joining sign', shell({ os: 'macos', hotkey: { status: 'active', accelerator: 'Ctrl+Shift+K' } as ShellState['hotkey'] }), '⌃⇧K'],
  ])('the tray hint names %s', (_n, s, label) => {
    expect(onboardingShortcut(s, parts)).toBe(label);
  });
});

describe('notices and context menus', () => {
  beforeEach(() => {
    resetFeedbackForTests();
    resetTextsForTests('en');
  });

  it('a notice with an empty message shows the title alone', async () => {
    await showNotice({ title: uiText('common.error'), message: '' });
    expect(feedbackState.toast?.message).toBe('Error');
    await showNotice({ title: 'Error', message: 'Disk full' });
    expect(feedbackState.toast?.message).toBe('Error — Disk full');
  });

  it('tryOrReport answers whether the action went through and reports only a failure', async () => {
    expect(await tryOrReport(() => Promise.resolve('done'))).toBe(true);
    expect(feedbackState.toast).toBeNull();
    expect(await tryOrReport(() => Promise.reject(new Error('Disk full')))).toBe(false);
    expect(feedbackState.toast?.message).toBe('Error — Disk full');
  });

  it.each([
    ['a destructive question', true, 'destructive'],
    ['any other question', false, 'consequence'],
  ] as const)('confirmAction asks %s in its own tone and answers with the choice', async (_n, destructive, tone) => {
    const answer = confirmAction({ destructive, title: 'Reset?', message: 'All data', confirmLabel: 'Reset' });
    expect(feedbackState.confirm).toMatchObject({ tone, title: 'Reset?', message: 'All data', confirmLabel: 'Reset' });
    feedbackState.confirm!.onconfirm();
    expect(await answer).toBe(true);
  });

  const field = document.createElement('input');
  const area = document.createElement('div');
  area.setAttribute('contenteditable', 'true');
  const list = document.createElement('select');
  const plain = document.createElement('div');
  const key = (over: Partial<KeyboardEvent>) =>
    ({ key: 'z', code: 'KeyZ', ctrlKey: true, metaKey: false, shiftKey: false, altKey: false, defaultPrevented: false, target: plain, ...over }) as KeyboardEvent;
  it.each([
    ['Ctrl+Z on the page undoes', key({}), true],
    ['Cmd+Z on the page undoes', key({ ctrlKey: false, metaKey: true }), true],
    ['Ctrl+Z in a text field does not', key({ target: field }), false],
    ['Ctrl+Z in an editable element does not', key({ target: area }), false],
    ['Ctrl+Z in a selection list does not', key({ target: list }), false],
    ['Ctrl+Alt+Z does not', key({ altKey: true }), false],
    ['Ctrl+Shift+Z does not', key({ shiftKey: true }), false],
    ['Z alone does not', key({ ctrlKey: false }), false],
    ['an already handled press does not', key({ defaultPrevented: true }), false],
    ['Ctrl+Z on AZERTY, the US W key, undoes', key({ code: 'KeyW' }), true],
    ['Ctrl+Z on a Cyrillic layout, the key of "я", undoes', key({ key: 'я' }), true],
    ['Ctrl+Y on QWERTZ, the US Z key, does not', key({ key: 'y' }), false],
  ])('%s', (_n, e, yes) => {
    expect(undoChord(e)).toBe(yes);
  });

  it('a menu of separators and notes has nothing to choose', () => {
    expect(choosable([{ kind: 'separator' }, { kind: 'note', label: 'x' }, { kind: 'group', label: 'g', items: [] }])).toBe(false);
    expect(choosable([{ kind: 'group', label: 'g', items: [{ label: 'Open' }] }])).toBe(true);
  });

  it('a context menu host opens nothing for items without a choice, and says when its menu has closed', async () => {
    onTestFinished(cleanUpMounted);
    const onclose = vi.fn();
    const target = document.body.appendChild(document.createElement('div'));
    const host = mountForTest(ContextMenuHost, { target, props: { label: 'Entry', onclose } }) as unknown as {
      openAt: (e: MouseEvent, items: unknown[]) => boolean;
      close: () => void;
    };
    const press = () => new MouseEvent('contextmenu', { cancelable: true, detail: 1, clientX: 5, clientY: 6 });
    const empty = press();
    expect(host.openAt(empty, [{ kind: 'separator' }, { kind: 'note', label: 'x' }])).toBe(false);
    expect(empty.defaultPrevented).toBe(true);
    flushSync();
    expect(anyLayerOpen()).toBe(false);
    expect(host.openAt(press(), [{ label: 'Open' }])).toBe(true);
    await settle();
    expect(anyLayerOpen()).toBe(true);
    expect(onclose).not.toHaveBeenCalled();
    host.close();
    await settle();
    expect(anyLayerOpen()).toBe(false);
    expect(onclose).toHaveBeenCalledTimes(1);
  });

  it('opens at the pointer, or below the target for the keyboard', () => {
    const target = document.createElement('button');
    target.getBoundingClientRect = () => ({ left: 40, bottom: 70 }) as DOMRect;
    expect(contextPoint({ detail: 1, clientX: 5, clientY: 6, target } as unknown as MouseEvent)).toEqual({ x: 5, y: 6 });
    expect(contextPoint({ detail: 0, clientX: 0, clientY: 0, target } as unknown as MouseEvent)).toEqual({ x: 40, y: 70 });
    // A click in the window's very corner is still a pointer press.
    expect(contextPoint({ detail: 1, clientX: 0, clientY: 0, target } as unknown as MouseEvent)).toEqual({ x: 0, y: 0 });
  });
});

describe('panel day section', () => {
  let target: HTMLElement;
  beforeEach(() => {
    resetTextsForTests('en');
    appStore.snapshot = { revision: 1, dataRevision: 1, timeline: null } as unknown as AppSnapshot;
    target = document.createElement('div');
    document.body.appendChild(target);
  });
  afterEach(() => {
    cleanUpMounted();
    appStore.snapshot = null;
    vi.restoreAllMocks();
  });
  const state = () => target.querySelector('.state')?.textContent;
  const previous = () => {
    target.querySelector<HTMLButtonElement>('button[aria-label="Previous day"]')!.click();
    flushSync();
  };
  // Yesterday's strip, 13 May, with one block for each entry named.
  const at = (h: number) => `2026-05-13T${String(h).padStart(2, '0')}:00:00Z`;
  const block = (entryId: string, h: number) => ({
    entryId, start: at(h), end: at(h + 1), lane: 0, unassigned: false, running: false, color: null,
    description: entryId, notes: null, clientName: 'Acme', projectName: 'Site', projectId: 'P1',
  });
  const yesterday = (blocks: ReturnType<typeof block>[]) => ({
    dayOffset: -1, dayStart: at(0), dayEnd: '2026-05-14T00:00:00Z', isToday: false,
    window: { start: at(8), end: at(18) }, hourTicks: [], blocks, laneCount: 1, gaps: [], segments: [],
    trackedSeconds: blocks.length * 3600, unassignedCount: 0, captureEnabled: false,
  }) as DayTimeline;

  it('says a day is loading while it loads, whatever the day before it did', async () => {
    vi.spyOn(appCommands, 'getDayTimeline').mockImplementation((offset: number) =>
      offset === -1 ? Promise.reject('database is locked') : new Promise<DayTimeline>(() => {}),
    );
    mountForTest(PanelDay, { target });
    flushSync();
    previous();
    await vi.waitFor(() => expect(state()).toBe("Couldn't load data."));
    previous();
    expect(state()).toBe('Loading…');
  });

  it('keeps the day asked for after a change when the one asked for before answers later', async () => {
    const asked: ((tl: DayTimeline) => void)[] = [];
    vi.spyOn(appCommands, 'getDayTimeline').mockImplementation(() => new Promise((resolve) => asked.push(resolve)));
    mountForTest(PanelDay, { target });
    flushSync();
    previous();
    // An entry of yesterday is deleted elsewhere; the panel asks again before the first answer.
    appStore.snapshot = { ...appStore.snapshot!, revision: 2, dataRevision: 2 };
    flushSync();
    expect(asked).toHaveLength(2);
    const blocks = () => Array.from(target.querySelectorAll<HTMLElement>('[data-entry-id]')).map((b) => b.dataset.entryId);
    asked[1](yesterday([block('standup', 9)]));
    await vi.waitFor(() => expect(blocks()).toEqual(['standup']));
    asked[0](yesterday([block('review', 8), block('standup', 9)]));
    await Promise.resolve();
    await Promise.resolve();
    flushSync();
    expect(blocks()).toEqual(['standup']);
  });

  it('says it could not load the day again after a change, not the day as it was read before', async () => {
    const asked: { resolve: (tl: DayTimeline) => void; reject: (error: unknown) => void }[] = [];
    vi.spyOn(appCommands, 'getDayTimeline').mockImplementation(() => new Promise((resolve, reject) => asked.push({ resolve, reject })));
    mountForTest(PanelDay, { target });
    flushSync();
    previous();
    const blocks = () => Array.from(target.querySelectorAll<HTMLElement>('[data-entry-id]')).map((b) => b.dataset.entryId);
    asked[0].resolve(yesterday([block('review', 8), block('standup', 9)]));
    await vi.waitFor(() => expect(blocks()).toEqual(['review', 'standup']));
    // The change deletes "review"; the day cannot be read again.
    appStore.snapshot = { ...appStore.snapshot!, revision: 2, dataRevision: 2 };
    flushSync();
    expect(asked).toHaveLength(2);
    asked[1].reject('database is locked');
    await vi.waitFor(() => expect(state()).toBe("Couldn't load data."));
    expect(blocks()).toEqual([]);
  });

  // Yesterday is asked for, the panel goes back to today and an entry changes there; the answer
  // to the first question comes after that and is no answer for yesterday as it is now.
  it('shows a day asked for again after going back to today as loading, not the answer asked for before', async () => {
    const asked: ((tl: DayTimeline) => void)[] = [];
    vi.spyOn(appCommands, 'getDayTimeline').mockImplementation(() => new Promise((resolve) => asked.push(resolve)));
    mountForTest(PanelDay, { target });
    flushSync();
    previous();
    target.querySelector<HTMLButtonElement>('button[aria-label="Next day"]')!.click();
    flushSync();
    appStore.snapshot = { ...appStore.snapshot!, revision: 2, dataRevision: 2 };
    flushSync();
    const day = '2026-05-13T00:00:00Z';
    asked[0]({
      dayOffset: -1, dayStart: day, dayEnd: '2026-05-14T00:00:00Z', isToday: false,
      window: { start: '2026-05-13T08:00:00Z', end: '2026-05-13T18:00:00Z' }, hourTicks: [], laneCount: 1, gaps: [], segments: [],
      blocks: [{
        entryId: 'review', start: '2026-05-13T08:00:00Z', end: '2026-05-13T09:00:00Z', lane: 0, unassigned: false, running: false,
        color: null, description: 'review', notes: null, clientName: 'Acme', projectName: 'Site', projectId: 'P1',
      }],
      trackedSeconds: 3600, unassignedCount: 0, captureEnabled: false,
    } as DayTimeline);
    await settle();
    previous();
    expect(asked).toHaveLength(2);
    expect(target.querySelector('[data-entry-id]')).toBeNull();
    expect(state()).toBe('Loading…');
  });

  // Today's strip with two gaps (`gapDay`).
  describe('a gap clicked to add time', () => {
    const { at, x: gapAt } = gapDay;
    let answers: { start: string; answer: () => void }[];
    beforeEach(() => {
      appStore.snapshot = { revision: 1, dataRevision: 1, timers: [], settings: {}, timeline: gapDay.timeline() } as unknown as AppSnapshot;
      answers = holdBackfills();
      newEntry.open = false;
      newEntry.initial = null;
    });
    afterEach(() => {
      newEntry.open = false;
      newEntry.initial = null;
    });
    const press = (x: number) => clickStrip(target, x);

    it('opens the entry for the gap clicked last when the one clicked before answers after it', async () => {
      mountForTest(PanelDay, { target });
      flushSync();
      await expectTheGapClickedLastOpens(target, answers);
    });

    it('opens an empty entry when the gap clicked last gets no proposal, and nothing for a failure of one clicked before', async () => {
      const failures: (() => void)[] = [];
      vi.mocked(appCommands.prepareBackfill).mockImplementation(
        (start: string, end: string) =>
          new Promise((resolve, reject) => {
            answers.push({ start, answer: () => resolve({ start, end, description: null, suggestedClientId: null, suggestedProjectId: null } as never) });
            failures.push(() => reject(new Error('database is locked')));
          }),
      );
      mountForTest(PanelDay, { target });
      flushSync();
      press(gapAt(9));
      failures[0]();
      await settle();
      expect(newEntry.open).toBe(true);
      expect(newEntry.initial).toBeNull();

      press(gapAt(9));
      press(gapAt(14));
      answers[2].answer();
      await settle();
      const opened = newEntry.seq;
      failures[1]();
      await settle();
      expect(newEntry.seq).toBe(opened);
      expect(newEntry.initial?.start.toISOString()).toBe(at(14));
    });

    it('opens nothing when the panel hid before the answer', async () => {
      mountForTest(PanelDay, { target });
      flushSync();
      press(gapAt(9));
      panelSession.onHidden(appStore.snapshot);
      flushSync();
      answers[0].answer();
      await settle();
      expect(newEntry.open).toBe(false);
    });
  });

  // Yesterday is asked for at 23:59:30 on 14 May; at midnight "yesterday" is the day that just
  // ended, not the 13th the strip was asked for, or loaded with.
  it.each([
    ['while it loads', false],
    ['once it has loaded', true],
  ])('asks for an earlier day again when midnight passes %s and shows it loading', async (_name, loaded) => {
    const asked: { offset: number; answer: (tl: DayTimeline) => void }[] = [];
    vi.spyOn(appCommands, 'getDayTimeline').mockImplementation(
      (offset: number) => new Promise<DayTimeline>((answer) => asked.push({ offset, answer })),
    );
    const before = appStore.now;
    try {
      appStore.now = new Date(2026, 4, 14, 23, 59, 30).getTime();
      mountForTest(PanelDay, { target });
      flushSync();
      previous();
      if (loaded) {
        asked[0].answer(yesterday([block('standup', 9)]));
        await settle();
        expect(target.querySelector('[data-entry-id="standup"]')).not.toBeNull();
      }
      appStore.now += 20_000;
      flushSync();
      expect(asked.map((a) => a.offset)).toEqual([-1]);
      appStore.now += 20_000;
      flushSync();
      expect(asked.map((a) => a.offset)).toEqual([-1, -1]);
      expect(target.querySelector('[data-entry-id]')).toBeNull();
      expect(state()).toBe('Loading…');
    } finally {
      appStore.now = before;
    }
  });
});

describe('meeting flow dialog', () => {
  beforeEach(() => resetTextsForTests('en'));
  afterEach(() => {
    cleanUpMounted();
    meetingQueue.open = false;
    appStore.snapshot = null;
    resetFeedbackForTests();
    vi.restoreAllMocks();
  });
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
    flushSync();
  };
  const standup: UnassignedEntry = {
    id: 'm1', description: 'Standup', startTime: '2026-05-14T09:00:00Z', endTime: '2026-05-14T09:30:00Z',
    durationMinutes: 30, origin: 'riri', ririMeetingUuid: 'u1', clientId: 'C1',
  };
  /** The stored entry of `standup` as the flow reads it before a write; null once deleted. */
  const storedStandup = (now: Partial<EntryView> | null = {}) =>
    (now ? { id: 'm1', description: 'Standup', clientId: 'C1', projectId: null, isIgnored: false, ...now } : null) as EntryView | null;
  const button = (label: string) =>
    Array.from(document.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label)!;

  /** Opens the flow over `standup`, with a catalog that proposes its project, and waits until it can be saved. */
  async function openOnStandup() {
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({
      clients: [{ id: 'C1', name: 'Acme', isActive: true }],
      projects: [{ id: 'P1', clientId: 'C1', name: 'Site', isActive: true }],
    } as unknown as Catalog);
    appStore.snapshot = { revision: 1, dataRevision: 1, timers: [], settings: {} } as unknown as AppSnapshot;
    mountForTest(MeetingFlow, { target: document.body.appendChild(document.createElement('div')) });
    meetingQueue.show([standup]);
    await vi.waitFor(() => expect(document.body.textContent).toContain('Standup'));
    await vi.waitFor(() => expect(button(uiText('meetings.flow.saveDone')).disabled).toBe(false));
  }

  /** Presses a footer button of the flow, and confirms when it asks (a discard does). */
  async function press(action: string) {
    button(uiText(action)).click();
    await settle();
    if (feedbackState.confirm) {
      feedbackState.confirm.onconfirm();
      await settle();
    }
  }

  // The summary counts the meetings that got a project: one reads in the singular, more in the plural.
  it.each([
    ['one saved', ['meetings.flow.saveDone'], 'meetings.flow.done.body.one', 1],
    ['saved, skipped, saved', ['meetings.flow.saveNext', 'meetings.flow.skip', 'meetings.flow.saveDone'], 'meetings.flow.done.body.other', 2],
  ])('a walk of %s ends with the count of meetings assigned', async (_, actions, body, assigned) => {
    vi.spyOn(appCommands, 'getEntry').mockImplementation(async (id) => storedStandup({ id }));
    vi.spyOn(appCommands, 'assignEntry').mockResolvedValue(undefined);
    await openOnStandup();
    meetingQueue.show(actions.map((_a, i) => ({ ...standup, id: `m${i + 1}` })));
    for (const action of actions) {
      await vi.waitFor(() => expect(button(uiText(action)).disabled).toBe(false));
      await press(action);
    }
    expect(document.body.textContent).toContain(uiText('meetings.flow.done.title'));
    expect(document.body.textContent).toContain(uiText(body, assigned));
  });

  // Each meeting proposes its own client's project: one without a client proposes none, so that
  // Save waits for a pick instead of booking it to the project of the meeting before.
  it('a meeting without a client after one with a proposal starts with no project chosen', async () => {
    vi.spyOn(appCommands, 'getEntry').mockImplementation(async (id) => storedStandup({ id }));
    await openOnStandup();
    meetingQueue.show([standup, { ...standup, id: 'm2', description: 'Planning', clientId: null }]);
    await vi.waitFor(() => expect(button(uiText('meetings.flow.saveNext')).disabled).toBe(false));
    await press('meetings.flow.skip');
    expect(document.querySelector('.entry .name')?.textContent).toBe('Planning');
    expect(button(uiText('meetings.flow.saveDone')).disabled).toBe(true);
  });

  it('a refused ignore keeps the meeting shown and tells no success', async () => {
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(storedStandup());
    vi.spyOn(appCommands, 'setEntryIgnored').mockRejectedValue('database is locked');
    await openOnStandup();
    await press('main.meetings.ignore');
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(uiText('common.loadError'));
    expect(document.querySelector('.entry .name')?.textContent).toBe('Standup');
    expect(feedbackState.toast).toBeNull();
  });

  // A discard deletes the meeting's entry but never one on an invoice; an ignore's undo takes the
  // ignore back, after the flow has moved on.
  it('a discard keeps invoiced entries locked, and undoing an ignore un-ignores the meeting', async () => {
    vi.spyOn(appCommands, 'getEntry').mockImplementation(async (id) => storedStandup({ id }));
    const remove = vi.spyOn(appCommands, 'deleteEntry').mockResolvedValue(undefined);
    const ignored = vi.spyOn(appCommands, 'setEntryIgnored').mockResolvedValue(undefined);
    await openOnStandup();
    meetingQueue.show([standup, { ...standup, id: 'm2', description: 'Planning' }, { ...standup, id: 'm3', description: 'Retro' }]);
    await settle();
    await press('meetings.flow.discard');
    expect(remove.mock.calls).toEqual([['m1', false]]);
    await vi.waitFor(() => expect(document.querySelector('.entry .name')?.textContent).toBe('Planning'));
    await press('main.meetings.ignore');
    await vi.waitFor(() => expect(document.querySelector('.entry .name')?.textContent).toBe('Retro'));
    expect(feedbackState.toast?.message).toBe(uiText('main.meetings.ignored.done', 'Planning'));
    feedbackState.toast?.undo?.();
    await settle();
    expect(ignored.mock.calls).toEqual([['m2', true], ['m2', false]]);
  });

  it('stays open with Close off while a project is being saved, and shows a refused save', async () => {
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(storedStandup());
    let refuse: () => void = () => {};
    vi.spyOn(appCommands, 'assignEntry').mockImplementation(() => new Promise((_resolve, reject) => (refuse = () => reject('database is locked'))));
    await openOnStandup();
    button(uiText('meetings.flow.saveDone')).click();
    await settle();
    expect(button(uiText('common.close')).disabled).toBe(true);
    button(uiText('common.close')).click();
    await settle();
    expect(meetingQueue.open).toBe(true);
    refuse();
    await settle();
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(uiText('common.loadError'));
  });

  // The panel closes the flow when it hides, while a write may still wait for the suite's lock;
  // the flow opened again afterwards walks its own copy, which that write's answer leaves alone.
  it.each([
    ['saved', 'meetings.flow.saveDone', 'assignEntry'],
    ['ignored', 'main.meetings.ignore', 'setEntryIgnored'],
    ['discarded', 'meetings.flow.discard', 'deleteEntry'],
  ] as const)('a meeting %s just before the flow was opened anew moves the new opening on by nothing', async (_, action, write) => {
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(storedStandup());
    for (const other of ['assignEntry', 'setEntryIgnored', 'deleteEntry'] as const) {
      if (other !== write) vi.spyOn(appCommands, other).mockResolvedValue(undefined);
    }
    let answer: () => void = () => {};
    vi.spyOn(appCommands, write).mockImplementation(() => new Promise<void>((resolve) => (answer = resolve)));
    await openOnStandup();
    await press(action);
    expect(appCommands[write]).toHaveBeenCalledTimes(1);

    meetingQueue.open = false;
    const planning = { ...standup, id: 'm2', description: 'Planning' };
    meetingQueue.show([standup, planning]);
    await settle();
    answer();
    await settle();
    expect(document.body.textContent).toContain(uiText('meetings.flow.progress', 1, 2));
    expect(document.querySelector('.entry .name')?.textContent).toBe('Standup');
    for (let i = 0; i < 2; i++) {
      button(uiText('meetings.flow.skip')).click();
      await settle();
    }
    expect(document.body.textContent).toContain(uiText('meetings.flow.done.titleNone'));
  });

  // The flow answers an action by moving on to the next meeting, whose buttons stand where the
  // pressed one was: a double-click's second click meant no action on a meeting not yet seen.
  it.each([
    ['saved', 'meetings.flow.saveNext', 'assignEntry', ['m1', 'P1']],
    ['ignored', 'main.meetings.ignore', 'setEntryIgnored', ['m1', true]],
  ] as const)('a double-click leaves the next meeting as it is when the first is %s', async (_, action, write, once) => {
    vi.spyOn(appCommands, 'getEntry').mockImplementation(async (id) => storedStandup({ id }));
    const sent = vi.spyOn(appCommands, write).mockResolvedValue(undefined);
    await openOnStandup();
    meetingQueue.show([standup, { ...standup, id: 'm2', description: 'Planning' }]);
    await vi.waitFor(() => expect(button(uiText('meetings.flow.saveNext')).disabled).toBe(false));
    const pressed = button(uiText(action));
    const click = (detail: number) => pressed.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail }));
    click(1);
    await vi.waitFor(() => expect(document.querySelector('.entry .name')?.textContent).toBe('Planning'));
    click(2);
    await settle();
    expect(sent.mock.calls).toEqual([once]);
  });

  // The panel closes the flow when it hides; the discard question it had asked goes with it, so
  // that no question about a meeting no longer shown waits to delete it in the next showing.
  it.each([
    ['closed', () => (meetingQueue.open = false)],
    ['opened anew', () => meetingQueue.show([{ ...standup, id: 'm2', description: 'Planning' }])],
  ])('a discard question still open when the flow is %s is taken away unanswered', async (_, leave) => {
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(storedStandup());
    const remove = vi.spyOn(appCommands, 'deleteEntry').mockResolvedValue(undefined);
    await openOnStandup();
    button(uiText('meetings.flow.discard')).click();
    await settle();
    expect(feedbackState.confirm?.title).toBe(uiText('meetings.flow.discard.confirm.title'));
    leave();
    await settle();
    expect(feedbackState.confirm).toBeNull();
    await settle();
    expect(remove).not.toHaveBeenCalled();
  });

  // The flow walks a copy of the meetings taken when it opened. One that got a project on the
  // phone or in the main window, was ignored or deleted meanwhile is left as it now is: a discard
  // would delete a booked entry, a save would move it to another project.
  it.each([
    ['discarded', 'given a project on the phone', 'meetings.flow.discard', { projectId: 'P9', clientId: 'C9' }],
    ['saved', 'given a project in the main window', 'meetings.flow.saveDone', { projectId: 'P9', clientId: 'C9' }],
    ['ignored', 'ignored elsewhere', 'main.meetings.ignore', { isIgnored: true }],
    ['discarded', 'deleted elsewhere', 'meetings.flow.discard', null],
  ])('a meeting %s in the flow after it was %s is left alone', async (_, _how, action, now) => {
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(storedStandup(now));
    const writes = [
      vi.spyOn(appCommands, 'assignEntry').mockResolvedValue(undefined),
      vi.spyOn(appCommands, 'deleteEntry').mockResolvedValue(undefined),
      vi.spyOn(appCommands, 'setEntryIgnored').mockResolvedValue(undefined),
    ];
    await openOnStandup();
    await press(action);
    await vi.waitFor(() => expect(document.body.textContent).toContain(uiText('meetings.flow.done.titleNone')));
    for (const write of writes) expect(write).not.toHaveBeenCalled();
    expect(feedbackState.toast?.message).toBe(uiText('meetings.flow.handledElsewhere', 'Standup'));
  });
});
