// The suite pane's facts: meetings imported from the meetings app that still wait for a project.

import type { UnassignedEntry } from '../../../core/wire';

/** The sibling apps' public pages. */
export const suitePages = { riri: 'https://rerud.app/riri', zuruz: 'https://rerud.app/zuruz' };

export const waitingMeetings = (unassigned: Pick<UnassignedEntry, 'origin'>[] | null | undefined): number =>
  (unassigned ?? []).filter((e) => e.origin === 'riri').length;
