// Settings changes: each change sends a patch with only the top-level members the user changed.
// Nested records replace the stored record whole on the native side, so the record sent is the
// newest known one (snapshot plus changes not yet confirmed by a snapshot) with the change applied;
// two quick changes therefore never undo each other.

import { appCommands } from './commands';

/** A settings value: any JSON the settings record holds at some path. */
type Json = unknown;
type Members = Record<string, unknown>;

/** Members a settings patch may carry; `backup` travels as `backupSchedule` without its folder. */
const patchMembers = new Set([
  'language', 'appearance', 'panelMode', 'trayLabel', 'launchAtLogin', 'reminder', 'idle',
  'activityCaptureEnabled', 'activityCaptureTitles', 'nudge', 'billing', 'backup', 'agents',
  'miniTimer', 'updates',
]);

function deepEqual(a: Json, b: Json): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

function setPath(target: Json, path: string[], value: Json): Json {
  if (path.length === 0) return value;
  const base: Members = target && typeof target === 'object' && !Array.isArray(target) ? { ...target } : {};
  base[path[0]] = setPath(base[path[0]], path.slice(1), value);
  return base;
}

/** A change of one top-level member, with the change of that member it was made on. */
interface Change {
  value: Json;
  before: Change | undefined;
  refused: boolean;
}

export class SettingsWriter {
  /** Top-level members changed locally and not yet seen in a snapshot: the newest change of each. */
  #pending = new Map<string, Change>();

  constructor(
    private readonly current: () => object | undefined,
    private readonly send: (patch: Members) => Promise<unknown> = (patch) => appCommands.updateSettings(patch),
  ) {}

  /** The newest known value of a top-level member. */
  value(member: string): Json {
    const change = this.#pending.get(member);
    if (change) return change.value;
    return (this.current() as Members | undefined)?.[member];
  }

  /** Drops pending members that the latest snapshot already shows. Call on every snapshot. */
  confirm(): void {
    const settings = this.current() as Members | undefined;
    for (const [member, change] of this.#pending) {
      if (settings && deepEqual(settings[member], change.value)) this.#pending.delete(member);
    }
  }

  /** The patch for changing `path` (e.g. ["nudge", "thresholdMinutes"]) to `value`. */
  patchFor(path: string[], value: Json): Members {
    const member = path[0];
    if (!patchMembers.has(member)) throw new Error(`settings member "${member}" cannot be changed by a patch`);
    const next = setPath(this.value(member), path.slice(1), value);
    if (member === 'backup') {
      const { autoEnabled, intervalDays, rotationCount } = (next ?? {}) as Members;
      return { backupSchedule: { autoEnabled, intervalDays, rotationCount } };
    }
    return { [member]: next };
  }

  /**
   * Sends the change; on failure the pending value is withdrawn and the error passed on. A change
   * made on an earlier one that was refused too falls back past it: what a later change starts
   * from is never a record the native side refused to store.
   */
  async change(path: string[], value: Json): Promise<void> {
    const member = path[0];
    const patch = this.patchFor(path, value);
    const change: Change = {
      value: setPath(this.value(member), path.slice(1), value),
      before: this.#pending.get(member),
      refused: false,
    };
    this.#pending.set(member, change);
    try {
      await this.send(patch);
      // Stored: a refusal of a later change falls back to this one, never further.
      change.before = undefined;
      this.confirm();
    } catch (error) {
      change.refused = true;
      if (this.#pending.get(member) === change) {
        let back = change.before;
        while (back?.refused) back = back.before;
        if (back) this.#pending.set(member, back);
        else this.#pending.delete(member);
      }
      throw error;
    }
  }
}
