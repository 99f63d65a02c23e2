// The main palette's own providers: commands (stop, start, switch, add time), projects and clients,
// entries, saved filters and pages, and settings. Each is built from plain data and the actions it
// runs, so that the window decides what running means and tests can hold the lists.

import { rankItems, rankScored, sameItemTexts, type PaletteItem, type PaletteProvider } from '../../../kit/palette/palette';
import { rankSettingsEntries } from '../../../kit/frames/frames';
import { keyLabel } from '../../../kit/keys';
import { isolatedName } from '../../../kit/names';
import type { Catalog, EntryView, Project, RunningTimer, SavedFilter, UnassignedEntry } from '../../../core/wire';
import { clientFinder, clientName, idKey, projectName, sameId, startableById, startableProjects } from '../../entry/catalog.svelte';
import type { EntryDraft } from '../../entry/draft';
import type { MainPage } from '../../../core/shell/navigation';
import type { EntriesRequest } from '../nav.svelte';
import { appliedSavedFilter, newestStartFirst } from '../pages/entries';
import { countedKey, timerLabel } from '../../format';

export type Text = (key: string, ...args: unknown[]) => string;

/** What running the own items does. */
export interface PaletteActions {
  stop: (entryId: string) => unknown;
  stopAll: () => unknown;
  newEntry: (draft: EntryDraft | null) => unknown;
  meetings: () => unknown;
  start: (projectId: string, name: string, parallel: boolean) => unknown;
  switchTo: (projectId: string) => unknown;
  openProject: (projectId: string) => unknown;
  openClient: (clientId: string) => unknown;
  entries: (request: Omit<EntriesRequest, 'seq'>) => unknown;
  openBeside: (entryId: string) => unknown;
  page: (page: MainPage) => unknown;
  settings: (pane: string | null, section: string | null) => unknown;
  feedback: () => unknown;
  newProject: (name: string) => unknown;
}

export interface PaletteFormats {
  text: Text;
  duration: (seconds: number) => string;
  dateShort: (iso: string) => string;
}

export interface CommandsInput {
  timers: RunningTimer[];
  catalog: Catalog | null;
  recentProjectIds: string[];
  unassigned: UnassignedEntry[];
  ririInstalled: boolean;
  now: number;
}

const HOUR = 3_600_000;

