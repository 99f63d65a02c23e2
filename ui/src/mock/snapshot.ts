// The snapshot and the mini timer's view, built from the mock's state as the native publisher does.

import { INTERNAL_PROJECT_ID, type Entry } from './demo';
import { type AppSnapshot, type MiniTimerState, type StatusItem } from '../core/wire';
import { hoursMinutes } from '../views/format';
import { DAY, param, os, clone, iso, text, msg, state, clientOf, projectOf, currency, liveTotal, localMidnight, periodRange, entriesIn, withoutProject, dayTimeline, runningEntries, timerLabel, timerColor, statusTitle, elapsedText, earliestStart, untrackedSince, UNTRACKED_MINUTES, mockLocale } from './state';

export function buildSnapshot(): AppSnapshot {
  const now = Date.now();
  const running = runningEntries();
  const todayStart = localMidnight(now);
  const todays = state.entries.filter((e) => {
    const t = Date.parse(e.startTime);
    return t >= todayStart && t < todayStart + DAY;
  });
  const periodEntries = entriesIn(state.panel.period);
  const { start: rs, end: re } = periodRange(state.panel.period);
  const activeClients = state.clients.filter((c) => c.isActive);
  const panelClients = activeClients
    .map((c) => {
      const ps = state.projects.filter((p) => p.clientId === c.id && p.isActive);
      const ce = periodEntries.filter((e) => (e.clientId ?? projectOf(e.projectId)?.clientId) === c.id && e.projectId);
      return {
        id: c.id,
        name: c.name ?? '',
        color: c.color,
        currencyCode: c.currencyCode || currency(),
        totals: liveTotal(ce, c.currencyCode || currency()),
        projects: ps.map((p) => ({
          id: p.id,
          clientId: c.id,
          name: p.name,
          totals: liveTotal(ce.filter((e) => e.projectId === p.id), c.currencyCode || currency()),
          runningEntryIds: running.filter((e) => e.projectId === p.id).map((e) => e.id),
        })),
        hasRunningTimer: running.some((e) => (e.clientId ?? projectOf(e.projectId)?.clientId) === c.id),
      };
    })
    .sort((a, b) => (b.totals.baseMinutes - a.totals.baseMinutes) || a.name.localeCompare(b.name));
  const firstProject = state.projects.find((p) => p.id !== INTERNAL_PROJECT_ID && p.isActive) ?? null;
  const suggestion = firstProject && running.length === 0
    ? {
        projectId: firstProject.id,
        projectName: firstProject.name,
        clientId: firstProject.clientId ?? '',
        clientName: clientOf(firstProject.clientId)?.name ?? '',
        clientColor: clientOf(firstProject.clientId)?.color ?? null,
        reason: { kind: 'recent' as const, appName: null, appKey: null, iconDataUrl: null, untrackedMinutes: null },
      }
    : null;
  const chips = state.projects
    .filter((p) => p.isActive && p.id !== INTERNAL_PROJECT_ID && p.id !== suggestion?.projectId)
    .slice(0, 3)
    .map((p) => ({ projectId: p.id, projectName: p.name, clientId: p.clientId ?? '', clientName: clientOf(p.clientId)?.name ?? '', clientColor: clientOf(p.clientId)?.color ?? null }));
  const todayMinutes = todays.reduce((s, e) => s + (e.isRunning ? Math.max(0, Math.floor((now - Date.parse(e.startTime)) / 60000)) : e.duration), 0);
  const { locale, region, firstWeekday } = mockLocale();
  const hourCycle = region === 'US' || region === 'CA' ? 'h12' : 'h23';
  const updates = param('updates') ?? 'inApp';
  const suite = param('suite') ?? 'all';
  const unassigned = withoutProject(false);
  return {
    revision: state.revision,
    dataRevision: state.dataRevision,
    now: iso(now),
    appVersion: param('version') ?? '0.1.0-mock',
    appBuild: '1',
    settings: clone(state.settings),
    currencyCode: currency(),
    timers: running.map((e) => {
      const p = projectOf(e.projectId);
      const c = clientOf(e.clientId ?? p?.clientId);
      return {
        entryId: e.id,
        startedAt: e.startTime,
        description: e.entryDescription,
        projectId: e.projectId,
        projectName: p?.name ?? null,
        clientId: e.clientId ?? p?.clientId ?? null,
        clientName: c?.name ?? null,
        clientColor: c?.color ?? null,
        billable: e.billable,
        isAgentSession: false,
        lastHeartbeat: e.lastHeartbeat,
      };
    }),
    today: liveTotal(todays.filter((e) => e.projectId)),
    panel: {
      period: state.panel.period,
      range: { start: rs === null ? null : iso(rs), end: re === null ? null : iso(re) },
      totals: liveTotal(periodEntries),
      clients: panelClients,
      clientsError: null,
      defaultExpandedClientIds: panelClients.slice(0, 2).map((c) => c.id),
      visible: state.panel.visible,
      mode: state.panel.mode,
      showOnboarding: !state.runtime.onboardingCompleted || state.panel.forcedOnboarding,
      highlight: state.panel.highlight,
      firstPlayProjectId: state.panel.firstPlayProjectId,
    },
    timeline: dayTimeline(0),
    suggestion,
    chips,
    untracked: running.length === 0 ? { workingSince: iso(untrackedSince(now)), backdatedStart: iso(untrackedSince(now)), minutes: UNTRACKED_MINUTES } : null,
    unassigned,
    onboarding: { completed: state.runtime.onboardingCompleted, phase: state.runtime.onboardingPhase },
    nudge: clone(state.nudge),
    recovery: null,
    idleRecovery: null,
    lastError: state.lastError,
    status: trayStatus(running, todayMinutes, now),
    shell: {
      os,
      session: os === 'linux' ? (param('session') === 'wayland' ? 'wayland' : 'x11') : os,
      panelMode: state.panel.mode,
      trayAvailable: true,
      showTrayHint: false,
      hotkey: {
        accelerator: state.settings.toggleShortcut,
        defaultAccelerator: 'Ctrl+Super+T',
        status: state.hotkeyStatus,
        message: state.hotkeyStatus === 'rejected' ? msg('The desktop refused this shortcut.', 'Der Desktop hat dieses Kürzel abgelehnt.') : null,
        trigger: state.hotkeyStatus === 'activePortal' ? state.settings.toggleShortcut : null,
        configurable: state.hotkeyStatus === 'activePortal',
      },
      appLearningAvailable: true,
      nudgeSurface: 'window',
      autostartActive: Boolean(state.settings.launchAtLogin),
      toggleCommand: 'rure --toggle',
      dataDir: '/home/demo/.local/share/rure',
      logDir: '/home/demo/.local/share/rure/logs',
      locale,
      firstWeekday,
      hourCycle,
      composited: param('composited') === '0' ? false : true,
      miniTimer: {
        availability: param('miniAvail') ?? (os === 'macos' ? 'noDisplay' : 'available'),
        backend: 'floating',
        canHideFromCapture: true,
        visible: Boolean(state.settings.miniTimer.enabled),
      },
      updateChannel: updates === 'blocked' ? 'none' : updates,
      canCheckForUpdates: updates === 'inApp',
      updateAvailable: updates === 'inApp' ? (state.update?.version ?? null) : null,
      updateNotes: updates === 'inApp' ? (state.update?.notes ?? null) : null,
      storeBuild: param('store') === '1',
    },
    backup: {
      lastBackupAt: state.runtime.lastBackupAt,
      encrypted: state.runtime.backupPasswordSet,
      folderReachable: param('errors') !== '1',
      busy: false,
      lastFailure: clone(state.runtime.lastBackupFailure),
    },
    recentProjectIds: [...state.runtime.recentProjectIds],
    internalHintDismissed: state.runtime.internalHintDismissed,
    suite: {
      ririInstalled: suite === 'all' || suite === 'riri' || !['zuruz'].includes(suite),
      zuruzInstalled: suite === 'all' || suite === 'zuruz' || !['riri'].includes(suite),
      zuruzSyncFailedAt: param('errors') === '1' ? iso(now - 2 * 3_600_000) : null,
      agentHooksBroken: param('errors') === '1' ? ['claude'] : [],
    },
  };
}

