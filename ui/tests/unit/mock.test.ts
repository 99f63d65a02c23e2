import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { commandWindows } from 'virtual:rure-access';
import type { AppSnapshot, PanelShown } from '../../src/core/wire';

// The mock's minute clock stays off unless a test is about it: a publish of its own falling inside
// a test would add a snapshot the test did not cause.
async function loadMock(query = '', clock = false) {
  vi.resetModules();
  const params = new URLSearchParams(query);
  if (!clock) params.set('clock', 'off');
  history.replaceState(null, '', `/?${params}`);
  return import('../../src/mock/index');
}
type Mock = Awaited<ReturnType<typeof loadMock>>;

// The first import transforms the mock and all it reaches, which on a loaded machine can take longer
// than a test may; each test's own import then reuses the transformed modules.
beforeAll(async () => {
  await loadMock();
}, 180_000);

afterEach(() => {
  vi.useRealTimers();
  history.replaceState(null, '', '/');
});

describe('development mock', () => {
  it('refuses unknown commands as the native side does', async () => {
    const m = await loadMock();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(m.mockInvoke('no_such_command', { a: 1 })).rejects.toBe('Command no_such_command not allowed by ACL');
    expect(error).toHaveBeenCalledWith('[mock] Command no_such_command not allowed by ACL (window "panel")');
    error.mockRestore();
  });

  it('refuses a chosen command as told: with a text, as a broken bridge, or not at all', async () => {
    const m = await loadMock('?window=main&lang=de&refuse=save_filter&refuse=get_catalog:Katalog gesperrt');
    await expect(m.mockInvoke('save_filter', { input: {} })).rejects.toBe('Der Befehl wurde abgelehnt.');
    await expect(m.mockInvoke('get_catalog')).rejects.toBe('Katalog gesperrt');
    const handle = (window as unknown as { __rureMock: { refuse: (n: string, t: string | null, k?: string) => void } }).__rureMock;
    handle.refuse('get_catalog', 'Verbindung weg', 'transport');
    await expect(m.mockInvoke('get_catalog')).rejects.toEqual(new Error('Verbindung weg'));
    handle.refuse('get_catalog', '', 'silent');
    const unanswered = await Promise.race([m.mockInvoke('get_catalog').then(() => 'answered'), new Promise((r) => setTimeout(() => r('pending'), 60))]);
    expect(unanswered).toBe('pending');
    handle.refuse('get_catalog', null);
    await expect(m.mockInvoke('get_catalog')).resolves.toHaveProperty('clients');
  });

  it('answers every command of the wrapper table', async () => {
    const m = await loadMock();
    const { appCommands } = await import('../../src/core/commands');
    expect(Object.keys(appCommands).length).toBe(115);
    expect(m.mockCommandNames.length).toBe(115);
  });

  it('builds a snapshot with the 26 keys in order and demo data around today', async () => {
    const m = await loadMock('?lang=en');
    const s = m.buildSnapshot();
    expect(Object.keys(s)).toEqual([
      'revision', 'dataRevision', 'now', 'appVersion', 'appBuild', 'settings', 'currencyCode', 'timers', 'today',
      'panel', 'timeline', 'suggestion', 'chips', 'untracked', 'unassigned', 'onboarding', 'nudge', 'recovery',
      'idleRecovery', 'lastError', 'status', 'shell', 'backup', 'recentProjectIds', 'internalHintDismissed', 'suite',
    ]);
    expect(Object.keys(s.shell).length).toBe(22);
    expect(s.appVersion).toBe('0.1.0-mock');
    expect(s.timers.length).toBe(3);
    expect(s.status.iconState).toBe('multi');
    const catalog = await m.mockInvoke('get_catalog');
    expect(catalog.clients.map((c) => c.id)).toContain('C1-DEMO-0000-0000-000000000000');
    expect(catalog.projects.map((p) => p.id)).toContain('P11-DEMO-0000-0000-000000000000');
    expect(catalog.clients.find((c) => c.id === 'C9-DEMO-ARCHIVED-0000-000000000000')?.isActive).toBe(false);
  });

  it('with empty=1 holds only the internal client and project and runs no timers', async () => {
    const m = await loadMock('?empty=1&window=main');
    const catalog = await m.mockInvoke('get_catalog');
    expect(catalog.clients.map((c) => c.id)).toEqual(['RURE-INTERNAL']);
    expect(catalog.projects.map((p) => p.id)).toEqual(['RURE-INTERNAL-GENERAL']);
    expect(m.buildSnapshot().timers).toEqual([]);
    const mcp = await m.mockInvoke('mcp_status');
    expect(mcp.clients.length).toBe(6);
  });

  it('hands out deep copies', async () => {
    const m = await loadMock();
    const a = await m.mockInvoke('get_catalog');
    a.clients[0].name = 'changed';
    const b = await m.mockInvoke('get_catalog');
    expect(b.clients[0].name).not.toBe('changed');
  });

  it('refuses stopping at or before the start and far in the future', async () => {
    const m = await loadMock('?lang=en');
    const s = m.buildSnapshot();
    const timer = s.timers[0];
    await expect(m.mockInvoke('stop_timer_at', { entryId: timer.entryId, endTime: timer.startedAt })).rejects.toBe(
      "The end must be after the timer's start.",
    );
    const future = new Date(Date.now() + 5 * 60_000).toISOString();
    await expect(m.mockInvoke('stop_timer_at', { entryId: timer.entryId, endTime: future })).rejects.toBe(
      'The end cannot be in the future.',
    );
  });

  // A start from the suggestion while nothing runs reaches back to the untracked start the
  // snapshot offered; an ordinary start begins now.
  it.each([
    ['from the untracked start', true],
    ['now', false],
  ])('starts a timer %s', async (_, backdateToUntracked) => {
    const m = await loadMock('?timers=0');
    const t0 = Date.now();
    const offered = m.buildSnapshot().untracked?.backdatedStart;
    expect(offered).toBeTruthy();
    await m.mockInvoke('start_timer', { request: { projectId: 'P11-DEMO-0000-0000-000000000000', description: null, mode: 'replace', backdateToUntracked, source: 'suggestion' } });
    const t1 = Date.now();
    const started = Date.parse(m.buildSnapshot().timers[0].startedAt);
    const [from, to] = backdateToUntracked ? [Date.parse(offered!), Date.parse(offered!) + (t1 - t0)] : [t0, t1];
    expect(started).toBeGreaterThanOrEqual(from);
    expect(started).toBeLessThanOrEqual(to);
  });

  // A timer stopped elsewhere meanwhile, or deleted, leaves nothing to stop: no failure, and a
  // finished entry keeps its end.
  it.each([
    ['stop_timer', 'stopped'],
    ['stop_timer_at', 'stopped'],
    ['stop_timer', 'deleted'],
    ['stop_timer_at', 'deleted'],
  ])('%s on a timer %s meanwhile answers and changes nothing', async (command, meanwhile) => {
    const deleted = meanwhile === 'deleted';
    const m = await loadMock('?lang=en');
    const timer = m.buildSnapshot().timers[0];
    await m.mockInvoke('stop_timer', { entryId: timer.entryId });
    if (deleted) await m.mockInvoke('delete_entry', { entryId: timer.entryId, unlockInvoiced: false });
    const before = await m.mockInvoke('get_entry', { entryId: timer.entryId });
    const laterEnd = new Date(Date.parse(timer.startedAt) + 60_000).toISOString();
    await expect(m.mockInvoke(command as 'stop_timer_at', { entryId: timer.entryId, endTime: laterEnd })).resolves.toBeUndefined();
    expect(await m.mockInvoke('get_entry', { entryId: timer.entryId })).toEqual(before);
  });

  it('refuses a start source the native side does not know, with its decoder text', async () => {
    const m = await loadMock('?lang=en');
    const before = m.buildSnapshot().timers;
    const request = { projectId: before[0].projectId, description: null, mode: 'parallel', backdateToUntracked: false };
    await expect(m.mockInvoke('start_timer', { request: { ...request, source: 'main' } })).rejects.toBe(
      'invalid args `request` for command `start_timer`: unknown variant `main`, expected one of `panel`, ' +
        '`suggestion`, `chip`, `continue`, `tray`, `nudge`, `onboarding`, `recovery`, `mcp`, `deepLink`, `cli`',
    );
    expect(m.buildSnapshot().timers.length).toBe(before.length);
    await m.mockInvoke('start_timer', { request: { ...request, source: 'panel' } });
    expect(m.buildSnapshot().timers.length).toBe(before.length + 1);
  });

  it.each([
    ['a project that does not exist', async () => 'P404'],
    ['an archived project', async (m: Mock) => (await m.mockInvoke('delete_project', { projectId: 'P11-DEMO-0000-0000-000000000000' }), 'P11-DEMO-0000-0000-000000000000')],
    ['a project of an archived client', async (m: Mock) => m.mockInvoke('create_project', { input: { clientId: 'C9-DEMO-ARCHIVED-0000-000000000000', name: 'Old work' } })],
  ])('refuses a start on %s with the native text and keeps the running timers', async (_, projectOn) => {
    const m = await loadMock('?lang=de&window=main');
    const projectId = await projectOn(m);
    const running = m.buildSnapshot().timers.map((t) => t.entryId);
    expect(running.length).toBeGreaterThan(0);
    const request = { projectId, description: null, mode: 'replace', backdateToUntracked: false, source: 'panel' };
    await expect(m.mockInvoke('start_timer', { request })).rejects.toBe('Client or project not found');
    expect(m.buildSnapshot().timers.map((t) => t.entryId)).toEqual(running);
  });

  it('protects the internal client and invoiced entries', async () => {
    const m = await loadMock('?window=main');
    await expect(m.mockInvoke('delete_client', { clientId: 'RURE-INTERNAL' })).rejects.toBeTruthy();
    const entries = await m.mockInvoke('list_entries', { period: 'allTime' });
    const invoiced = entries.find((e) => e.invoiceRef);
    expect(invoiced).toBeTruthy();
    const edit = (unlockInvoiced: boolean) => ({ entryId: invoiced?.id, input: { description: 'Changed', unlockInvoiced } });
    await expect(m.mockInvoke('update_entry', edit(false))).rejects.toBeTruthy();
    expect((await m.mockInvoke('get_entry', { entryId: invoiced?.id }))?.description).toBe(invoiced?.description);
    await m.mockInvoke('update_entry', edit(true));
    expect((await m.mockInvoke('get_entry', { entryId: invoiced?.id }))?.description).toBe('Changed');
    await expect(m.mockInvoke('delete_entry', { entryId: invoiced?.id, unlockInvoiced: false })).rejects.toBeTruthy();
    await m.mockInvoke('delete_entry', { entryId: invoiced?.id, unlockInvoiced: true });
  });

  // A start withdraws the nudge and hides the panel; a replacing one stops the running timers and
  // a parallel one keeps them. Without a title the timer works on the project.
  it.each([
    ['replace', 0],
    ['parallel', 3],
  ] as const)('a %s start', async (mode, keptRunning) => {
    const m = await loadMock('?lang=en&nudge=forgotToStart');
    const { state } = await import('../../src/mock/state');
    const nudgeId = state.nudge?.id;
    const before = m.buildSnapshot().timers.map((t) => t.entryId);
    expect(before.length).toBe(3);
    const seen: [string, unknown][] = [];
    for (const name of ['nudge://hide', 'panel://hidden']) await m.mockListen(name, (p) => seen.push([name, p]));
    await m.mockInvoke('start_timer', { request: { projectId: 'P21-DEMO-0000-0000-000000000000', description: null, mode, backdateToUntracked: false, source: 'panel' } });
    const timers = m.buildSnapshot().timers;
    expect(timers.filter((t) => before.includes(t.entryId)).length).toBe(keptRunning);
    const started = timers.find((t) => !before.includes(t.entryId));
    expect((await m.mockInvoke('get_entry', { entryId: started?.entryId }))?.description).toBe('Working on Data migration');
    expect(seen).toMatchObject([['nudge://hide', { nudgeId }], ['panel://hidden', { reason: 'timerStarted' }]]);
  });

  // The catalogue refuses names as the native store does, with its texts.
  const C1 = 'C1-DEMO-0000-0000-000000000000';
  const C2 = 'C2-DEMO-0000-0000-000000000000';
  it.each([
    ['a client without a name', 'create_client', { input: { name: '  ' } }, 'Client name is required'],
    ['a client name of 101 characters', 'create_client', { input: { name: 'x'.repeat(101) } }, 'Client name is too long (maximum 100 characters)'],
    ['a client name taken in another case', 'create_client', { input: { name: 'nordlicht studio' } }, 'A client with this name already exists'],
    ['a client renamed to a taken name', 'update_client', { clientId: C2, input: { name: 'NORDLICHT STUDIO ' } }, 'A client with this name already exists'],
    ['a project without a name', 'create_project', { input: { clientId: C1, name: '' } }, 'Project name is required'],
    ['a project without a client', 'create_project', { input: { name: 'Audit' } }, 'Client ID is required'],
    ['a project of an unknown client', 'create_project', { input: { clientId: 'C404', name: 'Audit' } }, 'Client not found'],
    ['a project name the client has', 'create_project', { input: { clientId: C1, name: 'website RELAUNCH' } }, 'A project with this name already exists for this client'],
    ['a project moved to a client with its name', 'update_project', { projectId: 'P21-DEMO-0000-0000-000000000000', input: { clientId: C1, name: 'Website relaunch' } }, 'A project with this name already exists for this client'],
    ['a client rate above a trillion', 'create_client', { input: { name: 'Harbour', hourlyRate: 1e12 + 1 } }, 'Rates and budgets must be amounts up to 1,000,000,000,000'],
    ['a client rate changed to minus two trillion', 'update_client', { clientId: C1, input: { name: 'Nordlicht Studio', hourlyRate: -2e12 } }, 'Rates and budgets must be amounts up to 1,000,000,000,000'],
    ['a project budget above a trillion', 'update_project', { projectId: 'P21-DEMO-0000-0000-000000000000', input: { clientId: C2, name: 'Audit', hourlyRate: 0, budgetType: 'money', budgetAmount: 2e12 } }, 'Rates and budgets must be amounts up to 1,000,000,000,000'],
  ])('refuses %s with the native text', async (_, command, args, error) => {
    const m = await loadMock('?lang=en&window=main');
    const before = JSON.stringify(await m.mockInvoke('get_catalog'));
    await expect(m.mockInvoke(command, args)).rejects.toBe(error);
    expect(JSON.stringify(await m.mockInvoke('get_catalog'))).toBe(before);
  });

  it.each([
    ['a client name of 100 letters that take two bytes', 'create_client', { input: { name: 'ä'.repeat(100) } }],
    ['a client saved under the name it has', 'update_client', { clientId: C1, input: { name: 'Nordlicht Studio' } }],
    ["another client's project name", 'create_project', { input: { clientId: C2, name: 'Website relaunch' } }],
    ['a client rate of a trillion', 'create_client', { input: { name: 'Harbour', hourlyRate: 1e12 } }],
    ['a large amount sent without a budget', 'create_project', { input: { clientId: C1, name: 'Audit', hourlyRate: 0, budgetType: null, budgetAmount: 2e12 } }],
  ])('accepts %s', async (_, command, args) => {
    const m = await loadMock('?lang=en&window=main');
    await m.mockInvoke(command, args);
  });

  it('refuses to delete an active client for good and keeps it with its projects and entries', async () => {
    const m = await loadMock('?lang=en&window=main');
    const catalog = JSON.stringify(await m.mockInvoke('get_catalog'));
    const entries = await m.mockInvoke('list_entries', { period: 'allTime' });
    await expect(m.mockInvoke('permanently_delete_client', { clientId: C1 })).rejects.toBe('Nur archivierte Einträge können endgültig gelöscht werden.');
    expect(JSON.stringify(await m.mockInvoke('get_catalog'))).toBe(catalog);
    expect(await m.mockInvoke('list_entries', { period: 'allTime' })).toEqual(entries);
  });

  // The running timer counts among the entries to delete, and while it runs the project and its
  // entries stay as they were.
  it('refuses to delete a project with its entries while a timer of it runs', async () => {
    const m = await loadMock('?lang=en&window=main&timers=1');
    const projectId = 'P11-DEMO-0000-0000-000000000000';
    const entries = (await m.mockInvoke('list_entries', { period: 'allTime' })).filter((e) => e.projectId === projectId);
    const running = entries.filter((e) => e.isRunning);
    expect(running.length).toBe(1);
    const plan = await m.mockInvoke('project_delete_plan', { projectId });
    const kept = entries.filter((e) => e.invoiceRef).length;
    expect(plan).toEqual({ deleteCount: entries.length - kept, deleteMinutes: expect.any(Number), keepCount: kept, running: true });
    const catalog = JSON.stringify(await m.mockInvoke('get_catalog'));
    await expect(m.mockInvoke('delete_project_and_entries', { projectId })).rejects.toBe(
      'A timer of this project is running. Stop it before deleting the project.',
    );
    expect(JSON.stringify(await m.mockInvoke('get_catalog'))).toBe(catalog);
    expect((await m.mockInvoke('list_entries', { period: 'allTime' })).filter((e) => e.projectId === projectId)).toEqual(entries);
  });

  // A delete archives a record still referred to and removes one nothing refers to.
  it.each([
    ['a client with active projects', 'client', 'C2-DEMO-0000-0000-000000000000', 'archived'],
    ['a project with entries', 'project', 'P21-DEMO-0000-0000-000000000000', 'archived'],
    ['a client whose archived project still has entries', 'client', 'entries only', 'archived'],
    ['a new client', 'client', 'new', 'deleted'],
    ['a new project', 'project', 'new', 'deleted'],
  ] as const)('deleting %s', async (_, kind, which, outcome) => {
    const m = await loadMock('?lang=en&window=main&timers=0');
    let id: string = which;
    if (which === 'new' || which === 'entries only') {
      const clientId = await m.mockInvoke('create_client', { input: { name: 'Harbour Café', hourlyRate: 90, color: null, currencyCode: null, roundingIncrementMinutes: null, roundingMode: null } });
      id = clientId;
      if (kind === 'project' || which === 'entries only') {
        id = await m.mockInvoke('create_project', { input: { clientId, name: 'Menu cards' } });
      }
      if (which === 'entries only') {
        const end = Date.now() - 3_600_000;
        await m.mockInvoke('add_manual_entry', {
          input: { clientId, projectId: id, description: 'Layout', notes: null, billable: true, startTime: new Date(end - 1_800_000).toISOString(), endTime: new Date(end).toISOString() },
        });
        expect(await m.mockInvoke('delete_project', { projectId: id })).toBe('archived');
        id = clientId;
      }
    }
    const answer = kind === 'client' ? await m.mockInvoke('delete_client', { clientId: id }) : await m.mockInvoke('delete_project', { projectId: id });
    expect(answer).toBe(outcome);
    const catalog = await m.mockInvoke('get_catalog');
    const rows: { id: string; isActive: boolean }[] = kind === 'client' ? catalog.clients : catalog.projects;
    const row = rows.find((r) => r.id === id);
    if (outcome === 'deleted') {
      expect(row).toBeUndefined();
    } else {
      expect(row?.isActive).toBe(false);
    }
  });

  it('deletes an archived client for good', async () => {
    const m = await loadMock('?lang=en&window=main');
    const archived = 'C9-DEMO-ARCHIVED-0000-000000000000';
    await m.mockInvoke('permanently_delete_client', { clientId: archived });
    expect((await m.mockInvoke('get_catalog')).clients.some((c) => c.id === archived)).toBe(false);
  });

  // The mock's weeks start on the day its shell names, as the native side's do: on Sunday for an
  // American locale, on Monday for a German one, on every weekday of the week alike, from local
  // midnight also in a week whose clocks change.
  it.each([
    ['en-US', 'America/New_York', 1, 0, [2026, 2, 7]], // Saturday 7 … Sunday 15 March: summer time from the 8th
    ['en-US', 'UTC', 1, 0, [2026, 5, 27]], // Saturday 27 June … Sunday 5 July: a month end
    ['de-DE', 'Europe/Berlin', 2, 1, [2026, 9, 24]], // Saturday 24 … Sunday 1 November: winter time from the 25th
    ['de-DE', 'UTC', 2, 1, [2026, 11, 26]], // Saturday 26 December … Sunday 3 January: a year end
  ] as const)('counts "this week" and "last week" from the first weekday of %s in %s', async (locale, zone, shellDay, jsDay, [y, mo, d0]) => {
    vi.stubEnv('TZ', zone);
    try {
      const m = await loadMock(`?window=main&locale=${locale}`);
      expect(m.buildSnapshot().shell.firstWeekday).toBe(shellDay);
      for (let d = d0; d <= d0 + 8; d += 1) {
        const today = new Date(y, mo, d, 12);
        vi.useFakeTimers({ toFake: ['Date'], now: today });
        const back = (today.getDay() - jsDay + 7) % 7;
        const at = (days: number) => new Date(today.getFullYear(), today.getMonth(), today.getDate() - back + days).toISOString();
        const report = async (period: string) =>
          (await m.mockInvoke('get_report', { query: { period, granularity: 'day' } })).range;
        expect(await report('thisWeek')).toEqual({ start: at(0), end: at(7) });
        expect(await report('lastWeek')).toEqual({ start: at(-7), end: at(0) });
        vi.useRealTimers();
      }
    } finally {
      vi.unstubAllEnvs();
    }
  });

  // A report bucket opens in the entries page with the entries that start in it: a local day, the
  // week from its Monday or the calendar month, and only those booked on a client.
  it.each([
    ['day', (d: Date) => [new Date(d.getFullYear(), d.getMonth(), d.getDate()), new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1)]],
    ['week', (d: Date) => {
      const monday = d.getDate() - ((d.getDay() + 6) % 7);
      return [new Date(d.getFullYear(), d.getMonth(), monday), new Date(d.getFullYear(), d.getMonth(), monday + 7)];
    }],
    ['month', (d: Date) => [new Date(d.getFullYear(), d.getMonth() - 1, 1), new Date(d.getFullYear(), d.getMonth(), 1)]],
  ] as const)('lists the entries of a %s bucket', async (granularity, bucket) => {
    // At noon the demo day holds its morning's entries; just after midnight today would hold none.
    const noon = new Date();
    noon.setHours(12, 0, 0, 0);
    vi.useFakeTimers({ toFake: ['Date'], now: noon });
    const m = await loadMock('?window=main');
    const [start, end] = bucket(new Date());
    const all = await m.mockInvoke('list_entries', { period: 'allTime' });
    const inBucket = all.filter((e) => e.clientId && Date.parse(e.startTime) >= start.getTime() && Date.parse(e.startTime) < end.getTime());
    expect(inBucket.length).toBeGreaterThan(0);
    const listed = await m.mockInvoke('get_bucket_entries', { start: start.toISOString(), granularity });
    expect(listed.map((e) => e.id).sort()).toEqual(inBucket.map((e) => e.id).sort());
  });

  // As in the native store, an entry moved onto a project takes that project's billable default.
  // Without the demo's entries the booked half hour can share time with none of them, whatever the
  // hour of the day the test runs at.
  it.each([
    ['a billable project makes it billable', false, 'P11-DEMO-0000-0000-000000000000', true],
    ['the internal project makes it not billable', true, 'RURE-INTERNAL-GENERAL', false],
  ])('assigning an entry: %s', async (_, billableBefore, projectId, billableAfter) => {
    const m = await loadMock('?window=main&entries=0');
    const end = Date.now() - 3_600_000;
    const description = 'Call with the printer';
    await m.mockInvoke('add_manual_entry', {
      input: { projectId: 'P21-DEMO-0000-0000-000000000000', description, billable: billableBefore, startTime: new Date(end - 1_800_000).toISOString(), endTime: new Date(end).toISOString() },
    });
    const added = (await m.mockInvoke('list_entries', { period: 'allTime' })).find((e) => e.description === description);
    expect(added?.billable).toBe(billableBefore);
    await m.mockInvoke('assign_entry', { entryId: added?.id, projectId });
    const assigned = await m.mockInvoke('get_entry', { entryId: added?.id });
    expect(assigned).toMatchObject({ projectId, billable: billableAfter });
  });

  // A manual entry may not share time with a finished entry of its project: yesterday 09:00 to
  // 10:00 is booked on the first project, and a timer of it runs since 12:00.
  const P11 = 'P11-DEMO-0000-0000-000000000000';
  it.each([
    ['inside the booked hour', P11, '09:15', '09:45', true],
    ['reaching into it from before', P11, '08:30', '09:01', true],
    ['around it', P11, '08:00', '11:00', true],
    ['ending as it starts', P11, '08:00', '09:00', false],
    ['starting as it ends', P11, '10:00', '10:30', false],
    ['of another project in the same hour', 'P21-DEMO-0000-0000-000000000000', '09:15', '09:45', false],
    ['during the running timer', P11, '12:30', '13:00', false],
  ])('a manual entry %s, beside an hour booked on the first project', async (_, projectId, from, to, refused) => {
    const m = await loadMock('?lang=en&window=main&entries=0');
    const { state } = await import('../../src/mock/state');
    const { makeEntry } = await import('../../src/mock/demo');
    const at = (hhmm: string) => {
      const d = new Date();
      d.setDate(d.getDate() - 1);
      const [h, min] = hhmm.split(':').map(Number);
      d.setHours(h, min, 0, 0);
      return d.toISOString();
    };
    const add = (start: string, end: string, project = P11) =>
      m.mockInvoke('add_manual_entry', {
        input: { clientId: project === P11 ? C1 : C2, projectId: project, description: 'Work', notes: null, billable: true, startTime: at(start), endTime: at(end) },
      });
    await add('09:00', '10:00');
    state.entries.push(makeEntry({ id: 'R-TEST', projectId: P11, clientId: C1, startTime: at('12:00'), endTime: null, isRunning: true }, at('12:00')));
    const before = state.entries.length;
    if (refused) {
      await expect(add(from, to, projectId)).rejects.toBe('The start overlaps a finished entry of the same project. Pick a start after it ended.');
      expect(state.entries.length).toBe(before);
    } else {
      await add(from, to, projectId);
      expect(state.entries.length).toBe(before + 1);
    }
  });

  // An end before the start moves to the next day; an empty span or one of more than a day is refused.
  it.each([
    ['an end before the start, moved to the next day', 22 * 60, 8 * 60, 600],
    ['a span of exactly 24 hours', 8 * 60, 8 * 60 + 24 * 60, 1440],
    ['an end equal to the start', 8 * 60, 8 * 60, 'Start and end are the same.'],
    ['a span of a minute more than 24 hours', 8 * 60, 8 * 60 + 1 + 24 * 60, 'An entry cannot be longer than 24 hours.'],
  ])('a manual entry with %s', async (_, startMinute, endMinute, answer) => {
    const m = await loadMock('?lang=en&window=main&entries=0');
    const day = new Date();
    day.setDate(day.getDate() - 3);
    day.setHours(0, 0, 0, 0);
    const at = (minute: number) => new Date(day.getTime() + minute * 60_000).toISOString();
    const add = m.mockInvoke('add_manual_entry', {
      input: { clientId: C1, projectId: P11, description: 'Work', notes: null, billable: true, startTime: at(startMinute), endTime: at(endMinute) },
    });
    if (typeof answer === 'string') {
      await expect(add).rejects.toBe(answer);
      expect(await m.mockInvoke('list_entries', { period: 'allTime' })).toEqual([]);
    } else {
      await add;
      const [entry] = await m.mockInvoke('list_entries', { period: 'allTime' });
      expect(Date.parse(entry.endTime!) - Date.parse(entry.startTime!)).toBe(answer * 60_000);
    }
  });

  // A running timer moved onto another project takes that project's billable default.
  it.each([
    ['from a client project onto the internal project', 'P11-DEMO-0000-0000-000000000000', true, 'RURE-INTERNAL-GENERAL', false],
    ['from the internal project onto a client project', 'RURE-INTERNAL-GENERAL', false, 'P21-DEMO-0000-0000-000000000000', true],
  ])('moving a running timer %s', async (_, startedOn, billableBefore, projectId, billableAfter) => {
    const m = await loadMock('?window=main');
    const before = new Set(m.buildSnapshot().timers.map((t) => t.entryId));
    await m.mockInvoke('start_timer', { request: { projectId: startedOn, description: null, mode: 'parallel', backdateToUntracked: false, source: 'panel' } });
    const started = m.buildSnapshot().timers.find((t) => !before.has(t.entryId));
    expect((await m.mockInvoke('get_entry', { entryId: started?.entryId }))?.billable).toBe(billableBefore);
    await m.mockInvoke('update_running_entry', { entryId: started?.entryId, input: { description: 'Sorting receipts', projectId, startTime: started?.startedAt } });
    expect(await m.mockInvoke('get_entry', { entryId: started?.entryId })).toMatchObject({ projectId, billable: billableAfter });
  });

  // A finished entry of the first project lies 3 to 2 hours ago. A running timer's edit that moves
  // its start or project is refused when it would reach over that entry, or start in the future;
  // an edit that moves neither is taken as it is.
  const P21 = 'P21-DEMO-0000-0000-000000000000';
  const overlapText = 'The start overlaps a finished entry of the same project. Pick a start after it ended.';
  it.each([
    ['moved back into the finished entry', 60, P11, 150, P11, overlapText],
    ['moved back to where the finished entry ends', 60, P11, 120, P11, null],
    ['moved onto the project of the entry it spans', 150, P21, 150, P11, overlapText],
    ['renamed while it spans a finished entry', 150, P11, 150, P11, null],
    ['moved back into an entry of another project', 60, P21, 150, P21, null],
    ['moved to a start in the future', 60, P11, -5, P11, 'The start is in the future. Pick a time that has already passed.'],
  ])('a running timer %s', async (_, startedAgo, startedOn, newStartAgo, projectId, refusal) => {
    const m = await loadMock('?lang=en&window=main&entries=0');
    const { state } = await import('../../src/mock/state');
    const { makeEntry } = await import('../../src/mock/demo');
    const ago = (minutes: number) => new Date(Date.now() - minutes * 60_000).toISOString();
    await m.mockInvoke('add_manual_entry', {
      input: { clientId: C1, projectId: P11, description: 'Review', notes: null, billable: true, startTime: ago(180), endTime: ago(120) },
    });
    const startedAt = ago(startedAgo);
    const client = startedOn === P11 ? C1 : C2;
    state.entries.push(makeEntry({ id: 'R-TEST', projectId: startedOn, clientId: client, entryDescription: 'Work', startTime: startedAt, endTime: null, isRunning: true }, startedAt));
    const newStart = newStartAgo === startedAgo ? startedAt : ago(newStartAgo);
    const editing = m.mockInvoke('update_running_entry', { entryId: 'R-TEST', input: { description: ' Sorting receipts ', projectId, startTime: newStart } });
    if (refusal) {
      await expect(editing).rejects.toBe(refusal);
      expect(await m.mockInvoke('get_entry', { entryId: 'R-TEST' })).toMatchObject({ description: 'Work', projectId: startedOn, startTime: startedAt });
    } else {
      await editing;
      expect(await m.mockInvoke('get_entry', { entryId: 'R-TEST' })).toMatchObject({ description: 'Sorting receipts', projectId, startTime: newStart });
    }
  });

  // The meeting waits without a project; once assigned elsewhere it can no longer be ignored.
  it.each([
    ['waiting without a project', false, null],
    ['assigned meanwhile', true, 'Validation failed: Only entries without a project can be ignored'],
  ])('ignoring a meeting %s', async (_, assigned, refusal) => {
    // In the afternoon today's demo meeting has begun; early in the morning it has not.
    const afternoon = new Date();
    afternoon.setHours(14, 0, 0, 0);
    vi.useFakeTimers({ toFake: ['Date'], now: afternoon });
    const m = await loadMock('?lang=en&window=main');
    const meeting = m.buildSnapshot().unassigned[0];
    expect(meeting).toBeTruthy();
    if (assigned) await m.mockInvoke('assign_entry', { entryId: meeting.id, projectId: P11 });
    const ignoring = m.mockInvoke('set_entry_ignored', { entryId: meeting.id, ignored: true });
    if (refusal) await expect(ignoring).rejects.toBe(refusal);
    else await ignoring;
    expect((await m.mockInvoke('list_ignored_entries')).map((e) => e.id)).toEqual(refusal ? [] : [meeting.id]);
  });

  it('books a proposed stretch chosen twice in one accept once', async () => {
    const m = await loadMock('?window=main');
    const review = await m.mockInvoke('get_day_review', { dayOffset: -1 });
    const stretch = review.proposals.find((p) => !p.entryId);
    expect(stretch).toBeTruthy();
    const before = (await m.mockInvoke('list_entries', { period: 'allTime' })).length;
    const choice = { key: stretch!.key, projectId: 'P11-DEMO-0000-0000-000000000000' };
    const answer = await m.mockInvoke('accept_day_proposals', { dayOffset: -1, choices: [choice, choice] });
    expect(answer).toMatchObject({ accepted: 1, skipped: 1, failed: 0 });
    expect((await m.mockInvoke('list_entries', { period: 'allTime' })).length).toBe(before + 1);
  });

  it('accepting a meeting proposal makes the meeting billable on a billable project', async () => {
    const m = await loadMock('?window=main');
    const { state } = await import('../../src/mock/state');
    const { makeEntry } = await import('../../src/mock/demo');
    const yesterday = new Date();
    yesterday.setDate(yesterday.getDate() - 1);
    yesterday.setHours(9, 0, 0, 0);
    const start = yesterday.getTime();
    const id = 'riri-7C1D2E3F-TEST-4A5B-8C9D-00000000B001';
    state.entries.push(makeEntry({ id, startTime: new Date(start).toISOString(), endTime: new Date(start + 1_800_000).toISOString(), billable: false, isManual: true }, new Date(start).toISOString()));
    const review = await m.mockInvoke('get_day_review', { dayOffset: -1 });
    const meeting = review.proposals.find((p) => p.entryId === id);
    expect(meeting?.kind).toBe('meeting');
    const answer = await m.mockInvoke('accept_day_proposals', { dayOffset: -1, choices: [{ key: meeting?.key, projectId: 'P11-DEMO-0000-0000-000000000000' }] });
    expect(answer.accepted).toBe(1);
    expect(await m.mockInvoke('get_entry', { entryId: id })).toMatchObject({ projectId: 'P11-DEMO-0000-0000-000000000000', billable: true });
  });

  it('applies settings patches and publishes a higher revision', async () => {
    const m = await loadMock();
    const seen: AppSnapshot[] = [];
    await m.mockListen('rure://snapshot', (s) => seen.push(s as AppSnapshot));
    const before = m.buildSnapshot().revision;
    await m.mockInvoke('update_settings', { patch: { appearance: 'dark', nudge: { enabled: true } } });
    expect(seen.length).toBe(1);
    expect(seen[0].revision).toBe(before + 1);
    expect(seen[0].settings.appearance).toBe('dark');
    expect(seen[0].settings.nudge.enabled).toBe(true);
    expect(seen[0].dataRevision).toBe(m.buildSnapshot().dataRevision);
  });

  it.each([
    ['a language', 'en', 'en'],
    ['a language with spaces around it', ' de ', 'de'],
    ['the system language', '', null],
    ['a language of spaces only', '  ', null],
  ])('stores %s as the program does', async (_, language, stored) => {
    const m = await loadMock('?lang=de');
    await m.mockInvoke('update_settings', { patch: { language } });
    expect(m.buildSnapshot().settings.language).toBe(stored);
  });

  it.each<[string, 'none' | 'client' | 'both', string, number, number]>([
    ['new names create the client with its typed rate', 'none', '85.5', 1, 1],
    ['a picked client gets the new project', 'client', '', 0, 1],
    ['a picked client and project are used as they are', 'both', '', 0, 0],
  ])('the first-run setup: %s and closes the onboarding', async (_name, picked, rate, newClients, newProjects) => {
    const m = await loadMock('?lang=en&onboarding=1');
    const before = await m.mockInvoke('get_catalog');
    const site = before.projects.find((p) => p.isActive && p.clientId !== 'RURE-INTERNAL')!;
    const owner = before.clients.find((c) => c.id === site.clientId)!;
    const input = {
      clientName: picked === 'none' ? 'Harbour Labs' : ` ${owner.name} `,
      hourlyRateText: rate,
      projectName: picked === 'both' ? site.name : 'Website',
      clientId: picked === 'none' ? null : owner.id,
      projectId: picked === 'both' ? site.id : null,
    };
    expect(m.buildSnapshot().panel.showOnboarding).toBe(true);
    await expect(m.mockInvoke('onboarding_complete_setup', { input })).resolves.toEqual({ ok: true, entryId: null, error: null });
    const after = await m.mockInvoke('get_catalog');
    expect(after.clients.length - before.clients.length).toBe(newClients);
    expect(after.projects.length - before.projects.length).toBe(newProjects);
    const first = after.projects.find((p) => p.id === m.buildSnapshot().panel.firstPlayProjectId)!;
    expect(first.name).toBe(input.projectName);
    const client = after.clients.find((c) => c.id === first.clientId)!;
    expect(client.id).toBe(picked === 'none' ? client.id : owner.id);
    if (picked === 'none') expect([client.name, client.hourlyRate]).toEqual(['Harbour Labs', 85.5]);
    expect(m.buildSnapshot().onboarding.completed).toBe(true);
    expect(m.buildSnapshot().panel.showOnboarding).toBe(false);
  });

  it('refuses a first-run setup without both names or with a rate out of range, and keeps the onboarding open', async () => {
    const m = await loadMock('?lang=en&onboarding=1');
    const before = await m.mockInvoke('get_catalog');
    for (const [input, error] of [
      [{ clientName: '  ', hourlyRateText: '', projectName: 'Website' }, 'Enter a client name and a project name.'],
      [{ clientName: 'Harbour Labs', hourlyRateText: '2000000', projectName: 'Website' }, 'Enter an hourly rate from 0 to 1,000,000.'],
    ] as const) {
      await expect(m.mockInvoke('onboarding_complete_setup', { input: { ...input, clientId: null, projectId: null } })).resolves.toEqual({
        ok: false,
        entryId: null,
        error,
      });
    }
    expect(await m.mockInvoke('get_catalog')).toEqual(before);
    expect(m.buildSnapshot().panel.showOnboarding).toBe(true);
  });

  it('turns idle detection and activity capture on at the first close of the onboarding only', async () => {
    const m = await loadMock('?lang=en&onboarding=1');
    await m.mockInvoke('update_settings', { patch: { idle: { detectionEnabled: false, timeoutMinutes: 7 }, activityCaptureEnabled: false } });
    await m.mockInvoke('onboarding_close');
    expect(m.buildSnapshot().settings.idle).toEqual({ detectionEnabled: true, timeoutMinutes: 7 });
    expect(m.buildSnapshot().settings.activityCaptureEnabled).toBe(true);
    await m.mockInvoke('update_settings', { patch: { idle: { detectionEnabled: false }, activityCaptureEnabled: false } });
    await m.mockInvoke('onboarding_reopen_setup');
    await m.mockInvoke('onboarding_close');
    expect(m.buildSnapshot().settings.idle.detectionEnabled).toBe(false);
    expect(m.buildSnapshot().settings.activityCaptureEnabled).toBe(false);
  });

  // An answer to a nudge no longer shown changes nothing; the shown one is withdrawn, and tracking
  // starts its timer at the untracked start, titled with the application, while discarding an AI
  // session deletes its entry.
  it.each([
    ['an answer to another nudge', 'forgotToStart', 'track', true],
    ['tracking a forgotten start', 'forgotToStart', 'track', false],
    ['discarding an AI session', 'aiSession', 'discard', false],
  ] as const)('nudges: %s', async (_, kind, action, stale) => {
    const m = await loadMock(`?lang=en&timers=0&nudge=${kind}`);
    const { state } = await import('../../src/mock/state');
    const nudge = structuredClone(state.nudge!);
    const entries = structuredClone(state.entries);
    const hidden: unknown[] = [];
    await m.mockListen('nudge://hide', (p) => hidden.push(p));
    await m.mockInvoke('nudge_act', { nudgeId: stale ? 'ANOTHER-NUDGE' : nudge.id, action });
    if (stale) {
      expect(hidden).toEqual([]);
      expect(state.nudge?.id).toBe(nudge.id);
      expect(state.entries).toEqual(entries);
      return;
    }
    expect(hidden).toEqual([{ nudgeId: nudge.id }]);
    expect(state.nudge).toBeNull();
    if (action === 'track') {
      const started = state.entries.filter((e) => e.isRunning);
      expect(started).toMatchObject([{ projectId: nudge.suggestion?.projectId, startTime: nudge.untrackedStart, entryDescription: 'Code' }]);
    } else {
      expect(state.entries.map((e) => e.id)).toEqual(entries.map((e) => e.id).filter((id) => id !== nudge.aiSession?.entryId));
    }
  });

  it('brings a hidden panel back after 1,200 ms', async () => {
    const m = await loadMock();
    vi.useFakeTimers();
    const events: string[] = [];
    await m.mockListen('panel://hidden', () => events.push('hidden'));
    await m.mockListen('panel://shown', (p) => events.push(`shown:${(p as PanelShown).reason}`));
    const call = m.mockInvoke('panel_hide', { reason: 'escape' });
    await vi.advanceTimersByTimeAsync(20);
    await call;
    expect(events).toEqual(['hidden']);
    await vi.advanceTimersByTimeAsync(1199);
    expect(events).toEqual(['hidden', 'shown:tray']);
  });

  it.each([
    ['publishes just after every full minute', '', [0, 1, 2]],
    ['stays silent while snapshots fail', '?failSnapshot=disk%20full', [0, 0, 0]],
    ['stays silent with clock=off', '?clock=off', [0, 0, 0]],
  ])('its clock %s', async (_, query, counts) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'Date'], now: new Date('2026-03-02T10:00:59.000Z') });
    const m = await loadMock(query, true);
    let seen = 0;
    await m.mockListen('rure://snapshot', () => (seen += 1));
    const after: number[] = [];
    for (const step of [1049, 1, 60_000]) {
      vi.advanceTimersByTime(step);
      after.push(seen);
    }
    expect(after).toEqual(counts);
  });

  // A webhook is refused as the native side refuses it, with its texts, in either language.
  const hook = { name: 'Ledger', url: 'https://hooks.example.invalid/ledger', events: ['time_entry_started'], isActive: true, secret: null, retryAttempts: 3, timeoutMs: 10_000 };
  it.each<[string, (demoName: string) => Record<string, unknown>, string]>([
    ['without a name', () => ({ ...hook, name: ' ' }), 'Webhook name is required'],
    ['with a name of 101 characters', () => ({ ...hook, name: 'x'.repeat(101) }), 'Webhook name is too long (maximum 100 characters)'],
    ['without an address', () => ({ ...hook, url: '  ' }), 'Webhook URL is required'],
    ['with an address that is none', () => ({ ...hook, url: 'hooks example' }), 'Invalid URL format'],
    ['with an http address', () => ({ ...hook, url: 'http://hooks.example.invalid/ledger' }), 'Webhook URL must use HTTPS'],
    ['without events', () => ({ ...hook, events: [] }), 'Webhook events is required'],
    ['with a name another webhook has', (demoName) => ({ ...hook, name: demoName.toUpperCase() }), 'A webhook with this name already exists'],
    ['renamed to a name another webhook has', (demoName) => ({ ...hook, id: 'ledger', name: demoName.toLowerCase() }), 'A webhook with this name already exists'],
  ])('refuses a webhook %s', async (_, made, error) => {
    for (const lang of ['en', 'de']) {
      const m = await loadMock(`?lang=${lang}&window=main`);
      const ledger = await m.mockInvoke('save_webhook', { input: hook });
      const before = await m.mockInvoke('list_webhooks');
      const input = made(before.find((w) => w.id === 'W1-DEMO')?.name ?? '');
      await expect(m.mockInvoke('save_webhook', { input: { ...input, id: input.id ? ledger : undefined } })).rejects.toBe(error);
      expect(await m.mockInvoke('list_webhooks')).toEqual(before);
    }
  });

  // A webhook deleted meanwhile (in another window) is neither saved again, deleted nor tested.
  it.each([
    ['saving', 'save_webhook', (id: string) => ({ input: { ...hook, id } })],
    ['deleting', 'delete_webhook', (id: string) => ({ id })],
    ['testing', 'test_webhook', (id: string) => ({ id })],
  ] as const)('%s a webhook deleted meanwhile is refused as not found', async (_, command, args) => {
    const m = await loadMock('?lang=en&window=main');
    const id = await m.mockInvoke('save_webhook', { input: hook });
    await m.mockInvoke('delete_webhook', { id });
    const before = await m.mockInvoke('list_webhooks');
    await expect(m.mockInvoke(command, args(id))).rejects.toBe('Webhook not found');
    expect(await m.mockInvoke('list_webhooks')).toEqual(before);
  });

  it('saves a webhook under its own name, with the address as typed but without the spaces around it', async () => {
    const m = await loadMock('?lang=en&window=main');
    const id = await m.mockInvoke('save_webhook', { input: { ...hook, url: ` ${hook.url} ` } });
    await m.mockInvoke('save_webhook', { input: { ...hook, id, name: 'LEDGER' } });
    expect((await m.mockInvoke('list_webhooks')).find((w) => w.id === id)).toMatchObject({ name: 'LEDGER', url: hook.url });
  });

  // A filter is saved under its trimmed name, which replaces a filter of that name in any letter
  // case; a name too long is refused with the store's text.
  it.each([
    ['a new name', 'Billable', ['Billable', 'Open this month', 'Unbilled']],
    ['the name of a saved filter in another case', ' open THIS month ', ['open THIS month', 'Unbilled']],
    ['a name of 101 characters', 'x'.repeat(101), 'Filter name is too long (maximum 100 characters)'],
  ])('saves a filter under %s', async (_, name, answer) => {
    const m = await loadMock('?lang=en&window=main');
    const input = (n: string, query: string) => ({ input: { name: n, chip: 'open', query, clientId: null, period: 'thisMonth' } });
    const first = await m.mockInvoke('save_filter', input('Open this month', ''));
    const before = await m.mockInvoke('list_saved_filters');
    const saving = m.mockInvoke('save_filter', input(name, ' acme '));
    if (typeof answer === 'string') {
      await expect(saving).rejects.toBe(answer);
      expect(await m.mockInvoke('list_saved_filters')).toEqual(before);
      return;
    }
    const saved = await saving;
    expect(saved.query).toBe('acme');
    expect((await m.mockInvoke('list_saved_filters')).map((f) => f.name)).toEqual(answer);
    if (name !== 'Billable') expect(saved.id).toBe(first.id);
  });

  it.each([
    ['en', 'no path', { path: '', password: 'rure-demo' }, 'Operation failed: '],
    ['en', 'no password', { path: '/b', password: null }, 'This backup is encrypted — please enter the password.'],
    ['en', 'an empty password', { path: '/b', password: '' }, 'This backup is encrypted — please enter the password.'],
    ['en', 'a wrong password', { path: '/b', password: 'nope' }, 'Wrong password or damaged file.'],
    ['de', 'no password', { path: '/b', password: null }, 'Dieses Backup ist verschlüsselt — bitte Passwort eingeben.'],
    ['de', 'a wrong password', { path: '/b', password: 'nope' }, 'Passwort falsch oder Datei beschädigt.'],
  ])('in %s refuses a restore with %s with the native text', async (lang, _, args, error) => {
    const m = await loadMock(`?lang=${lang}&window=main`);
    vi.useFakeTimers();
    const refused = m.mockInvoke('backup_restore', args);
    const check = expect(refused).rejects.toBe(error);
    await vi.advanceTimersByTimeAsync(900);
    await check;
  });

  it('restores with the demo password', async () => {
    const m = await loadMock('?lang=en&window=main');
    vi.useFakeTimers();
    const restored = m.mockInvoke('backup_restore', { path: '/b', password: 'rure-demo' });
    const check = expect(restored).resolves.toBeUndefined();
    await vi.advanceTimersByTimeAsync(900);
    await check;
  });

  it('makes ids in upper case', async () => {
    const m = await loadMock();
    const id = m.mockId();
    expect(id).toBe(id.toUpperCase());
    expect(id.length).toBeGreaterThan(10);
  });

  it('answers exactly the commands of the access table', async () => {
    const m = await loadMock();
    expect([...m.mockCommandNames].sort()).toEqual(Object.keys(commandWindows).sort());
  });

  it.each([
    ['main', 'panel_hide', false],
    ['main', 'suite_search', true],
    ['nudge', 'start_timer', false],
    ['nudge', 'nudge_act', true],
    ['mini', 'mini_timer_ready', true],
    ['mini', 'get_catalog', false],
    ['panel', 'export_csv', false],
    ['settings', 'panel_ready', true], // an unknown label shows, and calls as, the panel
  ])('window %s calling %s: allowed %s', async (label, command, allowed) => {
    const m = await loadMock(`?window=${label}`);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(m.mockAllows(command)).toBe(allowed);
    if (!allowed) {
      await expect(m.mockInvoke(command, {})).rejects.toBe(`Command ${command} not allowed by ACL`);
      expect(error).toHaveBeenCalledTimes(1);
    }
    error.mockRestore();
  });
});

