// Backups, resets, onboarding, nudges and the mini timer.

import { makeClient, makeProject } from '../demo';
import { type Handlers, DAY, sleep, iso, mockId, state, log, clone, text, clientOf, projectOf } from '../state';
import { buildSnapshot, miniView } from '../snapshot';
import { emit, publish, showPanel, hidePanel } from '../events';
import { startTimer } from './timers';

export const DEMO_BACKUP_PASSWORD = 'rure-demo';

/** A finished setup and a closed onboarding end it alike: done, and a reopened setup no longer shown.
 * The first close switches idle detection and activity capture on; a later one leaves the settings. */
function closeOnboarding(): void {
  if (!state.runtime.onboardingCompleted) {
    state.settings.idle = { ...state.settings.idle, detectionEnabled: true };
    state.settings.activityCaptureEnabled = true;
  }
  state.runtime.onboardingCompleted = true;
  state.panel.forcedOnboarding = false;
}

export const lifecycleCommands = {
  backup_status: () => buildSnapshot().backup,
  backup_create: async () => {
    await sleep(600);
    state.runtime.lastBackupAt = iso(Date.now());
    publish(false);
    return { path: '/home/demo/.local/share/rure/backups/rure-demo.rurebackup' };
  },
  backup_pick_file: () => ({
    path: '/home/demo/Downloads/rure-demo.rurebackup',
    encrypted: true,
    summary: { clients: state.clients.length, projects: state.projects.length, entries: state.entries.length, earliest: null, latest: null, createdAt: iso(Date.now() - DAY), appVersion: '0.1.0-mock', modelVersion: '1' },
    source: 'rure',
  }),
  backup_restore: async (a) => {
    await sleep(800);
    // Refused with the native side's texts: a path that names no file, then a missing or wrong password.
    if (!a.path) throw text('backup.error.ioFailed', String(a.path ?? ''));
    if (a.password == null || a.password === '') throw text('backup.error.passwordRequired');
    if (a.password !== DEMO_BACKUP_PASSWORD) throw text('backup.error.wrongPassword');
    publish();
  },
  backup_set_password: (a) => {
    state.runtime.backupPasswordSet = typeof a.password === 'string' && a.password.length > 0;
    publish(false);
  },
  backup_choose_folder: () => {
    state.settings.backup.folder = '/home/demo/Backups';
    publish(false);
    return state.settings.backup.folder;
  },
  reset_all_entries: () => {
    state.entries = [];
    publish();
  },
  onboarding_set_phase: (a) => {
    state.runtime.onboardingPhase = a.phase;
    publish(false);
  },
  onboarding_complete_setup: async (a) => {
    await sleep(300);
    const input = a.input ?? {};
    const clientName = String(input.clientName ?? '').trim();
    const projectName = String(input.projectName ?? '').trim();
    const refused = (error: string) => ({ ok: false, entryId: null, error });
    if (!clientName || !projectName) return refused(text('onboarding.first_value.error.missing_identifiers'));
    // A picked client counts while it is active, a picked project while it is an active one of that client.
    const picked = input.clientId ? clientOf(input.clientId) : null;
    const client = picked?.isActive ? picked : null;
    const found = client && input.projectId ? projectOf(input.projectId) : null;
    let project = found?.isActive && found.clientId === client?.id ? found : null;
    if (!project) {
      const now = iso(Date.now());
      let owner = client;
      if (!owner) {
        const typed = String(input.hourlyRateText ?? '').trim().replace(',', '.');
        const rate = typed === '' ? 0 : Number(typed);
        if (!Number.isFinite(rate) || rate < 0 || rate > 1_000_000) return refused(text('onboarding.client.rate_invalid'));
        owner = makeClient({ id: mockId(), name: clientName, hourlyRate: rate, color: '#E9B949' }, now);
        state.clients.push(owner);
      }
      project = makeProject({ id: mockId(), clientId: owner.id, name: projectName }, now);
      state.projects.push(project);
    }
    state.panel.firstPlayProjectId = project.id;
    closeOnboarding();
    publish();
    return { ok: true, entryId: null, error: null };
  },
  onboarding_close: () => {
    closeOnboarding();
    publish(false);
  },
  onboarding_reopen_setup: () => {
    state.panel.forcedOnboarding = true;
    state.runtime.onboardingPhase = 'setup';
    publish(false);
  },
  nudge_act: (a) => {
    const n = state.nudge;
    if (!n || n.id !== a.nudgeId) return;
    emit('nudge://hide', { nudgeId: n.id });
    state.nudge = null;
    if (a.action === 'track' && n.suggestion) {
      startTimer({
        projectId: n.suggestion.projectId,
        description: n.dominantAppName ?? n.suggestion.projectName,
        startTime: n.kind === 'forgotToStart' ? n.untrackedStart : undefined,
      });
    } else if (a.action === 'review') {
      showPanel('nudge');
    } else if (a.action === 'discard' && n.aiSession?.entryId) {
      const gone = n.aiSession.entryId;
      state.entries = state.entries.filter((e) => e.id !== gone);
    }
    publish();
  },
  nudge_report_height: () => undefined,
  // Like the native side: a page that reports ready gets the nudge presented in its window
  // again, never one meant for the panel card or a notification.
  nudge_ready: () => {
    setTimeout(() => {
      if (state.nudge?.surface === 'window') emit('nudge://show', clone(state.nudge));
    }, 50);
  },
  mini_timer_ready: () => miniView(),
  mini_timer_report_size: (a) => {
    state.miniWidth = Number(a.width) || 0;
  },
  mini_timer_pointer: (a) => {
    if (a.phase === 'up') {
      if (state.panel.visible) hidePanel('miniTimer');
      else showPanel('miniTimer');
    } else if (a.phase !== 'down') {
      log('mini_timer_pointer', a);
    }
  },
  mini_timer_reset_position: () => log('mini_timer_reset_position'),
} satisfies Partial<Handlers>;
