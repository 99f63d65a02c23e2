// Problems the snapshot reports, shown as banners on the page they concern, and the storage line.

import type { MainPage } from '../../core/shell/navigation';
import type { AppSnapshot } from '../../core/wire';
import { localDayStart } from '../../kit/dates/zone';

export type BannerId = 'zuruzSync' | 'backupFolder' | 'agentHook' | 'update';
export interface BannerIssue {
  id: BannerId;
  page: MainPage;
  tone: 'warn' | 'info';
}

export function bannerIssues(snapshot: AppSnapshot | null | undefined): BannerIssue[] {
  if (!snapshot) return [];
  const out: BannerIssue[] = [];
  if (snapshot.suite?.zuruzInstalled && snapshot.suite.zuruzSyncFailedAt) out.push({ id: 'zuruzSync', page: 'berichte', tone: 'warn' });
  if (snapshot.settings?.backup?.folder != null && snapshot.backup?.folderReachable === false) {
    out.push({ id: 'backupFolder', page: 'einstellungen', tone: 'warn' });
  }
  if ((snapshot.suite?.agentHooksBroken ?? []).length > 0) out.push({ id: 'agentHook', page: 'heute', tone: 'warn' });
  if (snapshot.shell?.updateAvailable) out.push({ id: 'update', page: 'heute', tone: 'info' });
  return out;
}

const toolNames: Record<string, string> = { claude: 'Claude Code', codex: 'Codex', antigravity: 'Antigravity' };
export function agentToolName(id: string): string {
  return toolNames[id] ?? id;
}

/** How long ago an instant was, as the key and argument of its text; days are a counted text (`countedText`). */
export function agoBucket(iso: string | null | undefined, now: number): { key: string; count?: number; counted?: true } {
  if (!iso) return { key: 'main.banner.ago.never' };
  const at = Date.parse(iso);
  const minutes = (now - at) / 60_000;
  if (!Number.isFinite(at) || minutes < 1) return { key: 'main.banner.ago.now' };
  if (minutes < 60) return { key: 'main.banner.ago.minutes', count: Math.floor(minutes) };
  if (minutes < 1440) return { key: 'main.banner.ago.hours', count: Math.floor(minutes / 60) };
  return { key: 'main.banner.ago.days', count: Math.floor(minutes / 1440), counted: true };
}

/** Whether the last backup was today, on an earlier day, or never (or unreadable). */
export function backupDay(iso: string | null | undefined, now: number): 'today' | 'earlier' | null {
  if (!iso) return null;
  const at = Date.parse(iso);
  if (!Number.isFinite(at)) return null;
  return localDayStart(at) === localDayStart(now) ? 'today' : 'earlier';
}
