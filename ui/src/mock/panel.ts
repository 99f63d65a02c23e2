// The development mock's handles for the panel, the nudge window and the mini timer: a log of the
// commands each window sent, and ways to push the events and snapshots the native side would.

import type { AppSnapshot, MiniTimerState, NudgeRequest } from '../core/wire';

type Args = Record<string, unknown>;

export interface PanelMockDeps {
  emit: (name: string, payload?: unknown) => void;
  makeNudge: (kind?: NudgeRequest['kind']) => NudgeRequest;
  buildSnapshot: () => AppSnapshot;
  miniView: () => MiniTimerState;
  publish: (dataChanged?: boolean) => void;
  state: { revision: number; nudge: NudgeRequest | null; panel: { highlight: Record<string, unknown> | null } };
}

const calls: { name: string; args: Args; at: number }[] = [];

/** Every command the window sent, in order. */
export function recordCall(name: string, args: Args): void {
  calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})), at: Date.now() });
}

function merge(base: unknown, patch: unknown): unknown {
  if (!patch || typeof patch !== 'object' || Array.isArray(patch) || !base || typeof base !== 'object') return patch;
  const out: Record<string, unknown> = { ...(base as Record<string, unknown>) };
  for (const [k, v] of Object.entries(patch as Record<string, unknown>)) out[k] = merge(out[k], v);
  return out;
}

/** Members for the mock's console handle (`window.__rureMock`). */
export function panelMockHandle(deps: PanelMockDeps) {
  return {
    /** Commands sent so far, optionally of one name. */
    calls: (name?: string) => calls.filter((c) => !name || c.name === name).map((c) => ({ name: c.name, args: c.args })),
    /** When each command of that name arrived (the page's `Date.now()`). */
    callTimes: (name: string) => calls.filter((c) => c.name === name).map((c) => c.at),
    clearCalls: () => void (calls.length = 0),
    /** Pushes a snapshot with `patch` merged in (until the next ordinary publish). */
    snapshotWith: (patch: Record<string, unknown>) => {
      deps.state.revision += 1;
      deps.emit('rure://snapshot', merge(deps.buildSnapshot(), patch));
    },
    /** Makes `nudge` (merged over the mock's nudge of its kind) current and publishes it. */
    setNudge: (nudge: Partial<NudgeRequest> | null, show = false) => {
      if (nudge === null) {
        deps.state.nudge = null;
      } else {
        deps.state.nudge = { ...deps.makeNudge(nudge.kind), ...nudge };
        if (show) deps.emit('nudge://show', deps.state.nudge);
      }
      deps.publish(false);
      return deps.state.nudge?.id ?? null;
    },
    nudgeShow: (nudge: NudgeRequest) => deps.emit('nudge://show', nudge),
    nudgeHide: (nudgeId: string) => deps.emit('nudge://hide', { nudgeId }),
    alert: (payload: Record<string, unknown>) =>
      deps.emit('rure://alert', { kind: 'info', titleKey: '', messageKey: '', args: [], promptId: null, ...payload }),
    /** Pushes a mini timer state: the mock's own with `patch` over it. */
    miniState: (patch: Partial<MiniTimerState>) => deps.emit('mini://state', { ...deps.miniView(), ...patch }),
    highlight: (highlight: Record<string, unknown> | null) => {
      deps.state.panel.highlight = highlight;
      deps.publish(false);
    },
  };
}
