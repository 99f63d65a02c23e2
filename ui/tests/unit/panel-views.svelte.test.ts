// The panel's timer views mounted as the panel shows them, against a stubbed native side.
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import type { Component } from 'svelte';
import * as commands from '../../src/core/commands';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { kitText, resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { AppSnapshot, Catalog } from '../../src/core/wire';
import { feedbackState, resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import { layerCountForTests, pushLayer } from '../../src/kit/layers/stack.svelte';
import StartForm from '../../src/views/entry/StartForm.svelte';
import EntryForm from '../../src/views/entry/EntryForm.svelte';
import { entryIssues, newDraft } from '../../src/views/entry/draft';
import ProjectPicker from '../../src/views/entry/ProjectPicker.svelte';
import ProjectQuickCreate from '../../src/views/entry/ProjectQuickCreate.svelte';
import { catalogCache } from '../../src/views/entry/catalog.svelte';
import { catalogCreate, choicePrompt, entrySheet, newEntry, nudgeCard } from '../../src/views/entry/overlays.svelte';
import EntrySheetHost from '../../src/views/entry/EntrySheetHost.svelte';
import PanelWindow from '../../src/views/panel/PanelWindow.svelte';
import NudgeToast from '../../src/views/nudge/NudgeToast.svelte';
import NudgeWindow from '../../src/views/nudge/NudgeWindow.svelte';
import MiniTimerWindow from '../../src/views/mini/MiniTimerWindow.svelte';
import PanelNudgeCard from '../../src/views/panel/PanelNudgeCard.svelte';
import RunningList from '../../src/views/panel/RunningList.svelte';
import ClientTree from '../../src/views/panel/ClientTree.svelte';
import { panelSession } from '../../src/views/panel/session.svelte';
import { panelDefaultProject } from '../../src/views/panel/panelLogic';
import { cleanUpMounted, mountForTest, settle } from './helpers';

let revision = 0;
function snapshot(dataRevision: number, over: Record<string, unknown> = {}): void {
  revision += 1;
  appStore.apply({
    revision,
    dataRevision,
    timers: [],
    recentProjectIds: [],
    suggestion: null,
    chips: [],
    settings: { language: 'en' },
    ...over,
  } as unknown as AppSnapshot);
}

function catalogOf(projects: { id: string; name: string; clientId?: string; isActive?: boolean }[]): Catalog {
  return {
    clients: [{ id: 'C1', name: 'Acme', color: null, isActive: true, currencyCode: 'EUR', hourlyRate: 0 }],
    projects: projects.map((p) => ({ clientId: 'C1', isActive: true, hourlyRate: 0, ...p })),
  } as unknown as Catalog;
}

/** The catalog the native side answers with, changed by the test as the data changes. */
let served: Catalog;
function show<P extends Record<string, any>>(component: Component<P, any, any>, props: P = {} as P): HTMLElement {
  const target = document.createElement('div');
  document.body.appendChild(target);
  mountForTest(component, { target, props });
  return target;
}
/** A snapshot of an empty panel home, as a popover, counting `period`. */
function panelSnapshot(period = 'thisMonth'): void {
  const total = { baseMinutes: 0, baseEarnings: 0, running: [] };
  snapshot(appStore.snapshot?.dataRevision ?? revision, {
    shell: { os: 'linux', panelMode: 'popover' },
    timeline: null,
    unassigned: [],
    panel: { period, clients: [], totals: total, defaultExpandedClientIds: [], highlight: null, firstPlayProjectId: null, showOnboarding: false },
  });
}
/** The panel window over a snapshot of an empty panel home, as a popover. */
function showPanelWindow(): void {
  panelSnapshot();
  show(PanelWindow);
}
const button = (root: ParentNode, label: string) =>
  [...root.querySelectorAll<HTMLElement>('button, [role="option"]')].find(
    (b) => b.getAttribute('aria-label') === label || b.textContent?.trim() === label,
  );

beforeEach(async () => {
  resetTextsForTests('en');
  resetFeedbackForTests();
  served = catalogOf([{ id: 'P1', name: 'Website' }]);
  vi.spyOn(appCommands, 'getCatalog').mockImplementation(async () => served);
  revision += 1;
  snapshot(revision);
  catalogCache.ensure(revision);
  await settle();
});
afterEach(() => {
  cleanUpMounted();
  catalogCreate.projectOpen = false;
  nudgeCard.close();
  entrySheet.close();
  vi.restoreAllMocks();
});

describe('the quick start', () => {
  function quickStart() {
    const props = $state({ chosenProjectId: '' });
    const target = show(StartForm, {
      compact: true,
      soleProjectId: null,
      pickDefault: (chosen: string) => panelDefaultProject(chosen, catalogCache.value, appStore.snapshot!, null),
      get chosenProjectId() {
        return props.chosenProjectId;
      },
      set chosenProjectId(v: string) {
        props.chosenProjectId = v;
      },
    });
    return { target, props };
  }

  it('keeps a project created from its picker chosen until the catalog knows it', async () => {
    vi.spyOn(appCommands, 'createProject').mockImplementation(async () => {
      // The native side writes the project; the catalog shows it from the next data revision on.
      served = catalogOf([{ id: 'P1', name: 'Website' }, { id: 'P2', name: 'Launch' }]);
      return 'P2';
    });
    const { target, props } = quickStart();
    show(ProjectQuickCreate);
    await settle();
    expect(props.chosenProjectId).toBe('');

    target.querySelector<HTMLElement>('[aria-haspopup="listbox"]')!.click();
    await settle();
    button(target, uiText('main.picker.newProject'))!.click();
    await settle();
    expect(catalogCreate.projectOpen).toBe(true);
    const name = document.querySelector<HTMLInputElement>(`input[placeholder="${uiText('main.kunden.new.projectPlaceholder')}"]`)!;
    name.value = 'Launch';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    button(document.body, uiText('main.kunden.new.projectSubmit'))!.click();
    await settle();
    expect(catalogCreate.projectOpen).toBe(false);

    snapshot(revision + 1);
    await settle();
    expect(props.chosenProjectId).toBe('P2');
    expect(target.querySelector('[aria-haspopup="listbox"]')?.textContent).toContain('Acme · Launch');
  });

  // Typed while the start was on its way: what the field holds once the answer is in.
  it.each([
    ['nothing more', 'Call client', ''],
    ['more after the sent text', 'Call client, then the invoice', ', then the invoice'],
    ['a new text in its place', 'Invoice', 'Invoice'],
  ])('clears only the sent task when the user typed %s meanwhile', async (_case, typed, left) => {
    let answer!: () => void;
    const start = vi.spyOn(appCommands, 'startTimer').mockImplementation(
      () => new Promise((resolve) => (answer = () => resolve(undefined as never))),
    );
    const { target, props } = quickStart();
    props.chosenProjectId = 'P1';
    await settle();
    const task = target.querySelector<HTMLInputElement>('#pop-task')!;
    const type = (text: string) => {
      task.value = text;
      task.dispatchEvent(new Event('input', { bubbles: true }));
    };
    type('Call client');
    await settle();
    button(target, uiText('main.start.button'))!.click();
    await settle();
    expect(start).toHaveBeenCalledWith(expect.objectContaining({ description: 'Call client' }));
    type(typed);
    await settle();
    answer();
    await settle();
    expect(task.value).toBe(left);
  });

  // With no timer running nothing is asked: what goes out is the trimmed task, or none, and the mode.
  it.each<[string, string, (target: HTMLElement) => void, string | null, string]>([
    ['a click', '  Call client  ', (t) => button(t, uiText('main.start.button'))!.click(), 'Call client', 'replace'],
    ['a click on a blank task', '   ', (t) => button(t, uiText('main.start.button'))!.click(), null, 'replace'],
    ['a Shift-click', 'Call client', (t) => button(t, uiText('main.start.button'))!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, shiftKey: true, detail: 1 })), 'Call client', 'parallel'],
    ['Shift+Enter', 'Call client', (t) => t.querySelector('#pop-task')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', shiftKey: true, bubbles: true, cancelable: true })), 'Call client', 'parallel'],
  ])('starts on %s with the task and mode it asks for', async (_how, typed, submit, description, mode) => {
    const start = vi.spyOn(appCommands, 'startTimer').mockResolvedValue(undefined as never);
    const { target, props } = quickStart();
    props.chosenProjectId = 'P1';
    await settle();
    const task = target.querySelector<HTMLInputElement>('#pop-task')!;
    task.value = typed;
    task.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    submit(target);
    await settle();
    expect(start.mock.calls).toEqual([[expect.objectContaining({ projectId: 'P1', description, mode })]]);
  });
});

