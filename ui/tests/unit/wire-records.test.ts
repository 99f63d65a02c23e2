// The records as the native side writes them reach the pages unchanged: a listed entry in the
// native form (every key, native order) goes through the command layer into the entry list,
// the editor and the deleter; and the mock answers the same keys in the same order.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appCommands } from '../../src/core/commands';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import { entryDeleter, manyDeleteQuestion } from '../../src/views/entry/deleter.svelte';
import { draftFromEntry, draftFromProposal, entryUpdate } from '../../src/views/entry/draft';
import { stripBlocks } from '../../src/views/entry/strip';
import type { DayTimeline } from '../../src/core/wire';
import {
  entryMatchesChip, entryMatchesFilter, entryStatus, entryStatusText, groupEntriesByDay, liveEntryMinutes, searchTerms,
} from '../../src/views/main/pages/entries';

// Two entries exactly as the native writer answers `list_entries`: an invoiced one and a running
// meeting entry without a project that the user set aside.
const nativeEntries =
  '[{"id":"e1","description":"Design review","notes":"Slides","clientId":"C1","clientName":"Acme","clientColor":"#5B8DEF",' +
  '"projectId":"P1","projectName":"Website","startTime":"2026-05-12T07:00:00Z","endTime":"2026-05-12T08:30:00Z",' +
  '"durationMinutes":90,"isRunning":false,"isManual":true,"billable":true,"origin":"manual","ririMeetingUuid":null,' +
  '"invoiceRef":"rerud:zuruz/invoice:RE-7","invoiceTitle":null,"isInvoiced":true,"draftInvoiceRef":null,"earnings":120.5,' +
  '"currencyCode":"CHF","isIgnored":false},' +
  '{"id":"riri-m1","description":"Standup","notes":null,"clientId":null,"clientName":null,"clientColor":null,' +
  '"projectId":null,"projectName":null,"startTime":"2026-05-12T09:00:00Z","endTime":null,"durationMinutes":5,' +
  '"isRunning":true,"isManual":false,"billable":false,"origin":"riri","ririMeetingUuid":"m1","invoiceRef":null,' +
  '"invoiceTitle":null,"isInvoiced":false,"draftInvoiceRef":null,"earnings":0.0,"currencyCode":"EUR","isIgnored":true}]';

const entryKeys = [
  'id', 'description', 'notes', 'clientId', 'clientName', 'clientColor', 'projectId', 'projectName', 'startTime', 'endTime',
  'durationMinutes', 'isRunning', 'isManual', 'billable', 'origin', 'ririMeetingUuid', 'invoiceRef', 'invoiceTitle',
  'isInvoiced', 'draftInvoiceRef', 'earnings', 'currencyCode', 'isIgnored',
];
const clientKeys = [
  'id', 'name', 'color', 'currencyCode', 'hourlyRate', 'isActive', 'kgOrgId', 'roundingIncrementMinutes', 'roundingMode',
  'createdAt', 'updatedAt',
];
const projectKeys = [
  'id', 'clientId', 'name', 'projectDescription', 'hourlyRate', 'billableDefault', 'isActive', 'kgEngagementId',
  'roundingIncrementMinutes', 'roundingMode', 'budgetType', 'budgetAmount', 'budgetPeriod', 'createdAt', 'updatedAt',
];

type Global = { __RURE_WEBVIEW__?: boolean; __RURE_IPC__?: unknown };
const g = globalThis as unknown as Global;