/** Own commands: stop items, stop all, add entry, assign meetings, and starts of recent projects. */
export function commandsProvider(input: CommandsInput, act: PaletteActions, f: PaletteFormats): PaletteProvider {
  const { text } = f;
  const startable = startableProjects(input.catalog);
  const findClient = clientFinder(input.catalog?.clients ?? []);
  const clientOf = (p: Project) => findClient(p.clientId);
  const storedClientName = (p: Project) => clientOf(p)?.name ?? '';
  const clientLabel = (p: Project) => {
    const client = clientOf(p);
    return client ? clientName(client) : '';
  };
  const running = (p: Project) => input.timers.some((t) => sameId(t.projectId, p.id));

  const startItem = (p: Project, suffix = ''): PaletteItem => ({
    id: `cmd:start:${p.id}${suffix}`,
    title: text('main.palette.cmd.start', projectName(p)),
    meta: clientLabel(p),
    glyph: '▶',
    keywords: [text('main.palette.kw.start'), storedClientName(p)].filter(Boolean),
    run: () => act.start(p.id, p.name, false),
    secondary: { label: text('main.palette.secondary.parallel'), run: () => act.start(p.id, p.name, true) },
  });

  const stops: PaletteItem[] = input.timers.map((t) => {
    const elapsed = Math.max(0, (input.now - Date.parse(t.startedAt)) / 1000);
    return {
      id: `cmd:stop:${t.entryId}`,
      title: text('main.palette.cmd.stop', timerLabel(t, text('menubar.project.unknown'))),
      meta: [isolatedName(t.projectName ?? ''), text('main.palette.cmd.runningFor', f.duration(elapsed))].filter(Boolean).join(' · '),
      glyph: '■',
      keywords: [text('main.palette.kw.stop'), 'stop', t.projectName ?? '', t.clientName ?? ''].filter(Boolean),
      run: () => act.stop(t.entryId),
    };
  });
  const others: PaletteItem[] = [];
  if (input.timers.length > 1) {
    others.push({ id: 'cmd:stop-all', title: text('main.palette.cmd.stopAll', input.timers.length), glyph: '■', run: () => act.stopAll() });
  }
  others.push({
    id: 'cmd:backfill',
    title: text('main.tool.new'),
    glyph: '+',
    keywords: [text('main.palette.kw.backfill')],
    run: () => act.newEntry(null),
  });
  const meetings = input.unassigned.filter((e) => e.origin === 'riri').length;
  if (input.ririInstalled && meetings > 0) {
    others.push({
      id: 'cmd:meetings',
      title: text('main.meetings.title'),
      meta: text(countedKey('main.heute.riri', meetings), meetings),
      glyph: 'M',
      keywords: ['riri', 'Meeting'],
      run: () => act.meetings(),
    });
  }
  // Recent ids may come in other letter case: each project is offered once, by its catalog id.
  const recentStarts = input.recentProjectIds
    .map((id) => startableById(startable, id)?.project)
    .filter((p, at, all): p is Project => Boolean(p) && !running(p!) && all.indexOf(p) === at)
    .slice(0, 3)
    .map((p) => startItem(p, ':recent'));

  // Built once per provider, so that the ranking's normalised texts are kept across key presses.
  const probes = [...startable.values()].map(({ project }) => ({
    project,
    probe: { id: project.id, title: project.name, keywords: [storedClientName(project)] } as PaletteItem,
  }));

  const probeItems = probes.map((p) => p.probe);

  function projectItems(textQuery: string): PaletteItem[] {
    let best = 0;
    let kept: Project[] = [];
    const scores = new Map(rankScored(probeItems, textQuery).map((s) => [s.item, s.score]));
    for (const { project, probe } of probes) {
      const score = scores.get(probe) ?? 0;
      if (score <= 0 || score < best) continue;
      if (score > best) {
        best = score;
        kept = [];
      }
      kept.push(project);
    }
    kept = kept.slice(0, 3);
    if (kept.length === 0) return [];
    const name = kept[0].name;
    if (kept.length > 1 && kept.every((p) => p.name.toLocaleLowerCase() === name.toLocaleLowerCase())) {
      return [
        {
          id: `cmd:ambiguous:${name}`,
          title: text('main.palette.cmd.ambiguous', projectName(kept[0]), kept.length),
          meta: text('main.palette.cmd.ambiguous.meta'),
          glyph: '?',
          disabled: true,
        },
        ...kept.map((p) => startItem(p)),
      ];
    }
    const p = kept[0];
    const out = [startItem(p)];
    if (input.timers.length > 0) {
      out.push({
        id: `cmd:switch:${p.id}`,
        title: text('main.palette.cmd.switch', projectName(p)),
        meta: text('main.palette.cmd.switch.meta'),
        glyph: '⇄',
        run: () => act.switchTo(p.id),
      });
    }
    out.push({
      id: `cmd:backfill:${p.id}`,
      title: text('main.palette.cmd.backfillFor', projectName(p)),
      glyph: '+',
      run: () =>
        act.newEntry({
          clientId: p.clientId ?? '',
          projectId: p.id,
          description: '',
          notes: '',
          billable: p.billableDefault,
          start: new Date(input.now - HOUR),
          end: new Date(input.now),
        }),
    });
    return out;
  }

  return {
    id: 'commands',
    label: text('main.palette.group.commands'),
    kind: 'command',
    limit: 8,
    boost: 100,
    load: () => [...stops, ...others, ...recentStarts],
    search: (items, textQuery) => {
      const ranked = rankItems(
        items.filter((i) => !i.id.startsWith('cmd:start:')),
        textQuery,
      );
      const stopHits = ranked.filter((i) => i.id.startsWith('cmd:stop:'));
      const rest = ranked.filter((i) => !i.id.startsWith('cmd:stop:'));
      return [...stopHits, ...projectItems(textQuery), ...rest];
    },
  };
}

/** Active projects of active clients, then the active clients. A catalog `unread` (never read, its
 * read failed) fails the provider, so that the palette names it as not loaded rather than as holding nothing. */