describe("the panel's nudge card", () => {
  const request = (over: Record<string, unknown> = {}) => ({
    id: 'N1',
    kind: 'forgotToStart',
    untrackedStart: new Date(Date.now() - 20 * 60_000).toISOString(),
    shownAt: new Date().toISOString(),
    suggestion: null,
    dominantAppName: null,
    review: null,
    aiSession: null,
    dismissAfterSeconds: 15,
    surface: 'panelCard',
    ...over,
  });

  it('leaves the focus on the answer the user moved to when a later snapshot names the same nudge', async () => {
    const act = vi.spyOn(appCommands, 'nudgeAct').mockResolvedValue(undefined);
    snapshot(revision, { nudge: request() });
    const target = show(PanelNudgeCard);
    nudgeCard.show('N1');
    await settle();
    expect(document.activeElement).toBe(button(target, uiText('nudgePanel.primary.track')));

    const mute = button(target, uiText('nudgePanel.muteToday'))!;
    mute.focus();
    // The native side publishes snapshots as anything changes; the nudge is still the same one.
    snapshot(revision, { nudge: request({ dominantAppName: 'Editor' }) });
    await settle();
    expect(document.activeElement).toBe(mute);

    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }));
    await settle();
    expect(act.mock.calls).toEqual([['N1', 'track']]);
    expect(target.querySelector('[role="alertdialog"]')).toBeNull();
  });

  // Each answer of the card goes back as its own action: a button sending another one would mute a
  // reminder the user only put off, or book an agent session the user meant to discard.
  const agent = {
    entryId: null, clientId: 'C1', projectId: 'P1', projectName: 'Website', start: new Date(Date.now() - 95 * 60_000).toISOString(),
    end: new Date(Date.now() - 5 * 60_000).toISOString(), wallclockMinutes: 90, activeMinutes: 30, choiceAvailable: true,
  };
  it.each<[string, Record<string, unknown>, string, string]>([
    ['not again today', {}, 'Not again today', 'muteToday'],
    ['later', {}, 'Later', 'later'],
    ['track', {}, 'Track', 'track'],
    ['close', {}, 'Close', 'close'],
    ['review the day', { kind: 'endOfDayReview', review: { untrackedMinutes: 74, blockCount: 3 } }, 'Review the day', 'review'],
    ['discard an agent session', { kind: 'aiSession', aiSession: agent }, 'Discard', 'discard'],
    ['book its active time', { kind: 'aiSession', aiSession: agent }, 'Active · 30 min', 'bookActive'],
    ['book its whole time', { kind: 'aiSession', aiSession: agent }, 'Total · 1 h 30 min', 'bookWallclock'],
  ])('answers "%s" with its own action and closes', async (_, over, label, action) => {
    const act = vi.spyOn(appCommands, 'nudgeAct').mockResolvedValue(undefined);
    snapshot(revision, { nudge: request(over) });
    const target = show(PanelNudgeCard);
    nudgeCard.show('N1');
    await settle();
    button(target, label)!.click();
    await settle();
    expect(act.mock.calls).toEqual([['N1', action]]);
    expect(target.querySelector('[role="alertdialog"]')).toBeNull();
  });

  it.each([
    ['Website', 'Website'],
    [' \t ', 'Unknown Project'],
  ])('shows the suggested project "%s" as %s', async (projectName, shown) => {
    snapshot(revision, { nudge: request({ suggestion: { clientId: 'C1', projectId: 'P1', projectName } }) });
    const target = show(PanelNudgeCard);
    nudgeCard.show('N1');
    await settle();
    expect(target.querySelector('.sugg')?.textContent?.trim()).toBe(shown);
  });

  it('waits for a sheet already open over the panel, then takes the focus and the keys', async () => {
    const act = vi.spyOn(appCommands, 'nudgeAct').mockResolvedValue(undefined);
    const sheetEscape = vi.fn();
    // An entry sheet or the add-time dialog the user left open when the panel was hidden.
    const closeSheet = pushLayer({ kind: 'sheet', element: () => null, onEscape: sheetEscape });
    snapshot(revision, { nudge: request() });
    const target = show(PanelNudgeCard);
    nudgeCard.show('N1');
    await settle();
    expect(target.querySelector('[role="alertdialog"]')).toBeNull();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(sheetEscape).toHaveBeenCalledOnce();

    closeSheet();
    await settle();
    expect(document.activeElement).toBe(button(target, uiText('nudgePanel.primary.track')));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settle();
    expect(act.mock.calls).toEqual([['N1', 'close']]);
    expect(target.querySelector('[role="alertdialog"]')).toBeNull();
    expect(layerCountForTests()).toBe(0);
  });
});

