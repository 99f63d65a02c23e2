// The walk through entries without a project: where it stands, what each entry reads as, and which
// project it proposes.

import type { Catalog, UnassignedEntry } from '../../core/wire';
import { sameId, startableProjects } from '../entry/catalog.svelte';
import { formatTimeOfDay } from '../format';

export class MeetingProgress {
  index = $state(0);
  assigned = $state(0);
  constructor(readonly total: number) {}
  get done(): boolean {
    return this.index >= this.total;
  }
  get last(): boolean {
    return this.index === this.total - 1;
  }
  get position(): number {
    return this.index + 1;
  }
  advance(): void {
    this.index = Math.min(this.total, this.index + 1);
  }
  markAssigned(): void {
    if (!this.done) this.assigned += 1;
  }
}

/** The entry's trimmed description, or the fallback. */
export function meetingTitle(entry: Pick<UnassignedEntry, 'description'>, fallback: string): string {
  return entry.description?.trim() || fallback;
}

/** "HH:MM–HH:MM", "?" for a missing end or start. */
export function meetingTime(entry: Pick<UnassignedEntry, 'startTime' | 'endTime'>): string {
  const part = (t: string | null) => (t && Number.isFinite(Date.parse(t)) ? formatTimeOfDay(t) : '?');
  return `${part(entry.startTime)}–${part(entry.endTime)}`;
}

/** The first startable active project of the entry's client, by name in plain character order. */
export function meetingDefaultProject(entry: Pick<UnassignedEntry, 'clientId'> | null, catalog: Catalog | null | undefined): string {
  if (!entry?.clientId || !catalog) return '';
  const startable = startableProjects(catalog);
  const hit = catalog.projects
    .filter((p) => p.isActive && sameId(p.clientId, entry.clientId))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))
    .find((p) => startable.has(p.id));
  return hit?.id ?? '';
}
