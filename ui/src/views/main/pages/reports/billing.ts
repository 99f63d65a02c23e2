// Billing a client's open time: in zuruz when it is installed, or as a timesheet PDF from the oldest
// open time to today; and the toast of a written export.

import { SvelteSet } from 'svelte/reactivity';
import { appCommands } from '../../../../core/commands';
import { uiText } from '../../../../core/texts.svelte';
import type { Client, OpenByClient, SavedFile } from '../../../../core/wire';
import { showToast } from '../../../../kit/layers/feedback.svelte';
import type { MenuItem } from '../../../../kit/layers/menu';
import { reportError } from '../../../notice';
import { billingQuery, zuruzBillLink } from './reportLogic';

// The exports under way, by what they write: the report's CSV, or one client's timesheet. A
// timesheet is rendered before its dialog shows, which can take seconds; a second click meanwhile
// would render it again and then ask twice where to save it. Other exports may run beside it.
const pending = new SvelteSet<string>();

export const reportCsvExport = 'csv';
export const timesheetExport = (clientId: string) => `pdf:${clientId}`;

/** Whether the export of that key is under way: its menu items are disabled until it answers. */
export function exportPending(key: string): boolean {
  return pending.has(key);
}

/** Runs an export unless the same one is under way; a written file gets a toast that reveals it,
 *  a failure is reported. */
export function saveExport(key: string, run: () => Promise<SavedFile>): void {
  if (pending.has(key)) return;
  pending.add(key);
  let running: Promise<SavedFile>;
  try {
    running = run();
  } catch (error) {
    running = Promise.reject(error);
  }
  running
    .finally(() => pending.delete(key))
    .then(
      (result) => {
        const path = result?.path;
        if (!path) return;
        showToast(() => uiText('main.berichte.exported', path), {
          undo: () => void appCommands.revealPath(path).catch(() => {}),
          undoLabel: () => uiText('main.berichte.exported.reveal'),
        });
      },
      (error) => void reportError(error),
    );
}

/** The "Bill" menu of a client's open time. */
export function billItems(
  row: Pick<OpenByClient, 'clientId' | 'oldestStart'>,
  client: Pick<Client, 'id' | 'kgOrgId'> | null | undefined,
  zuruzInstalled: boolean,
  today: string,
): MenuItem[] {
  const items: MenuItem[] = [];
  if (zuruzInstalled) {
    const link = zuruzBillLink(client ?? { id: row.clientId, kgOrgId: null });
    items.push({ label: uiText('main.berichte.billInZuruz'), onselect: () => void appCommands.openExternal(link).catch((e) => reportError(e)) });
  }
  const key = timesheetExport(row.clientId);
  items.push({
    label: uiText('reports.timesheet.export'),
    disabled: exportPending(key),
    onselect: () => saveExport(key, () => appCommands.exportTimesheetPdf(row.clientId, billingQuery(row.oldestStart, today))),
  });
  return items;
}