describe('the entry sheet', () => {
  it('opened from the tray while the add-time dialog is open, waits for it and then takes Escape', async () => {
    vi.spyOn(appCommands, 'getEntry').mockReturnValue(new Promise(() => {}));
    const dialogEscape = vi.fn();
    const closeDialog = pushLayer({ kind: 'sheet', element: () => null, onEscape: dialogEscape });
    const target = show(EntrySheetHost);
    entrySheet.show('E1');
    await settle();
    const sheet = () => target.querySelector(`[role="dialog"][aria-label="${uiText('main.entry.title')}"]`);
    expect(sheet()).toBeNull();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(dialogEscape).toHaveBeenCalledOnce();

    closeDialog();
    await settle();
    expect(sheet()).not.toBeNull();
    expect(layerCountForTests()).toBe(1);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settle();
    expect(entrySheet.entryId).toBeNull();
    expect(sheet()).toBeNull();
    expect(layerCountForTests()).toBe(0);
  });
});

describe("the entry form's day field", () => {
  // Opened on New Year's Eve and used after midnight: a day typed without a year is one of the
  // new year, as the form's today moves with the clock.
  it('reads a day and month typed after New Year as one of the new year', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      vi.setSystemTime(new Date(2026, 11, 31, 23, 58));
      appStore.now = Date.now();
      const draft = { ...newDraft(new Date()), start: new Date(2026, 11, 31, 23, 0), end: new Date(2026, 11, 31, 23, 30) };
      const target = show(EntryForm, { draft, issues: [], showIssues: false });
      await settle();
      const day = [...target.querySelectorAll('input')].find((input) => input.value === '12/31/2026')!;
      expect(day).toBeTruthy();
      vi.setSystemTime(new Date(2027, 0, 1, 0, 2));
      appStore.now = Date.now();
      await settle();
      day.value = '1/1';
      day.dispatchEvent(new Event('input', { bubbles: true }));
      day.dispatchEvent(new FocusEvent('blur'));
      await settle();
      expect(day.value).toBe('1/1/2027');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the project picker', () => {
  it.each<[string, () => (() => void) | undefined]>([
    ['the entry form', () => {
      const draft = newDraft(new Date());
      show(EntryForm, { draft, issues: entryIssues(draft, new Date()), showIssues: true });
      return undefined;
    }],
    ['the quick start', () => {
      show(StartForm, { compact: true, soleProjectId: null, chosenProjectId: '', pickDefault: () => '' });
      return () => button(document.body, uiText('main.start.button'))!.click();
    }],
  ])('in %s, is marked invalid and described by the issue while no project is chosen', async (_, mountIt) => {
    const start = vi.spyOn(appCommands, 'startTimer').mockResolvedValue(undefined as never);
    const submit = mountIt();
    await settle();
    submit?.();
    await settle();
    const face = document.querySelector<HTMLElement>('[aria-haspopup="listbox"]')!;
    expect(face.getAttribute('aria-invalid')).toBe('true');
    const described = (face.getAttribute('aria-describedby') ?? '').split(' ').map((id) => document.getElementById(id)?.textContent);
    expect(described).toEqual([uiText('main.entry.issue.project')]);
    expect(start).not.toHaveBeenCalled();
  });

  it('shows the chosen project when the entry writes its id in other letter case', async () => {
    // Another suite app may write "p1" for the project "P1", or "c1" for its client "C1"; ids match ignoring case.
    served = catalogOf([{ id: 'P1', name: 'Website', clientId: 'c1' }]);
    snapshot(revision + 1);
    const target = show(ProjectPicker, { value: 'p1', label: 'Project' });
    await settle();
    expect(target.querySelector('[aria-haspopup="listbox"]')?.textContent?.replace(/\s+/g, ' ').trim()).toBe('Acme · Website');
  });

  it('says the catalog could not be read when it never was, and lists the projects once read again on Try again', async () => {
    onTestFinished(() => {
      catalogCache.failed = false;
    });
    catalogCache.value = null;
    served = catalogOf([{ id: 'P1', name: 'Website' }]);
    vi.mocked(appCommands.getCatalog).mockRejectedValueOnce(new Error('database is locked'));
    snapshot(revision + 1);
    const target = show(ProjectPicker, { value: '', label: 'Project' });
    await settle();
    target.querySelector<HTMLElement>('[aria-haspopup="listbox"]')!.click();
    await settle();
    const shown = () => document.body.textContent ?? '';
    expect(shown()).toContain("Couldn't load data.");
    expect(shown()).not.toContain(uiText('main.picker.empty'));
    expect(shown()).not.toContain(uiText('main.picker.newProject'));

    // Try again closes the list and reads the catalog; opened again, the list holds its projects.
    [...document.querySelectorAll<HTMLElement>('[role="option"]')].find((b) => b.textContent?.trim() === 'Try again')!.click();
    await settle();
    target.querySelector<HTMLElement>('[aria-haspopup="listbox"]')!.click();
    await settle();
    expect([...document.querySelectorAll('[role="option"]')].map((o) => o.textContent?.trim())).toContain('Website');
    expect(document.body.textContent).not.toContain("Couldn't load data.");
  });

  /** Shows a project picker on the projects of Acme and opens its list. */
  async function openProjectPicker(projects: { id: string; name: string }[], props: Record<string, unknown>) {
    served = catalogOf(projects);
    snapshot(revision + 1);
    const target = show(ProjectPicker, { value: '', label: 'Project', ...props });
    await settle();
    target.querySelector<HTMLElement>('[aria-haspopup="listbox"]')!.click();
    await settle();
    return { target, search: document.querySelector<HTMLInputElement>('input[role="combobox"]')! };
  }

  it('moves the highlight onto a project it offers twice, as a suggestion and under its client', async () => {
    const chosen: string[][] = [];
    const { search } = await openProjectPicker([{ id: 'P1', name: 'Website' }, { id: 'P2', name: 'Shop' }], {
      suggestions: [{ projectId: 'P1', reason: 'Editor' }],
      onchange: (id: string, clientId: string) => chosen.push([id, clientId]),
    });
    const active = () => {
      const rows = [...document.querySelectorAll('[role="option"][aria-selected="true"]')];
      const named = document.getElementById(search.getAttribute('aria-activedescendant') ?? '');
      const text = (el: Element | null | undefined) => el?.textContent?.replace(/\s+/g, ' ').trim();
      return { rows: rows.map(text), named: text(named) };
    };
    // Suggestions: "Acme · Website"; Acme: "Shop", "Website".
    expect(active()).toEqual({ rows: ['Acme · Website Editor'], named: 'Acme · Website Editor' });
    for (const expected of ['Shop', 'Website', uiText('main.picker.newProject'), 'Acme · Website Editor', 'Shop', 'Website']) {
      search.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
      await settle();
      expect(active()).toEqual({ rows: [expected], named: expected });
    }
    search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(chosen).toEqual([['P1', 'C1']]);
    // Choosing closes the list.
    expect(document.querySelector('input[role="combobox"]')).toBeNull();
  });

  it('asks for a new project on the client of the project chosen so far', async () => {
    const { target } = await openProjectPicker([{ id: 'P1', name: 'Website' }], { value: 'P1' });
    button(target, uiText('main.picker.newProject'))!.click();
    await settle();
    expect(catalogCreate).toMatchObject({ projectOpen: true, clientId: 'C1' });
  });

  it('says when no project matches the search', async () => {
    const { search } = await openProjectPicker([{ id: 'P1', name: 'Website' }], {});
    search.value = 'zzz';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    expect(document.body.textContent).toContain(uiText('main.picker.empty'));
  });
});

const entryDialog = () => document.querySelector<HTMLElement>('[role="dialog"]');
const entryDescription = () =>
  entryDialog()?.querySelector<HTMLInputElement>(`input[placeholder="${uiText('entry.description.placeholder')}"]`);
/** Opens the new entry in the panel window shown and types `text` as its description. */
async function typeNewEntry(text: string): Promise<void> {
  // The overlays join after the first frame; a new entry asked for before then opens as they do.
  newEntry.show();
  await vi.waitFor(() => expect(entryDescription()).toBeTruthy(), { timeout: 10_000 });
  await settle();
  entryDescription()!.value = text;
  entryDescription()!.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

describe('a new entry in the panel handing its draft to project creation', () => {
  const hide = async () => {
    appStore.panelHidden = { reason: 'focusLost' } as never;
    await settle();
  };

  /** The panel with a new entry whose description is typed (nothing typed for null), handed over to
   * project creation. */
  async function handedOver(typed: string | null = 'Call with the printer') {
    const dirty = vi.spyOn(appCommands, 'mainSetDirty').mockResolvedValue(undefined);
    vi.spyOn(appCommands, 'panelReportHeight').mockResolvedValue(undefined);
    showPanelWindow();
    await settle();
    if (typed === null) {
      newEntry.show();
      await vi.waitFor(() => expect(entryDescription()).toBeTruthy(), { timeout: 10_000 });
      await settle();
    } else {
      await typeNewEntry(typed);
    }
    entryDialog()!.querySelector<HTMLElement>('[aria-haspopup="listbox"]')!.click();
    await settle();
    button(document.body, uiText('main.picker.newProject'))!.click();
    await settle();
    expect(catalogCreate.projectOpen).toBe(true);
    return { dirty };
  }

  it('gets the draft back when the panel hides, and holds no unsaved input once it is closed', async () => {
    const { dirty } = await handedOver();
    await hide();
    expect(catalogCreate.projectOpen).toBe(false);
    expect(newEntry.openingProject).toBe(false);
    expect(newEntry.open).toBe(true);
    expect(entryDescription()?.value).toBe('Call with the printer');

    newEntry.open = false;
    await settle();
    expect(dirty.mock.calls.at(-1)).toEqual([false]);
  });

  it('closes with the panel when the draft it handed over holds nothing the user changed', async () => {
    const { dirty } = await handedOver(null);
    await hide();
    expect(catalogCreate.projectOpen).toBe(false);
    expect(newEntry.openingProject).toBe(false);
    expect(newEntry.open).toBe(false);
    expect(entryDialog()).toBeNull();
    expect(dirty.mock.calls.at(-1)).toEqual([false]);
  });

  it('still counts the draft it gets back as unsaved input, so that a hide keeps it', async () => {
    await handedOver();
    button(document.body, uiText('common.cancel'))!.click();
    await settle();
    expect(catalogCreate.projectOpen).toBe(false);
    expect(entryDescription()?.value).toBe('Call with the printer');
    await hide();
    expect(newEntry.open).toBe(true);
    expect(entryDescription()?.value).toBe('Call with the printer');
  });
});

describe("the panel's modal layers", () => {
  // While a dialog or sheet is open the native side keeps the popover when the focus goes to
  // another window; a popover such as the project picker closes with the panel as before.
  it('count one while a dialog or sheet is open over the panel, and none for a popover', async () => {
    vi.spyOn(appCommands, 'mainSetDirty').mockResolvedValue(undefined);
    vi.spyOn(appCommands, 'panelReportHeight').mockResolvedValue(undefined);
    const modal = vi.spyOn(appCommands, 'panelSetModal').mockResolvedValue(undefined);
    showPanelWindow();
    await settle();
    document.querySelector<HTMLElement>('[aria-haspopup="listbox"]')!.click();
    await settle();
    expect(layerCountForTests()).toBe(1);
    expect(modal).not.toHaveBeenCalled();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settle();
    expect(layerCountForTests()).toBe(0);

    newEntry.show();
    await vi.waitFor(() => expect(entryDescription()).toBeTruthy(), { timeout: 10_000 });
    await settle();
    expect(modal.mock.calls).toEqual([[1]]);
    // A question over the new entry is counted with it.
    const closeQuestion = pushLayer({ kind: 'dialog', element: () => null, onEscape: () => {} });
    await settle();
    expect(modal.mock.calls).toEqual([[1]]);
    closeQuestion();
    await settle();
    expect(modal.mock.calls).toEqual([[1]]);
    // The hide closes the untouched new entry, and with it the count.
    appStore.panelHidden = { reason: 'toggle' } as never;
    await settle();
    expect(newEntry.open).toBe(false);
    expect(modal.mock.calls).toEqual([[1], [-1]]);
  });
});

describe('a new entry the panel keeps over a hide', () => {
  // "Add time…" from the tray menu asks the panel for a new entry; the one kept with its typed
  // input is that entry, not one to throw away for an empty form.
  it('still holds the typed draft when the tray asks for a new entry', async () => {
    const { emit } = await import('../../src/mock/events');
    vi.spyOn(appCommands, 'panelReportHeight').mockResolvedValue(undefined);
    vi.spyOn(appCommands, 'mainSetDirty').mockResolvedValue(undefined);
    vi.spyOn(appCommands, 'panelReady').mockResolvedValue(undefined);
    showPanelWindow();
    await vi.waitFor(() => expect(appCommands.panelReady).toHaveBeenCalled());
    await typeNewEntry('Call with the printer');
    appStore.panelHidden = { reason: 'focusLost' } as never;
    await settle();
    expect(newEntry.open).toBe(true);

    emit('panel://open-overlay', { kind: 'manualEntry', entryId: null });
    await settle();
    expect(newEntry.open).toBe(true);
    expect(entryDescription()?.value).toBe('Call with the printer');
    newEntry.open = false;
  });
});

describe("the panel's meetings line", () => {
  // The line stands for meetings the meetings app recorded that wait for a project, and only then.
  it.each<[string, { origin: string }[], string | null]>([
    ['none waiting', [], null],
    ['one waiting', [{ origin: 'riri' }], 'panel.riri.one'],
    ['two waiting beside an entry of a timer', [{ origin: 'riri' }, { origin: 'timer' }, { origin: 'riri' }], 'panel.riri.other'],
  ])('%s', async (_, unassigned, key) => {
    panelSnapshot();
    snapshot(revision, { ...appStore.snapshot, suite: { ririInstalled: true }, unassigned: unassigned.map((u, i) => ({ id: `m${i}`, ...u })) });
    const target = show(PanelWindow);
    await settle();
    const count = unassigned.filter((u) => u.origin === 'riri').length;
    expect(target.querySelector('button.meetings span.flex-1')?.textContent ?? null).toBe(key && uiText(key, count));
  });
});

describe("the panel's app glyph", () => {
  // The mark in the header moves while a timer runs and rests when none does.
  it('shows the running motion while a timer runs, and the idle one once it stops', async () => {
    const running = {
      entryId: 'E1', startedAt: new Date(Date.now() - 60_000).toISOString(), description: 'Review', projectId: 'P1',
      projectName: 'Website', clientId: 'C1', clientName: 'Acme', clientColor: null, billable: false,
      isAgentSession: false, lastHeartbeat: null,
    };
    showPanelWindow();
    await settle();
    const motion = () => document.querySelector('.header svg.zv-glyph')!.getAttribute('data-motion');
    expect(motion()).toBe('idle');
    snapshot(revision, { ...appStore.snapshot, timers: [running] });
    await settle();
    expect(motion()).toBe('now');
    snapshot(revision, { ...appStore.snapshot, timers: [] });
    await settle();
    expect(motion()).toBe('idle');
  });
});

describe("the panel's period", () => {
  it('keeps the latest pick when the answer to an earlier one arrives after it', async () => {
    const asked: (string | null)[][] = [];
    vi.spyOn(appCommands, 'panelSetPeriod').mockImplementation(async (period, start, end) => {
      asked.push([period, start ?? null, end ?? null]);
    });
    vi.spyOn(appCommands, 'panelReportHeight').mockResolvedValue(undefined);
    vi.spyOn(appCommands, 'mainSetDirty').mockResolvedValue(undefined);
    showPanelWindow();
    await settle();
    const picker = () => document.querySelector<HTMLElement>(`[role="group"][aria-label="${uiText('reports.period')}"]`)!;
    const shown = () => picker().querySelector<HTMLElement>('[aria-haspopup="dialog"]')!.textContent!.trim();
    const step = async (label: string) => {
      picker().querySelector<HTMLButtonElement>(`[aria-label="${kitText(label)}"]`)!.click();
      await settle();
    };
    const thisMonth = shown();
    await step('period.prev');
    const lastMonth = shown();
    panelSnapshot('custom');
    await settle();

    // Back to this month and at once to last month again, before the native side has the first.
    await step('period.next');
    await step('period.prev');
    expect(asked.map((a) => a[0])).toEqual(['custom', 'thisMonth', 'custom']);
    panelSnapshot('thisMonth');
    await settle();
    expect(shown()).toBe(lastMonth);
    panelSnapshot('custom');
    await settle();
    expect(shown()).toBe(lastMonth);

    // A hide puts the native side back to this month; the picker follows.
    appStore.panelHidden = { reason: 'focusLost' } as never;
    await settle();
    panelSnapshot('thisMonth');
    await settle();
    expect(shown()).toBe(thisMonth);
  });
});

describe('the panel page reporting ready', () => {
  // What waited for the page (alerts, overlay requests) the native side hands over as soon as the
  // page says it is ready; a toast may come at any time.
  it('says so only once it hears alerts, toasts and overlay requests', async () => {
    const { emit } = await import('../../src/mock/events');
    vi.spyOn(appCommands, 'panelReportHeight').mockResolvedValue(undefined);
    vi.spyOn(appCommands, 'mainSetDirty').mockResolvedValue(undefined);
    const modal = vi.spyOn(appCommands, 'panelSetModal').mockResolvedValue(undefined);
    vi.spyOn(appCommands, 'panelReady').mockImplementation(async () => {
      emit('rure://alert', { kind: 'recovery', titleKey: 'menu.recovery.title', messageKey: 'menu.recovery.message', args: ['08:30'], promptId: 'R1' });
      emit('rure://toast', { kind: 'error', key: 'remote.toast.overlap', args: ['09:00'] });
      emit('panel://open-overlay', { kind: 'manualEntry', entryId: null });
    });
    showPanelWindow();
    await vi.waitFor(() => expect(appCommands.panelReady).toHaveBeenCalled());
    await settle();
    await vi.waitFor(() => expect(modal).toHaveBeenCalledWith(1));
    expect(feedbackState.confirm?.title).toBe(uiText('menu.recovery.title'));
    expect(feedbackState.toast?.message).toBe(uiText('remote.toast.overlap', '09:00'));
    expect(newEntry.open).toBe(true);
    newEntry.open = false;
    // The recovery question waits on the panel session, one for the window: a hide ends it here,
    // where the next test's hide would, counting its end as that test's.
    appStore.panelHidden = { reason: 'toggle' } as never;
    await vi.waitFor(() => expect(modal).toHaveBeenLastCalledWith(-1));
  });
});

describe("the nudge window's card", () => {
  it('stays paused under the pointer when the same nudge is shown again', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    try {
      const answers: string[] = [];
      const props = $state({
        nudge: { id: 'W1', kind: 'dayStart', untrackedStart: new Date().toISOString(), suggestion: null, dominantAppName: null, review: null, aiSession: null, dismissAfterSeconds: 15, surface: 'window' },
        restart: 1,
        onanswer: (action: string) => answers.push(action),
      });
      const target = show(NudgeToast, props as never);
      await settle();
      const card = target.querySelector<HTMLElement>('[role="region"]')!;
      card.dispatchEvent(new PointerEvent('pointerenter', { pointerType: 'mouse' }));
      vi.advanceTimersByTime(20_000);
      expect(answers).toEqual([]);

      // The native side presents the same nudge again while the pointer rests on the card.
      props.nudge = { ...props.nudge };
      props.restart += 1;
      await settle();
      vi.advanceTimersByTime(20_000);
      expect(answers).toEqual([]);

      card.dispatchEvent(new PointerEvent('pointerleave', { pointerType: 'mouse' }));
      vi.advanceTimersByTime(15_100);
      expect(answers).toEqual(['timeout']);
    } finally {
      vi.useRealTimers();
    }
  });
});

/** Stubs the nudge window's events and commands; the result shows a nudge as "nudge://show" does. */
function stubNudgeEvents(): (n: unknown) => void {
  let shown: ((n: unknown) => void) | null = null;
  vi.spyOn(commands, 'onNudgeShow').mockImplementation(async (handler) => {
    shown = handler as (n: unknown) => void;
    return () => {};
  });
  vi.spyOn(commands, 'onNudgeHide').mockResolvedValue(() => {});
  vi.spyOn(appCommands, 'nudgeReady').mockResolvedValue(undefined as never);
  vi.spyOn(appCommands, 'nudgeReportHeight').mockResolvedValue(undefined as never);
  return (n) => shown!(n);
}

describe("the nudge window's suggestion line", () => {
  // A new day's headline already names the project; other kinds show it on a line of its own.
  // A blank stored name reads as the unknown project there, as wherever a project is named.
  it.each([
    ['dayStart', 'Website', null],
    ['endOfDayReview', 'Website', 'Website'],
    ['forgotToStart', 'Website', 'Website'],
    ['forgotToStart', ' \t ', 'Unknown Project'],
    ['forgotToStart', '  Site ', 'Site'],
  ])('a %s nudge suggesting "%s" shows the line: %s', async (kind, projectName, line) => {
    const nudge = {
      id: 'W1', kind, untrackedStart: new Date().toISOString(), suggestion: { clientId: 'C1', projectId: 'P1', projectName },
      dominantAppName: null, review: null, aiSession: null, dismissAfterSeconds: 15, surface: 'window',
    };
    const target = show(NudgeToast, { nudge, restart: 1, onanswer: () => {} } as never);
    await settle();
    expect(target.querySelector('.suggestion')?.textContent?.trim() ?? null).toBe(line);
    if (line) {
      expect(target.querySelector('.suggestion .line-1')?.getAttribute('title')).toBe(line);
    }
  });
});

describe('the nudge window', () => {
  it("counts a forgotten timer's minutes from the moment the nudge comes, not from the clock of when the window last hid", async () => {
    const showNudge = stubNudgeEvents();
    // The window was hidden three hours ago: a hidden page's clock stands still, and the native
    // side sends the nudge before it shows the window again.
    const clock = appStore.now;
    appStore.now = Date.now() - 3 * 3_600_000;
    try {
      const target = show(NudgeWindow);
      await settle();
      showNudge({
        id: 'W2', kind: 'forgotToStart', untrackedStart: new Date(Date.now() - 23 * 60_000 - 5_000).toISOString(), suggestion: null,
        dominantAppName: null, review: null, aiSession: null, dismissAfterSeconds: 15, surface: 'window',
      });
      await settle();
      expect(target.querySelector('#nudge-title')?.textContent).toBe('23 min without a timer');
    } finally {
      appStore.now = clock;
    }
  });
});

describe("the nudge window's readiness", () => {
  // The native side answers readiness with the nudge to show: said before both listeners are in
  // place, that show would be lost.
  it('says it is ready once, after both listeners are in place', async () => {
    stubNudgeEvents();
    let hideHeard!: () => void;
    vi.spyOn(commands, 'onNudgeHide').mockImplementation(() => new Promise((resolve) => (hideHeard = () => resolve(() => {}))));
    show(NudgeWindow);
    await settle();
    expect(appCommands.nudgeReady).not.toHaveBeenCalled();
    hideHeard();
    await settle();
    expect(appCommands.nudgeReady).toHaveBeenCalledOnce();
  });
});

describe("the nudge window's answers", () => {
  // The close button and Escape put the nudge away ("close"); a "timeout" would tell the native
  // side that the user never saw it. Escape with no card shown is the page's own.
  it.each<[string, (target: HTMLElement) => void, string]>([
    ['the close button', (target) => button(target, 'Close')!.click(), 'close'],
    ['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true })), 'close'],
    ['the mute button', (target) => button(target, 'Not again today')!.click(), 'muteToday'],
  ])('%s answers the nudge shown', async (_, press, action) => {
    const showNudge = stubNudgeEvents();
    const act = vi.spyOn(appCommands, 'nudgeAct').mockResolvedValue(undefined);
    const target = show(NudgeWindow);
    await settle();
    const idle = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    window.dispatchEvent(idle);
    expect(idle.defaultPrevented).toBe(false);

    showNudge({
      id: 'W3', kind: 'forgotToStart', untrackedStart: new Date(Date.now() - 5 * 60_000).toISOString(), suggestion: null,
      dominantAppName: null, review: null, aiSession: null, dismissAfterSeconds: 15, surface: 'window',
    });
    await settle();
    press(target);
    await settle();
    expect(act.mock.calls).toEqual([['W3', action]]);
    expect(target.querySelector('[role="region"]')).toBeNull();
  });
});

describe('the mini timer', () => {
  const state = (over: Record<string, unknown>) => ({
    iconState: 'idle', task: null, time: null, dotColors: [], overflow: 0, a11yLabel: 'Rure', a11yHint: '', entryId: null,
    color: null, nextProjectId: null, nextProjectName: null, nextPrefix: null, actionLabel: null, opensDown: false,
    rows: [], projects: [], labels: { running: 'Running', start: 'Start', parallelHint: '', open: 'Open Rure', toggle: 'Timers and projects' },
    ...over,
  });

  it('shows the state pushed while it was still subscribing, not the older one', async () => {
    // The native side as the window meets it: a state pushed before the subscription is in place
    // reaches nobody; the answer to readiness is the state of the moment it is asked.
    let now = state({});
    let listener: ((s: unknown) => void) | null = null;
    let subscribed!: () => void;
    vi.spyOn(commands, 'onMiniState').mockImplementation((handler) => new Promise((resolve) => {
      subscribed = () => {
        listener = handler as (s: unknown) => void;
        resolve(() => (listener = null));
      };
    }));
    vi.spyOn(appCommands, 'miniTimerReady').mockImplementation(async () => now as never);
    vi.spyOn(appCommands, 'miniTimerReportSize').mockResolvedValue(undefined);
    const push = (next: ReturnType<typeof state>) => {
      now = next;
      listener?.(next);
    };
    const target = show(MiniTimerWindow);
    await settle();
    push(state({ iconState: 'running', task: 'Review', time: '0:01', entryId: 'E1', actionLabel: 'Stop Review' }));
    subscribed();
    await settle();
    expect(target.querySelector('.task')?.textContent).toBe('Review');
    expect(target.querySelector('button[aria-label="Stop Review"]')).not.toBeNull();
  });

  /** The mini timer showing `first`; the result pushes a later state as "mini://state" does. */
  async function showMini(first: ReturnType<typeof state>) {
    let listener: ((s: unknown) => void) | null = null;
    vi.spyOn(commands, 'onMiniState').mockImplementation(async (handler) => {
      listener = handler as (s: unknown) => void;
      return () => (listener = null);
    });
    vi.spyOn(appCommands, 'miniTimerReady').mockResolvedValue(first as never);
    vi.spyOn(appCommands, 'miniTimerReportSize').mockResolvedValue(undefined);
    const target = show(MiniTimerWindow);
    await settle();
    return { target, push: async (next: ReturnType<typeof state>) => (listener!(next), await settle()) };
  }
  const idleNext = { nextProjectId: 'P1', nextProjectName: 'Site', actionLabel: 'Start Site' };
  const projects = [{ projectId: 'P2', name: 'Docs', color: null }];
  const rows = [{ entryId: 'E1', task: 'Review', time: '0:01', color: null, stopLabel: 'Stop Review' }];
  const chevron = (target: HTMLElement) => target.querySelector<HTMLButtonElement>('button.chev');

  // What the bar offers for each state: start only while idle with a next project, stop only for
  // the one running timer, the list toggle whenever there is a row or a project to list.
  it.each<[string, Record<string, unknown>, string | null, boolean, string]>([
    ['idle with a next project', idleNext, 'go', false, 'group'],
    ['idle with nothing to start', {}, null, false, 'button'],
    ['one timer running', { iconState: 'running', entryId: 'E1', actionLabel: 'Stop Review' }, 'line', false, 'group'],
    ['several timers running', { iconState: 'multi', entryId: 'E1', actionLabel: 'Stop Review' }, null, false, 'button'],
    ['idle with projects to list only', { projects }, null, true, 'group'],
  ])('%s', async (_, over, action, toggle, role) => {
    const { target } = await showMini(state(over));
    const button = target.querySelector('.bar button.act:not(.chev)');
    expect(button ? ['go', 'line'].find((c) => button.classList.contains(c)) : null).toBe(action);
    expect(Boolean(chevron(target))).toBe(toggle);
    expect(target.querySelector('.bar')?.getAttribute('role')).toBe(role);
  });

  it('a running timer shows its task, not a next project the state still names', async () => {
    const { target } = await showMini(state({ ...idleNext, iconState: 'running', task: 'Review', time: '0:01', entryId: 'E1' }));
    expect(target.querySelector('.bar .task')?.textContent).toBe('Review');
  });

  // The start button replaces what runs; a project of the list does too, unless Ctrl-clicked.
  it.each<[string, string, boolean, string, string]>([
    ['the start button', 'button[aria-label="Start Site"]', false, 'P1', 'replace'],
    ['a project of the list', 'button.project', false, 'P2', 'replace'],
    ['a project of the list, Ctrl-clicked', 'button.project', true, 'P2', 'parallel'],
  ])('%s starts its project', async (_, selector, ctrlKey, projectId, mode) => {
    const start = vi.spyOn(appCommands, 'startTimer').mockResolvedValue('E2' as never);
    const { target } = await showMini(state({ ...idleNext, projects }));
    chevron(target)!.click();
    await settle();
    target.querySelector(selector)!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1, ctrlKey }));
    await settle();
    expect(start.mock.calls).toEqual([[{ projectId, description: null, mode, backdateToUntracked: false, source: 'tray' }]]);
  });

  it('unfolds its list above the bar or below it, and folds it once a start leaves or a state brings nothing to list', async () => {
    vi.spyOn(appCommands, 'startTimer').mockResolvedValue('E2' as never);
    const { target, push } = await showMini(state({ rows, projects, iconState: 'running', entryId: 'E1' }));
    const order = () => [...target.querySelector('.root')!.children].map((el) => el.classList[0]);
    const path = () => chevron(target)!.querySelector('path')!.getAttribute('d');
    // The chevron points to where the list unfolds while it is folded, and back while it is open.
    expect(path()).toBe('m6 15 6-6 6 6');
    chevron(target)!.click();
    await settle();
    expect(order()).toEqual(['list', 'bar']);
    expect(path()).toBe('m6 9 6 6 6-6');
    expect(target.querySelector('.list .header')?.textContent).toBe('Running · 1');
    expect(target.querySelector('.list .hint')).not.toBeNull();
    (target.querySelector('button.project') as HTMLElement).click();
    await settle();
    expect(target.querySelector('.list')).toBeNull();

    await push(state({ projects, opensDown: true }));
    chevron(target)!.click();
    await settle();
    expect(order()).toEqual(['bar', 'list']);
    expect(path()).toBe('m6 15 6-6 6 6');
    expect(target.querySelector('.list .hint')).toBeNull();
    await push(state({ opensDown: true }));
    expect(target.querySelector('.list')).toBeNull();
  });
});

