// The catalog of clients and projects as a window sees it: one cache that reloads only when the
// data revision moves, the rules of the internal client, and the grouped options of the project picker.

import { appCommands } from '../../core/commands';
import type { Catalog, Client, Project } from '../../core/wire';
import { compareNames, namesLine } from '../../kit/names';
import { uiText } from '../../core/texts.svelte';

export class CatalogCache {
  value = $state.raw<Catalog | null>(null);
  failed = $state(false);
  /** A write of this window answered after the catalog held was read: it may lack what the write
   * added, so a record missing from it is not yet known to be gone. */
  stale = $state(false);
  #loaded = -1;
  #wanted = -1;
  #inFlight = false;
  #writes = 0;
  readonly #load: () => Promise<Catalog>;

  /** No catalog was ever read and the last read failed: a view says so, rather than showing no
   * clients and projects as if there were none. */
  get unread(): boolean {
    return this.value === null && this.failed;
  }

  constructor(load: () => Promise<Catalog> = () => appCommands.getCatalog()) {
    this.#load = load;
  }

  /** Asks for the catalog of a data revision; one load at a time, the newest wanted revision follows. */
  ensure(revision: number): void {
    this.#wanted = revision;
    if (this.#inFlight || this.#loaded === revision) return;
    this.#inFlight = true;
    const writes = this.#writes;
    let ok = false;
    this.#load()
      .then(
        (catalog) => {
          ok = true;
          // Begun before a write of this window answered, the answer may hold what the write
          // replaced: it is dropped and the catalog loaded again.
          if (writes !== this.#writes) return;
          this.value = catalog;
          this.failed = false;
          this.stale = false;
          this.#loaded = revision;
        },
        () => {
          this.failed = true;
        },
      )
      .finally(() => {
        this.#inFlight = false;
        if (ok && this.#wanted !== this.#loaded) this.ensure(this.#wanted);
      });
  }

  /** A write of clients or projects answered: no load begun before it may show its answer. */
  written(): void {
    this.#writes += 1;
    this.#loaded = -1;
    this.stale = true;
  }
}

export const catalogCache = new CatalogCache();

/** The form in which client, project and entry ids are compared: ids match ignoring letter case,
 * as the store compares them, since another suite app may write "P1" for the project "p1". */
export function idKey(id: string): string {
  return id.toLowerCase();
}

/** Whether two client, project or entry ids name the same record. */
export function sameId(a: string | null | undefined, b: string | null | undefined): boolean {
  return Boolean(a) && Boolean(b) && idKey(a!) === idKey(b!);
}

/** The client an id names, as the first of `clients` that `sameId` matches: the list is indexed once,
 * so that naming the client of each of thousands of projects looks each one up at once. */
export function clientFinder<C extends Pick<Client, 'id'>>(clients: readonly C[]): (id: string | null | undefined) => C | undefined {
  const byKey = new Map<string, C>();
  for (const c of clients) {
    const key = c.id ? idKey(c.id) : '';
    if (key && !byKey.has(key)) byKey.set(key, c);
  }
  return (id) => (id ? byKey.get(idKey(id)) : undefined);
}

/** The catalog's id of a client chosen as a filter, or '' (all clients) for one the catalog no longer
 * holds, deleted here or in another window, as a filter on it would match nothing; with no catalog
 * read yet the choice is kept. */
export function chosenClientId(catalog: Pick<Catalog, 'clients'> | null | undefined, id: string): string {
  if (!id || !catalog) return id;
  return catalog.clients.find((c) => sameId(c.id, id))?.id ?? '';
}

/** The name a client or project is shown by: one stored without a name, or with blanks only, is
 *  named as unknown rather than shown blank. */
export const clientName = (c: Pick<Client, 'name'> | null | undefined) => c?.name?.trim() || uiText('main.kunden.unknownClient');
export const projectName = (p: Pick<Project, 'name'> | null | undefined) => p?.name?.trim() || uiText('main.kunden.unknownProject');

/** The options of a client select after its "all clients" one: each client named by its trimmed
 *  name ("—" for one without a name, or with blanks only) and sorted by that name with `collator`,
 *  so that a client stands where its name reads. */
export function clientChoices(clients: readonly Pick<Client, 'id' | 'name'>[], collator: Intl.Collator): { value: string; label: string }[] {
  return clients.map((c) => ({ value: c.id, label: c.name?.trim() || '—' })).sort((a, b) => collator.compare(a.label, b.label));
}

/** The "client · project" line of a row that carries the ids and stored names of both, each named
 *  as above; a part the row has no id for is left out. */
export function clientProjectText(row: {
  clientId: string | null;
  clientName: string | null;
  projectId: string | null;
  projectName: string | null;
}): string {
  return namesLine(
    [row.clientId ? clientName({ name: row.clientName }) : '', row.projectId ? projectName({ name: row.projectName ?? '' }) : ''].filter(Boolean),
  );
}

export function isInternalId(id: string | null | undefined): boolean {
  return Boolean(id) && id!.toUpperCase() === 'RURE-INTERNAL';
}

export interface Startable {
  project: Project;
  client: Client | null;
}

/** Active projects whose client is active, absent or unknown to the catalog, in catalog order. */
export function startableProjects(catalog: Catalog | null | undefined): Map<string, Startable> {
  const out = new Map<string, Startable>();
  if (!catalog) return out;
  const clients = new Map(catalog.clients.map((c) => [idKey(c.id), c]));
  for (const project of catalog.projects) {
    if (!project.isActive) continue;
    const client = project.clientId ? (clients.get(idKey(project.clientId)) ?? null) : null;
    if (client && !client.isActive) continue;
    out.set(project.id, { project, client });
  }
  return out;
}

/** The startable project an id names, the id matching ignoring letter case. */
export function startableById(startable: Map<string, Startable>, id: string | null | undefined): Startable | undefined {
  if (!id) return undefined;
  const exact = startable.get(id);
  if (exact) return exact;
  for (const s of startable.values()) if (sameId(s.project.id, id)) return s;
  return undefined;
}

/** A start row's project: the choice while it can still be started, else the candidate when it can
 * be (in the catalog's spelling of its id), else none. A project archived, or whose client was
 * archived, in another window would only be refused on Start. */
export function startChoice(catalog: Catalog | null | undefined, chosen: string, candidate: string | null | undefined): string {
  const startable = startableProjects(catalog);
  if (chosen && startable.has(chosen)) return chosen;
  return startableById(startable, candidate)?.project.id ?? '';
}

export function startableNonInternal(catalog: Catalog | null | undefined): Map<string, Startable> {
  const all = startableProjects(catalog);
  for (const [id, s] of all) if (isInternalId(s.project.clientId)) all.delete(id);
  return all;
}

export function hasActiveClient(catalog: Catalog | null | undefined): boolean {
  return Boolean(catalog?.clients.some((c) => c.isActive && !isInternalId(c.id)));
}

/** The one startable project outside the internal area, unless the user recently worked internally. */
export function soleStartableProject(catalog: Catalog | null | undefined, recentIds: string[] = []): string | null {
  const startable = startableNonInternal(catalog);
  if (startable.size !== 1 || !catalog) return null;
  // A recent id may come in other letter case.
  if (recentIds.some((id) => isInternalId(catalog.projects.find((p) => sameId(p.id, id))?.clientId))) return null;
  return startable.keys().next().value ?? null;
}

export function projectLabel(
  project: Pick<Project, 'name'> | null | undefined,
  client: Pick<Client, 'name'> | null | undefined,
): string {
  const c = (client?.name ?? '').trim();
  const p = (project?.name ?? '').trim();
  if (c && p) return namesLine([c, p]);
  return c || p || (project ? projectName(project) : '');
}

export interface PickerOption {
  id: string;
  label: string;
  meta?: string;
  color?: string;
  keywords?: string;
}
export interface PickerGroup {
  label: string;
  options: PickerOption[];
}

export interface PickerLabels {
  suggestions: string;
  recent: string;
  noClient: string;
  internal: string;
}

/** Suggestions, up to three recent projects, one group per client (no client last), then the internal ones. */
export function pickerGroups(
  catalog: Catalog | null | undefined,
  suggestions: { projectId: string; reason: string }[],
  recentIds: string[],
  labels: PickerLabels,
  colorOf: (color: string | null | undefined) => string | undefined = (c) => c ?? undefined,
): PickerGroup[] {
  const startable = startableProjects(catalog);
  const option = (s: Startable, label: string, meta?: string): PickerOption => {
    const o: PickerOption = { id: s.project.id, label };
    if (meta) o.meta = meta;
    const color = colorOf(s.client?.color);
    if (color) o.color = color;
    const keywords = (s.client?.name ?? '').trim();
    if (keywords) o.keywords = keywords;
    return o;
  };
  const groups: PickerGroup[] = [];

  const suggested: PickerOption[] = [];
  for (const s of suggestions) {
    const hit = startableById(startable, s.projectId);
    if (hit) suggested.push(option(hit, projectLabel(hit.project, hit.client), s.reason));
  }
  if (suggested.length) groups.push({ label: labels.suggestions, options: suggested });

  // Recent ids may come in other letter case: each project once, by its catalog id.
  const offered = new Set(suggested.map((o) => o.id));
  const recent: PickerOption[] = [];
  for (const id of recentIds) {
    if (recent.length >= 3) break;
    const hit = startableById(startable, id);
    if (!hit || offered.has(hit.project.id)) continue;
    offered.add(hit.project.id);
    recent.push(option(hit, projectLabel(hit.project, hit.client)));
  }
  if (recent.length) groups.push({ label: labels.recent, options: recent });

  // Ordered by the names shown, so that a blank name sits where its unknown-project name reads.
  const byName = (a: Startable, b: Startable) => compareNames(projectName(a.project), projectName(b.project));
  const perClient = new Map<string, { name: string; items: Startable[] }>();
  const withoutClient: Startable[] = [];
  const internal: Startable[] = [];
  for (const s of startable.values()) {
    if (isInternalId(s.project.clientId)) internal.push(s);
    else if (!s.client) withoutClient.push(s);
    else {
      const key = s.client.id;
      const entry = perClient.get(key) ?? { name: clientName(s.client), items: [] };
      entry.items.push(s);
      perClient.set(key, entry);
    }
  }
  const clientGroups = [...perClient.values()].sort((a, b) => compareNames(a.name, b.name));
  for (const g of clientGroups) {
    groups.push({ label: g.name, options: g.items.sort(byName).map((s) => option(s, projectName(s.project))) });
  }
  if (withoutClient.length) {
    groups.push({ label: labels.noClient, options: withoutClient.sort(byName).map((s) => option(s, projectName(s.project))) });
  }
  if (internal.length) {
    groups.push({ label: labels.internal, options: internal.sort(byName).map((s) => option(s, projectName(s.project))) });
  }
  return groups;
}
