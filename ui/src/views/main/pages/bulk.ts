// The entries page's bulk project and billable runs over the selected entries, one entry after
// another; a failing entry is counted and the run goes on. Each answers its summary toast's text.
//
// A run writes whole entries, so it reads each one afresh just before its write: the listed copy
// may be older than a change made meanwhile (in another window, on the phone, by the suite, by an
// earlier run still going on), and writing it back would undo that change. For the same reason a
// run chosen while another goes on starts after it.

import { appCommands } from '../../../core/commands';
import type { EntryView } from '../../../core/wire';
import { isInternalId } from '../../entry/catalog.svelte';
import { entryDeleter } from '../../entry/deleter.svelte';
import { draftFromEntry, entryUpdate } from '../../entry/draft';
import { batchSummary } from './entries';

let running: Promise<unknown> = Promise.resolve();

function afterRunning<T>(run: () => Promise<T>): Promise<T> {
  const next = running.then(run, run);
  running = next.catch(() => undefined);
  return next;
}

/** Writes each entry that qualifies as it is now; one that is gone counts as not saved. */
function eachAsItIsNow(
  kind: 'project' | 'billable',
  list: Pick<EntryView, 'id'>[],
  qualifies: (e: EntryView) => boolean,
  write: (e: EntryView) => Promise<unknown>,
): Promise<string> {
  const ids = list.map((e) => e.id);
  return afterRunning(async () => {
    let done = 0;
    let skipped = 0;
    let failed = 0;
    for (const id of ids) {
      try {
        const e = await appCommands.getEntry(id);
        if (!e) failed += 1;
        else if (!qualifies(e)) skipped += 1;
        else {
          await write(e);
          done += 1;
        }
      } catch {
        failed += 1;
      }
    }
    return batchSummary(kind, done, skipped, failed);
  });
}

export function moveEntries(list: Pick<EntryView, 'id'>[], projectId: string, projectClientId: string): Promise<string> {
  return eachAsItIsNow(
    'project',
    list,
    (e) => entryDeleter.isDeletable(e),
    (e) =>
      e.projectId
        ? appCommands.updateEntry(e.id, entryUpdate({ ...draftFromEntry(e), projectId, clientId: projectClientId }, false))
        : appCommands.assignEntry(e.id, projectId),
  );
}

export function setEntriesBillable(list: Pick<EntryView, 'id'>[], billable: boolean): Promise<string> {
  return eachAsItIsNow(
    'billable',
    list,
    // An entry of the internal client is never stored billable: asking for it would change nothing.
    (e) => !e.invoiceRef && !e.isRunning && Boolean(e.projectId) && e.billable !== billable && !(billable && isInternalId(e.clientId)),
    (e) => appCommands.updateEntry(e.id, entryUpdate({ ...draftFromEntry(e), billable }, false)),
  );
}
