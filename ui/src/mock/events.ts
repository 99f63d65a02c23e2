// Events to the pages: listeners, the publisher with its clock, the panel's showing and hiding,
// and the nudges.

import { buildSnapshot, miniView } from './snapshot';
import { INTERNAL_PROJECT_ID } from './demo';
import { type NudgeKind, type NudgeRequest } from '../core/wire';
import { type Listener, param, clone, iso, mockId, state } from './state';

export const listeners = new Map<string, Listener[]>();

export function mockListen(name: string, handler: Listener): Promise<() => void> {
  const list = listeners.get(name) ?? [];
  list.push(handler);
  listeners.set(name, list);
  return Promise.resolve(() => {
    const now = listeners.get(name) ?? [];
    const at = now.indexOf(handler);
    if (at >= 0) now.splice(at, 1);
  });
}

export function emit(name: string, payload?: unknown): void {
  for (const h of [...(listeners.get(name) ?? [])]) {
    try {
      h(clone(payload));
    } catch (error) {
      console.error('[mock] listener failed', name, error);
    }
  }
}

export function publish(dataChanged = true): void {
  state.revision += 1;
  if (dataChanged) state.dataRevision += 1;
  emit('rure://snapshot', buildSnapshot());
  emit('mini://state', miniView());
}

/** Test hook: the text the next `get_snapshot` calls fail with (null: they answer). */
export const snapshotFailure: { text: string | null } = { text: param('failSnapshot') };

// Clock: publish without data change just after every full minute. While snapshots are made to
// fail, the native publisher could not build one either, so the clock stays silent. "clock=off"
// stops it for a page that pushes states of its own, which an ordinary publish would replace.
if (typeof window !== 'undefined' && param('clock') !== 'off') {
  const tick = () => {
    if (!snapshotFailure.text) publish(false);
  };
  const first = 60_000 - (Date.now() % 60_000) + 50;
  setTimeout(() => {
    tick();
    setInterval(tick, 60_000);
  }, first);
}

export function showPanel(reason: string): void {
  state.panel.visible = true;
  state.panel.openId += 1;
  emit('panel://shown', { openId: state.panel.openId, reason, mode: state.panel.mode, foreground: { platformKey: 'code', displayName: 'Code', at: iso(Date.now()) } });
  publish(false);
}

export function hidePanel(reason: string, comeBack = true): void {
  state.panel.visible = false;
  state.panel.period = 'thisMonth';
  state.panel.customStart = null;
  state.panel.customEnd = null;
  state.panel.forcedOnboarding = false;
  emit('panel://hidden', { openId: state.panel.openId, reason });
  publish(false);
  // A browser preview never stays empty: the panel comes back by itself, unless a test shows it.
  if (comeBack) setTimeout(() => showPanel('tray'), 1200);
}

export function makeNudge(kind: NudgeKind = 'forgotToStart'): NudgeRequest {
  const now = Date.now();
  const p = state.projects.find((x) => x.id !== INTERNAL_PROJECT_ID && x.isActive);
  const suggestion = kind === 'endOfDayReview' || !p ? null : { clientId: p.clientId ?? '', projectId: p.id, projectName: p.name };
  return {
    id: mockId(),
    kind,
    untrackedStart: iso(now - (kind === 'aiSession' ? 95 : 23) * 60000),
    shownAt: iso(now),
    suggestion,
    dominantAppName: kind === 'forgotToStart' ? 'Code' : null,
    review: kind === 'endOfDayReview' ? { untrackedMinutes: 74, blockCount: 3 } : null,
    aiSession:
      kind === 'aiSession' && p
        ? {
            entryId: state.entries.find((e) => !e.isRunning)?.id ?? null,
            clientId: p.clientId ?? '',
            projectId: p.id,
            projectName: p.name,
            start: iso(now - 95 * 60000),
            end: iso(now - 5 * 60000),
            wallclockMinutes: 90,
            activeMinutes: 30,
            choiceAvailable: true,
          }
        : null,
    dismissAfterSeconds: 15,
    surface: 'window',
  };
}
if (param('nudge')) state.nudge = makeNudge(param('nudge') as NudgeKind);