// What an entry earns in the mock, priced as the native side prices it: the project's rate unless it
// has none (0), then the client's; billed minutes rounded by the project's increment, else the
// client's, else the default, each with its own mode or the default one.
describe('development mock: billing figures', () => {
  it('prices the demo timers and days at their clients\' rates', async () => {
    const m = await loadMock('?lang=en');
    const s = m.buildSnapshot();
    expect(s.today.running.length).toBeGreaterThan(0);
    for (const part of s.today.running) expect(part.hourlyRate).toBeGreaterThan(0);
  });

  type Rule = { inc: number | null; mode: string | null };
  const none: Rule = { inc: null, mode: null };
  it.each([
    ['project rate 0 takes the client\'s', 0, 80, none, none, 45, 45],
    ['the project\'s own rate', 120, 80, none, none, 45, 45],
    ['project increment 0 hands over to the client\'s 30 up', 0, 60, { inc: 0, mode: null }, { inc: 30, mode: 'up' }, 31, 60],
    ['project increment 15 without a mode takes the default nearest, not the client\'s up', 0, 60, { inc: 15, mode: null }, { inc: 30, mode: 'up' }, 7, 0],
    ['project increment 15 with its own mode', 0, 60, { inc: 15, mode: 'up' }, none, 7, 15],
    ['client increment without a mode takes the default', 0, 60, none, { inc: 30, mode: null }, 44, 30],
    ['a negative project increment hands over to the client', 0, 60, { inc: -5, mode: 'up' }, { inc: 15, mode: 'down' }, 29, 15],
  ] as const)('%s', async (_name, projectRate, clientRate, project, client, minutes, billed) => {
    await loadMock('?lang=en');
    const st = await import('../../src/mock/state');
    const { makeClient, makeProject, makeEntry } = await import('../../src/mock/demo');
    const now = new Date().toISOString();
    st.state.settings.billing = { defaultCurrencyCode: null, defaultRoundingIncrementMinutes: 1, defaultRoundingMode: 'nearest' };
    st.state.clients.push(makeClient({ id: 'CX', name: 'X', hourlyRate: clientRate, roundingIncrementMinutes: client.inc, roundingMode: client.mode }, now));
    st.state.projects.push(makeProject({ id: 'PX', clientId: 'CX', name: 'X', hourlyRate: projectRate, roundingIncrementMinutes: project.inc, roundingMode: project.mode }, now));
    const start = Date.parse('2026-03-02T09:00:00Z');
    const entry = makeEntry({ id: 'EX', clientId: 'CX', projectId: 'PX', startTime: new Date(start).toISOString(), endTime: new Date(start + minutes * 60_000).toISOString(), billable: true }, now);
    const rate = projectRate > 0 ? projectRate : clientRate;
    expect(st.rateOf(entry)).toBe(rate);
    expect(st.earningsOf(entry)).toBeCloseTo((billed / 60) * rate, 9);
  });
});

