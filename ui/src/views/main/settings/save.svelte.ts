// Saving settings from the panes: every change goes out at once through the store's settings
// writer; one pending counter and one failed flag for the whole main window drive the header's
// "Saving …" / "Not saved" / "Saved automatically".

import { appStore } from '../../../core/store.svelte';
import { reportError } from '../../notice';

const saves = $state({ pending: 0, failed: false });

export type SaveStatus = 'saving' | 'error' | 'saved';

export function saveStatus(): SaveStatus {
  if (saves.pending > 0) return 'saving';
  return saves.failed ? 'error' : 'saved';
}

export function clearSaveError(): void {
  saves.failed = false;
}

/**
 * Runs a storing action as one pending save. Resolves true on success; on failure sets the failed
 * flag and resolves false (the caller reports it). The flag follows the save that answers last.
 */
export async function countSave(run: () => Promise<unknown>): Promise<{ ok: true } | { ok: false; error: unknown }> {
  saves.pending += 1;
  try {
    await run();
    saves.failed = false;
    return { ok: true };
  } catch (error) {
    saves.failed = true;
    return { ok: false, error };
  } finally {
    saves.pending -= 1;
  }
}

/**
 * Stores one setting: `path` names the member and, inside a sub-record, the field
 * (["idle", "timeoutMinutes"]); the writer sends the whole sub-record with the field replaced.
 * Never rejects; a failure is reported as an error toast.
 */
export async function saveSettings(path: string[], value: unknown): Promise<boolean> {
  const outcome = await countSave(() => appStore.settingsWriter.change(path, value));
  if (!outcome.ok) void reportError(outcome.error);
  return outcome.ok;
}

/** Test hook. */
export function resetSavesForTests(): void {
  saves.pending = 0;
  saves.failed = false;
}
