import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tick } from 'svelte';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { kitText, resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { AppSnapshot, EntryView } from '../../src/core/wire';
import { feedbackState, resetFeedbackForTests, undoToast } from '../../src/kit/layers/feedback.svelte';
import { entryDeleter } from '../../src/views/entry/deleter.svelte';
import EntryEditor from '../../src/views/entry/EntryEditor.svelte';
import NewEntryOverlay from '../../src/views/entry/NewEntryOverlay.svelte';
import { backfillDefaults } from '../../src/views/entry/draft';
import { newEntry } from '../../src/views/entry/overlays.svelte';
import { mainNav } from '../../src/views/main/nav.svelte';
import { cleanUpMounted, menuItem, mountForTest, settle, unmountAll } from './helpers';

function runningEntry(startedMsAgo: number): EntryView {
  return {
    id: 'e1', description: 'Started in the panel', notes: null, clientId: 'C1', clientName: 'Acme', clientColor: null,
    projectId: 'P1', projectName: 'Website', startTime: new Date(Date.now() - startedMsAgo).toISOString(), endTime: null,
    durationMinutes: 0, isRunning: true, isManual: false, billable: true, origin: 'timer', ririMeetingUuid: null,
    invoiceRef: null, invoiceTitle: null, isInvoiced: false, draftInvoiceRef: null, earnings: 0, currencyCode: 'EUR',
    isIgnored: false,
  };
}

beforeEach(() => {
  resetTextsForTests('en');
  resetFeedbackForTests();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(() => {
  cleanUpMounted();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

/** Mounts the editor of entry e1 and answers its description field. */
async function openEditor(onclose?: () => void) {
  const target = document.createElement('div');
  document.body.appendChild(target);
  mountForTest(EntryEditor, { target, props: { entryId: 'e1', onclose } });
  await settle();
  const input = target.querySelector<HTMLInputElement>(`input[placeholder="${uiText('entry.description.placeholder')}"]`);
  expect(input).not.toBeNull();
  return { target, input: input! };
}

/** Presses a button as the keyboard does: focused first, then clicked. */
async function press(button: HTMLButtonElement) {
  button.focus();
  button.click();
  await settle();
}

async function type(input: HTMLInputElement, text: string) {
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

describe('the entry editor checks against the real clock', () => {
  // The store's tick lags (a hidden window's timers are slowed): the entry started after the
  // last tick, so by the tick it starts in the future, by the clock it does not.
  it.each([
    ['saved after its pause', false],
    ['saved when closed at once', true],
  ])('an edit of a timer started since the last tick is %s', async (_, closeAtOnce) => {
    appStore.now = Date.now() - 5_000;
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(runningEntry(1_000));
    const update = vi.spyOn(appCommands, 'updateRunningEntry').mockResolvedValue(undefined);
    let closed = false;
    const { target, input } = await openEditor(() => (closed = true));
    await type(input, 'Edited in the panel sheet');
    if (closeAtOnce) {
      (target.querySelector(`button[aria-label="${uiText('common.close')}"]`) as HTMLButtonElement).click();
      await settle();
      expect(closed).toBe(true);
      expect(feedbackState.confirm).toBeNull();
      unmountAll();
    } else {
      vi.advanceTimersByTime(700);
    }
    await settle();
    expect(update).toHaveBeenCalledTimes(1);
    expect(update.mock.calls[0][0]).toBe('e1');
    expect(JSON.stringify(update.mock.calls[0][1])).toContain('Edited in the panel sheet');
  });
});

describe('the entry editor saves one entry one save after another', () => {
  // A backend whose answers overtake each other: the newest call it holds is answered (and
  // written) first. Two saves in flight at once would leave the older text stored.
  it.each([
    ['a running entry', true],
    ['a finished entry', false],
  ])('the last text typed into %s is the one stored', async (_, isRunning) => {
    appStore.now = Date.now();
    const shown: EntryView = isRunning
      ? runningEntry(60_000)
      : {
          ...runningEntry(2 * 3_600_000), isRunning: false, durationMinutes: 60,
          endTime: new Date(Date.now() - 3_600_000).toISOString(),
        };
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(shown);
    let stored = shown.description;
    let inFlight = 0;
    let mostInFlight = 0;
    const held: Array<() => void> = [];
    const backend = (_id: string, input: Record<string, unknown>) =>
      new Promise<void>((resolve) => {
        mostInFlight = Math.max(mostInFlight, ++inFlight);
        held.push(() => {
          stored = String(input.description);
          inFlight--;
          resolve();
        });
      });
    const command = isRunning ? 'updateRunningEntry' : 'updateEntry';
    vi.spyOn(appCommands, command).mockImplementation(backend as never);
    const { input } = await openEditor();
    for (const text of ['Draft one', 'Draft two', 'Final text']) {
      await type(input, text);
      vi.advanceTimersByTime(700);
      await settle();
    }
    while (held.length > 0) {
      for (const answer of held.splice(0).reverse()) answer();
      await settle();
    }
    expect(stored).toBe('Final text');
    expect(mostInFlight).toBe(1);
  });
});

describe('the entry editor after a save', () => {
  afterEach(() => {
    appStore.snapshot = null;
  });

  it('an entry asked for before a save answered and answering after it does not put the old text back', async () => {
    appStore.now = Date.now();
    appStore.snapshot = { revision: 1, dataRevision: 1, currencyCode: 'EUR', timers: [], settings: {} } as unknown as AppSnapshot;
    const before: EntryView = {
      ...runningEntry(2 * 3_600_000), isRunning: false, durationMinutes: 60, endTime: new Date(Date.now() - 3_600_000).toISOString(),
    };
    const asked: ((e: EntryView) => void)[] = [];
    vi.spyOn(appCommands, 'getEntry').mockImplementation(() => new Promise((resolve) => asked.push(resolve)));
    vi.spyOn(appCommands, 'updateEntry').mockResolvedValue(undefined);
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(EntryEditor, { target, props: { entryId: 'e1' } });
    await settle();
    asked.shift()!({ ...before });
    await settle();
    const input = target.querySelector<HTMLInputElement>(`input[placeholder="${uiText('entry.description.placeholder')}"]`)!;

    // Something else changes, and the editor asks for the entry again while the user types.
    appStore.snapshot = { ...appStore.snapshot, revision: 2, dataRevision: 2 };
    await settle();
    const stale = asked.shift()!;
    await type(input, 'Call with Acme');
    vi.advanceTimersByTime(700);
    await settle();
    expect(appCommands.updateEntry).toHaveBeenCalledWith('e1', expect.objectContaining({ description: 'Call with Acme' }));
    stale({ ...before });
    await settle();
    expect(input.value).toBe('Call with Acme');

    // What is stored after the save reaches the editor.
    for (let loads = 0; asked.length > 0 && loads < 5; loads++) {
      asked.shift()!({ ...before, description: 'Call with Acme' });
      await settle();
    }
    expect(input.value).toBe('Call with Acme');
  });

  // The store trims a running timer's description and keeps no notes of white space only. The
  // snapshot after a save made in a typing pause brings that stored form back; it is what this
  // editor sent, not a change made elsewhere, and the text being typed keeps its spaces.
  it.each([
    ['the description of a running timer', true, 'entry.description.placeholder', 'Fix ', 'Fix login'],
    ['the notes of a finished entry', false, 'entry.notes.placeholder', '\n', '\n- call back'],
  ])('%s keeps what it ends with when saved in a typing pause', async (_, isRunning, placeholder, paused, typed) => {
    appStore.now = Date.now();
    appStore.snapshot = { revision: 1, dataRevision: 1, currencyCode: 'EUR', timers: [], settings: {} } as unknown as AppSnapshot;
    let stored: EntryView = isRunning
      ? runningEntry(10 * 60_000)
      : { ...runningEntry(2 * 3_600_000), isRunning: false, durationMinutes: 60, endTime: new Date(Date.now() - 3_600_000).toISOString() };
    vi.spyOn(appCommands, 'getEntry').mockImplementation(async () => stored);
    const written = () => {
      appStore.snapshot = { ...appStore.snapshot!, revision: appStore.snapshot!.revision + 1, dataRevision: appStore.snapshot!.dataRevision + 1 };
    };
    vi.spyOn(appCommands, 'updateRunningEntry').mockImplementation(async (_id, input) => {
      stored = { ...stored, description: String(input.description).trim() };
      written();
    });
    const update = vi.spyOn(appCommands, 'updateEntry').mockImplementation(async (_id, input) => {
      const notes = input.notes as string | null;
      stored = { ...stored, description: String(input.description), notes: notes && notes.trim() ? notes : null };
      written();
    });
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(EntryEditor, { target, props: { entryId: 'e1' } });
    await settle();
    const field = target.querySelector<HTMLInputElement | HTMLTextAreaElement>(`[placeholder="${uiText(placeholder)}"]`)!;
    const typeInto = async (text: string) => {
      field.value = text;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await settle();
      vi.advanceTimersByTime(700);
      await settle();
      await settle();
    };

    await typeInto(paused);
    expect(field.value).toBe(paused);
    await typeInto(typed);
    expect(field.value).toBe(typed);
    if (isRunning) expect(stored.description).toBe(typed);
    else expect(update.mock.calls.at(-1)![1]).toMatchObject({ notes: typed });
  });
});

describe('the entry editor when the entry changes elsewhere during an edit', () => {
  const MIN = 60_000;
  afterEach(() => {
    appStore.snapshot = null;
  });

  /** Opens the editor on `shown`; `change` makes the next loads answer another stored entry and tells the editor. */
  async function editorOn(shown: EntryView) {
    appStore.now = Date.now();
    appStore.snapshot = { revision: 1, dataRevision: 1, currencyCode: 'EUR', timers: [], settings: {} } as unknown as AppSnapshot;
    let stored = shown;
    vi.spyOn(appCommands, 'getEntry').mockImplementation(async () => stored);
    const opened = await openEditor();
    const change = async (next: EntryView) => {
      stored = next;
      appStore.snapshot = { ...appStore.snapshot!, revision: appStore.snapshot!.revision + 1, dataRevision: appStore.snapshot!.dataRevision + 1 };
      await settle();
    };
    return { ...opened, change };
  }

  const stoppedNow = (live: EntryView, ranMs: number): EntryView => ({
    ...live, isRunning: false, endTime: new Date().toISOString(), durationMinutes: Math.floor(ranMs / MIN),
  });

  /** A timer that ran `ranMs` gets a description typed; the save of the running entry is refused
   * because it was stopped meanwhile, the refusal coming before or after the reload of the stop. */
  async function refusedWhileStopped(ranMs: number, refusedFirst: boolean) {
    const live = runningEntry(ranMs);
    const opened = await editorOn(live);
    let refuse: () => void = () => {};
    const running = vi.spyOn(appCommands, 'updateRunningEntry').mockImplementation(
      () => new Promise<void>((_resolve, reject) => (refuse = () => reject(new Error(notRunning)))),
    );
    const update = vi.spyOn(appCommands, 'updateEntry').mockResolvedValue(undefined);
    await type(opened.input, 'Typed while running');
    vi.advanceTimersByTime(700);
    await settle();
    const stopped = stoppedNow(live, ranMs);
    if (refusedFirst) {
      refuse();
      await settle();
      await opened.change(stopped);
    } else {
      await opened.change(stopped);
      refuse();
      await settle();
    }
    await settle();
    return { ...opened, running, update, stopped };
  }
  const notRunning = 'Time entry is not running';

  // While it runs, the end field is hidden and the draft holds a stand-in end an hour after the
  // start; the stop's end is the one to keep.
  it.each([
    ['ran 10 minutes', 10 * MIN],
    ['ran 3 hours', 180 * MIN],
  ])('a timer stopped from the tray before the typing pause ends keeps the end of its stop: %s', async (_, ranMs) => {
    const live = runningEntry(ranMs);
    const { input, change } = await editorOn(live);
    const running = vi.spyOn(appCommands, 'updateRunningEntry').mockResolvedValue(undefined);
    const update = vi.spyOn(appCommands, 'updateEntry').mockResolvedValue(undefined);
    await type(input, 'Typed while running');
    const stopped = stoppedNow(live, ranMs);
    await change(stopped);
    vi.advanceTimersByTime(700);
    await settle();
    expect(running).not.toHaveBeenCalled();
    expect(update).toHaveBeenCalledTimes(1);
    const sent = update.mock.calls[0][1] as { description: string; startTime: string; endTime: string };
    expect(sent.description).toBe('Typed while running');
    expect(sent.startTime).toBe(new Date(Date.parse(live.startTime!)).toISOString());
    expect(Date.parse(sent.endTime)).toBe(Date.parse(stopped.endTime!));
  });

  // The save of the running entry reaches the native side after the stop and is refused; the
  // edit is then saved onto the stopped entry, whichever of the refusal and the reload comes first.
  it.each([
    ['the refusal comes before the reload', true],
    ['the reload comes before the refusal', false],
  ])('an edit refused because the timer was stopped meanwhile is saved with the stop end: %s', async (_, refusedFirst) => {
    const { running, update, stopped } = await refusedWhileStopped(10 * MIN, refusedFirst);
    expect(running).toHaveBeenCalledTimes(1);
    expect(update).toHaveBeenCalledTimes(1);
    expect(update.mock.calls[0][1]).toMatchObject({ description: 'Typed while running', endTime: new Date(Date.parse(stopped.endTime!)).toISOString() });
  });

  // A stop elsewhere (the idle prompt's break, a stop at a typed time) can end the timer before the
  // start typed here: that end is an instant, not a clock time of the next day, so nothing is saved
  // and the form asks for a span, the typed start kept.
  const yesterdayAt = (h: number, m: number) => {
    const d = new Date();
    d.setDate(d.getDate() - 1);
    d.setHours(h, m, 0, 0);
    return d;
  };
  it.each([
    ['stopped before the typing pause ends', false],
    ['stopped after the running save was refused', true],
  ])('a start typed after the end of a stop made elsewhere is not saved a day long: %s', async (_, refused) => {
    const live = { ...runningEntry(0), startTime: yesterdayAt(9, 0).toISOString() };
    const { target, change } = await editorOn(live);
    vi.spyOn(appCommands, 'updateRunningEntry').mockRejectedValue(uiText('settings.general.updates.notice.installRunning'));
    const update = vi.spyOn(appCommands, 'updateEntry').mockResolvedValue(undefined);
    const tag = [...target.querySelectorAll('label')].find((l) => l.textContent?.trim() === uiText('main.entry.start'))!;
    const start = document.getElementById(tag.htmlFor) as HTMLInputElement;
    start.focus();
    await type(start, '11:00');
    start.blur();
    await settle();
    if (refused) {
      vi.advanceTimersByTime(700);
      await settle();
    }
    await change({ ...live, isRunning: false, endTime: yesterdayAt(10, 30).toISOString(), durationMinutes: 90 });
    vi.advanceTimersByTime(700);
    await settle();
    expect(update).not.toHaveBeenCalled();
    expect(start.value).toBe('11:00');
    expect(target.textContent).toContain(uiText('main.entry.issue.range'));
  });

  // A timer stopped elsewhere after more than 24 hours cannot take the edit refused while it ran:
  // nothing is saved, the form tells why, and the editor neither says it is still saving nor
  // shows the running save's refusal, which no longer holds.
  it.each([
    ['the refusal comes before the reload', true],
    ['the reload comes before the refusal', false],
  ])('an edit refused while the timer ran and stopped after a day is not shown as saving: %s', async (_, refusedFirst) => {
    const { target, update } = await refusedWhileStopped(25 * 60 * MIN, refusedFirst);
    expect(update).not.toHaveBeenCalled();
    expect(target.textContent).toContain(uiText('main.entry.issue.range'));
    expect(target.textContent).not.toContain(notRunning);
    expect(target.querySelector('.zv-save')?.getAttribute('data-state')).not.toBe('saving');
  });

  // The running notice goes with the stop, and the buttons in it with it.
  it.each([
    ['Stop', false],
    ['Stop at …', true],
  ])('a stop made here with "%s" puts keyboard focus on the end the entry got', async (_, at) => {
    const live = runningEntry(30 * MIN);
    const { target, change } = await editorOn(live);
    vi.spyOn(appCommands, 'stopTimer').mockResolvedValue(undefined);
    vi.spyOn(appCommands, 'stopTimerAt').mockResolvedValue(undefined);
    const shown = (text: string, root: ParentNode = target) =>
      [...root.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text)!;
    if (at) {
      await press(shown(uiText('main.entry.stopAt')));
      await press(shown(uiText('main.entry.stop'), target.querySelector('.stop-at')!));
    } else {
      await press(shown(uiText('main.entry.stop')));
    }
    await change(stoppedNow(live, 30 * MIN));
    const tag = [...target.querySelectorAll('label')].find((l) => l.textContent?.trim() === uiText('main.entry.end'))!;
    expect(document.activeElement).toBe(document.getElementById(tag.htmlFor));
  });

  // What another window changed while the description is typed here stays when it is saved.
  const done: EntryView = {
    ...runningEntry(2 * 3_600_000), isRunning: false, durationMinutes: 60, endTime: new Date(Date.now() - 3_600_000).toISOString(),
  };
  const live = runningEntry(30 * MIN);
  const movedStart = new Date(Date.parse(live.startTime!) - 15 * MIN).toISOString();
  it.each<[string, EntryView, EntryView, 'updateEntry' | 'updateRunningEntry', object]>([
    ['a project chosen', done, { ...done, clientId: 'C2', projectId: 'P2', projectName: 'Other' }, 'updateEntry',
      { clientId: 'C2', projectId: 'P2' }],
    ["a running timer's start moved", live, { ...live, startTime: movedStart }, 'updateRunningEntry', { startTime: movedStart }],
  ])('%s in another window stays when the description typed here is saved', async (_, shown, changed, command, kept) => {
    const { input, change } = await editorOn(shown);
    const update = vi.spyOn(appCommands, command).mockResolvedValue(undefined);
    await type(input, 'Typed in the panel');
    await change(changed);
    expect(input.value).toBe('Typed in the panel');
    vi.advanceTimersByTime(700);
    await settle();
    expect(update).toHaveBeenCalledTimes(1);
    expect(update.mock.calls[0][1]).toMatchObject({ description: 'Typed in the panel', ...kept });
  });
});

describe('the day field of the entry editor', () => {
  afterEach(() => {
    appStore.snapshot = null;
  });
  // The shell numbers weekdays 1 Sunday … 7 Saturday.
  it.each([
    ['Sunday', 1, 'Sun'],
    ['Monday', 2, 'Mon'],
    ['Saturday', 7, 'Sat'],
  ])('opens a calendar whose weeks start on %s', async (_name, firstWeekday, column) => {
    appStore.snapshot = { revision: 1, shell: { firstWeekday } } as unknown as AppSnapshot;
    appStore.now = Date.now();
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(runningEntry(60_000));
    const { target } = await openEditor();
    (target.querySelector(`button[aria-label="${kitText('date.openCalendar')}"]`) as HTMLButtonElement).click();
    await settle();
    expect(document.querySelector('[role="columnheader"]')?.textContent).toBe(column);
  });
});

describe('the day field of an editor kept open past midnight', () => {
  afterEach(() => {
    appStore.now = Date.now();
  });
  // Opened on New Year's Eve, edited after midnight: a day typed without a year is one of the
  // new year, as the day field's today says.
  it('reads a day typed without a year in the new year', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    vi.setSystemTime(new Date(2025, 11, 31, 23, 58));
    appStore.now = Date.now();
    const start = new Date(2025, 11, 31, 9, 0);
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue({
      ...runningEntry(0), isRunning: false, durationMinutes: 60, startTime: start.toISOString(),
      endTime: new Date(start.getTime() + 3_600_000).toISOString(),
    });
    const { target } = await openEditor();
    vi.setSystemTime(new Date(2026, 0, 1, 0, 2));
    appStore.now = Date.now();
    await settle();
    const label = [...target.querySelectorAll('label')].find((l) => l.textContent?.trim() === uiText('main.entry.day'));
    const day = document.getElementById(label!.htmlFor) as HTMLInputElement;
    await type(day, '1/1');
    day.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(day.value).toBe('1/1/2026');
  });
});

describe('deleting from the entry editor', () => {
  // Invoiced entries are never deleted (the deleter leaves them): unlocking one is for editing it,
  // and a delete chosen then would close the editor or move the pane on as if it were gone.
  it.each([
    ['a finished entry is deleted', {}, false, true],
    ['an invoiced entry is not', { invoiceRef: 'rerud:zuruz/invoice/RE-14' }, false, false],
    ['an invoiced entry unlocked for editing is not', { invoiceRef: 'rerud:zuruz/invoice/RE-14' }, true, false],
  ] as const)('%s', async (_, over, unlock, deletable) => {
    appStore.now = Date.now();
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue({
      ...runningEntry(2 * 3_600_000), isRunning: false, durationMinutes: 60,
      endTime: new Date(Date.now() - 3_600_000).toISOString(), ...over,
    });
    const deleted: string[] = [];
    const target = document.createElement('div');
    document.body.appendChild(target);
    mountForTest(EntryEditor, { target, props: { entryId: 'e1', ondelete: (e: EntryView) => deleted.push(e.id) } });
    await settle();
    if (unlock) {
      const button = [...target.querySelectorAll('button')].find((b) => b.textContent?.trim() === uiText('entry.invoiced.unlock'));
      button!.click();
      await settle();
      feedbackState.confirm?.onconfirm();
      await settle();
    }
    (target.querySelector(`button[aria-label="${uiText('main.entry.more')}"]`) as HTMLButtonElement).click();
    await settle();
    const item = menuItem(uiText('main.entry.delete'));
    expect(item).toBeDefined();
    expect(item!.getAttribute('aria-disabled') === 'true').toBe(!deletable);
    item!.click();
    await settle();
    expect(deleted).toEqual(deletable ? ['e1'] : []);
  });
});

describe('unlocking an invoiced entry in the editor', () => {
  it('moves keyboard focus from the unlock button, which goes, to the description', async () => {
    appStore.now = Date.now();
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue({
      ...runningEntry(2 * 3_600_000), isRunning: false, durationMinutes: 60,
      endTime: new Date(Date.now() - 3_600_000).toISOString(), invoiceRef: 'rerud:zuruz/invoice/RE-14',
    });
    const { target, input } = await openEditor();
    const button = [...target.querySelectorAll('button')].find((b) => b.textContent?.trim() === uiText('entry.invoiced.unlock'))!;
    button.focus();
    button.click();
    await settle();
    feedbackState.confirm?.onconfirm();
    await settle();
    expect(button.isConnected).toBe(false);
    expect(document.activeElement).toBe(input);
  });
});

describe('deleting from the entry editor right after an edit', () => {
  // The deletion waits for its undo toast: an edit typed just before it is kept, so that Undo
  // brings the entry back as the user left it.
  it('keeps the edit for an undo of the deletion', async () => {
    appStore.now = Date.now();
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue({
      ...runningEntry(2 * 3_600_000), isRunning: false, durationMinutes: 60,
      endTime: new Date(Date.now() - 3_600_000).toISOString(),
    });
    const update = vi.spyOn(appCommands, 'updateEntry').mockResolvedValue(undefined as never);
    const remove = vi.spyOn(appCommands, 'deleteEntry').mockResolvedValue(undefined);
    const target = document.createElement('div');
    document.body.appendChild(target);
    mountForTest(EntryEditor, { target, props: { entryId: 'e1', ondelete: (e: EntryView) => entryDeleter.one(e) } });
    await settle();
    const input = target.querySelector<HTMLInputElement>(`input[placeholder="${uiText('entry.description.placeholder')}"]`)!;
    await type(input, 'Typed just before deleting');
    (target.querySelector(`button[aria-label="${uiText('main.entry.more')}"]`) as HTMLButtonElement).click();
    await settle();
    menuItem(uiText('main.entry.delete'))!.click();
    await settle();
    unmountAll();
    await settle();
    const toast = feedbackState.toast;
    expect(toast?.undo).toBeDefined();
    undoToast(toast!.id);
    vi.advanceTimersByTime(10_000);
    await settle();
    expect(remove).not.toHaveBeenCalled();
    expect(entryDeleter.hidden.has('e1')).toBe(false);
    expect(update).toHaveBeenCalledTimes(1);
    expect(update.mock.calls[0][0]).toBe('e1');
    expect(JSON.stringify(update.mock.calls[0][1])).toContain('Typed just before deleting');
  });
});

describe('closing the entry editor twice while its save is on its way', () => {
  // A double click on the close button, or Escape pressed again before the save answers: one
  // close, one save, and a refusal asks once whether to keep the edit.
  it.each([
    ['saved', true],
    ['refused', false],
  ])('sends the edit once and, %s, closes or asks once', async (_, accepted) => {
    appStore.now = Date.now();
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue({
      ...runningEntry(2 * 3_600_000), isRunning: false, durationMinutes: 60, endTime: new Date(Date.now() - 3_600_000).toISOString(),
    });
    const answers: Array<() => void> = [];
    const update = vi.spyOn(appCommands, 'updateEntry').mockImplementation(
      () => new Promise<void>((resolve, reject) => answers.push(() => (accepted ? resolve() : reject('Disk full')))),
    );
    let closes = 0;
    const { target, input } = await openEditor(() => (closes += 1));
    await type(input, 'Call with Acme');
    const close = target.querySelector<HTMLButtonElement>(`button[aria-label="${uiText('common.close')}"]`)!;
    close.click();
    await settle();
    close.click();
    await settle();
    while (answers.length > 0) {
      answers.shift()!();
      await settle();
    }
    expect(update).toHaveBeenCalledTimes(1);
    if (accepted) {
      expect(closes).toBe(1);
      expect(feedbackState.confirm).toBeNull();
      return;
    }
    const question = feedbackState.confirm;
    expect(question?.title).toBe(uiText('main.entry.unsaved.title'));
    question!.onconfirm();
    await settle();
    expect(feedbackState.confirm).toBeNull();
    expect(closes).toBe(0);
    expect(update).toHaveBeenCalledTimes(1);
    // The kept edit goes with the editor; its last save is answered so no quit waits for it.
    unmountAll();
    await settle();
    while (answers.length > 0) {
      answers.shift()!();
      await settle();
    }
  });
});

describe('the entry editor at a quit', () => {
  const quit = () => (globalThis as { __RURE_BEFORE_QUIT__?: () => Promise<void> }).__RURE_BEFORE_QUIT__!();

  // The quit waits for what the windows still owe: an edit whose pause has not ended yet, whose
  // save is still on its way, or that an editor closing as the quit began (the panel hides)
  // sent, is stored before the program ends.
  it.each([
    ['typed into a finished entry just before', false, 'typed'],
    ['typed into a running entry just before', true, 'typed'],
    ['on its way when the quit comes', false, 'sent'],
    ['sent by an editor closed just before', false, 'closed'],
  ] as const)('an edit %s is saved and the quit waits for its answer', async (_, isRunning, before) => {
    appStore.now = Date.now();
    const shown: EntryView = isRunning
      ? runningEntry(60_000)
      : { ...runningEntry(2 * 3_600_000), isRunning: false, durationMinutes: 60, endTime: new Date(Date.now() - 3_600_000).toISOString() };
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(shown);
    const answers: (() => void)[] = [];
    const stored: string[] = [];
    const backend = (_id: string, input: Record<string, unknown>) =>
      new Promise<void>((resolve) => answers.push(() => (stored.push(String(input.description)), resolve())));
    const update = vi.spyOn(appCommands, isRunning ? 'updateRunningEntry' : 'updateEntry').mockImplementation(backend as never);
    const { input } = await openEditor();
    await type(input, 'Typed before the quit');
    if (before === 'sent') vi.advanceTimersByTime(700);
    if (before === 'closed') unmountAll();
    await settle();
    expect(update).toHaveBeenCalledTimes(before === 'typed' ? 0 : 1);

    let finished = false;
    const quitting = quit().then(() => (finished = true));
    await settle();
    expect(update).toHaveBeenCalledTimes(1);
    expect(finished).toBe(false);
    answers.shift()!();
    await quitting;
    expect(stored).toEqual(['Typed before the quit']);

    // An editor that is gone owes nothing: a later quit sends nothing for it.
    unmountAll();
    await settle();
    await quit();
    expect(update).toHaveBeenCalledTimes(1);
  });

  // An editor that goes without saving again (its entry deleted, or left with an edit it cannot
  // save) while an earlier save is still on its way: the quit still waits for that answer.
  it.each([
    ['its entry deleted from its menu', 'delete'],
    ['left with an edit it cannot save', 'unsavable'],
  ] as const)('a save on its way when the editor goes, %s, is waited for', async (_, how) => {
    appStore.now = Date.now();
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue({
      ...runningEntry(2 * 3_600_000), isRunning: false, durationMinutes: 60, endTime: new Date(Date.now() - 3_600_000).toISOString(),
    });
    const answers: (() => void)[] = [];
    const update = vi.spyOn(appCommands, 'updateEntry').mockImplementation(
      (() => new Promise<void>((resolve) => answers.push(resolve))) as never,
    );
    const { target, input } = await openEditor();
    await type(input, 'Sent before the editor went');
    vi.advanceTimersByTime(700);
    await settle();
    expect(update).toHaveBeenCalledTimes(1);
    if (how === 'delete') {
      (target.querySelector(`button[aria-label="${uiText('main.entry.more')}"]`) as HTMLButtonElement).click();
      await settle();
      menuItem(uiText('main.entry.delete'))!.click();
    } else {
      await type(input, '');
    }
    await settle();
    unmountAll();
    await settle();

    let finished = false;
    const quitting = quit().then(() => (finished = true));
    await settle();
    expect(finished).toBe(false);
    answers.shift()!();
    await quitting;
    expect(update).toHaveBeenCalledTimes(1);
  });
});

// A time field takes its typed text on Enter or on leaving the field. A quit does neither, nor does
// a window chord that leaves the page while the field has the focus; what was typed last is still
// what gets saved.
describe('a time typed into the entry editor but not yet taken by its field', () => {
  const quit = () => (globalThis as { __RURE_BEFORE_QUIT__?: () => Promise<void> }).__RURE_BEFORE_QUIT__!();
  afterEach(() => mainNav.apply({ kind: 'page', page: 'heute' }));
  const yesterday = (hm: readonly [number, number]) => {
    const d = new Date();
    d.setDate(d.getDate() - 1);
    d.setHours(hm[0], hm[1], 0, 0);
    return d;
  };
  const fields = [
    ['start', 'main.entry.start', '0815', [8, 15], [10, 0]],
    ['end', 'main.entry.end', '11:30', [9, 0], [11, 30]],
  ] as const;
  const ways = [
    ['at a quit', () => quit()],
    ['when a window chord leaves the page', async () => {
      mainNav.go('berichte');
      unmountAll();
      await settle();
    }],
  ] as const;
  it.each(fields.flatMap(([field, ...f]) => ways.map(([way, leave]) => [field, way, ...f, leave] as const)))(
    'the %s time is saved %s',
    async (_field, _way, label, text, start, end, leave) => {
      appStore.now = Date.now();
      vi.spyOn(appCommands, 'getEntry').mockResolvedValue({
        ...runningEntry(0), isRunning: false, durationMinutes: 60,
        startTime: yesterday([9, 0]).toISOString(), endTime: yesterday([10, 0]).toISOString(),
      });
      const update = vi.spyOn(appCommands, 'updateEntry').mockResolvedValue(undefined);
      const { target } = await openEditor();
      const tag = [...target.querySelectorAll('label')].find((l) => l.textContent?.trim() === uiText(label))!;
      const input = document.getElementById(tag.htmlFor) as HTMLInputElement;
      input.focus();
      await type(input, text);
      await leave();
      expect(update).toHaveBeenCalledTimes(1);
      expect(update.mock.calls[0][1]).toEqual(
        expect.objectContaining({ startTime: yesterday(start).toISOString(), endTime: yesterday(end).toISOString() }),
      );
    },
  );
});

describe('closing the entry editor with a time its field cannot read', () => {
  // The typed text is an edit the user made: closing asks, as for any edit that cannot be saved;
  // keeping it leaves the editor open with the text, discarding shows the stored value again.
  it.each([
    ['an end', 'keeps', 'main.entry.end', '17;30', 'time.invalid', false],
    ['an end', 'discards', 'main.entry.end', '17;30', 'time.invalid', true],
    ['a day', 'keeps', 'main.entry.day', '2/30', 'date.invalid', false],
  ] as const)('with %s typed asks first, and %s the typed text as answered', async (_what, _answer, field, text, message, discards) => {
    appStore.now = Date.now();
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue({
      ...runningEntry(3 * 3_600_000), isRunning: false, durationMinutes: 60,
      endTime: new Date(Date.now() - 2 * 3_600_000).toISOString(),
    });
    const update = vi.spyOn(appCommands, 'updateEntry').mockResolvedValue(undefined);
    let closes = 0;
    const { target } = await openEditor(() => (closes += 1));
    const tag = [...target.querySelectorAll('label')].find((l) => l.textContent?.trim() === uiText(field))!;
    const input = document.getElementById(tag.htmlFor) as HTMLInputElement;
    const stored = input.value;
    input.focus();
    await type(input, text);
    input.blur();
    await settle();
    (target.querySelector(`button[aria-label="${uiText('common.close')}"]`) as HTMLButtonElement).click();
    await settle();
    const question = feedbackState.confirm!;
    expect(question.message).toContain(kitText(message));
    if (discards) question.answers!.find((a) => a.label === uiText('main.entry.unsaved.discard'))!.onclick();
    else question.onconfirm();
    await settle();
    expect(closes).toBe(discards ? 1 : 0);
    expect(input.value).toBe(discards ? stored : text);
    expect(update).not.toHaveBeenCalled();
  });
});

describe('stopping a running entry at a typed time', () => {
  const stopButton = () =>
    [...document.querySelectorAll<HTMLButtonElement>('.stop-at button')].find((b) => b.textContent?.trim() === uiText('main.entry.stop'))!;
  const halfHourAgo = () => {
    const d = new Date(Date.now() - 30 * 60_000);
    d.setSeconds(0, 0);
    return d;
  };
  const hm = (d: Date) => `${String(d.getHours()).padStart(2, '0')}${String(d.getMinutes()).padStart(2, '0')}`;
  const stopAtIn = (target: HTMLElement) =>
    [...target.querySelectorAll('button')].find((b) => b.textContent?.trim() === uiText('main.entry.stopAt'));
  /** Opens the stop-at panel, types `text` into its time, leaves the field and presses its Stop. */
  async function stopTypedAt(target: HTMLElement, text: string): Promise<HTMLInputElement> {
    stopAtIn(target)!.click();
    await settle();
    const field = target.querySelector<HTMLInputElement>('.stop-at input')!;
    field.focus();
    await type(field, text);
    field.blur();
    stopButton().click();
    await settle();
    return field;
  }
  // The stop button takes the field's text as leaving the field does: a time it cannot read stops
  // nothing, rather than stopping at the time the panel opened with.
  it.each([
    ['a readable time stops the timer then', null],
    ['a time typed as "9;45" stops nothing', '9;45'],
    ['a time typed as "25:00" stops nothing', '25:00'],
  ] as const)('%s', async (_what, unreadable) => {
    const text = unreadable ?? hm(halfHourAgo());
    appStore.now = Date.now();
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(runningEntry(2 * 3_600_000));
    const stop = vi.spyOn(appCommands, 'stopTimerAt').mockResolvedValue(undefined);
    const { target } = await openEditor();
    const field = await stopTypedAt(target, text);
    if (unreadable === null) {
      expect(stop).toHaveBeenCalledWith('e1', halfHourAgo().toISOString());
    } else {
      expect(stop).not.toHaveBeenCalled();
      expect(field.value).toBe(text);
      expect(target.textContent).toContain(kitText('time.invalid'));
    }
  });
  it('moves keyboard focus to the time when the panel opens and back to its button when it is cancelled', async () => {
    appStore.now = Date.now();
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(runningEntry(2 * 3_600_000));
    const { target } = await openEditor();
    const stopAt = () => stopAtIn(target);
    await press(stopAt()!);
    expect(document.activeElement).toBe(target.querySelector('.stop-at input'));
    await press([...target.querySelectorAll<HTMLButtonElement>('.stop-at button')].find((b) => b.textContent?.trim() === uiText('common.cancel'))!);
    expect(target.querySelector('.stop-at')).toBeNull();
    expect(document.activeElement).toBe(stopAt());
  });

  // The store's tick lags the clock: typed as the minute just begun, the stop is that minute
  // today, not yesterday's (refused for a timer of today, a day early for one running longer).
  it.each([
    ['a timer started two hours ago', 2 * 3_600_000],
    ['a timer running since yesterday', 25 * 3_600_000],
  ])('a stop typed as the minute the tick has not reached stops %s then', async (_what, startedMsAgo) => {
    const minute = new Date();
    minute.setSeconds(0, 0);
    appStore.now = minute.getTime() - 5_000;
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(runningEntry(startedMsAgo));
    const stop = vi.spyOn(appCommands, 'stopTimerAt').mockResolvedValue(undefined);
    const { target } = await openEditor();
    await stopTypedAt(target, hm(minute));
    expect(target.textContent).not.toContain(uiText('timer.error.stopAtBeforeStart'));
    expect(stop).toHaveBeenCalledWith('e1', minute.toISOString());
  });
});

describe('adding time after the fact', () => {
  afterEach(() => {
    newEntry.open = false;
    appStore.snapshot = null;
  });

  // The day and time fields keep typed text until Enter or leaving the field; the dialog's keys come first.
  describe('with text typed but not yet taken by its field', () => {
    const day = (d: number, h: number, m: number) => new Date(2026, 2, d, h, m);
    afterEach(() => {
      appStore.now = Date.now();
    });
    async function typed(label: string, text: string) {
      appStore.now = day(10, 12, 0).getTime();
      appStore.snapshot = { revision: 1, dataRevision: 1, currencyCode: 'EUR', timers: [], settings: {} } as unknown as AppSnapshot;
      vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({ clients: [], projects: [] });
      const add = vi.spyOn(appCommands, 'addManualEntry').mockResolvedValue(undefined);
      mountForTest(NewEntryOverlay, { target: document.body.appendChild(document.createElement('div')) });
      newEntry.show({ ...backfillDefaults(new Date()), start: day(10, 9, 55), end: day(10, 10, 55), description: 'Call with Acme', projectId: 'P1', clientId: 'C1' });
      await settle();
      const tag = [...document.querySelectorAll('label')].find((l) => l.textContent?.trim() === uiText(label))!;
      const input = document.getElementById(tag.htmlFor) as HTMLInputElement;
      input.focus();
      await type(input, text);
      return { add, input };
    }
    const press = (el: HTMLElement, init: KeyboardEventInit) => el.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));

    it.each([
      ['a start', 'main.entry.start', '06:05', day(10, 6, 5), day(10, 10, 55)],
      ['an end', 'main.entry.end', '1130', day(10, 9, 55), day(10, 11, 30)],
      ['a day', 'main.entry.day', '3/9/2026', day(9, 9, 55), day(9, 10, 55)],
    ])('Ctrl+Enter adds the entry with %s typed', async (_what, label, text, start, end) => {
      const { add, input } = await typed(label, text);
      press(input, { key: 'Enter', ctrlKey: true });
      await settle();
      expect(add).toHaveBeenCalledWith(expect.objectContaining({ startTime: start.toISOString(), endTime: end.toISOString() }));
      expect(newEntry.open).toBe(false);
    });

    // A time or day the field cannot read is not replaced by the one shown before: nothing is
    // added, and the typed text stays with its message for the user to mend.
    const unreadable = [
      ['an end', 'main.entry.end', '17;30', 'time.invalid'],
      ['a day', 'main.entry.day', '2026-02-30', 'date.invalid'],
    ] as const;
    const acts = [
      ['Ctrl+Enter', (input: HTMLInputElement) => press(input, { key: 'Enter', ctrlKey: true })],
      ['the add button', (input: HTMLInputElement) => {
        input.blur();
        Array.from(document.querySelectorAll<HTMLButtonElement>('button'))
          .find((b) => b.textContent?.trim() === uiText('main.nachtragen.submit'))!.click();
      }],
    ] as const;
    it.each(unreadable.flatMap((u) => acts.map(([way, act]) => [way, ...u, act] as const)))(
      '%s adds nothing while %s typed cannot be read',
      async (_way, _what, label, text, message, act) => {
        const { add, input } = await typed(label, text);
        act(input);
        await settle();
        expect(add).not.toHaveBeenCalled();
        expect(newEntry.open).toBe(true);
        expect(input.value).toBe(text);
        expect(input.getAttribute('aria-invalid')).toBe('true');
        expect(document.body.textContent).toContain(kitText(message));
      },
    );

    it.each([
      ['a typed time', 'main.entry.start', '06:05'],
      ['a time it cannot read', 'main.entry.end', '17;30'],
      ['a day it cannot read', 'main.entry.day', '2026-02-30'],
    ])('Escape leaves the dialog open with %s, as any unsaved input does', async (_what, label, text) => {
      const { add, input } = await typed(label, text);
      press(input, { key: 'Escape' });
      await settle();
      expect(newEntry.open).toBe(true);
      expect(input.value).toBe(text);
      expect(add).not.toHaveBeenCalled();
    });
  });

  it.each([
    ['is added', true],
    ['is refused', false],
  ] as const)('the dialog cannot be closed while the entry is saved, so the user learns whether it %s', async (_outcome, succeeds) => {
    appStore.snapshot = { revision: 1, dataRevision: 1, currencyCode: 'EUR', timers: [], settings: {} } as unknown as AppSnapshot;
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({ clients: [], projects: [] });
    let answer: (ok: boolean) => void = () => {};
    const add = vi.spyOn(appCommands, 'addManualEntry').mockImplementation(
      () => new Promise((resolve, reject) => (answer = (ok) => (ok ? resolve() : reject('database is locked')))),
    );
    mountForTest(NewEntryOverlay, { target: document.body.appendChild(document.createElement('div')) });
    newEntry.show({ ...backfillDefaults(new Date()), description: 'Call with Acme', projectId: 'P1', clientId: 'C1' });
    await settle();
    const button = (label: string) =>
      Array.from(document.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent?.trim() === label)!;
    button(uiText('main.nachtragen.submit')).click();
    await settle();
    expect(add).toHaveBeenCalledTimes(1);
    expect(button(uiText('common.cancel')).disabled).toBe(true);
    button(uiText('common.cancel')).click();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect(newEntry.open).toBe(true);
    // Nor does the panel hiding close it: the draft opened filled in, untouched, but is not stored yet.
    expect(newEntry.dirty).toBe(true);

    answer(succeeds);
    await settle();
    if (succeeds) {
      expect(newEntry.open).toBe(false);
      expect(feedbackState.toast?.message).toBe(uiText('main.nachtragen.done'));
    } else {
      expect(newEntry.open).toBe(true);
      expect(document.querySelector('[role="alert"]')?.textContent).toContain('database is locked');
    }
  });
});
