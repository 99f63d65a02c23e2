// The client and project forms as the user fills them in: the new-client sheet and the edit forms
// of the client and project pages, mounted as the main window shows them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { AppSnapshot, Catalog, Client, Project } from '../../src/core/wire';
import { feedbackState, resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import { catalogCreate, choicePrompt } from '../../src/views/entry/overlays.svelte';
import ProjectQuickCreate from '../../src/views/entry/ProjectQuickCreate.svelte';
import NewClientSheet from '../../src/views/main/NewClientSheet.svelte';
import type { CatalogTarget } from '../../src/views/main/catalogTarget';
import { mainNav } from '../../src/views/main/nav.svelte';
import ClientsClient from '../../src/views/main/pages/ClientsClient.svelte';
import ClientsPage from '../../src/views/main/pages/ClientsPage.svelte';
import ClientsProject from '../../src/views/main/pages/ClientsProject.svelte';
import { emptyFigures } from '../../src/views/main/pages/clients';
import { cleanUpMounted, forgetCatalog, menuItem, mountForTest, settle } from './helpers';

let target: HTMLElement;

beforeEach(() => {
  resetTextsForTests('en');
  appStore.snapshot = { revision: 1, dataRevision: 1, currencyCode: 'EUR', timers: [], settings: {} } as unknown as AppSnapshot;
  target = document.body.appendChild(document.createElement('div'));
});
afterEach(() => {
  cleanUpMounted();
  forgetCatalog();
  catalogCreate.clientOpen = false;
  catalogCreate.projectOpen = false;
  appStore.snapshot = null;
  mainNav.dirty = false;
  choicePrompt.cancel();
  resetFeedbackForTests();
  vi.restoreAllMocks();
});

/** The input labelled `key`'s text, anywhere on the page (sheets render into the body). */
const field = (key: string) => {
  const tag = Array.from(document.querySelectorAll('label')).find((l) => l.textContent?.trim() === uiText(key));
  return tag ? document.querySelector<HTMLInputElement>(`[id="${tag.htmlFor}"]`) : null;
};
const button = (key: string) =>
  Array.from(document.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent?.trim() === uiText(key));
const flagged = (input: HTMLInputElement | null) => input?.getAttribute('aria-invalid') === 'true';

/** Types into a field and leaves it, as a user tabbing on does. */
async function type(input: HTMLInputElement | null, text: string) {
  expect(input).not.toBeNull();
  input!.value = text;
  input!.dispatchEvent(new Event('input', { bubbles: true }));
  input!.dispatchEvent(new FocusEvent('blur'));
  input!.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
  await settle();
}

/** The clients a new project sheet offers, read by opening its client list and closing it again. */
async function offeredClients() {
  field('main.kunden.field.client')!.click();
  await settle();
  const items = Array.from(document.querySelectorAll('[role="menuitemradio"]')).map((i) => i.textContent?.trim());
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  await settle();
  return items;
}

/** Names the project in a new project sheet and submits it. */
async function submitProject(name: string) {
  await type(field('main.kunden.field.name'), name);
  button('main.kunden.new.projectSubmit')!.click();
  await settle();
}

const acme: Client = {
  id: 'C1', name: 'Acme', color: '#5B8DEF', currencyCode: 'EUR', hourlyRate: 80, isActive: true, kgOrgId: null,
  roundingIncrementMinutes: 0, roundingMode: null, createdAt: '', updatedAt: '',
};
const website: Project = {
  id: 'P1', clientId: 'C1', name: 'Website', projectDescription: null, hourlyRate: 120, billableDefault: true,
  isActive: true, kgEngagementId: null, roundingIncrementMinutes: 0, roundingMode: null, budgetType: 'money',
  budgetAmount: 5000, budgetPeriod: 'monthly', createdAt: '', updatedAt: '',
};
const catalog: Catalog = { clients: [acme], projects: [website] };

describe('new client and new project sheets', () => {
  it('opens anew after a cancelled sheet whose rate could not be read', async () => {
    const create = vi.spyOn(appCommands, 'createClient').mockResolvedValue('C9');
    vi.spyOn(appCommands, 'openMainWindow').mockResolvedValue(undefined);
    mountForTest(NewClientSheet, { target });
    catalogCreate.showClient();
    await settle();
    await type(field('main.kunden.field.rate'), '12,3,4');
    expect(flagged(field('main.kunden.field.rate'))).toBe(true);
    button('common.cancel')!.click();
    await settle();

    catalogCreate.showClient();
    await settle();
    const rate = field('main.kunden.field.rate');
    expect(rate?.value).toBe('0.00');
    expect(flagged(rate)).toBe(false);
    await type(field('main.kunden.field.name'), 'Harbour Labs');
    button('main.kunden.new.clientSubmit')!.click();
    await settle();
    expect(create).toHaveBeenCalledWith(expect.objectContaining({ name: 'Harbour Labs', hourlyRate: 0 }));
  });

  it.each([
    ['with a callback, which gets the new id', true],
    ['without a callback, which opens the new client\'s page', false],
  ])('a new client is added under its trimmed name in the store\'s currency and named in a toast: %s', async (_n, withCallback) => {
    appStore.snapshot = { ...appStore.snapshot!, currencyCode: 'CHF' };
    const create = vi.spyOn(appCommands, 'createClient').mockResolvedValue('C9');
    const open = vi.spyOn(appCommands, 'openMainWindow').mockResolvedValue(undefined);
    const created = vi.fn();
    mountForTest(NewClientSheet, { target });
    catalogCreate.showClient(withCallback ? { oncreated: created } : {});
    await settle();
    await type(field('main.kunden.field.name'), '  Harbour Labs ');
    button('main.kunden.new.clientSubmit')!.click();
    await settle();
    expect(create).toHaveBeenCalledWith(expect.objectContaining({ name: 'Harbour Labs', currencyCode: 'CHF' }));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(feedbackState.toast?.message).toBe(uiText('main.kunden.new.clientDone', 'Harbour Labs'));
    if (withCallback) {
      expect(created).toHaveBeenCalledWith('C9');
      expect(open).not.toHaveBeenCalled();
    } else {
      expect(open).toHaveBeenCalledWith('kunden', 'client-C9');
    }
  });

  it('a refused new client keeps the sheet open with the reason, which goes once a second try succeeds', async () => {
    const create = vi
      .spyOn(appCommands, 'createClient')
      .mockRejectedValueOnce(new Error('A client named Harbour Labs already exists.'));
    const created = vi.fn();
    mountForTest(NewClientSheet, { target });
    catalogCreate.showClient({ oncreated: created });
    await settle();
    await type(field('main.kunden.field.name'), 'Harbour Labs');
    button('main.kunden.new.clientSubmit')!.click();
    await settle();
    const reason = () => document.querySelector('[role="dialog"] [role="alert"]')?.textContent ?? null;
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    expect(reason()).toContain('already exists');
    expect(created).not.toHaveBeenCalled();

    let answer: (id: string) => void = () => {};
    create.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    button('main.kunden.new.clientSubmit')!.click();
    await settle();
    expect(reason()).toBeNull();
    answer('C9');
    await settle();
    expect(created).toHaveBeenCalledWith('C9');
  });

  it('a new client sheet whose rate could not be read adds nothing', async () => {
    const create = vi.spyOn(appCommands, 'createClient').mockResolvedValue('C9');
    mountForTest(NewClientSheet, { target });
    catalogCreate.showClient();
    await settle();
    await type(field('main.kunden.field.name'), 'Harbour Labs');
    await type(field('main.kunden.field.rate'), '12,3,4');
    button('main.kunden.new.clientSubmit')!.click();
    await settle();
    expect(create).not.toHaveBeenCalled();
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
  });

  it.each([
    ['client', 'createClient', 'main.kunden.new.clientSubmit'],
    ['project', 'createProject', 'main.kunden.new.projectSubmit'],
  ] as const)('a new %s sheet cannot be closed while it saves, so nobody is told of a creation after a cancel', async (kind, command, submit) => {
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue(catalog);
    let answer: (id: string) => void = () => {};
    vi.spyOn(appCommands, command).mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const created = vi.fn();
    const cancelled = vi.fn();
    if (kind === 'client') {
      mountForTest(NewClientSheet, { target });
      catalogCreate.showClient({ oncreated: created });
    } else {
      mountForTest(ProjectQuickCreate, { target });
      catalogCreate.showProject({ clientId: 'C1', oncreated: created, oncancel: cancelled });
    }
    await settle();
    await type(field('main.kunden.field.name'), 'Harbour Labs');
    button(submit)!.click();
    await settle();
    expect(button('common.cancel')?.disabled).toBe(true);
    button('common.cancel')!.click();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();

    answer('X1');
    await settle();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(created).toHaveBeenCalledTimes(1);
    expect(cancelled).not.toHaveBeenCalled();
  });

  it.each(
    (['client', 'project'] as const).flatMap((kind) =>
      (
        [
          ['an untouched sheet closes', '', '', true],
          ['a name of blanks counts as none and the sheet closes', '   ', '', true],
          ['a typed name keeps the sheet open', 'Support', '', false],
          ['a typed rate keeps the sheet open', '', '95', false],
        ] as const
      ).map(([what, name, rate, closes]) => [kind, what, name, rate, closes] as const),
    ),
  )('Escape on a new %s sheet: %s', async (kind, _n, name, rate, closes) => {
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue(catalog);
    const cancelled = vi.fn();
    if (kind === 'client') {
      mountForTest(NewClientSheet, { target });
      catalogCreate.showClient();
    } else {
      mountForTest(ProjectQuickCreate, { target });
      catalogCreate.showProject({ clientId: 'C1', oncreated: () => {}, oncancel: cancelled });
    }
    await settle();
    if (name) await type(field('main.kunden.field.name'), name);
    if (rate) await type(field('main.kunden.field.rate'), rate);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect(document.querySelector('[role="dialog"]') === null).toBe(closes);
    if (kind === 'project') expect(cancelled).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  // Enter in a field clicks the form's hidden submit button, as the browser's implicit submission does.
  it.each(['client', 'project'] as const)('Enter in a new %s sheet with no name says so in the sheet', async (kind) => {
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue(catalog);
    const create = vi.spyOn(appCommands, kind === 'client' ? 'createClient' : 'createProject').mockResolvedValue('X1');
    if (kind === 'client') {
      mountForTest(NewClientSheet, { target });
      catalogCreate.showClient();
    } else {
      mountForTest(ProjectQuickCreate, { target });
      catalogCreate.showProject({ clientId: 'C1', oncreated: () => {} });
    }
    await settle();
    document.querySelector<HTMLButtonElement>('[role="dialog"] form button[type="submit"]')!.click();
    await settle();
    expect(flagged(field('main.kunden.field.name'))).toBe(true);
    expect(document.body.textContent).toContain(uiText('main.kunden.new.nameMissing'));
    expect(create).not.toHaveBeenCalled();
  });

  it('a new project sheet hands back the client the project was made for when the client is changed while it saves', async () => {
    const beta: Client = { ...acme, id: 'C2', name: 'Beta' };
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({ clients: [acme, beta], projects: [website] });
    appStore.snapshot = { ...appStore.snapshot, dataRevision: 3 } as AppSnapshot;
    let answer: (id: string) => void = () => {};
    const create = vi.spyOn(appCommands, 'createProject').mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const created = vi.fn();
    mountForTest(ProjectQuickCreate, { target });
    catalogCreate.showProject({ clientId: 'C1', oncreated: created });
    await settle();
    await type(field('main.kunden.field.name'), 'Support');
    button('main.kunden.new.projectSubmit')!.click();
    await settle();
    expect(create).toHaveBeenCalledWith(expect.objectContaining({ clientId: 'C1', name: 'Support' }));

    field('main.kunden.field.client')!.click();
    await settle();
    const item = Array.from(document.querySelectorAll<HTMLElement>('[role="menuitemradio"]')).find((i) => i.textContent?.trim() === 'Beta');
    item!.click();
    await settle();
    answer('P9');
    await settle();
    expect(created).toHaveBeenCalledWith('P9', 'C1');
  });

  // Clients another app stored without a name, or with blanks only.
  it('a new project sheet lists a client without a name under the name its page shows', async () => {
    const nameless: Client[] = [{ ...acme, id: 'C7', name: null as unknown as string }, { ...acme, id: 'C8', name: '   ' }];
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({ clients: [...nameless, acme], projects: [] });
    appStore.snapshot = { ...appStore.snapshot, dataRevision: 4 } as AppSnapshot;
    const create = vi.spyOn(appCommands, 'createProject').mockResolvedValue('P9');
    mountForTest(ProjectQuickCreate, { target });
    catalogCreate.showProject({ oncreated: () => {} });
    await settle();
    expect(field('main.kunden.field.client')?.textContent?.trim()).toBe('Acme');
    expect(await offeredClients()).toEqual(['Acme', uiText('main.kunden.unknownClient'), uiText('main.kunden.unknownClient')]);
    await submitProject('Support');
    expect(create).toHaveBeenCalledWith(expect.objectContaining({ clientId: 'C1', name: 'Support' }));
  });

  it('a new project sheet opens anew after one cancelled with a rate it could not read', async () => {
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue(catalog);
    const create = vi.spyOn(appCommands, 'createProject').mockResolvedValue('P9');
    vi.spyOn(appCommands, 'openMainWindow').mockResolvedValue(undefined);
    mountForTest(ProjectQuickCreate, { target });
    catalogCreate.showProject({ clientId: 'C1', oncreated: () => {} });
    await settle();
    await type(field('main.kunden.field.rate'), '12,3,4');
    expect(flagged(field('main.kunden.field.rate'))).toBe(true);
    button('common.cancel')!.click();
    await settle();

    catalogCreate.showProject({ clientId: 'C1', oncreated: () => {} });
    await settle();
    expect(field('main.kunden.field.rate')?.value).toBe('0.00');
    expect(flagged(field('main.kunden.field.rate'))).toBe(false);
    await type(field('main.kunden.field.name'), 'Support');
    button('main.kunden.new.projectSubmit')!.click();
    await settle();
    expect(create).toHaveBeenCalledWith(expect.objectContaining({ clientId: 'C1', name: 'Support', hourlyRate: 0 }));
  });

  // Another suite app may write "c1" for the client "C1"; the sheet keeps the client the user came
  // from. The internal area takes projects of its own: its page's "Project" opens the sheet on it.
  const internal: Client = { ...acme, id: 'RURE-INTERNAL', name: 'Internal', hourlyRate: 0 };
  it.each([
    ['a project names in other letter case', [acme, { ...acme, id: 'C0', name: 'Aardvark' }], 'c1', 'C1'],
    ['the internal area, beside other clients', [acme, internal], 'RURE-INTERNAL', 'RURE-INTERNAL'],
    ['the internal area, the only client', [internal], 'RURE-INTERNAL', 'RURE-INTERNAL'],
  ])('a new project sheet adds the project to the client it is asked for: %s', async (_n, clients, asked, added) => {
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({ clients, projects: [website] });
    appStore.snapshot = { ...appStore.snapshot, dataRevision: 2 } as AppSnapshot;
    const create = vi.spyOn(appCommands, 'createProject').mockResolvedValue('P9');
    mountForTest(ProjectQuickCreate, { target });
    await settle();
    catalogCreate.showProject({ clientId: asked, oncreated: () => {} });
    await settle();
    await type(field('main.kunden.field.name'), '  Support ');
    button('main.kunden.new.projectSubmit')!.click();
    await settle();
    expect(create).toHaveBeenCalledWith(expect.objectContaining({ clientId: added, name: 'Support' }));
    expect(feedbackState.toast?.message).toBe(uiText('main.kunden.new.projectDone', 'Support'));
  });

  it('a new project sheet asked for on an archived client offers the active clients by name and starts on the first', async () => {
    const beta: Client = { ...acme, id: 'C2', name: 'Beta' };
    const zeta: Client = { ...acme, id: 'CZ', name: 'Aaron', isActive: false };
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({ clients: [beta, zeta, acme], projects: [website] });
    appStore.snapshot = { ...appStore.snapshot, dataRevision: 4 } as AppSnapshot;
    const create = vi.spyOn(appCommands, 'createProject').mockResolvedValue('P9');
    mountForTest(ProjectQuickCreate, { target });
    catalogCreate.showProject({ clientId: 'CZ', oncreated: () => {} });
    await settle();
    expect(await offeredClients()).toEqual(['Acme', 'Beta']);
    await submitProject('Support');
    expect(create).toHaveBeenCalledWith(expect.objectContaining({ clientId: 'C1', name: 'Support' }));
  });

  // The client may be archived in another window while the sheet is open, with a name typed in it.
  it('a new project sheet whose client is archived while it is open offers client creation and cannot be submitted', async () => {
    const load = vi.spyOn(appCommands, 'getCatalog').mockResolvedValue(catalog);
    const create = vi.spyOn(appCommands, 'createProject').mockResolvedValue('P9');
    appStore.snapshot = { ...appStore.snapshot, dataRevision: 5 } as AppSnapshot;
    mountForTest(ProjectQuickCreate, { target });
    catalogCreate.showProject({ clientId: 'C1', name: 'Support', oncreated: () => {} });
    await settle();
    expect(button('main.kunden.new.projectSubmit')?.disabled).toBe(false);
    load.mockResolvedValue({ clients: [{ ...acme, isActive: false }], projects: [website] });
    appStore.snapshot = { ...appStore.snapshot, dataRevision: 6 } as AppSnapshot;
    await settle();
    expect(document.body.textContent).toContain(uiText('main.kunden.new.noClient'));
    expect(button('main.kunden.new.clientFirst')).toBeDefined();
    expect(button('main.kunden.new.projectSubmit')?.disabled).toBe(true);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }));
    await settle();
    expect(create).not.toHaveBeenCalled();
  });

  it('a rate typed into a new project sheet and emptied again leaves the project on the client rate', async () => {
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue(catalog);
    const create = vi.spyOn(appCommands, 'createProject').mockResolvedValue('P9');
    mountForTest(ProjectQuickCreate, { target });
    catalogCreate.showProject({ clientId: 'C1', oncreated: () => {} });
    await settle();
    await type(field('main.kunden.field.name'), 'Support');
    await type(field('main.kunden.field.rate'), '95');
    await type(field('main.kunden.field.rate'), '');
    expect(target.ownerDocument.body.textContent).toContain('Leave empty = client rate (€80.00 / h)');
    button('main.kunden.new.projectSubmit')!.click();
    await settle();
    expect(create).toHaveBeenCalledWith(expect.objectContaining({ name: 'Support', hourlyRate: 0 }));
  });
});