// A double-click's second click lands on what the first one's answer put in the button's place: the
// next timer's Stop, or Start where Stop was.
describe('a double-click on a timer button', () => {
  const click = (el: Element, detail: number, shiftKey = false) =>
    el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail, shiftKey }));
  const timer = (entryId: string, description: string) => ({
    entryId, startedAt: new Date(Date.now() - 60_000).toISOString(), description, projectId: `P-${entryId}`,
    projectName: 'Site', clientId: 'C1', clientName: 'Acme', clientColor: null, billable: false,
    isAgentSession: false, lastHeartbeat: null,
  });

  it("stops one timer in the panel's list, not the one that moves up into its row", async () => {
    const stop = vi.spyOn(appCommands, 'stopTimer').mockResolvedValue(undefined as never);
    const props = $state({ timers: [timer('E1', 'Review'), timer('E2', 'Call')], now: Date.now(), open: true, ontoggle: () => {} });
    const target = show(RunningList, props as never);
    await settle();
    const firstStop = () => target.querySelector('.timer-row button[aria-label^="Stop"]')!;
    click(firstStop(), 1);
    await settle();
    props.timers = [timer('E2', 'Call')];
    await settle();
    click(firstStop(), 2);
    await settle();
    expect(stop.mock.calls).toEqual([['E1']]);
  });

  // The start is answered once it is written, before the snapshot that shows its timer: the second
  // click finds either no timer yet (Shift: a second one beside it) or the new one running (the
  // switch-or-parallel question about the project just started).
  it.each([
    ['before the snapshot shows the timer', false, false],
    ['before the snapshot shows the timer, Shift held', true, false],
    ['after the snapshot shows the timer', false, true],
  ])('starts the quick start once on a double-click answered %s', async (_case, shift, shown) => {
    const start = vi.spyOn(appCommands, 'startTimer').mockResolvedValue('E1' as never);
    const props = $state({ chosenProjectId: 'P1' });
    const target = show(StartForm, {
      compact: true,
      soleProjectId: null,
      pickDefault: (chosen: string) => chosen,
      get chosenProjectId() {
        return props.chosenProjectId;
      },
      set chosenProjectId(v: string) {
        props.chosenProjectId = v;
      },
    });
    await settle();
    const startButton = button(target, uiText('main.start.button'))!;
    click(startButton, 1, shift);
    await settle();
    if (shown) snapshot(revision, { timers: [timer('E1', '')] });
    await settle();
    click(startButton, 2, shift);
    await settle();
    expect(start).toHaveBeenCalledTimes(1);
    expect(choicePrompt.current).toBeNull();
  });

  it.each(['', '  '])('names a client and its projects stored with the blank name %j as unknown, in rows and button labels', async (blank) => {
    const totals = { baseMinutes: 0, baseEarnings: 0, running: [] };
    const project = (id: string, running: string[]) => ({ id, clientId: 'C1', name: blank, runningEntryIds: running, totals });
    const client = { id: 'C1', name: blank, color: null, currencyCode: 'EUR', hasRunningTimer: true, totals, projects: [project('P1', []), project('P2', ['E1'])] };
    panelSession.expandedClients = new Set(['C1']);
    const target = show(ClientTree, { clients: [client], firstPlayProjectId: null } as never);
    await settle();
    const names = [...target.querySelectorAll('.name')].map((n) => n.textContent);
    expect(names).toEqual(['Unknown Client', 'Unknown Project', 'Unknown Project']);
    for (const label of [
      uiText('panel.clients.newProject', 'Unknown Client'), uiText('panel.clients.open', 'Unknown Client'),
      uiText('panel.clients.open', 'Unknown Project'), uiText('panel.clients.start', 'Unknown Project'), uiText('main.timer.stop', 'Unknown Project'),
    ]) {
      expect(button(target, label), label).toBeDefined();
    }
  });

  it('highlights the project row of an entry that names its project in other letter case', async () => {
    const project = { id: 'P1', clientId: 'C1', name: 'Site', runningEntryIds: [], totals: { baseMinutes: 0, baseEarnings: 0, running: [] } };
    const client = { id: 'C1', name: 'Acme', color: null, currencyCode: 'EUR', hasRunningTimer: false, totals: project.totals, projects: [project] };
    panelSession.expandedClients = new Set(['C1']);
    panelSession.highlight = { entryId: 'E1', clientId: 'c1', projectId: 'p1', until: '' };
    const target = show(ClientTree, { clients: [client], firstPlayProjectId: null } as never);
    await settle();
    expect(target.querySelector('[data-project="P1"]')?.classList.contains('highlight')).toBe(true);
    panelSession.highlight = null;
  });

  // Beta's timer runs from 10:00 and passes Acme's 90 minutes at 11:31; the others keep their minutes.
  it("orders the clients again only when a client's minutes move, and then by them, and redraws only running figures", async () => {
    const before = appStore.now;
    const at = (h: number, m: number, s = 0) => new Date(2026, 4, 12, h, m, s).getTime();
    let reads = 0;
    let closedTotals = 0;
    const client = (id: string, name: string, baseMinutes: number, running: unknown[] = []) => {
      const totals = { baseMinutes, baseEarnings: 0, running };
      const c = { id, color: null, currencyCode: 'EUR', hasRunningTimer: running.length > 0, projects: [] };
      Object.defineProperty(c, 'totals', { enumerable: true, get: () => (running.length === 0 && (closedTotals += 1), totals) });
      return Object.defineProperty(c, 'name', { enumerable: true, get: () => (reads += 1, name) });
    };
    const run = { startedAt: new Date(at(10, 0)).toISOString(), billable: false, hourlyRate: 0, rounding: { incrementMinutes: 1, mode: 'nearest' } };
    const clients = [client('C1', 'Acme', 90), client('C2', 'Beta', 0, [run]), ...Array.from({ length: 30 }, (_, i) => client(`X${i}`, `Other ${i}`, 5))];
    try {
      appStore.now = at(11, 29, 30);
      const target = show(ClientTree, { clients, firstPlayProjectId: null } as never);
      await settle();
      const order = () => [...target.querySelectorAll('.client')].slice(0, 2).map((li) => li.getAttribute('data-client'));
      expect(order()).toEqual(['C1', 'C2']);
      const drawn = reads;
      const closedDrawn = closedTotals;
      for (const s of [31, 40, 59]) {
        appStore.now = at(11, 29, s);
        await settle();
      }
      expect(reads).toBe(drawn);
      // The figures of clients without a running timer are not drawn again at the ticks.
      expect(closedTotals).toBe(closedDrawn);
      appStore.now = at(11, 31, 1);
      await settle();
      expect(order()).toEqual(['C2', 'C1']);
      expect(target.querySelector('[data-client="C2"] .figure')?.textContent).toContain('1:31');
    } finally {
      appStore.now = before;
    }
  });

  it('stops a project in the client list without starting it again', async () => {
    const stop = vi.spyOn(appCommands, 'stopTimer').mockResolvedValue(undefined as never);
    const start = vi.spyOn(appCommands, 'startTimer').mockResolvedValue('E9' as never);
    const project = (running: string[]) => ({
      id: 'P1', clientId: 'C1', name: 'Site', runningEntryIds: running,
      totals: { baseMinutes: 0, baseEarnings: 0, running: [] },
    });
    const client = (running: string[]) => ({
      id: 'C1', name: 'Acme', color: null, currencyCode: 'EUR', hasRunningTimer: running.length > 0,
      totals: { baseMinutes: 0, baseEarnings: 0, running: [] }, projects: [project(running)],
    });
    panelSession.expandedClients = new Set(['C1']);
    const props = $state({ clients: [client(['E1'])], firstPlayProjectId: null });
    const target = show(ClientTree, props as never);
    await settle();
    click(button(target, uiText('main.timer.stop', 'Site'))!, 1);
    await settle();
    props.clients = [client([])];
    await settle();
    click(button(target, uiText('panel.clients.start', 'Site'))!, 2);
    await settle();
    expect(stop.mock.calls).toEqual([['E1']]);
    expect(start).not.toHaveBeenCalled();
  });

  it('stops the mini timer without starting the next project', async () => {
    let listener: ((s: unknown) => void) | null = null;
    const base = {
      task: null, time: null, dotColors: [], overflow: 0, a11yLabel: 'Rure', a11yHint: '', color: null,
      nextPrefix: null, opensDown: false, rows: [], projects: [],
      labels: { running: 'Running', start: 'Start', parallel: '', parallelHint: '', open: 'Open Rure', toggle: 'Timers and projects' },
    };
    const running = { ...base, iconState: 'running', task: 'Review', time: '0:01', entryId: 'E1', nextProjectId: null, nextProjectName: null, actionLabel: 'Stop Review' };
    const idle = { ...base, iconState: 'idle', entryId: null, nextProjectId: 'P1', nextProjectName: 'Site', actionLabel: 'Start Site' };
    vi.spyOn(commands, 'onMiniState').mockImplementation(async (handler) => {
      listener = handler as (s: unknown) => void;
      return () => (listener = null);
    });
    vi.spyOn(appCommands, 'miniTimerReady').mockResolvedValue(running as never);
    vi.spyOn(appCommands, 'miniTimerReportSize').mockResolvedValue(undefined);
    const stop = vi.spyOn(appCommands, 'stopTimer').mockResolvedValue(undefined as never);
    const start = vi.spyOn(appCommands, 'startTimer').mockResolvedValue('E2' as never);
    const target = show(MiniTimerWindow);
    await settle();
    click(target.querySelector('button[aria-label="Stop Review"]')!, 1);
    await settle();
    listener!(idle);
    await settle();
    click(target.querySelector('button[aria-label="Start Site"]')!, 2);
    await settle();
    expect(stop.mock.calls).toEqual([['E1']]);
    expect(start).not.toHaveBeenCalled();
  });
});