/** The text cut to `n` characters, its last one an ellipsis, as the tray cuts a label or a tooltip. */
function cut(whole: string, n: number): string {
  const chars = [...whole];
  return chars.length <= n ? whole : `${chars.slice(0, Math.max(0, n - 1)).join('').trimEnd()}…`;
}

/** The tray item's texts and dots for the running timers, after the tray label setting. */
function trayStatus(running: Entry[], todayMinutes: number, now: number): StatusItem {
  const title = statusTitle(running, now);
  const mode = state.settings.trayLabel;
  if (running.length === 0) {
    return { iconState: 'idle', title, tooltip: cut(text('status.tooltip.idle', hoursMinutes(todayMinutes)), 127), label: '', windowTitle: 'Rure', dotColors: [] };
  }
  if (running.length === 1) {
    const task = timerLabel(running[0]);
    const time = elapsedText(running[0].startTime, now);
    const fixed = [...`Rure ·  - ${time}`].length;
    return {
      iconState: 'running',
      title,
      tooltip: `Rure · ${cut(task, Math.max(0, 127 - fixed))} - ${time}`,
      label: mode === 'taskAndTime' ? `${cut(task, 24)} - ${time}` : mode === 'timeOnly' ? time : '',
      windowTitle: `Rure · ${task} · ${time}`,
      dotColors: [timerColor(running[0])],
    };
  }
  const multi = text('status.tooltip.multi', running.length, title);
  return { iconState: 'multi', title, tooltip: cut(multi, 127), label: mode === 'off' ? '' : title, windowTitle: multi, dotColors: running.slice(0, 4).map(timerColor) };
}

