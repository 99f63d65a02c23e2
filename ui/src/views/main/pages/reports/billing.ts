// Billing a client's open time: in zuruz when it is installed, or as a timesheet PDF from the oldest
// open time to today; and the toast of a written export.

import { appCommands } from '../../../../core/commands';
import { uiText } from '../../../../core/texts.svelte';
import type { Client, OpenByClient, SavedFile } from '../../../../core/wire';
import { showToast } from '../../../../kit/layers/feedback.svelte';
import type { MenuItem } from '../../../../kit/layers/menu';
import { reportError } from '../../../notice';
import { billingQuery, zuruzBillLink } from './reportLogic';

/** Runs an export; a written file gets a toast that reveals it, a failure is reported. */
export function saveExport(run: () => Promise<SavedFile>): void {
  run().then(
    (result) => {
      const path = result?.path;
      if (!path) return;
      showToast(uiText('main.berichte.exported', path), {
        undo: () => void appCommands.revealPath(path).catch(() => {}),
        undoLabel: uiText('main.berichte.exported.reveal'),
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
  items.push({
    label: uiText('reports.timesheet.export'),
    onselect: () => saveExport(() => appCommands.exportTimesheetPdf(row.clientId, billingQuery(row.oldestStart, today))),
  });
  return items;
}