// The mini timer's view and the tray status, in the shapes and texts the program sends. The demo
// timers started 68, 37 and 12 minutes before the mock was loaded.
describe('development mock: mini timer and tray status', () => {
  const mini = async (query: string) => (await loadMock(`?window=mini&lang=en&${query}`)).miniView();

  it('writes elapsed times with hours of at least two digits, also in made-up rows', async () => {
    const view = await mini('timers=5');
    expect(view.rows.map((r) => r.time)).toEqual(['01:08', '00:37', '00:12', '00:05', '00:05']);
  });

  it('shows in the mini timer the time since the earliest start of the running timers', async () => {
    expect((await mini('timers=3')).time).toBe('01:08');
    expect((await mini('timers=0')).time).toBeNull();
  });

  it.each([
    ['taskAndTime', true, '01:08'],
    ['timeOnly', false, '01:08'],
    ['off', false, null],
  ])('with the tray label %s: task shown %s, time %s, and the stop action stays', async (trayLabel, task, time) => {
    const view = await mini(`timers=1&trayLabel=${trayLabel}`);
    const label = view.rows[0].task;
    expect([view.task, view.time, view.actionLabel]).toEqual([task ? label : null, time, `Stop ${label}`]);
  });

  it('gives the one running timer its colour and several their dots, the default colour without a client', async () => {
    const several = await mini('timers=3');
    expect([several.color, several.dotColors]).toEqual([null, ['#E9B949', '#5B8DEF', '#43B888']]);

    const m = await loadMock('?window=main&lang=en&timers=0');
    await m.mockInvoke('start_timer', { request: { projectId: null, description: 'Loose end', mode: 'parallel', backdateToUntracked: false, source: 'panel' } });
    const one = m.miniView();
    expect([one.color, one.dotColors, one.rows[0].color]).toEqual(['#E9B949', [], '#E9B949']);
  });

  it.each([
    ['no timer', 0, () => '', 'Rure – no timer running'],
    ['one timer: its label and time', 1, (task: string) => `${task} - 01:08`, null],
    ['several timers: the time since the earliest start', 3, () => '01:08', null],
  ])('titles %s', async (_, timers, title, idle) => {
    const m = await loadMock(`?window=mini&lang=en&timers=${timers}`);
    const view = m.miniView();
    const want = title(view.rows[0]?.task ?? '');
    expect(m.buildSnapshot().status.title).toBe(want);
    expect(view.a11yLabel).toBe(idle ?? `Rure: ${want}`);
  });

  it.each([
    ['timers=0', () => ({ iconState: 'idle', label: '', windowTitle: 'Rure', dotColors: [] })],
    ['timers=1', (l: string) => ({ iconState: 'running', tooltip: `Rure · ${l} - 01:08`, label: `${l} - 01:08`, windowTitle: `Rure · ${l} · 01:08`, dotColors: ['#E9B949'] })],
    ['timers=1&trayLabel=timeOnly', () => ({ label: '01:08' })],
    ['timers=1&trayLabel=off', () => ({ label: '' })],
    ['timers=3', () => ({ iconState: 'multi', tooltip: 'Rure · 3 timers · 01:08', label: '01:08', windowTitle: 'Rure · 3 timers · 01:08', dotColors: ['#E9B949', '#5B8DEF', '#43B888'] })],
    ['timers=3&trayLabel=off', () => ({ label: '' })],
  ])('puts in the tray status with %s what the program shows', async (query, want) => {
    const m = await loadMock(`?window=main&lang=en&${query}`);
    const status = m.buildSnapshot().status;
    expect(status).toMatchObject(want(m.miniView().rows[0]?.task ?? ''));
  });

  it('tells the day total in the idle tooltip and cuts a long task in the tray label', async () => {
    const m = await loadMock('?window=main&lang=en&timers=0&empty=1');
    expect(m.buildSnapshot().status.tooltip).toBe('Rure · Today 0:00 tracked');
    await m.mockInvoke('start_timer', { request: { projectId: null, description: 'Quarterly planning for the team', mode: 'parallel', backdateToUntracked: false, source: 'panel' } });
    expect(m.buildSnapshot().status.label).toBe('Quarterly planning for… - 00:00');
  });
});