function showClient() {
  mountForTest(ClientsClient, { target, props: { catalog, client: acme, figures: emptyFigures() } });
}
function showProject() {
  vi.spyOn(appCommands, 'getProjectEntries').mockResolvedValue([]);
  mountForTest(ClientsProject, { target, props: { catalog, project: website, figures: emptyFigures() } });
}
const saveButton = () => button('common.save');
/** Shows the client or project page of a record stored with `rule`; the spy of its update command. */
async function showRounding(page: 'client' | 'project', rule: { roundingIncrementMinutes: number; roundingMode: string | null }) {
  const send = vi.spyOn(appCommands, page === 'client' ? 'updateClient' : 'updateProject').mockResolvedValue(undefined);
  if (page === 'client') {
    mountForTest(ClientsClient, { target, props: { catalog, client: { ...acme, ...rule }, figures: emptyFigures() } });
  } else {
    vi.spyOn(appCommands, 'getProjectEntries').mockResolvedValue([]);
    mountForTest(ClientsProject, { target, props: { catalog, project: { ...website, ...rule }, figures: emptyFigures() } });
  }
  await settle();
  return send;
}
/** Settings whose default rounding mode is `mode`. */
function defaultMode(mode: string | undefined) {
  const billing = { defaultCurrencyCode: null, defaultRoundingIncrementMinutes: 1, defaultRoundingMode: mode };
  appStore.snapshot = { ...appStore.snapshot!, settings: { billing } } as unknown as AppSnapshot;
}
async function renameAndSave() {
  await type(field('main.kunden.field.name'), 'Renamed');
  saveButton()!.click();
  await settle();
}
/** Picks `option` from the menu of the select labelled `label`. */
async function choose(label: string, option: string) {
  field(label)!.click();
  await settle();
  const item = Array.from(document.querySelectorAll<HTMLElement>('[role^="menuitem"]')).find((i) => i.textContent?.trim() === option);
  expect(item, option).toBeDefined();
  item!.click();
  await settle();
}