describe('a listed entry as the native side writes it', () => {
  beforeEach(() => {
    resetTextsForTests('en');
    g.__RURE_WEBVIEW__ = true;
    g.__RURE_IPC__ = {
      invoke: async (cmd: string) => (cmd === 'list_entries' ? JSON.parse(nativeEntries) : null),
      transformCallback: () => 0,
    };
  });
  afterEach(() => {
    delete g.__RURE_WEBVIEW__;
    delete g.__RURE_IPC__;
  });

  it('keeps the fixture in the native key order', () => {
    for (const e of JSON.parse(nativeEntries)) expect(Object.keys(e)).toEqual(entryKeys);
  });

  it('shows status, chips, search hits and minutes in the entry list', async () => {
    const [invoiced, meeting] = await appCommands.listEntries('allTime');
    expect([entryStatus(invoiced), entryStatus(meeting)]).toEqual(['invoiced', 'running']);
    expect(entryStatusText(invoiced)).toBe('RE-7');
    expect(entryMatchesChip(invoiced, 'open')).toBe(false);
    expect(entryMatchesChip(meeting, 'riri')).toBe(true);
    expect(entryMatchesChip({ ...meeting, isRunning: false }, 'unassigned')).toBe(false);
    expect(entryStatus({ ...meeting, isRunning: false })).toBe('ignored');
    expect(entryMatchesFilter(invoiced, { chip: 'all', clientId: 'C1' }, searchTerms('slides'))).toBe(true);
    expect(entryMatchesFilter(meeting, { chip: 'all', clientId: '' }, searchTerms('standup'))).toBe(true);
    expect(liveEntryMinutes(invoiced, Date.parse('2026-05-12T12:00:00Z'))).toBe(90);
    expect(liveEntryMinutes(meeting, Date.parse('2026-05-12T09:45:00Z'))).toBe(45);
    const [day] = groupEntriesByDay([invoiced], Date.parse('2026-05-12T12:00:00Z'));
    expect([day.minutes, [...day.earnings]]).toEqual([90, [['CHF', 120.5]]]);
  });

  it('fills the editor and writes back the keys the native reader takes', async () => {
    const [invoiced] = await appCommands.listEntries('allTime');
    const draft = draftFromEntry(invoiced);
    expect([draft.description, draft.notes, draft.clientId, draft.projectId, draft.billable]).toEqual([
      'Design review', 'Slides', 'C1', 'P1', true,
    ]);
    const input = entryUpdate(draft, true);
    expect(Object.keys(input)).toEqual([
      'clientId', 'projectId', 'description', 'notes', 'billable', 'startTime', 'endTime', 'unlockInvoiced',
    ]);
    expect([input.startTime, input.endTime]).toEqual(['2026-05-12T07:00:00.000Z', '2026-05-12T08:30:00.000Z']);
  });

  it('keeps invoiced and running entries from deletion and counts the stored minutes', async () => {
    const [invoiced, meeting] = await appCommands.listEntries('allTime');
    expect([entryDeleter.isDeletable(invoiced), entryDeleter.isDeletable(meeting)]).toEqual([false, false]);
    expect(entryDeleter.isDeletable({ ...invoiced, invoiceRef: null })).toBe(true);
    expect(manyDeleteQuestion([invoiced], 1).message).toContain('1:30');
  });

  it('opens a new entry from a backfill proposal with its suggestions', () => {
    const proposal = JSON.parse(
      '{"start":"2026-05-12T10:00:00Z","end":"2026-05-12T11:00:00Z","description":"Editor · Browser",' +
        '"suggestedClientId":"C1","suggestedProjectId":"P1"}',
    );
    const draft = draftFromProposal(proposal);
    expect([draft.description, draft.clientId, draft.projectId]).toEqual(['Editor · Browser', 'C1', 'P1']);
  });
});

describe('a day timeline as the native side writes it', () => {
  const blockKeys = [
    'entryId', 'start', 'end', 'lane', 'unassigned', 'running', 'color', 'description', 'notes', 'clientName', 'projectName',
    'projectId',
  ];
  const blocks =
    '[{"entryId":"e1","start":"2026-05-12T07:00:00Z","end":"2026-05-12T08:00:00Z","lane":0,"unassigned":false,' +
    '"running":false,"color":"#5B8DEF","description":"Design","notes":null,"clientName":"Acme","projectName":"Website",' +
    '"projectId":"P1"},' +
    '{"entryId":"e2","start":"2026-05-12T07:30:00Z","end":"2026-05-12T07:40:00Z","lane":1,"unassigned":true,' +
    '"running":true,"color":null,"description":null,"notes":null,"clientName":null,"projectName":null,"projectId":null}]';

  it('draws running and unassigned blocks in the strip with the client colour', () => {
    for (const b of JSON.parse(blocks)) expect(Object.keys(b)).toEqual(blockKeys);
    const tl = { blocks: JSON.parse(blocks) } as DayTimeline;
    const now = Date.parse('2026-05-12T09:00:00Z');
    expect(stripBlocks(tl, now).map((b) => [b.entryId, b.end, b.running, b.unassigned, b.color])).toEqual([
      ['e1', Date.parse('2026-05-12T08:00:00Z'), false, false, '#5B8DEF'],
      ['e2', now, true, true, null],
    ]);
  });
});

