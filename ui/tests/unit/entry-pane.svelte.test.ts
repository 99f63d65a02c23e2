// The entry pane beside a page's list: an edit of the entry shown is saved, or said to be lost, when
// another row of the list is chosen and the pane's editor is replaced.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { AppSnapshot, EntryView } from '../../src/core/wire';
import { feedbackState, resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import EntryPane from '../../src/views/main/pages/EntryPane.svelte';
import { cleanUpMounted, mountForTest, settle } from './helpers';

// A morning entry of 9:00 to 10:00, seen at noon.
const noon = new Date(2026, 2, 10, 12, 0);
const entry = (id: string, over: Partial<EntryView> = {}): EntryView => ({
  id, description: 'Review', notes: null, clientId: 'C1', clientName: 'Acme', clientColor: null, projectId: 'P1',
  projectName: 'Website', startTime: new Date(2026, 2, 10, 9, 0).toISOString(), endTime: new Date(2026, 2, 10, 10, 0).toISOString(),
  durationMinutes: 60, isRunning: false, isManual: true, billable: true, origin: 'manual', ririMeetingUuid: null,
  invoiceRef: null, invoiceTitle: null, isInvoiced: false, draftInvoiceRef: null, earnings: 0, currencyCode: 'EUR',
  isIgnored: false, ...over,
});

const shown = $state({ entryId: 'e1' as string | null });

beforeEach(() => {
  resetTextsForTests('en');
  resetFeedbackForTests();
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  vi.setSystemTime(noon);
  appStore.now = Date.now();
});
afterEach(() => {
  cleanUpMounted();
  vi.restoreAllMocks();
  vi.useRealTimers();
  appStore.now = Date.now();
});

/** The text field of the editor labelled `label`. */
function field(label: string): HTMLInputElement {
  const tag = [...document.querySelectorAll('label')].find((l) => l.textContent?.trim() === uiText(label));
  expect(tag).toBeDefined();
  return document.getElementById(tag!.htmlFor) as HTMLInputElement;
}

async function type(input: HTMLInputElement, text: string, commit = false) {
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  if (commit) input.dispatchEvent(new FocusEvent('blur'));
  await settle();
}

/** The pane mounted on entry `id`, bound to `shown` as a page binds it. */
function mountPaneOn(id: string): HTMLElement {
  shown.entryId = id;
  const target = document.body.appendChild(document.createElement('div'));
  mountForTest(EntryPane, {
    target,
    props: {
      get entryId() {
        return shown.entryId;
      },
      set entryId(next) {
        shown.entryId = next;
      },
      ondelete: () => {},
    },
  });
  return target;
}

describe('choosing another entry while the pane shows an edit', () => {
  const described = () => type(field('entry.description.title'), 'Call with Acme');
  const cases: [string, Partial<EntryView>, () => Promise<void>, string | null][] = [
    ['a valid edit is saved', {}, described, null],
    ['an emptied description', {}, () => type(field('entry.description.title'), ''), 'main.entry.issue.description'],
    ['an entry without a project', { projectId: null, clientId: null }, described, 'main.entry.issue.project'],
    ['an end at the start', {}, async () => {
      await type(field('main.entry.end'), '9:00', true);
      await described();
    }, 'main.entry.issue.range'],
    ['a start after now', {}, async () => {
      await type(field('main.entry.start'), '13:00', true);
      await described();
    }, 'main.entry.issue.future'],
  ];
  it.each(cases)('%s', async (_name, over, edit, issue) => {
    vi.spyOn(appCommands, 'getEntry').mockImplementation(async (id) => (id === 'e1' ? entry('e1', over) : entry(id)));
    const update = vi.spyOn(appCommands, 'updateEntry').mockResolvedValue(undefined);
    const target = mountPaneOn('e1');
    await settle();
    await edit();
    shown.entryId = 'e2';
    await settle();
    await settle();
    expect(target.querySelector('[data-entry-id]')?.getAttribute('data-entry-id')).toBe('e2');
    if (issue === null) {
      expect(update).toHaveBeenCalledWith('e1', expect.objectContaining({ description: 'Call with Acme' }));
      expect(feedbackState.toast).toBeNull();
    } else {
      expect(update).not.toHaveBeenCalled();
      expect(feedbackState.toast?.message).toBe(
        `${uiText('main.entry.unsaved.title')} — ${uiText('main.entry.unsaved.message', uiText(issue))}`,
      );
    }
  });

  // The entry is deleted elsewhere while an edit that cannot be saved yet is open: the editor goes
  // with it, and there is nothing left to save or to tell about.
  it('says nothing of an edit to an entry deleted elsewhere', async () => {
    appStore.snapshot = { revision: 1, dataRevision: 1 } as unknown as AppSnapshot;
    const read = vi.spyOn(appCommands, 'getEntry').mockResolvedValue(entry('e1'));
    const update = vi.spyOn(appCommands, 'updateEntry').mockResolvedValue(undefined);
    const target = mountPaneOn('e1');
    await settle();
    await type(field('entry.description.title'), '');
    read.mockResolvedValue(null);
    appStore.snapshot = { revision: 2, dataRevision: 2 } as unknown as AppSnapshot;
    await settle();
    await settle();
    expect(shown.entryId).toBeNull();
    expect(update).not.toHaveBeenCalled();
    expect(feedbackState.toast).toBeNull();
    appStore.snapshot = null;
  });
});

// The window is 1,200 px wide when the pane opens, then narrowed by a resize.
describe('the pane beside the list or over it', () => {
  const widthBefore = window.innerWidth;
  const resizeTo = async (width: number) => {
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
    window.dispatchEvent(new Event('resize'));
    await settle();
  };
  afterEach(() => Object.defineProperty(window, 'innerWidth', { configurable: true, value: widthBefore }));

  it('docks from 1,000 px, and below lies over the page above a scrim that closes it', async () => {
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(entry('e1'));
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1200 });
    mountPaneOn('e1');
    await settle();
    const scrim = () => document.querySelector<HTMLButtonElement>(`button.scrim[aria-label="${uiText('common.close')}"]`);
    const docked = () => document.querySelector('aside.pane')!.classList.contains('docked');
    await resizeTo(1000);
    expect([docked(), scrim()]).toEqual([true, null]);
    await resizeTo(999);
    expect([docked(), scrim() !== null]).toEqual([false, true]);
    scrim()!.click();
    await settle();
    await vi.runAllTimersAsync();
    await settle();
    expect(shown.entryId).toBeNull();
  });
});