export function projectsProvider(catalog: Catalog | null, act: PaletteActions, text: Text, unread = false): PaletteProvider {
  const items = (): PaletteItem[] => {
    if (unread) throw new Error('the catalog could not be read');
    if (!catalog) return [];
    const clients = catalog.clients.filter((c) => c.isActive);
    const byId = new Map(clients.map((c) => [idKey(c.id), c]));
    const projects: PaletteItem[] = catalog.projects.flatMap((p) => {
      // A project without a client, or of an inactive one, is not listed.
      const client = p.isActive && p.clientId !== null ? byId.get(idKey(p.clientId)) : undefined;
      if (!client) return [];
      return [
        {
          id: `project:${p.id}`,
          title: projectName(p),
          meta: clientName(client),
          glyph: text('main.palette.glyph.project'),
          keywords: [client.name ?? ''],
          run: () => act.openProject(p.id),
          secondary: { label: text('main.palette.secondary.entries'), run: () => act.entries({ clientId: client.id, period: 'allTime' }) },
        },
      ];
    });
    const clientItems: PaletteItem[] = clients.map((c) => ({
      id: `client:${c.id}`,
      title: clientName(c),
      meta: text('main.palette.meta.client'),
      glyph: text('main.palette.glyph.client'),
      run: () => act.openClient(c.id),
      secondary: { label: text('main.palette.secondary.entries'), run: () => act.entries({ clientId: c.id, period: 'allTime' }) },
    }));
    return [...projects, ...clientItems];
  };
  return { id: 'projects', label: text('main.palette.group.projects'), kind: 'content', load: items };
}

/** The entry items, newest start first. */
export function entryItems(entries: EntryView[], act: PaletteActions, f: PaletteFormats): PaletteItem[] {
  return [...entries]
    .sort(newestStartFirst)
    .map((e) => ({
      id: `entry:${e.id}`,
      title: timerLabel(e, f.text('menubar.project.unknown')),
      meta: [f.dateShort(e.startTime), isolatedName(e.projectName?.trim() ?? ''), isolatedName(e.clientName?.trim() ?? '')]
        .filter(Boolean)
        .join(' · '),
      value: f.duration(e.durationMinutes * 60),
      glyph: '•',
      keywords: [e.notes ?? '', e.projectName ?? '', e.clientName ?? ''].filter(Boolean),
      run: () => act.entries({ period: 'allTime', entryId: e.id }),
      secondary: { label: f.text('main.palette.secondary.beside'), run: () => act.openBeside(e.id) },
    }));
}

/** Entries of all time: read once per data revision, turned into items once per revision and language. */
export class EntriesSource {
  #revision = -1;
  #list: Promise<EntryView[]> | null = null;
  #key = '';
  #items: Promise<PaletteItem[]> | null = null;
  #made = new Map<string, PaletteItem>();
  constructor(
    private readonly list: () => Promise<EntryView[]>,
    private readonly make: (entries: EntryView[]) => PaletteItem[],
  ) {}
  items(revision: number, language = ''): Promise<PaletteItem[]> {
    if (!this.#list || this.#revision !== revision) {
      this.#revision = revision;
      const pending = this.list();
      // A failed read is asked again by the next rebuild.
      pending.catch(() => {
        if (this.#list === pending) this.#list = null;
      });
      this.#list = pending;
      this.#items = null;
    }
    const key = `${revision}|${language}`;
    if (!this.#items || this.#key !== key) {
      this.#key = key;
      this.#items = this.#list.then((entries) => this.#keepUnchanged(this.make(entries)));
    }
    return this.#items;
  }
  /** The items made before for what reads the same (a data change leaves most entries as they were). */
  #keepUnchanged(items: PaletteItem[]): PaletteItem[] {
    const before = this.#made;
    const kept = items.map((item) => {
      const old = before.get(item.id);
      return old && sameItemTexts(old, item) ? old : item;
    });
    this.#made = new Map(kept.map((item) => [item.id, item]));
    return kept;
  }
}

/** The entries of the source but those whose deletion waits for its undo (`hidden`, read at each load). */
export function entriesProvider(
  source: EntriesSource,
  revision: number,
  language: string,
  text: Text,
  hidden: ReadonlySet<string>,
): PaletteProvider {
  return {
    id: 'entries',
    label: text('main.palette.group.entries'),
    kind: 'content',
    limit: 5,
    load: async () => {
      const items = await source.items(revision, language);
      return hidden.size ? items.filter((i) => !hidden.has(i.id.slice('entry:'.length))) : items;
    },
  };
}

export const sidebarPages: MainPage[] = ['heute', 'eintraege', 'berichte', 'kunden'];

