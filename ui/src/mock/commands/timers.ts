// Timer commands: start, stop, the running entry and the recovery answers.

import { makeEntry, type Entry } from '../demo';
import { START_SOURCES, type Args, type Handlers, iso, text, mockId, state, clientOf, projectOf, runningEntries, requireEntry, assignEntry, touchRecent, stopEntry, applyEntryInput, untrackedSince, refuseOverlap } from '../state';
import { emit, publish, hidePanel } from '../events';

export function startTimer(request: Args): Entry {
  const now = Date.now();
  // Only while nothing runs is there an untracked stretch to reach back to.
  const start = request?.backdateToUntracked && runningEntries().length === 0 ? untrackedSince(now) : now;
  const p = projectOf(request?.projectId);
  // Refused before a running timer is stopped, as the native side refuses a project that is gone
  // or archived, or whose client is.
  if (request?.projectId && !(p?.isActive && clientOf(p.clientId)?.isActive)) throw 'Client or project not found';
  if (request?.mode === 'replace') {
    for (const e of runningEntries()) stopEntry(e, now);
  }
  const e = makeEntry(
    {
      id: mockId(),
      clientId: request?.clientId ?? p?.clientId ?? null,
      projectId: p?.id ?? null,
      entryDescription: request?.description?.trim() || (p ? text('menubar.workingOn', p.name) : null),
      startTime: iso(typeof request?.startTime === 'string' ? Date.parse(request.startTime) : start),
      endTime: null,
      isRunning: true,
      billable: request?.billable ?? p?.billableDefault ?? true,
      lastHeartbeat: iso(now),
    },
    iso(now),
  );
  state.entries.push(e);
  touchRecent(e.projectId);
  if (state.nudge) {
    emit('nudge://hide', { nudgeId: state.nudge.id });
    state.nudge = null;
  }
  publish();
  hidePanel('timerStarted');
  return e;
}

/** The entry to stop, or null when it was stopped or deleted meanwhile: nothing is left to stop then, which is no failure. */
function stillRunning(entryId: string): Entry | null {
  const e = state.entries.find((x) => x.id === entryId);
  return e?.isRunning ? e : null;
}

export const timerCommands = {
  start_timer: (a) => {
    const request = a.request ?? {};
    // The native decoder refuses a source it does not know, with this text.
    if (request.source !== undefined && !START_SOURCES.includes(request.source)) {
      throw `invalid args \`request\` for command \`start_timer\`: unknown variant \`${request.source}\`, expected one of ${START_SOURCES.map((v) => `\`${v}\``).join(', ')}`;
    }
    startTimer(request);
  },
  stop_timer: (a) => {
    const e = stillRunning(a.entryId);
    if (!e) return;
    stopEntry(e, Date.now());
    publish();
  },
  stop_timer_at: (a) => {
    const e = stillRunning(a.entryId);
    if (!e) return;
    const now = Date.now();
    let at = Date.parse(a.endTime);
    if (!Number.isFinite(at) || at <= Date.parse(e.startTime)) throw text('timer.error.stopAtBeforeStart');
    if (at > now + 90_000) throw text('timer.error.stopAtFuture');
    if (at > now) at = now;
    stopEntry(e, at);
    publish();
  },
  stop_all_timers: () => {
    for (const e of runningEntries()) stopEntry(e, Date.now());
    publish();
  },
  update_running_entry: (a) => {
    const e = requireEntry(a.entryId);
    const input: Args = { ...a.input };
    if (typeof input.description === 'string') input.description = input.description.trim();
    const p = projectOf(input.projectId);
    const now = Date.now();
    const start = typeof input.startTime === 'string' ? Date.parse(input.startTime) : Date.parse(e.startTime);
    if (start > now) throw text('entry.error.startInFuture');
    // A timer moved to another start or project may not reach over a finished entry of its project.
    const projectId = p?.id ?? e.projectId;
    if (projectId && (start !== Date.parse(e.startTime) || projectId !== e.projectId)) refuseOverlap(projectId, start, now);
    // Moved onto another project, the timer takes that project's billable default.
    if (p && p.id !== e.projectId) assignEntry(e, p);
    applyEntryInput(e, input);
    publish();
  },
  resolve_recovery: () => publish(),
  resolve_idle_recovery: () => publish(),
} satisfies Partial<Handlers>;
