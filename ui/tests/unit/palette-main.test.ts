import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { Catalog, Client, EntryView, Project, ResolvedIntent, RunningTimer, SuiteActionResult, SuiteSearchHit } from '../../src/core/wire';
import { appCommands } from '../../src/core/commands';
import MainPalette from '../../src/views/main/palette/MainPalette.svelte';
import { PaletteState, paletteState } from '../../src/views/main/palette/paletteState.svelte';
import { cleanUpMounted, mountForTest, settle } from './helpers';
import {
  commandsProvider,
  EntriesSource,
  entriesProvider,
  entryItems,
  pagesProvider,
  projectsProvider,
  settingsProvider,
  type CommandsInput,
  type PaletteActions,
  type PaletteFormats,
} from '../../src/views/main/palette/providers';
import {
  actionLabel,
  availabilityView,
  chooseOption,
  contactHitItem,
  intentProposalItem,
  openableLink,
  runProposal,
  suiteCommandItem,
  suiteHitItem,
  suiteOutcomeText,
  suiteProviders,
  type SuiteContext,
} from '../../src/views/main/palette/suite';
import { formatDuration } from '../../src/views/format';
import { paletteSections, type PaletteItem, type PaletteProvider } from '../../src/kit/palette/palette';

beforeEach(() => resetTextsForTests('en'));

