import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appCommands, appEvents, listenEvent, onMainCloseRequested } from '../../src/core/commands';
import { writeText } from '../../src/core/clipboard';
import { beforeQuit } from '../../src/core/bridge';

// The wire contract: wrapper, command name, positional arguments, argument object sent.
const table: [keyof typeof appCommands, string, unknown[], Record<string, unknown>][] = [
  ['getSnapshot', 'get_snapshot', [], {}],
  ['openMainWindow', 'open_main_window', [], { page: null, section: null }],
  ['openSettingsWindow', 'open_settings_window', ['tracking', 'nudge'], { tab: 'tracking', section: 'nudge' }],
  ['openReportsWindow', 'open_reports_window', [], {}],
  ['mainSetDirty', 'main_set_dirty', [true], { dirty: true }],
  ['closeMainWindow', 'close_main_window', [true], { force: true }],
  ['quitApp', 'quit_app', [], {}],
  ['openExternal', 'open_external', ['https://x.test'], { target: 'https://x.test' }],
  ['revealPath', 'reveal_path', ['/tmp/a'], { path: '/tmp/a' }],
  ['openDataFolder', 'open_data_folder', [], {}],
  ['openLogFolder', 'open_log_folder', [], {}],
  ['clearError', 'clear_error', [], {}],
  ['updateSettings', 'update_settings', [{ appearance: 'dark' }], { patch: { appearance: 'dark' } }],
  ['setToggleShortcut', 'set_toggle_shortcut', ['Ctrl+Alt+K'], { accelerator: 'Ctrl+Alt+K' }],
  ['configureToggleShortcut', 'configure_toggle_shortcut', [], {}],
  ['checkForUpdates', 'check_for_updates', [], {}],
  ['downloadUpdate', 'download_update', [], {}],
  ['installUpdate', 'install_update', [['e1']], { confirmedTimerIds: ['e1'] }],
  ['whatsNewMedia', 'whats_new_media', ['1.2', 'a.png'], { version: '1.2', file: 'a.png' }],
  ['whatsNewFromSwift', 'whats_new_from_swift', [], {}],
  ['sendFeedback', 'send_feedback', ['bug', 'm', 'e@x', 'sys', true], { kind: 'bug', message: 'm', email: 'e@x', system: 'sys', includeLogs: true }],
  ['panelReady', 'panel_ready', [], {}],
  ['panelReportHeight', 'panel_report_height', [420], { height: 420 }],
  ['panelSetModal', 'panel_set_modal', [-1], { delta: -1 }],
  ['panelSetHold', 'panel_set_hold', ['dialog', true], { reason: 'dialog', active: true }],
  ['panelEscRoot', 'panel_esc_root', [], {}],
  ['panelHide', 'panel_hide', ['escape'], { reason: 'escape' }],
  ['panelTouch', 'panel_touch', [], {}],
  ['panelSetPeriod', 'panel_set_period', ['thisWeek'], { period: 'thisWeek', customStart: null, customEnd: null }],
  ['startTimer', 'start_timer', [{ projectId: 'p' }], { request: { projectId: 'p' } }],
  ['stopTimer', 'stop_timer', ['e'], { entryId: 'e' }],
  ['stopTimerAt', 'stop_timer_at', ['e', 't'], { entryId: 'e', endTime: 't' }],
  ['stopAllTimers', 'stop_all_timers', [], {}],
  ['updateRunningEntry', 'update_running_entry', ['e', { a: 1 }], { entryId: 'e', input: { a: 1 } }],
  ['resolveRecovery', 'resolve_recovery', ['p', 'keep'], { promptId: 'p', choice: 'keep' }],
  ['resolveIdleRecovery', 'resolve_idle_recovery', ['p', 'keep'], { promptId: 'p', choice: 'keep' }],
  ['getEntry', 'get_entry', ['e'], { entryId: 'e' }],
  ['getProjectEntries', 'get_project_entries', ['p', 'thisMonth'], { projectId: 'p', period: 'thisMonth' }],
  ['getDayTimeline', 'get_day_timeline', [-2], { dayOffset: -2 }],
  ['prepareBackfill', 'prepare_backfill', ['s', 'e'], { start: 's', end: 'e' }],
  ['addManualEntry', 'add_manual_entry', [{ x: 1 }], { input: { x: 1 } }],
  ['updateEntry', 'update_entry', ['e', { x: 1 }], { entryId: 'e', input: { x: 1 } }],
  ['deleteEntry', 'delete_entry', ['e'], { entryId: 'e', unlockInvoiced: false }],
  ['setEntryIgnored', 'set_entry_ignored', ['e', true], { entryId: 'e', ignored: true }],
  ['listIgnoredEntries', 'list_ignored_entries', [], {}],
  ['getMeetingProposals', 'get_meeting_proposals', [], {}],
  ['getDayReview', 'get_day_review', [0], { dayOffset: 0 }],
  ['acceptDayProposals', 'accept_day_proposals', [-1, [{ k: 1 }]], { dayOffset: -1, choices: [{ k: 1 }] }],
  ['setDayProposalDismissed', 'set_day_proposal_dismissed', [0, 'k', true], { dayOffset: 0, key: 'k', dismissed: true }],
  ['suiteSearch', 'suite_search', ['q'], { query: 'q' }],
  ['suiteCommands', 'suite_commands', [], {}],
  ['openSuiteAskLink', 'open_suite_ask_link', ['r'], { rowId: 'r' }],
  ['refreshSuiteContacts', 'refresh_suite_contacts', [], {}],
  ['invokeSuiteAction', 'invoke_suite_action', ['a', '{}'], { actionId: 'a', paramsJson: '{}' }],
  ['suiteIntentAvailability', 'suite_intent_availability', [], {}],
  ['resolveSentence', 'resolve_sentence', ['s'], { sentence: 's' }],
  ['runSuiteOwnAction', 'run_suite_own_action', ['a', '{}'], { actionId: 'a', paramsJson: '{}' }],
  ['listSavedFilters', 'list_saved_filters', [], {}],
  ['saveFilter', 'save_filter', [{ n: 1 }], { input: { n: 1 } }],
  ['deleteSavedFilter', 'delete_saved_filter', ['f'], { filterId: 'f' }],
  ['assignEntry', 'assign_entry', ['e', 'p'], { entryId: 'e', projectId: 'p' }],
  ['searchEntries', 'search_entries', ['q'], { query: 'q' }],
  ['getBucketEntries', 'get_bucket_entries', ['s', 'day'], { start: 's', granularity: 'day' }],
  ['listEntries', 'list_entries', ['thisWeek'], { period: 'thisWeek' }],
  ['getCatalog', 'get_catalog', [], {}],
  ['ensureInternalProject', 'ensure_internal_project', [], {}],
  ['dismissInternalHint', 'dismiss_internal_hint', [], {}],
  ['createClient', 'create_client', [{ name: 'n' }], { input: { name: 'n' } }],
  ['updateClient', 'update_client', ['c', { name: 'n' }], { clientId: 'c', input: { name: 'n' } }],
  ['deleteClient', 'delete_client', ['c'], { clientId: 'c' }],
  ['restoreClient', 'restore_client', ['c'], { clientId: 'c' }],
  ['permanentlyDeleteClient', 'permanently_delete_client', ['c'], { clientId: 'c' }],
  ['createProject', 'create_project', [{ name: 'n' }], { input: { name: 'n' } }],
  ['updateProject', 'update_project', ['p', { name: 'n' }], { projectId: 'p', input: { name: 'n' } }],
  ['deleteProject', 'delete_project', ['p'], { projectId: 'p' }],
  ['restoreProject', 'restore_project', ['p'], { projectId: 'p' }],
  ['permanentlyDeleteProject', 'permanently_delete_project', ['p'], { projectId: 'p' }],
  ['projectDeletePlan', 'project_delete_plan', ['p'], { projectId: 'p' }],
  ['deleteProjectAndEntries', 'delete_project_and_entries', ['p'], { projectId: 'p' }],
  ['getReport', 'get_report', [{ q: 1 }], { query: { q: 1 } }],
  ['exportCsv', 'export_csv', ['thisMonth'], { period: 'thisMonth' }],
  ['exportReportCsv', 'export_report_csv', [{ q: 1 }], { query: { q: 1 } }],
  ['exportTimesheetPdf', 'export_timesheet_pdf', ['c', { q: 1 }], { clientId: 'c', query: { q: 1 } }],
  ['listWebhooks', 'list_webhooks', [], {}],
  ['saveWebhook', 'save_webhook', [{ url: 'u' }], { input: { url: 'u' } }],
  ['deleteWebhook', 'delete_webhook', ['w'], { id: 'w' }],
  ['testWebhook', 'test_webhook', ['w'], { id: 'w' }],
  ['listWebhookDeliveries', 'list_webhook_deliveries', ['w'], { webhookId: 'w', limit: 50 }],
  ['companionStatus', 'companion_status', [], {}],
  ['companionStartPairing', 'companion_start_pairing', [], {}],
  ['companionRevoke', 'companion_revoke', ['x'], { id: 'x' }],
  ['mcpStatus', 'mcp_status', [], {}],
  ['installMcp', 'install_mcp', ['codex'], { client: 'codex' }],
  ['uninstallMcp', 'uninstall_mcp', ['codex'], { client: 'codex' }],
  ['agentToolsStatus', 'agent_tools_status', [], {}],
  ['retrySuiteSync', 'retry_suite_sync', [], {}],
  ['setAgentToolEnabled', 'set_agent_tool_enabled', ['claude', false], { tool: 'claude', enabled: false }],
  ['backupStatus', 'backup_status', [], {}],
  ['backupCreate', 'backup_create', [], {}],
  ['backupPickFile', 'backup_pick_file', [], {}],
  ['backupRestore', 'backup_restore', ['/b', null], { path: '/b', password: null }],
  ['backupSetPassword', 'backup_set_password', [null], { password: null }],
  ['backupChooseFolder', 'backup_choose_folder', [], {}],
  ['resetAllEntries', 'reset_all_entries', [], {}],
  ['onboardingSetPhase', 'onboarding_set_phase', ['timeline'], { phase: 'timeline' }],
  ['onboardingCompleteSetup', 'onboarding_complete_setup', [{ a: 1 }], { input: { a: 1 } }],
  ['onboardingClose', 'onboarding_close', [], {}],
  ['onboardingReopenSetup', 'onboarding_reopen_setup', [], {}],
  ['nudgeAct', 'nudge_act', ['n', 'track'], { nudgeId: 'n', action: 'track' }],
  ['nudgeReportHeight', 'nudge_report_height', ['n', 90], { nudgeId: 'n', height: 90 }],
  ['nudgeReady', 'nudge_ready', [], {}],
  ['miniTimerReady', 'mini_timer_ready', [], {}],
  ['miniTimerReportSize', 'mini_timer_report_size', [200, 36], { width: 200, height: 36 }],
  ['miniTimerPointer', 'mini_timer_pointer', ['move', 3, -2], { phase: 'move', dx: 3, dy: -2 }],
  ['miniTimerResetPosition', 'mini_timer_reset_position', [], {}],
];