async function loadMock() {
  vi.resetModules();
  history.replaceState(null, '', '/?lang=en&window=main');
  return import('../../src/mock/index');
}

describe('the mock answers the native records', () => {
  // The demo's day (a finished meeting without a project, today's blocks) exists from the
  // morning on: the records are read at 14:00 local time whenever the tests run.
  beforeEach(() => {
    const afternoon = new Date();
    afternoon.setHours(14, 0, 0, 0);
    vi.useFakeTimers({ toFake: ['Date'], now: afternoon });
  });
  afterEach(() => {
    vi.useRealTimers();
    history.replaceState(null, '', '/');
  });

  it('with every key in the native order', async () => {
    const m = await loadMock();
    const catalog = await m.mockInvoke('get_catalog');
    const project = catalog.projects.find((p) => p.isActive && !p.id.startsWith('RURE-'))!;
    const list = await m.mockInvoke('list_entries', { period: 'allTime' });
    const filter = await m.mockInvoke('save_filter', {
      input: { name: 'Open', chip: 'open', query: '', clientId: null, period: 'thisMonth' },
    });
    const day = await m.mockInvoke('get_day_timeline', { dayOffset: 0 });
    const unassignedKeys = ['id', 'description', 'startTime', 'endTime', 'durationMinutes', 'origin', 'ririMeetingUuid', 'clientId'];
    const loose = m.buildSnapshot().unassigned;
    await m.mockInvoke('set_entry_ignored', { entryId: loose[0].id, ignored: true });
    const cases: [string, unknown, string[]][] = [
      ['timeline block', day.blocks[0], [
        'entryId', 'start', 'end', 'lane', 'unassigned', 'running', 'color', 'description', 'notes', 'clientName',
        'projectName', 'projectId',
      ]],
      ['activity stretch', day.segments[0], ['start', 'end', 'topApps', 'topTitles']],
      ['unassigned entry', loose[0], unassignedKeys],
      ['ignored entry', (await m.mockInvoke('list_ignored_entries'))[0], unassignedKeys],
      ['catalog', catalog, ['clients', 'projects']],
      ['client', catalog.clients[0], clientKeys],
      ['project', project, projectKeys],
      ['listed entry', list[0], entryKeys],
      ['entry', await m.mockInvoke('get_entry', { entryId: list[0].id }), entryKeys],
      ['project entry', (await m.mockInvoke('get_project_entries', { projectId: project.id, period: 'allTime' }))[0], entryKeys],
      ['saved filter', filter, ['id', 'name', 'chip', 'query', 'clientId', 'period']],
      ['saved filters', (await m.mockInvoke('list_saved_filters'))[0], ['id', 'name', 'chip', 'query', 'clientId', 'period']],
      ['delete plan', await m.mockInvoke('project_delete_plan', { projectId: project.id }), ['deleteCount', 'deleteMinutes', 'keepCount', 'running']],
      [
        'backfill',
        await m.mockInvoke('prepare_backfill', { start: list[0].startTime, end: list[0].endTime ?? new Date().toISOString() }),
        ['start', 'end', 'description', 'suggestedClientId', 'suggestedProjectId'],
      ],
    ];
    for (const [name, record, keys] of cases) expect(Object.keys(record as object), name).toEqual(keys);
  });

  it('builds the snapshot with every key in the native order', async () => {
    const m = await loadMock();
    const running = m.buildSnapshot();
    await m.mockInvoke('stop_all_timers');
    const idle = m.buildSnapshot();
    const totalKeys = ['baseMinutes', 'baseEarnings', 'currencyCode', 'running'];
    const cases: [string, unknown, string[]][] = [
      ['snapshot', idle, [
        'revision', 'dataRevision', 'now', 'appVersion', 'appBuild', 'settings', 'currencyCode', 'timers', 'today', 'panel',
        'timeline', 'suggestion', 'chips', 'untracked', 'unassigned', 'onboarding', 'nudge', 'recovery', 'idleRecovery',
        'lastError', 'status', 'shell', 'backup', 'recentProjectIds', 'internalHintDismissed', 'suite',
      ]],
      ['timer', running.timers[0], [
        'entryId', 'startedAt', 'description', 'projectId', 'projectName', 'clientId', 'clientName', 'clientColor', 'billable',
        'isAgentSession', 'lastHeartbeat',
      ]],
      ['live total', running.today, totalKeys],
      ['running part', running.today.running[0], ['entryId', 'startedAt', 'billable', 'hourlyRate', 'rounding']],
      ['panel', idle.panel, [
        'period', 'range', 'totals', 'clients', 'clientsError', 'defaultExpandedClientIds', 'visible', 'mode', 'showOnboarding',
        'highlight', 'firstPlayProjectId',
      ]],
      ['panel client', idle.panel.clients[0], ['id', 'name', 'color', 'currencyCode', 'totals', 'projects', 'hasRunningTimer']],
      ['panel project', idle.panel.clients[0].projects[0], ['id', 'clientId', 'name', 'totals', 'runningEntryIds']],
      ['suggestion', idle.suggestion, ['projectId', 'projectName', 'clientId', 'clientName', 'clientColor', 'reason']],
      ['suggestion reason', idle.suggestion?.reason, ['kind', 'appName', 'appKey', 'iconDataUrl', 'untrackedMinutes']],
      ['chip', idle.chips[0], ['projectId', 'projectName', 'clientId', 'clientName', 'clientColor']],
      ['untracked', idle.untracked, ['workingSince', 'backdatedStart', 'minutes']],
      ['onboarding', idle.onboarding, ['completed', 'phase']],
      ['status', idle.status, ['iconState', 'title', 'tooltip', 'label', 'windowTitle', 'dotColors']],
      ['hotkey', idle.shell.hotkey, ['accelerator', 'defaultAccelerator', 'status', 'message', 'trigger', 'configurable']],
      ['mini timer facts', idle.shell.miniTimer, ['availability', 'backend', 'canHideFromCapture', 'visible']],
      ['backup', idle.backup, ['lastBackupAt', 'encrypted', 'folderReachable', 'busy', 'lastFailure']],
      ['suite', idle.suite, ['ririInstalled', 'zuruzInstalled', 'zuruzSyncFailedAt', 'agentHooksBroken']],
      ['timeline', idle.timeline, [
        'dayOffset', 'dayStart', 'dayEnd', 'isToday', 'window', 'hourTicks', 'blocks', 'laneCount', 'gaps', 'segments',
        'trackedSeconds', 'unassignedCount', 'captureEnabled',
      ]],
      ['timeline window', idle.timeline.window, ['start', 'end']],
      // A settings change is confirmed by the snapshot that shows the same record, key for key.
      ['settings', idle.settings, [
        'language', 'appearance', 'panelMode', 'trayLabel', 'toggleShortcut', 'launchAtLogin', 'reminder', 'idle',
        'activityCaptureEnabled', 'activityCaptureTitles', 'nudge', 'billing', 'backup', 'agents', 'miniTimer', 'updates',
      ]],
      ['reminder settings', idle.settings.reminder, ['enabled', 'afterHours']],
      ['idle settings', idle.settings.idle, ['detectionEnabled', 'timeoutMinutes']],
      ['nudge settings', idle.settings.nudge, [
        'enabled', 'thresholdMinutes', 'workHoursEnabled', 'workStartHour', 'workEndHour', 'workdays', 'snoozeMinutes',
        'endOfDayEnabled', 'endOfDayHour', 'endOfDayMinUntracked', 'learnAppProjects',
      ]],
      ['billing settings', idle.settings.billing, ['defaultCurrencyCode', 'defaultRoundingIncrementMinutes', 'defaultRoundingMode']],
      ['backup settings', idle.settings.backup, ['autoEnabled', 'intervalDays', 'rotationCount', 'folder']],
      ['agent settings', idle.settings.agents, ['idleMinutes', 'statuslineEnabled', 'projectMapping']],
      ['agent idle minutes', idle.settings.agents.idleMinutes, ['claude', 'codex', 'antigravity']],
      ['mini timer settings', idle.settings.miniTimer, ['enabled', 'hideWhenIdle', 'hideFromCapture']],
      ['update settings', idle.settings.updates, ['automaticCheck']],
    ];
    for (const [name, record, keys] of cases) expect(Object.keys(record as object), name).toEqual(keys);
  });

  it('answers the settings records with every key in the native order', async () => {
    const m = await loadMock();
    const [hook] = await m.mockInvoke('list_webhooks');
    const companion = await m.mockInvoke('companion_status');
    const mcp = await m.mockInvoke('mcp_status');
    const picked = await m.mockInvoke('backup_pick_file');
    const cases: [string, unknown, string[]][] = [
      ['webhook', hook, [
        'id', 'name', 'url', 'events', 'isActive', 'retryAttempts', 'timeoutMs', 'hasSecret', 'createdAt', 'updatedAt',
        'lastDelivery',
      ]],
      ['last delivery', hook.lastDelivery, ['status', 'responseCode', 'at']],
      ['delivery', (await m.mockInvoke('list_webhook_deliveries', { webhookId: hook.id, limit: 5 }))[0], [
        'id', 'webhookId', 'event', 'status', 'attempts', 'responseCode', 'responseBody', 'createdAt', 'lastAttemptAt',
        'nextRetryAt',
      ]],
      ['companion', companion, ['enabled', 'listening', 'port', 'error', 'pairings', 'receivedThisSession']],
      ['pairing', companion.pairings[0], [
        'id', 'state', 'deviceName', 'createdAt', 'expiresAt', 'claimedAt', 'lastSeenAt', 'claimCode',
      ]],
      ['pairing offer', await m.mockInvoke('companion_start_pairing'), ['id', 'qrSvg', 'expiresAt']],
      ['mcp', mcp, ['bundled', 'runtimePath', 'clients']],
      ['mcp client', mcp.clients[0], ['client', 'displayName', 'installed', 'available', 'configPath']],
      ['agent tool', (await m.mockInvoke('agent_tools_status'))[0], [
        'tool', 'displayName', 'detected', 'enabled', 'idleMinutes', 'configPath', 'error',
      ]],
      ['backup file', picked, ['path', 'encrypted', 'summary', 'source']],
      ['backup summary', picked?.summary, [
        'clients', 'projects', 'entries', 'earliest', 'latest', 'createdAt', 'appVersion', 'modelVersion',
      ]],
    ];
    for (const [name, record, keys] of cases) expect(Object.keys(record as object), name).toEqual(keys);
    expect(await m.mockInvoke('list_webhook_deliveries', { webhookId: 'no-such-hook', limit: 5 })).toEqual([]);
  });

  it('answers null for an unknown entry, the id of a new project and marks invoiced entries', async () => {
    const m = await loadMock();
    const [client] = (await m.mockInvoke('get_catalog')).clients.filter((c) => c.isActive && !c.id.startsWith('RURE-'));
    const created = await m.mockInvoke('create_project', { input: { clientId: client.id, name: 'Fresh', billableDefault: true } });
    expect((await m.mockInvoke('get_catalog')).projects.find((p) => p.name === 'Fresh')?.id).toBe(created);
    expect(await m.mockInvoke('get_entry', { entryId: 'no-such-entry' })).toBeNull();
    const [first] = await m.mockInvoke('list_entries', { period: 'allTime' });
    (window as unknown as { __rureMock: { invoice(ids: string[], ref?: string): void } }).__rureMock.invoice([first.id]);
    const entry = await m.mockInvoke('get_entry', { entryId: first.id });
    expect([Boolean(entry?.invoiceRef), entry?.isInvoiced, entry?.draftInvoiceRef]).toEqual([true, true, null]);
  });
});