function memoryStorage(initial: string | null) {
  const data = new Map<string, string>(initial === null ? [] : [['rure.paletteRecent', initial]]);
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

describe('recent palette items', () => {
  it.each([
    ['a JSON array of texts', '["a","b"]', ['a', 'b']],
    ['not an array', '{"a":1}', []],
    ['a member that is no text', '["a",2]', []],
    ['unreadable', 'not json', []],
    ['absent', null, []],
  ])('reads %s', (_n, stored, expected) => {
    expect(new PaletteState(memoryStorage(stored)).recent).toEqual(expected);
  });

  it('puts the newest first without copies, keeps 8, stores them, and skips fallbacks', () => {
    const storage = memoryStorage('["1","2","3","4","5","6","7","8"]');
    const state = new PaletteState(storage);
    state.remember('5');
    state.remember('new');
    state.remember('fallback:new-project');
    expect(state.recent).toEqual(['new', '5', '1', '2', '3', '4', '6', '7']);
    expect(JSON.parse(storage.data.get('rure.paletteRecent')!)).toEqual(state.recent);
  });

  it('keeps the list when storing fails', () => {
    const state = new PaletteState({ getItem: () => null, setItem: () => { throw new Error('full'); } });
    state.remember('a');
    expect(state.recent).toEqual(['a']);
  });
});

function context(overrides: Partial<SuiteContext> = {}): SuiteContext & { toasts: string[] } {
  const toasts: string[] = [];
  return {
    language: 'en',
    uiText,
    formatDate: (t) => t.slice(0, 10),
    formatDuration,
    formatMoney: (amount, currency) => `${amount.toFixed(2)} ${currency}`,
    openExternal: vi.fn(async () => undefined),
    invoke: vi.fn(async (): Promise<SuiteActionResult> => ({ outcome: 'done', app: 'zar', line: null })),
    askLink: vi.fn(async () => undefined),
    runOwn: vi.fn(async () => 'Time entry added.'),
    toast: (t) => void toasts.push(t),
    errorText: (e) => String(e),
    now: () => Date.parse('2026-05-10T12:00:00Z'),
    toasts,
    ...overrides,
  };
}

describe('suite outcomes and links', () => {
  it.each([
    [{ outcome: 'done', app: 'riri', line: ' Task created. ' }, 'riri: Task created.'],
    [{ outcome: 'done', app: 'zuruz', line: null }, 'zuruz: done'],
    [{ outcome: 'failed', app: 'zar', line: 'Offline' }, 'Zar: Offline'],
    [{ outcome: 'invalidParams', app: 'zar', line: '  ' }, 'Zar: refused the command'],
    [{ outcome: 'queued', app: 'riri', line: null }, 'riri did not answer in time. The command expires after 2 minutes.'],
    [{ outcome: 'timerRunning', app: 'riri', line: 'Website' }, 'riri: A timer is already running (Website). Choose in Rure whether to switch or start in parallel.'],
    [{ outcome: 'timerRunning', app: 'riri', line: null }, 'riri: A timer is already running. Choose in Rure whether to switch or start in parallel.'],
    [{ outcome: 'notInstalled', app: 'zuruz', line: null }, 'zuruz no longer offers this command.'],
    [{ outcome: 'unknownAction', app: 'core', line: null }, 'rerud no longer offers this command.'],
    [{ outcome: 'notOffered', app: 'zar', line: 'x' }, 'Zar no longer offers this command.'],
  ] as [SuiteActionResult, string][])('%j', (result, text) => {
    expect(suiteOutcomeText(context(), result)).toBe(text);
  });

  it.each([
    ['riri://meeting?id=42', true],
    ['ZURUZ://invoice/2026-014', true],
    ['rure://entry/a_b.c%20-d&x=1', true],
    ['zar://call/1', false],
    ['https://riri.example/meeting/43', false],
    ['riri://', false],
    ['riri://meeting id', false],
    ['riri://x"onclick', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['riri://meeting?uuid=m1\n', false],
    [' riri://meeting?uuid=m1', false],
    [null, false],
  ])('%j can be opened: %s', (link, expected) => expect(openableLink(link)).toBe(expected));
});

const hit = (facts: SuiteSearchHit['facts'], extra: Partial<SuiteSearchHit> = {}): SuiteSearchHit => ({
  kind: facts.type === 'timeEntry' ? 'timeentry' : facts.type,
  app: 'riri',
  urn: 'urn:x',
  title: 'Hit',
  facts,
  deepLink: 'riri://x',
  actions: [],
  ...extra,
});

describe('suite hits', () => {
  it.each([
    [
      'meeting',
      hit({ type: 'meeting', start: '2026-05-09T10:00:00Z', durationSeconds: 3600, attendeeCount: 5 }),
      { glyph: 'M', meta: '2026-05-09 · 5 attendees', value: '1:00' },
      [['Date', '2026-05-09'], ['Duration', '1:00'], ['Attendees', '5']],
      null,
    ],
    [
      'meeting without attendees or duration',
      hit({ type: 'meeting', start: null, durationSeconds: null, attendeeCount: 0 }),
      { meta: '', value: undefined },
      [],
      null,
    ],
    [
      'open task',
      hit({ type: 'task', done: false, assignee: 'Anna', meeting: { urn: 'm', title: 'Review', start: '2026-05-09T10:00:00Z' } }),
      { glyph: 'T', meta: 'Anna · Review' },
      [['Assignee', 'Anna'], ['Meeting', 'Review'], ['Date', '2026-05-09']],
      { text: 'open', tone: 'outlined' },
    ],
    [
      'decision (task facts, no status)',
      hit({ type: 'task', done: true, assignee: null, meeting: null }, { kind: 'decision' }),
      { glyph: 'D', meta: '' },
      [],
      null,
    ],
    [
      'time entry',
      hit({ type: 'timeEntry', project: 'Web', client: 'Acme', start: '2026-05-08T09:00:00Z', durationMinutes: 90 }, { app: 'rure' }),
      { glyph: 'E', meta: '2026-05-08 · Web · Acme', value: '1:30' },
      [['Project', 'Web'], ['Client', 'Acme'], ['Date', '2026-05-08'], ['Duration', '1:30']],
      null,
    ],
    [
      'call',
      hit({ type: 'call', start: '2026-05-10T09:00:00Z', durationSeconds: 900, participantCount: 2 }, { app: 'zar' }),
      { glyph: 'C', meta: '2026-05-10 · 2 attendees', value: '0:15' },
      [['Date', '2026-05-10'], ['Duration', '0:15'], ['Attendees', '2']],
      null,
    ],
    [
      'call with one participant',
      hit({ type: 'call', start: '2026-05-10T09:00:00Z', durationSeconds: 900, participantCount: 1 }, { app: 'zar' }),
      { glyph: 'C', meta: '2026-05-10 · 1 attendee', value: '0:15' },
      [['Date', '2026-05-10'], ['Duration', '0:15'], ['Attendees', '1']],
      null,
    ],
    [
      'paid invoice without currency',
      hit({ type: 'invoice', number: '14', customer: 'Acme', grossCents: 119000, currencyCode: null, issueDate: '2026-05-01', state: 'paid' }, { app: 'zuruz' }),
      { glyph: 'I', meta: 'Acme · paid', value: '1190.00 EUR' },
      [['Customer', 'Acme'], ['Amount', '1190.00 EUR'], ['Date', '2026-05-01'], ['Number', '14']],
      { text: 'paid', tone: 'done' },
    ],
    [
      'final invoice reads open',
      hit({ type: 'invoice', number: null, customer: null, grossCents: null, currencyCode: null, issueDate: null, state: 'final' }, { app: 'zuruz' }),
      { meta: 'open' },
      [],
      { text: 'open', tone: 'outlined' },
    ],
    [
      'expense',
      hit({ type: 'expense', vendor: 'DB', grossCents: 8990, currencyCode: 'CHF', date: '2026-05-07' }, { app: 'zuruz' }),
      { glyph: 'R', meta: 'DB · 2026-05-07', value: '89.90 CHF' },
      [['Vendor', 'DB'], ['Amount', '89.90 CHF'], ['Date', '2026-05-07']],
      null,
    ],
  ])('%s', (_n, h, fields, facts, status) => {
    const item = suiteHitItem(context(), h)!;
    expect(item).toMatchObject({ id: 'suite:urn:x', title: 'Hit', ...fields });
    expect(item.preview!.facts.map((f) => [f.label, f.value])).toEqual(facts);
    expect(item.preview!.status ?? null).toEqual(status);
    expect(item.keywords).toEqual(facts.map((f) => f[1]));
  });

  it('skips hits of an unknown app or kind', () => {
    expect(suiteHitItem(context(), hit({ type: 'meeting', start: null, durationSeconds: null, attendeeCount: 0 }, { app: 'other' as never }))).toBeNull();
    expect(suiteHitItem(context(), hit({ type: 'meeting', start: null, durationSeconds: null, attendeeCount: 0 }, { kind: 'poll' }))).toBeNull();
  });

  it('opens suite links, and tells where other links can be viewed', async () => {
    const ctx = context();
    const meeting = suiteHitItem(ctx, hit({ type: 'meeting', start: null, durationSeconds: null, attendeeCount: 0 }, { deepLink: 'riri://meeting?id=42' }))!;
    await meeting.run!();
    expect(ctx.openExternal).toHaveBeenCalledWith('riri://meeting?id=42');
    expect(meeting.preview!.actions).toEqual([expect.objectContaining({ label: 'Open in riri' })]);
    const web = suiteHitItem(ctx, hit({ type: 'meeting', start: null, durationSeconds: null, attendeeCount: 0 }, { deepLink: 'http://riri.example/43' }))!;
    await web.run!();
    expect(ctx.toasts).toEqual(['Can only be viewed in riri']);
    expect(web.preview!.actions).toEqual([{ label: 'Can only be viewed in riri', disabled: true }]);
    expect(ctx.openExternal).toHaveBeenCalledTimes(1);
  });
});

describe('contact hits', () => {
  const knock = { actionId: 'zar.knockContact', title: 'knock', titleDe: 'Anklopfen', titleEn: 'Knock', params: { c: 1 } };
  const chat = { actionId: 'zar.openContactChat', title: 'chat', titleDe: null, titleEn: null, params: {} };
  const contact = (status: 'available' | 'busy' | 'away' | 'dnd' | null, zarRunning = true, actions = [knock, chat], observedAt: string | null = '2026-05-10T11:55:00Z') =>
    hit({ type: 'contact', status, observedAt, zarRunning }, { app: 'zar', title: 'anna Berger', actions });

  it.each([
    ['available', contact('available'), 'Available', 'done', 'Available · 5 min ago'],
    ['busy', contact('busy', true, [knock, chat], '2026-05-10T11:59:30Z'), 'In a call', 'outlined', 'In a call · just now'],
    ['dnd', contact('dnd'), 'Do not disturb', 'outlined', 'Do not disturb · 5 min ago'],
    ['away', contact('away'), 'Away', 'muted', 'Away · 5 min ago'],
    ['unknown', contact(null), 'Unknown', 'dashed', 'Unknown'],
    ['Zar not running', contact('available', false), 'Zar is not running', 'done', 'Zar is not running · 5 min ago'],
  ])('%s', (_n, h, meta, tone, status) => {
    const item = contactHitItem(context(), h)!;
    expect(item).toMatchObject({ id: 'suite:urn:x', meta, glyph: 'A', enterLabel: 'knock', disabled: false });
    expect(item.preview).toMatchObject({ kind: 'Contact', status: { text: meta, tone }, facts: [{ label: 'Status', value: status }] });
    expect(item.secondary?.label).toBe('chat');
  });

  it('knocks with the action’s parameters and names whom it knocked at', async () => {
    const ctx = context();
    await contactHitItem(ctx, contact('available'))!.run!();
    expect(ctx.invoke).toHaveBeenCalledWith('zar.knockContact', '{"c":1}');
    expect(ctx.toasts).toEqual(['Zar: Knocked at anna Berger']);
    const queued = context({ invoke: vi.fn(async (): Promise<SuiteActionResult> => ({ outcome: 'queued', app: 'zar', line: null })) });
    await contactHitItem(queued, contact('available'))!.secondary!.run();
    expect(queued.toasts).toEqual(['Zar did not answer in time. The command expires after 2 minutes.']);
    const failing = context({ invoke: vi.fn(async () => Promise.reject('graph locked')) });
    await contactHitItem(failing, contact('available'))!.run!();
    expect(failing.toasts).toEqual(['graph locked']);
  });

  it('is shown but cannot be run without a knock action', () => {
    const item = contactHitItem(context(), contact('available', true, []))!;
    expect(item.disabled).toBe(true);
    expect(item.secondary).toBeUndefined();
  });

  // Zar offers each action only when it marks it safe: a hit may carry the chat alone, or the
  // actions in another order; each is told by its id, never by its place in the list.
  it.each([
    ['the chat alone', [chat], true, 'chat', ['chat']],
    ['the knock alone', [knock], false, undefined, ['Knock']],
    ['both, the chat first', [chat, knock], false, 'chat', ['Knock', 'chat']],
    ['an action of another id', [{ ...knock, actionId: 'zar.callContact' }], true, undefined, []],
  ] as const)('with %s', async (_n, actions, disabled, secondary, previewed) => {
    const ctx = context();
    const item = contactHitItem(ctx, contact('available', true, [...actions]))!;
    expect(item.disabled).toBe(disabled);
    expect(item.secondary?.label).toBe(secondary);
    expect(item.preview!.actions!.map((a) => a.label)).toEqual(previewed);
    await item.run!();
    if (disabled) {
      expect(ctx.invoke).not.toHaveBeenCalled();
      expect(ctx.toasts).toEqual(['Zar no longer offers this command.']);
    } else {
      expect(ctx.invoke).toHaveBeenCalledWith('zar.knockContact', '{"c":1}');
      expect(ctx.toasts).toEqual(['Zar: Knocked at anna Berger']);
    }
  });

  it.each([
    ['de', knock, 'Anklopfen'],
    ['en', knock, 'Knock'],
    ['de', { ...knock, titleDe: null }, 'Knock'],
    ['en', { ...knock, titleEn: null, titleDe: null }, 'knock'],
  ] as const)('labels an action in %s', (lang, action, label) => expect(actionLabel(lang, action)).toBe(label));
});

describe('suite commands', () => {
  const row = { id: 'r', actionId: 'zuruz.createInvoice', app: 'zuruz' as const, title: 'Draft', client: 'Acme', paramsJson: '{"a":1}', asks: false, running: false, startsInBackground: false };
  it.each([
    [row, 'Acme · waits until zuruz runs', '▶'],
    [{ ...row, running: true }, 'Acme · runs in zuruz', '▶'],
    [{ ...row, startsInBackground: true, client: null }, 'runs in zuruz', '▶'],
    [{ ...row, asks: true }, 'opens zuruz', '+'],
  ])('%j', (r, meta, glyph) => expect(suiteCommandItem(context(), r)).toMatchObject({ id: 'suite-cmd:r', meta, glyph }));

  it('runs asking rows through their link and others through the suite', async () => {
    const ctx = context({ invoke: vi.fn(async (): Promise<SuiteActionResult> => ({ outcome: 'done', app: 'zuruz', line: 'Created.' })) });
    await suiteCommandItem(ctx, row)!.run!();
    await suiteCommandItem(ctx, { ...row, asks: true })!.run!();
    expect(ctx.invoke).toHaveBeenCalledWith('zuruz.createInvoice', '{"a":1}');
    expect(ctx.askLink).toHaveBeenCalledWith('r');
    expect(ctx.toasts).toEqual(['zuruz: Created.']);
  });

  it('builds one command provider per other app and one search provider per kind of another app', async () => {
    const search = vi.fn(async () => [hit({ type: 'meeting', start: null, durationSeconds: null, attendeeCount: 0 })]);
    const commands = vi.fn(async () => [row]);
    const refresh = vi.fn(async () => true);
    const wait = vi.fn(async () => undefined);
    const list = suiteProviders(context(), { commands, search, refreshContacts: refresh, wait });
    expect(list.map((p) => [p.id, p.label, p.app])).toEqual([
      ['suite-cmd:riri', 'Commands', 'riri'],
      ['suite-cmd:zuruz', 'Commands', 'zuruz'],
      ['suite-cmd:zar', 'Commands', 'zar'],
      ['suite:contact', 'Contacts', 'zar'],
      ['suite:meeting', 'Meetings', 'riri'],
      ['suite:task', 'Tasks', 'riri'],
      ['suite:decision', 'Decisions', 'riri'],
      ['suite:call', 'Calls', 'zar'],
      ['suite:invoice', 'Invoices', 'zuruz'],
      ['suite:expense', 'Receipts', 'zuruz'],
    ]);
    await Promise.all(list.map((p) => p.load()));
    expect(commands).toHaveBeenCalledTimes(1);
    expect(search).toHaveBeenCalledTimes(1);
    expect((await list[4].load()).map((i) => i.id)).toEqual(['suite:urn:x']);
    await list[4].query!('rev');
    await list[5].query!('rev');
    await list[5].query!('revi');
    expect(search.mock.calls.map((c) => (c as unknown[])[0])).toEqual(['', 'rev', 'revi']);
    await list[3].reload!();
    expect(wait).toHaveBeenCalledWith(2500);
    expect(search).toHaveBeenLastCalledWith('');
  });
});

describe('proposals from a sentence', () => {
  const resolved: ResolvedIntent = {
    id: 'c1',
    app: 'rure',
    actionId: 'rure.addTimeEntry',
    title: 'Add 2 h',
    facts: [
      { id: 'projectId', label: 'Project', value: 'Web', assumed: true, choice: { options: [{ value: 'P1', label: 'Web' }, { value: 'P2', label: 'Shop' }], value: 'P1', note: null } },
      { id: 'description', label: 'Description', value: 'review', assumed: false },
    ],
    params: { projectId: 'P1', description: 'review' },
    adjustInApp: true,
  };

  it('maps candidates, with the own app for unknown apps and adjusting for two own actions', () => {
    expect(intentProposalItem(resolved)).toMatchObject({ id: 'c1', app: 'rure', adjustable: true, facts: [{ id: 'projectId', assumed: true }, { id: 'description' }] });
    expect(intentProposalItem({ ...resolved, app: 'mystery' as never }).app).toBe('rure');
    expect(intentProposalItem({ ...resolved, actionId: 'rure.quickTrack' }).adjustable).toBe(false);
    expect(intentProposalItem({ ...resolved, app: 'riri', actionId: 'riri.createTask' }).adjustable).toBe(false);
  });

  it('sets the parameter of another option and shows its label, no longer assumed', () => {
    const next = chooseOption(intentProposalItem(resolved), 'projectId', 'P2');
    expect(next.params).toEqual({ projectId: 'P2', description: 'review' });
    expect(next.facts[0]).toMatchObject({ value: 'Shop', assumed: false, choice: { value: 'P2' } });
    const same = intentProposalItem(resolved);
    expect(chooseOption(same, 'projectId', 'P9')).toBe(same);
  });

  it('runs own proposals directly and others through the suite', async () => {
    const ctx = context({ invoke: vi.fn(async (): Promise<SuiteActionResult> => ({ outcome: 'timerRunning', app: 'riri', line: null })) });
    await runProposal(ctx, intentProposalItem(resolved));
    expect(ctx.runOwn).toHaveBeenCalledWith('rure.addTimeEntry', '{"projectId":"P1","description":"review"}');
    await runProposal(ctx, intentProposalItem({ ...resolved, app: 'riri', actionId: 'riri.createTask', params: {} }));
    expect(ctx.invoke).toHaveBeenCalledWith('riri.createTask', '{}');
    const silent = context({ runOwn: vi.fn(async () => '  ') });
    await runProposal(silent, intentProposalItem(resolved));
    expect([...ctx.toasts, ...silent.toasts]).toEqual([
      'Rure: Time entry added.',
      'riri: A timer is already running. Choose in Rure whether to switch or start in parallel.',
      'Rure: done',
    ]);
  });

  it.each([
    [null, null],
    [{ state: 'cloud', host: 'h', settings: null, reason: null }, { state: 'cloud', host: 'h' }],
    [{ state: 'ready', host: null, settings: null, reason: null }, { state: 'ready' }],
    [{ state: 'needsConsent', host: 'h', settings: null, reason: null }, { state: 'needsConsent', host: 'h', settings: 'Settings › AI sessions › Sending to the cloud' }],
    [{ state: 'needsModel', host: null, settings: null, reason: null }, { state: 'needsModel', settings: 'Settings › AI sessions', reason: null }],
    [{ state: 'needsModel', host: null, settings: 'X › Y', reason: 'old' }, { state: 'needsModel', settings: 'X › Y', reason: 'old' }],
  ] as const)('availability %j', (answer, view) => expect(availabilityView(context(), answer)).toEqual(view));
});

// Own commands ----------------------------------------------------------------------------------

const client = (id: string, name: string): Client =>
  ({ id, name, isActive: true, color: null, currencyCode: null, hourlyRate: 0, kgOrgId: null, roundingIncrementMinutes: null, roundingMode: null, createdAt: '', updatedAt: '' });
const project = (id: string, clientId: string | null, name: string, extra: Partial<Project> = {}): Project =>
  ({ id, clientId, name, isActive: true, billableDefault: true, projectDescription: null, hourlyRate: null, kgEngagementId: null, roundingIncrementMinutes: null, roundingMode: null, budgetType: null, budgetAmount: 0, budgetPeriod: null, createdAt: '', updatedAt: '', ...extra });
const catalog: Catalog = {
  clients: [client('C1', 'Acme'), client('C2', 'Beta')],
  projects: [project('P1', 'C1', 'Website'), project('P2', 'C2', 'website'), project('P3', 'C1', 'Shop', { billableDefault: false }), project('P4', 'C2', 'Support')],
};
const timer = (projectId: string, name: string): RunningTimer =>
  ({ entryId: `E-${projectId}`, startedAt: '2026-05-10T11:00:00Z', description: null, projectId, projectName: name, clientId: null, clientName: 'Acme', clientColor: null, billable: true, isAgentSession: false, lastHeartbeat: null });

function actionsSpy(): PaletteActions {
  const names = ['stop', 'stopAll', 'newEntry', 'meetings', 'start', 'switchTo', 'openProject', 'openClient', 'entries', 'openBeside', 'page', 'settings', 'feedback', 'newProject'];
  return Object.fromEntries(names.map((n) => [n, vi.fn()])) as unknown as PaletteActions;
}
const formats: PaletteFormats = { text: uiText, duration: formatDuration, dateShort: (t) => t.slice(0, 10) };
const now = Date.parse('2026-05-10T12:00:00Z');
const input = (extra: Partial<CommandsInput> = {}): CommandsInput => ({ timers: [], catalog, recentProjectIds: [], unassigned: [], ririInstalled: true, now, ...extra });

describe('own commands', () => {
  it('loads stop items, stop all, add entry, assign meetings and up to three recent starts', async () => {
    const p = commandsProvider(
      input({
        timers: [timer('P1', 'Website'), timer('P3', 'Shop')],
        recentProjectIds: ['P3', 'P4', 'P2', 'P1', 'gone', 'P9'],
        unassigned: [{ id: 'u', description: null, startTime: '', endTime: null, durationMinutes: 30, origin: 'riri', ririMeetingUuid: null, clientId: null }],
      }),
      actionsSpy(),
      formats,
    );
    const items = await p.load();
    expect(items.map((i) => [i.id, i.title, i.meta ?? ''])).toEqual([
      ['cmd:stop:E-P1', 'Stop timer: Website', 'Website · running 1:00'],
      ['cmd:stop:E-P3', 'Stop timer: Shop', 'Shop · running 1:00'],
      ['cmd:stop-all', 'Stop all 2 timers', ''],
      ['cmd:backfill', 'Add entry …', ''],
      ['cmd:meetings', 'Assign meetings', '1 meeting from riri waits for a project'],
      ['cmd:start:P4:recent', 'Start timer: Support', 'Beta'],
      ['cmd:start:P2:recent', 'Start timer: website', 'Beta'],
    ]);
  });

  it('keeps a running project\'s direction override from turning its running time around', async () => {
    const items = await commandsProvider(input({ timers: [timer('P1', 'Web\u202E')] }), actionsSpy(), formats).load();
    expect([items[0].title, items[0].meta]).toEqual(['Stop timer: \u2068Web\u202E\u2069', '\u2068Web\u202E\u2069 · running 1:00']);
  });

  it('knows recent and running project ids in other letter case', async () => {
    // Another suite app may write "p4" for the project "P4": the running project is not offered
    // again, and the other recent project is started by its catalog id, once.
    const ids = async (i: CommandsInput) => (await commandsProvider(i, actionsSpy(), formats).load()).map((x) => x.id);
    expect(await ids(input({ timers: [timer('p4', 'Support')], recentProjectIds: ['P4', 'p3', 'P3'] }))).toEqual([
      'cmd:stop:E-p4',
      'cmd:backfill',
      'cmd:start:P3:recent',
    ]);
  });

  it('names the client of a project that names it in other letter case', async () => {
    const mixed: Catalog = { ...catalog, projects: [project('P5', 'c2', 'Hosting')] };
    const items = await commandsProvider(input({ catalog: mixed, recentProjectIds: ['P5'] }), actionsSpy(), formats).load();
    expect(items.find((i) => i.id === 'cmd:start:P5:recent')?.meta).toBe('Beta');
  });

  it('finds a project to start by the name of its client, which it may name in other letter case', async () => {
    // Among many clients, as a heavy user has them; a project without a client has no client's name.
    const many: Catalog = {
      clients: [...Array.from({ length: 300 }, (_, i) => client(`CX${i}`, `Other ${i}`)), ...catalog.clients],
      projects: [project('P5', 'c2', 'Hosting'), project('P6', 'CX299', 'Hosting'), project('P7', null, 'Hosting')],
    };
    const p = commandsProvider(input({ catalog: many }), actionsSpy(), formats);
    const starts = (query: string) => p.search!([], query).filter((i) => i.id.startsWith('cmd:start:')).map((i) => [i.id, i.meta]);
    expect(starts('beta')).toEqual([['cmd:start:P5', 'Beta']]);
    expect(starts('other 299')).toEqual([['cmd:start:P6', 'Other 299']]);
    expect(starts('hosting')).toEqual([['cmd:start:P5', 'Beta'], ['cmd:start:P6', 'Other 299'], ['cmd:start:P7', '']]);
  });

  // A catalog never read is no projects yet while its read runs, and a failure once that read failed.
  it.each([
    ['no catalog, its read still running', 'none', false],
    ['no catalog, its read failed', 'a failure', true],
  ] as const)('with %s, the projects provider gives %s', async (_n, outcome, unread) => {
    const load = Promise.resolve().then(() => projectsProvider(null, actionsSpy(), uiText, unread).load());
    if (outcome === 'a failure') await expect(load).rejects.toThrow();
    else expect(await load).toEqual([]);
  });

  it('lists a project that names its client in other letter case among the projects, with that client', async () => {
    const mixed: Catalog = { ...catalog, projects: [project('P5', 'c2', 'Hosting')] };
    const items = await projectsProvider(mixed, actionsSpy(), uiText).load();
    expect(items.filter((i) => i.id.startsWith('project:')).map((i) => [i.id, i.meta])).toEqual([['project:P5', 'Beta']]);
  });

  it('lists the projects of active clients beside a project without a client, as a store of the older app may hold one', async () => {
    const loose: Catalog = { ...catalog, projects: [project('P9', null, 'Loose'), project('P1', 'C1', 'Website')] };
    const items = await projectsProvider(loose, actionsSpy(), uiText).load();
    expect(items.filter((i) => i.id.startsWith('project:')).map((i) => [i.id, i.meta])).toEqual([['project:P1', 'Acme']]);
  });

  describe('names stored blank', () => {
    // A client and projects another suite app stored with blank names, beside the named ones.
    const blank: Catalog = {
      clients: [...catalog.clients, client('C3', '  ')],
      projects: [project('P6', 'C1', ''), project('P7', 'C3', 'Ops'), project('P8', 'C2', ' ')],
    };

    it('lists them as the unknown project and client among projects and clients', async () => {
      const items = await projectsProvider(blank, actionsSpy(), uiText).load();
      expect(items.map((i) => [i.id, i.title, i.meta])).toEqual([
        ['project:P6', 'Unknown Project', 'Acme'],
        ['project:P7', 'Ops', 'Unknown Client'],
        ['project:P8', 'Unknown Project', 'Beta'],
        ['client:C1', 'Acme', 'Client'],
        ['client:C2', 'Beta', 'Client'],
        ['client:C3', 'Unknown Client', 'Client'],
      ]);
    });

    it('names them so in recent starts, and in the ambiguity line, switch and add time of a search', async () => {
      const act = actionsSpy();
      const p = commandsProvider(input({ catalog: blank, recentProjectIds: ['P6', 'P7'], timers: [timer('P4', 'Support')] }), act, formats);
      const items = await p.load();
      expect(items.filter((i) => i.id.startsWith('cmd:start:')).map((i) => [i.title, i.meta])).toEqual([
        ['Start timer: Unknown Project', 'Acme'],
        ['Start timer: Ops', 'Unknown Client'],
      ]);
      expect(p.search!(items, 'acme').filter((i) => /^cmd:(switch|backfill):/.test(i.id)).map((i) => i.title)).toEqual([
        uiText('main.palette.cmd.switch', 'Unknown Project'),
        uiText('main.palette.cmd.backfillFor', 'Unknown Project'),
      ]);
      // Two blank projects found by their clients' names are one name at two clients.
      const twins: Catalog = { ...blank, clients: [client('C1', 'Acme'), client('C2', 'ACME')], projects: [project('P6', 'C1', ''), project('P8', 'C2', '')] };
      const twinActs = actionsSpy();
      const q = commandsProvider(input({ catalog: twins }), twinActs, formats);
      const found = q.search!(await q.load(), 'acme');
      expect(found.map((i) => i.title)).toEqual([
        uiText('main.palette.cmd.ambiguous', 'Unknown Project', 2),
        'Start timer: Unknown Project',
        'Start timer: Unknown Project',
      ]);
      // The start gets the stored name: the start itself names it for its question.
      found[1].run!();
      expect(twinActs.start).toHaveBeenCalledWith('P6', '', false);
    });
  });

  it('leaves out the meetings item without riri or without riri entries', async () => {
    const unassigned = [{ id: 'u', description: null, startTime: '', endTime: null, durationMinutes: 30, origin: 'timer', ririMeetingUuid: null, clientId: null }];
    const ids = async (i: CommandsInput) => (await commandsProvider(i, actionsSpy(), formats).load()).map((x) => x.id);
    expect(await ids(input({ unassigned }))).not.toContain('cmd:meetings');
    expect(await ids(input({ ririInstalled: false, unassigned: [{ ...unassigned[0], origin: 'riri' }] }))).not.toContain('cmd:meetings');
  });

  it('marks a name that exists at two clients and offers a start for each', async () => {
    const p = commandsProvider(input(), actionsSpy(), formats);
    const found = p.search!(await p.load(), 'website');
    expect(found.map((i) => [i.id, i.title, i.disabled ?? false])).toEqual([
      ['cmd:ambiguous:Website', '“Website” exists at 2 clients', true],
      ['cmd:start:P1', 'Start timer: Website', false],
      ['cmd:start:P2', 'Start timer: website', false],
    ]);
  });

  it('with a timer running offers start, switch and add time after the matching stop item; only the best project', async () => {
    const act = actionsSpy();
    const p = commandsProvider(input({ timers: [timer('P4', 'Support')] }), act, formats);
    const found = p.search!(await p.load(), 'sup');
    expect(found.map((i) => i.id)).toEqual(['cmd:stop:E-P4', 'cmd:start:P4', 'cmd:switch:P4', 'cmd:backfill:P4']);
    const shop = p.search!(await p.load(), 'shop');
    expect(shop.map((i) => i.id)).toEqual(['cmd:start:P3', 'cmd:switch:P3', 'cmd:backfill:P3']);
    shop[1].run!();
    expect(act.switchTo).toHaveBeenCalledWith('P3');
    shop[2].run!();
    expect(act.newEntry).toHaveBeenCalledWith({
      clientId: 'C1',
      projectId: 'P3',
      description: '',
      notes: '',
      billable: false,
      start: new Date(now - 3_600_000),
      end: new Date(now),
    });
    shop[0].secondary!.run();
    expect(act.start).toHaveBeenCalledWith('P3', 'Shop', true);
  });
});

describe('entries in the palette', () => {
  const entry = (id: string, startTime: string, extra: Partial<EntryView> = {}) =>
    ({ id, startTime, description: null, notes: null, projectName: null, clientName: null, durationMinutes: 90, ...extra }) as EntryView;

  it('lists newest first with the description, else project, else "Unknown project"', () => {
    const items = entryItems(
      [
        entry('a', '2026-05-01T09:00:00Z', { description: '  Review ', projectName: 'Web', clientName: 'Acme', notes: 'slides' }),
        entry('b', '2026-05-03T09:00:00Z', { projectName: 'Web' }),
        entry('c', '2026-05-02T09:00:00Z'),
        // Names of blanks only, as another suite app may store them, count as none.
        entry('d', '2026-05-02T08:00:00Z', { description: ' ', projectName: ' \t ', clientName: '  ' }),
        // Right-to-left names are isolated, so the client does not come before the project.
        entry('e', '2026-04-30T09:00:00Z', { projectName: 'אתר', clientName: 'לקוח' }),
      ],
      actionsSpy(),
      formats,
    );
    expect(items.map((i) => [i.id, i.title, i.meta, i.value])).toEqual([
      ['entry:b', 'Web', '2026-05-03 · Web', '1:30'],
      ['entry:c', 'Unknown project', '2026-05-02', '1:30'],
      ['entry:d', 'Unknown project', '2026-05-02', '1:30'],
      ['entry:a', 'Review', '2026-05-01 · Web · Acme', '1:30'],
      ['entry:e', 'אתר', '2026-04-30 · \u2068אתר\u2069 · \u2068לקוח\u2069', '1:30'],
    ]);
    expect(items[3].keywords).toEqual(['slides', 'Web', 'Acme']);

    // Within one second: a start at the whole second is written without fraction.
    const sameSecond = entryItems(
      [entry('whole', '2026-05-01T09:00:00Z'), entry('later', '2026-05-01T09:00:00.250Z')],
      actionsSpy(),
      formats,
    );
    expect(sameSecond.map((i) => i.id)).toEqual(['entry:later', 'entry:whole']);
  });

  // An entry deleted with undo is hidden on every page until its toast expires; the palette, opened
  // in that time on the list read before, neither finds nor opens it, and finds it again on undo.
  it('leaves out entries whose deletion waits for its undo', async () => {
    const list = vi.fn().mockResolvedValue([entry('a', '2026-05-01T09:00:00Z'), entry('b', '2026-05-02T09:00:00Z')]);
    const source = new EntriesSource(list, (e) => entryItems(e, actionsSpy(), formats));
    const hidden = new Set<string>();
    const ids = async () => (await entriesProvider(source, 1, 'en', uiText, hidden).load()).map((i) => i.id);
    expect(await ids()).toEqual(['entry:b', 'entry:a']);
    hidden.add('b');
    expect(await ids()).toEqual(['entry:a']);
    hidden.delete('b');
    expect(await ids()).toEqual(['entry:b', 'entry:a']);
    expect(list).toHaveBeenCalledTimes(1);
  });

  it('reads all time once per data revision and again after a failure', async () => {
    const list = vi.fn().mockRejectedValueOnce('busy').mockResolvedValue([entry('a', '2026-05-01T09:00:00Z')]);
    const source = new EntriesSource(list, (e) => entryItems(e, actionsSpy(), formats));
    await expect(source.items(1, 'en')).rejects.toBe('busy');
    await source.items(1, 'en');
    await source.items(1, 'en');
    await source.items(1, 'de');
    expect(list).toHaveBeenCalledTimes(2);
    await source.items(2, 'de');
    expect(list).toHaveBeenCalledTimes(3);
  });
});

describe('saved filters in the palette', () => {
  it('names and opens a filter as the entries page reads it, a period it does not offer as this month', async () => {
    const act = actionsSpy();
    const filters = [
      { id: 'f1', name: 'Open design', chip: 'open', query: 'design', clientId: 'C1', period: 'lastWeek' },
      { id: 'f2', name: 'Older', chip: 'all', query: '', clientId: null, period: 'custom' },
    ];
    const items = (await pagesProvider(async () => filters, catalog, act, uiText, 'linux').load()).filter((i) => i.id.startsWith('filter:'));
    expect(items.map((i) => i.meta)).toEqual(['Saved filter · Entries · Not invoiced · Last week', 'Saved filter · Entries · All · This month']);
    for (const item of items) item.run?.();
    expect(vi.mocked(act.entries).mock.calls).toEqual([
      [{ chip: 'open', period: 'lastWeek', query: 'design', clientId: 'C1' }],
      [{ chip: 'all', period: 'thisMonth', query: '', clientId: undefined }],
    ]);
  });

  // A client deleted after the filter was saved is gone from the catalog: the filter opens for all
  // clients, as the entries page's own list applies it, and not for a client no entry can match.
  it.each([
    ['a deleted client as all clients', catalog, undefined],
    ['its client while the catalog is not read yet', null, 'C9'],
  ])('opens a filter naming %s', async (_n, known, clientId) => {
    const act = actionsSpy();
    const filters = [{ id: 'f1', name: 'Gone', chip: 'open', query: '', clientId: 'C9', period: 'lastWeek' }];
    const [item] = (await pagesProvider(async () => filters, known, act, uiText, 'linux').load()).filter((i) => i.id.startsWith('filter:'));
    item.run?.();
    expect(vi.mocked(act.entries).mock.calls).toEqual([[{ chip: 'open', period: 'lastWeek', query: '', clientId }]]);
  });
});

describe('settings in the palette', () => {
  const entry = (id: string, label: string) => ({ id, pane: 'general', label, paneLabel: 'General', groupLabel: 'App', keywords: [] });
  const shownFor = (provider: PaletteProvider, items: PaletteItem[]) =>
    paletteSections({ providers: [provider], states: { settings: { status: 'ready', items } }, query: 'dark', recent: [] })
      .groups.flatMap((g) => g.items.map((i) => i.id));

  // The providers are made again while the palette is open (a snapshot, the catalog read). Until
  // the new provider's own load answers, the rows found among the entries shown before stay, and
  // with them the highlight the user put on one.
  it('keeps finding the entries shown before while a provider made again loads its own', async () => {
    const act = actionsSpy();
    const first = settingsProvider(async () => [entry('theme', 'Dark mode'), entry('lang', 'Language')], act, uiText);
    const shown = await first.load();
    expect(shownFor(first, shown)).toEqual(['setting:general:theme']);
    let answer!: (entries: ReturnType<typeof entry>[]) => void;
    const again = settingsProvider(() => new Promise((resolve) => (answer = resolve)), act, uiText);
    const loading = again.load();
    expect(shownFor(again, shown)).toEqual(['setting:general:theme']);
    answer([entry('theme2', 'Dark menu bar')]);
    expect(shownFor(again, await loading)).toEqual(['setting:general:theme2']);
  });
});

// Mock ------------------------------------------------------------------------------------------

describe('mock suite commands', () => {
  async function mock(query = '') {
    vi.resetModules();
    history.replaceState(null, '', `/?window=main&lang=en${query}`);
    return import('../../src/mock/index');
  }
  afterEach(() => history.replaceState(null, '', '/'));

  it('answers in the native shapes and refuses what the native side refuses', async () => {
    const m = await mock();
    const hits = await m.mockInvoke('suite_search', { query: '' });
    for (const h of hits) {
      expect(Object.keys(h)).toEqual(['kind', 'app', 'urn', 'title', 'facts', 'deepLink', 'actions']);
      expect(Object.keys(h.facts)[0]).toBe('type');
    }
    const rows = await m.mockInvoke('suite_commands', {});
    expect(Object.keys(rows[0])).toEqual(['id', 'actionId', 'app', 'title', 'client', 'paramsJson', 'asks', 'running', 'startsInBackground']);
    expect(Object.keys(await m.mockInvoke('suite_intent_availability', {}))).toEqual(['state', 'host', 'settings', 'reason']);
    const candidates = await m.mockInvoke('resolve_sentence', { sentence: 'add two hours to the website' });
    expect(Object.keys(candidates[0])).toEqual(['id', 'app', 'actionId', 'title', 'facts', 'params', 'adjustInApp']);
    expect(await m.mockInvoke('resolve_sentence', { sentence: '   ' })).toEqual([]);

    await expect(m.mockInvoke('suite_search', {})).rejects.toBe(
      'invalid args `query` for command `suite_search`: command suite_search missing required key query',
    );
    await expect(m.mockInvoke('resolve_sentence', { sentence: 5 })).rejects.toBe(
      'invalid args `sentence` for command `resolve_sentence`: invalid type: integer `5`, expected a string',
    );
    await expect(m.mockInvoke('open_suite_ask_link', { rowId: 'nope' })).rejects.toBe("The Rerud suite isn't available on this computer.");
    await expect(m.mockInvoke('run_suite_own_action', { actionId: 'rure.deleteAll', paramsJson: '{}' })).rejects.toBe('unknown action: rure.deleteAll');
    await expect(m.mockInvoke('run_suite_own_action', { actionId: 'rure.stopTimer', paramsJson: '[1]' })).rejects.toBe('params must be a JSON object');
    expect(await m.mockInvoke('invoke_suite_action', { actionId: 'zar.nope', paramsJson: '{}' })).toEqual({ outcome: 'unknownAction', app: 'zar', line: null });
    expect(await m.mockInvoke('invoke_suite_action', { actionId: 'rure.stopTimer', paramsJson: '{}' })).toEqual({ outcome: 'notOffered', app: 'rure', line: null });
    expect(await m.mockInvoke('invoke_suite_action', { actionId: 'zar.knockContact', paramsJson: 'x'.repeat(16_385) })).toMatchObject({ outcome: 'invalidParams', line: 'params too large' });
    expect(await m.mockInvoke('invoke_suite_action', { actionId: 'zar.knockContact', paramsJson: '"x"' })).toMatchObject({ outcome: 'invalidParams' });
  });

  // The palette opens a hit by its link and names it by its URN: both in the forms the graph
  // gives them, so that what works against the mock works against the program.
  it('names hits by their graph URN, links meetings and invoices in their apps\' forms and nothing else, and acts on a contact by its id', async () => {
    const m = await mock();
    const hits = await m.mockInvoke('suite_search', { query: '' });
    for (const h of hits) expect(h.urn).toMatch(new RegExp(`^rerud:${h.app}/${h.kind}/[^/]+$`));
    expect(Object.fromEntries(hits.filter((h) => h.kind !== 'contact').map((h) => [h.urn, h.deepLink]))).toEqual({
      'rerud:riri/meeting/42': 'riri://meeting?uuid=42',
      'rerud:riri/meeting/kickoff.43': null,
      'rerud:riri/task/7': 'riri://meeting?uuid=42',
      'rerud:riri/task/8': null,
      'rerud:riri/decision/3': 'riri://meeting?uuid=42',
      'rerud:zar/call/11': null,
      'rerud:zuruz/invoice/2026-014': 'zuruz://invoice?id=2026-014',
      'rerud:zuruz/invoice/draft-3': 'zuruz://invoice?id=draft-3',
      'rerud:zuruz/expense/5': null,
    });
    const anna = hits.find((h) => h.urn === 'rerud:zar/contact/anna')!;
    expect(anna.actions.map((a) => [a.actionId, a.params])).toEqual([
      ['zar.knockContact', { contactId: 'anna' }],
      ['zar.openContactChat', { contactId: 'anna' }],
    ]);
  });

  // The program searches for the letters and digits of a query, each word as the beginning of a
  // word of the hit; a query of punctuation alone, or one too long, finds nothing.
  const review = 'rerud:riri/meeting/42';
  it.each([
    ['a dash alone', false, '-'],
    ['quotes and a star', false, '"*'],
    ['the middle of a word', false, 'view'],
    ['a query longer than 500 characters', false, 'sprint'.padEnd(501, ' ')],
    ['the beginnings of words', true, 'Sprint rev'],
    ['words joined by punctuation', true, 'sprint-review'],
    ['a query of 500 characters', true, 'sprint'.padEnd(500, ' ')],
    ['a ninth word, which is not read', true, `${'sprint '.repeat(8)}nowhere`],
  ])('searching for %s finds the meeting: %s', async (_n, found, query) => {
    const m = await mock();
    const hits = await m.mockInvoke('suite_search', { query });
    expect(hits.some((h) => h.urn === review)).toBe(found);
    if (!found) expect(hits).toEqual([]);
  });

  // A hit is found by its title and a few facts of its kind: names, numbers, amounts and dates
  // in the forms people type them, never by a contact's presence, a currency or a meeting's title.
  it.each([
    ['an assignee', 'jonas', ['rerud:riri/decision/3', 'rerud:zar/contact/jonas']],
    ['a presence', 'busy', []],
    ['a currency', 'eur', []],
    ['the title of a task\'s meeting', 'sprint', ['rerud:riri/meeting/42']],
    ['an amount with a comma', '1190,00', ['rerud:zuruz/invoice/2026-014']],
    ['an amount in thousands', '1.190', ['rerud:zuruz/invoice/2026-014']],
    ['an amount with a point', '89.90', ['rerud:zuruz/expense/5']],
    ['a state and a customer', 'draft northwind', ['rerud:zuruz/invoice/draft-3']],
  ])('searching by %s finds what the graph finds', async (_n, query, urns) => {
    const m = await mock();
    expect((await m.mockInvoke('suite_search', { query })).map((h) => h.urn)).toEqual(urns);
  });

  it('finds a meeting by its day written either way', async () => {
    const m = await mock();
    const start = (await m.mockInvoke('suite_search', { query: 'sprint' }))[0].facts as { start: string };
    const [year, month, day] = start.start.slice(0, 10).split('-');
    for (const query of [`${year}-${month}-${day}`, `${day}.${month}.${year}`]) {
      expect((await m.mockInvoke('suite_search', { query })).map((h) => h.urn)).toContain('rerud:riri/meeting/42');
    }
  });

  it('answers hits kind after kind in the graph\'s order and none of this app\'s own', async () => {
    const m = await mock();
    expect((await m.mockInvoke('suite_search', { query: '' })).map((h) => h.kind)).toEqual([
      'meeting', 'meeting', 'task', 'task', 'decision', 'call', 'contact', 'contact', 'contact', 'invoice', 'invoice', 'expense',
    ]);
    expect(await m.mockInvoke('suite_search', { query: 'design review' })).toEqual([]);
  });

  it('knows no presence of contacts while the contacts app is not running', async () => {
    const m = await mock('&zar=off');
    const contacts = (await m.mockInvoke('suite_search', { query: '' })).filter((h) => h.kind === 'contact');
    expect(contacts).not.toEqual([]);
    expect(contacts.map((h) => h.facts)).toEqual(contacts.map(() => ({ type: 'contact', status: null, observedAt: null, zarRunning: false })));
  });

  it('without a suite container lists nothing and refuses sentences; without a model it names the settings', async () => {
    const m = await mock('&suiteGraph=none&intent=none');
    expect(await m.mockInvoke('suite_search', { query: 'a' })).toEqual([]);
    expect(await m.mockInvoke('suite_commands', {})).toEqual([]);
    expect(await m.mockInvoke('refresh_suite_contacts', {})).toBe(false);
    expect(await m.mockInvoke('suite_intent_availability', {})).toEqual({ state: 'needsModel', host: null, settings: 'Settings › AI sessions', reason: null });
    await expect(m.mockInvoke('resolve_sentence', { sentence: 'add two hours now' })).rejects.toBe('No AI tool is switched on for sentences. Switch Claude Code or Codex on under Settings › AI sessions.');
  });
});

// The window ------------------------------------------------------------------------------------

describe('the main palette', () => {
  afterEach(() => {
    paletteState.open = false;
    cleanUpMounted();
    vi.restoreAllMocks();
  });

  /** Opens the main palette with no suite commands and types the text into its search field. */
  async function typeInPalette(text: string) {
    vi.spyOn(appCommands, 'suiteCommands').mockResolvedValue([]);
    vi.spyOn(appCommands, 'refreshSuiteContacts').mockResolvedValue(false);
    mountForTest(MainPalette, { target: document.body.appendChild(document.createElement('div')), props: { os: 'linux' } });
    paletteState.open = true;
    await settle();
    const input = document.querySelector<HTMLInputElement>('#main-palette input')!;
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }

  /** Answers the palette's other sources with nothing found (the companion status fails). */
  function answerOtherSources() {
    vi.spyOn(appCommands, 'listEntries').mockResolvedValue([]);
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue(catalog);
    vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
    vi.spyOn(appCommands, 'companionStatus').mockRejectedValue(new Error('no companion'));
    vi.spyOn(appCommands, 'suiteSearch').mockResolvedValue([]);
  }

  // A failed question leaves requests in words out: no row that sends the user to switch on a
  // tool that may well be on.
  it.each([
    ['offers the request row when the availability is known', () => Promise.resolve({ state: 'ready' as const, host: null, settings: null, reason: null }), 'runs on this computer'],
    ['offers no request row when the availability cannot be asked', () => Promise.reject(new Error('no suite')), null],
  ])('%s', async (_n, answer, meta) => {
    vi.spyOn(appCommands, 'suiteIntentAvailability').mockImplementation(answer);
    answerOtherSources();
    await typeInPalette('add two hours to the website');
    // Once every source answered, the fallbacks show with the row or without it.
    await vi.waitFor(() => expect(document.querySelector('#main-palette [data-item^="fallback:"]')).not.toBeNull());
    const row = document.querySelector('#main-palette [data-item="intent:row"]');
    expect(row?.querySelector('.row-meta')?.textContent ?? null).toBe(meta);
  });

  // The palette closed and opened again while the first question was still out: that late answer
  // is not the state of the second opening, whose own question failed.
  it('offers no request row on the answer of an earlier opening', async () => {
    let answerFirst: (a: { state: 'ready'; host: null; settings: null; reason: null }) => void = () => {};
    const availability = vi
      .spyOn(appCommands, 'suiteIntentAvailability')
      .mockImplementationOnce(() => new Promise((resolve) => (answerFirst = resolve)))
      .mockImplementation(() => Promise.reject(new Error('no suite')));
    answerOtherSources();
    await typeInPalette('x');
    paletteState.open = false;
    await settle();
    paletteState.open = true;
    await settle();
    expect(availability).toHaveBeenCalledTimes(2);
    answerFirst({ state: 'ready', host: null, settings: null, reason: null });
    await settle();
    const input = document.querySelector<HTMLInputElement>('#main-palette input')!;
    input.value = 'add two hours to the website';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await vi.waitFor(() => expect(document.querySelector('#main-palette [data-item^="fallback:"]')).not.toBeNull());
    expect(document.querySelector('#main-palette [data-item="intent:row"]')).toBeNull();
  });

  // A suite search still out when the palette closed answers after it opened again on the same
  // text: that hit belongs to the earlier opening, and only the new search's answer shows.
  it('shows no hit of a search sent before the palette closed', async () => {
    const meeting = hit({ type: 'meeting', start: null, durationSeconds: null, attendeeCount: 0 }, { urn: 'urn:m:42', title: 'Sprint review' });
    let answerFirst: (hits: SuiteSearchHit[]) => void = () => {};
    answerOtherSources();
    const search = vi.spyOn(appCommands, 'suiteSearch').mockImplementation((text) => (text ? new Promise((resolve) => (answerFirst = resolve)) : Promise.resolve([])));
    await typeInPalette('sprint');
    await vi.waitFor(() => expect(search).toHaveBeenCalledWith('sprint'));
    paletteState.open = false;
    await settle();
    search.mockResolvedValue([]);
    paletteState.open = true;
    await settle();
    const input = document.querySelector<HTMLInputElement>('#main-palette input')!;
    input.value = 'sprint';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await vi.waitFor(() => expect(document.querySelector('#main-palette [data-item^="fallback:"]')).not.toBeNull());
    answerFirst([meeting]);
    await settle();
    expect(document.querySelector('#main-palette [data-item="suite:urn:m:42"]')).toBeNull();
  });

  // The palette has no providers once closed: the action of the preview is the one shown, run
  // after the palette closed, and remembered as the item it belongs to.
  it("runs a preview's action and remembers its item", async () => {
    const openExternal = vi.spyOn(appCommands, 'openExternal').mockResolvedValue(undefined);
    const meeting = hit({ type: 'meeting', start: null, durationSeconds: null, attendeeCount: 0 }, { urn: 'urn:m:42', title: 'Sprint review', deepLink: 'riri://meeting?id=42' });
    vi.spyOn(appCommands, 'suiteSearch').mockResolvedValue([meeting]);
    await typeInPalette('Sprint review');
    const row = await vi.waitFor(() => {
      const found = document.querySelector<HTMLElement>('#main-palette [data-item="suite:urn:m:42"]');
      expect(found).not.toBeNull();
      return found!;
    });
    row.dispatchEvent(new MouseEvent('mousemove', { bubbles: true }));
    await settle();
    const open = [...document.querySelectorAll<HTMLButtonElement>('#main-palette aside button')].find((b) => b.textContent?.includes('Open in riri'))!;
    open.click();
    await settle();
    expect(paletteState.open).toBe(false);
    expect(openExternal.mock.calls).toEqual([['riri://meeting?id=42']]);
    expect(paletteState.recent[0]).toBe('suite:urn:m:42');
  });
});