describe('closing the pane with Escape', () => {
  // The time field keeps typed text until Enter or leaving the field; Escape reaches the pane first.
  it('saves a time typed but not yet taken by its field', async () => {
    vi.spyOn(appCommands, 'getEntry').mockResolvedValue(entry('e1'));
    const update = vi.spyOn(appCommands, 'updateEntry').mockResolvedValue(undefined);
    mountPaneOn('e1');
    await settle();
    const end = field('main.entry.end');
    end.focus();
    await type(end, '11:00');
    end.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await settle();
    await vi.runAllTimersAsync();
    await settle();
    expect(update).toHaveBeenCalledWith('e1', expect.objectContaining({ endTime: new Date(2026, 2, 10, 11, 0).toISOString() }));
    expect(shown.entryId).toBeNull();
  });
});

describe('closing the pane while its save is on its way', () => {
  // The close waits for the save of the edit; another row chosen meanwhile replaces the editor,
  // and the answer that comes after belongs to the editor that went, not to the entry now shown.
  const closeButton = (target: HTMLElement) =>
    target.querySelector<HTMLButtonElement>(`[data-entry-id="e1"] button[aria-label="${uiText('common.close')}"]`)!;
  it.each([
    ['saved', true],
    ['refused', false],
  ])('keeps the entry chosen meanwhile open when the save is %s', async (_name, accepted) => {
    vi.spyOn(appCommands, 'getEntry').mockImplementation(async (id) => entry(id));
    const answers: Array<() => void> = [];
    vi.spyOn(appCommands, 'updateEntry').mockImplementation(
      () => new Promise<void>((resolve, reject) => answers.push(() => (accepted ? resolve() : reject('Disk full')))),
    );
    const target = mountPaneOn('e1');
    await settle();
    await type(field('entry.description.title'), 'Call with Acme');
    closeButton(target).click();
    await settle();
    expect(answers).toHaveLength(1);
    shown.entryId = 'e2';
    await settle();
    while (answers.length > 0) {
      answers.shift()!();
      await settle();
    }
    await settle();
    expect(shown.entryId).toBe('e2');
    expect(target.querySelector('[data-entry-id]')?.getAttribute('data-entry-id')).toBe('e2');
    expect(feedbackState.confirm).toBeNull();
  });

  // Refused, the close asks whether to keep the edit; the palette or the tray opens another entry
  // before the answer, which then is the gone editor's answer.
  it('keeps the entry opened before the refused edit is discarded', async () => {
    vi.spyOn(appCommands, 'getEntry').mockImplementation(async (id) => entry(id));
    vi.spyOn(appCommands, 'updateEntry').mockRejectedValue('Disk full');
    const target = mountPaneOn('e1');
    await settle();
    await type(field('entry.description.title'), 'Call with Acme');
    closeButton(target).click();
    await settle();
    const question = feedbackState.confirm;
    expect(question?.title).toBe(uiText('main.entry.unsaved.title'));
    shown.entryId = 'e2';
    await settle();
    question!.answers!.find((a) => a.label === uiText('main.entry.unsaved.discard'))!.onclick();
    await settle();
    expect(shown.entryId).toBe('e2');
    expect(target.querySelector('[data-entry-id]')?.getAttribute('data-entry-id')).toBe('e2');
  });
});