/** Saved filters (none when they fail to load), the sidebar's pages, settings and feedback. */
export function pagesProvider(
  loadFilters: () => Promise<SavedFilter[]>,
  catalog: Catalog | null,
  act: PaletteActions,
  text: Text,
  os: string,
): PaletteProvider {
  return {
    id: 'pages',
    label: text('main.palette.group.filtersAndPages'),
    kind: 'page',
    load: async () => {
      const filters = await loadFilters().catch(() => [] as SavedFilter[]);
      const filterItems: PaletteItem[] = filters.map((sf) => {
        // Named and opened as the entries page picks it from its own list.
        const f = appliedSavedFilter(sf, catalog);
        return {
          id: `filter:${sf.id}`,
          title: sf.name,
          meta: [text('main.palette.savedFilter.meta'), text(`main.entries.chip.${f.chip}`), text(`main.entries.period.${f.period}`)].join(' · '),
          glyph: '★',
          keywords: [f.query, 'Saved'].filter(Boolean),
          run: () => act.entries({ chip: f.chip, period: f.period, query: f.query, clientId: f.clientId || undefined }),
        };
      });
      const pages: PaletteItem[] = sidebarPages.map((page, i) => ({
        id: `page:${page}`,
        title: text(`main.page.${page}`),
        meta: keyLabel(['mod', String(i + 1)], os),
        glyph: '›',
        run: () => act.page(page),
      }));
      pages.push({
        id: 'page:einstellungen',
        title: text('main.page.einstellungen'),
        meta: keyLabel(['mod', ','], os),
        glyph: '›',
        run: () => act.settings(null, null),
      });
      pages.push({
        id: 'cmd:feedback',
        title: text('main.palette.cmd.feedback'),
        glyph: '✉',
        keywords: ['feedback', text('main.palette.kw.feedback')],
        run: () => act.feedback(),
      });
      return [...filterItems, ...pages];
    },
  };
}

export interface SettingsSearchEntry {
  id: string;
  pane: string;
  label: string;
  paneLabel: string;
  groupLabel: string;
  keywords: string[];
  [key: string]: unknown;
}

// The entry behind each settings item, for the provider made again that searches them.
const settingsEntryOf = new WeakMap<PaletteItem, SettingsSearchEntry>();

/**
 * Settings entries; searching ranks the entries of the latest load (a slower, older load does not
 * replace them). Until its own first load answers, a provider made again ranks the entries behind
 * the items shown, which the palette keeps until fresher arrive.
 */
export function settingsProvider(loadEntries: () => Promise<SettingsSearchEntry[]>, act: PaletteActions, text: Text): PaletteProvider {
  let started = 0;
  let applied = 0;
  let latest: SettingsSearchEntry[] = [];
  const item = (e: SettingsSearchEntry): PaletteItem => {
    const made: PaletteItem = {
      id: `setting:${e.pane}:${e.id}`,
      title: e.label,
      meta: `${text('main.page.einstellungen')} › ${e.groupLabel} › ${e.paneLabel}`,
      glyph: '⚙',
      keywords: e.keywords,
      run: () => act.settings(e.pane, e.id),
    };
    settingsEntryOf.set(made, e);
    return made;
  };
  return {
    id: 'settings',
    label: text('main.page.einstellungen'),
    kind: 'setting',
    limit: 3,
    load: async () => {
      const seq = ++started;
      const entries = await loadEntries();
      if (seq > applied) {
        applied = seq;
        latest = entries;
      }
      return latest.map(item);
    },
    search: (shown, textQuery) => {
      const entries = applied > 0 ? latest : shown.map((i) => settingsEntryOf.get(i)).filter((e): e is SettingsSearchEntry => e !== undefined);
      return rankSettingsEntries(entries, textQuery, 3).map(item);
    },
  };
}

/** The fallbacks when nothing matches: create a project of that name, or search the entries for it. */
export function fallbackItems(textQuery: string, act: PaletteActions, text: Text): PaletteItem[] {
  return [
    { id: 'fallback:new-project', title: text('main.palette.fallback.newProject', textQuery), glyph: '+', run: () => act.newProject(textQuery) },
    {
      id: 'fallback:search-entries',
      title: text('main.palette.fallback.searchEntries', textQuery),
      glyph: '⌕',
      run: () => act.entries({ period: 'allTime', query: textQuery }),
    },
  ];
}