describe('edit forms', () => {
  it.each([
    ['client', 'main.kunden.field.rate', '80.00'],
    ['project', 'main.kunden.field.rate', '120.00'],
    ['project', 'project.field.budget', '5,000'],
  ] as const)('Discard on the %s page puts back an amount that could not be read in %s', async (page, label, stored) => {
    const send = vi.spyOn(appCommands, page === 'client' ? 'updateClient' : 'updateProject').mockResolvedValue(undefined);
    if (page === 'client') showClient();
    else showProject();
    await settle();
    await type(field(label), '12,3,4');
    await type(field('main.kunden.field.name'), 'Renamed');
    expect(saveButton()?.disabled).toBe(true);
    button('main.kunden.discard')!.click();
    await settle();
    expect(field(label)?.value).toBe(stored);
    expect(flagged(field(label))).toBe(false);

    await type(field('main.kunden.field.name'), 'Renamed');
    expect(saveButton()?.disabled).toBe(false);
    saveButton()!.click();
    await settle();
    expect(send).toHaveBeenCalledWith(page === 'client' ? 'C1' : 'P1', expect.objectContaining({ name: 'Renamed' }));
  });

  it('the project page saves every field as the user set it', async () => {
    const send = vi.spyOn(appCommands, 'updateProject').mockResolvedValue(undefined);
    showProject();
    await settle();
    await type(field('main.kunden.field.name'), '  Website care ');
    target.querySelector<HTMLButtonElement>('[role="switch"]')!.click();
    await settle();
    await choose('main.kunden.field.rounding', uiText('billing.rounding.increment.minutesFallback', 15));
    await choose('client.field.roundingMode', uiText('billing.rounding.mode.up'));
    Array.from(target.querySelectorAll<HTMLElement>('[role="radio"]'))
      .find((b) => b.textContent?.trim() === uiText('project.budget.hours'))!
      .click();
    await settle();
    // An hours budget is counted in hours, a money budget in the client's currency.
    expect(document.getElementById(`${field('project.field.budget')!.id}-suffix`)?.textContent).toBe('h');
    await type(field('project.field.budget'), '40');
    await choose('main.kunden.budget.period', uiText('main.kunden.budget.total'));
    saveButton()!.click();
    await settle();
    // The page offers no client: it sends none, and the project stays with the client it has.
    expect(send.mock.calls).toEqual([
      [
        'P1',
        {
          clientId: '', name: 'Website care', projectDescription: null, hourlyRate: 120, billableDefault: false,
          roundingIncrementMinutes: 15, roundingMode: 'up', budgetType: 'hours', budgetAmount: 40, budgetPeriod: 'total',
        },
      ],
    ]);
  });

  it('rounding to the minute hides the rounding mode and saves none; 15 minutes brings back the mode chosen before', async () => {
    const send = vi.spyOn(appCommands, 'updateClient').mockResolvedValue(undefined);
    showClient();
    await settle();
    await choose('main.kunden.field.rounding', uiText('billing.rounding.increment.minutesFallback', 15));
    await choose('client.field.roundingMode', uiText('billing.rounding.mode.down'));
    await choose('main.kunden.field.rounding', uiText('billing.rounding.increment.none'));
    expect(field('client.field.roundingMode')).toBeNull();
    saveButton()!.click();
    await settle();
    expect(send).toHaveBeenLastCalledWith('C1', expect.objectContaining({ roundingIncrementMinutes: 1, roundingMode: null }));

    await choose('main.kunden.field.rounding', uiText('billing.rounding.increment.minutesFallback', 15));
    expect(field('client.field.roundingMode')?.textContent).toContain(uiText('billing.rounding.mode.down'));
  });

  // A record with an increment but no mode of its own (or one written elsewhere that this version
  // cannot read) rounds by the default mode: the form shows that mode and saving another field keeps
  // the record without one, so its billing stays as it was.
  it.each([
    ['client', null, 'up', 'billing.rounding.mode.up', null],
    ['project', null, 'down', 'billing.rounding.mode.down', null],
    ['client', 'sideways', 'up', 'billing.rounding.mode.up', null],
    ['project', 'sideways', undefined, 'billing.rounding.mode.nearest', null],
    ['client', 'down', 'up', 'billing.rounding.mode.down', 'down'],
    ['project', 'up', 'nearest', 'billing.rounding.mode.up', 'up'],
  ] as const)('the %s page with a 15-minute increment and the stored mode %s under the default %s shows %s and saves %s', async (page, stored, fallback, shown, saved) => {
    defaultMode(fallback);
    const send = await showRounding(page, { roundingIncrementMinutes: 15, roundingMode: stored });
    expect(field('client.field.roundingMode')?.textContent).toContain(uiText(shown));
    expect(mainNav.dirty).toBe(false);
    await renameAndSave();
    expect(send).toHaveBeenCalledWith(page === 'client' ? 'C1' : 'P1', expect.objectContaining({ name: 'Renamed', roundingIncrementMinutes: 15, roundingMode: saved }));
  });

  // Increments the lists do not offer, written elsewhere: the field reads as the record rounds and
  // saving another field keeps the increment.
  it.each([
    ['client', -5, 'billing.rounding.increment.inherit'],
    ['project', -5, 'billing.rounding.increment.inherit'],
    ['client', 2147483647, 'billing.rounding.increment.minutesFallback'],
    ['project', 7, 'billing.rounding.increment.minutesFallback'],
  ] as const)('the %s page with the stored increment %i shows %s and saves the increment as stored', async (page, increment, shown) => {
    const send = await showRounding(page, { roundingIncrementMinutes: increment, roundingMode: null });
    expect(field('main.kunden.field.rounding')?.textContent?.trim()).toBe(uiText(shown, increment));
    await renameAndSave();
    expect(send).toHaveBeenCalledWith(page === 'client' ? 'C1' : 'P1', expect.objectContaining({ name: 'Renamed', roundingIncrementMinutes: increment }));
  });

  it('a mode picked for a record that sets none is saved as picked', async () => {
    defaultMode('up');
    const send = await showRounding('client', { roundingIncrementMinutes: 15, roundingMode: null });
    await choose('client.field.roundingMode', uiText('billing.rounding.mode.nearest'));
    saveButton()!.click();
    await settle();
    expect(send).toHaveBeenCalledWith('C1', expect.objectContaining({ roundingIncrementMinutes: 15, roundingMode: 'nearest' }));
  });

  // The meter and its line tell of the budget as stored: with unsaved edits they could tell of another.
  it('the project page shows its budget meter and overrun only while it has no unsaved edits', async () => {
    vi.spyOn(appCommands, 'getProjectEntries').mockResolvedValue([]);
    const figures = emptyFigures();
    figures.budgets.set('P1', {
      projectId: 'P1', projectName: 'Website', clientName: 'Acme', currencyCode: 'EUR', budgetType: 'money',
      consumed: 6000, limit: 5000, fraction: 1.2, paceFraction: null, state: 'over', runway: null, dailyAverage: 0,
    });
    mountForTest(ClientsProject, { target, props: { catalog, project: website, figures } });
    await settle();
    const overrun = uiText('main.kunden.budget.overBy', '€1,000.00');
    expect(target.textContent).toContain(overrun);
    await type(field('main.kunden.field.name'), 'Renamed');
    expect(target.textContent).not.toContain(overrun);
    button('main.kunden.discard')!.click();
    await settle();
    expect(target.textContent).toContain(overrun);
  });

  it('the client page saves the name as typed without its surrounding spaces, on its own client', async () => {
    const send = vi.spyOn(appCommands, 'updateClient').mockResolvedValue(undefined);
    showClient();
    await settle();
    await type(field('main.kunden.field.name'), '  Acme Ltd  ');
    saveButton()!.click();
    await settle();
    expect(send.mock.calls).toEqual([['C1', expect.objectContaining({ name: 'Acme Ltd' })]]);
  });

  // The internal client is never renamed, archived or deleted: its page has no form and no menu.
  it('the internal client page offers no name field and no more actions', async () => {
    const internal: Client = { ...acme, id: 'rure-internal', name: 'Internal', hourlyRate: 0 };
    mountForTest(ClientsClient, { target, props: { catalog: { clients: [internal], projects: [] }, client: internal, figures: emptyFigures() } });
    await settle();
    expect(target.textContent).toContain(uiText('main.internal.about'));
    expect(field('main.kunden.field.name')).toBeNull();
    expect(target.querySelector(`[aria-label="${uiText('main.kunden.moreFor', 'Internal')}"]`)).toBeNull();
  });

  it('a budget that could not be read is gone once the budget is set to none and back', async () => {
    const send = vi.spyOn(appCommands, 'updateProject').mockResolvedValue(undefined);
    showProject();
    await settle();
    const segment = (key: string) =>
      Array.from(target.querySelectorAll<HTMLElement>('[role="radio"]')).find((b) => b.textContent?.trim() === uiText(key))!;
    await type(field('project.field.budget'), '12,3,4');
    segment('main.kunden.budget.none').click();
    await settle();
    segment('project.budget.hours').click();
    await settle();
    expect(field('project.field.budget')?.value).toBe('5,000');
    expect(flagged(field('project.field.budget'))).toBe(false);
    saveButton()!.click();
    await settle();
    expect(send).toHaveBeenCalledWith('P1', expect.objectContaining({ budgetType: 'hours', budgetAmount: 5000 }));
  });

  it.each(['#12', 'zz0000'])('a hex colour that cannot be read (%s) keeps Save off until it is mended or discarded', async (text) => {
    const send = vi.spyOn(appCommands, 'updateClient').mockResolvedValue(undefined);
    showClient();
    await settle();
    const tag = Array.from(target.querySelectorAll('label')).find((l) => l.textContent?.trim() === 'Hex colour')!;
    const colour = () => target.querySelector<HTMLInputElement>(`[id="${tag.htmlFor}"]`);
    await type(field('main.kunden.field.name'), 'Renamed');
    await type(colour(), text);
    expect(flagged(colour())).toBe(true);
    expect(colour()?.value).toBe(text);
    expect(saveButton()?.disabled).toBe(true);
    // Neither the button nor the window's unsaved-changes question saves the old colour instead.
    expect(await mainNav.saveHandler!()).toBe(false);
    expect(send).not.toHaveBeenCalled();

    button('main.kunden.discard')!.click();
    await settle();
    expect(colour()?.value).toBe('#5B8DEF');
    expect(flagged(colour())).toBe(false);

    await type(colour(), text);
    await type(colour(), '#654321');
    expect(flagged(colour())).toBe(false);
    expect(saveButton()?.disabled).toBe(false);
    saveButton()!.click();
    await settle();
    expect(send).toHaveBeenCalledWith('C1', expect.objectContaining({ color: '#654321' }));
  });

  // Forms another app, an old version or a hand-edited file stored: shown as they are and saved
  // unchanged beside another field's change.
  it.each(['red', '#GGGGGG', '#FFFFFF80', 'rgb(1,2,3)', '#fff', ' #10b981 '])('a stored colour %j keeps Save on and is saved as it is when the field is only passed through', async (stored) => {
    const send = vi.spyOn(appCommands, 'updateClient').mockResolvedValue(undefined);
    mountForTest(ClientsClient, { target, props: { catalog, client: { ...acme, color: stored }, figures: emptyFigures() } });
    await settle();
    const tag = Array.from(target.querySelectorAll('label')).find((l) => l.textContent?.trim() === 'Hex colour')!;
    const colour = target.querySelector<HTMLInputElement>(`[id="${tag.htmlFor}"]`)!;
    await type(field('main.kunden.field.name'), 'Renamed');
    expect(colour.value).toBe(stored);
    colour.dispatchEvent(new FocusEvent('blur'));
    await settle();
    expect(flagged(colour)).toBe(false);
    saveButton()!.click();
    await settle();
    expect(send).toHaveBeenCalledWith('C1', expect.objectContaining({ name: 'Renamed', color: stored }));
  });

  it.each([
    ['a rate', 'Hourly rate', '95', { hourlyRate: 95 }],
    ['a hex colour', 'Hex colour', '#123456', { color: '#123456' }],
  ])('%s being typed counts as an unsaved change before the field is left', async (_what, label, text, sent) => {
    const send = vi.spyOn(appCommands, 'updateClient').mockResolvedValue(undefined);
    showClient();
    await settle();
    const tag = Array.from(target.querySelectorAll('label')).find((l) => l.textContent?.trim() === label)!;
    const input = target.querySelector<HTMLInputElement>(`[id="${tag.htmlFor}"]`)!;
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    expect(input.value).toBe(text);
    expect(mainNav.dirty).toBe(true);
    expect(target.textContent).toContain(uiText('main.kunden.unsaved'));
    // The window's unsaved-changes question saves through the page's handler.
    expect(await mainNav.saveHandler!()).toBe(true);
    expect(send).toHaveBeenCalledWith('C1', expect.objectContaining(sent));
  });

  it.each([
    ['succeeds', true],
    ['fails', false],
  ] as const)('deleting a project with unsaved edits that %s', async (_outcome, succeeds) => {
    vi.spyOn(appCommands, 'projectDeletePlan').mockResolvedValue({ deleteCount: 0, deleteMinutes: 0, keepCount: 0, running: false });
    const remove = vi.spyOn(appCommands, 'deleteProjectAndEntries');
    if (succeeds) remove.mockResolvedValue('deleted');
    else remove.mockRejectedValue('database is locked');
    const update = vi.spyOn(appCommands, 'updateProject').mockResolvedValue(undefined);
    vi.spyOn(appCommands, 'mainSetDirty').mockResolvedValue(undefined);
    mainNav.apply({ kind: 'kunden', target: { kind: 'project', id: 'P1' } });
    showProject();
    await settle();
    await type(field('main.kunden.field.name'), 'Renamed');
    expect(mainNav.dirty).toBe(true);
    target.querySelector<HTMLButtonElement>(`button[aria-label="${uiText('main.kunden.moreFor', 'Website')}"]`)!.click();
    await settle();
    menuItem(uiText('main.kunden.delete.menu'))!.click();
    await settle();
    feedbackState.confirm!.onconfirm();
    await settle();
    if (succeeds) {
      // The project is gone: nothing is left to save, and the page goes back to its client.
      expect(choicePrompt.current).toBeNull();
      expect(mainNav.dirty).toBe(false);
      expect(mainNav.kunden).toEqual({ kind: 'client', id: 'C1' });
    } else {
      // The project stays, and so do the edits on its page.
      expect(mainNav.kunden).toEqual({ kind: 'project', id: 'P1' });
      expect(mainNav.dirty).toBe(true);
      expect(field('main.kunden.field.name')?.value).toBe('Renamed');
    }
    expect(update).not.toHaveBeenCalled();
  });

  it('an emptied own rate of a project goes back to the client rate, as its hint says', async () => {
    const send = vi.spyOn(appCommands, 'updateProject').mockResolvedValue(undefined);
    showProject();
    await settle();
    await type(field('main.kunden.field.rate'), '');
    expect(target.textContent).toContain('Leave empty = client rate (€80.00 / h)');
    saveButton()!.click();
    await settle();
    expect(send).toHaveBeenCalledWith('P1', expect.objectContaining({ hourlyRate: 0 }));
  });
});

