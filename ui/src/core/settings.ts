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

export class SettingsWriter {
  /** Top-level members changed locally and not yet seen in a snapshot. */
  #pending = new Map<string, Json>();

  constructor(
    private readonly current: () => object | undefined,
    private readonly send: (patch: Members) => Promise<unknown> = (patch) => appCommands.updateSettings(patch),
  ) {}

  /** The newest known value of a top-level member. */
  value(member: string): Json {
    if (this.#pending.has(member)) return this.#pending.get(member);
    return (this.current() as Members | undefined)?.[member];
  }

  /** Drops pending members that the latest snapshot already shows. Call on every snapshot. */
  confirm(): void {
    const settings = this.current() as Members | undefined;
    for (const [member, value] of this.#pending) {
      if (settings && deepEqual(settings[member], value)) this.#pending.delete(member);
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

  /** Sends the change; on failure the pending value is withdrawn and the error passed on. */
  async change(path: string[], value: Json): Promise<void> {
    const member = path[0];
    const patch = this.patchFor(path, value);
    const previous = this.#pending.has(member) ? this.#pending.get(member) : undefined;
    const had = this.#pending.has(member);
    const next = setPath(this.value(member), path.slice(1), value);
    this.#pending.set(member, next);
    try {
      await this.send(patch);
      this.confirm();
    } catch (error) {
      if (this.#pending.get(member) === next) {
        if (had) this.#pending.set(member, previous);
        else this.#pending.delete(member);
      }
      throw error;
    }
  }
}