export function miniView(): MiniTimerState {
  const running = runningEntries();
  const rowsWanted = Math.max(running.length, Math.min(6, Number(param('timers') ?? running.length) || 0));
  const rows = running.slice(0, 6).map((e) => ({
    entryId: e.id,
    task: param('task') ?? timerLabel(e),
    time: elapsedText(e.startTime),
    color: timerColor(e),
    stopLabel: text('miniTimer.stop', param('task') ?? timerLabel(e)),
  }));
  while (rows.length < Math.min(6, rowsWanted)) {
    const task = msg('Made-up timer', 'Erfundener Timer');
    rows.push({ entryId: `MOCK-ROW-${rows.length}`, task, time: '00:05', color: '#E9B949', stopLabel: text('miniTimer.stop', task) });
  }
  const last = running[running.length - 1];
  const next = state.projects.find((p) => p.id === 'P11-DEMO-0000-0000-000000000000') ?? state.projects[0];
  const iconState = running.length === 0 ? 'idle' : running.length === 1 ? 'running' : 'multi';
  const mode = state.settings.trayLabel;
  return {
    iconState,
    task: running.length === 1 && mode === 'taskAndTime' ? (param('task') ?? timerLabel(last)) : null,
    time: last && mode !== 'off' ? elapsedText(earliestStart(running)) : null,
    dotColors: running.length > 1 ? running.slice(0, 4).map(timerColor) : [],
    overflow: Math.max(0, running.length - 4),
    a11yLabel: running.length ? text('miniTimer.a11y.running', statusTitle(running)) : text('miniTimer.a11y.idle'),
    a11yHint: text('miniTimer.a11y.hint'),
    entryId: running.length === 1 ? last.id : null,
    color: running.length === 1 ? timerColor(last) : running.length === 0 ? ((clientOf(next?.clientId)?.color ?? null)?.toUpperCase() ?? null) : null,
    nextProjectId: running.length ? null : (next?.id ?? null),
    nextProjectName: running.length ? null : (next?.name ?? null),
    nextPrefix: running.length ? null : text('miniTimer.next'),
    actionLabel:
      running.length === 1
        ? text('miniTimer.stop', param('task') ?? timerLabel(last))
        : running.length === 0 && next
          ? text('miniTimer.start', next.name)
          : null,
    rows,
    projects: state.projects
      .filter((p) => p.id.startsWith('P1') || p.id.startsWith('P2'))
      .slice(0, 2)
      .map((p) => ({ projectId: p.id, name: p.name, color: (clientOf(p.clientId)?.color ?? '#A09B90').toUpperCase() })),
    labels: {
      running: text('miniTimer.list.running'),
      start: text('miniTimer.list.start'),
      parallelHint: text('miniTimer.list.parallelHint'),
      open: text('miniTimer.list.open'),
      toggle: text('miniTimer.list.toggle'),
    },
    opensDown: param('down') === '1',
  };
}