const g = globalThis as any;
let calls: { cmd: string; args: unknown }[];
let callbacks: Map<number, (e: unknown) => void>;

beforeEach(() => {
  calls = [];
  callbacks = new Map();
  let next = 1;
  g.__RURE_WEBVIEW__ = true;
  g.__RURE_IPC__ = {
    invoke: vi.fn(async (cmd: string, args: unknown) => {
      calls.push({ cmd, args });
      if (cmd === 'plugin:event|listen') return 77;
      return { ok: cmd };
    }),
    transformCallback: (fn: (e: unknown) => void) => {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id: number) => callbacks.delete(id),
    metadata: { currentWindow: { label: 'main' } },
  };
});
afterEach(() => {
  delete g.__RURE_WEBVIEW__;
  delete g.__RURE_IPC__;
});

describe('command wrappers', () => {
  it('cover every command exactly once', () => {
    expect(table.length).toBe(115);
    expect(new Set(table.map((r) => r[1])).size).toBe(115);
    expect(Object.keys(appCommands).sort()).toEqual(table.map((r) => r[0]).sort());
  });

  it.each(table)('%s sends %s with the listed keys', async (wrapper, command, args, expected) => {
    const result = await (appCommands[wrapper] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(calls).toEqual([{ cmd: command, args: expected }]);
    // Results pass through unchanged, and no undefined value reaches the wire.
    expect(result).toEqual({ ok: command });
    expect(JSON.stringify(calls[0].args)).toBe(JSON.stringify(expected));
  });

  // Wrappers with defaults: the defaults above, and here what the caller gives instead of them.
  it.each([
    ['openSettingsWindow', [], { tab: null, section: null }],
    ['openMainWindow', ['kunden', 'client-c1'], { page: 'kunden', section: 'client-c1' }],
    ['panelSetPeriod', ['custom', '2026-03-01', '2026-03-07'], { period: 'custom', customStart: '2026-03-01', customEnd: '2026-03-07' }],
    ['deleteEntry', ['e', true], { entryId: 'e', unlockInvoiced: true }],
    ['listWebhookDeliveries', ['w', 10], { webhookId: 'w', limit: 10 }],
  ] as [keyof typeof appCommands, unknown[], Record<string, unknown>][])('%s sends %j as %j', async (wrapper, args, expected) => {
    await (appCommands[wrapper] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(calls.map((c) => c.args)).toEqual([expected]);
  });

  it('sends every text well formed, a lone surrogate as a replacement mark', async () => {
    const half = '\u{1F600}'.slice(0, 1);
    const cut = '\u{1F600}'.slice(1);
    await appCommands.startTimer({
      projectId: 'p',
      description: `Call ${half}`,
      tags: [`${cut}x`, 'ok \u{1F600}'],
      nested: { [`k${half}`]: { text: `${half}${half}${cut}` }, n: 3, b: true, none: null },
      // A value with its own JSON form goes as that form, as JSON.stringify would write it.
      at: new Date('2026-03-02T10:00:00Z'),
    });
    const wire = JSON.stringify(calls[0].args);
    expect(wire).not.toMatch(/\\ud[89a-f]/i);
    expect(calls[0].args).toEqual({
      request: {
        projectId: 'p',
        description: 'Call \uFFFD',
        tags: ['\uFFFDx', 'ok \u{1F600}'],
        nested: { 'k\uFFFD': { text: '\uFFFD\u{1F600}' }, n: 3, b: true, none: null },
        at: '2026-03-02T10:00:00.000Z',
      },
    });
    await appCommands.suiteSearch(cut);
    expect(calls[1].args).toEqual({ query: '\uFFFD' });
    await writeText(`copied ${half}`);
    expect(calls[2]).toEqual({ cmd: 'plugin:clipboard-manager|write_text', args: { text: 'copied \uFFFD' } });
  });

  it('passes a rejection through unchanged', async () => {
    g.__RURE_IPC__.invoke = async () => {
      throw 'Command panel_hide not allowed by ACL';
    };
    await expect(appCommands.panelHide('escape')).rejects.toBe('Command panel_hide not allowed by ACL');
  });
});

describe('events', () => {
  it('has the eleven app events', () => {
    expect(Object.values(appEvents)).toEqual([
      'rure://snapshot', 'rure://toast', 'rure://alert', 'panel://shown', 'panel://hidden',
      'panel://open-overlay', 'nudge://show', 'nudge://hide', 'main://navigate',
      'main://close-requested', 'mini://state',
    ]);
  });

  it('listens through the event plugin and hands over only the payload', async () => {
    const seen: unknown[] = [];
    const unlisten = await listenEvent('rure://toast', (p) => seen.push(p));
    expect(calls[0].cmd).toBe('plugin:event|listen');
    const args = calls[0].args as { event: string; target: unknown; handler: number };
    expect(args.event).toBe('rure://toast');
    expect(args.target).toEqual({ kind: 'Any' });
    callbacks.get(args.handler)!({ event: 'rure://toast', id: 77, payload: { key: 'k' } });
    expect(seen).toEqual([{ key: 'k' }]);
    unlisten();
    unlisten();
    expect(calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toEqual([
      { cmd: 'plugin:event|unlisten', args: { event: 'rure://toast', eventId: 77 } },
    ]);
    expect(callbacks.has(args.handler)).toBe(false);
  });

  it('calls the close-request handler without an argument', async () => {
    const handler = vi.fn();
    await onMainCloseRequested(handler);
    const args = calls[0].args as { handler: number };
    callbacks.get(args.handler)!({ payload: { anything: 1 } });
    expect(handler).toHaveBeenCalledWith();
  });

  it('rejects when the subscription fails', async () => {
    g.__RURE_IPC__.invoke = async () => {
      throw 'denied';
    };
    await expect(listenEvent('rure://alert', () => {})).rejects.toBe('denied');
  });
});

describe('work owed before the program ends', () => {
  const quit = () => (globalThis as { __RURE_BEFORE_QUIT__?: () => Promise<void> }).__RURE_BEFORE_QUIT__!();

  it('waits for every piece of work, even after another one failed, and runs none taken back', async () => {
    let saved = false;
    let finishSave!: () => void;
    const ran: string[] = [];
    const undo = [
      beforeQuit(() => {
        ran.push('delete');
        return Promise.reject('database is locked');
      }),
      beforeQuit(() => {
        ran.push('save');
        return new Promise<void>((resolve) => (finishSave = resolve)).then(() => (saved = true));
      }),
      beforeQuit(() => {
        ran.push('closed form');
      }),
    ];
    undo[2]();
    let done = false;
    const quitting = quit().then(() => (done = true));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(ran).toEqual(['delete', 'save']);
    // The refused delete does not end the wait while the save is still on its way.
    expect(done).toBe(false);
    finishSave();
    await quitting;
    expect(saved).toBe(true);
    for (const u of undo) u();
  });
});
