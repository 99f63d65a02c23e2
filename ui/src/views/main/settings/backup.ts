// Texts of the backup pane that depend on data: the restore question and the interval choices.

import type { BackupSummary } from '../../../core/wire';
import { countedKey } from '../../format';

type Text = (key: string, ...args: unknown[]) => string;

export const backupIntervals: [number, string][] = [
  [1, 'backup.auto.interval.daily'],
  [7, 'backup.auto.interval.weekly'],
  [14, 'backup.auto.interval.biweekly'],
];

/** The offered intervals; a stored interval of another length is listed as "Daily" so it stays selected. */
export function backupIntervalOptions(stored: number | undefined, text: Text) {
  const options = backupIntervals.map(([days, key]) => ({ value: String(days), label: text(key) }));
  if (stored !== undefined && !backupIntervals.some(([d]) => d === stored)) {
    options.push({ value: String(stored), label: text('backup.auto.interval.daily') });
  }
  return options;
}

/** The restore question: counts, the covered range when known, then the consequences. */
export function restoreMessage(
  summary: Pick<BackupSummary, 'clients' | 'projects' | 'entries' | 'earliest' | 'latest'>,
  text: Text,
  shortDate: (iso: string) => string,
): string {
  const range = summary.earliest && summary.latest ? ` (${shortDate(summary.earliest)} – ${shortDate(summary.latest)})` : '';
  const count = (what: 'clients' | 'projects' | 'entries') =>
    text(countedKey(`backup.confirmRestore.${what}`, summary[what]), summary[what]);
  return text('backup.confirmRestore.message', count('clients'), count('projects'), count('entries'), range).replace(/\\\n/g, '\n');
}