// The project page open from 23:59:30 on 31 May: at midnight the entry of that day is no longer
// "today", and the month of the figures is June.
it('names the day of an entry and the month anew when midnight passes while the project shows', async () => {
  const before = appStore.now;
  try {
    appStore.now = new Date(2026, 4, 31, 23, 59, 30).getTime();
    vi.spyOn(appCommands, 'getProjectEntries').mockResolvedValue([
      {
        id: 'E1', description: 'Launch', startTime: new Date(2026, 4, 31, 9).toISOString(), durationMinutes: 60, isRunning: false,
        origin: 'timer',
      } as never,
    ]);
    mountForTest(ClientsProject, { target, props: { catalog, project: website, figures: emptyFigures() } });
    await settle();
    const day = () => target.querySelector('.entries .meta')?.textContent;
    expect(day()).toBe(uiText('main.kunden.today'));
    expect(target.textContent).toContain('May ');
    appStore.now += 60_000;
    await settle();
    expect(day()).not.toBe(uiText('main.kunden.today'));
    expect(target.textContent).toContain('June ');
  } finally {
    appStore.now = before;
  }
});

/** The clients page showing `at`, without figures or entries, at data revision `revision`; what it
 * answers publishes a later revision, as a snapshot after a change does. */
async function showPageAt(at: CatalogTarget, revision: number) {
  vi.spyOn(appCommands, 'getReport').mockResolvedValue({} as never);
  vi.spyOn(appCommands, 'getProjectEntries').mockResolvedValue([]);
  const publish = (dataRevision: number) => (appStore.snapshot = { ...appStore.snapshot!, revision: dataRevision, dataRevision });
  publish(revision);
  mainNav.apply({ kind: 'kunden', target: at });
  mountForTest(ClientsPage, { target });
  await settle();
  return publish;
}

describe('the page around the forms', () => {
  it.each([
    ['client', { kind: 'client', id: 'C1' }, ['80.00', '85.00', '90.00']],
    ['project', { kind: 'project', id: 'P1' }, ['120.00', '130.00', '140.00']],
  ] as const)('a %s changed elsewhere shows on its page in the fields the user has not edited', async (kind, at, [first, second, third]) => {
    let stored = structuredClone(catalog);
    const change = (rate: number) =>
      (stored = kind === 'client'
        ? { ...stored, clients: [{ ...acme, hourlyRate: rate }] }
        : { ...stored, projects: [{ ...website, hourlyRate: rate }] });
    vi.spyOn(appCommands, 'getCatalog').mockImplementation(() => Promise.resolve(structuredClone(stored)));
    const revision = 2000 + (kind === 'client' ? 0 : 10);
    const publish = await showPageAt(at, revision);
    expect(field('main.kunden.field.rate')?.value).toBe(first);

    change(kind === 'client' ? 85 : 130);
    publish(revision + 1);
    await settle();
    expect(field('main.kunden.field.rate')?.value).toBe(second);

    await type(field('main.kunden.field.name'), 'Mine');
    change(kind === 'client' ? 90 : 140);
    publish(revision + 2);
    await settle();
    expect(field('main.kunden.field.name')?.value).toBe('Mine');
    expect(field('main.kunden.field.rate')?.value).toBe(third);
    expect(target.textContent).toContain(uiText('main.kunden.unsaved'));
  });

  it.each([
    ['client', 'updateClient', { kind: 'client', id: 'C1' }, '80.00', '95.00'],
    ['project', 'updateProject', { kind: 'project', id: 'P1' }, '120.00', '95.00'],
  ] as const)('a catalog asked for before a %s was saved and answered after it does not put the old values back', async (_kind, command, at, before, after) => {
    // Catalog loads not answered yet, oldest first.
    const asked: ((c: Catalog) => void)[] = [];
    vi.spyOn(appCommands, 'getCatalog').mockImplementation(() => new Promise((resolve) => asked.push(resolve)));
    vi.spyOn(appCommands, command).mockResolvedValue(undefined);
    // A data revision of this test's own: the page's catalog is the window's one cache.
    const revision = 1000 + (command === 'updateClient' ? 0 : 10);
    const publish = await showPageAt(at, revision);
    asked.shift()!(structuredClone(catalog));
    await settle();
    expect(field('main.kunden.field.rate')?.value).toBe(before);

    // Something else changes, and the page asks for the catalog again; the user saves meanwhile.
    publish(revision + 1);
    await settle();
    const stale = asked.shift()!;
    await type(field('main.kunden.field.rate'), '95');
    saveButton()!.click();
    await settle();
    stale(structuredClone(catalog));
    await settle();
    expect(field('main.kunden.field.rate')?.value).toBe(after);
    expect(target.textContent).not.toContain(uiText('main.kunden.unsaved'));

    // What is stored after the save reaches the page, whatever loads are still open.
    const saved: Catalog = {
      clients: [{ ...acme, hourlyRate: command === 'updateClient' ? 95 : 80 }],
      projects: [{ ...website, hourlyRate: command === 'updateProject' ? 95 : 120 }],
    };
    publish(revision + 2);
    for (let loads = 0; asked.length > 0 && loads < 5; loads++) {
      asked.shift()!(structuredClone(saved));
      await settle();
    }
    expect(asked).toEqual([]);
    expect(field('main.kunden.field.rate')?.value).toBe(after);
  });
});
